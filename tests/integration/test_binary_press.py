"""The press as a user meets it, on the real binary in Xvfb against a private cupsd, Dovecot and
SMTP server: clicks and keys through xdotool, texts read through the accessibility tree."""
import hashlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import a11y  # noqa: E402
import harness_util  # noqa: E402
from harness import Harness, program_env, sanitizer_report, wait_until, read_bytes  # noqa: E402
from xsession import XSession  # noqa: E402
from Xlib import display as xdisplay  # noqa: E402
from Xlib.ext import xfixes  # noqa: E402,F401 - registers the extension

BINARY = os.environ["VANTREL_BINARY"]
SHOTS = os.environ.get("VANTREL_SCREENSHOTS", os.path.join(os.path.dirname(BINARY), "screenshots"))
PC, PC_PASSWORD = "pc@example.test", "pc-secret"
PHONE, PHONE_PASSWORD = "taro..yamada.@docomo.ne.jp", "phone-secret"
WAITING_FIRST_LINE = "プリンタ再開コマンドメールを携帯に送りました。"
BOXES = ("pop", "smtp", "account", "password", "mobile")  # Text1(0) to Text1(4)


class BinaryPressTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = Harness("--cups", "--mail", "--user", f"{PC}={PC_PASSWORD}",
                              "--user", f"{PHONE}={PHONE_PASSWORD}")
        cls.x = XSession()
        cls.a11y = a11y.session(cls.x.env)

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        cls.servers.close()

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="vantrel-press-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.ini = os.path.join(self.dir, "kovel.ini")
        self.assertTrue(self.servers.command("pop-start").startswith("ok"))
        self.assertTrue(self.servers.command("smtp-stall 0").startswith("ok"))
        self.release_printer()

    # --- helpers -------------------------------------------------------------------------
    def release_printer(self):
        """Whatever an earlier test or case left behind: the queue runs again."""
        if self.servers.printer_paused():
            self.servers.lp("cupsenable", self.servers.env["printer"])
            self.servers.lp("cupsaccept", self.servers.env["printer"], check=False)

    def settings(self, **changes):
        env = self.servers.env
        values = {"pop": f"pop3s://localhost:{env['pop3s_port']}",
                  "smtp": f"localhost:{env['smtp_port']}", "account": PC,
                  "password": PC_PASSWORD, "mobile": PHONE}
        values.update(changes)
        return [values[k] for k in BOXES]

    def start_tool(self, values, env_changes=None, window_timeout=15.0):
        with open(self.ini, "wb") as f:
            for line in values:
                f.write(line.encode() + b"\r\n")
        env = dict(self.x.env, CUPS_SERVER=self.servers.env["cups_socket"],
                   SSL_CERT_FILE=self.servers.env["ca_file"],
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_STATE_HOME=os.path.join(self.dir, "state"))
        env.update(env_changes or {})
        started = time.monotonic()
        # Kept, so that a sanitizer's report from the binary fails the test.
        stderr_path = os.path.join(self.dir, f"stderr-{len(os.listdir(self.dir))}.log")
        with open(stderr_path, "wb") as stderr:
            proc = subprocess.Popen([BINARY], cwd=self.dir, stdout=subprocess.DEVNULL,
                                    stderr=stderr, env=program_env(self.a11y.env_for(env)))
        self.addCleanup(self.expect_no_sanitizer_report, stderr_path)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        window = self.x.find_window(pid=proc.pid, timeout=window_timeout)
        shown_after = time.monotonic() - started
        app = self.a11y.app(proc.pid)
        _, _, _, height = self.x.geometry(window)
        self.menu = height - 408
        return proc, window, app, shown_after

    def log(self):
        return os.path.join(self.dir, "state", "vantrel", "vantrel.log")

    def expect_no_sanitizer_report(self, path):
        text = read_bytes(path).decode("utf-8", "replace")
        self.assertIsNone(sanitizer_report(text), text[-3000:])

    def click_button(self, window):
        # Command1's centre: Frame1 at (8, 8), the button at (96, 48) inside it, 113 x 25.
        self.x.click(window, 8 + 96 + 56, self.menu + 8 + 48 + 12)

    def phone_mail_count(self):
        new = os.path.join(self.servers.env["maildirs"][PHONE], "new")
        return len(os.listdir(new)) if os.path.isdir(new) else 0

    def cursor_image(self):
        d = xdisplay.Display(self.x.display)
        try:
            d.xfixes_query_version()  # the extension answers nothing before this
            image = d.xfixes_get_cursor_image(d.screen().root)
            pixels = hashlib.sha1(repr(list(image.cursor_image)).encode()).hexdigest()
            return image.width, image.height, image.xhot, image.yhot, pixels
        finally:
            d.close()

    def shoot_screen(self, name):
        path = os.path.join(SHOTS, name)
        os.makedirs(SHOTS, exist_ok=True)
        self.x.run("import", "-window", "root", path)
        return path

    # --- the tests -----------------------------------------------------------------------
    def refused_press(self, key, value, caption, reason):
        """Starts the tool with one box that cannot work, presses, and checks the refusal."""
        proc, window, app, _ = self.start_tool(self.settings(**{key: value}))
        before = read_bytes(self.ini)
        mails = self.phone_mail_count()
        self.click_button(window)
        text = app.wait_message(lambda t: t.startswith(f"「{caption}」"), 10, "the refusal")
        lines = text.split("\n")
        self.assertEqual(len(lines), 3, text)
        self.assertIn(reason, lines[0])
        self.assertEqual(lines[1], f"「{caption}」を直して、もう一度押してください。")
        self.assertEqual(lines[2], "一時停止も送信もしていません。")
        # The cursor waits in that box.
        self.assertEqual(app.focused_box(), BOXES.index(key))
        time.sleep(0.7)  # a pause, a mail or a save would have come by now
        self.assertFalse(self.servers.printer_paused(), "a refused press pauses nothing")
        self.assertEqual(read_bytes(self.ini), before, "and saves nothing")
        self.assertEqual(self.phone_mail_count(), mails, "and mails nothing")
        self.assertEqual(app.button_caption(), "一　時　停　止")
        return proc, window, app

    def test_each_box_that_cannot_work_is_refused_by_its_caption(self):
        # One fault per box that no server could accept, and a word its reason must hold.
        for key, value, caption, reason in (
                ("pop", "pop3s://ｌｏｃａｌｈｏｓｔ", "POP", "全角"),
                ("smtp", "localhost:70000", "SMTP", "サーバー名"),
                ("account", "pc example.test", "アカウント", "空白"),
                ("password", "", "パスワード", "空です"),
                # A pasted 60,000 characters: saved, the file would be too big for the next start.
                ("password", "x" * 60000, "パスワード", "長すぎます (60000 文字、1024 文字まで)"),
                # The request itself would come back as the phone's reply and release the queue.
                ("mobile", PC.upper(), "携帯アドレス", "がパソコンの「アカウント」と同じアドレス")):
            with self.subTest(box=caption):
                self.release_printer()
                proc, window, _ = self.refused_press(key, value, caption, reason)
                self.assertEqual(self.x.close_and_wait(window, proc), 0)

    def test_a_box_that_cannot_work_is_refused_before_the_queue_is_touched(self):
        proc, window, app = self.refused_press("mobile", "taro.docomo.ne.jp", "携帯アドレス",
                                               "の「taro.docomo.ne.jp」に「@」がありません")
        time.sleep(0.2)
        self.x.screenshot(window, os.path.join(SHOTS, "press-refused.png"))

        # The user types the address again in that box and presses.
        self.x.key(window, "ctrl+a")
        self.x.run("xdotool", "type", "--window", str(window), "--delay", "20", PHONE)
        wait_until(lambda: app.boxes()[4] == PHONE, 10, "the address to be typed")
        self.click_button(window)
        wait_until(self.servers.printer_paused, 15, "the queue to pause")
        app.wait_message(lambda t: t.startswith(WAITING_FIRST_LINE), 15, "the waiting message")
        wait_until(lambda: PHONE.encode() + b"\r\n" in read_bytes(self.ini), 15, "the save")

        # A resume is never refused, whatever the boxes hold now.
        self.x.click(window, 8 + 1200 // 15 + 40, self.menu + 8 + 2880 // 15 + 720 // 15 + 9)
        self.x.key(window, "ctrl+a", "BackSpace")
        wait_until(lambda: app.boxes()[0] == "", 10, "the POP box to be emptied")
        self.click_button(window)
        wait_until(lambda: not self.servers.printer_paused(), 15, "the queue to resume")
        app.wait_message(lambda t: t == "プリンタを再開しました", 10, "the resumed message")

    def test_a_failed_send_is_reported_as_not_sent(self):
        # Well-formed, so it goes to the server, which has no such mailbox.
        proc, window, app, _ = self.start_tool(self.settings(mobile="nobody@docomo.ne.jp"))
        before = read_bytes(self.ini)
        self.click_button(window)
        box = app.wait_alert(20)
        text = box.text()
        self.assertTrue(text.startswith("エラー"), text)
        self.assertIn(text[3], "：\n", "a separator follows 「エラー」")
        self.assertFalse(text.startswith("エラーメール"))
        # The server's and the library's words on a line of their own, after the reason.
        reason, raw = text.split("\n")
        self.assertTrue(reason.startswith("エラー：メールを送信できませんでした (SMTP サーバー "), text)
        self.assertTrue(reason.endswith("携帯のメールアドレスを確認してください。"), text)
        self.assertTrue(raw.startswith("550"), text)
        self.assertEqual(box.title(), "Vantrel")
        self.assertEqual(len(box.buttons()), 1, box.buttons())
        self.assertTrue(self.servers.printer_paused())
        self.assertEqual(read_bytes(self.ini), before, "nothing is saved while the box is open")
        time.sleep(0.3)
        self.shoot_screen("failed-send-box.png")

        box.press(box.buttons()[0])
        message = app.wait_message(lambda t: not t.startswith(WAITING_FIRST_LINE), 10,
                                   "the not-sent message")
        lines = message.split("\n")
        self.assertEqual(len(lines), 3, message)
        self.assertIn("送れていません", lines[0])
        self.assertIn("手動で再開", lines[1])
        self.assertIn("宛先", lines[2])  # why, in one line
        self.assertNotIn("550", lines[2])
        self.assertNotIn("携帯に送りました", message)
        # The timer and the save followed the box.
        wait_until(lambda: read_bytes(self.ini) != before, 10, "the save after the box")
        self.assertIn(b"vantrel-sealed:", read_bytes(self.ini))
        self.assertTrue(self.servers.printer_paused())
        self.assertEqual(app.button_caption(), "再       開")
        time.sleep(0.3)
        self.x.screenshot(window, os.path.join(SHOTS, "failed-send-after.png"))
        wait_until(lambda: "受信確認: ".encode() in read_bytes(self.log()), 15,
                   "the timer's first poll")
        self.click_button(window)
        wait_until(lambda: not self.servers.printer_paused(), 15, "the resume by hand")

    def test_keys_typed_during_a_press_change_nothing_and_the_cursor_shows_the_wait(self):
        self.assertTrue(self.servers.command("smtp-stall 4").startswith("ok"))
        values = self.settings()
        proc, window, app, _ = self.start_tool(values)
        masked = app.boxes()[3]
        mails = self.phone_mail_count()
        # The pointer rests over the message area, where a user would look, and over a box.
        over_message = ("150", str(self.menu + 160))
        over_box = ("150", str(self.menu + 8 + 2880 // 15 + 720 // 15 + 9))
        self.x.run("xdotool", "mousemove", "--window", str(window), *over_box)
        time.sleep(0.3)
        idle_box = self.cursor_image()
        self.x.run("xdotool", "mousemove", "--window", str(window), *over_message)
        time.sleep(0.3)
        idle = self.cursor_image()
        self.assertNotEqual(idle, idle_box, "a box shows its own text cursor")

        # The focus starts on the button: the space bar presses it. The window holds the X input
        # focus, as under a window manager; only then does it report where its focus is.
        self.x.run("xdotool", "windowfocus", "--sync", str(window))
        self.x.key(window, "space")
        wait_until(self.servers.printer_paused, 10, "the queue to pause")
        wait_until(lambda: not app.button_enabled(), 5, "the button to wait")
        busy = self.cursor_image()
        self.assertNotEqual(busy, idle, "a busy cursor while the request is sent")
        self.x.run("xdotool", "mousemove", "--window", str(window), *over_box)
        time.sleep(0.2)
        # Not the box's text cursor (the busy one may be animated, so no equality with it).
        self.assertNotEqual(self.cursor_image(), idle_box, "busy over the boxes too")
        self.assertFalse(app.box_has_focus(), "the focus must not jump into a box")
        self.x.run("xdotool", "type", "--window", str(window), "--delay", "20", "evil")
        self.x.key(window, "Tab")
        self.x.run("xdotool", "type", "--window", str(window), "--delay", "20", "typed")
        self.x.key(window, "ctrl+a", "BackSpace")
        # A click into the POP box and more keys.
        self.x.click(window, 8 + 1200 // 15 + 40, self.menu + 8 + 2880 // 15 + 720 // 15 + 9)
        self.x.run("xdotool", "type", "--window", str(window), "--delay", "20", "x")
        self.assertFalse(app.button_enabled(), "the stall outlasted the typing")

        wait_until(lambda: app.button_enabled(), 20, "the press to end")
        self.assertEqual(app.boxes(), values[0:3] + [masked] + values[4:])
        # The one request went to the address the box held when the button was pressed.
        wait_until(lambda: self.phone_mail_count() > mails, 10, "the request in the mailbox")
        self.assertEqual(self.phone_mail_count(), mails + 1)
        saved = read_bytes(self.ini).split(b"\r\n")
        self.assertEqual(saved[0:3], [v.encode() for v in values[0:3]])
        self.assertEqual(saved[4], values[4].encode())
        self.x.run("xdotool", "mousemove", "--window", str(window), *over_message)
        time.sleep(0.3)
        self.assertEqual(self.cursor_image(), idle, "the normal cursor once the press is over")
        self.click_button(window)
        wait_until(lambda: not self.servers.printer_paused(), 15, "the resume")

    def test_an_old_poll_failure_says_when_it_happened(self):
        proc, window, app, _ = self.start_tool(self.settings())
        # The waiting message shows before the request and the mailbox's listing are done: the
        # server goes only after the save that ends the press, so the listing has been taken.
        self.pause_by_button(window, app)
        self.assertTrue(self.servers.command("pop-stop").startswith("ok"))
        failed = app.wait_message(lambda t: not t.startswith(WAITING_FIRST_LINE), 25,
                                  "the poll failure")
        # The time comes first, where a long reason cannot push it out of the message area.
        stamp = re.match(r"(\d\d):(\d\d):(\d\d) の受信確認: メールボックスを確認できません", failed)
        self.assertIsNotNone(stamp, failed)
        now = time.localtime()
        seconds = lambda h, m, s: (int(h) * 3600 + int(m) * 60 + int(s))  # noqa: E731
        self.assertLess(abs(seconds(*stamp.groups()) - seconds(now.tm_hour, now.tm_min,
                                                               now.tm_sec)) % 86400, 30)
        # A later poll that works leaves that text, time and all, as it was.
        self.assertTrue(self.servers.command("pop-start").startswith("ok"))
        time.sleep(12)
        self.assertEqual(app.message(), failed)
        self.assertTrue(self.servers.printer_paused())
        answered = self.servers.phone("--phone", PHONE, "--password", PHONE_PASSWORD, "--reply")
        self.assertEqual(answered.returncode, 0, answered.stderr)
        wait_until(lambda: not self.servers.printer_paused(), 30, "the reply to resume")
        app.wait_message(lambda t: t == "プリンタを再開しました", 10, "the resumed message")

    def test_a_stalled_cups_does_not_hold_the_window_back(self):
        cupsd = [pid for pid in harness_util.child_pids(self.servers.env["pid"])
                 if read_bytes(f"/proc/{pid}/comm").strip() == b"cupsd"]
        self.assertEqual(len(cupsd), 1, "the harness's cupsd")
        os.kill(cupsd[0], signal.SIGSTOP)
        self.addCleanup(os.kill, cupsd[0], signal.SIGCONT)
        # Reading the default printer on the window's thread held it back for 31 s.
        proc, window, app, shown_after = self.start_tool(self.settings(), window_timeout=10)
        self.assertLess(shown_after, 10)
        self.assertEqual(app.boxes()[0], self.settings()[0], "the settings are loaded")
        self.assertEqual(app.printer_name(), "")
        self.assertTrue(app.message().startswith("印刷停止ボタン"))
        os.kill(cupsd[0], signal.SIGCONT)
        wait_until(lambda: app.printer_name() == self.servers.env["printer"], 40,
                   "Label3 to fill once cupsd answers")
        self.assertTrue(app.message().startswith("印刷停止ボタン"), "no reason for a name found")
        self.assertEqual(self.x.close_and_wait(window, proc), 0)

        # Closing the window while the lookup still hangs ends the tool at once.
        os.kill(cupsd[0], signal.SIGSTOP)
        proc, window, app, _ = self.start_tool(self.settings(), window_timeout=10)
        self.assertEqual(self.x.close_and_wait(window, proc, timeout=10), 0)
        os.kill(cupsd[0], signal.SIGCONT)

    def test_a_press_on_a_hung_cups_says_cups_did_not_answer(self):
        cupsd = [pid for pid in harness_util.child_pids(self.servers.env["pid"])
                 if read_bytes(f"/proc/{pid}/comm").strip() == b"cupsd"]
        self.assertEqual(len(cupsd), 1, "the harness's cupsd")
        proc, window, app, _ = self.start_tool(self.settings())
        wait_until(lambda: app.printer_name() == self.servers.env["printer"], 15, "Label3")
        mails = self.phone_mail_count()
        os.kill(cupsd[0], signal.SIGSTOP)
        self.addCleanup(os.kill, cupsd[0], signal.SIGCONT)
        self.click_button(window)
        # It used to say there was no default printer.
        text = app.wait_message(lambda t: "時間内に届きませんでした" in t, 45, "the no-answer reason")
        self.assertIn("CUPS", text)
        self.assertNotIn("既定のプリンタが", text)
        os.kill(cupsd[0], signal.SIGCONT)
        self.assertFalse(self.servers.printer_paused())
        self.assertEqual(self.phone_mail_count(), mails, "nothing is mailed")
        self.assertEqual(app.button_caption(), "一　時　停　止")
        self.assertEqual(self.x.close_and_wait(window, proc), 0)

    def test_without_cups_the_window_says_why_the_printer_name_is_empty(self):
        missing = os.path.join(self.dir, "no-cupsd.sock")
        proc, window, app, _ = self.start_tool(self.settings(),
                                               env_changes={"CUPS_SERVER": missing})
        text = app.wait_message(lambda t: not t.startswith("印刷停止ボタン"), 15, "the reason")
        self.assertIn("CUPS", text)
        self.assertEqual(app.printer_name(), "")

    # --- the queue the window talks about ------------------------------------------------
    def printer_line(self, name):
        """lpstat's words for the queue, its state message included."""
        return self.servers.lp("lpstat", "-l", "-p", name).stdout

    def reply_from_phone(self):
        answered = self.servers.phone("--phone", PHONE, "--password", PHONE_PASSWORD, "--reply")
        self.assertEqual(answered.returncode, 0, answered.stderr)

    def pause_by_button(self, window, app):
        self.click_button(window)
        wait_until(self.servers.printer_paused, 15, "the queue to pause")
        app.wait_message(lambda t: t.startswith(WAITING_FIRST_LINE), 15, "the waiting message")
        wait_until(lambda: b"vantrel-sealed:" in read_bytes(self.ini), 15, "the save")

    def test_the_reply_resumes_the_paused_queue_after_the_default_changed(self):
        printer = self.servers.env["printer"]
        proc, window, app, _ = self.start_tool(self.settings())
        self.pause_by_button(window, app)
        # The user makes another queue the default meanwhile (lpadmin -d), and that queue is
        # stopped: a resume sent to today's default would release it and leave ours paused.
        self.assertTrue(self.servers.command("add-printer second default").startswith("ok"))
        self.addCleanup(self.servers.command, "remove-printer second")
        self.addCleanup(self.servers.command, f"set-default {printer}")
        self.servers.lp("cupsdisable", "second")
        self.reply_from_phone()
        wait_until(lambda: not self.servers.printer_paused(printer), 30, "the paused queue back")
        text = app.wait_message(lambda t: t.startswith("プリンタを再開しました"), 10,
                                "the resumed message")
        self.assertEqual(text, "プリンタを再開しました\n再開したのは一時停止したプリンタ"
                               f"「{printer}」です (いまの既定のプリンタは「second」です)。")
        self.assertTrue(self.servers.printer_paused("second"), "today's default untouched")
        self.assertEqual(app.button_caption(), "一　時　停　止")
        self.assertEqual(self.x.close_and_wait(window, proc), 0)

    def test_an_administrators_hold_is_never_released_by_the_tool(self):
        printer = self.servers.env["printer"]
        self.servers.lp("cupsdisable", "-r", "maintenance: toner", printer)
        proc, window, app, _ = self.start_tool(self.settings())
        # Told at start: whose stop, why, how to release it.
        text = app.wait_message(lambda t: "Vantrel 以外" in t, 15, "the hold told at start")
        self.assertIn(f"「{printer}」", text)
        self.assertIn("理由: maintenance: toner", text)
        self.assertIn(f"cupsenable {printer}", text)
        mails = self.phone_mail_count()
        self.click_button(window)
        text = app.wait_message(lambda t: "一時停止も携帯へのメールもしていません" in t, 15,
                                "the refusal")
        self.assertIn("理由: maintenance: toner", text)
        self.x.screenshot(window, os.path.join(SHOTS, "press-others-hold.png"))
        time.sleep(0.7)  # a mail would have gone by now
        self.assertEqual(self.phone_mail_count(), mails, "nothing is mailed")
        self.assertIn("maintenance: toner", self.printer_line(printer), "the hold untouched")
        self.assertEqual(app.button_caption(), "一　時　停　止")

        # A hold put on during our pause: the phone's reply does not release it either.
        self.servers.lp("cupsenable", printer)
        self.pause_by_button(window, app)
        self.servers.lp("cupsdisable", "-r", "maintenance: toner", printer)
        self.reply_from_phone()
        text = app.wait_message(lambda t: "待ち受けを終えました" in t, 30, "the pause to end")
        self.assertIn("理由: maintenance: toner", text)
        self.assertTrue(self.servers.printer_paused())
        self.assertIn("maintenance: toner", self.printer_line(printer))
        self.assertEqual(app.button_caption(), "一　時　停　止")
        self.assertEqual(self.x.close_and_wait(window, proc), 0)

    def test_a_queue_left_paused_is_told_at_the_next_start(self):
        printer = self.servers.env["printer"]
        proc, window, app, _ = self.start_tool(self.settings())
        self.pause_by_button(window, app)
        proc.kill()
        proc.wait()
        self.assertTrue(self.servers.printer_paused(), "a killed tool leaves the queue paused")

        # The next start says which queue, since when, and how to get it back; SIGTERM then
        # ends the tool as an ordinary end.
        for end in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(end=end.name):
                proc, window, app, _ = self.start_tool(read_bytes(self.ini).decode()
                                                       .split("\r\n")[:5])
                text = app.wait_message(lambda t: "前に Vantrel が一時停止したまま" in t, 15,
                                        "the notice at start")
                self.assertIn(f"「{printer}」", text)
                self.assertRegex(text, r"\d{4}/\d\d/\d\d \d\d:\d\d から")
                self.assertIn(f"cupsenable {printer}", text)
                self.assertEqual(app.button_caption(), "一　時　停　止")
                self.x.screenshot(window, os.path.join(SHOTS, "start-left-paused.png"))
                proc.send_signal(end)
                self.assertEqual(proc.wait(15), 0)
                log = read_bytes(self.log()).decode()
                self.assertIn(f"{end.name} を受けたので終了します", log)
                self.assertTrue(log.rstrip("\n").endswith("終了 (終了コード 0)"), log[-300:])
                self.assertTrue(self.servers.printer_paused())

        # A press takes the old pause over: a fresh request, and its reply resumes the queue.
        proc, window, app, _ = self.start_tool(self.settings())
        mails = self.phone_mail_count()
        self.click_button(window)
        app.wait_message(lambda t: t.startswith(WAITING_FIRST_LINE), 15, "the waiting message")
        wait_until(lambda: self.phone_mail_count() > mails, 15, "the new request")
        self.reply_from_phone()
        wait_until(lambda: not self.servers.printer_paused(), 30, "the reply to resume")
        app.wait_message(lambda t: t == "プリンタを再開しました", 10, "the resumed message")
        self.assertEqual(self.x.close_and_wait(window, proc), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
