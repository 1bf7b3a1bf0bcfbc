#!/usr/bin/python3
"""Black-box checks of the simulated board's console front end: the pseudo-terminal
console, the escape key, warm reboot by re-execution, and the user's terminal settings
being put back however the board ends.

Usage: test_sim_console.py --tarnwick PATH
"""
import argparse
import os
import re
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

ESC = b"\x1d"
TIMEOUT = 15.0


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_exit(proc, timeout=TIMEOUT):
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Failure("the board did not stop")


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class LineReader:
    """Reads lines from a pipe with a deadline."""

    def __init__(self, fd):
        self.fd = fd
        self.buf = b""

    def line_matching(self, pattern, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                m = re.search(pattern, line.decode(errors="replace"))
                if m:
                    return m
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("no line matching %r" % pattern)
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                data = os.read(self.fd, 4096)
                if not data:
                    raise Failure("stream ended before a line matching %r" % pattern)
                self.buf += data


def drain(fd, quiet=0.2, timeout=TIMEOUT):
    """Reads whatever arrives until the fd has been quiet for `quiet` seconds."""
    got = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], quiet)
        if not r:
            break
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        got += data
    return got


def read_some(fd, timeout=TIMEOUT):
    r, _, _ = select.select([fd], [], [], timeout)
    return os.read(fd, 4096) if r else b""


class PtyBoard:
    """tarnwick --console pty, with its console opened like a terminal program would."""

    def __init__(self, tarnwick, tmp):
        self.klog = os.path.join(tmp, "klog")
        self.ledlog = os.path.join(tmp, "led")
        self.proc = subprocess.Popen(
            [tarnwick, "--console", "pty", "--klog", self.klog, "--led-log", self.ledlog],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=no_core)
        self.err = LineReader(self.proc.stderr.fileno())
        self.path = self.err.line_matching(r"^console: (/dev/pts/\d+)$").group(1)
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        check(os.isatty(self.fd), "the console is not a terminal")

    def send(self, data):
        os.write(self.fd, data)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.fd)
        self.proc.stderr.close()


def test_pty_escape_quits_cleanly(tarnwick, tmp):
    b = PtyBoard(tarnwick, tmp)
    try:
        drain(b.fd)
        b.send(ESC + b"q")
        check(wait_exit(b.proc) == 0, "quit did not exit with status 0")
    finally:
        b.close()


def test_pty_escape_keys(tarnwick, tmp):
    b = PtyBoard(tarnwick, tmp)
    try:
        drain(b.fd)
        b.send(ESC + b"l")
        b.err.line_matching(r"LED P6_00 is (on|off)")
        b.send(ESC + b"?")
        b.err.line_matching(r"q quit, r reset")
        # Ctrl-] twice is the key itself: the 'q' after it is an ordinary byte.
        b.send(ESC + ESC + b"q")
        time.sleep(0.5)
        check(b.proc.poll() is None, "Ctrl-] Ctrl-] q quit the board")
        b.send(ESC + b"q")
        check(wait_exit(b.proc) == 0, "quit did not exit with status 0")
    finally:
        b.close()


def test_pty_reset_reexecs_on_the_same_console(tarnwick, tmp):
    b = PtyBoard(tarnwick, tmp)
    try:
        pid = b.proc.pid
        drain(b.fd)
        for boot in (2, 3):
            b.send(ESC + b"r")
            b.err.line_matching(r"tarnwick: reset")
            again = b.err.line_matching(r"^console: (/dev/pts/\d+)$").group(1)
            check(again == b.path, "console moved from %s to %s" % (b.path, again))
            check(b.proc.poll() is None and b.proc.pid == pid, "the process did not survive the reset")
            # The board runs again and talks on the same, still open terminal.
            check(read_some(b.fd) != b"", "no console output after reset %d" % (boot - 1))
            drain(b.fd)
            deadline = time.monotonic() + TIMEOUT
            while "boot %d (warm reboot)" % boot not in open(b.klog).read():
                check(time.monotonic() < deadline, "kernel log has no warm boot %d" % boot)
                time.sleep(0.05)
        led = open(b.ledlog).read().split("\n")
        check(any(l.endswith(" boot 1") for l in led) and any(l.endswith(" boot 3") for l in led),
              "LED log does not span the resets: %r" % led)
        b.send(ESC + b"q")
        check(wait_exit(b.proc) == 0, "quit after reset did not exit with status 0")
    finally:
        b.close()


class TerminalBoard:
    """tarnwick on a pseudo-terminal pair that plays the user's terminal."""

    def __init__(self, tarnwick, tmp):
        self.master, self.slave = os.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[3] |= termios.ECHO | termios.ICANON | termios.ISIG
        attrs[1] |= termios.OPOST
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.saved = termios.tcgetattr(self.slave)
        self.proc = subprocess.Popen(
            [tarnwick, "--klog", os.path.join(tmp, "klog2")],
            stdin=self.slave, stdout=self.slave, stderr=self.slave, preexec_fn=no_core)

    def wait_raw(self):
        deadline = time.monotonic() + TIMEOUT
        while termios.tcgetattr(self.slave)[3] & termios.ECHO:
            check(time.monotonic() < deadline, "the terminal never went raw")
            check(self.proc.poll() is None, "the board ended early")
            drain(self.master, quiet=0.05, timeout=0.05)
        attrs = termios.tcgetattr(self.slave)
        check(not attrs[3] & termios.ICANON, "raw mode keeps line editing")
        check(not attrs[3] & termios.ISIG, "raw mode keeps signal keys")
        drain(self.master)

    def restored(self):
        return termios.tcgetattr(self.slave) == self.saved

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


def test_terminal_restored_after_quit_and_reset(tarnwick, tmp):
    t = TerminalBoard(tarnwick, tmp)
    try:
        t.wait_raw()
        os.write(t.master, ESC + b"r")
        time.sleep(0.3)
        t.wait_raw()  # the new image puts the terminal into raw mode again
        check(t.proc.poll() is None, "the board ended at reset")
        os.write(t.master, ESC + b"q")
        # Keep the terminal drained so that the board's output never blocks it.
        deadline = time.monotonic() + TIMEOUT
        while t.proc.poll() is None and time.monotonic() < deadline:
            drain(t.master, quiet=0.05, timeout=0.1)
        check(wait_exit(t.proc) == 0, "quit did not exit with status 0")
        check(t.restored(), "terminal settings not restored after quit")
    finally:
        t.close()


def test_terminal_restored_after_signals(tarnwick, tmp):
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGSEGV, signal.SIGABRT):
        t = TerminalBoard(tarnwick, tmp)
        try:
            t.wait_raw()
            t.proc.send_signal(sig)
            status = wait_exit(t.proc)
            # A sanitising build reports crashes itself and exits with an error status.
            crash = sig in (signal.SIGSEGV, signal.SIGABRT)
            check(status == -sig or (crash and status > 0),
                  "%s: exit status %r" % (signal.Signals(sig).name, status))
            check(t.restored(), "terminal settings not restored after %s" % signal.Signals(sig).name)
        finally:
            t.close()


TESTS = [
    test_pty_escape_quits_cleanly,
    test_pty_escape_keys,
    test_pty_reset_reexecs_on_the_same_console,
    test_terminal_restored_after_quit_and_reset,
    test_terminal_restored_after_signals,
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwick", required=True)
    args = ap.parse_args()
    failed = 0
    for test in TESTS:
        with tempfile.TemporaryDirectory() as tmp:
            try:
                test(args.tarnwick, tmp)
                print("ok   %s" % test.__name__)
            except Failure as e:
                failed += 1
                print("FAIL %s: %s" % (test.__name__, e))
    print("%d of %d failed" % (failed, len(TESTS)) if failed else "all %d passed" % len(TESTS))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
