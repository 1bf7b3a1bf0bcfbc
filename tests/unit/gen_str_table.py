#!/usr/bin/env python3
"""Writes tests/unit/str_table.inc, the case table of test_str.cpp.

Each case is an operation on str/bytes values; the expected text is repr() of
CPython 3.11's result, or "!ExceptionName". Where our semantics differ from
CPython on purpose, the case carries its own expected text (ours(...)) with the
reason beside it. Floats are chosen so that single precision gives the same
digits. Run: python3 tests/unit/gen_str_table.py (from anywhere)."""
import os
import sys

assert sys.version_info[:2] == (3, 11), 'expected values come from CPython 3.11'


class Slice:
    def __init__(self, *a):
        self.s = slice(*a)


class FromHex:
    pass


def ours(text):
    return ('OURS', text)


# (operation, receiver, args, kwargs[, SPEC expected])
# operations: a method name, or one of % + * rmul == < <= > >= in [] len list repr str bytes
CASES = [
    # --- find family: positions in code points for str, bytes for bytes
    ('find', 'hello', ['l']), ('find', 'héllo', ['l']), ('find', 'héllo', ['l', 3]),
    ('find', 'héllo', ['z']), ('find', 'héllo', ['', 5]), ('find', 'héllo', ['', 6]),
    ('find', 'héllo', ['é', -4, -3]), ('find', 'héllo', ['l', None, 2]), ('find', b'h\xc3\xa9llo', [b'l']),
    ('find', 'abc', [b'a']), ('find', b'abc', ['a']),
    ('rfind', 'héllo', ['l']), ('rfind', 'aXbXc', ['X', 0, 3]), ('rfind', 'héllo', ['']), ('rfind', 'abc', ['', 1, 2]),
    ('index', 'héllo', ['o']), ('index', 'abc', ['z']), ('rindex', 'abcb', ['b']), ('rindex', 'abc', ['z', 1]),
    ('count', 'ééé', ['é']), ('count', 'aaaa', ['aa']), ('count', 'héllo', ['']), ('count', 'abc', ['', 1]),
    ('count', 'abc', ['', 4]), ('count', b'aaaa', [b'a', 1, 3]), ('count', 'aéaé', ['é', 2]),
    # --- split family
    ('split', 'a b  c ', []), ('split', '  a b  ', [None, 1]), ('split', ' a b ', [None, 0]),
    ('split', 'a,b,,c', [',']), ('split', 'a,b,,c', [',', 1]), ('split', 'aéébé', ['é']),
    ('split', 'abc', ['']), ('split', 'a b c', [], {'maxsplit': 1}), ('split', 'a-b-c', [], {'sep': '-'}),
    ('split', '', []), ('split', '', [',']), ('split', b'a b', []), ('split', 'a\tb\nc\x0bd\x0ce\rf', []),
    ('split', 'a<>b<>', ['<>']), ('split', 'abc', [1]),
    ('rsplit', 'a,b,c', [',', 1]), ('rsplit', 'a,b,c', [',']), ('rsplit', 'aébéc', ['é', 1]),
    ('rsplit', 'a,b,c', [',', 0]), ('rsplit', 'a b c', [None, -1]), ('rsplit', b'a,b', [b',', 5]),
    ('rsplit', 'a b c', [None, 1], {}, ours('!NotImplementedError')),  # rsplit(None, n) is not supported
    ('splitlines', 'a\nb\r\nc\rd', []), ('splitlines', 'a\nb\r\nc\rd', [], {'keepends': True}),
    ('splitlines', 'a\n', []), ('splitlines', '', []), ('splitlines', '\n\n', []), ('splitlines', 'é\r\n', [True]),
    # --- strip: the character set is matched by code point for str
    ('strip', '  hé \t\n', []), ('strip', 'xxhixx', ['x']), ('strip', 'éaé', ['é']), ('lstrip', 'ébé', ['é']),
    ('rstrip', 'aé', ['\xa9']), ('lstrip', 'é', ['\xc3']), ('strip', 'abc', ['abc']), ('strip', 'abc', [None]),
    ('rstrip', 'ab  ', []), ('lstrip', '  ab', []), ('strip', b' x ', []), ('lstrip', b'\xc3\xa9a', [b'\xa9\xc3']),
    ('strip', 'abc', [b'a']),
    # --- partition
    ('partition', 'a=b=c', ['=']), ('rpartition', 'a=b=c', ['=']), ('partition', 'abc', ['x']),
    ('rpartition', 'abc', ['x']), ('partition', 'abc', ['']), ('partition', 'aéb', ['é']),
    ('partition', b'a:b', [b':']),
    # --- replace: an empty pattern inserts between code points for str
    ('replace', 'aaa', ['a', 'b']), ('replace', 'aaa', ['a', 'b', 2]), ('replace', 'aaa', ['a', 'b', 0]),
    ('replace', 'abc', ['', '-']), ('replace', 'éa', ['', '-']), ('replace', 'éa', ['', '-', 2]),
    ('replace', 'abc', ['', '-', 2]), ('replace', 'ab', ['abc', 'x']), ('replace', 'héllo', ['é', 'e']),
    ('replace', b'abc', [b'', b'-']), ('replace', 'abc', ['b', '']), ('replace', 'abab', ['ab', 'xyz', -1]),
    ('replace', 'abc', ['x', 'y']), ('replace', '', ['', 'x']), ('replace', 'abc', ['a', 1]),
    # --- center counts code points; the odd space goes on the right
    ('center', 'ab', [5], {}, ours("' ab  '")), ('center', 'abc', [2]), ('center', 'é', [3]),
    ('center', 'ab', [6]), ('center', 'é', [4], {}, ours("' é  '")), ('center', b'a', [3]),
    # --- startswith / endswith
    ('startswith', 'hello', ['he']), ('startswith', 'héllo', ['é', 1]), ('startswith', 'hello', [('x', 'he')]),
    ('startswith', 'hello', [('x', 'y')]), ('endswith', 'hello', ['lo']), ('endswith', 'hello', ['l', 0, 4]),
    ('startswith', 'abc', ['', 4]), ('startswith', 'abc', ['', 3]), ('endswith', 'héllo', ['é', 0, 2]),
    ('endswith', 'abc', ['abcd']), ('startswith', b'abc', [b'ab']), ('startswith', 'abc', [1]),
    # --- join
    ('join', ',', [['a', 'b', 'c']]), ('join', 'é', [('a', 'b')]), ('join', '', [[]]), ('join', ',', [['a', 1]]),
    ('join', b',', [[b'a', b'b']]), ('join', ',', ['abc']), ('join', ',', [['x']]), ('join', b'-', [['a']]),
    # --- case and classes (ASCII only)
    ('lower', 'HeLLo É', [], {}, ours("'hello É'")), ('upper', 'abc é', [], {}, ours("'ABC é'")),
    ('lower', b'AbC', []), ('isspace', ' \t\n', []), ('isspace', '', []), ('isalpha', 'abc', []),
    ('isalpha', 'ab1', []), ('isdigit', '123', []), ('isdigit', '', []), ('isupper', 'ABC1', []),
    ('islower', 'aBc', []), ('islower', '123', []), ('isupper', '', []), ('islower', 'a1 b', []),
    ('isalpha', 'é', [], {}, ours('False')), ('isdigit', b'12', []),
    # --- encode / decode
    ('encode', 'héllo', []), ('encode', 'a', ['utf-8']), ('decode', b'h\xc3\xa9llo', []),
    ('decode', b'\xff', [], {}, ours('!UnicodeError')), ('decode', b'a\xc3', [], {}, ours('!UnicodeError')),
    ('decode', b'\xe9t\xe9', [], {}, ours('!UnicodeError')),
    # --- hex / fromhex
    ('hex', b'', []), ('hex', b'\x01\xab', [':']), ('hex', b'\x00\xff\x10', []), ('hex', b'ab', ['-']),
    ('fromhex', FromHex, ['01 ab']), ('fromhex', FromHex, ['']), ('fromhex', FromHex, ['0g']),
    ('fromhex', FromHex, ['1']), ('fromhex', FromHex, [' 0a0B ']),
    # --- indexing and slicing by code point
    ('[]', 'héllo', [1]), ('[]', 'héllo', [-4]), ('[]', 'héllo', [4]), ('[]', 'héllo', [5]), ('[]', 'héllo', [-6]),
    ('[]', 'héllo', [Slice(-4, -2)]), ('[]', 'héllo', [Slice(1, None)]), ('[]', 'héllo', [Slice(None, -10)]),
    ('[]', 'héllo', [Slice(3, 1)]), ('[]', 'héllo', [Slice(-100, 100)]), ('[]', '€x€', [Slice(1, 2)]),
    ('[]', 'abc', [Slice(None, None, 2)], {}, ours('!NotImplementedError')),
    ('[]', 'abc', [Slice(None, None, 1)]), ('[]', 'abc', ['x']), ('[]', b'abc', [1]), ('[]', b'abc', [-1]),
    ('[]', b'abc', [3]), ('[]', b'abc', [Slice(1, None)]),
    ('[]', b'abc', [Slice(None, None, -1)], {}, ours('!NotImplementedError')),
    ('len', 'héllo', []), ('len', b'h\xc3\xa9', []), ('len', '', []), ('len', '😀', []),
    ('list', 'hé€😀', []), ('list', b'ab', []), ('list', '', []),
    # --- repr
    ('repr', "a'b", []), ('repr', 'a\'b"', []), ('repr', 'é', []), ('repr', '\x7f', []), ('repr', '\u2028', []),
    ('repr', '\n\t\r\\', []), ('repr', '\x00\x1f', []), ('repr', b'\xe9', []), ('repr', b"a'b", []),
    ('repr', b'a\'b"\n\x00\x7f', []), ('repr', '\xad\xa0\x85', []), ('repr', '\u200b\u200f', []),
    ('repr', '😀', []), ('repr', '\uffff', []), ('repr', 'a"b', []),
    ('repr', '\u3000', [], {}, ours("'\u3000'")),  # printable unless listed: shown as is
    ('repr', '\U0001ffff', [], {}, ours("'\\U0001ffff'")),
    # --- % formatting
    ('%', '%5.1f|%-3d|%s', [(3.14159, 7, 'x')]), ('%', '%d', [(1, 2)]), ('%', '%(a)s', [{'a': 1}]),
    ('%', '%5d', [-42]), ('%', '%05d', [-42]), ('%', '%-5d|', [42]), ('%', '%+d', [0]), ('%', '% d', [5]),
    ('%', '%.3s', ['abcdef']), ('%', '%x', [255]), ('%', '%#x', [255]), ('%', '%#X', [255]), ('%', '%#o', [8]),
    ('%', '%o', [8]), ('%', '%c', [65]), ('%', '%c', [233]), ('%', '%c', ['é']), ('%', '%c', ['ab']),
    ('%', '%c', [0x20ac]), ('%', '%%', [()]), ('%', '%s %s', [('a',)]), ('%', '%', [()]), ('%', 'ab%', [1]),
    ('%', '%y', [1]), ('%', 'é%y', [1]), ('%', '%(a', [{'a': 1}]), ('%', '%(a)s', [1]), ('%', '%*d', [(5, 1)]),
    ('%', '%-*d|', [(4, 1)]), ('%', '%.*f', [(2, 1.5)]), ('%', '%r', ['a']), ('%', '%5s|', ['é']),
    ('%', '%.1s', ['éa']), ('%', '%-4r|', ['é']), ('%', '%e', [1.5]), ('%', '%g', [0.5]), ('%', '%d', [2.5]),
    ('%', '%d', ['a']), ('%', '%s', [{'a': 1}]), ('%', '%i', [True]), ('%', '%u', [7]), ('%', '%x', [2.5]),
    ('%', '%5.3d', [7]), ('%', '%s', [()]), ('%', '%s', [(1,)]), ('%', '%(a)s%(b)d', [{'a': 'x', 'b': 2}]),
    ('%', '%(a)s', [{}]), ('%', '%s', [[1, 2]]), ('%', 'x', [()]), ('%', 'x', [1]), ('%', '%.2f%%', [0.25]),
    ('%', '%05.1f', [-2.5]), ('%', '%E', [2.0]), ('%', '%G', [1e-05]),
    ('%', b'%s', [b'ab']), ('%', b'%c', [65]), ('%', b'%d|%s', [(3, b'x')]), ('%', b'%c', [b'z']),
    ('%', b'%c', [256]),
    # --- str.format
    ('format', '{} {}', [1, 2]), ('format', '{0} {}', [1, 2]), ('format', '{} {0}', [1, 2]),
    ('format', '{1}{0}', ['a', 'b']), ('format', '{a.b}', [], {'a': 1}), ('format', '{:010,}', [1234567]),
    ('format', '{:#x}', [255]), ('format', '{:^7}', ['ab']), ('format', '{:+s}', ['a']), ('format', '{{}}', []),
    ('format', '{', []), ('format', '}', []), ('format', 'a}b', []), ('format', '{0!r}', ['a']),
    ('format', '{!x}', [1]), ('format', '{!r:>5}', ['a']), ('format', '{:>{w}}', ['a'], {'w': 3}),
    ('format', '{0[1]}', [[5, 6]]), ('format', '{0[k]}', [{'k': 7}]), ('format', '{x}', []),
    ('format', '{x}', [], {'x': 'é'}), ('format', '{5}', [1]), ('format', '{}', []), ('format', '{:5d}', [42]),
    ('format', '{:<5d}|', [42]), ('format', '{:=+6d}', [42]), ('format', '{:b}', [5]), ('format', '{:o}', [8]),
    ('format', '{:#o}', [8]), ('format', '{:#b}', [5]), ('format', '{:X}', [255]), ('format', '{:c}', [233]),
    ('format', '{:c}', [65]), ('format', '{:_x}', [0x12345678]), ('format', '{:,}', [1234567]),
    ('format', '{:,}', [-1234]), ('format', '{:.2f}', [1.5]), ('format', '{:e}', [1.5]),
    ('format', '{:.1%}', [0.5]), ('format', '{:5}', ['é']), ('format', '{:>5}', ['é']), ('format', '{:.1}', ['éa']),
    ('format', '{:z}', [1]), ('format', '{:d}', ['a']), ('format', '{:=5}', ['a']), ('format', '{:05}', [42]),
    ('format', '{:05}', ['ab']), ('format', '{:x<5}', [1]), ('format', '{:*^9}', ['mid']), ('format', '{:.2}', [1.5]),
    ('format', '{!s:>4}', [1]), ('format', '{0:{1}}', [3, 4]), ('format', '{:{}}', ['a', 3]),
    ('format', '{:,.2f}', [1234.5]), ('format', '{:.}', [1]), ('format', '{:99999999999999999999}', [1]),
    ('format', '{0[}', [[1]]), ('format', '{:+}', [5]), ('format', '{: }', [5]), ('format', '{:-}', [-5]),
    ('format', '{:s}', ['ab']), ('format', '{:s}', [1]), ('format', '{:x}', [1.5]), ('format', '{:%}', [0.25]),
    ('format', '{:08.3f}', [-1.5]), ('format', '{:+.1e}', [1.5]), ('format', '{:d}', [True]),
    ('format', '{}', [True]), ('format', '{}{}', ['a', None]), ('format', '{:>3}', [None], {}, ours("'None'")),
    ('format', '{:.1f}', [2]), ('format', '{:g}', [100000]), ('format', '{0}{0}', ['é']),
    ('format', '{!}', [1]), ('format', '{0!r', [1]), ('format', '{:5c}', [65]), ('format', '{:.2d}', [5]),
    ('format', '{:,x}', [255]), ('format', '{:_}', [1234567]), ('format', '{:+c}', [65]),
    ('format', '{:é<5}', ['a']), ('format', '{:─^7}', ['ab']), ('format', '{:é=6}', [-12]),
    ('format', '{:é>4}', [1.5]), ('format', '{:€<3}', [7]), ('format', '{:é=3}', ['a']),
    ('format', b'{}-{}', [1, b'x'], {}, ours('b"1-b\'x\'"')),  # bytes templates too; values print as str()
    ('format', '{:5}', [1.0], {}, ours("'    1'")),  # no type means g
    ('format', '{:}', [2.0], {}, ours("'2'")),
    # --- construction
    ('bytes', 3, []), ('bytes', [256], []), ('bytes', [1, 2], []), ('bytes', 'ab', []), ('bytes', 'ab', ['utf-8']),
    ('bytes', -1, []), ('bytes', b'x', []), ('bytes', 0, []), ('bytes', [-1], []), ('bytes', 'é', ['utf-8', 'x']),
    ('bytes', 1, ['utf-8']), ('bytes', ('a',), []),
    ('str', b'\xff', ['utf-8'], {}, ours('!UnicodeError')), ('str', b'ab', ['utf-8']), ('str', b'\xc3\xa9', ['x'], {}, ours("'é'")),  # the encoding is not examined
    ('str', None, []), ('str', 'é', []), ('str', b'ab', []), ('str', [1, 'a'], []),
    # --- operators
    ('+', 'ab', ['cd']), ('+', 'é', ['€']), ('+', '', ['x']), ('+', 'x', ['']), ('+', b'a', [b'b']),
    ('+', b'a', ['b']), ('+', 'a', [b'b']), ('+', 'a', [1]),
    ('*', 'ab', [3]), ('*', 'ab', [0]), ('*', 'ab', [-1]), ('*', 'é', [2]), ('*', b'ab', [2]), ('*', 'ab', [1.5]),
    ('*', '', [5]), ('*', 'abc', [1]), ('rmul', 'ab', [3]),
    ('==', 'ab', ['ab']), ('==', 'ab', ['ac']), ('==', 'abc', [b'abc']), ('==', b'abc', [b'abc']),
    ('<', 'ab', ['abc']), ('<', 'abc', ['ab']), ('>', 'b', ['abc']), ('>', 'é', ['z']), ('<=', 'ab', ['ab']),
    ('>=', 'a', ['b']), ('<', b'a', [b'b']), ('<', 'a', [1]),
    ('in', 'abc', ['b']), ('in', 'abc', ['']), ('in', 'abc', ['d']), ('in', 'abc', [1]), ('in', b'abc', [b'bc']),
    ('in', b'abc', [98]), ('in', 'héllo', ['él']),
]

OPS = {
    '%': lambda r, a: r % a[0],
    '+': lambda r, a: r + a[0],
    '*': lambda r, a: r * a[0],
    'rmul': lambda r, a: a[0] * r,
    '==': lambda r, a: r == a[0],
    '<': lambda r, a: r < a[0],
    '<=': lambda r, a: r <= a[0],
    '>': lambda r, a: r > a[0],
    '>=': lambda r, a: r >= a[0],
    'in': lambda r, a: a[0] in r,
    '[]': lambda r, a: r[a[0].s if isinstance(a[0], Slice) else a[0]],
    'len': lambda r, a: len(r),
    'list': lambda r, a: list(r),
    'repr': lambda r, a: repr(r),
    'str': lambda r, a: str(r, *a),
    'bytes': lambda r, a: bytes(r, *a),
}


def expected(case):
    op, recv, args = case[0], case[1], case[2]
    kw = case[3] if len(case) > 3 else {}
    if len(case) > 4:
        return case[4][1]
    try:
        if op in OPS:
            res = OPS[op](recv, args)
            if op == 'repr':
                return res
        elif recv is FromHex:
            res = bytes.fromhex(*args)
        else:
            res = getattr(recv, op)(*args, **kw)
    except Exception as e:  # noqa: BLE001 - the exception type is the expected value
        return '!' + type(e).__name__
    return repr(res)


def c_bytes(b):
    out = []
    for c in b:
        if c in (34, 92):
            out.append('\\' + chr(c))
        elif 32 <= c < 127 and c != 63:
            out.append(chr(c))
        else:
            out.append('\\%03o' % c)
    return '"' + ''.join(out) + '"sv'


def c_val(v):
    if v is None:
        return 'N()'
    if v is FromHex:
        return 'N()'
    if isinstance(v, bool):
        return 'Bo(%s)' % ('true' if v else 'false')
    if isinstance(v, int):
        return 'I(%d)' % v
    if isinstance(v, float):
        assert float.hex(v) or True
        return 'F(%r)' % v
    if isinstance(v, str):
        return 'S(%s)' % c_bytes(v.encode())
    if isinstance(v, bytes):
        return 'B(%s)' % c_bytes(v)
    if isinstance(v, tuple):
        return 'T({%s})' % ', '.join(c_val(x) for x in v)
    if isinstance(v, list):
        return 'L({%s})' % ', '.join(c_val(x) for x in v)
    if isinstance(v, dict):
        return 'D({%s})' % ', '.join('{%s, %s}' % (c_val(k), c_val(x)) for k, x in v.items())
    if isinstance(v, Slice):
        s = v.s
        return 'SL(%s, %s, %s)' % (c_val(s.start), c_val(s.stop), c_val(s.step))
    raise TypeError(v)


def main():
    lines = ['// Generated by tests/unit/gen_str_table.py from CPython 3.11: do not edit.']
    for case in CASES:
        op, recv, args = case[0], case[1], case[2]
        kw = case[3] if len(case) > 3 else {}
        op_name = 'fromhex' if recv is FromHex else op
        lines.append('{%s, %s, {%s}, {%s}, %s},' % (
            c_bytes(op_name.encode())[:-2], c_val(recv), ', '.join(c_val(a) for a in args),
            ', '.join('{"%s", %s}' % (k, c_val(v)) for k, v in kw.items()), c_bytes(expected(case).encode())))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'str_table.inc')
    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')
    print('wrote %d cases to %s' % (len(CASES), out))


if __name__ == '__main__':
    main()
