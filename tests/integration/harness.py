"""Runs tests/support/testenv.py as a child and talks to it line by line."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")


# What AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer and ThreadSanitizer print when
# they find a fault.
SANITIZER_REPORT = re.compile(
    r"^(==\d+==\s*ERROR: \w*Sanitizer|.*: runtime error: |SUMMARY: \w*Sanitizer"
    r"|WARNING: ThreadSanitizer)", re.MULTILINE)



def wait_until(predicate, timeout, what):
    """The predicate's first true value within timeout; a test failure if none comes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def read_bytes(path):
    """The file's bytes, or b"" while it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""

def sanitizer_report(text):
    """The first sanitizer report line in a program's stderr, or None."""
    found = SANITIZER_REPORT.search(text)
    return found.group(0) if found else None


def program_env(env=None):
    """The environment for the program under test (the real binary)."""
    env = dict(env or os.environ)
    if "ASAN_OPTIONS" in env:
        # Whole stacks at each allocation, so a leak suppression in .ci/lsan.supp can name the
        # exact library frame: the fast unwinder stops at the first library built without frame
        # pointers. Only for the binary: it slows every allocation, too much for the other tests.
        env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
    return env


class ProgramRun:
    """The program under test, started with its stderr kept in a file for sanitizer reports."""

    def __init__(self, args, log_path, **popen_args):
        self.name = args[0]
        self._log = open(log_path, "w+b")
        env = program_env(popen_args.pop("env", None))
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=self._log, env=env,
                                     **popen_args)

    def finish(self):
        """Ends the program if it still runs and returns its stderr under its name."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self._log.closed:
            self._log.seek(0)
            self._text = self._log.read().decode(errors="replace")
            self._log.close()
        return f"--- stderr of {self.name}\n{self._text}"

    def check(self):
        """Raises AssertionError with the whole stderr when it holds a sanitizer report."""
        stderr = self.finish()
        report = sanitizer_report(stderr)
        if report:
            raise AssertionError(f"sanitizer report from the program under test: {report}\n{stderr}")


class Harness:
    def __init__(self, *args):
        self._tmp = tempfile.TemporaryDirectory(prefix="vantrel-servers-")
        self.dir = self._tmp.name
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SUPPORT, "testenv.py"), "--dir", self.dir, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            self.close()
            raise RuntimeError(f"the test servers did not start: {line!r}")
        self.env_file = os.path.join(self.dir, "env.json")
        with open(self.env_file) as f:
            self.env = json.load(f)

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def lp(self, *args, check=True):
        return subprocess.run(list(args[:1]) + ["-h", self.env["cups_socket"]] + list(args[1:]),
                              capture_output=True, text=True, check=check, timeout=30,
                              env=dict(os.environ, LC_ALL="C"))

    def printer_paused(self, name=None):
        out = self.lp("lpstat", "-p", name or self.env["printer"]).stdout
        return "disabled" in out

    def pending_jobs(self):
        return self.lp("lpstat", "-o", check=False).stdout.split("\n")[:-1]

    def phone(self, *args):
        return subprocess.run(["/usr/bin/python3", os.path.join(SUPPORT, "phone.py"),
                               "--env", self.env_file, *args],
                              capture_output=True, text=True, timeout=60)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.stdin.close()
                self.proc.wait(20)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.terminate()
                self.proc.wait(10)
        self.proc.stdout.close()
        self._tmp.cleanup()
