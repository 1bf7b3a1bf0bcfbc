#!/usr/bin/python3
"""Runs the benchmark programs of this folder under our interpreter and under CPython.

Each benchmark is a self-contained program whose size is the line `N = <int>` near its
top; --scale multiplies it (the program is copied to a temporary folder with the new
size). Each program prints a small check value; the two interpreters must print the
same text, otherwise the row is marked and left out of the mean.

Timing mode (default): every program runs --runs times as a whole process under each
interpreter; the table shows the median processor time (user + system, from
/usr/bin/time; wall-clock time where that is missing) of each, the ratio CPython /
ours (above 1 means ours is faster), the peak resident set of each process, and the
geometric mean of the ratios over the rows that ran and agreed.

Memory: the figure is the peak resident set size (ru_maxrss of the child), that is,
the pages the process actually touched: code, libraries, the C stack and the heap.
Our simulator reserves the simulated board's RAM regions as address space up front;
untouched pages of those regions are not resident, so they do not count, while the
parts the collected heap really uses do. The 'empty' row is an empty program: the
fixed cost of each process before any benchmark work (for ours almost all of it is the
pages of the host's shared libraries, libc and the C++ runtime). '+mem%' compares what
each benchmark adds above its interpreter's empty program.

Instruction mode (--callgrind): runs each program once under valgrind's callgrind
and prints the instructions executed (Ir). Counts are stable from run to run, so they
compare commits: --save FILE writes them as JSON and --compare FILE prints the change
against such a file. --callgrind-cpython counts CPython too (slow).
"""
import argparse
import json
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CPYTHON = "/usr/bin/python3"
SIZE_RE = re.compile(r"^N = (\d+)", re.M)


def benchmarks(only):
    names = sorted(f[:-3] for f in os.listdir(HERE) if f.endswith(".py") and f != "run.py")
    if only:
        wanted = set(only.split(","))
        unknown = wanted - set(names)
        if unknown:
            sys.exit("run.py: no benchmark named " + ", ".join(sorted(unknown)))
        names = [n for n in names if n in wanted]
    return names


def prepare(name, scale, tmpdir):
    """Copies the program with its size scaled; returns the path to run."""
    with open(os.path.join(HERE, name + ".py")) as f:
        text = f.read()
    m = SIZE_RE.search(text)
    if m and scale != 1.0:
        n = max(1, int(round(int(m.group(1)) * scale)))
        text = text[: m.start(1)] + str(n) + text[m.end(1):]
    path = os.path.join(tmpdir, name + ".py")
    with open(path, "w") as f:
        f.write(text)
    return path


TIME = "/usr/bin/time"


def run_measured(argv, timeout, tmpdir):
    """Runs a process; returns (seconds, peak RSS in KiB, exit status, output).

    The time is the processor time of the process (user + system) when /usr/bin/time
    is there, else the wall-clock time: on a shared machine it varies far less.

    The peak comes from /usr/bin/time, not from our own wait4: the kernel carries the
    peak of the image a process had before exec into its figure, and a child of this
    (large) Python process would report at least this process's size."""
    rss_file = os.path.join(tmpdir, "rss.txt")
    cmd = ([TIME, "-q", "-f", "%M %U %S", "-o", rss_file] if os.access(TIME, os.X_OK) else []) + argv
    t0 = time.perf_counter()
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None, "timeout", ""
    t1 = time.perf_counter()
    rss = None
    if cmd[0] == TIME:
        with open(rss_file) as f:
            last = f.read().strip().splitlines()[-1].split()
        rss = int(last[0])
        return float(last[1]) + float(last[2]), rss, p.returncode, p.stdout.decode("utf-8", "replace")
    return t1 - t0, rss, p.returncode, p.stdout.decode("utf-8", "replace")


def interpreters(build):
    ours = os.path.join(build, "tarnwick")
    if not os.path.isabs(ours):
        ours = os.path.join(ROOT, ours)
    if not os.access(ours, os.X_OK):
        sys.exit("run.py: no interpreter at " + ours + " (build it first, or use ./tw bench)")
    return {"ours": lambda p: [ours, "run", p], "cpython": lambda p: [CPYTHON, p]}


def fmt_kib(k):
    return "%.1fM" % (k / 1024.0) if k is not None else "-"


def timing(args, names, interp, tmpdir):
    rows = []
    empty = os.path.join(tmpdir, "empty.py")
    with open(empty, "w") as f:
        f.write("pass\n")
    header = "%-14s %9s %9s %7s %8s %8s %6s %6s  %s" % ("benchmark", "cpython", "ours", "ratio", "cpy mem",
                                                        "our mem", "mem%", "+mem%", "check")
    print(header)
    print("-" * len(header))
    ratios = []
    mem_fracs = []
    base = (None, None)
    for name in ["empty"] + names:
        path = empty if name == "empty" else prepare(name, args.scale, tmpdir)
        res = {}
        for which in ("cpython", "ours"):
            times, rss, outs, status = [], [], set(), None
            for _ in range(args.runs):
                t, m, st, out = run_measured(interp[which](path), args.timeout, tmpdir)
                status = st
                if st != 0:
                    outs.add(out.strip().splitlines()[-1] if out.strip() else str(st))
                    break
                times.append(t)
                rss.append(m)
                outs.add(out.strip())
            res[which] = (statistics.median(times) if times and status == 0 else None,
                          max(rss) if rss else None, status, outs)
        ct, cm, cst, couts = res["cpython"]
        ot, om, ost, oouts = res["ours"]
        note = ""
        agree = cst == 0 and ost == 0 and len(couts) == 1 and couts == oouts
        if cst != 0:
            note = "cpython failed: " + " ".join(couts)[:60]
        elif ost != 0:
            note = "ours failed (%s): %s" % (ost, " ".join(oouts)[:60])
        elif not agree:
            note = "MISMATCH: cpython %r ours %r" % (" ".join(couts)[:40], " ".join(oouts)[:40])
        else:
            note = next(iter(couts))[:40]
        ratio = ct / ot if ct and ot else None
        memp = 100.0 * om / cm if om and cm else None
        if name == "empty":
            base = (cm, om)
        # memory above each interpreter's empty program: what the benchmark itself costs
        growp = None
        if name != "empty" and om and cm and base[0] and base[1] and cm > base[0]:
            growp = 100.0 * max(0, om - base[1]) / (cm - base[0])
        if name != "empty" and agree and ratio:
            ratios.append(ratio)
            mem_fracs.append(om / cm)
        print("%-14s %9s %9s %7s %8s %8s %6s %6s  %s" % (
            name, "%.3fs" % ct if ct is not None else "-", "%.3fs" % ot if ot is not None else "-",
            "%.2f" % ratio if ratio else "-", fmt_kib(cm), fmt_kib(om),
            "%.0f%%" % memp if memp else "-", "%.0f%%" % growp if growp is not None else "-", note))
        sys.stdout.flush()
        rows.append({"name": name, "cpython_s": ct, "ours_s": ot, "ratio": ratio, "cpython_kib": cm,
                     "ours_kib": om, "agree": agree, "note": note})
    if ratios:
        gm = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("-" * len(header))
        print("geometric mean of ratios over %d benchmarks: %.2f (min %.2f); peak memory ours/cpython: max %.0f%%"
              % (len(ratios), gm, min(ratios), 100 * max(mem_fracs)))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


def callgrind_count(argv, tmpdir, timeout):
    out_file = os.path.join(tmpdir, "callgrind.out")
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file] + argv
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    m = re.search(r"Collected\s*:\s*(\d+)", p.stderr.decode("utf-8", "replace"))
    return (int(m.group(1)) if m else None), p.returncode, p.stdout.decode("utf-8", "replace").strip()


def instructions(args, names, interp, tmpdir):
    if subprocess.run(["which", "valgrind"], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("run.py: valgrind is not installed (apt-get install valgrind)")
    old = {}
    if args.compare:
        with open(args.compare) as f:
            old = json.load(f)
    counts = {}
    print("%-14s %16s %9s %16s  %s" % ("benchmark", "ours Ir", "change", "cpython Ir", "check"))
    for name in names:
        path = prepare(name, args.scale, tmpdir)
        ir, st, out = callgrind_count(interp["ours"](path), tmpdir, args.timeout * 60)
        cir = None
        if args.callgrind_cpython:
            cir, _, _ = callgrind_count(interp["cpython"](path), tmpdir, args.timeout * 60)
        change = ""
        if ir and old.get(name):
            change = "%+.1f%%" % (100.0 * (ir - old[name]) / old[name])
        counts[name] = ir
        print("%-14s %16s %9s %16s  %s" % (name, "{:,}".format(ir) if ir else "failed (%s)" % st, change,
                                            "{:,}".format(cir) if cir else "", out.splitlines()[-1][:40] if out else ""))
        sys.stdout.flush()
    if args.save:
        with open(args.save, "w") as f:
            json.dump(counts, f, indent=1, sort_keys=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-bench", help="build folder holding tarnwick")
    ap.add_argument("--runs", type=int, default=3, help="runs of each program per interpreter")
    ap.add_argument("--scale", type=float, default=None,
                    help="multiply every benchmark's size (default 1; 0.05 with --callgrind)")
    ap.add_argument("--only", help="comma-separated benchmark names")
    ap.add_argument("--timeout", type=float, default=300, help="seconds per process")
    ap.add_argument("--json", help="write the timing rows to this file")
    ap.add_argument("--callgrind", action="store_true", help="count instructions under callgrind")
    ap.add_argument("--callgrind-cpython", action="store_true", help="count CPython's instructions too")
    ap.add_argument("--save", help="with --callgrind: write the counts to this JSON file")
    ap.add_argument("--compare", help="with --callgrind: show the change against a saved file")
    args = ap.parse_args()
    if args.scale is None:
        args.scale = 0.05 if args.callgrind else 1.0
    names = benchmarks(args.only.replace("empty,", "").replace("empty", "") if args.only else None)
    interp = interpreters(args.build)
    with tempfile.TemporaryDirectory(prefix="tw-bench-") as tmpdir:
        if args.callgrind:
            instructions(args, names, interp, tmpdir)
        else:
            timing(args, names, interp, tmpdir)


if __name__ == "__main__":
    main()
