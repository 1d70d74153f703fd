#!/usr/bin/python3
"""Plays the phone's mailer against the private mail servers of testenv.py.

    phone.py --env DIR/env.json --phone ADDR [--password PASS] --list
    phone.py --env DIR/env.json --phone ADDR --reply [--subject-prefix P | --subject S]
             [--from ADDR] [--iso-2022-jp] [--no-in-reply-to]
    phone.py --env DIR/env.json --phone ADDR --send-raw FILE [--to ADDR ...]

--reply answers the newest "print_job_resume" request in the phone's mailbox (read over POP3S)
through SMTP submission with STARTTLS and AUTH. Prints one summary line; exits non-zero with a
message on any failure."""

import argparse
import base64
import email
import email.header
import email.utils
import json
import poplib
import smtplib
import ssl
import sys

REQUEST_SUBJECT = "print_job_resume"
TIMEOUT = 20


class Failure(Exception):
    pass


def decode_subject(raw):
    if raw is None:
        return ""
    parts = []
    for text, charset in email.header.decode_header(str(raw)):
        if isinstance(text, bytes):
            text = text.decode(charset or "ascii", "replace")
        parts.append(text)
    return "".join(parts).strip()


def tls_context(env):
    return ssl.create_default_context(cafile=env["ca_file"])


def headers_in_mailbox(env, address, password):
    """[(number, email.message.Message of the headers)] for every message, oldest first."""
    try:
        pop = poplib.POP3_SSL(env["mail_host"], env["pop3s_port"], context=tls_context(env),
                              timeout=TIMEOUT)
    except OSError as e:
        raise Failure(f"cannot connect to POP3S {env['mail_host']}:{env['pop3s_port']}: {e}")
    try:
        try:
            pop.user(address)
            pop.pass_(password)
        except poplib.error_proto as e:
            raise Failure(f"POP3 login as {address} refused: {e}")
        count, _ = pop.stat()
        result = []
        for number in range(1, count + 1):
            _, lines, _ = pop.top(number, 0)
            result.append((number, email.message_from_bytes(b"\r\n".join(lines) + b"\r\n")))
        return result
    finally:
        try:
            pop.quit()
        except (OSError, poplib.error_proto):
            pass


def encode_iso2022jp(text):
    # Japanese phones send the whole subject as one B-encoded ISO-2022-JP word.
    return "=?ISO-2022-JP?B?" + base64.b64encode(text.encode("iso2022_jp")).decode() + "?="


def encode_utf8_if_needed(text):
    # A header line carries ASCII alone; anything else travels as a UTF-8 encoded word.
    if text.isascii():
        return text
    return "=?UTF-8?B?" + base64.b64encode(text.encode("utf-8")).decode() + "?="


def domain_of(address):
    return address.rpartition("@")[2] or "phone.test"


def build_reply(args, request):
    request_id = (request.get("Message-ID") or "").strip()
    _, to_addr = email.utils.parseaddr(str(request.get("From", "")))
    if not to_addr:
        raise Failure("the request has no usable From header")
    subject = args.subject if args.subject is not None else args.subject_prefix + REQUEST_SUBJECT
    from_addr = args.from_addr or args.phone
    lines = [
        f"From: {from_addr}",
        f"To: {to_addr}",
        "Subject: " + (encode_iso2022jp(subject) if args.iso_2022_jp else encode_utf8_if_needed(subject)),
        "Date: " + email.utils.formatdate(localtime=True),
        "Message-ID: " + email.utils.make_msgid(domain=domain_of(args.phone)),
    ]
    if request_id and not args.no_in_reply_to:
        lines += [f"In-Reply-To: {request_id}", f"References: {request_id}"]
    lines.append("MIME-Version: 1.0")
    if args.iso_2022_jp:
        body = base64.b64encode("印刷を再開してください。".encode("iso2022_jp")).decode()
        lines += ["Content-Type: text/plain; charset=ISO-2022-JP", "Content-Transfer-Encoding: base64"]
    else:
        body = "Please resume printing."
        lines += ["Content-Type: text/plain; charset=us-ascii", "Content-Transfer-Encoding: 7bit"]
    message = "\r\n".join(lines) + "\r\n\r\n" + body + "\r\n"
    return to_addr, subject, request_id, message.encode("ascii")


def submit(env, args, recipients, message):
    try:
        if args.smtps:
            smtp = smtplib.SMTP_SSL(env["mail_host"], env["smtps_port"], context=tls_context(env),
                                    timeout=TIMEOUT)
        else:
            smtp = smtplib.SMTP(env["mail_host"], env["smtp_port"], timeout=TIMEOUT)
            smtp.starttls(context=tls_context(env))
    except (OSError, smtplib.SMTPException) as e:
        raise Failure(f"cannot reach the SMTP server: {e}")
    try:
        try:
            smtp.login(args.phone, args.password)
        except smtplib.SMTPException as e:
            raise Failure(f"SMTP login as {args.phone} refused: {e}")
        try:
            smtp.sendmail(args.phone, recipients, message)
        except smtplib.SMTPException as e:
            raise Failure(f"SMTP server refused the message: {e}")
    finally:
        try:
            smtp.quit()
        except (OSError, smtplib.SMTPException):
            pass


def run(args):
    with open(args.env) as f:
        env = json.load(f)
    if "pop3s_port" not in env:
        raise Failure(f"{args.env} has no mail servers (start testenv.py with --mail)")
    if args.password is None:
        args.password = env.get("users", {}).get(args.phone)
        if args.password is None:
            raise Failure(f"no password given and {args.phone} is not a user in {args.env}")

    if args.list:
        messages = headers_in_mailbox(env, args.phone, args.password)
        for number, h in messages:
            print(f"{number}\t{h.get('From', '')}\t{decode_subject(h.get('Subject'))}")
        print(f"{len(messages)} messages in {args.phone}")
        return

    if args.reply:
        messages = headers_in_mailbox(env, args.phone, args.password)
        requests = [h for _, h in messages if decode_subject(h.get("Subject")) == REQUEST_SUBJECT]
        if not requests:
            raise Failure(f"no {REQUEST_SUBJECT} request among {len(messages)} messages "
                          f"in {args.phone}")
        to_addr, subject, request_id, message = build_reply(args, requests[-1])
        submit(env, args, [to_addr], message)
        print(f"replied to {to_addr} with subject {subject!r}"
              f" in reply to {request_id or '(no Message-ID)'}")
        return

    with open(args.send_raw, "rb") as f:
        message = f.read()
    recipients = args.to
    if not recipients:
        parsed = email.message_from_bytes(message)
        recipients = [a for _, a in email.utils.getaddresses(parsed.get_all("To", [])) if a]
    if not recipients:
        raise Failure(f"{args.send_raw} has no To header; give --to")
    submit(env, args, recipients, message)
    print(f"sent {args.send_raw} to {', '.join(recipients)}")


def main():
    parser = argparse.ArgumentParser(description="the phone's side of the mail exchange")
    parser.add_argument("--env", required=True, help="env.json written by testenv.py")
    parser.add_argument("--phone", required=True, help="the phone's address (POP3 and SMTP user)")
    parser.add_argument("--password", help="defaults to the user's password in env.json")
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--list", action="store_true", help="list the phone's mailbox")
    action.add_argument("--reply", action="store_true", help="answer the newest request")
    action.add_argument("--send-raw", metavar="FILE", help="submit FILE as it is")
    parser.add_argument("--subject-prefix", default="Re: ", help='default "Re: "')
    parser.add_argument("--subject", help="the whole reply subject instead")
    parser.add_argument("--from", dest="from_addr", metavar="ADDR", help="another From header")
    parser.add_argument("--iso-2022-jp", action="store_true",
                        help="encode the subject as an ISO-2022-JP encoded word")
    parser.add_argument("--no-in-reply-to", action="store_true",
                        help="leave out In-Reply-To and References")
    parser.add_argument("--to", action="append", help="recipients for --send-raw")
    parser.add_argument("--smtps", action="store_true", help="implicit TLS instead of STARTTLS")
    args = parser.parse_args()
    try:
        run(args)
    except Failure as e:
        print(f"phone.py: {e}", file=sys.stderr)
        return 1
    except (OSError, ValueError, KeyError) as e:
        print(f"phone.py: {type(e).__name__}: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
