#!/usr/bin/python3
"""A small POP3 server that misbehaves on command, for the faults no real server shows.

    hostile_pop3.py --dir DIR [--lifetime SECONDS]

Makes its own CA and certificates in DIR (good, wrong name, expired, self-signed), listens on
127.0.0.1 with one plain port (STLS) and one implicit-TLS port, prints
    ready {"plain_port": P, "tls_port": T, "ca_file": "..."}
and then reads one JSON object per line on stdin:
    {"set": CASE}   the mailbox and the faults for the next connections; answers "ok"
    {"log": true}   answers "log [...]": what clients sent since the last "set" (secrets hidden)
It stops by itself after --lifetime seconds, at stdin EOF, or on SIGTERM.

CASE keys (all optional): messages [{"uid", "data"}], user, password, capa (list, or null for a
server without CAPA), apop (timestamp in the greeting), accept (mechanisms that work: USER, PLAIN,
LOGIN, APOP, CRAM-MD5), close_after_refusal, stls_refuse, cert (good | wrong_name | expired |
self_signed), greeting_delay, handshake_delay, no_top, no_uidl, top_err [numbers],
cut {command, number, after_lines, close_notify, times}, stall {command, seconds},
uidl_duplicate_bytes, uidl_giant_line, uidl_endless, top_endless_line (a message number),
login_delay (seconds: CAPA LOGIN-DELAY, and a right login sooner than that after the last one is
refused with [LOGIN-DELAY]), login_delay_hidden (the delay is enforced but not in CAPA), login_delay_user (CAPA
says "LOGIN-DELAY 900 USER" before login and this value after it), in_use
(every right login is refused with [IN-USE]), echo_refusal (a refused login's line echoes what
was sent, placed across its 300th character), uidl_raw (listing lines sent as they stand), filler_count (that many small messages, ids
fill-1 ..., listed before the "messages")."""

import argparse
import base64
import datetime
import hashlib
import hmac
import json
import os
import socket
import ssl
import sys
import threading
import time

HOST = "127.0.0.1"
# What one connection may send at most in the endless modes: far beyond any client bound.
ENDLESS_LIMIT = 256 * 1024 * 1024


def make_certificates(directory):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    import ipaddress

    now = datetime.datetime.utcnow()

    def name(cn):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])

    def write(path, key, cert):
        with open(path + ".key", "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.TraditionalOpenSSL,
                                      serialization.NoEncryption()))
        with open(path + ".pem", "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))

    def build(subject, issuer, key, signer, days_from, days_to, sans, ca=False):
        builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(now + datetime.timedelta(days=days_from))
                   .not_valid_after(now + datetime.timedelta(days=days_to))
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
        if sans:
            builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
        return builder.sign(signer, hashes.SHA256())

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = build("hostile test CA", "hostile test CA", ca_key, ca_key, -1, 2, None, ca=True)
    write(os.path.join(directory, "ca"), ca_key, ca)
    local = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    for label, subject, sans, days in (
            ("good", "localhost", local, (-1, 2)),
            ("wrong_name", "wrong.example", [x509.DNSName("wrong.example")], (-1, 2)),
            ("expired", "localhost", local, (-10, -5))):
        key = ec.generate_private_key(ec.SECP256R1())
        write(os.path.join(directory, label), key,
              build(subject, "hostile test CA", key, ca_key, days[0], days[1], sans))
    key = ec.generate_private_key(ec.SECP256R1())
    write(os.path.join(directory, "self_signed"), key,
          build("localhost", "localhost", key, key, -1, 2, local))
    return os.path.join(directory, "ca.pem")


class Server:
    def __init__(self, directory):
        self.dir = directory
        self.case = {}
        self.log = []
        self.lock = threading.Lock()
        self.cut_count = 0
        self.last_login = None
        self.ca_file = make_certificates(directory)
        self.contexts = {}
        for label in ("good", "wrong_name", "expired", "self_signed"):
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(directory, label + ".pem"),
                                os.path.join(directory, label + ".key"))
            self.contexts[label] = ctx

    def set_case(self, case):
        with self.lock:
            self.case = case
            self.log = []
            self.cut_count = 0
            self.last_login = None

    def note(self, tls, line):
        with self.lock:
            self.log.append({"tls": tls, "line": line})

    def take_cut(self, cut):
        with self.lock:
            if self.cut_count >= cut.get("times", 1 << 30):
                return False
            self.cut_count += 1
            return True


class Connection:
    def __init__(self, server, sock, implicit_tls):
        self.server = server
        self.case = dict(server.case)
        self.sock = sock
        self.raw = sock
        self.tls = False
        self.buffer = b""
        self.implicit_tls = implicit_tls
        self.timestamp = f"<{os.getpid()}.{time.time_ns()}@hostile.test>"
        self.user = None
        self.authed = False

    # --- I/O -----------------------------------------------------------------------------
    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        self.sock.sendall(data)

    def reply(self, text):
        self.send(text + "\r\n")

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            self.buffer += chunk
            if len(self.buffer) > 100000:
                return None
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.rstrip(b"\r").decode("utf-8", "replace")

    def start_tls(self):
        ctx = self.server.contexts[self.case.get("cert", "good")]
        self.sock = ctx.wrap_socket(self.raw, server_side=True)
        self.tls = True

    def cut(self, close_notify):
        """Ends the connection in the middle of a reply, with or without TLS close_notify."""
        try:
            if self.tls and close_notify:
                self.sock.unwrap()
            self.raw.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        raise ConnectionAbortedError()

    def stall(self, command):
        stall = self.case.get("stall")
        if stall and stall.get("command") == command:
            time.sleep(float(stall.get("seconds", 0)))

    # --- the dialogue ----------------------------------------------------------------------
    def run(self):
        try:
            if self.implicit_tls:
                time.sleep(float(self.case.get("handshake_delay", 0)))
                self.start_tls()
            time.sleep(float(self.case.get("greeting_delay", 0)))
            greeting = "+OK hostile POP3 ready"
            if self.case.get("apop"):
                greeting += " " + self.timestamp
            self.reply(greeting)
            while True:
                line = self.read_line()
                if line is None:
                    return
                verb, _, arg = line.partition(" ")
                verb = verb.upper()
                shown = line if verb not in ("PASS", "APOP") else verb + " ***"
                self.server.note(self.tls, shown)
                if not self.command(verb, arg):
                    return
        except (OSError, ConnectionAbortedError, ssl.SSLError):
            pass
        finally:
            try:
                self.raw.close()
            except OSError:
                pass

    def refuse_login(self, text="-ERR [AUTH] Authentication failed.", sent=""):
        if self.case.get("echo_refusal") and sent:
            head = text + " you sent "
            text = head + "x" * max(0, 296 - len(head)) + sent
        self.reply(text)
        if self.case.get("close_after_refusal"):
            self.cut(True)

    def grant(self):
        """A right login, unless the mailbox is locked or the last login was too recent."""
        if self.case.get("in_use"):
            self.refuse_login("-ERR [IN-USE] Mailbox is locked by another POP3 session")
            return
        delay = self.case.get("login_delay")
        with self.server.lock:
            now = time.monotonic()
            last = self.server.last_login
            too_soon = delay is not None and last is not None and now - last < float(delay)
            if not too_soon:
                self.server.last_login = now
        if too_soon:
            self.refuse_login("-ERR [LOGIN-DELAY] Logged in too recently, wait")
            return
        self.authed = True
        self.reply("+OK logged in")

    def credentials_ok(self, user, password):
        return user == self.case.get("user", "pc@example.test") and \
            password == self.case.get("password", "pc-secret")

    def accepts(self, mechanism):
        return mechanism in self.case.get("accept", ["USER", "PLAIN", "LOGIN"])

    def capa_lines(self):
        capa = self.case.get("capa", ["TOP", "UIDL", "USER", "SASL PLAIN LOGIN", "STLS",
                                      "PIPELINING"])
        if capa is None:
            return None
        if self.case.get("login_delay_user") is not None:
            # RFC 2449: before login the server's most, after login this user's own.
            value = self.case["login_delay_user"] if self.authed else 900
            capa = capa + [f"LOGIN-DELAY {int(value)}" + ("" if self.authed else " USER")]
        elif self.case.get("login_delay") is not None and not self.case.get("login_delay_hidden"):
            capa = capa + [f"LOGIN-DELAY {int(self.case['login_delay'])}"]
        if self.tls:
            capa = [c for c in capa if c != "STLS"]
        return capa

    def command(self, verb, arg):
        if verb == "QUIT":
            self.reply("+OK bye")
            return False
        if verb == "CAPA":
            capa = self.capa_lines()
            if capa is None:
                self.reply("-ERR unknown command")
            else:
                self.send("+OK\r\n" + "".join(c + "\r\n" for c in capa) + ".\r\n")
            return True
        if not self.authed:
            return self.authorization(verb, arg)
        return self.transaction(verb, arg)

    def authorization(self, verb, arg):
        if verb == "STLS" and not self.tls:
            if self.case.get("stls_refuse") or "STLS" not in (self.case.get("capa") or ["STLS"]):
                self.reply("-ERR STLS not available")
                return True
            self.reply("+OK begin TLS")
            time.sleep(float(self.case.get("handshake_delay", 0)))
            self.start_tls()
            return True
        if verb == "UTF8":
            self.reply("+OK UTF8 enabled")
            return True
        if verb == "USER":
            self.user = arg
            self.stall("USER")
            self.reply("+OK")
            return True
        if verb == "PASS":
            if not self.credentials_ok(self.user, arg):
                self.refuse_login(sent=arg)
            elif self.accepts("USER"):
                self.grant()
            else:
                self.refuse_login("-ERR plain-text login not available here")
            return True
        if verb == "APOP":
            user, _, digest = arg.partition(" ")
            expected = hashlib.md5((self.timestamp + self.case.get("password", "pc-secret"))
                                   .encode()).hexdigest()
            if self.accepts("APOP") and user == self.case.get("user", "pc@example.test") and \
                    digest == expected:
                self.grant()
            else:
                self.refuse_login("-ERR [AUTH] APOP authentication failed")
            return True
        if verb == "AUTH":
            return self.sasl(arg.upper())
        self.reply("-ERR not allowed before login")
        return True

    def sasl(self, mechanism):
        sent = []

        def ask(challenge=b""):
            self.reply("+ " + base64.b64encode(challenge).decode())
            line = self.read_line()
            if line is None:
                raise ConnectionAbortedError()
            sent.append(line)
            return base64.b64decode(line) if line != "*" else None

        password = self.case.get("password", "pc-secret")
        user = self.case.get("user", "pc@example.test")
        if mechanism == "PLAIN":
            data = ask()
            parts = (data or b"").split(b"\0")
            ok = len(parts) == 3 and parts[1].decode() == user and parts[2].decode() == password
        elif mechanism == "LOGIN":
            u = ask(b"Username:")
            p = ask(b"Password:")
            ok = u is not None and p is not None and u.decode() == user and p.decode() == password
        elif mechanism == "CRAM-MD5":
            challenge = self.timestamp.encode()
            answer = ask(challenge) or b""
            name, _, digest = answer.decode().partition(" ")
            expected = hmac.new(password.encode(), challenge, hashlib.md5).hexdigest()
            ok = name == user and digest == expected
        else:
            self.reply("-ERR unknown mechanism")
            return True
        if ok and self.accepts(mechanism):
            self.grant()
        elif ok and mechanism not in ("CRAM-MD5", "APOP"):
            self.refuse_login("-ERR mechanism not available here")
        else:
            # Right or wrong, a challenge-response login the server cannot check (it keeps
            # hashed passwords) looks to the client like a wrong password.
            self.refuse_login(sent=sent[-1] if sent else "")
        return True

    def messages(self):
        return self.case.get("messages", [])

    def cut_here(self, command, number=None):
        cut = self.case.get("cut")
        if not cut or cut.get("command") != command:
            return None
        if number is not None and cut.get("number") not in (None, number):
            return None
        return cut if self.server.take_cut(cut) else None

    def endless(self, make_line):
        sent = 0
        start = time.monotonic()
        while sent < ENDLESS_LIMIT and time.monotonic() - start < 120:
            chunk = make_line(sent)
            self.send(chunk)
            sent += len(chunk)
        self.cut(False)

    def transaction(self, verb, arg):
        messages = self.messages()
        if verb == "STAT":
            self.reply(f"+OK {len(messages)} {sum(len(m['data']) for m in messages)}")
        elif verb == "NOOP":
            self.reply("+OK")
        elif verb == "LIST":
            self.stall("LIST")
            fillers = int(self.case.get("filler_count", 0))
            body = "".join(f"{i + 1} 40\r\n" for i in range(fillers)) + "".join(
                f"{fillers + i + 1} {len(m['data'].encode())}\r\n" for i, m in enumerate(messages))
            self.send("+OK\r\n" + body + ".\r\n")
        elif verb == "UIDL":
            self.uidl()
        elif verb in ("TOP", "RETR"):
            self.message(verb, arg)
        else:
            self.reply("-ERR unknown command")
        return True

    def uidl(self):
        self.stall("UIDL")
        if self.case.get("no_uidl"):
            self.reply("-ERR unknown command")
            return
        if self.case.get("uidl_duplicate_bytes"):
            total = int(self.case["uidl_duplicate_bytes"])
            line = b"1 duplicate-uid-line\r\n"
            block = line * 4096
            self.send("+OK\r\n")
            sent = 0
            while sent < total:
                self.send(block)
                sent += len(block)
            self.send(".\r\n")
            return
        if self.case.get("uidl_giant_line"):
            self.send("+OK\r\n1 " + "x" * int(self.case["uidl_giant_line"]) + "\r\n.\r\n")
            return
        if self.case.get("uidl_endless"):
            self.send("+OK\r\n")
            self.endless(lambda n: "".join(f"{i} u{n}-{i}\r\n" for i in range(1, 2000)).encode())
        fillers = int(self.case.get("filler_count", 0))
        lines = [f"{i + 1} fill-{i + 1}\r\n" for i in range(fillers)] + [
            f"{fillers + i + 1} {m['uid']}\r\n" for i, m in enumerate(self.messages())]
        if self.case.get("uidl_raw") is not None:
            lines = [line + "\r\n" for line in self.case["uidl_raw"]]
        cut = self.cut_here("UIDL")
        if cut:
            self.send("+OK\r\n" + "".join(lines[:int(cut.get("after_lines", 0))]))
            self.cut(cut.get("close_notify", True))
        self.send("+OK\r\n" + "".join(lines) + ".\r\n")

    def message(self, verb, arg):
        words = arg.split()
        fillers = int(self.case.get("filler_count", 0))
        try:
            number = int(words[0])
            if number <= 0:
                raise IndexError
            if number <= fillers:
                data = f"From: f@example.test\nSubject: fill {number}\n\nx\n"
            else:
                data = self.messages()[number - fillers - 1]["data"]
        except (ValueError, IndexError):
            self.reply("-ERR no such message")
            return
        self.stall(verb)
        if verb == "TOP" and self.case.get("no_top"):
            self.reply("-ERR unknown command")
            return
        if number in self.case.get("top_err", []):
            self.reply("-ERR cannot read this message")
            return
        if verb == "TOP" and self.case.get("top_endless_line") == number:
            self.send("+OK\r\nSubject: ")
            self.endless(lambda n: b"y" * 65536)
        text = data.replace("\r\n", "\n")
        if verb == "TOP":
            text = text.split("\n\n", 1)[0] + "\n\n"
        lines = ["." + l if l.startswith(".") else l for l in text.split("\n")]
        if lines and lines[-1] == "":
            lines.pop()
        cut = self.cut_here(verb, number)
        if cut:
            self.send("+OK\r\n" + "".join(l + "\r\n" for l in lines[:int(cut.get("after_lines", 0))]))
            self.cut(cut.get("close_notify", True))
        self.send("+OK\r\n" + "".join(l + "\r\n" for l in lines) + ".\r\n")


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((HOST, 0))
    s.listen(16)
    return s


def serve(server, sock, implicit_tls):
    while True:
        try:
            conn, _ = sock.accept()
        except OSError:
            return
        conn.settimeout(150)
        threading.Thread(target=Connection(server, conn, implicit_tls).run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description="a misbehaving POP3 server for the tests")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    server = Server(args.dir)
    plain, tls = listen(), listen()
    for sock, implicit in ((plain, False), (tls, True)):
        threading.Thread(target=serve, args=(server, sock, implicit), daemon=True).start()
    # The server ends itself: a test that hangs or dies never leaves it behind for long.
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("ready " + json.dumps({"plain_port": plain.getsockname()[1],
                                 "tls_port": tls.getsockname()[1], "ca_file": server.ca_file}),
          flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            request = json.loads(line)
            if "set" in request:
                server.set_case(request["set"])
                print("ok", flush=True)
            elif "log" in request:
                with server.lock:
                    print("log " + json.dumps(server.log), flush=True)
            else:
                print("error unknown request", flush=True)
        except (ValueError, TypeError) as e:
            print(f"error {e}", flush=True)
    os._exit(0)


if __name__ == "__main__":
    main()
