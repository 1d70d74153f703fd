"""The Windows installer under Wine, in a fresh prefix: a silent install puts every file of the zip
(each shipped library's licence among them) in Program Files, the Start-menu entry and the
Add/Remove Programs entry; the installed program starts from there alone (no search path),
prints its version, and opens its window as the Start-menu entry starts it, with Qt's Japanese
texts found; a silent uninstall takes it all away again."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from xsession import XSession  # noqa: E402

INSTALLER = os.environ["VANTREL_INSTALLER"]
ZIP = os.environ["VANTREL_ZIP"]
VERSION = os.environ["VANTREL_VERSION"]
DESKTOP_FILE = os.environ["VANTREL_DESKTOP_FILE"]
PREFIX = os.environ["WINEPREFIX"]
UNINSTALL_KEY = r"[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel]"
PROGRAM = r"C:\Program Files\Vantrel\vantrel.exe"
BUTTON = (8 + 96 + 6, 8 + 48 + 3)  # inside the pause button, off its caption (client area)
CLIENT_HEIGHT = 408
# One licence text per shipped component (GoogleTest is not shipped).
LICENCES = sorted(["Qt", "OpenSSL", "curl", "GLib", "GMime", "PCRE2", "libffi", "zlib", "libiconv",
                   "libintl", "GCC-runtime", "winpthreads"])


def menu_name():
    with open(DESKTOP_FILE, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Name[ja]="):
                return line.split("=", 1)[1].strip()
    raise AssertionError("no Name[ja] in " + DESKTOP_FILE)


class InstallerUnderWineTest(unittest.TestCase):
    def setUp(self):
        # The prefix is made with this X server, where its desktop then lives.
        self.x = XSession()
        self.addCleanup(self.x.close)
        self.env = dict(self.x.env)
        self.env.pop("QT_QPA_PLATFORM", None)  # the Windows Qt's own platform plugin
        self.env.pop("WINEPATH", None)  # the installed program finds its DLLs by itself
        # No Linux menu entries from the Windows shortcut (Wine's menu builder writes to ~).
        self.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d"
        shutil.rmtree(PREFIX, ignore_errors=True)
        self.wine(["wineboot", "-i"])
        self.drive_c = os.path.join(PREFIX, "drive_c")
        self.folder = os.path.join(self.drive_c, "Program Files", "Vantrel")
        self.shortcut = os.path.join(self.drive_c, "ProgramData", "Microsoft", "Windows",
                                     "Start Menu", "Programs", menu_name() + ".lnk")

    def wine(self, command, **kwargs):
        """Runs a command in the prefix and waits until every process in it has ended (the
        uninstaller runs on from a copy of itself)."""
        result = subprocess.run(command, env=self.env, timeout=120, **kwargs)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120, check=True)
        return result

    def uninstall_entry(self):
        with open(os.path.join(PREFIX, "system.reg"), encoding="utf-8",
                  errors="replace") as f:
            text = f.read()
        start = text.find(UNINSTALL_KEY)
        if start < 0:
            return None
        end = text.find("\n[", start + 1)
        return text[start:end if end > 0 else len(text)]

    def check_window(self):
        """The installed program as the Start-menu entry starts it: its window, drawn through
        the shipped platform plugin, with Qt's Japanese texts found beside it."""
        with tempfile.TemporaryFile() as stderr:
            proc = subprocess.Popen(["wine", PROGRAM, "--menu"], cwd=self.drive_c, env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=stderr)
            try:
                window = self.x.find_window(timeout=60)
                time.sleep(1.5)  # Wine maps the window before Qt's first paint reaches it
                _, _, _, height = self.x.geometry(window)
                x, y = BUTTON
                self.assertEqual(self.x.live_pixel(window, x, y + height - CLIENT_HEIGHT),
                                 (192, 255, 192), "the pause button is not drawn")
            finally:
                proc.kill()
                proc.wait()
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=120, check=True)
            stderr.seek(0)
            self.assertNotIn("Qt の日本語訳", stderr.read().decode(errors="replace"))

    def test_install_run_uninstall(self):
        with zipfile.ZipFile(ZIP) as z:
            top = "vantrel-%s/" % VERSION
            names = [n[len(top):] for n in z.namelist() if n.startswith(top)]
            shipped = sorted(n for n in names if n and not n.endswith("/"))
        self.assertIn("vantrel.exe", shipped)
        self.assertIn("platforms/qwindows.dll", shipped)
        licences = sorted(n for n in shipped if n.startswith("licenses/"))
        self.assertEqual(licences, ["licenses/%s.txt" % c for c in LICENCES])


        done = self.wine(["wine", INSTALLER, "/S"])
        self.assertEqual(done.returncode, 0, "the silent install failed")
        installed = sorted(os.path.relpath(os.path.join(d, f), self.folder).replace(os.sep, "/")
                           for d, _, files in os.walk(self.folder) for f in files)
        self.assertEqual(installed, sorted(shipped + ["uninstall.exe"]))
        for name in licences:
            with open(os.path.join(self.folder, name), encoding="utf-8") as f:
                text = f.read()
            self.assertRegex(text, r"(?i)copyright|public domain", name)
        with open(os.path.join(self.folder, "licenses", "Qt.txt"), encoding="utf-8") as f:
            self.assertIn("GNU LESSER GENERAL PUBLIC LICENSE", f.read())
        with open(os.path.join(self.folder, "licenses", "GCC-runtime.txt"), encoding="utf-8") as f:
            self.assertIn("GCC RUNTIME LIBRARY EXCEPTION", f.read())

        self.assertTrue(os.path.isfile(self.shortcut), self.shortcut)
        with open(self.shortcut, "rb") as f:
            link = f.read()
        self.assertTrue("vantrel.exe".encode("utf-16-le") in link or b"vantrel.exe" in link,
                        "the shortcut does not point at vantrel.exe")
        self.assertTrue("--menu".encode("utf-16-le") in link, "the shortcut lacks --menu")
        entry = self.uninstall_entry()
        self.assertIsNotNone(entry, "no Add/Remove Programs entry")
        self.assertIn("uninstall.exe", entry)
        self.assertIn('"DisplayVersion"="%s"' % VERSION, entry)

        run = self.wine(["wine", PROGRAM, "--version"], capture_output=True, cwd=self.drive_c)
        self.assertEqual(run.returncode, 0, "the installed program did not start (exit code "
                         "%d; 53: a DLL it imports is missing)" % run.returncode)
        self.assertIn(VERSION, run.stdout.decode(errors="replace"))
        self.check_window()

        done = self.wine(["wine", r"C:\Program Files\Vantrel\uninstall.exe", "/S"])
        self.assertEqual(done.returncode, 0, "the silent uninstall failed")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "licenses")),
                         "the licences stay")
        if os.path.exists(self.folder):
            self.fail("left behind: %s" % sorted(os.listdir(self.folder)))
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertIsNone(self.uninstall_entry(), "the Add/Remove Programs entry stays")


if __name__ == "__main__":
    unittest.main()
