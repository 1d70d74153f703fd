"""The Windows installer under Wine, in a fresh prefix: a silent install puts every file of the zip
in Program Files, the Start-menu entry and the Add/Remove Programs entry; the installed program
starts from there alone (no search path) and prints its version; a silent uninstall takes it all
away again."""
import os
import shutil
import subprocess
import unittest
import zipfile

INSTALLER = os.environ["VANTREL_INSTALLER"]
ZIP = os.environ["VANTREL_ZIP"]
VERSION = os.environ["VANTREL_VERSION"]
DESKTOP_FILE = os.environ["VANTREL_DESKTOP_FILE"]
PREFIX = os.environ["WINEPREFIX"]
UNINSTALL_KEY = r"[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel]"


def menu_name():
    with open(DESKTOP_FILE, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Name[ja]="):
                return line.split("=", 1)[1].strip()
    raise AssertionError("no Name[ja] in " + DESKTOP_FILE)


class InstallerUnderWineTest(unittest.TestCase):
    def setUp(self):
        self.env = dict(os.environ)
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

    def test_install_run_uninstall(self):
        with zipfile.ZipFile(ZIP) as z:
            top = "vantrel-%s/" % VERSION
            names = [n[len(top):] for n in z.namelist() if n.startswith(top)]
            shipped = sorted(n for n in names if n and not n.endswith("/"))
        self.assertIn("vantrel.exe", shipped)
        self.assertIn("platforms/qwindows.dll", shipped)

        done = self.wine(["wine", INSTALLER, "/S"])
        self.assertEqual(done.returncode, 0, "the silent install failed")
        installed = sorted(os.path.relpath(os.path.join(d, f), self.folder).replace(os.sep, "/")
                           for d, _, files in os.walk(self.folder) for f in files)
        self.assertEqual(installed, sorted(shipped + ["uninstall.exe"]))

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

        run = self.wine(["wine", r"C:\Program Files\Vantrel\vantrel.exe", "--version"],
                        capture_output=True, cwd=self.drive_c)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        self.assertIn(VERSION, run.stdout.decode(errors="replace"))

        done = self.wine(["wine", r"C:\Program Files\Vantrel\uninstall.exe", "/S"])
        self.assertEqual(done.returncode, 0, "the silent uninstall failed")
        if os.path.exists(self.folder):
            self.fail("left behind: %s" % sorted(os.listdir(self.folder)))
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertIsNone(self.uninstall_entry(), "the Add/Remove Programs entry stays")


if __name__ == "__main__":
    unittest.main()
