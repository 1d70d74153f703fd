"""The binary's command line: --help and --version without a display, a clear refusal when no
display answers, the start from the desktop menu (its Japanese name and icon, its working
directory), and the log it writes (also to stderr)."""
import os
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from harness import ProgramRun, sanitizer_report  # noqa: E402
from xsession import XSession  # noqa: E402

BINARY = os.environ["VANTREL_BINARY"]
VERSION = os.environ["VANTREL_VERSION"]
# The desktop entry the menu start launches; its "vantrel" is looked up in PATH, where the binary
# under test comes first.
DESKTOP_FILE = os.environ["VANTREL_DESKTOP_FILE"]
JA_NO_DISPLAY = "画面 (ディスプレイ) に接続できないため、ウィンドウを開けません。"
EN_NO_DISPLAY = "cannot open the window: no display answers."


def without_display(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
    env.update(extra)
    return env


def unused_display():
    for number in range(4000, 4100):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and \
                not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise RuntimeError("no free display number")


def run(args, env, cwd=None):
    done = subprocess.run([BINARY, *args], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=30)
    report = sanitizer_report(done.stderr)
    assert report is None, f"sanitizer report from {BINARY}: {report}\n{done.stderr}"
    return done


class CommandLineWithoutDisplay(unittest.TestCase):
    def test_help_and_version_print_and_exit_0(self):
        for args, expected in ((["--help"], "--menu"), (["-h"], "--verbose"),
                               (["--version"], f"Vantrel {VERSION}\n"), (["-v"], VERSION)):
            with self.subTest(args=args):
                done = run(args, without_display())
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(expected, done.stdout)
                self.assertEqual(done.stderr, "")
        self.assertEqual(run(["--version"], without_display()).stdout, f"Vantrel {VERSION}\n")

    def test_no_display_is_refused_in_both_languages_with_exit_1(self):
        display = unused_display()
        cases = (
            ("nothing set", without_display(), "DISPLAY is not set"),
            ("xcb asked, nothing set", without_display(QT_QPA_PLATFORM="xcb"), "DISPLAY is not set"),
            ("a display nobody serves", without_display(DISPLAY=display), f"DISPLAY={display}"),
            ("a bad display name", without_display(DISPLAY="no-such-host-name:x"), "DISPLAY="),
            ("wayland asked, no socket",
             without_display(QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY="vantrel-none"),
             "WAYLAND_DISPLAY=vantrel-none: cannot connect"),
        )
        for name, env, detail in cases:
            with self.subTest(name):
                done = run([], env)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(JA_NO_DISPLAY, done.stderr)
                self.assertIn(EN_NO_DISPLAY, done.stderr)
                self.assertIn(detail, done.stderr)
                self.assertNotIn("qt.qpa", done.stderr)  # Qt never got to try and abort
        # -display, as Qt's own option, is what gets tried.
        done = run(["-display", display], without_display(DISPLAY=":0"))
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"DISPLAY={display}", done.stderr)

    def test_a_wrong_option_says_so_and_exits_2(self):
        for args in (["--bogus"], ["kovel.ini"]):
            with self.subTest(args=args):
                done = run(args, without_display())
                self.assertEqual(done.returncode, 2)
                self.assertIn("起動オプションが正しくありません", done.stderr)
                self.assertIn("wrong option", done.stderr)

    def test_a_platform_without_a_display_is_left_to_qt(self):
        """offscreen needs no display: the tool starts (and stays in its current directory);
        --verbose writes the log's lines to stderr too."""
        with tempfile.TemporaryDirectory(prefix="vantrel-cl-") as tmp:
            env = without_display(QT_QPA_PLATFORM="offscreen", XDG_STATE_HOME=f"{tmp}/state",
                                  XDG_CONFIG_HOME=f"{tmp}/config", XDG_RUNTIME_DIR=tmp,
                                  CUPS_SERVER=f"{tmp}/no-cupsd.sock")
            program = ProgramRun([BINARY, "--verbose"], f"{tmp}/stderr.log", env=env, cwd=tmp)
            proc = program.proc
            try:
                log = f"{tmp}/state/vantrel/vantrel.log"
                deadline = time.monotonic() + 15
                while not os.path.exists(log) and proc.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.5)
                self.assertIsNone(proc.poll(), "the tool ended by itself")
                self.assertEqual(os.readlink(f"/proc/{proc.pid}/cwd"), tmp)
                self.assertFalse(os.path.exists(f"{tmp}/config/vantrel"))
            finally:
                program.check()
            stderr = program.finish()
            with open(log, encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertRegex(lines[0], f" 起動: Vantrel {VERSION} \\(kovel.ini: {tmp}/kovel.ini\\)$")
            for line in lines:
                self.assertIn(line, stderr.splitlines())


def menu_entry(test):
    """The entry as a GLib menu (GNOME's, Xfce's) reads it, in Japanese. GLib leaves out an entry
    whose program is not found in PATH, so this also shows that "vantrel" is found there."""
    saved = dict(os.environ)
    test.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
    os.environ["PATH"] = f"{os.path.dirname(BINARY)}:{os.environ['PATH']}"
    os.environ["LANGUAGE"] = "ja"
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    try:
        return Gio.DesktopAppInfo.new_from_filename(DESKTOP_FILE), Gio, GLib
    except TypeError:  # the constructor's NULL: an entry the menu leaves out
        raise AssertionError(f"GLib does not take {DESKTOP_FILE} as a menu entry") from None


class MenuStartAndLog(unittest.TestCase):
    def test_the_menu_shows_the_japanese_name_and_icon_and_starts_it_in_the_config_directory(self):
        entry, Gio, GLib = menu_entry(self)
        self.assertEqual(entry.get_name(), "Vantrel 印刷一時停止")
        self.assertEqual(entry.get_generic_name(), "印刷の一時停止と携帯からの再開")
        self.assertIn("~/.config/vantrel/kovel.ini", entry.get_description())
        self.assertIn("プリンタ", entry.get_keywords())
        self.assertIn("Printing", entry.get_categories().split(";"))
        self.assertEqual(entry.get_icon().to_string(), "vantrel")  # by name, from the icon theme

        x = XSession()
        self.addCleanup(x.close)
        tmp = tempfile.TemporaryDirectory(prefix="vantrel-menu-")
        self.addCleanup(tmp.cleanup)
        home = tmp.name
        os.mkdir(f"{home}/elsewhere")
        env = dict(x.env, XDG_CONFIG_HOME=f"{home}/config", XDG_STATE_HOME=f"{home}/state",
                   CUPS_SERVER=f"{home}/no-cupsd.sock", PATH=os.environ["PATH"])
        context = Gio.AppLaunchContext()
        for name, value in env.items():
            context.setenv(name, value)
        pids = []
        # What the menu does on a click: the entry's Exec line, the process left for us to reap.
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(f"{home}/elsewhere")  # the menu's own directory, which the child inherits
        self.assertTrue(entry.launch_uris_as_manager(
            [], context, GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD,
            None, None, lambda _entry, pid, _data: pids.append(pid), None))
        (pid,) = pids
        self.addCleanup(lambda: os.path.exists(f"/proc/{pid}") and (os.kill(pid, 9),
                                                                     os.waitpid(pid, 0)))
        window = x.find_window(pid=pid)
        # GLib's launch helper has handed over to the program by now (exec, same pid).
        self.assertEqual(os.path.realpath(f"/proc/{pid}/exe"), os.path.realpath(BINARY))
        menu_dir = f"{home}/config/vantrel"
        self.assertEqual(os.readlink(f"/proc/{pid}/cwd"), menu_dir)
        self.assertEqual(stat.S_IMODE(os.stat(menu_dir).st_mode), 0o700)
        x.close_window(window)
        self.assertEqual(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), 0)

        log = f"{home}/state/vantrel/vantrel.log"
        self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(log)).st_mode), 0o700)
        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) 起動: "
                         + f"Vantrel {VERSION} \\(kovel.ini: {menu_dir}/kovel.ini\\)$")
        self.assertRegex(lines[-1], r" 終了 \(終了コード 0\)$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
