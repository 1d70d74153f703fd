#!/usr/bin/python3
"""Submission server for the tests: STARTTLS and AUTH required on one port, implicit TLS on
another, delivery into the users' Maildirs that Dovecot serves.

Run by mail_servers.py as a child: `smtp_server.py CONFIG.json`. It prints "ready" once both
listeners answer, then reads control lines on stdin ("stall SECONDS" answers "ok"); it stops at
stdin EOF or SIGTERM."""

import asyncio
import hmac
import json
import logging
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import maildir  # noqa: E402


class MaildirHandler:
    def __init__(self, maildirs):
        self.maildirs = maildirs
        self.stall_seconds = 0.0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address not in self.maildirs:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        # Holding the reply to the end of DATA is where a slow server makes a client wait.
        if self.stall_seconds > 0:
            await asyncio.sleep(self.stall_seconds)
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        data = data.replace(b"\r\n", b"\n")
        for rcpt in envelope.rcpt_tos:
            maildir.deliver(self.maildirs[rcpt], data)
        return "250 Message accepted for delivery"


def make_authenticator(users):
    def authenticate(server, session, envelope, mechanism, auth_data):
        # handled=False: with the default the server sends no reply and the client hangs.
        refused = AuthResult(success=False, handled=False)
        if not isinstance(auth_data, LoginPassword):
            return refused
        try:
            login = auth_data.login.decode("utf-8")
        except UnicodeDecodeError:
            return refused
        expected = users.get(login)
        if expected is None or not hmac.compare_digest(expected.encode("utf-8"), auth_data.password):
            return refused
        return AuthResult(success=True)

    return authenticate


def main():
    # aiosmtpd 1.4 warns about its own use of Session.login_data on every AUTH, and about
    # the implicit-TLS listener not asking for STARTTLS before AUTH.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    with open(sys.argv[1]) as f:
        config = json.load(f)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(config["cert"], config["key"])
    handler = MaildirHandler(config["maildirs"])
    common = dict(
        hostname=config["host"],
        server_hostname="localhost",  # without it every connection waits for a DNS lookup
        auth_required=True,
        authenticator=make_authenticator(config["users"]),
        decode_data=False,
    )
    submission = Controller(handler, port=config["smtp_port"], tls_context=ctx,
                            require_starttls=True, auth_require_tls=True, **common)
    # aiosmtpd only counts STARTTLS as TLS; on the implicit-TLS port every byte is encrypted
    # already, so AUTH is offered from the start.
    smtps = Controller(handler, port=config["smtps_port"], ssl_context=ctx,
                       auth_require_tls=False, **common)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    submission.start()
    try:
        smtps.start()
        try:
            print("ready", flush=True)
            for line in sys.stdin:
                words = line.split()
                if len(words) == 2 and words[0] == "stall":
                    try:
                        handler.stall_seconds = max(0.0, float(words[1]))
                        print("ok", flush=True)
                    except ValueError:
                        print("error bad number", flush=True)
                else:
                    print("error unknown command", flush=True)
        finally:
            smtps.stop()
    finally:
        submission.stop()


if __name__ == "__main__":
    main()
