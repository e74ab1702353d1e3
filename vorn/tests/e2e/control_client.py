"""A small control-mode client for the tests: runs "vorn -C ARGS" on pipes
(or "vorn -CC ARGS" on a pseudo-terminal), sends command lines and sorts
what comes back into command replies (between guard lines), notification
lines and pane output (the "%output" lines unescaped, per pane).

Written from the protocol alone:
  %begin TIME NUMBER FLAGS / %end ... / %error ...   around command output
  %output %PANE DATA          DATA with bytes < 32 and "\\" as \\ooo
  %extended-output %PANE AGE : DATA
  any other line starting with "%" is a notification.
"""

import os
import pty
import re
import select
import subprocess
import time

GUARD = re.compile(rb"^%(begin|end|error) (\d+) (\d+) (\d+)$")
# Notifications a command may raise while it runs, so inside its guards.
NOTIFICATION = re.compile(rb"^%(pause|continue|output|extended-output|"
                          rb"subscription-changed|[a-z-]*window[a-z-]*|"
                          rb"[a-z-]*session[a-z-]*|pane-mode-changed|"
                          rb"layout-change|client-detached) ")


OCTAL = re.compile(rb"\\([0-7]{3})")


def unescape(data):
    """The bytes of an %output line's data."""
    return OCTAL.sub(lambda m: bytes([int(m.group(1), 8) & 0xFF]), data)


class Reply:
    def __init__(self, number, flags):
        self.number = number
        self.flags = flags
        self.lines = []
        self.ok = None  # True for %end, False for %error


class ControlClient:
    def __init__(self, args, raw=False, vorn=None):
        vorn = vorn or os.environ["VORN_BIN"]
        self.raw = raw
        self.events = []      # every line that is not pane output, in order
        self.output = {}      # pane id -> bytes
        self.escaped = {}     # pane id -> the raw escaped data, joined
        self.replies = []     # finished replies, in order
        self.open_reply = None
        self.buffer = b""
        self.eof = False
        self.all_bytes = b""
        if raw:
            pid, fd = pty.fork()
            if pid == 0:
                os.execv(vorn, [vorn, "-CC"] + list(args))
            self.pid = pid
            self.rfd = self.wfd = fd
            self.proc = None
        else:
            self.proc = subprocess.Popen([vorn, "-C"] + list(args),
                                         stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE)
            self.rfd = self.proc.stdout.fileno()
            self.wfd = self.proc.stdin.fileno()
        os.set_blocking(self.rfd, False)

    # Input.
    def send(self, line):
        data = line.encode() if isinstance(line, str) else line
        if self.raw:
            data = data.replace(b"\n", b"\r")
            os.write(self.wfd, data + b"\r")
        else:
            os.write(self.wfd, data + b"\n")

    def close_input(self):
        if not self.raw:
            self.proc.stdin.close()

    # Output.
    def _line(self, line):
        m = GUARD.match(line)
        if m:
            word, number, flags = m.group(1), int(m.group(3)), int(m.group(4))
            if word == b"begin":
                self.open_reply = Reply(number, flags)
            elif self.open_reply is not None and self.open_reply.number == number:
                self.open_reply.ok = word == b"end"
                self.replies.append(self.open_reply)
                self.open_reply = None
            self.events.append(line.decode("utf-8", "replace"))
            return
        if self.open_reply is not None and not NOTIFICATION.match(line + b" "):
            self.open_reply.lines.append(line.decode("utf-8", "replace"))
            return
        pane = None
        if line.startswith(b"%output %"):
            pane, _, data = line[len(b"%output %"):].partition(b" ")
        elif line.startswith(b"%extended-output %"):
            head, _, data = line[len(b"%extended-output %"):].partition(b" : ")
            pane = head.split(b" ")[0]
        if pane is not None:
            pane = int(pane)
            self.output[pane] = self.output.get(pane, b"") + unescape(data)
            self.escaped[pane] = self.escaped.get(pane, b"") + data
            if line.startswith(b"%extended"):
                self.events.append(line.decode("utf-8", "replace"))
            return
        self.events.append(line.decode("utf-8", "replace"))

    def pump(self, timeout=0.1):
        """Reads what is there (waiting up to timeout for the first bytes)."""
        r, _, _ = select.select([self.rfd], [], [], timeout)
        if not r:
            return False
        for _ in range(64):  # a bounded amount: a pane may never stop
            try:
                data = os.read(self.rfd, 1 << 16)
            except BlockingIOError:
                break
            except OSError:
                data = b""
            if not data:
                self.eof = True
                break
            self.all_bytes += data
            self.buffer += data
        while b"\n" in self.buffer:
            line, _, self.buffer = self.buffer.partition(b"\n")
            if self.raw and line.endswith(b"\r"):
                line = line[:-1]
            if self.raw and line.startswith(b"\033P1000p"):
                line = line[len(b"\033P1000p"):]
            self._line(line)
        return True

    def recent(self):
        """The last events, shortened, for messages."""
        return [e[:120] for e in self.events[-12:]]

    def wait(self, what, predicate, timeout=30):
        end = time.time() + timeout
        while not predicate():
            if time.time() > end:
                raise AssertionError("timed out waiting for %s; events: %r" %
                                     (what, self.recent()))
            if self.eof:
                raise AssertionError("client ended waiting for %s; events: %r" %
                                     (what, self.recent()))
            self.pump(0.1)

    def command(self, line, timeout=30):
        """Sends one command line and returns its reply (from a client line,
        so with flags 1)."""
        before = sum(1 for r in self.replies if r.flags == 1)
        self.send(line)
        self.wait("reply to %r" % line,
                  lambda: sum(1 for r in self.replies if r.flags == 1) > before, timeout)
        return [r for r in self.replies if r.flags == 1][before]

    def notifications(self):
        return [e for e in self.events if not GUARD.match(e.encode())]

    def finish(self, timeout=30):
        """Waits for the client to end; returns its exit status."""
        end = time.time() + timeout
        while not self.eof and time.time() < end:
            self.pump(0.1)
        if self.proc is not None:
            return self.proc.wait(timeout=max(0.1, end - time.time()))
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)
