"""The real Windows binary under Wine in Xvfb: it starts, loads a kovel.ini written in CP932 on a
Japanese PC, draws Form1 with the flat green button and the Japanese values in its boxes, and finds
Qt's Japanese texts beside it."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
BINARY = os.environ["VANTREL_WINDOWS_BINARY"]
os.environ.setdefault("VANTREL_BINARY", BINARY)  # read when the Linux test's module loads
from xsession import XSession  # noqa: E402
from test_binary_rendering import Picture  # noqa: E402

SHOTS = os.environ["VANTREL_SCREENSHOTS"]
VALUES = ("pop.例え.jp", "smtp.例え.jp", "山田太郎", "", "携帯①～")
# Places in the client area, in pixels (twips / 15), as in the Linux rendering test.
BUTTON = (8 + 96, 8 + 48, 113, 25)
BOX_TOPS = (48, 72, 96, 120, 176)  # Text1(0) to Text1(4) inside Frame3
FRAME3 = (8, 192)
CLIENT_HEIGHT = 408


class WindowUnderWineTest(unittest.TestCase):
    def setUp(self):
        self.x = XSession()
        self.addCleanup(self.x.close)
        # The test's own Wine prefix, made with this X server, where its desktop then lives.
        subprocess.run(["wineboot", "-i"], env=self.x.env, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tmp = tempfile.TemporaryDirectory(prefix="vantrel-wine-")
        self.addCleanup(tmp.cleanup)
        with open(os.path.join(tmp.name, "kovel.ini"), "wb") as f:
            for value in VALUES:
                f.write(value.encode("cp932") + b"\r\n")
        self.stderr_path = os.path.join(tmp.name, "stderr.txt")
        with open(self.stderr_path, "wb") as stderr:
            self.proc = subprocess.Popen(["wine", BINARY], cwd=tmp.name, env=self.x.env,
                                         stdout=subprocess.DEVNULL, stderr=stderr)
        self.addCleanup(self.stop)
        self.window = self.x.find_window(timeout=60)
        time.sleep(1.5)  # Wine maps the window before Qt's first paint reaches it
        _, _, self.width, self.height = self.x.geometry(self.window)
        self.menu = self.height - CLIENT_HEIGHT
        self.picture = Picture(self.x, self.window, self.width, self.height)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def gray(self, x, y):
        return self.picture.gray(x, y + self.menu)

    def test_window_and_japanese_text(self):
        os.makedirs(SHOTS, exist_ok=True)
        self.x.screenshot(self.window, os.path.join(SHOTS, "form1-wine.png"))
        self.assertGreater(self.menu, 10, "no menu bar above the client area")

        bx, by, bw, bh = BUTTON
        for y in (by + 3, by + bh - 4):
            for x in range(bx + 4, bx + bw - 4, 7):
                self.assertEqual(self.picture.rgb(x, y + self.menu), (192, 255, 192), (x, y))

        for index, box_top in enumerate(BOX_TOPS):
            x0 = FRAME3[0] + 80
            y0 = FRAME3[1] + box_top
            ink = [y for y in range(y0 + 1, y0 + 17)
                   if any(self.gray(x, y) < 140 for x in range(x0 + 3, x0 + 206))]
            with self.subTest(box=index):
                if VALUES[index]:
                    self.assertGreaterEqual(len(ink), 9, "no Japanese text drawn")
                else:
                    self.assertEqual(ink, [], "the empty password box shows ink")

        # Qt's own Japanese texts were found in translations/ beside the program (else it says so
        # on stderr at start, before the window).
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            self.assertNotIn("Qt の日本語訳", f.read())


if __name__ == "__main__":
    unittest.main()
