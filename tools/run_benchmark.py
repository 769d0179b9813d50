#!/usr/bin/env python3
"""Runs the benchmark programs one after the other and sums them up.

Each program runs on a pseudo-terminal, so that its standard output is line
buffered: every number line shows the moment it is computed, and its arrival
is timed. After the runs comes one summary: each program's own figure, the
wall time seen here, the time each of the last indices took, the growth from
one index to the next (plain recursion grows by the golden ratio), the
speed-up of the first program over the others, and where the figures came
from.
"""

import argparse
import datetime
import json
import os
import platform
import pty
import statistics
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fibonacci_output  # noqa: E402

GOLDEN_RATIO = (1 + 5 ** 0.5) / 2
FIRST_REPORTED = 40
# Outside this, the build no longer does the recursion's work, or the machine
# was too noisy to tell.
PLAUSIBLE_RATIOS = (1.5, 1.75)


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


def run_on_terminal(command, echo):
    """Runs command with standard output on a new pseudo-terminal."""
    run = Run(os.path.basename(command[0]))
    controller, terminal = pty.openpty()
    tty.setraw(terminal)  # pass the bytes as written: no CR added to each LF
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=terminal)
    os.close(terminal)
    pending = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # EIO: the program closed its side
            chunk = b""
        if not chunk:
            break
        now = time.monotonic() - started
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            run.arrivals.append(now)
            run.output += line + b"\n"
            echo.write(line.decode("ascii", errors="replace") + "\n")
            echo.flush()
    os.close(controller)
    run.output += pending
    run.status = process.wait()
    run.wall = time.monotonic() - started
    try:
        run.figure = fibonacci_output.parse_output(run.output)
    except ValueError as error:
        run.problem = "wrong output: %s" % error
    if run.status != 0:
        run.problem = "exit status %d" % run.status
    return run


def median_step_ratio(times):
    """Median of t(i) / t(i - 1) over the indices from FIRST_REPORTED on."""
    reported = times[FIRST_REPORTED - 1:]
    ratios = [later / earlier for earlier, later in zip(reported, reported[1:]) if earlier > 0]
    return statistics.median(ratios) if ratios else float("nan")


def growth_per_index(times):
    """(t(50) / t(40)) ^ (1/10): the mean growth from one index to the next.

    An optimiser may make odd and even indices cost differently (GCC's -O2
    does), so that single steps alternate above and below the golden ratio;
    the span as a whole still grows by it.
    """
    first, last = times[FIRST_REPORTED], times[fibonacci_output.LAST_INDEX]
    if first <= 0 or last <= 0:
        return float("nan")
    return (last / first) ** (1 / (fibonacci_output.LAST_INDEX - FIRST_REPORTED))


def growth_verdict(growth):
    low, high = PLAUSIBLE_RATIOS
    if low <= growth <= high:
        return "as plain recursion grows (golden ratio %.3f)" % GOLDEN_RATIO
    return ("FLAGGED: outside %.2f .. %.2f: the build no longer does the plain recursion's work, "
            "or the machine was too noisy to tell" % (low, high))


def compile_flags(compile_commands, name):
    """The compile command of program name, from a compile_commands.json."""
    try:
        with open(compile_commands) as file:
            entries = json.load(file)
    except (OSError, ValueError):
        return "unknown"
    for entry in entries:
        if "/%s.dir/" % name in entry.get("output", entry.get("command", "")):
            return entry.get("command", " ".join(entry.get("arguments", [])))
    return "unknown"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as file:
            for line in file:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def summary(runs, compiler, compile_commands):
    lines = ["", "== Summary =="]
    for run in runs:
        lines.append("%-16s figure %s s, wall time %.3f s%s"
                     % (run.name, run.figure or "?", run.wall,
                        ", " + run.problem if run.problem else ""))
    complete = [run for run in runs if run.problem is None]
    if len(complete) == len(runs) and len(runs) > 1 and float(runs[0].figure) > 0:
        for other in runs[1:]:
            lines.append("speed-up of %s over %s: %.2fx by their figures, %.2fx by wall time"
                         % (runs[0].name, other.name, float(other.figure) / float(runs[0].figure),
                            other.wall / runs[0].wall))

    if complete:
        lines += ["", "seconds per index, between one number line and the next:",
                  "index " + "".join("%16s" % run.name for run in complete)]
        times = [run.index_times() for run in complete]
        for index in range(FIRST_REPORTED, fibonacci_output.LAST_INDEX + 1):
            lines.append("%5d " % index + "".join("%16.3f" % t[index] for t in times))
        for run, t in zip(complete, times):
            growth = growth_per_index(t)
            lines.append("%-16s median t(i)/t(i-1), i = %d..%d: %.3f; growth per index "
                         "(t(%d)/t(%d))^(1/%d): %.3f, %s"
                         % (run.name, FIRST_REPORTED + 1, fibonacci_output.LAST_INDEX,
                            median_step_ratio(t), fibonacci_output.LAST_INDEX, FIRST_REPORTED,
                            fibonacci_output.LAST_INDEX - FIRST_REPORTED, growth,
                            growth_verdict(growth)))

    lines += ["", "provenance:",
              "  compiler: %s" % (compiler or "unknown")]
    for run in runs:
        lines.append("  %s: %s" % (run.name, compile_flags(compile_commands, run.name)))
    lines += ["  CPU: %s" % cpu_model(),
              "  kernel: %s %s" % (platform.system(), platform.release()),
              "  date: %s" % datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("programs", nargs="+", help="the optimised program first")
    parser.add_argument("--compiler", help="compiler and version, for the provenance")
    parser.add_argument("--compile-commands", default="compile_commands.json",
                        help="where the programs' compile commands are")
    options = parser.parse_args()

    runs = []
    for program in options.programs:
        print("== %s ==" % os.path.basename(program), flush=True)
        runs.append(run_on_terminal([program], sys.stdout))
    sys.stdout.write(summary(runs, options.compiler, options.compile_commands))
    return 1 if any(run.problem for run in runs) else 0


if __name__ == "__main__":
    sys.exit(main())
