#!/usr/bin/python3
"""The run command's heap profile: after the program, a census by type of the largest
live heap seen after a collection, on standard error; the program's own output and exit
status are unchanged.

Usage: test_heap_profile.py --tarnwick PATH
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

PROGRAM = """
import gc
class Thing:
    def __init__(self, i):
        self.a = i
        self.b = i + 1
        self.c = None
things = [Thing(i) for i in range(5000)]
junk = ["x%d" % i for i in range(3000)]
junk = None
gc.collect()
print(len(things))
raise SystemExit(3)
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwick", required=True)
    args = ap.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "prog.py")
        with open(path, "w") as f:
            f.write(PROGRAM)
        p = subprocess.run([args.tarnwick, "run", "--heap-profile", path], capture_output=True, timeout=60)
        out, err = p.stdout.decode(), p.stderr.decode()
        if p.returncode != 3 or out.strip() != "5000":
            failures.append("program result changed: status %d, output %r" % (p.returncode, out))
        head = re.search(r"heap profile: (\d+) collections; largest live heap ([\d.]+) MB", err)
        if not head or int(head.group(1)) < 1:
            failures.append("no profile header in %r" % err)
        rows = {}
        for line in err.splitlines():
            cols = line.split()
            if len(cols) == 7 and cols[1].isdigit():
                rows[cols[0]] = cols
        # Each instance is one object of the class, its member table one buffer charged to it.
        thing = rows.get("Thing")
        if not thing or thing[1] != "5000" or thing[3] != "5000":
            failures.append("no census row for 5000 Things with their member tables: %r" % err)
        if "list" not in rows:
            failures.append("the list of things is not in the census: %r" % err)
        # Garbage dropped before the collection is not counted.
        if "str" in rows and int(rows["str"][1]) >= 3000:
            failures.append("dead strings counted: %r" % rows["str"])
        # Without the option nothing is printed.
        p = subprocess.run([args.tarnwick, "run", path], capture_output=True, timeout=60)
        if p.stderr:
            failures.append("stderr without --heap-profile: %r" % p.stderr)
    for f in failures:
        print("FAIL", f)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
