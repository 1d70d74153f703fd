"""Fails when a CTest test lacks a property every test must declare:
  timeout  a TIMEOUT (so a hang would only end at ctest's limit);
  skip     SKIP_REGULAR_EXPRESSION or SKIP_RETURN_CODE (so a case whose server is missing would
           read as passed).
Usage: every_test_declares.py timeout|skip CTEST BUILD_DIR"""
import json
import subprocess
import sys

CHECKS = {
    "timeout": ("without a TIMEOUT", "no TIMEOUT",
                lambda props: bool(props.get("TIMEOUT"))),
    "skip": ("whose skips would read as passed", "no skip pattern",
             lambda props: bool(props.get("SKIP_REGULAR_EXPRESSION"))
             or "SKIP_RETURN_CODE" in props),
}


def main():
    (summary, label, declared), ctest, build = CHECKS[sys.argv[1]], sys.argv[2], sys.argv[3]
    out = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True,
                         text=True, check=True, timeout=20).stdout
    tests = json.loads(out)["tests"]
    missing = [test["name"] for test in tests
               if not declared({p["name"]: p["value"] for p in test.get("properties", [])})]
    print(f"{len(tests)} tests, {len(missing)} {summary}")
    for name in missing:
        print(f"  {label}: {name}")
    if not tests:
        print("no tests found")
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
