"""Maildir delivery the way an MDA does it, so Dovecot serves the messages written here."""

import itertools
import os
import socket
import time

_counter = itertools.count()
_host = socket.gethostname().replace("/", "_").replace(":", "_")


def make_maildir(path, uid, gid):
    for sub in ("", "cur", "new", "tmp"):
        d = os.path.join(path, sub)
        os.makedirs(d, mode=0o700, exist_ok=True)
        os.chown(d, uid, gid)


def _unique_name():
    now = time.time_ns()
    return f"{now // 10**9}.M{(now // 1000) % 10**6}P{os.getpid()}Q{next(_counter)}.{_host}"


def deliver(maildir, data, sync=True):
    """Writes in tmp/, fsyncs, hands the file to the maildir's owner, renames into new/.

    The rename makes the message appear whole or not at all for a POP3 session.
    sync=False is for filling a mailbox with thousands of throwaway messages."""
    st = os.stat(maildir)
    name = _unique_name()
    tmp_path = os.path.join(maildir, "tmp", name)
    fd = os.open(tmp_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        view = memoryview(data)
        while view:
            written = os.write(fd, view)
            view = view[written:]
        if sync:
            os.fsync(fd)
    finally:
        os.close(fd)
    os.chown(tmp_path, st.st_uid, st.st_gid)
    new_path = os.path.join(maildir, "new", name)
    os.rename(tmp_path, new_path)
    return new_path
