# String building and splitting: join, split, replace, formatting, slicing, find.
N = 150000  # lines built


def build(n):
    parts = []
    for i in range(n):
        parts.append("item%d:%s,%d;" % (i, "abc" * (i % 4), i * 7))
    return "".join(parts)


def process(text):
    total = 0
    words = 0
    for record in text.split(";"):
        if not record:
            continue
        name, rest = record.split(":")
        letters, num = rest.split(",")
        total += int(num) + len(letters)
        words += len(name.upper().replace("ITEM", "").strip())
    return total, words


def churn(n):
    s = ""
    count = 0
    for i in range(n):
        s += str(i)
        if len(s) > 200:
            count += s.find("99") + s.count("1")
            s = s[100:]
    line = " ".join(["w%d" % (i % 50) for i in range(n)])
    fields = line.split()
    return count + len(fields) + sum([len(f) for f in fields if f.startswith("w1")])


text = build(N)
t, w = process(text)
print(len(text), t, w, churn(N))
