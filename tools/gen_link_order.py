#!/usr/bin/python3
"""Writes the function order of the simulator's static image (tools/link_order.txt).

The simulator's resident set is mostly code pages: the host maps the pages around every
page a run touches, so code that every run uses, spread over the whole image, keeps
nearly all of it resident. Linking the functions that runs actually execute next to each
other (ld.lld --symbol-ordering-file) keeps them in a few pages and leaves the rest of
the image untouched.

This script runs programs under valgrind's callgrind with an optimised build and lists
the functions they executed: first those of the empty program (every run executes them),
then the others, the ones used by more programs first. Functions that no longer exist
are skipped by the linker, so a stale list only packs less well; regenerate it after
large changes:

    tools/gen_link_order.py --tarnwick build-bench/tarnwick

Programs: an empty one, every benchmark of bench/ at a small size, and the corpus
programs of tests/py given with --corpus (default: a sample of each area).
"""
import argparse
import bisect
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE_RE = re.compile(r"^N = (\d+)", re.M)
FN_RE = re.compile(r"^c?fn=\(\d+\) (\S+)")


def symbol_table(tarnwick):
    """(addresses, names) of the image's code symbols, sorted by address."""
    out = subprocess.run(["nm", "-n", "--defined-only", tarnwick], capture_output=True, text=True).stdout
    syms = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwW":
            syms.append((int(parts[0], 16), parts[2]))
    syms.sort()
    return [a for a, _ in syms], [n for _, n in syms]


def executed(tarnwick, path, cwd, timeout, symbols):
    """The mangled names of the functions one run of the program executed. Code that the
    profiler names only by address (local symbols of the C runtime, the PC thunks of the
    C library) is named by the symbol it lies in, so that it is ordered too."""
    with tempfile.NamedTemporaryFile(suffix=".cg", delete=False) as f:
        out = f.name
    try:
        subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out,
                        tarnwick, "run", path], cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=timeout)
        names = set()
        with open(out, errors="replace") as f:
            for line in f:
                m = FN_RE.match(line)
                if not m:
                    continue
                name = m.group(1)
                if name.startswith("0x"):
                    addrs, syms = symbols
                    i = bisect.bisect_right(addrs, int(name, 16)) - 1
                    if i < 0:
                        continue
                    name = syms[i]
                names.add(name)
        return names
    except subprocess.TimeoutExpired:
        return set()
    finally:
        os.unlink(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tarnwick", default=os.path.join(ROOT, "build-bench", "tarnwick"))
    ap.add_argument("--out", default=os.path.join(ROOT, "tools", "link_order.txt"))
    ap.add_argument("--scale", type=float, default=0.02, help="benchmark sizes are multiplied by this")
    ap.add_argument("--corpus", nargs="*", help="corpus programs (default: up to 4 of each tests/py area)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()
    args.tarnwick = os.path.abspath(args.tarnwick)  # the programs run in a temporary folder

    with tempfile.TemporaryDirectory(prefix="tw-order-") as tmp:
        write_order(args, tmp)


def write_order(args, tmp):
    empty = os.path.join(tmp, "empty.py")
    open(empty, "w").close()
    programs = []
    bench = os.path.join(ROOT, "bench")
    for name in sorted(os.listdir(bench)):
        if not name.endswith(".py") or name == "run.py":
            continue
        with open(os.path.join(bench, name)) as f:
            text = f.read()
        text = SIZE_RE.sub(lambda m: "N = %d" % max(1, int(int(m.group(1)) * args.scale)), text, count=1)
        path = os.path.join(tmp, name)
        with open(path, "w") as f:
            f.write(text)
        programs.append((path, tmp))
    corpus = args.corpus
    if corpus is None:
        corpus = []
        top = os.path.join(ROOT, "tests", "py")
        for area in sorted(os.listdir(top)):
            d = os.path.join(top, area)
            if os.path.isdir(d):
                corpus += [os.path.join(d, n) for n in sorted(os.listdir(d)) if n.endswith(".py")][:4]
    programs += [(os.path.abspath(p), os.path.dirname(os.path.abspath(p))) for p in corpus]

    symbols = symbol_table(args.tarnwick)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        first = pool.submit(executed, args.tarnwick, empty, tmp, 120, symbols)
        runs = list(pool.map(lambda pc: executed(args.tarnwick, pc[0], pc[1], 300, symbols), programs))
        always = first.result()
    if not always:
        sys.exit("gen_link_order.py: the empty program executed nothing (is valgrind installed?)")
    uses = collections.Counter()
    for names in runs:
        uses.update(names - always)
    order = sorted(always) + [n for n, _ in sorted(uses.items(), key=lambda kv: (-kv[1], kv[0]))]
    with open(args.out, "w") as f:
        f.write("\n".join(order) + "\n")
    print("gen_link_order.py: %d functions (%d in every run) from %d programs -> %s"
          % (len(order), len(always), len(programs) + 1, os.path.relpath(args.out, ROOT)))


if __name__ == "__main__":
    main()
