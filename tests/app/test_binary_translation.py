"""The real binary maps Debian's Japanese catalogue of Qt's texts, even under an English locale."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from harness import ProgramRun  # noqa: E402

BINARY = os.environ["VANTREL_BINARY"]


def mapped_files(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}


class BinaryTranslationTest(unittest.TestCase):
    def run_tool_and_read_maps(self, env_extra):
        with tempfile.TemporaryDirectory(prefix="vantrel-tr-") as tmp:
            runtime = os.path.join(tmp, "runtime")
            os.mkdir(runtime, 0o700)
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime,
                       XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                       CUPS_SERVER=os.path.join(tmp, "no-cupsd.sock"), **env_extra)
            run = ProgramRun([BINARY], os.path.join(tmp, "stderr.log"), cwd=tmp, env=env)
            proc = run.proc
            try:
                deadline = time.monotonic() + 15
                while time.monotonic() < deadline:
                    self.assertIsNone(proc.poll(), "the tool ended by itself")
                    files = mapped_files(proc.pid)
                    # The window is up once the GUI libraries and the fonts are mapped.
                    if any(f.endswith(".ttf") or f.endswith(".ttc") for f in files):
                        return files
                    time.sleep(0.05)
                self.fail("the tool did not get to its window")
            finally:
                # Killed: what a sanitizer found while the window came up fails the case.
                run.check()

    def test_catalogue_is_mapped_under_an_english_locale(self):
        for locale in ("C", "en_US.UTF-8"):
            with self.subTest(locale=locale):
                files = self.run_tool_and_read_maps({"LANG": locale, "LC_ALL": locale})
                self.assertTrue(any(f.endswith("/qtbase_ja.qm") for f in files),
                                sorted(f for f in files if "/translations/" in f))


if __name__ == "__main__":
    unittest.main()
