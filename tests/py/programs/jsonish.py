# A pretty-printer for nested data in a JSON-like text form, with sorted keys,
# escapes, indentation and cycle detection; and its reader, checked by round trips.


def quote(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == '\\':
            out.append('\\\\')
        elif ch == '\n':
            out.append('\\n')
        elif o < 0x20 or o > 0x7e:
            if o > 0xffff:
                o -= 0x10000
                out.append('\\u%04x\\u%04x' % (0xd800 + (o >> 10), 0xdc00 + (o & 0x3ff)))
            else:
                out.append('\\u%04x' % o)
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def dump(value, indent=0, seen=None):
    if seen is None:
        seen = set()
    pad = '  ' * indent
    if value is None:
        return 'null'
    if value is True:
        return 'true'
    if value is False:
        return 'false'
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return quote(value)
    if id(value) in seen:
        raise ValueError('cycle')
    seen.add(id(value))
    try:
        if isinstance(value, (list, tuple)):
            if not value:
                return '[]'
            items = [pad + '  ' + dump(v, indent + 1, seen) for v in value]
            return '[\n' + ',\n'.join(items) + '\n' + pad + ']'
        if isinstance(value, dict):
            if not value:
                return '{}'
            items = [pad + '  ' + quote(k) + ': ' + dump(value[k], indent + 1, seen) for k in sorted(value)]
            return '{\n' + ',\n'.join(items) + '\n' + pad + '}'
        raise TypeError('cannot dump ' + type(value).__name__)
    finally:
        seen.discard(id(value))


class Reader:
    def __init__(self, text):
        self.text = text
        self.i = 0

    def ws(self):
        while self.i < len(self.text) and self.text[self.i] in ' \n\t':
            self.i += 1

    def value(self):
        self.ws()
        c = self.text[self.i]
        if c == '{':
            self.i += 1
            d = {}
            self.ws()
            if self.text[self.i] == '}':
                self.i += 1
                return d
            while True:
                self.ws()
                k = self.value()
                self.ws()
                assert self.text[self.i] == ':'
                self.i += 1
                d[k] = self.value()
                self.ws()
                c = self.text[self.i]
                self.i += 1
                if c == '}':
                    return d
        if c == '[':
            self.i += 1
            out = []
            self.ws()
            if self.text[self.i] == ']':
                self.i += 1
                return out
            while True:
                out.append(self.value())
                self.ws()
                c = self.text[self.i]
                self.i += 1
                if c == ']':
                    return out
        if c == '"':
            self.i += 1
            buf = []
            while self.text[self.i] != '"':
                ch = self.text[self.i]
                if ch == '\\':
                    e = self.text[self.i + 1]
                    if e == 'u':
                        code = int(self.text[self.i + 2:self.i + 6], 16)
                        self.i += 6
                        if 0xd800 <= code < 0xdc00:
                            low = int(self.text[self.i + 2:self.i + 6], 16)
                            self.i += 6
                            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00)
                        buf.append(chr(code))
                        continue
                    buf.append({'n': '\n', '"': '"', '\\': '\\'}[e])
                    self.i += 2
                    continue
                buf.append(ch)
                self.i += 1
            self.i += 1
            return ''.join(buf)
        for word, val in (('null', None), ('true', True), ('false', False)):
            if self.text.startswith(word, self.i):
                self.i += len(word)
                return val
        j = self.i
        while j < len(self.text) and self.text[j] in '-0123456789':
            j += 1
        v = int(self.text[self.i:j])
        self.i = j
        return v


data = {
    'name': 'Tarn "wick"',
    'sizes': [1, -2, 3 ** 40, []],
    'nested': {'a': {'b': {'c': [None, True, False]}}, 'empty': {}},
    'text': 'line\nnext \\ tab\t é € 𝄞',
}
text = dump(data)
print(text)
back = Reader(text).value()
print(back == data, sorted(back))
loop = [1, 2]
loop.append(loop)
for bad in (loop, {'x': 1.5}, [object()]):
    try:
        dump(bad)
    except (ValueError, TypeError) as e:
        print(type(e).__name__, str(e)[:14])
