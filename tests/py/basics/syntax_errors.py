# Source the compiler must reject with SyntaxError (some of it is valid elsewhere).
snippets = [
    "x = ",
    "def f(:\n pass",
    "return 1",
    "break",
    "continue",
    "def f():\n  nonlocal q",
    "x = 1\nglobal x",
    "a, *b, *c = d",
    "1 = x",
    "f() = 1",
    "del f()",
    "(yield) = 1",
    "def f(a, a): pass",
    "def f(a=1, b): pass",
    "f(a=1, 2)",
    "match x:\n case 1: pass",
    "def f(a, /, b): pass",
    "try:\n pass\nexcept* ValueError:\n pass",
    "d = {**a}",
    "l = [*a]",
    "t = (*a, 1)",
    "s = {*a}",
    "x = R'raw'",
    "x = B'b'",
    "x = F'{1}'",
    "x = f'{'",
    "x = f'{1!z}'",
    "x = '''abc",
    "x = 'abc",
    "x = 0b12",
    "x = 09",
    "if 1:\npass",
    "  x = 1",
    "if 1:\n    x = 1\n  y = 2",
    "x = $",
    "async = 1",
    "await x",
    "yield from",
    "class C:\n  return 1",
    "x += 1 = 2",
    "@dec\nx = 1",
]
for src in snippets:
    try:
        exec(src)
        print("accepted:", repr(src))
    except SyntaxError as e:
        print(type(e).__name__)
    except Exception as e:
        print("other", type(e).__name__, repr(src))
