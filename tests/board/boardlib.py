"""Drives the simulated board through its pseudo-terminal console."""
import os, re, select, shutil, subprocess, sys, termios, time, tty, tempfile, argparse

class Board:
    def __init__(self, tarnwick, args=(), cwd=None, env=None):
        self.tmp = tempfile.mkdtemp(prefix='tw-board-')
        self.led_log = os.path.join(self.tmp, 'led.log')
        self.klog = os.path.join(self.tmp, 'kernel.log')
        tarnwick = os.path.abspath(tarnwick)
        cmd = [tarnwick, '--console', 'pty', '--deterministic', '--led-log', self.led_log,
               '--klog', self.klog] + list(args)
        self.proc = subprocess.Popen(cmd, cwd=cwd or self.tmp, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.pty_path = None
        deadline = time.time() + 20
        buf = b''
        while time.time() < deadline and self.pty_path is None:
            r, _, _ = select.select([self.proc.stderr], [], [], 0.5)
            if r:
                chunk = os.read(self.proc.stderr.fileno(), 1024)
                if not chunk:
                    break
                buf += chunk
                m = re.search(rb'console: (\S+)\n', buf)
                if m:
                    self.pty_path = m.group(1).decode()
        if not self.pty_path:
            self.proc.kill()
            shutil.rmtree(self.tmp, ignore_errors=True)
            raise RuntimeError('no console path on stderr: %r' % buf)
        self.fd = os.open(self.pty_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.buffer = b''
        self.transcript = b''

    def read_some(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return b''
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            return b''
        self.transcript += data
        return data

    def expect(self, pattern, timeout=10):
        """Waits until pattern (bytes or compiled regex) appears; returns everything up to
        and including it, and keeps the rest for the next call."""
        deadline = time.time() + timeout
        while True:
            if isinstance(pattern, bytes):
                i = self.buffer.find(pattern)
                if i >= 0:
                    out = self.buffer[:i + len(pattern)]
                    self.buffer = self.buffer[i + len(pattern):]
                    return out
            else:
                m = pattern.search(self.buffer)
                if m:
                    out = self.buffer[:m.end()]
                    self.buffer = self.buffer[m.end():]
                    return out
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError('timed out waiting for %r; got %r' % (pattern, self.buffer[-500:]))
            self.buffer += self.read_some(min(left, 0.5))

    def expect_exact(self, data, timeout=10):
        """Waits for len(data) bytes and checks that they are exactly data (the next bytes
        the board writes); keeps whatever follows for the next call."""
        deadline = time.time() + timeout
        while len(self.buffer) < len(data):
            left = deadline - time.time()
            if left <= 0:
                break
            self.buffer += self.read_some(min(left, 0.5))
        got, self.buffer = self.buffer[:len(data)], self.buffer[len(data):]
        if got != data:
            i = next((k for k in range(min(len(got), len(data))) if got[k] != data[k]),
                     min(len(got), len(data)))
            lo = max(0, i - 60)
            raise AssertionError('differs at byte %d of %d:\nexpected %r\n     got %r'
                                 % (i, len(data), data[lo:i + 60], got[lo:i + 60]))
        return got

    def enter_repl(self, timeout=20):
        """From start-up: waits for the press-any-key notice, presses a key and waits for
        the friendly prompt. Returns everything up to and including the first prompt."""
        self.expect(b'Press any key to enter the REPL. Use CTRL-D to reload.\r\n', timeout=timeout)
        self.send(b'\r')
        return self.expect(b'>>> ', timeout=timeout)

    def read_for(self, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            self.buffer += self.read_some(max(0.0, deadline - time.time()))
        out, self.buffer = self.buffer, b''
        return out

    def send(self, data, delay=0.0):
        if delay:
            for b in data:
                os.write(self.fd, bytes([b]))
                time.sleep(delay)
        else:
            os.write(self.fd, data)

    def quit(self, timeout=10):
        try:
            self.send(b'\x1dq')
            self.proc.wait(timeout=timeout)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        try:
            os.close(self.fd)
        except OSError:
            pass
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)  # logs were read by now
        return self.proc.returncode

def arg_parser():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tarnwick', required=True)
    return ap
