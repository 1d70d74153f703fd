"""The real binary in Xvfb: the help menu hands the page to the real xdg-open; a failure shows in
the message area with the reason and the file's place, read through the accessibility tree."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
from xsession import XSession  # noqa: E402

BINARY = os.environ["VANTREL_BINARY"]
SHOTS = os.environ.get("VANTREL_SCREENSHOTS", os.path.join(os.path.dirname(BINARY), "screenshots"))
PAGE = os.path.join(os.path.dirname(BINARY), "index.html")

# Variables by which xdg-open would pick a desktop's own opener instead of BROWSER.
DESKTOP_VARIABLES = ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                     "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG",
                     "DESKTOP", "WAYLAND_DISPLAY")


def start_session_bus():
    out = subprocess.run(["dbus-launch", "--sh-syntax"], check=True, capture_output=True,
                         text=True, timeout=30).stdout
    address = re.search(r"DBUS_SESSION_BUS_ADDRESS='([^']*)'", out).group(1)
    pid = int(re.search(r"DBUS_SESSION_BUS_PID=(\d+)", out).group(1))
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply",
                    "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=env, check=True,
                   capture_output=True, timeout=30)
    return address, pid


class BinaryHelpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus_address, cls.bus_pid = start_session_bus()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = cls.bus_address
        import pyatspi  # noqa: E402 - only once the private bus is known
        cls.atspi = pyatspi

    @classmethod
    def tearDownClass(cls):
        os.kill(cls.bus_pid, 15)

    def setUp(self):
        self.assertTrue(os.path.isfile(PAGE), PAGE)
        self.x = XSession()
        self.addCleanup(self.x.close)
        tmp = tempfile.TemporaryDirectory(prefix="vantrel-help-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        mailcap = os.path.join(self.dir, "mailcap")
        open(mailcap, "w").close()
        self.env = dict(self.x.env, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        CUPS_SERVER=os.path.join(self.dir, "no-cupsd.sock"), HOME=self.dir,
                        MAILCAPS=mailcap, DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                        # No desktop file of this machine may answer for text/html.
                        XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_DATA_DIRS=os.path.join(self.dir, "share"),
                        XDG_CONFIG_DIRS=os.path.join(self.dir, "etc"),
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for name in DESKTOP_VARIABLES:
            self.env.pop(name, None)
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def start(self, browser):
        self.proc = self.x.start_binary([BINARY], cwd=self.dir, env=dict(self.env, BROWSER=browser))
        window = self.x.find_window(pid=self.proc.pid)
        self.app = self.wait_for(self.application, "the tool in the accessibility tree")
        return window

    def application(self):
        desktop = self.atspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == self.proc.pid:
                    return app
            except Exception:  # noqa: BLE001 - an application that has just gone
                continue
        return None

    def nodes(self, node):
        yield node
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is not None:
                yield from self.nodes(child)

    def find(self, role, predicate):
        for node in self.nodes(self.app):
            if node.getRoleName() == role and predicate(node.name):
                return node
        return None

    def wait_for(self, probe, what, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = probe()
            if found:
                return found
            time.sleep(0.05)
        self.fail(f"no {what} within {timeout} s")

    def click_help(self):
        help_item = self.wait_for(lambda: self.find("menu item", lambda n: n == "ヘルプ"),
                                  "ヘルプ menu")
        help_item.queryAction().doAction(0)

    def message(self):
        """Label7: the label inside the frame captioned メッセージ."""
        for node in self.nodes(self.app):
            if node.name == "メッセージ" and node.getRoleName() != "label":
                for child in self.nodes(node):
                    if child.getRoleName() == "label" and child is not node:
                        return child.name
        return None

    def test_no_browser_is_reported_in_the_message_area_with_the_page_path(self):
        window = self.start("/bin/false")
        before = self.wait_for(self.message, "message area")
        self.assertFalse(before.startswith("ヘルプ"), before)
        self.click_help()
        text = self.wait_for(lambda: (self.message() or "").startswith("ヘルプを開けません")
                             and self.message(), "help failure in Label7")
        lines = text.split("\n")
        self.assertEqual(lines[0], "ヘルプを開けませんでした: 既定のブラウザが見つかりません。")
        self.assertEqual(lines[1], "次のファイルをブラウザで開いてください:")
        self.assertEqual(lines[2], os.path.realpath(PAGE))
        self.assertEqual(lines[3], "xdg-open: no method available for opening", text)
        self.assertEqual(len(lines), 4, text)
        time.sleep(0.3)
        self.x.screenshot(window, os.path.join(SHOTS, "help-not-opened-xvfb.png"))
        # The window goes on: the help menu still answers, again with a report.
        self.click_help()
        self.assertEqual(self.proc.poll(), None)

    def test_the_window_answers_while_the_opener_is_still_at_work(self):
        started, ended = (os.path.join(self.dir, name) for name in ("started", "ended"))
        browser = os.path.join(self.dir, "slow-browser")
        with open(browser, "w") as f:
            f.write(f"#!/bin/sh\ntouch '{started}'\nsleep 4\ntouch '{ended}'\nexit 1\n")
        os.chmod(browser, 0o755)
        self.start(browser)
        before = self.wait_for(self.message, "message area")
        self.click_help()
        self.wait_for(lambda: os.path.exists(started), "the browser to start")
        # The accessibility tree is answered by the window's thread: a window waiting for the
        # opener would answer only once the browser had given up.
        self.assertEqual(self.message(), before)
        self.assertFalse(os.path.exists(ended), "the window waited for the opener")
        text = self.wait_for(lambda: (self.message() or "").startswith("ヘルプを開けません")
                             and self.message(), "help failure in Label7")
        self.assertTrue(os.path.exists(ended))
        self.assertIn(os.path.realpath(PAGE), text.split("\n"))

    def test_each_click_hands_the_page_to_the_browser_and_nothing_is_reported(self):
        record = os.path.join(self.dir, "opened.txt")
        browser = os.path.join(self.dir, "browser")
        with open(browser, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")
        os.chmod(browser, 0o755)
        self.start(browser)
        before = self.wait_for(self.message, "message area")
        self.click_help()
        self.wait_for(lambda: os.path.exists(record), "first opening")
        self.click_help()
        url = "file://" + os.path.realpath(PAGE)
        self.wait_for(lambda: open(record).read() == f"{url}\n{url}\n", "second opening")
        time.sleep(0.5)  # a report, were there one, would have come by now
        self.assertEqual(self.message(), before)


if __name__ == "__main__":
    unittest.main()
