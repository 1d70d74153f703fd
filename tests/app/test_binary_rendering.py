"""The real binary in Xvfb, as drawn on the X server: Frame1's bottom edge, the flat green button
face, and the five boxes holding "gjpqy_Ag 漢字" with no glyph cut at the box's edge."""
import os
import sys
import tempfile
import time
import unittest

from Xlib import X, display as xdisplay

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
from xsession import XSession  # noqa: E402

BINARY = os.environ["VANTREL_BINARY"]
SHOTS = os.environ.get("VANTREL_SCREENSHOTS", os.path.join(os.path.dirname(BINARY), "screenshots"))

TEXT = "gjpqy_Ag 漢字"
# Places in the client area, in pixels (twips / 15).
FRAME1 = (8, 8, 297, 89)
BUTTON = (8 + 96, 8 + 48, 113, 25)
BOX_TOPS = (48, 72, 96, 120, 176)  # Text1(0) to Text1(4) inside Frame3
FRAME3 = (8, 192)


class Picture:
    def __init__(self, x_session, window, width, height):
        d = xdisplay.Display(x_session.display)
        try:
            w = d.create_resource_object("window", window)
            self.data = w.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data
        finally:
            d.close()
        self.width = width

    def rgb(self, x, y):
        i = (y * self.width + x) * 4
        return self.data[i + 2], self.data[i + 1], self.data[i]  # BGRX

    def gray(self, x, y):
        r, g, b = self.rgb(x, y)
        return (r * 11 + g * 16 + b * 5) // 32


class BinaryRenderingTest(unittest.TestCase):
    def setUp(self):
        self.x = XSession()
        self.addCleanup(self.x.close)
        tmp = tempfile.TemporaryDirectory(prefix="vantrel-draw-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        with open(os.path.join(self.dir, "kovel.ini"), "wb") as f:
            # A plain password line is still read; one character outside the BMP.
            for value in (TEXT, TEXT, TEXT, "p\U0001F600ss", TEXT):
                f.write(value.encode() + b"\r\n")
        env = dict(self.x.env, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   CUPS_SERVER=os.path.join(self.dir, "no-cupsd.sock"))
        self.proc = self.x.start_binary([BINARY], cwd=self.dir, env=env)
        self.addCleanup(self.stop)
        self.window = self.x.find_window(pid=self.proc.pid)
        time.sleep(0.5)
        _, _, self.width, self.height = self.x.geometry(self.window)
        self.menu = self.height - 408
        self.picture = Picture(self.x, self.window, self.width, self.height)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def at(self, x, y):
        """A pixel of the client area."""
        return self.picture.rgb(x, y + self.menu)

    def test_window_as_drawn(self):
        self.x.screenshot(self.window, os.path.join(SHOTS, "form1-drawn-xvfb.png"))

        # Frame1's four edges: its bottom row lies on Frame2's top row and must still show.
        left, top, width, height = FRAME1
        bottom = top + height - 1
        dark = [x for x in range(left + 1, left + width - 1)
                if self.picture.gray(x, bottom + self.menu) < 230]
        self.assertEqual(len(dark), width - 2, "Frame1's bottom edge is covered")
        for x in (left, left + width - 1):
            self.assertLess(self.picture.gray(x, bottom - 10 + self.menu), 230)

        # The button's face: RGB(192, 255, 192) itself, in rows and columns just inside its edge.
        bx, by, bw, bh = BUTTON
        for y in (by + 2, by + 3, by + bh - 4, by + bh - 3):
            for x in range(bx + 2, bx + bw - 2):
                self.assertEqual(self.at(x, y), (192, 255, 192), (x, y))

        # Each box: ink inside, none on the rows next to its frame (a clipped glyph ends there).
        for index, box_top in enumerate(BOX_TOPS):
            x0 = FRAME3[0] + 80
            y0 = FRAME3[1] + box_top
            rows = [y for y in range(y0 + 1, y0 + 17)
                    if any(self.picture.gray(x, y + self.menu) < 140
                           for x in range(x0 + 3, x0 + 206))]
            with self.subTest(box=index):
                self.assertTrue(rows, "no text drawn")
                self.assertGreater(rows[0], y0 + 1, "tops cut")
                self.assertLess(rows[-1], y0 + 16, "descenders cut")
                if index != 3:
                    self.assertGreaterEqual(len(rows), 11, "too few rows for l, g and 漢")


if __name__ == "__main__":
    unittest.main()
