"""GNU Mailutils pop3d beside Dovecot, serving the same Maildirs: a second real POP3 server.

It puts an APOP timestamp in every greeting and offers no SASL, so a client that insists on
APOP never gets in. Users come from a private virtual-domain password directory (crypt hashes),
each user's INBOX is a link to the Maildir Dovecot serves, and it listens on loopback with STLS
on one port and implicit TLS on another. It runs as the Maildirs' owner with the mail group
(it rewrites messages to keep its X-UIDL header, and would leave root-owned files behind)."""

import grp
import os
import shutil
import subprocess

import harness_util as hu

POP3D = "/usr/sbin/pop3d"


def available():
    return os.access(POP3D, os.X_OK)


class MailutilsPop3:
    def __init__(self, root_dir, users, maildirs, cert, key, ca_file, ca_dir, uid, gid,
                 host="127.0.0.1"):
        self.dir = os.path.join(root_dir, "mail", "mailutils")
        self.users = dict(users)
        self.maildirs = dict(maildirs)
        self.cert, self.key = cert, key
        self.ca_file, self.ca_dir = ca_file, ca_dir
        self.uid, self.gid = uid, gid
        self.host = host
        self.port = self.tls_port = None
        self.proc = None

    def _hash(self, password):
        out = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(),
                             check=True, capture_output=True)
        return out.stdout.decode().strip()

    def _write_config(self):
        vd = os.path.join(self.dir, "virtdomain")
        os.makedirs(vd, mode=0o755, exist_ok=True)
        domains = {}
        for address, password in self.users.items():
            local, _, domain = address.rpartition("@")
            home = os.path.dirname(self.maildirs[address])
            domains.setdefault(domain, []).append(
                f"{local}:{self._hash(password)}:{self.uid}:{self.gid}::{home}:/bin/false\n")
            # pop3d opens HOME/INBOX; a link makes that the Maildir Dovecot serves too.
            inbox = os.path.join(home, "INBOX")
            if not os.path.islink(inbox):
                if os.path.lexists(inbox):
                    os.remove(inbox)
                os.symlink("Maildir", inbox)
                os.lchown(inbox, self.uid, self.gid)
        for domain, lines in domains.items():
            path = os.path.join(vd, domain)
            with open(path, "w") as f:
                f.writelines(lines)
            os.chmod(path, 0o600)
            os.chown(path, self.uid, self.gid)
        key = os.path.join(self.dir, "key.pem")
        shutil.copyfile(self.key, key)
        os.chmod(key, 0o600)
        os.chown(key, self.uid, self.gid)
        run = os.path.join(self.dir, "run")
        os.makedirs(run, mode=0o755, exist_ok=True)
        os.chown(run, self.uid, self.gid)
        self.log = os.path.join(self.dir, "pop3d.log")
        self.conf = os.path.join(self.dir, "pop3d.conf")
        with open(self.conf, "w") as f:
            f.write(f"""# Private GNU Mailutils pop3d for the tests, on loopback.
mode daemon;
foreground yes;
pidfile {run}/pop3d.pid;
logging {{ syslog no; }}
virtdomain {{ passwd-dir {vd}; }}
auth {{ authorization virtdomain; authentication generic; }}
mandatory-locking {{ enable no; }}
locking {{ type null; }}
tls-file-checks {{ key-file none; cert-file none; ca-file none; }}
tls {{ ssl-certificate-file {self.cert}; ssl-key-file {key}; }}
server {self.host}:{self.port} {{ tls-mode stls; }}
server {self.host}:{self.tls_port} {{ tls-mode connection; }}
""")

    def start(self):
        os.makedirs(self.dir, mode=0o755, exist_ok=True)
        def start_on(ports):
            self.port, self.tls_port = ports
            self._write_config()
            mail_gid = grp.getgrnam("mail").gr_gid
            self.proc = hu.spawn(["setpriv", f"--reuid={self.uid}", f"--regid={mail_gid}",
                                  "--clear-groups", POP3D, f"--config-file={self.conf}"],
                                 env=hu.child_env(self.ca_file, self.ca_dir), log_path=self.log)
            hu.wait_until(lambda: hu.port_open(self.host, self.port)
                          and hu.port_open(self.host, self.tls_port),
                          15, "mailutils pop3d", self.proc, self.log)

        hu.start_on_free_ports(self.host, 2, start_on, self.stop)

    def stop(self):
        hu.stop_process_and_children(self.proc)
        self.proc = None

    def env(self):
        return {"mailutils_pop3_port": self.port, "mailutils_pop3s_port": self.tls_port}


if __name__ == "__main__":
    raise SystemExit("use testenv.py --mailutils")
