"""The real binary's help menu opens its help page through xdg-open: beside the executable in the
build tree, and in /usr/share/vantrel once installed (VANTREL_HELP_PAGE names the one expected)."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import XSession  # noqa: E402

BINARY = os.environ["VANTREL_BINARY"]
EXPECTED = os.environ.get("VANTREL_HELP_PAGE",
                          os.path.join(os.path.dirname(os.path.realpath(BINARY)), "index.html"))

# Stands in for the desktop's launcher (no browser runs here): records what it was asked to open.
RECORDER = """#!/bin/sh
printf '%s\\n' "$@" >> "$VANTREL_OPENED"
"""


class BinaryHelpTest(unittest.TestCase):
    def test_the_help_menu_opens_the_page_where_the_tool_is_installed(self):
        x = XSession()
        self.addCleanup(x.close)
        tmp = tempfile.TemporaryDirectory(prefix="vantrel-help-")
        self.addCleanup(tmp.cleanup)
        bin_dir = os.path.join(tmp.name, "bin")
        os.mkdir(bin_dir)
        launcher = os.path.join(bin_dir, "xdg-open")
        with open(launcher, "w") as f:
            f.write(RECORDER)
        os.chmod(launcher, 0o755)
        opened = os.path.join(tmp.name, "opened")
        env = dict(x.env, PATH=bin_dir + os.pathsep + os.environ["PATH"], VANTREL_OPENED=opened,
                   XDG_CONFIG_HOME=os.path.join(tmp.name, "config"),
                   XDG_STATE_HOME=os.path.join(tmp.name, "state"),
                   XDG_DATA_HOME=os.path.join(tmp.name, "data"),
                   CUPS_SERVER=os.path.join(tmp.name, "no-cupsd.sock"))
        env.pop("XDG_CURRENT_DESKTOP", None)  # no desktop-specific launcher before xdg-open
        proc = x.start_binary([BINARY], cwd=tmp.name, env=env)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        window = x.find_window(pid=proc.pid)
        time.sleep(0.3)
        _, _, _, height = x.geometry(window)
        menu_height = height - 408
        x.click(window, 85, menu_height // 2)  # ヘルプ, right of ファイル

        deadline = time.monotonic() + 10
        while not os.path.exists(opened) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(opened), "the help menu opened nothing")
        time.sleep(0.2)
        with open(opened) as f:
            self.assertEqual(f.read().splitlines(), ["file://" + EXPECTED])
        self.assertEqual(x.close_and_wait(window, proc), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
