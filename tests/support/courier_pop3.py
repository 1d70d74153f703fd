#!/usr/bin/python3
"""Courier's POP3 server (courierpop3login, courierpop3d, couriertls) beside Dovecot.

courier-pop conflicts with dovecot-pop3d as a package, so scripts/install-deps.sh unpacks it
(dpkg -x) into /opt/vantrel/courier-root (VANTREL_COURIER_ROOT overrides); nothing of it is
installed. Courier lists UTF8 in CAPA and hides messages with 8-bit headers until a client
sends it.

courierpop3login asks courier-authlib's authdaemond over a socket whose path is built in
(/run/courier/authdaemon/socket), and authdaemond reads its configuration from /etc. Neither can
be pointed elsewhere, so the servers run in a mount namespace of their own with a private /run,
and the socket there is answered by the small responder below, speaking authdaemond's protocol
for the harness's users. The POP3 dialogue, the Maildir handling and TLS are Courier's own."""

import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import harness_util as hu

DEFAULT_ROOT = "/opt/vantrel/courier-root"
AUTH_SOCKET = "/run/courier/authdaemon/socket"


def root():
    return os.environ.get("VANTREL_COURIER_ROOT", DEFAULT_ROOT)


def available():
    r = root()
    return all(os.access(os.path.join(r, p), os.X_OK) for p in (
        "usr/sbin/couriertcpd", "usr/bin/couriertls", "usr/lib/courier/courier/courierpop3login",
        "usr/lib/courier/courier/courierpop3d"))


class CourierPop3:
    def __init__(self, root_dir, users, maildirs, cert, key, ca_file, ca_dir, uid, gid,
                 host="127.0.0.1"):
        self.dir = os.path.join(root_dir, "mail", "courier")
        self.users, self.maildirs = dict(users), dict(maildirs)
        self.cert, self.key = cert, key
        self.ca_file, self.ca_dir = ca_file, ca_dir
        self.uid, self.gid = uid, gid
        self.host = host
        self.port = self.tls_port = None
        self.proc = None

    def start(self):
        if not available():
            raise RuntimeError(f"--courier: Courier is not unpacked in {root()} "
                               "(scripts/install-deps.sh test does it)")
        os.makedirs(self.dir, mode=0o755, exist_ok=True)
        pem = os.path.join(self.dir, "tls.pem")
        with open(pem, "w") as out:
            for part in (self.key, self.cert):
                with open(part) as f:
                    out.write(f.read())
        os.chmod(pem, 0o600)
        self.log = os.path.join(self.dir, "courier.log")
        def start_on(ports):
            self.port, self.tls_port = ports
            config = {
                "root": root(), "host": self.host, "port": self.port, "tls_port": self.tls_port,
                "pem": pem, "uid": self.uid, "gid": self.gid, "log": self.log,
                "users": {a: {"password": p, "maildir": self.maildirs[a]}
                          for a, p in self.users.items()},
            }
            config_path = os.path.join(self.dir, "config.json")
            fd = os.open(config_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                json.dump(config, f)
            self.proc = hu.spawn(
                ["unshare", "--mount", "--propagation", "private", "/usr/bin/python3",
                 os.path.abspath(__file__), "--inside", config_path],
                env=hu.child_env(self.ca_file, self.ca_dir), log_path=self.log)
            hu.wait_until(lambda: hu.port_open(self.host, self.port)
                          and hu.port_open(self.host, self.tls_port),
                          15, "courier pop3", self.proc, self.log)

        hu.start_on_free_ports(self.host, 2, start_on, self.stop)

    def stop(self):
        hu.stop_process_and_children(self.proc)
        self.proc = None

    def env(self):
        return {"courier_pop3_port": self.port, "courier_pop3s_port": self.tls_port}


# --- inside the namespace -------------------------------------------------------------------

def _auth_responder(config):
    """authdaemond's answer to "AUTH n\\nservice\\nlogin\\nuser\\npassword\\n": the account's
    UID, GID, HOME and MAILDIR, or FAIL."""
    os.makedirs(os.path.dirname(AUTH_SOCKET), exist_ok=True)
    server = socket.socket(socket.AF_UNIX)
    server.bind(AUTH_SOCKET)
    os.chmod(AUTH_SOCKET, 0o777)
    server.listen(16)

    def answer(conn):
        try:
            conn.settimeout(10)
            data = b""
            # Optional "NAME=value" lines (TCPREMOTEIP ...) come before the request.
            while True:
                while b"\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                head, _, data = data.partition(b"\n")
                if not (b"=" in head and not head.startswith(b"AUTH ")):
                    break
            if not head.startswith(b"AUTH "):
                conn.sendall(b"FAIL\n")
                return
            length = int(head.split()[1])
            while len(data) < length:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            fields = data[:length].split(b"\n")
            user = fields[2].decode("utf-8", "replace") if len(fields) > 3 else ""
            password = fields[3].decode("utf-8", "replace") if len(fields) > 3 else ""
            entry = config["users"].get(user)
            if fields[1:2] != [b"login"] or entry is None or entry["password"] != password:
                conn.sendall(b"FAIL\n")
                return
            maildir = entry["maildir"]
            reply = (f"UID={config['uid']}\nGID={config['gid']}\n"
                     f"HOME={os.path.dirname(maildir)}\nADDRESS={user}\nMAILDIR={maildir}\n.\n")
            conn.sendall(reply.encode())
        except (OSError, ValueError):
            pass
        finally:
            conn.close()

    def serve():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=answer, args=(conn,), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()


def _inside(config_path):
    with open(config_path) as f:
        config = json.load(f)
    subprocess.run(["mount", "-t", "tmpfs", "none", "/run"], check=True)
    _auth_responder(config)
    r = config["root"]
    env = dict(os.environ)
    env.update({
        "LD_LIBRARY_PATH": f"{r}/usr/lib:{r}/usr/lib/x86_64-linux-gnu",
        "TLS_CERTFILE": config["pem"], "TLS_VERIFYPEER": "NONE",
        "COURIERTLS": f"{r}/usr/bin/couriertls", "POP3_STARTTLS": "YES",
        "POP3_TLS_REQUIRED": "0", "POP3AUTH": "", "POP3AUTH_TLS": "",
    })
    login = f"{r}/usr/lib/courier/courier/courierpop3login"
    pop3d = f"{r}/usr/lib/courier/courier/courierpop3d"
    tcpd = [f"{r}/usr/sbin/couriertcpd", f"-address={config['host']}", "-nodnslookup",
            "-noidentlookup", "-maxprocs=40", "-maxperip=40", f"-stderr={config['log']}.tcpd"]
    children = [
        subprocess.Popen(tcpd + [str(config["port"]), login, pop3d, "Maildir"], env=env),
        subprocess.Popen(tcpd + [str(config["tls_port"]), f"{r}/usr/bin/couriertls", "-server",
                                 "-tcpd", login, pop3d, "Maildir"], env=dict(env, POP3_TLS="1")),
    ]

    def stop(signum, frame):
        for child in children:
            hu.stop_process(child)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    hu._die_with_parent()
    while all(child.poll() is None for child in children):
        time.sleep(0.5)
    stop(0, None)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        _inside(sys.argv[2])
    else:
        raise SystemExit("use testenv.py --courier")
