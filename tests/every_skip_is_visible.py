"""Fails when a CTest test has no way to report a skip (SKIP_REGULAR_EXPRESSION or
SKIP_RETURN_CODE), so that a case whose server is missing would read as passed."""
import json
import subprocess
import sys


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    out = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True,
                         text=True, check=True, timeout=20).stdout
    tests = json.loads(out)["tests"]
    missing = []
    for test in tests:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if not props.get("SKIP_REGULAR_EXPRESSION") and "SKIP_RETURN_CODE" not in props:
            missing.append(test["name"])
    print(f"{len(tests)} tests, {len(missing)} whose skips would read as passed")
    for name in missing:
        print(f"  no skip pattern: {name}")
    if not tests:
        print("no tests found")
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
