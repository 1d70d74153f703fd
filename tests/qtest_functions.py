"""Fails when the test functions CMake read from a Qt Test program's source (one CTest entry
each) are not the functions the program itself lists with -functions: a function missed there
would never run, a name that is no function would fail only as "unknown function".
Usage: qtest_functions.py PROGRAM FUNCTION..."""
import re
import subprocess
import sys


def main():
    program, listed = sys.argv[1], set(sys.argv[2:])
    run = subprocess.run([program, "-functions"], capture_output=True, text=True, timeout=20)
    if run.returncode != 0:
        print(f"{program} -functions failed ({run.returncode}):\n{run.stdout}{run.stderr}")
        return 1
    own = {m.group(1) for m in re.finditer(r"^\s*([A-Za-z_]\w*)\(\)\s*$", run.stdout, re.M)}
    print(f"{len(own)} functions in the program, {len(listed)} CTest entries")
    for name in sorted(own - listed):
        print(f"  without a CTest entry: {name}")
    for name in sorted(listed - own):
        print(f"  a CTest entry for no function: {name}")
    return 0 if own and own == listed else 1


if __name__ == "__main__":
    sys.exit(main())
