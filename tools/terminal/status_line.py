"""The tools' status line on a terminal, redrawn in place: below a program's
numbers, which index is being computed, how long it has taken, and when it and
the program should be done; for the report, its phase, the steps done of all
and the time left (elsewhere, a line for each phase as it starts)."""

import os
import shutil
import sys
import time

import fibonacci_output
from model import run_statistics

QUIET = 1.0  # the status line shows once a program has been silent this long
# Columns kept free at the right: the terminal echoes ^C after the line, and a line that
# wraps leaves its first row behind when it is cleared.
MARGIN = 3


def duration(seconds):
    seconds = round(max(seconds, 0.0))
    if seconds < 60:
        return "%d s" % seconds
    if seconds < 3600:
        return "%d min %02d s" % divmod(seconds, 60)
    return "%d h %02d min" % divmod(round(seconds / 60), 60)


def terminal_width(fd, default=80):
    try:
        return os.get_terminal_size(fd).columns or default
    except (OSError, ValueError):
        return shutil.get_terminal_size((default, 24)).columns


def wanted(fd, environment=None):
    """Whether fd is a terminal that takes escape sequences: not a pipe, a file or TERM=dumb."""
    term = (os.environ if environment is None else environment).get("TERM", "")
    return os.isatty(fd) and term not in ("", "dumb")


class Shown:
    """A line on a terminal, redrawn in place and cleared before any other output.

    It is cut to the terminal's width as it is when drawn, less MARGIN, so that
    neither it nor an echoed ^C after it wraps."""

    def __init__(self, output, fd=1):
        self.output, self.fd = output, fd
        self.shown = False

    def show(self, text):
        self.output.write("\r" + text[: max(terminal_width(self.fd) - MARGIN, 0)] + "\x1b[K")
        self.output.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            self.shown = False
            self.output.write("\r\x1b[K")
            self.output.flush()


class StatusLine(Shown):
    """The runner's line while a program computes its numbers."""

    def text(self, run, since):
        """What the status line says while run has been on its next index for since seconds."""
        times = run.index_times()
        index = len(run.arrivals)
        if index < 2:
            return "%s: computing F(%d), %s so far" % (run.name, index, duration(since))
        if since > run_statistics.expected_time(times, index):
            return "%s: F(%d) is taking longer than expected: %s so far" % (
                run.name, index, duration(since))
        # The time left first: a narrow terminal cuts the end of the line.
        on_index, on_program = run_statistics.time_left(times, since)
        return "%s: about %s left; F(%d) in about %s, %s on it so far" % (
            run.name, duration(on_program), index, duration(on_index), duration(since))

    def draw(self, run, now):
        if len(run.arrivals) > fibonacci_output.LAST_INDEX:
            return
        since = now - (run.arrivals[-1] if run.arrivals else 0.0)
        if since >= QUIET:
            self.show(self.text(run, since))


class Progress(Shown):
    """How far the report has got; where output is no terminal, a line for each phase."""

    def __init__(self, output=sys.stdout):
        fd = output.fileno() if hasattr(output, "fileno") else None
        super().__init__(output, fd)
        self.drawing = wanted(fd) if fd is not None else False
        self.phase = None
        self.started = time.monotonic()

    def __call__(self, phase, done=None, total=None, left=None):
        """phase with done of total steps and about left seconds to go, as far as known."""
        if not self.drawing:
            if phase != self.phase:
                self.output.write("report: %s\n" % phase)
                self.output.flush()
            self.phase = phase
            return
        self.phase = phase
        words = "report: %s" % phase
        if total:
            words += ", %d of %d done" % (done, total)
        if left is not None and done:
            words += ", about %s left" % duration(left)
        self.show(words + " (%s so far)" % duration(time.monotonic() - self.started))
