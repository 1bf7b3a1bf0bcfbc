# A small tokenizer and expression evaluator: a state machine over characters,
# a precedence-climbing parser, exceptions for bad input.


class TokenError(Exception):
    pass


KEYWORDS = {'let', 'print', 'if', 'else'}
OPS = {'+': 1, '-': 1, '*': 2, '/': 2, '%': 2, '^': 3}


def tokenize(text):
    i = 0
    n = len(text)
    out = []
    while i < n:
        ch = text[i]
        if ch.isspace():
            i += 1
        elif ch.isdigit():
            j = i
            while j < n and (text[j].isdigit() or text[j] == '_'):
                j += 1
            out.append(('num', int(text[i:j].replace('_', ''))))
            i = j
        elif ch.isalpha() or ch == '_':
            j = i
            while j < n and (text[j].isalpha() or text[j].isdigit() or text[j] == "_"):
                j += 1
            word = text[i:j]
            out.append(('kw' if word in KEYWORDS else 'name', word))
            i = j
        elif ch == '"':
            j = text.find('"', i + 1)
            if j < 0:
                raise TokenError('unterminated string at %d' % i)
            out.append(('str', text[i + 1:j]))
            i = j + 1
        elif ch in OPS or ch in '()=':
            out.append(('op', ch))
            i += 1
        else:
            raise TokenError('bad character %r at %d' % (ch, i))
    out.append(('end', None))
    return out


class Parser:
    def __init__(self, tokens, env):
        self.tokens = tokens
        self.pos = 0
        self.env = env

    def peek(self):
        return self.tokens[self.pos]

    def next(self):
        tok = self.tokens[self.pos]
        self.pos += 1
        return tok

    def atom(self):
        kind, value = self.next()
        if kind == 'num' or kind == 'str':
            return value
        if kind == 'name':
            try:
                return self.env[value]
            except KeyError:
                raise NameError('undefined: ' + value) from None
        if (kind, value) == ('op', '('):
            v = self.expr(0)
            if self.next() != ('op', ')'):
                raise SyntaxError('expected )')
            return v
        if (kind, value) == ('op', '-'):
            return -self.atom()
        raise SyntaxError('unexpected %s %r' % (kind, value))

    def expr(self, min_prec):
        lhs = self.atom()
        while True:
            kind, op = self.peek()
            if kind != 'op' or op not in OPS or OPS[op] < min_prec:
                return lhs
            self.next()
            prec = OPS[op]
            rhs = self.expr(prec if op == '^' else prec + 1)
            if op == '+':
                lhs = lhs + rhs
            elif op == '-':
                lhs = lhs - rhs
            elif op == '*':
                lhs = lhs * rhs
            elif op == '/':
                lhs = lhs // rhs
            elif op == '%':
                lhs = lhs % rhs
            else:
                lhs = lhs ** rhs


def run(program):
    env = {}
    for line in program.split('\n'):
        line = line.strip()
        if not line:
            continue
        try:
            toks = tokenize(line)
            if toks[0] == ('kw', 'let'):
                name = toks[1][1]
                env[name] = Parser(toks[3:], env).expr(0)
            elif toks[0] == ('kw', 'print'):
                print('=>', Parser(toks[1:], env).expr(0))
            else:
                print('?', [t[0] for t in toks])
        except (TokenError, SyntaxError, NameError, ZeroDivisionError) as e:
            print('error:', type(e).__name__, e)


run('''
let x = 6 * 7
print x
print (x - 2) * -3 + 10 % 4
let big = 2 ^ 3 ^ 2
print big
print 2 ^ 100 / 3
print "abc" + "def"
print "ab" * 3
print 1_000_000 * 3
print y + 1
print 1 / 0
print 3 $ 4
print "open
print (1 + 2
if x
''')
print(tokenize('let a_1 = (b+2)*c'))
