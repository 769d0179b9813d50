#!/usr/bin/env python3
"""Compares two results saved by the runner (run_benchmark.py --json), or two
reports' models (report.json).

    compare.py OLD.json NEW.json [--fail-if-instructions-grow PCT] [--json FILE]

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
Exit status: 0, or 1 when --fail-if-instructions-grow finds a program (or a
build) whose counted instructions grew by more than PCT percent and only then,
2 for bad input (any fault of either file), 3 for a fault of compare.py itself.
"""

import argparse
import json
import math
import os
import statistics
import sys

from command_line import BadInput, Parser, finite_number, refuse
from model import report_compare
from model import report_model
from model import result_file
from render import run_summary

SCHEMA = "fibonacci-comparison"  # what --json writes, and all it overwrites
ALPHA = 0.05  # the significance level of a verdict
EXACT_PAIRS = 2500  # up to this many pairs of runs (50 and 50) the U test's p is exact
LAST_INDICES = 5  # the per-index medians compared: indices 46 .. 50
INTERNAL_FAULT = 3  # compare.py itself failed: neither a regression nor bad input
PROVENANCE = (("compiler", "compiler"), ("compile_commands", "compile commands"), ("cpu", "CPU"),
              ("kernel", "kernel"), ("emulator", "emulator"), ("valgrind", "valgrind"))


def u_distribution(n1, n2):
    """How many of the C(n1 + n2, n1) orderings of two samples without ties give each U,
    0 .. n1 n2: the coefficients of the Gaussian binomial, the product over i = 1 .. n1 of
    (1 - q^(n2 + i)) / (1 - q^i), taken as power series up to q^(n1 n2). O(n1 n2) memory."""
    top = n1 * n2
    counts = [1] + [0] * top
    for i in range(1, n1 + 1):
        step = n2 + i
        for u in range(top, step - 1, -1):
            counts[u] -= counts[u - step]
        for u in range(i, top + 1):
            counts[u] += counts[u - i]
    return counts


def ranks(values):
    """The rank of each value, 1-based, tied values sharing their mean rank; and the sizes
    of the groups of ties."""
    order = sorted(range(len(values)), key=values.__getitem__)
    result, ties = [0.0] * len(values), []
    start = 0
    while start < len(order):
        end = start
        while end + 1 < len(order) and values[order[end + 1]] == values[order[start]]:
            end += 1
        for position in range(start, end + 1):
            result[order[position]] = (start + end) / 2 + 1
        ties.append(end - start + 1)
        start = end + 1
    return result, ties


def normal_p(u, n1, n2, ties):
    """The two-sided p of U by the normal approximation, its variance corrected for ties and
    its distance from the mean for continuity."""
    n = n1 + n2
    variance = n1 * n2 / 12 * (n + 1 - sum(t ** 3 - t for t in ties) / (n * (n - 1)))
    if variance <= 0:  # every value the same
        return 1.0
    z = max(abs(u - n1 * n2 / 2) - 0.5, 0.0) / math.sqrt(variance)
    return min(1.0, math.erfc(z / math.sqrt(2)))


def exact_p(u, n1, n2):
    counts = u_distribution(n1, n2)
    total = math.comb(n1 + n2, n1)
    below = sum(counts[: math.floor(u) + 1]) / total
    above = sum(counts[math.ceil(u):]) / total
    return min(1.0, 2 * min(below, above))


def mann_whitney(a, b):
    """(U of a, two-sided p, how p was found) of the Mann-Whitney U test; ties count a half.
    U from the ranks, in O(n log n); p exact up to EXACT_PAIRS pairs of runs, by the normal
    approximation above."""
    joint, ties = ranks(list(a) + list(b))
    u = sum(joint[: len(a)]) - len(a) * (len(a) + 1) / 2
    if len(a) * len(b) <= EXACT_PAIRS:
        return u, exact_p(u, len(a), len(b)), "exact"
    return u, normal_p(u, len(a), len(b), ties), "normal approximation, ties corrected"


def smallest_p(n1, n2):
    """The smallest two-sided p that the exact test can reach with n1 and n2 runs."""
    return 2 / math.comb(n1 + n2, n1) if n1 and n2 else 1.0


def u_test(after, before):
    """The Mann-Whitney U test of two samples where it can reach ALPHA: {"runs", "alpha",
    "outcome" (too_few_runs, different, not_distinguishable), "u", "p"}."""
    test = {"runs": [len(after), len(before)], "alpha": ALPHA, "u": None, "p": None,
            "method": None}
    if smallest_p(len(before), len(after)) >= ALPHA:
        return dict(test, outcome="too_few_runs")
    u, p, how = mann_whitney(after, before)
    return dict(test, u=u, p=p, method=how,
                outcome="different" if p < ALPHA else "not_distinguishable")


def test_words(test):
    if test["outcome"] == "too_few_runs":
        return ("too few runs for a verdict: the Mann-Whitney U test cannot reach p < %.2f "
                "with %d and %d runs (4 and 4 can); run with --runs 4 or more"
                % (test["alpha"], test["runs"][1], test["runs"][0]))
    return "Mann-Whitney U = %g, p = %.3f (%s, two-sided): %s" % (
        test["u"], test["p"], test["method"], "a real difference at the %.0f%% level" % (100 * test["alpha"])
        if test["outcome"] == "different"
        else "not distinguishable at the %.0f%% level" % (100 * test["alpha"]))


def provenance_difference(old, new):
    """{"differ": [{"title", "name" (within a field of names, or None), "old", "new"}],
    "same": [titles]}."""
    differ, same = [], []
    for key, title in PROVENANCE:
        before, after = old.get(key), new.get(key)
        if before == after:
            same.append(title)
        elif isinstance(before, dict) or isinstance(after, dict):
            before, after = before or {}, after or {}
            differ += [{"title": title, "name": name, "old": before.get(name),
                        "new": after.get(name)}
                       for name in sorted(set(before) | set(after))
                       if before.get(name) != after.get(name)]
        else:
            differ.append({"title": title, "name": None, "old": before, "new": after})
    return {"differ": differ, "same": same}


def sound_figures(program):
    return [run["figure"] for run in program["runs"] if run["problem"] is None and run["figure"] is not None]


def figure_difference(old, new):
    """The median figures of one program in both files, their ratio and the U test."""
    before, after = sound_figures(old), sound_figures(new)
    if not before or not after:
        return {"missing": "old" if not before else "new"}
    old_median, new_median = statistics.median(before), statistics.median(after)
    return {"old": {"median": old_median, "runs": len(before)},
            "new": {"median": new_median, "runs": len(after)},
            "ratio": new_median / old_median if old_median > 0 else None,
            "test": u_test(after, before) if old_median > 0 else None}


def index_difference(old, new):
    """The ratio of the per-index medians over the last indices, or None."""
    before, after = old.get("index_seconds"), new.get("index_seconds")
    if not before or not after:
        return None
    kind = "processor" if old.get("timed_by") == new.get("timed_by") == "processor" else "wall"
    if kind == "processor":
        before, after = old["index_cpu_seconds"], new["index_cpu_seconds"]
    return {"time": kind, "ratios": {str(index): after[index] / before[index] if before[index] > 0
                                     else None
                                     for index in range(len(before) - LAST_INDICES, len(before))}}


def counted(counts, key):
    """(what was counted, the count or None) of one program's saved counts: a native program's
    whole run, projected, or a Windows program's own fibonacci for one call."""
    if counts["kind"] == "program":
        return "whole run", counts[key]
    return "one call of fibonacci(%d)" % counts["n"], counts[key]


def state_difference(old, new):
    """How complete each file is: {"old", "new"}, each None, "unfinished" or what stopped it."""
    return {side: (run_summary.stopped_words(document["stopped"]) if document["stopped"]
                   else None if document["complete"] else "unfinished")
            for side, document in (("old", old), ("new", new))}


def count_difference(old_counts, new_counts):
    """The counts compared exactly: {"missing": side} or, for instructions and calls, what was
    counted on each side, both counts, the change and its percent."""
    if not old_counts or not new_counts:
        return {"missing": "either" if not old_counts and not new_counts
                else "old" if not old_counts else "new"}
    found = {}
    for key in ("instructions", "calls"):
        (what, before), (new_what, after) = counted(old_counts, key), counted(new_counts, key)
        change = None if what != new_what or before is None or after is None else after - before
        found[key] = {"what": [what, new_what], "old": before, "new": after, "change": change,
                      "percent": None if change is None else 0.0 if change == 0
                      else 100 * change / before if before else math.inf}
    return found


def difference(old, new, gate=None):
    """The difference structure of two loaded results: every figure compare shows, and the
    gate's verdict."""
    old_names = [program["name"] for program in old["programs"]]
    new_names = [program["name"] for program in new["programs"]]
    if sorted(old_names) != sorted(new_names):
        raise BadInput("the two files hold different programs: %s against %s"
                       % (", ".join(old_names), ", ".join(new_names)))
    new_by_name = {program["name"]: program for program in new["programs"]}
    programs, grown = [], []
    for program in old["programs"]:
        name = program["name"]
        other = new_by_name[name]
        counts = count_difference((old.get("counts") or {}).get(name),
                                  (new.get("counts") or {}).get(name))
        if gate is not None:
            percent = counts.get("instructions", {}).get("percent")
            if percent is None:
                raise BadInput("--fail-if-instructions-grow needs the counted instructions of %s "
                               "in both files" % name)
            if percent > gate:
                grown.append({"program": name, "percent": percent})
        programs.append({"name": name, "figures": figure_difference(program, other),
                         "per_index": index_difference(program, other), "counts": counts})
    return {"schema": SCHEMA, "kind": "results", "state": state_difference(old, new),
            "provenance": provenance_difference(old["provenance"], new["provenance"]),
            "programs": programs,
            "gate": None if gate is None else {"percent": gate, "grown": grown,
                                               "failed": bool(grown)}}


def state_lines(state):
    """A word on each file that does not hold a whole measurement: it is compared as it stands."""
    lines = []
    for side in ("old", "new"):
        if state[side] == "unfinished":
            lines.append("the %s file is incomplete: its runner had not finished when it was "
                         "saved; compared as it stands" % side)
        elif state[side]:
            lines.append("the %s file is incomplete: %s; compared as it stands" % (side, state[side]))
    return lines + [""] if lines else []


def provenance_lines(difference):
    lines = []
    for entry in difference["differ"]:
        if entry["name"] is None:
            lines.append("  %s differs: %s -> %s" % (entry["title"], entry["old"] or "none",
                                                     entry["new"] or "none"))
        else:
            lines += ["  %s of %s differ:" % (entry["title"], entry["name"]),
                      "    old: %s" % (entry["old"] if entry["old"] is not None else "none"),
                      "    new: %s" % (entry["new"] if entry["new"] is not None else "none")]
    if difference["same"]:
        lines.append("  the same: %s" % ", ".join(difference["same"]))
    return ["provenance (old -> new):"] + lines


def figure_lines(name, figures):
    if "missing" in figures:
        return ["%s: no sound run in the %s file: nothing to compare" % (name, figures["missing"])]
    old, new, ratio = figures["old"], figures["new"], figures["ratio"]
    if ratio is None:
        return ["%s: median figure %.6f s -> %.6f s" % (name, old["median"], new["median"])]
    line = "%s: median figure %.6f s over %d runs -> %.6f s over %d runs: new/old %.3f (%s)" % (
        name, old["median"], old["runs"], new["median"], new["runs"], ratio,
        "%.1f%% %s" % (100 * abs(1 - ratio), "slower" if ratio > 1 else "faster")
        if ratio != 1 else "the same")
    return [line, "  " + test_words(figures["test"])]


def index_lines(per_index):
    if per_index is None:
        return []
    return ["  per-index medians (%s time), new/old: %s" % (per_index["time"], ", ".join(
        "F(%s) %s" % (index, "%.3f" % ratio if ratio is not None else "-")
        for index, ratio in per_index["ratios"].items()))]


def count_lines(counts):
    if "missing" in counts:
        return ["  counts: not in %s" % ("either file" if counts["missing"] == "either"
                                         else "the %s file" % counts["missing"])]
    lines = []
    for key, title in (("instructions", "instructions"), ("calls", "real calls")):
        entry = counts[key]
        (what, new_what), before, after = entry["what"], entry["old"], entry["new"]
        if what != new_what:
            lines.append("  %s: not comparable: the old file counts the %s, the new one the %s"
                         % (title, what, new_what))
        elif before is None or after is None:
            lines.append("  %s: not projected in the %s file" % (title, "old" if before is None else "new"))
        elif before == after:
            lines.append("  %s, %s: the same, %s" % (title, what, "{:,}".format(after)))
        else:
            lines.append("  %s, %s: %s -> %s, changed by %+d (%+.2f%%): a change in the build, "
                         "not noise" % (title, what, "{:,}".format(before), "{:,}".format(after),
                                        entry["change"], entry["percent"]))
    return lines


def render(diff):
    """The text of a difference structure of two results."""
    lines = state_lines(diff["state"]) + provenance_lines(diff["provenance"]) + [""]
    for program in diff["programs"]:
        lines += figure_lines(program["name"], program["figures"])
        lines += index_lines(program["per_index"])
        lines += count_lines(program["counts"])
    gate = diff["gate"]
    if gate is not None:
        lines += ["", "instructions grew by more than %g%%: %s" % (gate["percent"], "; ".join(
            "%s by %.2f%%" % (g["program"], g["percent"]) for g in gate["grown"]))
            if gate["grown"] else "no program's instructions grew by more than %g%%" % gate["percent"]]
    return "\n".join(lines) + "\n"


def read(path):
    """A runner's result or a report's model, each read by its own reader."""
    try:
        with open(path) as file:
            kind = json.load(file).get("schema")
    except (OSError, ValueError, AttributeError, UnicodeDecodeError, RecursionError):
        kind = None  # the runner's reader says what is wrong
    if kind == report_model.SCHEMA:
        return report_model.load(path)
    return result_file.load(path)


def writable(path):
    """Refuses a --json destination that compare did not make, or cannot make."""
    if os.path.isdir(path):
        raise BadInput("--json %s is a folder" % path)
    if os.path.exists(path):
        try:
            with open(path) as file:
                made = json.load(file).get("schema") == SCHEMA
        except (OSError, ValueError, AttributeError, UnicodeDecodeError):
            made = False
        if not made or not os.path.isfile(path):
            raise BadInput("--json %s is not a comparison that compare wrote: give it a new "
                           "file" % path)
    folder = os.path.dirname(os.path.abspath(path))
    if not os.access(folder, os.W_OK | os.X_OK):
        raise BadInput("--json %s: cannot write in %s" % (path, folder))


def main(arguments):
    parser = Parser(prog="compare", description=__doc__,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old", help="the earlier result, or report.json")
    parser.add_argument("new", help="the later result, or report.json")
    parser.add_argument("--fail-if-instructions-grow", metavar="PCT",
                        type=finite_number("a percentage", 0),
                        help="exit 1 when a program's (or a build's) counted instructions grew by "
                        "more than PCT%%")
    parser.add_argument("--json", metavar="FILE", help="also write the comparison, as JSON, here")
    try:
        options = parser.parse_args(arguments)
        if options.json:
            writable(options.json)
        old, new = loaded(options.old), loaded(options.new)
        reports = [document.get("schema") == report_model.SCHEMA for document in (old, new)]
        if reports[0] != reports[1]:
            raise BadInput("%s is a report's model and %s a runner's result: compare two of a kind"
                           % ((options.old, options.new) if reports[0]
                              else (options.new, options.old)))
        if reports[0]:
            diff = dict(report_compare.difference(old, new, u_test,
                                                  options.fail_if_instructions_grow),
                        schema=SCHEMA)
            text = report_compare.render(diff, test_words)
        else:
            diff = difference(old, new, options.fail_if_instructions_grow)
            text = render(diff)
    except BadInput as error:
        return refuse("compare", error)
    if options.json:
        result_file.save(options.json, diff)  # saved before it is shown
    sys.stdout.write(text)
    return 1 if diff["gate"] and diff["gate"]["failed"] else 0


def loaded(path):
    """A saved result or report, read back; whatever is wrong with the file is BadInput."""
    try:
        return read(path)
    except ValueError as error:
        raise BadInput(str(error)) from None
    except MemoryError:
        raise BadInput("%s: too large to read" % path) from None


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
