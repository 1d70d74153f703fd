#!/usr/bin/python3
"""Runs one Windows test program under Wine in a fresh prefix of its own:

    with_own_prefix.py PREFIX -- PROGRAM [ARGS...]

makes PREFIX anew, runs `wine PROGRAM ARGS` there, then waits for that prefix's wineserver to
end, which it does once every Wine process the program started has ended; one left running
fails the test, and the prefix's wineserver is then stopped (it serves only this prefix).
Exits with the program's exit code otherwise."""

import os
import shutil
import subprocess
import sys


def main():
    args = sys.argv[1:]
    if len(args) < 3 or args[1] != "--":
        sys.exit("usage: with_own_prefix.py PREFIX -- PROGRAM [ARGS...]")
    prefix, command = args[0], args[2:]
    shutil.rmtree(prefix, ignore_errors=True)
    env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=120)
    code = subprocess.run(["wine"] + command, env=env).returncode
    try:
        subprocess.run(["wineserver", "-w"], env=env, timeout=30)
    except subprocess.TimeoutExpired:
        print("a Wine process was still running after the test", file=sys.stderr)
        subprocess.run(["wineserver", "-k"], env=env, timeout=30)
        return 1
    return code


if __name__ == "__main__":
    sys.exit(main())
