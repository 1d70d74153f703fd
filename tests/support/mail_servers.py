"""A private Dovecot (POP3 and POP3S) and SMTP server (submission with STARTTLS, and SMTPS) on
loopback, sharing one set of users and Maildirs, with a throwaway certificate."""

import base64
import email.utils
import json
import os
import re
import subprocess
import sys
import urllib.parse

import harness_util as hu
import maildir

HERE = os.path.dirname(os.path.abspath(__file__))
MAIL_UID = 65534  # nobody: Dovecot refuses to serve mail as root
MAIL_GID = 65534


def make_certificate(tls_dir):
    """One self-signed certificate for localhost, 127.0.0.1 and ::1; it is its own CA file."""
    os.makedirs(tls_dir, mode=0o755, exist_ok=True)
    cert = os.path.join(tls_dir, "cert.pem")
    key = os.path.join(tls_dir, "key.pem")
    if not os.path.exists(cert):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1",
             "-keyout", key, "-out", cert],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        )
        os.chmod(key, 0o600)
        os.chmod(cert, 0o644)
    # A hashed directory too, for clients that only look at SSL_CERT_DIR.
    certs_dir = os.path.join(tls_dir, "certs")
    os.makedirs(certs_dir, mode=0o755, exist_ok=True)
    subprocess.run(["openssl", "rehash", certs_dir], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    link = os.path.join(certs_dir, "cert.pem")
    if not os.path.exists(link):
        os.symlink(cert, link)
        subprocess.run(["openssl", "rehash", certs_dir], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key, certs_dir


def mailbox_dir_name(address):
    """A path component for an address: carrier addresses such as "taro..yamada.@docomo.ne.jp"
    are kept readable, anything that could escape the folder is percent-encoded."""
    name = urllib.parse.quote(address, safe="@._+-")
    if name.startswith("."):
        name = "%2E" + name[1:]
    return name


class MailServers:
    def __init__(self, root_dir, users, host="127.0.0.1", hashed_passwords=False):
        for address in users:
            # ':' separates the passwd-file's fields; a newline would start another entry.
            if not address or re.search(r"[:\s]", address):
                raise ValueError(f"unusable address for the test servers: {address!r}")
        self.root = os.path.abspath(root_dir)
        self.users = dict(users)
        self.host = host
        # As many real servers do: CRAM-MD5 offered, yet the passwords kept only as hashes,
        # from which the CRAM-MD5 answer cannot be checked.
        self.hashed_passwords = hashed_passwords
        self.dir = os.path.join(self.root, "mail")
        self.dovecot_dir = os.path.join(self.dir, "dovecot")
        self.boxes_dir = os.path.join(self.dir, "boxes")
        self.smtp_dir = os.path.join(self.dir, "smtp")
        self.maildirs = {a: os.path.join(self.boxes_dir, mailbox_dir_name(a), "Maildir")
                         for a in self.users}
        self.pop3_port = self.pop3s_port = self.smtp_port = self.smtps_port = None
        self.ca_file = self.ca_dir = None
        self.dovecot = None
        self.smtp = None
        self._init_postfix_side()

    # --- lifecycle -----------------------------------------------------------------------
    def start(self):
        os.makedirs(self.root, exist_ok=True)
        os.chmod(self.root, 0o755)  # Dovecot's users must reach their files below it
        for d in (self.dir, self.boxes_dir, self.smtp_dir):
            os.makedirs(d, mode=0o755, exist_ok=True)
        os.makedirs(self.dovecot_dir, mode=0o755, exist_ok=True)
        cert, key, certs_dir = make_certificate(os.path.join(self.root, "tls"))
        self.ca_file, self.ca_dir = cert, certs_dir
        self._cert, self._key = cert, key
        for address, box in self.maildirs.items():
            home = os.path.dirname(box)
            os.makedirs(home, mode=0o700, exist_ok=True)
            os.chown(home, MAIL_UID, MAIL_GID)
            maildir.make_maildir(box, MAIL_UID, MAIL_GID)
        def start_on(ports):
            self.pop3_port, self.pop3s_port, self.smtp_port, self.smtps_port = ports
            self._write_dovecot_config()
            self.start_pop()
            self._start_smtp()

        hu.start_on_free_ports(self.host, 4, start_on, self.stop)

    def stop(self):
        self._stop_smtp()
        self.stop_pop()

    # --- POP3 (Dovecot) ------------------------------------------------------------------
    def _write_dovecot_config(self):
        d = self.dovecot_dir
        for sub in ("run", "state"):
            os.makedirs(os.path.join(d, sub), mode=0o755, exist_ok=True)
        users_file = os.path.join(d, "users")
        with open(users_file, "w") as f:
            for address, password in self.users.items():
                if self.hashed_passwords:
                    secret = "{SHA512-CRYPT}" + _sha512_crypt(password)
                else:
                    # Base64 keeps any character of a password out of the file's syntax.
                    secret = "{PLAIN.b64}" + base64.b64encode(password.encode()).decode("ascii")
                home = os.path.dirname(self.maildirs[address])
                # A mailbox named xuidl-...@ has pop3_reuse_xuidl: Dovecot lists a message's
                # own X-UIDL header (the sender's choice) as its id, as some sites configure.
                extra = "userdb_pop3_reuse_xuidl=yes" if address.startswith("xuidl-") else ""
                f.write(f"{address}:{secret}:{MAIL_UID}:{MAIL_GID}::{home}::{extra}\n")
        os.chown(users_file, 0, _dovecot_gid())
        os.chmod(users_file, 0o640)
        self.dovecot_log = os.path.join(d, "dovecot.log")
        conf = f"""# Private Dovecot for the tests: POP3 only, on loopback.
base_dir = {d}/run
state_dir = {d}/state
log_path = {self.dovecot_log}
info_log_path = {self.dovecot_log}
protocols = pop3
listen = {self.host}
ssl = yes
ssl_cert = <{self._cert}
ssl_key = <{self._key}
auth_mechanisms = plain login{" cram-md5" if self.hashed_passwords else ""}
disable_plaintext_auth = no
auth_failure_delay = 0
auth_username_chars =
auth_verbose = yes
first_valid_uid = 1
first_valid_gid = 1
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {users_file}
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {users_file}
}}
# Without its socket the auth process applies no penalty: otherwise the first login after a
# failed one from the same IP waits for seconds.
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
{self._postfix_auth_block()}service pop3-login {{
  inet_listener pop3 {{
    port = {self.pop3_port}
  }}
  inet_listener pop3s {{
    port = {self.pop3s_port}
    ssl = yes
  }}
}}
"""
        self.dovecot_conf = os.path.join(d, "dovecot.conf")
        with open(self.dovecot_conf, "w") as f:
            f.write(conf)

    def start_pop(self):
        if self.dovecot is not None and self.dovecot.poll() is None:
            return
        self.dovecot = hu.spawn(
            ["/usr/sbin/dovecot", "-F", "-c", self.dovecot_conf],
            env=hu.child_env(self.ca_file, self.ca_dir), log_path=self.dovecot_log,
        )
        hu.wait_until(
            lambda: hu.port_open(self.host, self.pop3_port) and hu.port_open(self.host, self.pop3s_port),
            15, "dovecot", self.dovecot, self.dovecot_log,
        )

    def stop_pop(self):
        was_running = self.pop_running()
        hu.stop_process_and_children(self.dovecot)
        self.dovecot = None
        if not was_running:
            return
        # Until the listeners are gone a client could still reach the old server.
        hu.wait_until(lambda: not hu.port_open(self.host, self.pop3_port)
                      and not hu.port_open(self.host, self.pop3s_port), 10, "dovecot stop")

    def pop_running(self):
        return self.dovecot is not None and self.dovecot.poll() is None

    # --- what Postfix (postfix_server.py) needs from this side --------------------------
    def _init_postfix_side(self):
        self.mail_uid, self.mail_gid = MAIL_UID, MAIL_GID
        # Dovecot's auth service answers Postfix's SASL questions on this socket.
        self.postfix_auth_socket = os.path.join(self.dovecot_dir, "run", "auth-postfix")

    @property
    def cert_file(self):
        return self._cert

    @property
    def key_file(self):
        return self._key

    def _postfix_auth_block(self):
        return f"""service auth {{
  unix_listener {self.postfix_auth_socket} {{
    mode = 0666
  }}
}}
"""

    # --- SMTP (aiosmtpd child) -----------------------------------------------------------
    def _start_smtp(self):
        config = {
            "host": self.host, "smtp_port": self.smtp_port, "smtps_port": self.smtps_port,
            "cert": self._cert, "key": self._key, "users": self.users, "maildirs": self.maildirs,
        }
        config_path = os.path.join(self.smtp_dir, "config.json")
        fd = os.open(config_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(config, f)
        self.smtp_log = os.path.join(self.smtp_dir, "smtp.log")
        self.smtp = hu.spawn(
            ["/usr/bin/python3", os.path.join(HERE, "smtp_server.py"), config_path],
            env=hu.child_env(self.ca_file, self.ca_dir), log_path=self.smtp_log,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        )
        line = hu.read_line(self.smtp.stdout, 20)
        if line != "ready":
            hu.stop_process(self.smtp)
            raise RuntimeError(f"smtp server did not start ({line!r}){hu._tail(self.smtp_log)}")

    def _stop_smtp(self):
        if self.smtp is None:
            return
        try:
            self.smtp.stdin.close()
            self.smtp.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            pass
        hu.stop_process(self.smtp)
        self.smtp.stdout.close()
        self.smtp = None

    def smtp_stall(self, seconds):
        self.smtp.stdin.write(f"stall {float(seconds)}\n".encode())
        self.smtp.stdin.flush()
        answer = hu.read_line(self.smtp.stdout, 10)
        if answer != "ok":
            raise RuntimeError(f"smtp server answered {answer!r}")

    # --- mailboxes -----------------------------------------------------------------------
    def maildir_of(self, address):
        box = self.maildirs.get(address)
        if box is None:
            raise KeyError(f"no such user: {address}")
        return box

    def deliver(self, address, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        return maildir.deliver(self.maildir_of(address), data)

    def fill(self, address, count):
        """COUNT small generic messages, written straight into the Maildir."""
        box = self.maildir_of(address)
        date = email.utils.formatdate(localtime=False)
        for i in range(count):
            msg = (
                f"From: filler@example.test\nTo: {address}\nSubject: filler message {i + 1}\n"
                f"Date: {date}\nMessage-ID: <fill-{os.getpid()}-{i + 1}@example.test>\n"
                f"MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n"
                f"Filler message number {i + 1}.\n"
            )
            maildir.deliver(box, msg.encode("ascii"), sync=False)
        return count

    def env(self):
        return {
            "pop3_port": self.pop3_port, "pop3s_port": self.pop3s_port,
            "smtp_port": self.smtp_port, "smtps_port": self.smtps_port,
            "mail_host": self.host, "ca_file": self.ca_file, "ca_dir": self.ca_dir,
            "users": self.users, "maildirs": self.maildirs,
        }


def _sha512_crypt(password):
    out = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(),
                         check=True, capture_output=True)
    return out.stdout.decode().strip()


def _dovecot_gid():
    import grp
    try:
        return grp.getgrnam("dovecot").gr_gid
    except KeyError:
        return 0


if __name__ == "__main__":
    sys.exit("use testenv.py")
