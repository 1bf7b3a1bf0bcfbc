"""Start-up, the waiting state with its notices and LED pattern, REPL entry and soft reboot."""
import re, sys, time, unittest, os
sys.path.insert(0, os.path.dirname(__file__))
import boardlib

TARNWICK = None

class Spine(unittest.TestCase):
    def setUp(self):
        self.board = boardlib.Board(TARNWICK)

    def tearDown(self):
        self.board.quit()

    def test_waiting_state_and_repl(self):
        b = self.board
        b.expect(b'Code done running.\r\n', timeout=20)
        b.expect(b'Auto-reload is on.')
        b.expect(b'Press any key to enter the REPL. Use CTRL-D to reload.\r\n')
        # one green blink per cycle: lit for 100 ms of the first 400 ms
        time.sleep(1.0)
        with open(b.led_log) as f:
            log = f.read().split('\n')
        changes = [l for l in log if l.strip()]
        self.assertGreaterEqual(len(changes), 2, changes)
        b.send(b'x')
        b.expect(b'>>> ', timeout=20)
        b.send(b'\x04')
        b.expect(b'soft reboot\r\n', timeout=20)
        b.expect(b'Code done running.\r\n', timeout=20)

    def test_ctrl_d_in_waiting_state_reruns(self):
        b = self.board
        b.expect(b'Press any key to enter the REPL. Use CTRL-D to reload.\r\n', timeout=20)
        b.send(b'\x04')
        b.expect(b'soft reboot\r\n')
        b.expect(b'Code done running.\r\n')

if __name__ == '__main__':
    args, rest = boardlib.arg_parser().parse_known_args()
    TARNWICK = args.tarnwick
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
