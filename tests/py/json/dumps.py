# dumps: separators, nesting, escapes, non-string keys, unsupported types.
import json

cases = [
    [1, "a", None, True],
    [],
    {},
    [[], {}, [[1], [2, [3]]]],
    (1, (2, 3), []),
    {"k": [1, {"n": None}]},
    -12345678901234567890123,
    "quote\" backslash\\ nl\n cr\r tab\t ctl\x01\x1f end",
    "caf\u00e9 \u20ac \U0001f600",
    False,
    0,
    1.5,
    -0.25,
]
for c in cases:
    print(json.dumps(c))
    print(json.dumps(c, separators=(",", ":")))

print(json.dumps([1, [2, {"a": 3}]], separators=(" ; ", " = ")))
print(json.dumps({1: 2}), json.dumps({None: 1}), json.dumps({True: 1}))

for bad in [object(), {1, 2}, b"x", 1j]:
    try:
        json.dumps([bad])
    except TypeError:
        print("TypeError", type(bad).__name__)

for seps in [(",",), (",", ":", ";"), ()]:
    try:
        json.dumps([1], separators=seps)
    except ValueError:
        print("ValueError", len(seps))
