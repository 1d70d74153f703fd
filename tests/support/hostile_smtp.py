#!/usr/bin/python3
"""An SMTP server that misbehaves on purpose, for the cases a real server cannot show.

    hostile_smtp.py --dir DIR --mode MODE [--implicit-tls] [--ipv6] [--lifetime SECONDS]
                    [--slow SECONDS]

Writes DIR/ca.pem (the CA to trust), listens on a free loopback port, prints "ready PORT" and
serves until stdin closes or the lifetime (default 90 s) is over: it always stops by itself.
A client that behaves is served the usual way: greeting, EHLO, STARTTLS, AUTH PLAIN/LOGIN
(user pc@example.test, password pc-secret), MAIL, RCPT, DATA; "DELIVERED" goes to stdout for
each message taken, "GREETED NAME" for each EHLO/HELO. Modes (what goes wrong):
    normal          nothing
    stall-greeting  never greets
    slow-greeting   greets after --slow seconds (default 15), then normal
    stall-ehlo      greets, never answers EHLO
    stall-data      never answers the end of DATA
    greeting-refused  554 at connect
    ehlo-refused    550 to EHLO and HELO
    no-starttls     offers no STARTTLS (AUTH PLAIN offered in plain text)
    starttls-fails  offers STARTTLS, answers 454 to it
    starttls-garbage  answers 220 to STARTTLS, then answers the client's handshake with junk
    starttls-extra  sends junk right behind its 220 to STARTTLS, in the same write
    slow-handshake  starts its side of the TLS handshake --slow seconds after STARTTLS
    cert-wrong-name / cert-expired / cert-self-signed   a bad certificate at STARTTLS
    giant-line      a greeting line of 64 MiB without an end
    endless-reply   an EHLO reply of endless "250-" lines
    cram-md5-refused  offers CRAM-MD5 first and refuses it; PLAIN and LOGIN work
    cram-md5-refused-plain  the same without STARTTLS (AUTH offered in plain text)
    no-auth         offers no AUTH, yet wants a login before MAIL (530)
    auth-unknown    offers only a mechanism nobody knows
    auth-echo       refuses every login with a 535 that echoes the password it was sent, placed
                    across the 300th character of the line
"""

import argparse
import base64
import datetime
import os
import select
import socket
import ssl
import sys
import threading
import time

USER = "pc@example.test"
PASSWORD = "pc-secret"
MAX_LINE = 4096


def make_certificates(directory):
    """A CA, and leaf certificates signed by it: good, wrong name, expired; plus a self-signed
    one the CA does not vouch for."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import NameOID
    import ipaddress

    def key():
        return rsa.generate_private_key(public_exponent=65537, key_size=2048)

    def name(cn):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])

    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    ca_key = key()
    ca = (x509.CertificateBuilder().subject_name(name("hostile test CA"))
          .issuer_name(name("hostile test CA")).public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number()).not_valid_before(now - day)
          .not_valid_after(now + day)
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .sign(ca_key, hashes.SHA256()))

    def leaf(cn, sans, start, end, issuer_key=ca_key, issuer=ca.subject):
        k = key()
        cert = (x509.CertificateBuilder().subject_name(name(cn)).issuer_name(issuer)
                .public_key(k.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(start).not_valid_after(end)
                .add_extension(x509.SubjectAlternativeName(sans), critical=False)
                .sign(issuer_key, hashes.SHA256()))
        return cert, k

    local = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
             x509.IPAddress(ipaddress.ip_address("::1"))]
    wrong = [x509.DNSName("wrong.example")]
    leaves = {
        "good": leaf("localhost", local, now - day, now + day),
        "wrong-name": leaf("wrong.example", wrong, now - day, now + day),
        "expired": leaf("localhost", local, now - 10 * day, now - 5 * day),
    }
    self_key = key()
    self_cert = (x509.CertificateBuilder().subject_name(name("localhost"))
                 .issuer_name(name("localhost")).public_key(self_key.public_key())
                 .serial_number(x509.random_serial_number()).not_valid_before(now - day)
                 .not_valid_after(now + day)
                 .add_extension(x509.SubjectAlternativeName(local), critical=False)
                 .sign(self_key, hashes.SHA256()))
    leaves["self-signed"] = (self_cert, self_key)

    with open(os.path.join(directory, "ca.pem"), "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    paths = {}
    for label, (cert, k) in leaves.items():
        cert_path = os.path.join(directory, f"{label}.pem")
        key_path = os.path.join(directory, f"{label}.key")
        with open(cert_path, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(key_path, "wb") as f:
            f.write(k.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.TraditionalOpenSSL,
                                    serialization.NoEncryption()))
        paths[label] = (cert_path, key_path)
    return paths


class Closed(Exception):
    pass


class Session:
    def __init__(self, conn, mode, ctx, stop, slow, implicit_tls):
        self.sock = conn
        self.implicit_tls = implicit_tls
        self.mode = mode
        self.ctx = ctx
        self.stop = stop
        self.slow = slow
        self.buffer = b""
        self.tls = False

    def send(self, text):
        self.sock.sendall(text.encode() + b"\r\n")

    def line(self):
        while b"\n" not in self.buffer:
            if len(self.buffer) > MAX_LINE:
                raise Closed()
            while True:
                if self.stop.is_set():
                    raise Closed()
                if isinstance(self.sock, ssl.SSLSocket) and self.sock.pending():
                    break
                ready, _, _ = select.select([self.sock], [], [], 0.2)
                if ready:
                    break
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Closed()
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.rstrip(b"\r").decode("utf-8", "replace")

    def hang(self):
        """Holds the connection without a word until the client or the lifetime ends it."""
        while not self.stop.is_set():
            ready, _, _ = select.select([self.sock], [], [], 0.2)
            if ready:
                try:
                    if not self.sock.recv(4096):
                        return
                except OSError:
                    return
        raise Closed()

    def flood(self, chunk, prefix=b""):
        """Sends `chunk` again and again (up to 64 MiB) until the client hangs up."""
        if prefix:
            self.sock.sendall(prefix)
        sent = 0
        while not self.stop.is_set() and sent < 64 * 1024 * 1024:
            self.sock.sendall(chunk)
            sent += len(chunk)
        self.hang()

    def ehlo_lines(self):
        lines = ["hostile.example.test", "PIPELINING", "8BITMIME"]
        plain = self.mode in ("no-starttls", "cram-md5-refused-plain")
        if not self.tls and not plain:
            lines.append("STARTTLS")
        if self.mode == "no-auth":
            pass
        elif self.mode == "auth-unknown":
            lines.append("AUTH X-NOBODY-KNOWS")
        elif self.tls or plain:
            lines.append("AUTH CRAM-MD5 PLAIN LOGIN" if self.mode.startswith("cram-md5-refused")
                         else "AUTH PLAIN LOGIN")
        return lines

    def run(self):
        mode = self.mode
        if self.implicit_tls:
            self.sock.settimeout(10)
            self.sock = self.ctx.wrap_socket(self.sock, server_side=True)
            self.sock.settimeout(None)
            self.tls = True
        if mode == "stall-greeting":
            return self.hang()
        if mode == "slow-greeting":
            deadline = time.monotonic() + self.slow
            while time.monotonic() < deadline and not self.stop.is_set():
                time.sleep(0.1)
        if mode == "greeting-refused":
            self.send("554 5.7.1 hostile.example.test no service for you")
            return
        if mode == "giant-line":
            return self.flood(b"x" * 65536, prefix=b"220 ")
        self.send("220 hostile.example.test ESMTP")
        authed = False
        while True:
            line = self.line()
            verb = line.split(" ", 1)[0].upper()
            if verb in ("EHLO", "HELO"):
                print("GREETED " + line[5:].strip()[:300], flush=True)
                if mode == "stall-ehlo":
                    return self.hang()
                if mode == "ehlo-refused":
                    self.send("550 5.7.1 greeting name refused")
                    continue
                if mode == "endless-reply":
                    return self.flood(b"250-" + b"y" * 1000 + b"\r\n")
                if verb == "HELO":
                    self.send("250 hostile.example.test")
                    continue
                lines = self.ehlo_lines()
                for text in lines[:-1]:
                    self.send("250-" + text)
                self.send("250 " + lines[-1])
            elif verb == "STARTTLS":
                if mode == "starttls-fails":
                    self.send("454 4.7.0 TLS not available due to temporary reason")
                    continue
                if mode == "starttls-extra":
                    # Bytes behind the 220 in the same write may have been injected on the way:
                    # a client must not take them into the TLS session.
                    self.sock.sendall(b"220 2.0.0 Ready to start TLS\r\nthis is not TLS\r\n")
                    return self.hang()
                self.send("220 2.0.0 Ready to start TLS")
                if mode == "starttls-garbage":
                    # Junk only once the client has begun its handshake, so that it always meets
                    # the junk as its TLS peer, never as part of the 220 reply.
                    ready, _, _ = select.select([self.sock], [], [], 10)
                    if not ready or not self.sock.recv(4096):
                        return
                    return self.flood(b"this is not TLS\r\n")
                if mode == "slow-handshake":
                    deadline = time.monotonic() + self.slow
                    while time.monotonic() < deadline and not self.stop.is_set():
                        time.sleep(0.1)
                self.sock.settimeout(10)
                try:
                    self.sock = self.ctx.wrap_socket(self.sock, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                self.sock.settimeout(None)
                self.tls = True
                self.buffer = b""
            elif verb == "AUTH":
                authed = self.auth(line)
            elif verb == "MAIL":
                self.send("250 2.1.0 Ok" if authed or mode == "no-starttls"
                          else "530 5.7.0 Authentication required")
            elif verb == "RCPT":
                self.send("250 2.1.5 Ok")
            elif verb == "DATA":
                self.send("354 End data with <CR><LF>.<CR><LF>")
                size = 0
                while self.line() != ".":
                    size += 1
                    if size > 100000:
                        raise Closed()
                if mode == "stall-data":
                    return self.hang()
                print("DELIVERED", flush=True)
                self.send("250 2.0.0 Ok: queued")
            elif verb == "QUIT":
                self.send("221 2.0.0 Bye")
                return
            elif verb in ("RSET", "NOOP"):
                self.send("250 2.0.0 Ok")
            else:
                self.send("502 5.5.2 Error: command not recognized")

    def auth(self, line):
        words = line.split()
        mechanism = words[1].upper() if len(words) > 1 else ""
        if mechanism == "CRAM-MD5":
            self.send("334 " + base64.b64encode(b"<1.2@hostile.example.test>").decode())
            self.line()
            self.send("535 5.7.8 Error: authentication failed: CRAM-MD5 not possible here")
            return False
        if mechanism == "PLAIN":
            if len(words) > 2:
                data = words[2]
            else:
                self.send("334 ")
                data = self.line()
            try:
                _, user, password = base64.b64decode(data).split(b"\0")
            except ValueError:
                user = password = b""
        elif mechanism == "LOGIN":
            self.send("334 " + base64.b64encode(b"Username:").decode())
            user = base64.b64decode(self.line() or "")
            self.send("334 " + base64.b64encode(b"Password:").decode())
            password = base64.b64decode(self.line() or "")
        else:
            self.send("504 5.5.4 Unrecognized authentication type")
            return False
        if self.mode == "auth-echo":
            head = "535 5.7.8 Error: authentication failed for password "
            self.send(head + "x" * (296 - len(head)) + password.decode(errors="replace"))
            return False
        if user.decode(errors="replace") == USER and password.decode(errors="replace") == PASSWORD:
            self.send("235 2.7.0 Authentication successful")
            return True
        self.send("535 5.7.8 Error: authentication failed")
        return False


def serve(conn, mode, ctx, stop, slow, implicit_tls):
    try:
        Session(conn, mode, ctx, stop, slow, implicit_tls).run()
    except (Closed, OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--lifetime", type=float, default=90.0)
    parser.add_argument("--slow", type=float, default=15.0)
    parser.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte")
    parser.add_argument("--ipv6", action="store_true", help="listen on ::1 instead of 127.0.0.1")
    args = parser.parse_args()

    paths = make_certificates(args.dir)
    label = {"cert-wrong-name": "wrong-name", "cert-expired": "expired",
             "cert-self-signed": "self-signed"}.get(args.mode, "good")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*paths[label])

    listener = socket.socket(socket.AF_INET6 if args.ipv6 else socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("::1" if args.ipv6 else "127.0.0.1", 0))
    listener.listen(16)
    print(f"ready {listener.getsockname()[1]}", flush=True)

    stop = threading.Event()
    end = time.monotonic() + args.lifetime
    threads = []
    try:
        while time.monotonic() < end:
            ready, _, _ = select.select([listener, sys.stdin], [], [], 0.2)
            if sys.stdin in ready and not sys.stdin.readline():
                break
            if listener in ready:
                conn, _ = listener.accept()
                t = threading.Thread(target=serve, args=(conn, args.mode, ctx, stop, args.slow, args.implicit_tls),
                                     daemon=True)
                t.start()
                threads.append(t)
    finally:
        stop.set()
        listener.close()
        for t in threads:
            t.join(2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
