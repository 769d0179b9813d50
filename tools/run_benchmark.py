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
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import anatomy  # noqa: E402
import program_run  # noqa: E402
import run_summary  # noqa: E402

COUNTED_N = 25  # the counts in the summary are for one call of fibonacci(COUNTED_N)


def counts(names, harnesses):
    """{program: its fibonacci's callgrind counts for fibonacci(COUNTED_N)}, or None
    without valgrind. harnesses: the counting harness of each program, at its level."""
    if anatomy.valgrind_version() is None:
        return None
    return {name: anatomy.count(harness, COUNTED_N, COUNTED_N)[0]
            for name, harness in zip(names, harnesses)}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("programs", nargs="+", help="the optimised program first")
    parser.add_argument("--compiler", help="compiler and version, for the provenance")
    parser.add_argument("--compile-commands", default="compile_commands.json",
                        help="where the programs' compile commands are")
    parser.add_argument("--runs", type=int, default=1, help="runs of each program, interleaved")
    parser.add_argument("--json", metavar="FILE", help="write the summary as JSON to FILE too")
    parser.add_argument("--counts", metavar="HARNESS", action="append", default=[],
                        help="once for each program, in their order: the harness of its "
                        "fibonacci at its level, for callgrind's counts after the runs")
    parser.add_argument("--emulator", help="runs the programs (Wine for the Windows programs): "
                        "their output then comes drawn by Wine's console, lines ending in CR LF")
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs must be 1 or more")
    if options.counts and len(options.counts) != len(options.programs):
        parser.error("--counts must be given once for each program")

    prefix = [options.emulator] if options.emulator else []
    newline = "\r\n" if options.emulator else "\n"
    progress = program_run.Progress(sys.stdout) if sys.stdout.isatty() else None
    names = [os.path.basename(program) for program in options.programs]
    runs = {name: [] for name in names}
    for number in range(1, options.runs + 1):
        for program, name in zip(options.programs, names):
            print("== %s ==" % (name if options.runs == 1 else "%s, run %d of %d"
                                % (name, number, options.runs)), flush=True)
            runs[name].append(program_run.run_program(prefix + [program], sys.stdout, newline,
                                                      console=bool(options.emulator),
                                                      progress=progress))
    programs = [run_summary.Program(name, runs[name]) for name in names]
    origin = run_summary.provenance(names, options.compiler, options.compile_commands,
                                    options.emulator)
    # Counted only now, so that the runs had the machine to themselves.
    counted = counts(names, options.counts) if options.counts else False
    sys.stdout.write(run_summary.summary(programs, origin, counted))
    if options.json:
        with open(options.json, "w") as file:
            json.dump(run_summary.export(programs, origin, counted), file, indent=1)
    return 1 if any(not program.complete for program in programs) else 0


if __name__ == "__main__":
    sys.exit(main())
