"""Time to first paint and peak memory of the real binary in Xvfb, over a few starts.

First paint is taken as the moment the window is mapped and Label6's light-blue heading can be
read back from the X server; peak memory is the process's VmHWM just before it is closed.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from xsession import XSession  # noqa: E402


def heading_painted(x, window, menu_height):
    return x.live_pixel(window, 100, menu_height + 224) == (192, 192, 255)


def one_start(x, binary, workdir):
    env = dict(x.env, XDG_CONFIG_HOME=os.path.join(workdir, "config"),
               CUPS_SERVER=os.path.join(workdir, "none.sock"))
    start = time.monotonic()
    proc = subprocess.Popen([binary], cwd=workdir, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        window = x.find_window(pid=proc.pid, timeout=20)
        mapped = time.monotonic() - start
        _, _, _, height = x.geometry(window)
        while not heading_painted(x, window, height - 408):
            if time.monotonic() - start > 20:
                raise TimeoutError("the window was never painted")
        painted = time.monotonic() - start
        time.sleep(0.5)  # let it settle; peak memory includes the idle window
        with open(f"/proc/{proc.pid}/status") as f:
            hwm_kb = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
        x.close_and_wait(window, proc)
        return mapped, painted, hwm_kb / 1024.0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    x = XSession()
    try:
        results = []
        with tempfile.TemporaryDirectory() as workdir:
            with open(os.path.join(workdir, "kovel.ini"), "wb") as f:
                f.write(b"pop.example.test\r\nsmtp.example.test\r\npc@example.test\r\n\r\n"
                        b"phone@example.test\r\n")
            one_start(x, binary, workdir)  # warm the font and file caches
            for _ in range(runs):
                results.append(one_start(x, binary, workdir))
        mapped = [r[0] * 1000 for r in results]
        painted = [r[1] * 1000 for r in results]
        rss = [r[2] for r in results]
        print(f"startup over {runs} runs (Xvfb):")
        print(f"  window mapped   median {statistics.median(mapped):6.1f} ms  (min {min(mapped):.1f}, max {max(mapped):.1f})")
        print(f"  first paint     median {statistics.median(painted):6.1f} ms  (min {min(painted):.1f}, max {max(painted):.1f})"
              "")
        print(f"  peak RSS        median {statistics.median(rss):6.1f} MB  (max {max(rss):.1f})")
    finally:
        x.close()


if __name__ == "__main__":
    main()
