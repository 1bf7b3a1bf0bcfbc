#!/usr/bin/env python3
"""Writes NAME.py.exp for test programs from CPython's output, for programs whose
behaviour is the same in both systems. Usage: tools/make_exp.py [--force] FILE.py..."""
import subprocess, sys, os
force = '--force' in sys.argv
for path in [a for a in sys.argv[1:] if a != '--force']:
    exp = path + '.exp'
    if os.path.exists(exp) and not force:
        continue
    p = subprocess.run([sys.executable, os.path.basename(path)], cwd=os.path.dirname(os.path.abspath(path)),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    open(exp, 'wb').write(p.stdout)
    print('wrote', exp)
