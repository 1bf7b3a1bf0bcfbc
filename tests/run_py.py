#!/usr/bin/env python3
"""Runs every tests/py/**/*.py program under `tarnwick run` and compares its console
output with the .exp file beside it.

Directives in the first lines of a program:
  # tw-args: --heap 1000000        extra arguments for `tarnwick run`
  # tw-exit: 1                     expected exit status (default 0)
  # tw-skip: reason                not run
"""
import argparse, concurrent.futures, os, re, subprocess, sys

def directives(path):
    d = {}
    with open(path, encoding='utf-8', errors='replace') as f:
        for _ in range(5):
            line = f.readline()
            m = re.match(r'#\s*tw-(\w+):\s*(.*)', line)
            if m:
                d[m.group(1)] = m.group(2).strip()
    return d

def run_one(tarnwick, path, timeout):
    d = directives(path)
    if 'skip' in d:
        return path, 'skip', d['skip']
    exp_path = path + '.exp'
    if not os.path.exists(exp_path):
        return path, 'fail', 'missing .exp file'
    args = [tarnwick, 'run', os.path.basename(path)] + d.get('args', '').split()
    try:
        p = subprocess.run(args, cwd=os.path.dirname(path), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return path, 'fail', 'timed out after %ds' % timeout
    out = p.stdout.replace(b'\r\n', b'\n')
    exp = open(exp_path, 'rb').read()
    want_rc = int(d.get('exit', '0'))
    problems = []
    if p.returncode != want_rc:
        problems.append('exit status %d, expected %d' % (p.returncode, want_rc))
    if out != exp:
        import difflib
        diff = difflib.unified_diff(exp.decode('utf-8', 'replace').splitlines(),
                                    out.decode('utf-8', 'replace').splitlines(),
                                    'expected', 'got', lineterm='', n=2)
        problems.append('output differs:\n' + '\n'.join(list(diff)[:40]))
    # A sanitized build reports and exits with status 1, which a program that ends in an
    # uncaught exception also has: the report itself is the failure.
    if re.search(rb'ERROR: AddressSanitizer|ERROR: LeakSanitizer|: runtime error: ', p.stderr):
        problems.append('sanitizer report: ' + p.stderr.decode('utf-8', 'replace')[-2000:])
    elif p.stderr.strip() and p.returncode < 0:
        problems.append('stderr: ' + p.stderr.decode('utf-8', 'replace')[-2000:])
    return path, ('fail' if problems else 'pass'), '\n'.join(problems)

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tarnwick', required=True)
    ap.add_argument('--timeout', type=int, default=60)
    ap.add_argument('-j', type=int, default=os.cpu_count() or 2)
    ap.add_argument('paths', nargs='+')
    a = ap.parse_args()
    files = []
    for p in a.paths:
        if os.path.isdir(p):
            for root, dirs, names in os.walk(p):
                dirs[:] = [x for x in dirs if x != 'lib' and not x.startswith('_')]
                files += [os.path.join(root, n) for n in names if n.endswith('.py')]
        else:
            files.append(p)
    files.sort()
    tarnwick = os.path.abspath(a.tarnwick)
    counts = {'pass': 0, 'fail': 0, 'skip': 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.j) as ex:
        for path, status, detail in ex.map(lambda f: run_one(tarnwick, os.path.abspath(f), a.timeout), files):
            counts[status] += 1
            if status == 'fail':
                print('FAIL %s\n%s\n' % (os.path.relpath(path), detail))
    print('%d passed, %d failed, %d skipped' % (counts['pass'], counts['fail'], counts['skip']))
    sys.exit(1 if counts['fail'] else 0)

if __name__ == '__main__':
    main()
