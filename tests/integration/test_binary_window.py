"""The real binary in a real X server: the window appears with the file's values and ends cleanly."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import XSession  # noqa: E402

BINARY = os.environ["VANTREL_BINARY"]
SHOTS = os.environ.get("VANTREL_SCREENSHOTS", os.path.join(os.path.dirname(BINARY), "screenshots"))

VALUES = ["pop3s://mail.example.test:995", "smtp.example.test:587", "pc@example.test",
          "p@ss wörd", "taro..yamada.@docomo.ne.jp"]


class BinaryWindowTest(unittest.TestCase):
    def setUp(self):
        self.x = XSession()
        self.addCleanup(self.x.close)
        tmp = tempfile.TemporaryDirectory(prefix="vantrel-bin-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.env = dict(self.x.env, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        CUPS_SERVER=os.path.join(self.dir, "no-cupsd.sock"))
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def start(self):
        self.proc = self.x.start_binary([BINARY], cwd=self.dir, env=self.env)
        return self.x.find_window(pid=self.proc.pid)

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("the tool did not end")

    def test_window_shows_the_settings_and_closing_ends_it_with_the_file_untouched(self):
        ini = os.path.join(self.dir, "kovel.ini")
        content = "".join(v + "\r\n" for v in VALUES).encode()
        with open(ini, "wb") as f:
            f.write(content)
        before = os.stat(ini).st_mtime_ns

        window = self.start()
        self.assertEqual(self.x.run("xdotool", "getwindowname", str(window)).stdout.strip(), "Vantrel")
        _, _, width, height = self.x.geometry(window)
        self.assertEqual(width, 312)
        self.assertGreater(height, 408)  # the client area plus the menu bar
        menu_height = height - 408
        # Label6's light blue heading, painted where the layout puts it. A mapped window may not
        # be painted yet (a sanitizer build on a busy machine is slow), so look again for a while.
        light_blue = ("srgb(192,192,255)", "rgb(192,192,255)")
        deadline = time.monotonic() + 10
        while True:
            time.sleep(0.3)
            shot = self.x.screenshot(window, os.path.join(SHOTS, "form1-xvfb.png"))
            pixel = self.x.pixel(shot, 8 + 72 + 20, menu_height + 192 + 32)
            if pixel in light_blue or time.monotonic() > deadline:
                break
        self.assertIn(pixel, light_blue)

        # The focus starts on the button; Tab walks the boxes, whose texts we copy out.
        copied = []
        for index in range(5):
            self.x.key(window, "Tab")
            self.x.clear_clipboard()
            self.x.key(window, "ctrl+a", "ctrl+c")
            time.sleep(0.15)
            copied.append(self.x.clipboard())
        self.assertEqual(copied[:3], VALUES[:3])
        self.assertEqual(copied[3], "")  # a password box gives nothing to the clipboard
        self.assertEqual(copied[4], VALUES[4])

        code = self.x.close_and_wait(window, self.proc)
        self.assertEqual(code, 0)
        with open(ini, "rb") as f:
            self.assertEqual(f.read(), content)
        self.assertEqual(os.stat(ini).st_mtime_ns, before)

    def test_without_settings_file_the_window_still_shows_and_the_exit_item_ends_it(self):
        window = self.start()
        time.sleep(0.3)
        self.x.screenshot(window, os.path.join(SHOTS, "form1-xvfb-no-settings.png"))
        _, _, _, height = self.x.geometry(window)
        menu_height = height - 408
        self.x.click(window, 25, menu_height // 2)          # ファイル
        time.sleep(0.3)
        self.x.click(window, 35, menu_height + menu_height // 2 + 4)  # 終了
        self.assertEqual(self.wait_exit(), 0)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "kovel.ini")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
