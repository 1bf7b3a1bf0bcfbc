# dump and load on streams; load stops after the first complete value.
import io
import json

s = io.StringIO()
json.dump([1, {"a": None}, "x"], s)
json.dump({"k": [True]}, s, separators=(",", ":"))
print(s.getvalue())

s = io.StringIO('[1,2]x {"a": [3]}  7')
print(json.load(s), repr(s.read(1)))
print(json.load(s))
print(json.load(s))

b = io.BytesIO(b'  {"b": "\\u00e9"} tail')
print(json.load(b), b.read())

for text in ['', '   ', '[1, 2', '{"a": tru']:
    try:
        json.load(io.StringIO(text))
    except ValueError:
        print("ValueError", repr(text))

try:
    json.load(5)
except OSError:
    print("OSError not a stream")
try:
    json.dump(1, 5)
except OSError:
    print("OSError not a stream")

# A scalar document: strings and literals leave the next character unread.
for text in ['"ab"c', 'true!', 'null?', '12]']:
    s = io.StringIO(text)
    print(json.load(s), repr(s.read()))
