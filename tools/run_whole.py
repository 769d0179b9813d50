#!/usr/bin/env python3
"""Runs the benchmark programs whole, where the runner cannot go (Windows).

The runner (run_benchmark.py) times each number line as it arrives, on a
pseudo-terminal, and reads the processor time from /proc: Windows has neither.
Here each program runs whole, its output on a pipe, --runs K times interleaved
as the runner's; its 52 lines are checked exactly once it has ended (CR LF on
Windows and under --emulator), and its own figure and the wall time kept. The
result is the runner's own kind, marked as made by whole runs, with no line
timing: the median figures, their range and the speed-up with its interval are
the runner's, from the same code; no growth per index is judged. With --json it
is saved before the first run and after each, complete only at the end; the
runner renders it again (run_benchmark.py's from), and machines.py sets it
beside the others. Ending it (Ctrl-C) ends the program that runs and keeps what was
measured. Without /proc, what a program leaves running is not looked for.

Exit status: 0 all sound, 1 a run failed or the result could not be saved, 2
bad input (nothing run), 4 a program changed between runs, 128 + the signal
when interrupted.
"""

import argparse
import signal
import sys

from command_line import (BadInput, Parser, check_programs, check_temporary_folder,
                          finite_number, machine_name, refuse)
from files import destination
from measure import whole_runs
from measure.program_identity import ProgramChanged
from model import result_file
from render import run_summary

PROGRAM_CHANGED = 4


def parse(arguments):
    parser = Parser(prog="run_whole", description=__doc__,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+", help="the optimised program first")
    parser.add_argument("--runs", type=int, default=1,
                        help="runs of each program, interleaved (default: 1)")
    parser.add_argument("--timeout", type=finite_number("a number of seconds", 0, False),
                        metavar="SECONDS", help="end a run that takes longer (default: none)")
    parser.add_argument("--json", metavar="FILE", help="save the result as JSON to FILE, "
                        "after every run and at the end")
    parser.add_argument("--machine", metavar="NAME", type=machine_name,
                        help="the machine's name in the result (default: the host's name)")
    parser.add_argument("--emulator", help="runs the programs (Wine, for the Windows programs "
                        "on Linux)")
    parser.add_argument("--compiler", help="compiler and version, for the provenance")
    parser.add_argument("--details", action="store_true",
                        help="the runs and the provenance above the summary's answer")
    options = parser.parse_args(arguments)
    check_temporary_folder()
    if options.runs < 1:
        raise BadInput("--runs must be 1 or more, not %d" % options.runs)
    check_programs(options)
    if options.json:
        options.json = destination.check(options.json, "--json", [result_file.KIND.holds],
                                         "no result of the runner", "runner", options.programs)
    return options


def stop_on(signum, _frame):
    raise whole_runs.Stopped(signum)


def main(arguments):
    try:
        options = parse(arguments)
    except BadInput as error:
        return refuse("run_whole", error)
    sys.stdout.reconfigure(errors="replace")
    # Where the system has them: SIGHUP is POSIX's, SIGTERM on Windows is never sent.
    for name in ("SIGTERM", "SIGHUP"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), stop_on)
    try:
        measured = whole_runs.WholeRuns(options.programs, options.names, options.runs,
                                        options.timeout, options.emulator, options.compiler,
                                        machine=options.machine, json=options.json)
    except (KeyboardInterrupt, whole_runs.Stopped) as stop:  # nothing was run
        return 128 + getattr(stop, "signum", signal.SIGINT)
    interrupted = changed = None

    def say(text):
        sys.stdout.write(text)
        sys.stdout.flush()

    try:
        measured.save()
        measured.warm_up()
        measured.run_all(say)
    except (KeyboardInterrupt, whole_runs.Stopped) as stop:
        interrupted = getattr(stop, "signum", signal.SIGINT)
        measured.stop("interrupted", signal.Signals(interrupted).name)
    except ProgramChanged as change:
        changed = change
        measured.stop(str(change))
    for name in ("SIGINT", "SIGTERM", "SIGHUP"):  # what was measured is kept whole
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), signal.SIG_IGN)
    document = measured.result(complete=measured.stopped is None)
    kept = measured.save(document)
    if measured.unsaved:
        sys.stderr.write("run_whole: %s\n" % measured.unsaved)
        document = measured.result(complete=measured.stopped is None)
    sys.stdout.write(run_summary.render(document, options.details, [kept] if kept else []))
    if interrupted:
        return 128 + interrupted
    if changed:
        sys.stderr.write("run_whole: stopped: %s\n" % changed)
        return PROGRAM_CHANGED
    if measured.unsaved or not all(program["complete"] for program in document["programs"]):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
