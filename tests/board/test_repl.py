"""The friendly REPL, paste mode and the raw REPL with raw paste, byte for byte over the
board's pseudo-terminal console: line editing, continuation and automatic indentation,
history, completion, Ctrl-C in running programs, soft reboots, and buffers that outgrow
the heap."""
import os, re, sys, unittest
sys.path.insert(0, os.path.dirname(__file__))
import boardlib

TARNWICK = None
RAW_BANNER = b'raw REPL; CTRL-B to exit\r\n>'
PASTE_BANNER = b'\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== '
TB = b'Traceback (most recent call last):\r\n'

# Runs in the REPL: fills the heap and every block the port can still give, then frees
# a 16 KiB block, so that small statements still compile but a text of a few tens of
# kilobytes cannot be held.
FILL_HEAP = b'''L = []
spare = bytes(16384)
n = 1 << 20
while n >= 16:
    try:
        L.append(bytes(n))
    except MemoryError:
        n //= 2
spare = None
'''
BIG_TEXT = b'x = 1\n' * 6000  # 36 kB


class BoardCase(unittest.TestCase):
    def setUp(self):
        self.b = boardlib.Board(TARNWICK)
        first = self.b.enter_repl()
        m = re.search(rb'\r\n([^\r\n]+)\r\n>>> $', first)
        self.assertIsNotNone(m, first)
        self.banner = m.group(1)

    def tearDown(self):
        self.b.quit()

    def exchange(self, send, expected, timeout=10):
        self.b.send(send)
        self.b.expect_exact(expected, timeout=timeout)

    def line(self, text, output=b''):
        """Types a complete statement and checks its echo, its output and the next prompt."""
        self.exchange(text + b'\r', text + b'\r\n' + output + b'>>> ')


class FriendlyRepl(BoardCase):
    def test_continuation_and_automatic_indent(self):
        ex = self.exchange
        ex(b'for i in range(3):\r', b'for i in range(3):\r\n...     ')
        ex(b'if i:\r', b'if i:\r\n...         ')
        ex(b'print(i)\r', b'print(i)\r\n...         ')
        # backspace over an indent removes four spaces at once; a blank line keeps the
        # indentation, so the line must be emptied to end the statement
        ex(b'\x7f', b'\x08\x08\x08\x08\x1b[K')
        ex(b'\r', b'\r\n...     ')
        ex(b'\x7f\r', b'\x08\x08\x08\x08\x1b[K\r\n1\r\n2\r\n>>> ')
        # text that brings its own indentation keeps exactly it, and the statement gets
        # no more automatic indentation
        ex(b'if 1:\r', b'if 1:\r\n...     ')
        ex(b'    y = 5\r', b'\x08\x08\x08   y = 5\r\n... ')
        ex(b'\r', b'\r\n>>> ')
        self.line(b'y', b'5\r\n')
        # Enter right after an indent, then a line that gets none: a space there is an
        # ordinary space (it once cut into the line above)
        ex(b'if 1:\r\r\r', b'if 1:\r\n...     \r\n...     \r\n... ')
        ex(b' \x03', b' \r\n>>> ')
        # open brackets ask for more; Ctrl-C drops the statement; Ctrl-D on an empty
        # continuation line runs what there is
        ex(b'x = (1,\r', b'x = (1,\r\n... ')
        ex(b'2)\r', b'2)\r\n>>> ')
        self.line(b'x', b'(1, 2)\r\n')
        ex(b'if 1:\r', b'if 1:\r\n...     ')
        ex(b'y = 6\x03', b'y = 6\r\n>>> ')
        self.line(b'y', b'5\r\n')
        ex(b'if 1:\rprint(8)\r', b'if 1:\r\n...     print(8)\r\n...     ')
        ex(b'\x04', b'')
        ex(b'\x7f\x04', b'\x08\x08\x08\x08\x1b[K\r\n8\r\n>>> ')
        # a string with brackets inside is complete; a triple-quoted one is not
        self.line(b'z = "(("')
        ex(b'z = """a\r', b'z = """a\r\n... ')
        ex(b'b"""\r', b'b"""\r\n>>> ')
        self.line(b'z', b"'a\\nb'\r\n")

    def test_line_editing_keys(self):
        ex = self.exchange
        ex(b'print(12)', b'print(12)')
        ex(b'\x1b[D\x1b[D', b'\x08\x08')         # left twice
        ex(b'3', b'32)\x08\x08')                 # insert in the middle
        ex(b'\x1b[H', b'\x1b[8D')                # Home
        ex(b'\x1b[F', b'print(132)')             # End
        ex(b'\x01', b'\x1b[10D')                 # Ctrl-A on a non-empty line: home
        ex(b'\x1b[3~', b'\x1b[Krint(132)\x1b[9D')  # Delete under the cursor
        ex(b'p', b'print(132)\x1b[9D')
        ex(b'\x1b[C', b'r')                      # right
        ex(b'\x05', b'int(132)')                 # Ctrl-E: end
        ex(b'\x1bOH\x1b[4~\x1b[1~\x1b[8~', b'\x1b[10Dprint(132)\x1b[10Dprint(132)')
        ex(b'\r', b'\r\n132\r\n>>> ')
        # a lone line feed, an unknown escape sequence and an orphan continuation byte
        # are ignored; Ctrl-B and Ctrl-D do nothing on a non-empty line
        ex(b'1\n\x1b[Z\x1b[5X\x80+\x02\x041\r', b'1+1\r\n2\r\n>>> ')
        # Ctrl-L redraws on a cleared screen; Ctrl-C drops the line
        ex(b'ab\x1b[D\x0c', b'ab\x08\x1b[;H\x1b[2J>>> ab\x08')
        ex(b'\x03', b'\r\n>>> ')
        # backspace removes four leading spaces at once, but one of three
        ex(b'    x\x1b[D\x7f', b'    x\x08\x08\x08\x08\x08\x1b[Kx\x08')
        ex(b'\x03   \x7f\x03', b'\r\n>>>    \x08\x1b[K\r\n>>> ')

    def test_utf8_input(self):
        ex = self.exchange
        ex(b's = "\xc3', b's = "')               # nothing until the character is complete
        ex(b'\xa9\xe2\x82', b'\xc3\xa9')
        ex(b'\xac"', b'\xe2\x82\xac"')
        ex(b'\x1b[D\x1b[D\x7f', b'\x08\x08\x08\x1b[K\xe2\x82\xac"\x08\x08')  # backspace over a whole character
        ex(b'\x1b[F\r', b'\xe2\x82\xac"\r\n>>> ')
        self.line(b'len(s), s == "\\u20ac"', b'(1, True)\r\n')

    def test_history(self):
        ex = self.exchange
        self.line(b'aaaa = 1')
        self.line(b'b = 2')
        self.line(b'b = 2')                      # the same line again is stored once
        ex(b'\x1b[A', b'b = 2')
        ex(b'\x1b[A', b'\x1b[5Daaaa = 1')
        ex(b'\x1b[A', b'')                       # nothing older
        ex(b'\x1b[B', b'\x1b[8D\x1b[Kb = 2')
        ex(b'\x1b[B', b'\x1b[5D\x1b[K')          # back to the empty line
        ex(b'\x1b[A\x1b[A\r', b'b = 2\x1b[5Daaaa = 1\r\n>>> ')
        # eight entries: a ninth line pushes out the oldest
        for i in range(1, 9):
            self.line(b'v%d = %d' % (i, i))
        # the entries live in the collected heap: a collection among fresh garbage keeps
        # them (paste mode adds nothing to the history)
        ex(b'\x05', PASTE_BANNER)
        self.b.send(b'import gc\rg = [str(i) * 5 for i in range(3000)]\rg = None\rgc.collect()\r\x04')
        self.b.expect(b'\r\n>>> ', timeout=20)
        expected = b'v8 = 8' + b''.join(b'\x1b[6Dv%d = %d' % (i, i) for i in range(7, 0, -1))
        ex(b'\x1b[A' * 9 + b'\r', expected + b'\r\n>>> ')
        # a soft reboot starts a fresh interpreter: no variables, no history
        ex(b'\x04', b'\r\nsoft reboot\r\n')
        self.b.enter_repl()
        ex(b'\x1b[A1\r', b'1\r\n1\r\n>>> ')
        self.line(b'v1', TB + b'  File "<stdin>", line 1, in <module>\r\n'
                         b"NameError: name 'v1' isn't defined\r\n")

    def test_completion(self):
        ex = self.exchange
        self.line(b'alpha1 = 1; alpha2 = 2')
        ex(b'alp\t', b'alpha')                   # the common part
        ex(b'\t', b'\r\nalpha1          alpha2\r\n>>> alpha')
        ex(b'2\r', b'2\r\n2\r\n>>> ')
        ex(b'imp\t', b'import ')
        ex(b'sy\t\r', b'sys\r\n>>> ')
        ex(b'sys.ex\t\x03', b'sys.exit\r\n>>> ')
        ex(b'import ske\t\x03', b'import skerrow\r\n>>> ')
        ex(b'nosuch.x\t\x03', b'nosuch.x\r\n>>> ')  # the first part does not exist
        ex(b'x = \t\x03', b'x =     \r\n>>> ')      # after white space: four spaces
        ex(b'\t\x03', b'\r\nsys             alpha1          alpha2\r\n>>> \r\n>>> ')
        # properties and __getattr__ that raise do not disturb completion
        ex(b'class C:\r', b'class C:\r\n...     ')
        ex(b'good = 1\r', b'good = 1\r\n...     ')
        ex(b'@property\r', b'@property\r\n...     ')
        ex(b'def bad(self): raise ValueError\r', b'def bad(self): raise ValueError\r\n...     ')
        ex(b'def __getattr__(self, n): raise OSError\r',
           b'def __getattr__(self, n): raise OSError\r\n...     ')
        ex(b'\x7f\r', b'\x08\x08\x08\x08\x1b[K\r\n>>> ')
        self.line(b'c = C()')
        ex(b'c.\t\r', b'c.good\r\n1\r\n>>> ')
        ex(b'c.b\t\x03', b'c.b\r\n>>> ')
        # a property that never returns: Ctrl-C stops the completion and the editor goes
        # on with the line as it was
        ex(b'class D:\r', b'class D:\r\n...     ')
        ex(b'@property\r', b'@property\r\n...     ')
        ex(b'def spin(self):\r', b'def spin(self):\r\n...         ')
        ex(b'while True: pass\r', b'while True: pass\r\n...         ')
        ex(b'\x7f\x7f\r', b'\x08\x08\x08\x08\x1b[K\x08\x08\x08\x08\x1b[K\r\n>>> ')
        self.line(b'd = D()')
        ex(b'd.sp\t', b'd.sp')
        # The Ctrl-C may come before the completion has started; then it waits in the
        # queue and the next one stops the completion. Either way the editor answers to a
        # Ctrl-C in the end by dropping the line.
        for _ in range(30):
            self.b.send(b'\x03')
            self.b.buffer += self.b.read_some(1.0)
            if self.b.buffer:
                break
        self.b.expect_exact(b'\r\n>>> ', timeout=10)
        self.line(b'1', b'1\r\n')

    def test_ctrl_c_stops_a_running_program(self):
        programs = [
            (b'while True: pass', b'loop'),
            (b's = str(7 ** 1000000)', b'big integer'),
            (b'input()', b'console input'),
        ]
        for stmt, what in programs:
            with self.subTest(what=what):
                self.exchange(b'if 1:\r', b'if 1:\r\n...     ')
                self.exchange(b'print("go")\r', b'print("go")\r\n...     ')
                self.exchange(stmt + b'\r\x7f\r', stmt + b'\r\n...     \x08\x08\x08\x08\x1b[K\r\ngo\r\n')
                self.b.send(b'\x03')
                self.b.expect_exact(TB + b'  File "<stdin>", line 3, in <module>\r\n'
                                    b'KeyboardInterrupt: \r\n>>> ', timeout=30)
                self.line(b'1 + 1', b'2\r\n')

    def test_sys_exit_at_prompt_reboots(self):
        self.line(b'import sys')
        self.exchange(b'sys.exit(3)\r', b'sys.exit(3)\r\nsoft reboot\r\n')
        self.b.expect(b'Code done running.\r\n', timeout=20)
        self.b.enter_repl()
        self.line(b'sys', TB + b'  File "<stdin>", line 1, in <module>\r\n'
                          b"NameError: name 'sys' isn't defined\r\n")

    def test_paste_mode(self):
        ex = self.exchange
        ex(b'\x05', PASTE_BANNER)
        ex(b'def f():\r    return 7\r\rprint(f())\r',
           b'def f():\r\n===     return 7\r\n=== \r\n=== print(f())\r\n=== ')
        ex(b'\x04', b'\r\n7\r\n>>> ')
        self.line(b'f()', b'7\r\n')
        # Ctrl-C cancels: nothing runs
        ex(b'\x05', PASTE_BANNER)
        ex(b'zz = 1\r\x03', b'zz = 1\r\n=== \r\n>>> ')
        self.line(b'zz', TB + b'  File "<stdin>", line 1, in <module>\r\n'
                         b"NameError: name 'zz' isn't defined\r\n")
        # errors name the line within the paste
        ex(b'\x05', PASTE_BANNER)
        ex(b'a = 1\r1/0\r\x04', b'a = 1\r\n=== 1/0\r\n=== \r\n' + TB +
           b'  File "<stdin>", line 2, in <module>\r\nZeroDivisionError: divide by zero\r\n>>> ')

    def test_mode_switches(self):
        ex = self.exchange
        ex(b'\x02', b'\r\n\r\n' + self.banner + b'\r\n>>> ')
        ex(b'\x01', b'\r\n' + RAW_BANNER)
        ex(b'\x02', b'\r\n\r\n' + self.banner + b'\r\n>>> ')
        self.line(b'1', b'1\r\n')

    def test_paste_outgrowing_the_heap(self):
        b = self.b
        b.send(b'\x05' + FILL_HEAP.replace(b'\n', b'\r') + b'\x04')
        b.expect(b'\r\n>>> ', timeout=60)
        b.send(b'\x05' + BIG_TEXT.replace(b'\n', b'\r') + b'\x04')
        b.expect_exact(PASTE_BANNER + BIG_TEXT.replace(b'\n', b'\r\n=== '), timeout=60)
        b.expect(re.compile(rb'\A\r\nMemoryError: memory allocation failed[^\r\n]*\r\n>>> '), timeout=30)
        self.line(b'L = None')
        b.send(b'\x05' + BIG_TEXT.replace(b'\n', b'\r') + b'print(x)\x04')
        b.expect(b'print(x)\r\n1\r\n>>> ', timeout=60)


class RawRepl(BoardCase):
    def setUp(self):
        super().setUp()
        self.exchange(b'\x01', b'\r\n' + RAW_BANNER)

    def test_exchanges(self):
        ex = self.exchange
        ex(b'print(1)\x04', b'OK1\r\n\x04\x04>')
        ex(b'for i in range(3):\n    print(i)\n\x04', b'OK0\r\n1\r\n2\r\n\x04\x04>')
        ex(b'1/0\x04', b'OK\x04' + TB + b'  File "<stdin>", line 1, in <module>\r\n'
                                     b'ZeroDivisionError: divide by zero\r\n\x04>')
        ex(b'print("a")\nraise ValueError("v")\x04',
           b'OKa\r\n\x04' + TB + b'  File "<stdin>", line 2, in <module>\r\nValueError: v\r\n\x04>')
        ex(b'1 +\x04', b'OK\x04' + TB + b'  File "<stdin>", line 1\r\nSyntaxError: invalid syntax\r\n\x04>')
        # a line feed gains a carriage return; a carriage return and line feed stay as
        # they are
        ex(b'print("a\\nb\\r\\nc", end="")\x04', b'OKa\r\nb\r\nc\x04\x04>')
        ex(b'q = 4\x04', b'OK\x04\x04>')
        ex(b'garbage\x03print(q)\x04', b'OK4\r\n\x04\x04>')   # Ctrl-C empties the buffer
        ex(b'junk\x01', RAW_BANNER)                          # Ctrl-A starts over
        ex(b'print(q + 1)\x04', b'OK5\r\n\x04\x04>')
        # Ctrl-C stops a running block inside the framing
        ex(b'print("s")\nwhile True: pass\x04', b'OKs\r\n')
        ex(b'\x03', b'\x04' + TB + b'  File "<stdin>", line 2, in <module>\r\n'
                                 b'KeyboardInterrupt: \r\n\x04>')
        # an empty buffer soft-reboots into the raw REPL with a fresh interpreter
        ex(b'\x04', b'OK\r\nsoft reboot\r\n' + RAW_BANNER)
        ex(b'print(q)\x04', b'OK\x04' + TB + b'  File "<stdin>", line 1, in <module>\r\n'
                                          b"NameError: name 'q' isn't defined\r\n\x04>")
        ex(b'import sys\nsys.exit(2)\x04', b'OK\x04\x04soft reboot\r\n' + RAW_BANNER)
        ex(b'\x02', b'\r\n\r\n' + self.banner + b'\r\n>>> ')

    def raw_paste(self, program, stop=b'\x04'):
        """Sends program by the raw-paste protocol, one window per grant, and returns how
        many grants were taken while sending; stops early when the board ends the
        transfer with 0x04."""
        b = self.b
        self.exchange(b'\x05A\x01', b'R\x01\x80\x00\x01')
        window = remain = 128
        pos = grants = 0
        while pos < len(program):
            if remain == 0:
                c = b.expect(re.compile(rb'\A[\x01\x04]'), timeout=10)
                if c == b'\x04':
                    b.buffer = c + b.buffer
                    break
                grants += 1
                remain = window
            n = min(remain, len(program) - pos)
            b.send(program[pos:pos + n])
            pos += n
            remain -= n
        b.send(stop)
        return grants

    def test_raw_paste_flow_control(self):
        lines = [b'v%02d = %d  # a comment that makes the program longer\n' % (i, i) for i in range(40)]
        program = b''.join(lines) + b'print(sum([%s]))\n' % b', '.join(b'v%02d' % i for i in range(40))
        self.assertGreater(len(program), 10 * 128)
        grants = self.raw_paste(program)
        left = len(program) // 128 - grants
        self.b.expect_exact(b'\x01' * left + b'\x04780\r\n\x04\x04>', timeout=20)
        # an error ends reading early: the board says so with 0x04 and drops the rest
        program = b'1 +\n' + b'x = 1\n' * 100
        self.assertEqual(self.raw_paste(program), 0)
        self.b.expect_exact(b'\x04\x04' + TB + b'  File "<stdin>", line 1\r\n'
                            b'SyntaxError: invalid syntax\r\n\x04>')
        # Ctrl-C cancels the transfer
        self.raw_paste(b'x = 1\n' * 10, stop=b'\x03')
        self.b.expect_exact(b'\x04\x04KeyboardInterrupt: \r\n\x04>')
        # another variant is refused and the raw REPL goes on
        self.exchange(b'\x05B\x01', b'R\x00>')
        self.exchange(b'print(3)\x04', b'OK3\r\n\x04\x04>')

    def test_buffer_outgrowing_the_heap(self):
        b = self.b
        b.send(FILL_HEAP + b'\x04')
        b.expect_exact(b'OK\x04\x04>', timeout=60)
        b.send(BIG_TEXT + b'\x04')
        b.expect(re.compile(rb'\AOK\x04MemoryError: memory allocation failed[^\r\n]*\r\n\x04>'), timeout=60)
        self.exchange(b'L = None\nprint("ok")\x04', b'OKok\r\n\x04\x04>')
        b.send(BIG_TEXT + b'print(x)\x04')
        b.expect_exact(b'OK1\r\n\x04\x04>', timeout=60)


if __name__ == '__main__':
    args, rest = boardlib.arg_parser().parse_known_args()
    TARNWICK = args.tarnwick
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
