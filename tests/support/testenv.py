#!/usr/bin/python3
"""Starts the private servers the tests, benchmarks and the local demo need, and drives them.

    testenv.py --dir DIR [--cups] [--mail [--postfix]] [--user ADDR=PASS ...] [--printer NAME]
               [--no-printer]
               [--mailutils] [--courier]   (more POP3 servers on the same Maildirs, with --mail)
               [--hashed-passwords]         (Dovecot offers CRAM-MD5 but keeps only hashes)

Writes DIR/env.json, prints "ready", then answers one line per command read on stdin:
    pop-stop | pop-start | smtp-stall SECONDS | deliver ADDR FILE | fill ADDR COUNT
    add-printer NAME [default] [forbid] | set-default NAME | remove-printer NAME | quit
Everything it started is stopped (by PID) on quit, stdin EOF, SIGTERM or SIGINT."""

import argparse
import json
import os
import shlex
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

DEFAULT_USERS = {"pc@example.test": "pc-secret", "phone@example.test": "phone-secret"}


class Stop(Exception):
    pass


def _on_signal(signum, frame):
    raise Stop()


class Environment:
    def __init__(self, args):
        self.root = os.path.abspath(args.dir)
        self.args = args
        self.cups = None
        self.mail = None
        self.postfix = None
        self.extra_pop3 = []

    def start(self):
        os.makedirs(self.root, exist_ok=True)
        # cupsd's lp user and Dovecot's users must be able to walk down into the tree.
        os.chmod(self.root, 0o755)
        if self.args.cups:
            from cups_server import CupsServer

            self.cups = CupsServer(self.root)
            self.cups.start()
            if not self.args.no_printer:
                self.cups.add_printer(self.args.printer, default=True)
        if self.args.mail:
            from mail_servers import MailServers

            users = dict(DEFAULT_USERS)
            if self.args.user:
                users = {}
                for item in self.args.user:
                    address, sep, password = item.partition("=")
                    if not sep:
                        raise ValueError(f"--user wants ADDR=PASS, got {item!r}")
                    users[address] = password
            self.mail = MailServers(self.root, users, hashed_passwords=self.args.hashed_passwords)
            self.mail.start()
            if self.args.postfix:
                self._start_postfix()
            self._start_extra_pop3()
        self.write_env()

    # --- Postfix: the real submission server, beside Dovecot -----------------------------
    def _start_postfix(self):
        from postfix_server import PostfixServer

        self.postfix = PostfixServer(self.mail)
        self.postfix.start()

    def _start_extra_pop3(self):
        """The second and third real POP3 servers, serving Dovecot's Maildirs."""
        from mail_servers import MAIL_GID, MAIL_UID

        m = self.mail
        common = dict(root_dir=self.root, users=m.users, maildirs=m.maildirs, cert=m._cert,
                      key=m._key, ca_file=m.ca_file, ca_dir=m.ca_dir, uid=MAIL_UID, gid=MAIL_GID)
        if self.args.mailutils:
            import mailutils_pop3

            if not mailutils_pop3.available():
                raise RuntimeError("--mailutils: install mailutils-pop3d")
            server = mailutils_pop3.MailutilsPop3(**common)
            server.start()
            self.extra_pop3.append(server)
        if self.args.courier:
            import courier_pop3

            server = courier_pop3.CourierPop3(**common)
            server.start()
            self.extra_pop3.append(server)

    def stop(self):
        for service in self.extra_pop3 + [self.postfix, self.mail, self.cups]:
            if service is not None:
                try:
                    service.stop()
                except Exception as e:  # keep stopping the others
                    print(f"testenv: stopping: {e}", file=sys.stderr)
        self.postfix = self.mail = self.cups = None
        self.extra_pop3 = []

    def write_env(self):
        env = {"dir": self.root, "pid": os.getpid()}
        if self.cups is not None:
            env.update(self.cups.env())
        if self.mail is not None:
            env.update(self.mail.env())
        if self.postfix is not None:
            env.update(self.postfix.env())
        for server in self.extra_pop3:
            env.update(server.env())
        path = os.path.join(self.root, "env.json")
        tmp = path + ".tmp"
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(env, f, indent=2, ensure_ascii=False)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)

    def _need(self, what):
        service = getattr(self, what)
        if service is None:
            raise RuntimeError(f"not started: --{what}")
        return service

    def handle(self, line):
        words = shlex.split(line)
        if not words:
            raise RuntimeError("empty command")
        cmd, rest = words[0], words[1:]
        if cmd == "pop-stop" and not rest:
            self._need("mail").stop_pop()
            return "ok"
        if cmd == "pop-start" and not rest:
            self._need("mail").start_pop()
            return "ok"
        if cmd == "smtp-stall" and len(rest) == 1:
            self._need("mail").smtp_stall(float(rest[0]))
            return "ok"
        if cmd == "deliver" and len(rest) == 2:
            with open(rest[1], "rb") as f:
                data = f.read()
            return "ok " + self._need("mail").deliver(rest[0], data)
        if cmd == "fill" and len(rest) == 2:
            return f"ok {self._need('mail').fill(rest[0], int(rest[1]))}"
        if cmd == "add-printer" and rest:
            flags = set(rest[1:])
            if not flags <= {"default", "forbid"}:
                raise RuntimeError(f"unknown flags: {' '.join(sorted(flags - {'default', 'forbid'}))}")
            cups = self._need("cups")
            output = cups.add_printer(rest[0], default="default" in flags, forbid="forbid" in flags)
            self.write_env()
            return f"ok {rest[0]} {output}"
        if cmd == "set-default" and len(rest) == 1:
            self._need("cups").set_default(rest[0])
            self.write_env()
            return "ok"
        if cmd == "remove-printer" and len(rest) == 1:
            self._need("cups").remove_printer(rest[0])
            self.write_env()
            return "ok"
        raise RuntimeError(f"unknown command or wrong arguments: {line.strip()}")


def reply(text):
    sys.stdout.write(text.replace("\n", " ") + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description="private CUPS and mail servers for the tests")
    parser.add_argument("--dir", required=True, help="a fresh directory for everything")
    parser.add_argument("--cups", action="store_true", help="start a private cupsd")
    parser.add_argument("--mail", action="store_true", help="start Dovecot and the SMTP server")
    parser.add_argument("--postfix", action="store_true",
                        help="with --mail: a private Postfix as the submission server")
    parser.add_argument("--mailutils", action="store_true",
                        help="with --mail: GNU Mailutils pop3d on the same Maildirs")
    parser.add_argument("--courier", action="store_true",
                        help="with --mail: Courier's POP3 server (unpacked) on the same Maildirs")
    parser.add_argument("--hashed-passwords", action="store_true",
                        help="with --mail: Dovecot (and Postfix's SASL through it) offers CRAM-MD5 "
                             "but stores only password hashes, so CRAM-MD5 is refused")
    parser.add_argument("--user", action="append", metavar="ADDR=PASS", help="a mailbox user")
    parser.add_argument("--printer", default="vantrel-test", help="name of the default queue")
    parser.add_argument("--no-printer", action="store_true", help="cupsd without any queue")
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, _on_signal)
    signal.signal(signal.SIGINT, _on_signal)
    env = Environment(args)
    code = 0
    try:
        try:
            env.start()
        except Stop:
            raise
        except Exception as e:
            reply(f"error {e}")
            code = 1
            return code
        reply("ready")
        for line in sys.stdin:
            if not line.strip():
                continue
            if line.split()[0] == "quit":
                reply("ok")
                break
            try:
                reply(env.handle(line))
            except Stop:
                raise
            except Exception as e:
                reply(f"error {e}")
    except (Stop, BrokenPipeError):
        pass
    finally:
        # A second signal must not cut the cleanup short.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        env.stop()
    return code


if __name__ == "__main__":
    sys.exit(main())
