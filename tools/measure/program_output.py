"""A run of a benchmark program as the tools keep it, and what is wrong with it:
its output checked whole against what the program must print, its exit
status, what it wrote to standard error. Nothing here needs a terminal or
/proc, so that the programs can be run whole where the runner cannot go
(Windows: measure/whole_runs)."""

import os
import signal

import fibonacci_output
from printable import shown

MAX_OUTPUT = 64 * 1024  # bytes: the benchmark prints about 520; Wine's drawing of them, some 7,000
ERROR_LINES = 5  # lines of a program's standard error kept for the summary
ERROR_BYTES = 4096


class Run:
    """One run of a program: what it printed and when each line came (where that was seen),
    its status, its figure and what is wrong with it."""

    def __init__(self, name):
        self.name = name
        self.arrivals = []  # seconds after start at which each line arrived
        self.cpu_arrivals = []  # the run's processor seconds then; empty where unknown
        self.cpu_lateness = []  # how late, at most, each of those readings was taken
        self.output = bytearray()
        self.errors = bytearray()  # the start of what it wrote to standard error
        self.left_processes = []  # what it left running, in its session or out of it, ended
        self.wall = 0.0
        self.status = None
        self.figure = None
        self.problem = None

    def number_lines(self):
        return min(len(self.arrivals), fibonacci_output.LAST_INDEX + 1)

    def index_times(self):
        """Seconds between one number line and the next: the wall time of each index."""
        return _differences(self.arrivals)

    def index_cpu_times(self):
        """The processor seconds between one number line and the next, or None."""
        if len(self.cpu_arrivals) < len(self.arrivals) or not self.cpu_arrivals:
            return None
        return _differences(self.cpu_arrivals)

    def index_cpu_lateness(self):
        """For each index, how late at most its closing processor reading was, or None."""
        if self.index_cpu_times() is None or len(self.cpu_lateness) < len(self.cpu_arrivals):
            return None
        return self.cpu_lateness[: fibonacci_output.LAST_INDEX + 1]

    def error_lines(self):
        lines = [shown(line.rstrip(b"\r"))[:200] for line in bytes(self.errors).split(b"\n")]
        return [line for line in lines if line.strip()][:ERROR_LINES]

    def record(self, number):
        """What the result keeps of the run, number among the program's runs."""
        return {"run": number, "figure": float(self.figure) if self.figure is not None else None,
                "wall": self.wall, "status": self.status, "problem": self.problem,
                "stderr": self.error_lines(), "left_running": len(self.left_processes),
                "left_processes": self.left_processes,
                "index_seconds": self.index_times(), "index_cpu_seconds": self.index_cpu_times(),
                "index_cpu_late_seconds": self.index_cpu_lateness()}


def _differences(readings):
    starts = [0.0] + readings[:-1]
    return [end - begin for begin, end in zip(starts, readings[: fibonacci_output.LAST_INDEX + 1])]


def status_problem(status):
    """What an exit status other than 0 says, in words."""
    if status < 0:
        number = -status
        try:
            name = signal.Signals(number).name
        except ValueError:
            name = "signal %d" % number
        return "ended by %s (%s)" % (name, signal.strsignal(number) or "unknown signal")
    # Windows ends a crashed program with its exception's code: 3221225477, 0xC0000005.
    return "exited with status %d%s" % (status, " (0x%08X)" % status if status > 0xFFFF else "")


def output_problem(run, newline):
    """What is wrong with a finished run, or None; sets its figure where the output has one."""
    problem = None
    try:
        run.figure = fibonacci_output.parse_output(bytes(run.output), newline)
    except ValueError as error:
        problem = "wrong output: %s" % error
    if run.figure is not None and float(run.figure) < 0:
        problem = "a negative figure, %s s: the clock went backwards or wrapped" % run.figure
    if not run.output:
        problem = "printed nothing"
    if run.status != 0:
        problem = status_problem(run.status)
        if run.number_lines() and run.figure is None:
            problem += " after %d number lines" % run.number_lines()
    elif run.errors and problem is None:
        lines = run.error_lines()
        problem = "wrote to standard error: %s" % (lines[0] if lines else "blank lines")
    return problem


def environment(emulator):
    """The programs' environment: under Wine, without Wine's own diagnostics on their standard
    error, which are not the program's."""
    found = dict(os.environ)
    if emulator:
        found.setdefault("WINEDEBUG", "-all")
    return found
