#!/usr/bin/env python3
"""Checks that modules imported from compiled files behave as their source does:
every program of tests/py is compiled with `tarnwick compile`, imported from the
compiled file by a one-line main program, and its output compared with running
the source directly. Differences that importing itself makes (the importing
frame in a traceback, the module's own name instead of __main__) are expected.
Not part of the test suite (it runs the whole corpus three times).
Usage: tools/sko_corpus_check.py --tarnwick build-X/tarnwick [DIR]"""
import argparse, os, re, shutil, subprocess, sys, tempfile


def run(args, cwd):
    p = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=60)
    return p.returncode, p.stdout.replace(b'\r\n', b'\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tarnwick', required=True)
    ap.add_argument('root', nargs='?', default=os.path.join(os.path.dirname(__file__), '..', 'tests', 'py'))
    a = ap.parse_args()
    tw = os.path.abspath(a.tarnwick)
    same, differ, skipped = 0, [], 0
    with tempfile.TemporaryDirectory() as tmp:
        for d, dirs, files in os.walk(a.root):
            dirs[:] = sorted(x for x in dirs if x != 'lib' and not x.startswith('_'))
            for f in sorted(files):
                name = f[:-3]
                if not f.endswith('.py') or not re.match(r'^[A-Za-z_]\w*$', name):
                    continue
                src = os.path.join(d, f)
                if re.search(r'#\s*tw-(skip|args):', open(src, errors='replace').read(400)):
                    skipped += 1
                    continue
                work = os.path.join(tmp, 'w')
                shutil.rmtree(work, ignore_errors=True)
                shutil.copytree(d, work, ignore=shutil.ignore_patterns('*.exp'))
                direct = run([tw, 'run', f], work)
                if run([tw, 'compile', f, '-o', 'zz_%s.sko' % name], work)[0] != 0:
                    skipped += 1  # programs about compile errors
                    continue
                os.remove(os.path.join(work, f))  # only the compiled form can be found
                open(os.path.join(work, 'zz_main.py'), 'w').write('import zz_%s\n' % name)
                imported = run([tw, 'run', 'zz_main.py'], work)
                if direct[1] == imported[1]:
                    same += 1
                else:
                    differ.append(src)
    for p in differ:
        print('differs:', p)
    print('%d the same, %d differ, %d skipped' % (same, len(differ), skipped))
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main())
