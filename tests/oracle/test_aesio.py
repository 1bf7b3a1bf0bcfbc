#!/usr/bin/env python3
"""aesio.AES against the NIST known-answer vectors (ECB, CBC: every .rsp file,
encrypt and decrypt sections; CTR: the RFC 3686 vectors) and against
pycryptodome on random keys, IVs and messages split into several calls. A CTR
call always starts a fresh counter block, so a message split at a length that
is not a multiple of 16 is compared with pycryptodome run per call from the
counter value the calls before it left."""
import glob, os, random, sys
import cryptography_vectors  # Debian: python3-cryptography-vectors
import oraclelib
from Cryptodome.Cipher import AES
from Cryptodome.Util import Counter

VECTORS = os.path.join(os.path.dirname(cryptography_vectors.__file__), 'ciphers', 'AES')

PROGRAM = r'''
import aesio
MODES = {'ECB': aesio.MODE_ECB, 'CBC': aesio.MODE_CBC, 'CTR': aesio.MODE_CTR}
while True:
    try:
        line = input()
    except EOFError:
        break
    mode, op, key, iv, chunks = line.split(' ')
    iv = bytes.fromhex(iv) if iv != '-' else None
    cipher = aesio.AES(bytes.fromhex(key), MODES[mode], iv)
    out = []
    for c in chunks.split(','):
        src = bytes.fromhex(c)
        dest = bytearray(len(src))
        if op == 'E':
            cipher.encrypt_into(src, dest)
        else:
            cipher.decrypt_into(src, dest)
        out.append(dest.hex())
    print('R', ''.join(out))
'''

def parse_rsp(path):
    # Yields (op, fields) for each vector of a CAVS response file.
    op, cur = None, {}
    for line in open(path):
        line = line.strip()
        if line in ('[ENCRYPT]', '[DECRYPT]'):
            op = line[1]
        elif '=' in line:
            k, v = (x.strip() for x in line.split('=', 1))
            cur[k] = v.lower()
        elif not line and cur:
            if 'KEY' in cur:
                yield op, cur
            cur = {}
    if cur and 'KEY' in cur:
        yield op, cur

def main():
    a = oraclelib.args()
    rng = random.Random(a.seed)
    cases = []  # (name, request, expected)
    for mode in ('ECB', 'CBC'):
        for path in sorted(glob.glob(os.path.join(VECTORS, mode, '*.rsp'))):
            for op, v in parse_rsp(path):
                src, dst = (v['PLAINTEXT'], v['CIPHERTEXT']) if op == 'E' else (v['CIPHERTEXT'], v['PLAINTEXT'])
                n = len(src) // 32
                # ECB takes one block per call; CBC gets the message in one call
                chunks = [src[32 * i:32 * i + 32] for i in range(n)] if mode == 'ECB' else [src]
                iv = v.get('IV', '-')
                cases.append(('%s %s %s' % (os.path.basename(path), op, v['COUNT']),
                              '%s %s %s %s %s' % (mode, op, v['KEY'], iv, ','.join(chunks)), dst))
    for path in sorted(glob.glob(os.path.join(VECTORS, 'CTR', '*.txt'))):
        for _, v in parse_rsp(path):
            cases.append(('%s %s' % (os.path.basename(path), v['COUNT']),
                          'CTR E %s %s %s' % (v['KEY'], v['IV'], v['PLAINTEXT']), v['CIPHERTEXT']))
    if not any(c[0].startswith('ECB') for c in cases) or not any('ctr' in c[0] for c in cases):
        sys.exit('no vectors under ' + VECTORS)
    for i in range(300):
        key = rng.randbytes(rng.choice((16, 24, 32)))
        iv = rng.randbytes(16)
        mode = ('ECB', 'CBC', 'CTR')[i % 3]
        op = 'ED'[i // 3 % 2]
        if mode == 'ECB':
            sizes = [16] * rng.randrange(1, 4)
        elif mode == 'CBC':
            sizes = [16 * rng.randrange(0, 5) for _ in range(rng.randrange(1, 4))]
        else:
            sizes = [rng.randrange(0, 70) for _ in range(rng.randrange(1, 5))]
        chunks = [rng.randbytes(n) for n in sizes]
        if mode == 'ECB':
            c = AES.new(key, AES.MODE_ECB)
            want = b''.join(c.encrypt(x) if op == 'E' else c.decrypt(x) for x in chunks)
        elif mode == 'CBC':
            c = AES.new(key, AES.MODE_CBC, iv=iv)
            want = b''.join(c.encrypt(x) if op == 'E' else c.decrypt(x) for x in chunks)
        else:
            want, counter = b'', int.from_bytes(iv, 'big')
            for x in chunks:
                ctr = Counter.new(128, initial_value=counter)
                want += AES.new(key, AES.MODE_CTR, counter=ctr).encrypt(x)
                counter = (counter + (len(x) + 15) // 16) % (1 << 128)
        cases.append(('random %d %s %s %s' % (i, mode, op, sizes),
                      '%s %s %s %s %s' % (mode, op, key.hex(), iv.hex() if mode != 'ECB' else '-',
                                          ','.join(x.hex() for x in chunks)), want.hex()))
    # The counter wraps from all ones to zero.
    key = bytes(range(16))
    ctr = Counter.new(128, initial_value=(1 << 128) - 1)
    want = AES.new(key, AES.MODE_CTR, counter=ctr).encrypt(bytes(48))
    cases.append(('ctr wrap', 'CTR E %s %s %s' % (key.hex(), 'ff' * 16, '00' * 48), want.hex()))
    got = oraclelib.run(a.tarnwick, PROGRAM, [c[1] for c in cases])
    sys.exit(oraclelib.compare([c[0] for c in cases], got, [c[2] for c in cases]))

main()
