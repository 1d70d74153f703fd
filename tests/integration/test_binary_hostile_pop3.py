"""The real binary in Xvfb against tests/support/hostile_pop3.py: a baseline listing cut short
must not let an old reply release the queue, a header cut short must be fetched again, messages
the server will not give are skipped (said once in the message area) instead of blocking the
reply after them, a hostile listing must cost the tool bounded memory and leave it running, and
in every case the phone's fresh reply still releases."""
import email.utils
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y  # noqa: E402
from harness import SUPPORT, Harness, read_bytes, wait_until  # noqa: E402
from xsession import XSession  # noqa: E402

BINARY = os.environ["VANTREL_BINARY"]
PC, PC_PASSWORD = "pc@example.test", "pc-secret"
PHONE = "taro..yamada.@docomo.ne.jp"
POLL_SECONDS = 10


def message(uid, days_old, subject, sender):
    date = email.utils.formatdate(time.time() - days_old * 86400, localtime=True)
    return {"uid": uid, "data": f"From: <{sender}>\nSubject: {subject}\nDate: {date}\n"
                               f"Message-ID: <{uid}@example.test>\n\nbody\n"}


OLD_REPLY = message("old-reply", 2, "Re: print_job_resume", PHONE)
FILLER = message("filler", 3, "hello", "someone@example.test")


def fresh_reply():
    return message(f"fresh-{time.time_ns()}", 0, "Re: print_job_resume", PHONE)


class HostilePop3Server:
    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vantrel-hostile-")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SUPPORT, "hostile_pop3.py"), "--dir", self._tmp.name,
             "--lifetime", "600"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("ready "):
            self.close()
            raise RuntimeError(f"hostile_pop3.py did not start: {line!r}")
        self.info = json.loads(line[len("ready "):])

    def set(self, case):
        self.proc.stdin.write(json.dumps({"set": case}) + "\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "ok"

    def commands(self):
        """What clients sent since the last set, one line each."""
        self.proc.stdin.write(json.dumps({"log": True}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline().strip()
        assert line.startswith("log "), line
        return [entry["line"] for entry in json.loads(line[len("log "):])]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self._tmp.cleanup()


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


class BinaryAgainstHostilePop3(unittest.TestCase):
    def setUp(self):
        self.servers = Harness("--cups", "--mail", "--user", f"{PC}={PC_PASSWORD}",
                               "--user", f"{PHONE}=phone-secret")
        self.addCleanup(self.servers.close)
        self.pop = HostilePop3Server()
        self.addCleanup(self.pop.close)
        self.x = XSession()
        self.addCleanup(self.x.close)
        tmp = tempfile.TemporaryDirectory(prefix="vantrel-hostile-road-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        # One trust store for both: the harness's SMTP certificate and the hostile server's CA.
        self.trust = os.path.join(self.dir, "trust.pem")
        with open(self.trust, "w") as out:
            for path in (self.servers.env["ca_file"], self.pop.info["ca_file"]):
                with open(path) as f:
                    out.write(f.read())

    def start_and_press(self, accessible=False):
        env = self.servers.env
        with open(os.path.join(self.dir, "kovel.ini"), "wb") as f:
            for line in (f"pop3s://localhost:{self.pop.info['tls_port']}",
                         f"localhost:{env['smtp_port']}", PC, PC_PASSWORD, PHONE):
                f.write(line.encode() + b"\r\n")
        tool_env = dict(self.x.env, CUPS_SERVER=env["cups_socket"], SSL_CERT_FILE=self.trust,
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"))
        if accessible:
            self.a11y = a11y.session(self.x.env)
            tool_env = self.a11y.env_for(tool_env)
        proc = self.x.start_binary([BINARY], cwd=self.dir, env=tool_env)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        window = self.x.find_window(pid=proc.pid)
        _, _, _, height = self.x.geometry(window)
        menu = height - 408
        self.x.click(window, 8 + 96 + 56, menu + 8 + 48 + 12)
        wait_until(self.servers.printer_paused, 15, "the queue to pause")
        return proc, window

    def release_with_a_fresh_reply(self, proc, window):
        self.pop.set({"messages": [FILLER, OLD_REPLY, fresh_reply()]})
        wait_until(lambda: not self.servers.printer_paused(), 3 * POLL_SECONDS,
                   "the fresh reply to resume the queue")
        self.assertEqual(self.x.close_and_wait(window, proc), 0)

    def test_cut_baseline_keeps_the_old_reply_old_and_the_fresh_reply_releases(self):
        # The listing taken at the press is cut after its first line; later ones are whole.
        self.pop.set({"messages": [FILLER, OLD_REPLY],
                      "cut": {"command": "UIDL", "after_lines": 1, "times": 1,
                              "close_notify": False}})
        proc, window = self.start_and_press()
        time.sleep(2.5 * POLL_SECONDS)
        self.assertIsNone(proc.poll(), "the tool must keep running")
        self.assertTrue(self.servers.printer_paused(), "an old reply released the queue")
        self.release_with_a_fresh_reply(proc, window)

    def test_cut_header_is_fetched_again_and_the_reply_releases(self):
        self.pop.set({"messages": [FILLER, OLD_REPLY]})
        proc, window = self.start_and_press()
        # The fresh reply's header is cut once after its first line: a From without a Subject.
        self.pop.set({"messages": [FILLER, OLD_REPLY, fresh_reply()],
                      "cut": {"command": "TOP", "number": 3, "after_lines": 1, "times": 1,
                              "close_notify": False}})
        wait_until(lambda: not self.servers.printer_paused(), 3 * POLL_SECONDS,
                   "the reply whose header was cut once to resume the queue")
        tops = [line for line in self.pop.commands() if line.startswith("TOP 3 ")]
        self.assertGreaterEqual(len(tops), 2, "the cut header was asked for again")
        self.assertEqual(self.x.close_and_wait(window, proc), 0)

    def test_bad_messages_are_skipped_and_said_once_and_the_reply_between_them_releases(self):
        self.pop.set({"messages": [FILLER, OLD_REPLY]})
        proc, window = self.start_and_press(accessible=True)
        app = self.a11y.app(proc.pid)
        bad = [message(f"bad-{n}", 0, "hello", "someone@example.test") for n in (1, 2)]
        self.pop.set({"messages": [FILLER, OLD_REPLY, *bad], "top_err": [3, 4]})
        text = app.wait_message(lambda t: "メッセージ 3 番" in t and "メッセージ 4 番" in t,
                                3 * POLL_SECONDS, "both bad messages to be reported")
        self.assertIn("この一時停止の間は確認しません", text)
        self.assertTrue(self.servers.printer_paused())
        # The reply between them: in mailbox order or newest first, a bad message comes first.
        self.pop.set({"messages": [FILLER, OLD_REPLY, bad[0], fresh_reply(), bad[1]],
                      "top_err": [3, 5]})
        wait_until(lambda: not self.servers.printer_paused(), 3 * POLL_SECONDS,
                   "the reply between the bad messages to resume the queue")
        asked = [line.split()[1] for line in self.pop.commands() if line.startswith("TOP ")]
        self.assertEqual(asked, ["4"], "a skipped message was asked for again")
        self.assertEqual(self.x.close_and_wait(window, proc), 0)

    def test_hostile_listing_costs_bounded_memory_and_the_tool_goes_on(self):
        self.pop.set({"messages": [FILLER, OLD_REPLY], "uidl_duplicate_bytes": 60 * 1024 * 1024})
        proc, window = self.start_and_press()
        time.sleep(2.5 * POLL_SECONDS)
        self.assertIsNone(proc.poll(), "the tool must keep running")
        self.assertTrue(self.servers.printer_paused())
        peak = peak_kib(proc.pid)
        # The window alone takes about 100 MB; the listing may add a few tens. AddressSanitizer
        # pads every block and keeps freed ones in its quarantine (256 MB): the listing kept at
        # its 300,000-message bound, oldest dropped as newer come, measured 430 MB there. The
        # listings this guards against took gigabytes.
        sanitized = b"libasan" in read_bytes(f"/proc/{proc.pid}/maps")
        bound = (1024 if sanitized else 400) * 1024
        self.assertLess(peak, bound, f"peak resident memory {peak} KiB")
        print(f"binary peak resident memory after hostile listings: {peak} KiB", file=sys.stderr)
        self.release_with_a_fresh_reply(proc, window)


if __name__ == "__main__":
    unittest.main(verbosity=2)
