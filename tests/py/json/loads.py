# loads: values, escapes, numbers, white space and the syntax errors.
import json

good = [
    '[1, "a", null, true, false]',
    '{"a": {"b": [1, 2, {"c": []}]}}',
    '  \t\n\r 7 \n',
    '-0', '12345678901234567890', '-98765432109876543210', '1e3', '2.5', '-1.5E-1', '1E+2',
    '"\\b\\f\\n\\r\\t\\"\\\\\\/"',
    '"\\u00e9\\u20AC\\u0041"',
    '"caf\u00e9"',
    '[]', '{}', '[[[[]]]]', '""',
    '{"a": 1, "a": 2}',
    '[1}',
]
for t in good:
    v = json.loads(t)
    print(type(v).__name__, v if not isinstance(v, float) else repr(v))

# Only the first \u escape's four characters belong to it.
print(len(json.loads('"\\u00e9"')), json.loads('"\\u00410"'))
print(json.loads(b"[1, 2]"))

bad = ['', ' ', '[', '{', ']', '}', '[1,2]x', '1 2', 'tru', 'nul', 'falsy', 'x',
       '"abc', '"\\', '"\\u12', '{[1]: 2}', '{{}: 2}', '[1, 2', '1-2', '-', '1e', '.5',
       '\x00', '[\x00]', b'"\xff"', b'"\xc3"', '"\\ud83d\\ude00"', '@']
for t in bad:
    try:
        json.loads(t)
        print("no error", repr(t))
    except ValueError:
        pass
print("bad done")

# Where this parser is lenient: commas and colons are not checked, and either
# bracket closes the current container.
for t in ['[1 2]', '{"a" 1}', '[1,,2]', '{"a"::1,}', '[1}', '{"a": [1}}', '{1: 2, null: 3}']:
    print(t, json.loads(t))

# Deep nesting costs heap only; printing it hits the recursion limit cleanly.
deep = json.loads("[" * 5000 + "]" * 5000)
n = 0
while deep:
    deep = deep[0]
    n += 1
print(n)
try:
    json.dumps(json.loads("[" * 100000 + "]" * 100000))
except RuntimeError:
    print("RuntimeError")
