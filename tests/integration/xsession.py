"""A private Xvfb and the few X operations the binary tests need (find, type, copy, close, shoot)."""
import os
import subprocess
import tempfile
import time

from Xlib import X, display as xdisplay, protocol

from harness import ProgramRun, sanitizer_report


class XSession:
    def __init__(self, width=1024, height=768):
        self._tmp = tempfile.TemporaryDirectory(prefix="vantrel-x-")
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        self._holders = []
        self._binaries = []
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                        XDG_RUNTIME_DIR=self._tmp.name)
        os.chmod(self._tmp.name, 0o700)

    def start_binary(self, args, **popen_args):
        """Starts the program under test in this display, keeping its stderr for close() to read."""
        popen_args.setdefault("env", self.env)
        log = os.path.join(self._tmp.name, f"stderr-{len(self._binaries)}.log")
        run = ProgramRun(args, log, **popen_args)
        self._binaries.append(run)
        return run.proc

    def close(self):
        # A sanitizer report from the program fails the test that started it (unittest counts an
        # exception from a cleanup as an error), with the whole stderr to read.
        stderr = "\n".join(run.finish() for run in self._binaries)
        report = sanitizer_report(stderr)
        for holder in self._holders:
            if holder.poll() is None:
                holder.kill()
            holder.wait()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._tmp.cleanup()
        if report:
            raise AssertionError(f"sanitizer report from the program under test: {report}\n{stderr}")

    def run(self, *args, check=True, timeout=30):
        return subprocess.run(list(args), env=self.env, check=check, timeout=timeout,
                              capture_output=True, text=True)

    def find_window(self, name="^Vantrel$", pid=None, timeout=15.0):
        """The id of the first visible window whose title matches, waiting for it to map."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            args = ["xdotool", "search", "--onlyvisible", "--name", name]
            if pid is not None:
                # --all: by default xdotool matches either condition, so another tool's window.
                args = ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                        "--name", name]
            found = self.run(*args, check=False).stdout.split()
            if found:
                return int(found[0])
            time.sleep(0.02)
        raise TimeoutError(f"no window named {name}")

    def geometry(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(window)).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def key(self, window, *keys):
        self.run("xdotool", "key", "--window", str(window), "--delay", "30", *keys)

    def click(self, window, x, y):
        self.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")

    def clear_clipboard(self):
        """Owns the clipboard with an empty text until another client takes it."""
        holder = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "/dev/null"],
                                  env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._holders.append(holder)
        time.sleep(0.1)

    def clipboard(self):
        return self.run("xclip", "-o", "-selection", "clipboard", check=False).stdout

    def screenshot(self, window, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.run("import", "-window", str(window), path)
        return path

    def pixel(self, path, x, y):
        out = self.run("convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:").stdout
        return out.strip()

    def live_pixel(self, window, x, y):
        """(r, g, b) of one pixel as the X server holds it now; None while it cannot be read."""
        d = xdisplay.Display(self.display)
        try:
            w = d.create_resource_object("window", window)
            image = w.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
            data = image.data
            return data[2], data[1], data[0]  # 32-bit BGRX on Xvfb's 24-bit visual
        except Exception:  # noqa: BLE001 - not mapped yet, or gone
            return None
        finally:
            d.close()

    def close_and_wait(self, window, proc, timeout=10.0):
        """Closes the window as a user would and returns the process's exit code."""
        self.close_window(window)
        return proc.wait(timeout)

    def close_window(self, window):
        """What a window manager does on the title bar's close button: WM_DELETE_WINDOW."""
        d = xdisplay.Display(self.display)
        try:
            w = d.create_resource_object("window", window)
            protocols = d.intern_atom("WM_PROTOCOLS")
            delete = d.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(event, event_mask=X.NoEventMask)
            # A round trip, so the server has handled the request before we hang up.
            d.sync()
        finally:
            d.close()
