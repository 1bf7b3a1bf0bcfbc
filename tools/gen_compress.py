#!/usr/bin/env python3
"""Compress every SK_ERROR_TEXT("...") message of the firmware.

Each message is stored as its length byte followed by canonical Huffman codes
(most significant bit first). Symbols: 1 = an interned-string reference followed
by its 11-bit number; 128.. = a dictionary word; anything else = a character.
Writes genhdr/compressed.generated.h with the data, the tables and a compile-time
index (hash, text, offset) that SK_ERROR_TEXT searches."""
import argparse, heapq, json, os, re
from collections import Counter

MAX_LEN = 13      # longest code in bits (the lengths table has 13 entries)
WORD_BASE = 128
MAX_WORDS = 81
QSTR_BITS = 11

LIT = re.compile(r'SK_ERROR_TEXT\(\s*"((?:[^"\\\n]|\\.)*)"\s*\)')

def c_unescape(s):
    out = bytearray()
    i = 0
    b = s.encode('utf-8')
    simple = {'n': 10, 't': 9, 'r': 13, '\\': 92, '"': 34, "'": 39, '?': 63, 'a': 7, 'b': 8, 'f': 12, 'v': 11}
    while i < len(b):
        c = b[i]
        if c != 92:
            out.append(c); i += 1; continue
        n = chr(b[i + 1])
        if n in simple:
            out.append(simple[n]); i += 2
        elif n == 'x':
            j = i + 2
            while j < len(b) and chr(b[j]) in '0123456789abcdefABCDEF':
                j += 1
            out.append(int(b[i + 2:j], 16) & 0xFF); i = j
        elif n in '01234567':
            j = i + 1
            while j < len(b) and j < i + 4 and chr(b[j]) in '01234567':
                j += 1
            out.append(int(b[i + 1:j], 8) & 0xFF); i = j
        else:
            raise SystemExit('unsupported escape \\%s in message %r' % (n, s))
    return bytes(out)

def fnv(b):
    h = 2166136261
    for c in b:
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return h

def c_literal(b):
    out = []
    for c in b:
        if c in (34, 92):
            out.append('\\' + chr(c))
        elif 32 <= c < 127 and c != 63:
            out.append(chr(c))
        else:
            out.append('\\%03o' % c)
    return '"' + ''.join(out) + '"'

def huffman_lengths(freq):
    """Code lengths for the symbols of freq, at least 2 and at most MAX_LEN bits."""
    syms = list(freq)
    if len(syms) == 1:
        return {syms[0]: 2}
    scale = 0
    while True:
        f = {s: max(freq[s], (scale and max(1, (sum(freq.values()) >> (MAX_LEN - scale)))) or 1) for s in syms}
        heap = [(f[s], i, [s]) for i, s in enumerate(syms)]
        heapq.heapify(heap)
        depth = Counter()
        tie = len(syms)
        while len(heap) > 1:
            a = heapq.heappop(heap); b = heapq.heappop(heap)
            for s in a[2] + b[2]:
                depth[s] += 1
            tie += 1
            heapq.heappush(heap, (a[0] + b[0], tie, a[2] + b[2]))
        lengths = {s: max(2, depth[s]) for s in syms}
        if max(lengths.values()) <= MAX_LEN:
            return lengths
        scale += 1

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--qstrs', required=True)
    ap.add_argument('--files', required=True)
    ap.add_argument('--out', required=True)
    a = ap.parse_args()
    qstrs = {}
    for n, line in enumerate(open(a.qstrs, encoding='utf-8'), 1):
        s = json.loads(line)
        if n < (1 << QSTR_BITS) and len(s) >= 5 and re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', s):
            qstrs.setdefault(s.encode(), n)
    texts = set()
    for path in open(a.files).read().split('\n'):
        path = path.strip()
        if path and os.path.exists(path):
            for m in LIT.finditer(open(path, encoding='utf-8', errors='replace').read()):
                texts.add(m.group(1))
    msgs = sorted(texts)
    raw = {t: c_unescape(t) for t in msgs}
    for t, b in raw.items():
        assert len(b) <= 255, 'message too long: %r' % t
        assert all(c < 256 for c in b)

    # Split each message into pieces: qstr references, dictionary words, characters.
    token = re.compile(rb'[A-Za-z_][A-Za-z0-9_]*|.', re.S)
    word_count = Counter()
    for b in raw.values():
        for m in token.finditer(b):
            w = m.group(0)
            if 2 <= len(w) <= 11 and w not in qstrs:
                word_count[w] += 1
    used_chars = set()
    for b in raw.values():
        used_chars.update(b)
    candidates = sorted(((c - 1) * (len(w) - 1), w) for w, c in word_count.items() if c >= 2)
    candidates.reverse()
    words = [w for score, w in candidates[:MAX_WORDS] if score > 2]
    while words and any(WORD_BASE <= ch < WORD_BASE + len(words) for ch in used_chars):
        words.pop()
    words.sort(key=lambda w: (len(w), w))
    word_sym = {w: WORD_BASE + i for i, w in enumerate(words)}

    def pieces(b):
        out = []
        for m in token.finditer(b):
            w = m.group(0)
            if w in qstrs:
                out.append(('q', qstrs[w]))
            elif w in word_sym:
                out.append(('s', word_sym[w]))
            else:
                out.extend(('s', c) for c in w)
        return out

    freq = Counter()
    split = {}
    for t, b in raw.items():
        p = pieces(b)
        split[t] = p
        for kind, v in p:
            freq[1 if kind == 'q' else v] += 1
    if not freq:
        freq[ord(' ')] = 1
    lengths = huffman_lengths(freq)
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    counts = [0] * MAX_LEN
    for s in order:
        counts[lengths[s] - 1] += 1
    codes = {}
    code = 0
    prev_len = order and lengths[order[0]]
    first = True
    for s in order:
        l = lengths[s]
        if first:
            code = 0
            first = False
        else:
            code = (code + 1) << (l - prev_len)
        codes[s] = (code, l)
        prev_len = l

    data = bytearray()
    index = []
    for t in msgs:
        bits = []
        for kind, v in split[t]:
            sym = 1 if kind == 'q' else v
            c, l = codes[sym]
            bits.extend((c >> (l - 1 - i)) & 1 for i in range(l))
            if kind == 'q':
                bits.extend((v >> (QSTR_BITS - 1 - i)) & 1 for i in range(QSTR_BITS))
        offset = len(data)
        data.append(len(raw[t]))
        for i in range(0, len(bits), 8):
            chunk = bits[i:i + 8] + [0] * (8 - len(bits[i:i + 8]))
            data.append(int(''.join(map(str, chunk)), 2))
        index.append((fnv(raw[t]), raw[t], offset))
    index.sort()

    wlencount = [0] * 10
    for w in words:
        wlencount[len(w) - 2] += 1
    lines = ['// Generated by tools/gen_compress.py: do not edit.', '#pragma once', '',
             'struct sk_compressed_index_entry_t { uint32_t hash; const char *text; uint32_t offset; };',
             '#define SK_COMPRESSED_COUNT %d' % len(index),
             'inline constexpr uint8_t sk_compressed_data[] = {%s};' % (','.join(map(str, data)) or '0'),
             'inline constexpr sk_compressed_index_entry_t sk_compressed_index[] = {']
    for h, b, off in index:
        lines.append('    {%du, %s, %d},' % (h, c_literal(b), off))
    if not index:
        lines.append('    {0u, "", 0},')
    lines.append('};')
    lines.append('inline constexpr uint8_t sk_compress_lengths[%d] = {0, %s};' % (MAX_LEN, ','.join(map(str, counts[1:]))))
    lines.append('inline constexpr uint8_t sk_compress_values[] = {%s};' % ','.join(map(str, order)))
    lines.append('inline constexpr uint8_t sk_compress_wlencount[10] = {%s};' % ','.join(map(str, wlencount)))
    wb = b''.join(words)
    lines.append('inline constexpr uint8_t sk_compress_words[] = {%s};' % (','.join(map(str, wb)) or '0'))
    lines.append('#define SK_COMPRESS_QSTR_BITS %d' % QSTR_BITS)
    text = '\n'.join(lines) + '\n'
    path = os.path.join(a.out, 'compressed.generated.h')
    try:
        if open(path, encoding='utf-8').read() == text:
            return
    except OSError:
        pass
    open(path, 'w', encoding='utf-8').write(text)

if __name__ == '__main__':
    main()
