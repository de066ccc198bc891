#!/usr/bin/env python3
"""Runs a terminal program on a pseudo-terminal of its own and times it from
the moment before it is started to the moment its output has drawn a text:
the output is read as it comes, without polling, and its control sequences
are dropped before the text is looked for. Then it can wait for more texts,
types keys to make the program end, and reports the program's peak memory
(maximum resident set size in KiB, from /usr/bin/time).

Usage: first_screen.py [--rows R] [--cols C] [--screen TEXT]... [--then TEXT]...
                       [--keys KEY]... -- COMMAND [ARG...]
  --screen TEXT  the first screen shows when any of these texts is drawn
  --then TEXT    a text awaited after the first screen (timed from the start)
  --keys KEY     typed after the texts, 0.3 s apart: "Enter", "F10", "Esc",
                 or a text typed as it is
Prints one line: "first MS cpu MS then MS... peak KB status N" (milliseconds
with three decimals); cpu is the processor time the program had used when its
first screen showed (from /proc/PID/schedstat, "-" when it had ended), which a
busy machine inflates far less than the elapsed time. Fails (status 1) when a text does not show within 10 s or
the program does not end within 10 s after its keys.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import tempfile
import termios
import time

TIME = "/usr/bin/time"
KEYS = {"Enter": b"\r", "F10": b"\x1b[21~", "Esc": b"\x1b"}
# Control sequences (CSI, OSC, charset and keypad selections) and the shift
# characters curses writes between the texts.
CONTROL = re.compile(
    rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()*+].|\x1b[=>78DEHM]|[\x0e\x0f]"
)


class Terminal:
    # The program runs under GNU time, which reports the peak memory of the
    # program alone: the forked copy of this script would count in the
    # program's own figure.
    def __init__(self, command, rows, cols, env, report):
        self.start = time.monotonic_ns()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(TIME, [TIME, "-q", "-f", "%M", "-o", report] + command, env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.raw = b""
        self.text = ""

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            raise EOFError
        self.raw += chunk
        self.text = CONTROL.sub(b"", self.raw).decode("utf-8", "replace")

    def program_cpu_ms(self):
        # The program is GNU time's only child.
        try:
            with open("/proc/%d/task/%d/children" % (self.pid, self.pid)) as children:
                program = int(children.read().split()[0])
            with open("/proc/%d/schedstat" % program) as schedstat:
                return int(schedstat.read().split()[0]) / 1e6
        except (OSError, IndexError, ValueError):
            return None

    def wait_for(self, texts, limit=10.0):
        deadline = time.monotonic() + limit
        while not any(text in self.text for text in texts):
            if time.monotonic() > deadline:
                raise TimeoutError(" or ".join(texts))
            self.read(0.05)
        return (time.monotonic_ns() - self.start) / 1e6

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                self.read(0.02)
            except EOFError:
                return

    def finish(self, limit=10.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            self.drain(0.05)
        os.kill(self.pid, signal.SIGKILL)
        raise TimeoutError("the program did not end")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=24)
    parser.add_argument("--cols", type=int, default=80)
    parser.add_argument("--screen", action="append", required=True)
    parser.add_argument("--then", action="append", default=[])
    parser.add_argument("--keys", action="append", default=[])
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    env = dict(os.environ, TERM="xterm", LINES=str(args.rows), COLUMNS=str(args.cols))
    report = tempfile.NamedTemporaryFile(prefix="first-screen-", suffix=".time")
    terminal = Terminal(args.command, args.rows, args.cols, env, report.name)
    try:
        times = [terminal.wait_for(args.screen)]
        cpu = terminal.program_cpu_ms()
        times += [terminal.wait_for([text]) for text in args.then]
        for key in args.keys:
            terminal.drain(0.3)
            os.write(terminal.fd, KEYS.get(key, key.encode()))
        status = terminal.finish()
        peak = int(open(report.name).read().split()[-1])
    except (TimeoutError, EOFError) as error:
        sys.stderr.write("first_screen: %s did not show; the output read:\n%s\n" % (error, terminal.text))
        try:
            os.kill(terminal.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        return 1
    print("first %.3f cpu %s then %s peak %d status %d"
          % (times[0], "-" if cpu is None else "%.3f" % cpu,
             " ".join("%.3f" % t for t in times[1:]) or "-", peak, status))
    return 0


if __name__ == "__main__":
    sys.exit(main())
