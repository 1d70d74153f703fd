"""Reads the real binary's window as a screen reader does, through AT-SPI on a private bus.

    session = a11y.session(x.env)         # one private session bus per test process
    proc = subprocess.Popen([BINARY], env=session.env_for(extra_env), ...)
    app = session.app(proc.pid)           # waits for the tool to show up
    app.message()                         # Label7's text; app.printer_name() is Label3's
    app.boxes()                           # the five boxes' texts, top to bottom
    box = app.wait_alert(); box.text(); box.press("OK")

pyatspi binds to the bus it finds when first imported, so the bus is made before the import and
lives until the process ends."""
import atexit
import os
import subprocess
import time

_session = None


class A11ySession:
    def __init__(self, base_env):
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=base_env, capture_output=True,
                             text=True, check=True, timeout=30).stdout
        values = {}
        for line in out.splitlines():
            if "=" in line:
                key, _, value = line.partition("=")
                values[key.strip()] = value.strip().rstrip(";").strip("'")
        self.address = values["DBUS_SESSION_BUS_ADDRESS"]
        self.bus_pid = int(values["DBUS_SESSION_BUS_PID"])
        self.base_env = dict(base_env, DBUS_SESSION_BUS_ADDRESS=self.address)
        # Starts the accessibility bus, so the tool finds it at start and exposes its tree.
        subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply",
                        "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=self.base_env,
                       capture_output=True, check=True, timeout=30)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        os.environ["DISPLAY"] = base_env.get("DISPLAY", "")
        import pyatspi  # noqa: PLC0415 - must see the private bus

        self.pyatspi = pyatspi

    def env_for(self, env):
        """`env` (an X session's environment and more) with the bus and accessibility on."""
        return dict(env, DBUS_SESSION_BUS_ADDRESS=self.address,
                    QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")

    def app(self, pid, timeout=15.0):
        """The application object of process `pid` once its window is in the tree."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            desktop = self.pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                try:
                    candidate = desktop.getChildAtIndex(i)
                    if candidate is not None and candidate.get_process_id() == pid \
                            and candidate.childCount > 0:
                        return App(self, candidate)
                except Exception:  # noqa: BLE001 - an application that just went away
                    continue
            time.sleep(0.1)
        raise TimeoutError(f"process {pid} did not appear in the accessibility tree")

    def close(self):
        try:
            os.kill(self.bus_pid, 15)
        except ProcessLookupError:
            pass


def session(base_env):
    """The process's one private accessibility session, made at the first call."""
    global _session
    if _session is None:
        _session = A11ySession(base_env)
        atexit.register(_session.close)
    return _session


def _walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:  # noqa: BLE001 - the tree changed under us
            continue
        yield from _walk(child, depth + 1)


def _role(node):
    return node.getRoleName()


def _label_text(node, frame_caption):
    # Qt names an empty label after the group box it sits in; that is no text of its own.
    return "" if node.name == frame_caption else node.name


def _showing(node, pyatspi):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def _y(node, pyatspi):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y


def _x(node, pyatspi):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x


class Alert:
    def __init__(self, session, node):
        self._s = session
        self.node = node

    def title(self):
        return self.node.name

    def text(self):
        """The box's message (its longest label)."""
        labels = [n.name for n in _walk(self.node) if _role(n) == "label" and n.name]
        return max(labels, key=len) if labels else ""

    def buttons(self):
        return [n.name for n in _walk(self.node) if _role(n) == "push button"]

    def press(self, name):
        for n in _walk(self.node):
            if _role(n) == "push button" and n.name == name:
                n.queryAction().doAction(0)
                return
        raise LookupError(f"no button {name!r} in {self.buttons()}")


class App:
    def __init__(self, session, node):
        self._s = session
        self.node = node

    def _frames(self):
        return [n for n in _walk(self.node) if _role(n) in ("panel", "grouping", "filler")]

    def _frame(self, caption):
        for n in _walk(self.node):
            if n.name == caption and _role(n) != "label":
                return n
        raise LookupError(f"no frame {caption!r}")

    def window(self):
        for i in range(self.node.childCount):
            child = self.node.getChildAtIndex(i)
            if _role(child) == "frame":
                return child
        raise LookupError("no main window")

    def labels(self, frame=None):
        root = self._frame(frame) if frame else self.window()
        return [n.name for n in _walk(root)
                if _role(n) == "label" and _showing(n, self._s.pyatspi)]

    def message(self):
        """Label7, the one label in the frame 「メッセージ」."""
        labels = [n for n in _walk(self._frame("メッセージ")) if _role(n) == "label"]
        if len(labels) != 1:
            raise LookupError(f"expected one label in the message frame, got {len(labels)}")
        return _label_text(labels[0], "メッセージ")

    def printer_name(self):
        """Label3: the label beside 「プリンタ名」 in the frame 「プリンタ」."""
        p = self._s.pyatspi
        labels = [n for n in _walk(self._frame("プリンタ"))
                  if _role(n) == "label" and _showing(n, p)]
        caption = next(n for n in labels if n.name == "プリンタ名")
        row = [n for n in labels if n is not caption and abs(_y(n, p) - _y(caption, p)) < 4]
        if len(row) != 1:
            raise LookupError("no label beside 「プリンタ名」")
        return _label_text(row[0], "プリンタ")

    def button(self):
        return next(n for n in _walk(self.window()) if _role(n) == "push button")

    def button_caption(self):
        return self.button().name

    def button_enabled(self):
        return self.button().getState().contains(self._s.pyatspi.STATE_ENABLED)

    def _boxes(self):
        p = self._s.pyatspi
        boxes = [n for n in _walk(self._frame("メールアドレス"))
                 if _role(n) in ("text", "password text", "entry")]
        return sorted(boxes, key=lambda n: _y(n, p))

    def boxes(self):
        """The five boxes' texts, top to bottom (the password box gives its masked text)."""
        result = []
        for n in self._boxes():
            t = n.queryText()
            result.append(t.getText(0, -1))
        return result

    def box_has_focus(self):
        """Whether the keyboard focus is in one of the five boxes."""
        p = self._s.pyatspi
        return any(n.getState().contains(p.STATE_FOCUSED) for n in self._boxes())

    def focused_box(self):
        """The index (0 to 4, top to bottom) of the box holding the keyboard focus, or None."""
        p = self._s.pyatspi
        found = [i for i, n in enumerate(self._boxes()) if n.getState().contains(p.STATE_FOCUSED)]
        return found[0] if found else None

    def alert(self):
        for i in range(self.node.childCount):
            try:
                child = self.node.getChildAtIndex(i)
            except Exception:  # noqa: BLE001
                continue
            if child is not None and _role(child) in ("alert", "dialog"):
                return Alert(self._s, child)
        return None

    def wait_alert(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.alert()
            if found is not None:
                return found
            time.sleep(0.1)
        raise TimeoutError("no message box appeared")

    def wait_message(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        text = None
        while time.monotonic() < deadline:
            text = self.message()
            if predicate(text):
                return text
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}; the message area shows {text!r}")
