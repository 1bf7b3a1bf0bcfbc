# loads over text in memory: strings and small numbers are taken straight from the
# input; dumps builds long documents by doubling its buffer.
import json

numbers = ["0", "-0", "7", "-7", "999999999", "-999999999", "1000000000", "-1000000000",
           "123456789012", "[1,-2,33]", "[5 ]", "[-1]", "1.0", "-9e2", "[9,1.5]"]
for t in numbers:
    v = json.loads(t)
    print(t, v, type(v).__name__ if not isinstance(v, list) else [type(x).__name__ for x in v])
for t in ["-", "[-]", "1-", "9-9", "2e", "--1", "[+1]"]:
    try:
        print("no error", t, json.loads(t))
    except ValueError:
        print("ValueError", t)

# Plain strings, strings whose escape comes late, keys that are common names.
doc = '{"name": "abc", "x" : "' + "p" * 300 + '\\n", "t": "\\"q\\"", "caf\u00e9": "\u00fc", "": "", "k\\u0041": 1}'
v = json.loads(doc)
print(sorted(v.keys()), len(v["x"]), v["x"][-1] == "\n", v["t"], v["caf\u00e9"], v["kA"])
print(v["name"] == "abc", [k for k in v if k == "name"] == ["name"])
print(json.loads(bytearray(b'{"id": [1, "two"]}')))
for t in [b'"\xff"', b'"ok\xc3"', '"unterminated', '"esc\\']:
    try:
        print("no error", json.loads(t))
    except ValueError:
        print("ValueError")

# Documents much larger than the first buffer, and their way back.
big = {"rows": [{"i": i, "s": "v%d" % i, "f": i / 4, "ok": i % 3 == 0} for i in range(300)], "tail": "e" * 50}
text = json.dumps(big)
print(len(text), text.count("{"), text.count('"'), text[-12:])
print(json.loads(text) == big, len(json.dumps(big, separators=(",", ":"))))
