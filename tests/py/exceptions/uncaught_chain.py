# tw-exit: 1
# An uncaught exception prints its chain, oldest first, each with the frames it
# passed, outermost first: explicit cause, implicit context, and generators.

def parse(s):
    if not s.isdigit():
        raise ValueError("not a number: " + s)
    return int(s)

def load(items):
    out = []
    for s in items:
        try:
            out.append(parse(s))
        except ValueError as e:
            raise LookupError("bad item " + s) from e
    return out

def gen():
    yield 1
    try:
        load(["1", "x"])
    finally:
        print("gen finally")

def main():
    try:
        for v in gen():
            print("got", v)
    except LookupError as e:
        print("caught", e, type(e.__cause__).__name__, e.__suppress_context__)
        raise RuntimeError("giving up")

main()
