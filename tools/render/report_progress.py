"""How far the report has got: one status line on a terminal, redrawn in place
(its phase, the steps done of all, the time left); elsewhere a line for each
phase as it starts. The commands themselves go to the report's log."""

import sys
import time

from render import status_line


class Progress:
    def __init__(self, output=sys.stdout):
        self.output = output
        self.drawing = status_line.wanted(output.fileno()) if hasattr(output, "fileno") else False
        self.phase = None
        self.shown = False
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
            words += ", about %s left" % status_line.duration(left)
        words += " (%s so far)" % status_line.duration(time.monotonic() - self.started)
        width = status_line.terminal_width(self.output.fileno()) - status_line.MARGIN
        self.output.write("\r" + words[: max(width, 0)] + "\x1b[K")
        self.output.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            self.shown = False
            self.output.write("\r\x1b[K")
            self.output.flush()
