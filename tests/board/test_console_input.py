"""Programs reading the console over the board's pseudo-terminal: getpass() edits without
echo, sys.stdin reads Enter as a newline, input() and getpass() give EOFError for Ctrl-D
on an empty line and KeyboardInterrupt for Ctrl-C."""
import os, sys, unittest
sys.path.insert(0, os.path.dirname(__file__))
import boardlib

TARNWICK = None
RAW_BANNER = b'raw REPL; CTRL-B to exit\r\n>'


class ConsoleInput(unittest.TestCase):
    def setUp(self):
        self.b = boardlib.Board(TARNWICK)
        self.b.enter_repl()
        self.b.send(b'\x01')
        self.b.expect_exact(b'\r\n' + RAW_BANNER)

    def tearDown(self):
        self.b.quit()

    def run_reading(self, program, prompt, typed, output):
        """Runs program in the raw REPL; once it shows prompt, types the bytes and expects
        output."""
        self.b.send(program + b'\x04')
        self.b.expect_exact(b'OK' + prompt)
        self.b.send(typed)
        self.b.expect_exact(output)

    def test_getpass_edits_without_echo(self):
        self.run_reading(b'import getpass\nprint(repr(getpass.getpass()))', b'Password: ',
                         b'ab\x08c\x01\x7fd\x04e\r', b"\r\n'ade'\r\n\x04\x04>")

    def test_getpass_ctrl_d_on_empty_line_and_ctrl_c(self):
        self.run_reading(b'import getpass\ngetpass.getpass("? ")', b'? ', b'\x04',
                         b'\x04Traceback (most recent call last):\r\n  File "<stdin>", line 2, in <module>\r\n'
                         b'EOFError: \r\n\x04>')
        self.run_reading(b'import getpass\ngetpass.getpass("? ")', b'? ', b'x\x03',
                         b'\x04Traceback (most recent call last):\r\n  File "<stdin>", line 2, in <module>\r\n'
                         b'KeyboardInterrupt: \r\n\x04>')

    def test_stdin_reads_enter_as_newline(self):
        self.run_reading(b'import sys\nprint(repr(sys.stdin.read(4)), repr(sys.stdin.readline()))', b'',
                         b'a\rbcde\r', b"'a\\nbc' 'de\\n'\r\n\x04\x04>")

    def test_input_then_eof(self):
        self.run_reading(b'print(repr(input("> ")))\ntry:\n input("> ")\nexcept EOFError:\n print("EOF")',
                         b'> ', b'hi\r', b'hi\r\n\'hi\'\r\n> ')
        self.b.send(b'\x04')
        self.b.expect_exact(b'\r\nEOF\r\n\x04\x04>')


if __name__ == '__main__':
    args, rest = boardlib.arg_parser().parse_known_args()
    TARNWICK = args.tarnwick
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
