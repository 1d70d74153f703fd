#!/usr/bin/python3
"""Runs one Windows test program under Wine beside the private servers of tests/support:

    with_servers.py --dir DIR [testenv.py options] -- PROGRAM [ARGS...]

starts testenv.py with the options given, waits for it to be ready, runs `wine PROGRAM ARGS`
with CUPS_SERVER pointing at the private cupsd and VANTREL_WINE_PRINTER naming its default
queue (with --cups), the mail servers' host, ports, CA file and Maildirs in VANTREL_* variables
(with --mail), and stops the servers again (by quitting testenv.py) whatever the program did. Exits with
the program's exit code. With VANTREL_WINEBOOT set, the Wine prefix is made first."""

import json
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
testenv = os.path.join(here, "..", "support", "testenv.py")


def main():
    args = sys.argv[1:]
    if "--" not in args:
        sys.exit("usage: with_servers.py --dir DIR [testenv options] -- PROGRAM [ARGS...]")
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    directory = options[options.index("--dir") + 1]
    shutil.rmtree(directory, ignore_errors=True)
    servers = subprocess.Popen([sys.executable, testenv] + options, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    try:
        line = servers.stdout.readline().strip()
        if line != "ready":
            print(f"the servers did not start (testenv.py said {line!r})", file=sys.stderr)
            return 1
        with open(os.path.join(directory, "env.json"), encoding="utf-8") as f:
            env_json = json.load(f)
        env = dict(os.environ)
        if "cups_socket" in env_json:
            env["CUPS_SERVER"] = env_json["cups_socket"]
            env["VANTREL_WINE_PRINTER"] = env_json["printer"]
        if "pop3_port" in env_json:
            for key in ("mail_host", "pop3_port", "pop3s_port", "smtp_port", "smtps_port",
                        "ca_file"):
                env["VANTREL_" + key.upper()] = str(env_json[key])
            for address, maildir in env_json["maildirs"].items():
                env["VANTREL_MAILDIR_" + address.split("@")[0].upper()] = maildir
        if os.environ.get("VANTREL_WINEBOOT"):
            subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=120)
        return subprocess.run(["wine"] + command, env=env).returncode
    finally:
        try:
            servers.stdin.write("quit\n")
            servers.stdin.close()
        except BrokenPipeError:
            pass
        try:
            servers.wait(timeout=30)
        except subprocess.TimeoutExpired:
            servers.kill()
            servers.wait()


if __name__ == "__main__":
    sys.exit(main())
