# tw-exit: 1
# raise ... from None hides the context; a bare raise keeps the original
# traceback and adds the frames it passes on the way out.

def lookup(d, k):
    try:
        return d[k]
    except KeyError:
        raise AttributeError(k) from None

def outer():
    try:
        lookup({}, "a")
    except AttributeError as e:
        print("context kept:", type(e.__context__).__name__, "suppressed:", e.__suppress_context__)
        raise

def top():
    try:
        outer()
    finally:
        print("top finally")

top()
