#!/usr/bin/env python3
"""hashlib against the NIST SHA-1 and SHA-256 vectors (short and long
messages, the first Monte Carlo checkpoints) and against CPython's hashlib on
random messages fed in random pieces, with a digest taken after every piece
(digest() must leave the running hash untouched)."""
import hashlib, os, random, sys
import cryptography_vectors  # Debian: python3-cryptography-vectors
import oraclelib

VECTORS = os.path.join(os.path.dirname(cryptography_vectors.__file__), 'hashes')
MONTE_CHECKPOINTS = 5

PROGRAM = r'''
import hashlib
while True:
    try:
        line = input()
    except EOFError:
        break
    kind, alg, arg = line.split(' ')
    if kind == 'M':
        seed, n = arg.split(',')
        seed = bytes.fromhex(seed)
        out = []
        for j in range(int(n)):
            md = [seed, seed, seed]
            for i in range(1000):
                md = [md[1], md[2], hashlib.new(alg, md[0] + md[1] + md[2]).digest()]
            seed = md[2]
            out.append(seed.hex())
        print('R', ','.join(out))
    else:
        h = hashlib.new(alg)
        out = []
        for piece in arg.split(','):
            h.update(bytes.fromhex(piece))
            out.append(h.digest().hex())
        print('R', ','.join(out))
'''

def parse_rsp(path):
    cur = {}
    for line in open(path):
        line = line.strip()
        if '=' in line and not line.startswith('['):
            k, v = (x.strip() for x in line.split('=', 1))
            cur[k] = v
            if k == 'MD':
                yield dict(cur)

def main():
    a = oraclelib.args()
    rng = random.Random(a.seed)
    cases = []
    for alg, d, stem in (('sha1', 'SHA1', 'SHA1'), ('sha256', 'SHA2', 'SHA256')):
        for kind in ('ShortMsg', 'LongMsg'):
            for v in parse_rsp(os.path.join(VECTORS, d, stem + kind + '.rsp')):
                msg = v['Msg'] if int(v['Len']) else ''
                cases.append(('%s%s Len=%s' % (stem, kind, v['Len']), 'H %s %s' % (alg, msg), v['MD']))
        mds = [v['MD'] for v in parse_rsp(os.path.join(VECTORS, d, stem + 'Monte.rsp'))]
        seed = [l.split('=')[1].strip() for l in open(os.path.join(VECTORS, d, stem + 'Monte.rsp'))
                if l.startswith('Seed')][0]
        cases.append(('%sMonte' % stem, 'M %s %s,%d' % (alg, seed, MONTE_CHECKPOINTS),
                      ','.join(mds[:MONTE_CHECKPOINTS])))
    if len(cases) < 10:
        sys.exit('no vectors under ' + VECTORS)
    for i in range(100):
        alg = ('sha1', 'sha256')[i % 2]
        pieces = [rng.randbytes(rng.choice((0, 1, 55, 56, 63, 64, 65, rng.randrange(300))))
                  for _ in range(rng.randrange(1, 6))]
        h = hashlib.new(alg)
        want = []
        for p in pieces:
            h.update(p)
            want.append(h.hexdigest())
        cases.append(('random %d %s %s' % (i, alg, [len(p) for p in pieces]),
                      'H %s %s' % (alg, ','.join(p.hex() for p in pieces)), ','.join(want)))
    got = oraclelib.run(a.tarnwick, PROGRAM, [c[1] for c in cases])
    sys.exit(oraclelib.compare([c[0] for c in cases], got, [c[2] for c in cases]))

main()
