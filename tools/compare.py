#!/usr/bin/env python3
"""Compares two results saved by the runner (run_benchmark.py --json), or two
reports' models (report.json).

    compare.py OLD.json NEW.json [--fail-if-instructions-grow PCT [--skip-gate NAME]...]
               [--json FILE]

First what differs in where the figures came from (compiler, compile commands,
CPU, kernel, emulator, valgrind); then each program: its median figures and
their ratio, with the Mann-Whitney U test's verdict where both sides have the
runs it needs, the per-index medians of the last indices, and the counts,
compared exactly: callgrind's counts are the same on every run of the same
build, so any change in them is the build's, never noise.

Two reports are compared build by build (tree and build): the exact change in
a whole run's instructions and real calls and whether the code is the same
bytes, and the time per call with its interval and the U test on the rounds.

The comparison is one structure, which --json writes and the text renders.
The gate checks every program (every build); one it cannot check (no counts,
or a build only one report holds) is bad input unless --skip-gate names it.
Two files of different machines (their machine blocks name other machines or
other processors) are refused unless --across-machines is given: one machine's
times are no measure of another's (tools/machines.py sets machines side by
side). Exit status: 0, or 1 when --fail-if-instructions-grow finds a program (or a
build) whose counted instructions grew by more than PCT percent and only then,
2 for bad input (any fault of either file), 3 for a fault of compare.py itself.
"""

import argparse
import sys

from command_line import BadInput, Parser, finite_number, refuse
from files import destination
from files import whole_file
from model import comparison
from model import json_file
from model import report_model
from model import result_file
from render import comparison_text

INTERNAL_FAULT = 3  # compare.py itself failed: neither a regression nor bad input


def loaded(path):
    """A runner's result or a report's model, checked in full; BadInput for any fault."""
    try:
        return json_file.load(path, result_file.KIND, report_model.KIND)
    except ValueError as error:
        raise BadInput(str(error)) from None
    except MemoryError:
        raise BadInput("%s: too large to read" % path) from None


def main(arguments):
    parser = Parser(prog="compare", description=__doc__,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old", help="the earlier result, or report.json")
    parser.add_argument("new", help="the later result, or report.json")
    parser.add_argument("--fail-if-instructions-grow", metavar="PCT",
                        type=finite_number("a percentage", 0),
                        help="exit 1 when a program's (or a build's) counted instructions grew by "
                        "more than PCT%%")
    parser.add_argument("--skip-gate", metavar="NAME", action="append", default=[],
                        help="leave NAME out of the gate: a program, a report's build as "
                        "TREE/BUILD (gcc-12/pgo) or a whole tree (clang-19); repeatable")
    parser.add_argument("--json", metavar="FILE", help="also write the comparison, as JSON, here")
    parser.add_argument("--across-machines", action="store_true",
                        help="compare, and gate, two results of different machines (their "
                        "machine blocks differ); refused without it")
    try:
        options = parser.parse_args(arguments)
        if options.skip_gate and options.fail_if_instructions_grow is None:
            raise BadInput("--skip-gate is for --fail-if-instructions-grow")
        if options.json:
            destination.check(options.json, "--json", [comparison.KIND.holds],
                              "not a comparison that compare wrote", "compare")
        (old_kind, old), (new_kind, new) = loaded(options.old), loaded(options.new)
        if old_kind is not new_kind:
            raise BadInput("%s is a report's model and %s a runner's result: compare two of a kind"
                           % ((options.old, options.new) if old_kind is report_model.KIND
                              else (options.new, options.old)))
        try:
            if not options.across_machines:
                comparison.check_one_machine(old, new, (options.old, options.new))
            diff = comparison.difference(old, new, options.fail_if_instructions_grow,
                                         options.skip_gate)
        except comparison.Incomparable as error:
            raise BadInput(str(error)) from None
        text = comparison_text.render(diff)
    except BadInput as error:
        return refuse("compare", error)
    if options.json:
        whole_file.write_json(options.json, diff)  # saved before it is shown
    sys.stdout.write(text)
    return 1 if diff["gate"] and diff["gate"]["failed"] else 0


def guarded(arguments):
    """main, whose own faults exit with INTERNAL_FAULT, never 1: a gate reads 1 as a
    regression."""
    try:
        return main(arguments)
    except KeyboardInterrupt:
        return 130
    except Exception as error:  # noqa: BLE001: one line, and a status of its own
        sys.stderr.write("compare: internal fault: %s: %s\n" % (type(error).__name__, error))
        return INTERNAL_FAULT


if __name__ == "__main__":
    sys.exit(guarded(sys.argv[1:]))
