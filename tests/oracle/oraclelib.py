"""Runs a program under `tarnwick run` that answers one request per input line.

The program reads requests with input() until EOFError and prints each answer
on a line of its own that starts with "R "; everything else on the console
(the echo of the input lines, for one) is ignored."""
import argparse, os, subprocess, sys, tempfile

def args():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tarnwick', required=True)
    ap.add_argument('--seed', type=int, default=1)
    return ap.parse_args()

def run(tarnwick, program, requests, extra_args=(), timeout=120):
    with tempfile.TemporaryDirectory(prefix='tw-oracle-') as d:
        path = os.path.join(d, 'oracle_prog.py')
        with open(path, 'w') as f:
            f.write(program)
        data = ''.join(r + '\n' for r in requests).encode()
        p = subprocess.run([tarnwick, 'run', path] + list(extra_args), input=data, cwd=d,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    lines = p.stdout.replace(b'\r\n', b'\n').decode('utf-8', 'replace').split('\n')
    answers = [l[2:] for l in lines if l.startswith('R ')]
    if p.returncode != 0 or len(answers) != len(requests):
        tail = '\n'.join(l for l in lines if not l.startswith('R ') and len(l) < 200)[-3000:]
        sys.exit('program failed (exit %d, %d of %d answers):\n%s\n%s' %
                 (p.returncode, len(answers), len(requests), tail, p.stderr.decode()[-2000:]))
    return answers

def compare(names, got, want):
    bad = [(n, g, w) for n, g, w in zip(names, got, want) if g != w]
    for n, g, w in bad[:20]:
        print('MISMATCH %s\n  got  %s\n  want %s' % (n, g[:200], w[:200]))
    print('%d cases, %d mismatches' % (len(want), len(bad)))
    return 1 if bad else 0
