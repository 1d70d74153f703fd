"""Small process and port helpers shared by the test servers harness."""

import ctypes
import os
import select
import signal
import socket
import subprocess
import time

_PR_SET_PDEATHSIG = 1


def free_port(host="127.0.0.1"):
    """A port that was free a moment ago: the servers used here cannot bind port 0 themselves."""
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def _die_with_parent():
    # A harness killed with SIGKILL must not leave daemons behind on the machine.
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    except OSError:
        pass


def child_env(ca_file=None, ca_dir=None):
    """The environment for a child: C locale, and the trust store given explicitly."""
    env = dict(os.environ)
    env["LANG"] = "C"
    env["LC_ALL"] = "C"
    for key in ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"):
        env.pop(key, None)
    if ca_file:
        env["SSL_CERT_FILE"] = ca_file
        env["CURL_CA_BUNDLE"] = ca_file
    if ca_dir:
        env["SSL_CERT_DIR"] = ca_dir
    return env


def spawn(args, *, env, log_path, stdin=subprocess.DEVNULL, stdout=None):
    """Starts a daemon as our child, its output going to log_path."""
    log = open(log_path, "ab")
    try:
        return subprocess.Popen(
            args,
            env=env,
            stdin=stdin,
            stdout=stdout if stdout is not None else log,
            stderr=log,
            preexec_fn=_die_with_parent,
        )
    finally:
        log.close()


def stop_process(proc, timeout=5.0):
    """SIGTERM by PID, then SIGKILL if it does not go."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, signal.SIGTERM)
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
    except ProcessLookupError:
        pass


def child_pids(pid):
    """The direct children of a process, as the kernel lists them."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def stop_process_and_children(proc, timeout=10.0):
    """Like stop_process, also signalling the daemon's own children at once.

    Dovecot's master waits a second or more (up to six) for its children after SIGTERM;
    signalling them together makes it go in milliseconds."""
    if proc is None or proc.poll() is not None:
        return
    children = child_pids(proc.pid)
    for pid in [proc.pid] + children:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    stop_process(proc, timeout)


def start_on_free_ports(host, count, start, stop, attempts=3):
    """Calls start(ports) with `count` distinct ports that were free. A port found free can be
    taken by another test before our server binds it (tests run in parallel): then stop() and
    start again on other ports."""
    for attempt in range(attempts):
        ports = set()
        while len(ports) < count:
            ports.add(free_port(host))
        try:
            start(sorted(ports))
            return
        except RuntimeError:
            stop()
            if attempt == attempts - 1:
                raise


def wait_until(predicate, timeout, what, proc=None, log_path=None):
    """Polls predicate until true; raises with the child's log tail when it fails or dies."""
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"{what}: process exited with {proc.returncode}{_tail(log_path)}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what}: not ready after {timeout} s{_tail(log_path)}")
        time.sleep(0.02)


def read_line(stream, timeout):
    """One line from a child's pipe within timeout, or None."""
    deadline = time.monotonic() + timeout
    buf = b""
    fd = stream.fileno()
    while not buf.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            return None
        chunk = os.read(fd, 1)
        if not chunk:
            return buf.decode(errors="replace") if buf else None
        buf += chunk
    return buf.decode(errors="replace").rstrip("\r\n")


def port_open(host, port):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def unix_socket_open(path):
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(0.5)
            s.connect(path)
            return True
    except OSError:
        return False


def _tail(log_path, lines=15):
    if not log_path or not os.path.exists(log_path):
        return ""
    with open(log_path, errors="replace") as f:
        tail = f.readlines()[-lines:]
    return "\n--- " + log_path + " ---\n" + "".join(tail)
