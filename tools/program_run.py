"""Runs one benchmark program and times each line as it arrives.

The program runs on a pseudo-terminal, so that every number line shows the
moment it is computed: natively its standard output is then line buffered.
msvcrt.dll under Wine fills a whole buffer before it writes to a pipe, but
writes at once to a console, and Wine makes a console of the terminal. That
console draws the text with escape sequences of its own (the cursor hidden and
shown around each character, a space drawn as a move to the right); with
console set, they are read back into the text.
"""

import os
import pty
import re
import select
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fibonacci_output  # noqa: E402
import run_statistics  # noqa: E402

CURSOR_FORWARD = re.compile(rb"\x1b\[([0-9]*)C")
OTHER_SEQUENCE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)")
REDRAW = 0.5  # seconds between redraws of the progress line
QUIET = 1.0  # the progress line shows once a program has been silent this long


class Run:
    def __init__(self, name):
        self.name = name
        self.arrivals = []  # seconds after start at which each line arrived
        self.output = b""
        self.wall = 0.0
        self.status = None
        self.figure = None
        self.problem = None

    def index_times(self):
        """Seconds between one number line and the next: the time of each index."""
        starts = [0.0] + self.arrivals[:-1]
        return [end - begin for begin, end in zip(starts, self.arrivals[: fibonacci_output.LAST_INDEX + 1])]


def duration(seconds):
    seconds = max(seconds, 0.0)
    if seconds < 60:
        return "%.0f s" % seconds
    if seconds < 3600:
        return "%d min %02d s" % divmod(round(seconds), 60)
    return "%d h %02d min" % divmod(round(seconds / 60), 60)


class Progress:
    """A status line on a terminal, redrawn in place and cleared before each line."""

    def __init__(self, stream):
        self.stream = stream
        self.shown = False

    def draw(self, run, now):
        times = run.index_times()
        index = len(run.arrivals)
        if index > fibonacci_output.LAST_INDEX:
            return
        since = now - (run.arrivals[-1] if run.arrivals else 0.0)
        if since < QUIET:
            return
        text = "%s: computing F(%d), %s so far" % (run.name, index, duration(since))
        if index >= 2:
            on_index, on_program = run_statistics.time_left(times, since)
            text += "; F(%d) in about %s, the program in about %s" % (
                index, duration(on_index), duration(on_program))
        self.stream.write("\r" + text + "\x1b[K")
        self.stream.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.shown = False


def console_text(line):
    """A line as Wine's console drew it, read back into the text written."""
    line = CURSOR_FORWARD.sub(lambda match: b" " * int(match.group(1) or 1), line)
    return OTHER_SEQUENCE.sub(b"", line)


def run_program(command, echo, newline="\n", console=False, progress=None):
    """Runs command with its standard output on a new pseudo-terminal.

    Each line is echoed as it arrives, without its line end's CR; console: the
    lines come drawn by Wine's console; progress, if given, is a Progress for
    the echo's terminal."""
    run = Run(os.path.basename(command[-1]))
    reader, terminal = pty.openpty()
    tty.setraw(terminal)  # pass the bytes as written: no CR added to each LF
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=terminal)
    os.close(terminal)
    started = time.monotonic()
    pending = b""
    while True:
        ready, _, _ = select.select([reader], [], [], REDRAW)
        if not ready:
            if progress:
                progress.draw(run, time.monotonic() - started)
            continue
        try:
            chunk = os.read(reader, 4096)
        except OSError:  # EIO: the program closed its side of the terminal
            chunk = b""
        if not chunk:
            break
        now = time.monotonic() - started
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if console:
                line = console_text(line)
            run.arrivals.append(now)
            run.output += line + b"\n"
            if progress:
                progress.clear()
            echo.write(line.rstrip(b"\r").decode("ascii", errors="replace") + "\n")
            echo.flush()
    if progress:
        progress.clear()
    os.close(reader)
    run.output += console_text(pending) if console else pending
    run.status = process.wait()
    run.wall = time.monotonic() - started
    try:
        run.figure = fibonacci_output.parse_output(run.output, newline)
    except ValueError as error:
        run.problem = "wrong output: %s" % error
    if run.status != 0:
        run.problem = "exit status %d" % run.status
    return run
