#!/usr/bin/env python3
"""Runs the benchmark programs and sums them up.

Each program runs with every number line timed as it arrives (program_run).
With --runs K each runs K times, interleaved (opt, noopt, opt, noopt, ...),
so that a drift of the machine hits them alike. After the runs comes one
summary (run_summary): each program's own figure, the wall time seen here,
the time each of the last indices took, the growth from one index to the next
(plain recursion grows by the golden ratio), the speed-up of the first program
over the others, and where the figures came from. On a terminal a status line
shows the progress of the index being computed.

Everything is checked before the first run. Whatever goes wrong later (a
failed run, the counts, the JSON, an interrupt), the summary of the runs that
completed is still printed and saved, and the exit status says what happened:
0 all sound, 1 something failed, 2 bad input (nothing run), 128 + the signal
when interrupted.
"""

import argparse
import json
import os
import shutil
import signal
import sys

import anatomy
from command_line import BadInput, Parser, refuse
import pe_function
import program_counts
import program_run
import run_summary

ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def program_path(path, emulator):
    """The program's path, checked; a bare name is a file of the current folder, as ./name."""
    path = os.path.abspath(path)
    if not os.path.exists(path):
        raise BadInput("no such program: %s" % path)
    if os.path.isdir(path):
        raise BadInput("%s is a folder, not a program" % path)
    # Under an emulator the program is the emulator's input, not run by this system itself.
    if not emulator and not os.access(path, os.X_OK):
        raise BadInput("%s is not executable" % path)
    if emulator and not os.access(path, os.R_OK):
        raise BadInput("%s cannot be read" % path)
    return path


def check_json_destination(path):
    """Fails unless path can be written, leaving nothing behind where nothing was."""
    if os.path.isdir(path):
        raise BadInput("--json %s: that is a folder" % path)
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise BadInput("--json %s: no such folder %s" % (path, folder))
    existed = os.path.exists(path)
    try:
        with open(path, "a"):
            pass
        if not existed:
            os.remove(path)
    except OSError as error:
        raise BadInput("--json %s: cannot be written: %s" % (path, error.strerror or error))


def parse(arguments):
    parser = Parser(prog="run_benchmark", description=__doc__,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+", help="the optimised program first")
    parser.add_argument("--compiler", help="compiler and version, for the provenance")
    parser.add_argument("--compile-commands", default="compile_commands.json",
                        help="where the programs' compile commands are")
    parser.add_argument("--runs", type=int, default=1, help="runs of each program, interleaved")
    parser.add_argument("--json", metavar="FILE", help="write the summary as JSON to FILE too")
    parser.add_argument("--counts", action="store_true",
                        help="after the runs, count under callgrind each program's work per index "
                        "(its first indices counted, the rest projected); under --emulator, each "
                        ".exe's own fibonacci, run on Linux by --pe-runner")
    parser.add_argument("--pe-runner", metavar="RUNNER",
                        help="fibonacci_pe_runner, which runs a Windows program's fibonacci for the counts")
    parser.add_argument("--emulator", help="runs the programs (Wine for the Windows programs): "
                        "their output then comes drawn by Wine's console, lines ending in CR LF")
    options = parser.parse_args(arguments)
    if options.runs < 1:
        raise BadInput("--runs must be 1 or more, not %d" % options.runs)
    if options.counts and options.emulator and not options.pe_runner:
        raise BadInput("--counts under --emulator needs --pe-runner")
    if options.pe_runner and not os.access(options.pe_runner, os.X_OK):
        raise BadInput("no such runner of Windows code: %s" % os.path.abspath(options.pe_runner))
    if options.emulator and not shutil.which(options.emulator):
        raise BadInput("no such emulator: %s" % options.emulator)
    options.programs = [program_path(path, options.emulator) for path in options.programs]
    options.names = names = [os.path.basename(path) for path in options.programs]
    if len(set(names)) != len(names):
        raise BadInput("two programs share the name %s" % next(
            name for name in names if names.count(name) > 1))
    if options.json:
        check_json_destination(options.json)
    return options


def counts(programs, names, pe_runner=None):
    """{name: ProgramCounts} of each program, counted by callgrind; with pe_runner (Windows
    programs), {name: pe_function.FunctionCount}."""
    if pe_runner:
        return {name: pe_function.FunctionCount(program, pe_runner) for program, name in zip(programs, names)}
    return {name: program_counts.ProgramCounts(name, program_counts.count([program]))
            for program, name in zip(programs, names)}


def end_on_signal(signum, _frame):
    # Once: a second signal must not cut short the stopping of the program.
    for ending in ENDING_SIGNALS:
        signal.signal(ending, signal.SIG_IGN)
    raise program_run.Interrupted(signum)


def write_out(text):
    """Writes to standard output; a terminal that has gone (SIGHUP) loses only the echo."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError:
        pass


def main(arguments):
    try:
        options = parse(arguments)
    except BadInput as error:
        return refuse("run_benchmark", error)
    for signum in ENDING_SIGNALS:
        signal.signal(signum, end_on_signal)

    prefix = [options.emulator] if options.emulator else []
    newline = "\r\n" if options.emulator else "\n"
    progress = program_run.Progress(sys.stdout) if sys.stdout.isatty() else None
    names = options.names
    runs = {name: [] for name in names}
    valgrind = anatomy.valgrind_version() if options.counts else None
    interrupted, failures, counted = None, [], False
    try:
        for number in range(1, options.runs + 1):
            for program, name in zip(options.programs, names):
                write_out("== %s ==\n" % (name if options.runs == 1 else "%s, run %d of %d"
                                          % (name, number, options.runs)))
                try:
                    run = program_run.run_program(prefix + [program], sys.stdout, newline,
                                                  console=bool(options.emulator),
                                                  progress=progress, name=name)
                except program_run.Interrupted as stop:
                    interrupted = {"program": name, "run": number, "of": options.runs,
                                   "index": stop.run.number_lines() if stop.run else None}
                    raise
                run.number, run.of = number, options.runs
                runs[name].append(run)
        # Counted only now, so that the runs had the machine to themselves.
        if options.counts:
            try:
                counted = counts(options.programs, names, options.pe_runner) if valgrind else None
            except Exception as error:  # noqa: BLE001: the runs' summary must still come out
                failures.append("counts: %s" % (str(error).splitlines() or [type(error).__name__])[0])
    except program_run.Interrupted as stop:
        interrupted = dict(interrupted or {}, signal=signal.Signals(stop.signum).name)
        if counted is False and options.counts and interrupted.get("program") is None:
            failures.append("counts: interrupted")
    for signum in ENDING_SIGNALS:  # the summary is quick, and must come out whole
        signal.signal(signum, signal.SIG_IGN)
    programs = [run_summary.Program(name, runs[name]) for name in names]
    origin = run_summary.provenance(options.programs, options.compiler, options.compile_commands,
                                    options.emulator, valgrind)
    write_out(run_summary.summary(programs, origin, counted, interrupted, failures))
    if options.json:
        try:
            with open(options.json, "w") as file:
                json.dump(run_summary.export(programs, origin, counted, interrupted, failures),
                          file, indent=1)
        except OSError as error:
            failures.append("JSON")
            sys.stderr.write("run_benchmark: the summary could not be written to %s: %s\n"
                             % (options.json, error.strerror or error))
    if interrupted:
        return 128 + signal.Signals[interrupted["signal"]].value
    if failures or any(not program.complete for program in programs):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
