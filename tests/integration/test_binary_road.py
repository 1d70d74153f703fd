"""Smoke test: the road through the real binary in Xvfb, the button pressed with the pointer;
once with our SMTP server, and with Postfix as the submission server and s-nail as the phone's
mail client against each real POP3 server the harness runs (Dovecot, GNU Mailutils pop3d,
Courier where it is unpacked)."""
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SUPPORT, Harness, wait_until, read_bytes  # noqa: E402
from xsession import XSession  # noqa: E402

sys.path.insert(0, SUPPORT)
import courier_pop3  # noqa: E402

BINARY = os.environ["VANTREL_BINARY"]
SHOTS = os.environ.get("VANTREL_SCREENSHOTS", os.path.join(os.path.dirname(BINARY), "screenshots"))
PC, PC_PASSWORD = "pc@example.test", "pc-secret"
PHONE, PHONE_PASSWORD = "taro..yamada.@docomo.ne.jp", "phone-secret"


def snail_reply(env, work_dir, in_reply_to):
    """The phone's answer written and sent by s-nail through Postfix (STARTTLS, AUTH), with
    the carrier address unquoted in From, as phones write it."""
    template = (f"From: {PHONE}\nTo: {PC}\nSubject: Re: print_job_resume 印刷お願いします\n"
                f"In-Reply-To: {in_reply_to}\n\n印刷してください\n")
    account = urllib.parse.quote(PHONE, safe="")
    password = urllib.parse.quote(PHONE_PASSWORD, safe="")
    return subprocess.run(
        ["s-nail", "-:/", "-Sv15-compat", "-Sttycharset=utf-8",
         f"-SDEAD={os.path.join(work_dir, 'dead.letter')}",
         f"-Smta=smtp://{account}:{password}@localhost:{env['postfix_submission_port']}",
         "-Ssendcharsets=iso-2022-jp", "-Ssmtp-use-starttls", "-Ssmtp-auth=plain", f"-Stls-ca-file={env['ca_file']}",
         "-Shostname=phone.docomo.ne.jp", "-t"],
        input=template, text=True, capture_output=True, timeout=30,
        env=dict(os.environ, LC_ALL="C"))


def maildir_files(maildir):
    found = []
    for sub in ("new", "cur"):
        d = os.path.join(maildir, sub)
        found += [os.path.join(d, n) for n in sorted(os.listdir(d))] if os.path.isdir(d) else []
    return found


class BinaryRoadTest(unittest.TestCase):
    harness_args = ()

    def setUp(self):
        self.servers = Harness("--cups", "--mail", *self.harness_args, "--user",
                               f"{PC}={PC_PASSWORD}", "--user", f"{PHONE}={PHONE_PASSWORD}")
        self.addCleanup(self.servers.close)
        self.x = XSession()
        self.addCleanup(self.x.close)
        tmp = tempfile.TemporaryDirectory(prefix="vantrel-road-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def start_tool(self, smtp_port=None, pop3s_port=None):
        env = self.servers.env
        ini = os.path.join(self.dir, "kovel.ini")
        with open(ini, "wb") as f:
            for line in (f"pop3s://localhost:{pop3s_port or env['pop3s_port']}",
                         f"localhost:{smtp_port or env['smtp_port']}",
                         PC, PC_PASSWORD, PHONE):
                f.write(line.encode() + b"\r\n")
        proc = self.x.start_binary(
            [BINARY], cwd=self.dir,
            env=dict(self.x.env, CUPS_SERVER=env["cups_socket"], SSL_CERT_FILE=env["ca_file"],
                     XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                     XDG_STATE_HOME=os.path.join(self.dir, "state")))
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        window = self.x.find_window(pid=proc.pid)
        _, _, _, height = self.x.geometry(window)
        return proc, window, height - 408, ini

    def test_closing_while_the_request_hangs_ends_the_tool_and_leaves_the_queue_paused(self):
        self.assertTrue(self.servers.command("smtp-stall 60").startswith("ok"))
        proc, window, menu, ini = self.start_tool()
        before = read_bytes(ini)
        self.x.click(window, 8 + 96 + 56, menu + 8 + 48 + 12)
        wait_until(self.servers.printer_paused, 15, "the queue to pause")
        time.sleep(0.5)  # the request now hangs in the stalled server
        code = self.x.close_and_wait(window, proc, timeout=20)
        self.assertEqual(code, 0)
        self.assertTrue(self.servers.printer_paused(), "leaving the tool sends no resume")
        self.assertEqual(read_bytes(ini), before, "the pause had not got as far as saving")

    def test_press_print_reply_and_the_job_prints(self):
        env = self.servers.env
        proc, window, menu, ini = self.start_tool()

        # Command1's centre: Frame1 at (8, 8), the button at (96, 48) inside it, 113 x 25.
        self.x.click(window, 8 + 96 + 56, menu + 8 + 48 + 12)
        wait_until(self.servers.printer_paused, 15, "the queue to pause")
        wait_until(lambda: b"vantrel-sealed:" in read_bytes(ini), 15, "the settings to be saved")
        time.sleep(0.3)
        self.x.screenshot(window, os.path.join(SHOTS, "form1-xvfb-paused.png"))

        page = f"binary road page {time.time()}"
        subprocess.run(["lp", "-h", env["cups_socket"]], input=page, text=True, check=True,
                       capture_output=True, timeout=30)
        time.sleep(1)
        self.assertTrue(self.servers.pending_jobs(), "the job should wait in the paused queue")

        answered = self.servers.phone("--phone", PHONE, "--password", PHONE_PASSWORD, "--reply")
        self.assertEqual(answered.returncode, 0, answered.stderr)
        # The tool polls every ten seconds: the next poll sees the reply.
        wait_until(lambda: not self.servers.printer_paused(), 30, "the queue to resume")
        wait_until(lambda: page.encode() in read_bytes(env["printer_output"]), 15,
                   "the job to print")
        time.sleep(0.3)
        self.x.screenshot(window, os.path.join(SHOTS, "form1-xvfb-resumed.png"))

        code = self.x.close_and_wait(window, proc)
        self.assertEqual(code, 0)

        # The log tells the road step by step, and holds neither the password nor the reply.
        with open(os.path.join(self.dir, "state", "vantrel", "vantrel.log"), encoding="utf-8") as f:
            log = f.read()
        for step in ("ボタン: 一時停止", "プリンタ: 一時停止しました", "依頼前のメールボックス: ",
                     "依頼メールを送信しました", "受信確認: 新着 1 通、返信 あり",
                     "携帯からの返信で再開します", "プリンタ: 再開しました", "終了"):
            self.assertIn(step, log)
        self.assertNotIn(PC_PASSWORD, log)
        self.assertNotIn("print_job_resume", log)


class BinaryRoadThroughPostfixTest(BinaryRoadTest):
    """Polling Dovecot; the subclasses poll another real POP3 server on the same Maildirs."""
    harness_args = ("--postfix",)
    pop3s_key = "pop3s_port"

    # The cases of the base class run against our own SMTP server already.
    test_closing_while_the_request_hangs_ends_the_tool_and_leaves_the_queue_paused = None
    test_press_print_reply_and_the_job_prints = None

    def test_request_through_postfix_reply_by_s_nail_and_the_job_prints(self):
        env = self.servers.env
        phone_box = env["maildirs"][PHONE]
        before = maildir_files(phone_box)
        proc, window, menu, ini = self.start_tool(env["postfix_submission_port"],
                                                  env[self.pop3s_key])
        self.x.click(window, 8 + 96 + 56, menu + 8 + 48 + 12)
        wait_until(self.servers.printer_paused, 15, "the queue to pause")

        # Postfix delivers the request into the phone's Maildir.
        wait_until(lambda: len(maildir_files(phone_box)) > len(before), 20,
                   "the request to reach the phone through Postfix")
        new = [f for f in maildir_files(phone_box) if f not in before]
        request = read_bytes(new[0])
        self.assertIn(b"(Postfix) with ESMTPSA", request)
        self.assertIn(b'\nTo: "taro..yamada."@docomo.ne.jp\n', request)
        message_id = next(line.split(b":", 1)[1].strip() for line in request.split(b"\n")
                          if line.lower().startswith(b"message-id:"))

        page = f"binary postfix road page {time.time()}"
        subprocess.run(["lp", "-h", env["cups_socket"]], input=page, text=True, check=True,
                       capture_output=True, timeout=30)
        time.sleep(1)
        self.assertTrue(self.servers.pending_jobs(), "the job should wait in the paused queue")

        sent = snail_reply(env, self.dir, message_id.decode())
        self.assertEqual(sent.returncode, 0, sent.stderr + sent.stdout)
        wait_until(lambda: not self.servers.printer_paused(), 30, "the queue to resume")
        wait_until(lambda: page.encode() in read_bytes(env["printer_output"]), 15,
                   "the job to print")
        code = self.x.close_and_wait(window, proc)
        self.assertEqual(code, 0)


class BinaryRoadThroughPostfixAndMailutilsTest(BinaryRoadThroughPostfixTest):
    harness_args = ("--postfix", "--mailutils")
    pop3s_key = "mailutils_pop3s_port"


@unittest.skipUnless(courier_pop3.available(), "Courier is not unpacked "
                     "(scripts/install-deps.sh test does it)")
class BinaryRoadThroughPostfixAndCourierTest(BinaryRoadThroughPostfixTest):
    harness_args = ("--postfix", "--courier")
    pop3s_key = "courier_pop3s_port"


if __name__ == "__main__":
    unittest.main(verbosity=2)
