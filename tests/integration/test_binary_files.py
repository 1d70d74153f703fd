"""The real binary against bad settings and key files: it keeps running, the file stays whole
(the old one or the new one, never empty or cut), and the message area says why.

The window is read as a screen reader reads it (AT-SPI on a private session bus); the button is
pressed with the pointer. Saves need a press, and a press pauses a real queue and mails the
request, so those cases run against the private cupsd, Dovecot and SMTP server of the harness."""
import base64
import ctypes
import json
import os
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, program_env, sanitizer_report, wait_until, read_bytes  # noqa: E402
from xsession import XSession  # noqa: E402

BINARY = os.environ["VANTREL_BINARY"]
SHOTS = os.environ.get("VANTREL_SCREENSHOTS", os.path.join(os.path.dirname(BINARY), "screenshots"))
OTHER_UID = 65534  # nobody
PC, PC_PASSWORD = "pc@example.test", "pc-secret"
PHONE, PHONE_PASSWORD = "phone@example.test", "phone-secret"

# Runs in a child with the private bus, so each test class has its own and nothing leaks into
# this process. Prints the window's labels and boxes, or presses the button of a message box.
READER = r"""
import json, sys, pyatspi
pid, action = int(sys.argv[1]), sys.argv[2]
def walk(node, found):
    for child in node:
        if child is None:
            continue
        role = child.getRoleName()
        if role == "label":
            found["labels"].append(child.name)
        elif role in ("text", "password text"):
            found["texts"].append(child.queryText().getText(0, -1))
        elif role == "alert":
            found["alerts"].append(child)
        walk(child, found)
found = {"labels": [], "texts": [], "alerts": [], "app": False}
for app in pyatspi.Registry.getDesktop(0):
    if app is None:
        continue
    try:
        if app.get_process_id() != pid:
            continue
    except Exception:
        continue
    found["app"] = True
    walk(app, found)
if action == "press-alert":
    pressed = False
    for alert in found["alerts"]:
        stack = [alert]
        while stack and not pressed:
            node = stack.pop()
            for child in node:
                if child is not None and child.getRoleName() == "push button":
                    child.queryAction().doAction(0)
                    pressed = True
                    break
                if child is not None:
                    stack.append(child)
    print(json.dumps({"pressed": pressed}))
else:
    found["alerts"] = len(found["alerts"])
    print(json.dumps(found, ensure_ascii=False))
"""


def ini_bytes(*values):
    return b"".join(v.encode() + b"\r\n" for v in values)


def sealed_line_with_a_key(config_home):
    """A line 4 as the tool seals it (libsodium secretbox, URL-safe base64 without padding), with
    a fresh key put where the tool looks for it under config_home."""
    sodium = ctypes.CDLL("libsodium.so.23")
    assert sodium.sodium_init() >= 0
    key = ctypes.create_string_buffer(32)
    sodium.randombytes_buf(key, 32)
    nonce = ctypes.create_string_buffer(24)
    sodium.randombytes_buf(nonce, 24)
    plain = b"secret"
    box = ctypes.create_string_buffer(16 + len(plain))
    assert sodium.crypto_secretbox_easy(box, plain, ctypes.c_ulonglong(len(plain)), nonce, key) == 0
    line = "vantrel-sealed:v1:" + base64.urlsafe_b64encode(nonce.raw + box.raw).decode().rstrip("=")
    key_dir = os.path.join(config_home, "vantrel")
    os.makedirs(key_dir, mode=0o700, exist_ok=True)
    with open(os.open(os.path.join(key_dir, "password.key"), os.O_WRONLY | os.O_CREAT, 0o600),
              "wb") as f:
        f.write(key.raw)
    return line


class Session:
    """Xvfb, a private D-Bus session with the accessibility bus, and the tool started in it."""

    def __init__(self):
        self.x = XSession()
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=self.x.env, capture_output=True,
                             text=True, check=True, timeout=30).stdout
        values = {}
        for line in out.splitlines():
            if "=" in line:
                name, _, value = line.partition("=")
                values[name.strip()] = value.strip().rstrip(";").strip("'")
        self.bus_pid = int(values["DBUS_SESSION_BUS_PID"])
        self.env = dict(self.x.env, DBUS_SESSION_BUS_ADDRESS=values["DBUS_SESSION_BUS_ADDRESS"],
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply",
                        "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=self.env, check=True,
                       capture_output=True, timeout=30)

    def close(self):
        try:
            os.kill(self.bus_pid, 15)
        except ProcessLookupError:
            pass
        self.x.close()

    def read(self, pid, action="read"):
        done = subprocess.run(["/usr/bin/python3", "-c", READER, str(pid), action], env=self.env,
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            return None
        return json.loads(done.stdout)

    def message(self, pid, containing, timeout=15):
        """The first label holding `containing`, waiting for it to appear."""
        def find():
            found = self.read(pid)
            if not found:
                return None
            return next((t for t in found["labels"] if containing in t), None)
        try:
            return wait_until(find, timeout, f"a label with {containing!r}")
        except AssertionError:
            found = self.read(pid)
            raise AssertionError(f"no label holds {containing!r}; labels: "
                                 f"{found and found['labels']}") from None


class FileCase(unittest.TestCase):
    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = Session()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="vantrel-files-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.config = os.path.join(self.dir, "config")
        self.cwd = os.path.join(self.dir, "cwd")
        os.makedirs(self.cwd)
        self.ini = os.path.join(self.cwd, "kovel.ini")
        self.proc = None

    def start(self, env=None, preexec=None):
        base = dict(self.session.env, XDG_CONFIG_HOME=self.config,
                    CUPS_SERVER=os.path.join(self.dir, "no-cupsd.sock"))
        base.update(env or {})
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "wb")
        self.addCleanup(self.stderr.close)
        self.proc = subprocess.Popen([BINARY], cwd=self.cwd, env=program_env(base),
                                     stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, preexec_fn=preexec)
        self.addCleanup(self.stop)
        window = self.session.x.find_window(pid=self.proc.pid, timeout=15)
        _, _, _, height = self.session.x.geometry(window)
        return window, height - 408

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def shoot(self, window, name):
        time.sleep(0.2)
        self.session.x.screenshot(window, os.path.join(SHOTS, f"files-{name}.png"))

    def close_tool(self, window):
        self.assertIsNone(self.proc.poll(), "the tool is still running")
        self.assertEqual(self.session.x.close_and_wait(window, self.proc, timeout=15), 0)
        # A sanitizer build reports there; a report fails the case.
        self.stderr.flush()
        with open(self.stderr.name, "rb") as f:
            errors = f.read().decode(errors="replace")
        self.assertIsNone(sanitizer_report(errors), errors[-3000:])

    def make_other_users(self, path, link=False):
        (os.lchown if link else os.chown)(path, OTHER_UID, OTHER_UID)


def snapshot(path):
    """What is at the path: its type, mode and (for a regular file) its bytes."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    data = None
    if stat.S_ISREG(st.st_mode):
        with open(path, "rb") as f:
            data = f.read()
    elif stat.S_ISLNK(st.st_mode):
        data = os.readlink(path)
    return (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid, data)


GOOD = ini_bytes("pop3s://localhost:1", "localhost:2", PC, "plain pw", PHONE)


class StartTest(FileCase):
    """Files that are refused at start: the window shows at once with empty boxes and says why,
    and the file is exactly as it was when the tool ends."""

    def check_refused(self, name, make, reason, boxes=None):
        make()
        before = snapshot(self.ini)
        window, _ = self.start()
        text = self.session.message(self.proc.pid, reason)
        self.assertIn("kovel.ini", text)
        found = self.session.read(self.proc.pid)
        self.assertEqual(found["texts"], boxes or ["", "", "", "", ""])
        self.shoot(window, name)
        self.close_tool(window)
        self.assertEqual(snapshot(self.ini), before, "the file is as it was")

    def test_too_big(self):
        def make():
            with open(self.ini, "wb") as f:
                f.write(b"x" * 70000 + b"\r\n" + GOOD)
        self.check_refused("too-big", make, "大きすぎます")

    def test_one_huge_line(self):
        def make():
            with open(self.ini, "wb") as f:
                f.truncate(150 * 1024 * 1024)
        self.check_refused("huge-line", make, "157286400 バイト")

    def test_fifo(self):
        self.check_refused("fifo", lambda: os.mkfifo(self.ini, 0o600), "FIFO")

    def test_link_to_a_device(self):
        self.check_refused("device", lambda: os.symlink("/dev/zero", self.ini), "デバイス")

    def test_directory(self):
        self.check_refused("directory", lambda: os.mkdir(self.ini), "ディレクトリ")

    def test_binary_garbage(self):
        def make():
            with open(self.ini, "wb") as f:
                f.write(bytes((i * 167 + 13) % 256 for i in range(600)))
        self.check_refused("garbage", make, "テキストとして読めません")

    def test_link_planted_by_another_user(self):
        def make():
            with open(os.path.join(self.cwd, "mine.ini"), "wb") as f:
                f.write(GOOD)
            os.symlink("mine.ini", self.ini)
            self.make_other_users(self.ini, link=True)
        self.check_refused("others-link", make, "uid 65534")

    def test_own_link_into_another_users_file(self):
        victim = os.path.join(self.dir, "victim.ini")

        def make():
            with open(victim, "wb") as f:
                f.write(GOOD)
            self.make_other_users(victim)
            os.symlink(victim, self.ini)
        self.check_refused("others-file", make, victim)
        self.assertEqual(read_bytes(victim), GOOD)

    def test_cp932_file_loads_with_its_japanese_text(self):
        values = ["ポップ.example.jp", "smtp.example.jp", "太郎@example.jp", "パス①～", "mob@example.jp"]
        with open(self.ini, "wb") as f:
            f.write(b"".join(v.encode("cp932") + b"\r\n" for v in values))
        before = snapshot(self.ini)
        window, _ = self.start()
        self.session.message(self.proc.pid, "Shift_JIS")
        found = self.session.read(self.proc.pid)
        # A password box gives its text to no one, a screen reader included.
        self.assertEqual(found["texts"][:3] + found["texts"][4:], values[:3] + values[4:])
        self.shoot(window, "cp932")
        self.close_tool(window)
        self.assertEqual(snapshot(self.ini), before)

    def test_lf_and_cr_cr_lf_line_ends_fill_every_box(self):
        # A Linux editor's LF, and a CR LF file converted once more to CR CR LF.
        values = ["pop.example.jp", "smtp.example.jp", PC, "", PHONE]
        for name, end in (("lf", b"\n"), ("cr-cr-lf", b"\r\r\n")):
            with self.subTest(name):
                with open(self.ini, "wb") as f:
                    f.write(b"".join(v.encode() + end for v in values))
                before = snapshot(self.ini)
                window, _ = self.start()

                def boxes():
                    found = self.session.read(self.proc.pid)
                    texts = found and found["texts"]
                    return texts if texts and texts[0] else None
                texts = wait_until(boxes, 15, "the boxes filled")
                self.assertEqual(texts[:3] + texts[4:], values[:3] + values[4:])
                self.shoot(window, f"line-ends-{name}")
                self.close_tool(window)
                self.assertEqual(snapshot(self.ini), before, "loading never writes")

    def test_a_log_that_cannot_be_opened_is_said_once_below_the_start_message(self):
        with open(self.ini, "wb") as f:
            f.write(GOOD)
        blocker = os.path.join(self.dir, "state")
        open(blocker, "wb").close()  # a file where the log's directory must be
        window, _ = self.start(env={"XDG_STATE_HOME": blocker})
        text = self.session.message(self.proc.pid, "ログを書けません")
        lines = text.split("\n")
        self.assertEqual(lines[0], "印刷停止ボタンを押した後、印刷を行ってください", text)
        self.assertTrue(lines[1].startswith("ログを書けません。記録なしで動作を続けます"), text)
        self.assertIn(blocker, lines[2])
        self.assertEqual(text.count("ログを書けません"), 1)
        self.shoot(window, "log-unwritable")
        self.close_tool(window)

    def test_fifo_at_the_key_path(self):
        line = sealed_line_with_a_key(self.config)
        key = os.path.join(self.config, "vantrel", "password.key")
        os.unlink(key)
        os.mkfifo(key, 0o600)
        with open(self.ini, "wb") as f:
            f.write(ini_bytes("pop.example.jp", "smtp.example.jp", PC, line, PHONE))
        before = snapshot(self.ini)
        window, _ = self.start()
        text = self.session.message(self.proc.pid, "通常のファイルではありません")
        self.assertIn(key, text)
        found = self.session.read(self.proc.pid)
        self.assertEqual(found["texts"][:3] + found["texts"][4:],
                         ["pop.example.jp", "smtp.example.jp", PC, PHONE])
        self.shoot(window, "key-fifo")
        self.close_tool(window)
        self.assertEqual(snapshot(self.ini), before)
        self.assertTrue(stat.S_ISFIFO(os.lstat(key).st_mode))

    def test_sealed_key_opens_as_a_check_of_the_helper(self):
        # The line made above opens in the real binary, so the FIFO case fails for the FIFO.
        line = sealed_line_with_a_key(self.config)
        with open(self.ini, "wb") as f:
            f.write(ini_bytes("pop.example.jp", "smtp.example.jp", PC, line, PHONE))
        window, _ = self.start()
        time.sleep(0.5)
        found = self.session.read(self.proc.pid)
        self.assertFalse([t for t in found["labels"] if "保存したパスワードを読めませんでした" in t],
                         found["labels"])
        self.close_tool(window)

    def test_no_core_dumps(self):
        # Run as another user: the files in /proc/PID belong to root exactly when the process
        # is not dumpable (exec made it dumpable again after the switch of user), and the core
        # size limit shows in /proc/PID/limits.
        home = os.path.join(self.dir, "home")
        runtime = os.path.join(self.dir, "runtime")
        for d in (home, runtime):
            os.makedirs(d, mode=0o700)
            os.chown(d, OTHER_UID, OTHER_UID)
        os.chmod(self.dir, 0o755)
        os.chown(self.cwd, OTHER_UID, OTHER_UID)

        def drop():
            os.setgroups([])
            os.setgid(OTHER_UID)
            os.setuid(OTHER_UID)
        window, _ = self.start(env={"HOME": home, "XDG_RUNTIME_DIR": runtime,
                                    "XDG_CONFIG_HOME": os.path.join(home, ".config")},
                               preexec=drop)
        with open(f"/proc/{self.proc.pid}/status") as f:
            uids = next(line for line in f if line.startswith("Uid:")).split()[1:]
        self.assertEqual(uids[0], str(OTHER_UID))
        self.assertEqual(os.stat(f"/proc/{self.proc.pid}/status").st_uid, 0,
                         "the process is dumpable")
        with open(f"/proc/{self.proc.pid}/limits") as f:
            core = next(line for line in f if line.startswith("Max core file size")).split()
        self.assertEqual(core[4:6], ["0", "0"], core)
        self.close_tool(window)


class TmpfsMixin:
    def mount_small_disk(self, size="64k"):
        mount = os.path.join(self.dir, "disk")
        os.makedirs(mount)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs",
                               mount], capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {done.stderr.strip()}")
        self.addCleanup(lambda: subprocess.run(["umount", "-l", mount], timeout=30))
        return mount


class SaveTest(FileCase, TmpfsMixin):
    """Faults at the save of a press: the queue is paused and the request sent for real, the
    save fails, the old file stays byte for byte, and the message area says why."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.servers = Harness("--cups", "--mail", "--user", f"{PC}={PC_PASSWORD}",
                              "--user", f"{PHONE}={PHONE_PASSWORD}")

    @classmethod
    def tearDownClass(cls):
        cls.servers.close()
        super().tearDownClass()

    def values(self):
        env = self.servers.env
        return [f"pop3s://localhost:{env['pop3s_port']}", f"localhost:{env['smtp_port']}", PC,
                PC_PASSWORD, PHONE]

    def start_with_servers(self):
        env = self.servers.env
        return self.start(env={"CUPS_SERVER": env["cups_socket"], "SSL_CERT_FILE": env["ca_file"]})

    def press(self, window, menu):
        # Command1's centre: Frame1 at (8, 8), the button at (96, 48) inside it, 113 x 25.
        self.session.x.click(window, 8 + 96 + 56, menu + 8 + 48 + 12)

    def resume(self, window, menu):
        """Leaves the queue running for the next case."""
        self.press(window, menu)
        wait_until(lambda: not self.servers.printer_paused(), 15, "the queue to resume")

    def pause_and_expect(self, reason, name):
        window, menu = self.start_with_servers()
        before = snapshot(self.ini)
        self.press(window, menu)
        wait_until(self.servers.printer_paused, 15, "the queue to pause")
        text = self.session.message(self.proc.pid, reason, timeout=30)
        self.assertIn("設定を保存できませんでした (", text)
        self.assertIn("kovel.ini", text)
        self.shoot(window, name)
        self.assertEqual(snapshot(self.ini), before, "the old file stays byte for byte")
        self.resume(window, menu)
        self.close_tool(window)
        self.assertEqual(snapshot(self.ini), before)

    def type_values(self, window, menu):
        """Types the servers' values into the boxes as a user does; returns them."""
        values = self.values()
        # Frame3 at (8, 192); each box at x = 80 inside it, 209 x 18, at these tops.
        for top, value in zip((48, 72, 96, 120, 176), values):
            self.session.x.click(window, 8 + 80 + 104, menu + 192 + top + 9)
            self.session.x.run("xdotool", "type", "--delay", "20", value)
        found = self.session.read(self.proc.pid)
        self.assertEqual(found["texts"][:3] + found["texts"][4:], values[:3] + values[4:])
        return values

    def test_directory_in_its_place_with_every_value_typed(self):
        os.makedirs(os.path.join(self.ini, "inside"))
        window, menu = self.start_with_servers()
        self.session.message(self.proc.pid, "ディレクトリ")
        self.type_values(window, menu)
        self.press(window, menu)
        wait_until(self.servers.printer_paused, 15, "the queue to pause")
        text = self.session.message(self.proc.pid, "同じ名前のディレクトリ", timeout=30)
        self.assertIn("設定を保存できませんでした (", text)
        self.assertIn("kovel.ini", text)
        self.shoot(window, "directory-save")
        self.assertTrue(os.path.isdir(os.path.join(self.ini, "inside")))
        self.assertEqual(os.listdir(self.cwd), ["kovel.ini"], "no temporary file is left")
        self.resume(window, menu)
        self.close_tool(window)

    def test_full_disk(self):
        self.cwd = self.mount_small_disk()
        self.ini = os.path.join(self.cwd, "kovel.ini")
        with open(self.ini, "wb") as f:
            f.write(ini_bytes(*self.values()))
        with open(os.path.join(self.cwd, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"f" * 4096)
            except OSError:
                pass
        self.pause_and_expect("ディスクに空きがありません", "full-disk")
        self.assertEqual(sorted(os.listdir(self.cwd)), ["filler", "kovel.ini"])

    def test_read_only_disk(self):
        self.cwd = self.mount_small_disk()
        self.ini = os.path.join(self.cwd, "kovel.ini")
        with open(self.ini, "wb") as f:
            f.write(ini_bytes(*self.values()))
        subprocess.run(["mount", "-o", "remount,ro", self.cwd], check=True, timeout=30)
        self.pause_and_expect("読み取り専用のファイルシステム", "read-only-disk")

    def test_read_only_file(self):
        with open(self.ini, "wb") as f:
            f.write(ini_bytes(*self.values()))
        os.chmod(self.ini, 0o444)
        self.pause_and_expect("読み取り専用になっています", "read-only-file")

    def test_own_link_is_replaced_by_a_private_file_and_its_target_is_never_written(self):
        elsewhere = os.path.join(self.dir, "elsewhere.ini")
        with open(elsewhere, "wb") as f:
            f.write(ini_bytes(*self.values()))
        os.symlink(elsewhere, self.ini)
        before = snapshot(elsewhere)
        # A permissive umask, as a shared machine may set: the saved file is still the owner's.
        env = self.servers.env
        window, menu = self.start(env={"CUPS_SERVER": env["cups_socket"],
                                       "SSL_CERT_FILE": env["ca_file"]},
                                  preexec=lambda: os.umask(0))
        self.press(window, menu)
        wait_until(self.servers.printer_paused, 15, "the queue to pause")
        text = self.session.message(self.proc.pid, "リンクを通常のファイルに置き換えて", timeout=30)
        self.assertIn(elsewhere, text)
        self.assertEqual(snapshot(elsewhere), before, "the link's target is never written")
        st = os.lstat(self.ini)
        self.assertTrue(stat.S_ISREG(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
        lines = read_bytes(self.ini).split(b"\r\n")
        self.assertEqual([line.decode() for line in lines[:3] + lines[4:5]],
                         self.values()[:3] + self.values()[4:])
        self.resume(window, menu)
        self.close_tool(window)

    def test_refused_file_is_kept_until_every_value_is_typed(self):
        garbage = bytes((i * 167 + 13) % 256 for i in range(600))
        with open(self.ini, "wb") as f:
            f.write(garbage)
        window, menu = self.start_with_servers()
        self.session.message(self.proc.pid, "テキストとして読めません")

        # A press with the empty boxes is refused before anything happens: no pause, and the
        # unreadable file is left as it was.
        self.press(window, menu)
        self.session.message(self.proc.pid, "「POP」が空です")
        self.assertFalse(self.servers.printer_paused())
        self.shoot(window, "kept")
        self.assertEqual(read_bytes(self.ini), garbage)

        # Every box typed by the user: the next pause saves them, whole.
        values = self.type_values(window, menu)
        self.press(window, menu)
        wait_until(self.servers.printer_paused, 15, "the queue to pause again")
        saved = wait_until(lambda: (b := read_bytes(self.ini)) != garbage and b, 20,
                           "the settings to be saved")
        lines = saved.split(b"\r\n")
        self.assertEqual(len(lines), 6, saved)
        self.assertEqual([line.decode() for line in lines[:3] + lines[4:5]],
                         values[:3] + values[4:])
        self.assertTrue(lines[3].startswith(b"vantrel-sealed:v1:"))
        self.assertEqual(stat.S_IMODE(os.stat(self.ini).st_mode), 0o600)
        self.resume(window, menu)
        self.close_tool(window)


if __name__ == "__main__":
    unittest.main(verbosity=2)
