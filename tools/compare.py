#!/usr/bin/env python3
"""Compares two summaries saved by the runner (run_benchmark.py --json).

    compare.py OLD.json NEW.json [--fail-if-instructions-grow PCT]

First what differs in where the figures came from (compiler, compile commands,
CPU, kernel, emulator, valgrind); then each program: its median figures and
their ratio, with the Mann-Whitney U test's verdict where both sides have the
runs it needs, the per-index medians of the last indices, and the counts,
compared exactly: callgrind's counts are the same on every run of the same
build, so any change in them is the build's, never noise.

Exit status: 0, or 1 when --fail-if-instructions-grow finds a program whose
counted instructions grew by more than PCT percent and only then, 2 for bad
input (any fault of either file), 3 for a fault of compare.py itself.
"""

import argparse
import math
import statistics
import sys

from command_line import BadInput, Parser, finite_number, refuse
import result_file
import run_summary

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


def provenance_lines(old, new):
    lines, same = [], []
    for key, title in PROVENANCE:
        before, after = old.get(key), new.get(key)
        if before == after:
            same.append(title)
        elif isinstance(before, dict) or isinstance(after, dict):
            before, after = before or {}, after or {}
            for name in sorted(set(before) | set(after)):
                if before.get(name) != after.get(name):
                    lines += ["  %s of %s differ:" % (title, name),
                              "    old: %s" % before.get(name, "none"),
                              "    new: %s" % after.get(name, "none")]
        else:
            lines.append("  %s differs: %s -> %s" % (title, before or "none", after or "none"))
    if same:
        lines.append("  the same: %s" % ", ".join(same))
    return ["provenance (old -> new):"] + lines


def sound_figures(program):
    return [run["figure"] for run in program["runs"] if run["problem"] is None and run["figure"] is not None]


def figure_lines(name, old, new):
    before, after = sound_figures(old), sound_figures(new)
    if not before or not after:
        return ["%s: no sound run in the %s file: nothing to compare"
                % (name, "old" if not before else "new")]
    old_median, new_median = statistics.median(before), statistics.median(after)
    if old_median <= 0:
        return ["%s: median figure %.6f s -> %.6f s" % (name, old_median, new_median)]
    ratio = new_median / old_median
    line = "%s: median figure %.6f s over %d runs -> %.6f s over %d runs: new/old %.3f (%s)" % (
        name, old_median, len(before), new_median, len(after), ratio,
        "%.1f%% %s" % (100 * abs(1 - ratio), "slower" if ratio > 1 else "faster")
        if ratio != 1 else "the same")
    if smallest_p(len(before), len(after)) >= ALPHA:
        verdict = ("too few runs for a verdict: the Mann-Whitney U test cannot reach p < %.2f "
                   "with %d and %d runs (4 and 4 can); run with --runs 4 or more"
                   % (ALPHA, len(before), len(after)))
    else:
        u, p, how = mann_whitney(after, before)
        verdict = "Mann-Whitney U = %g, p = %.3f (%s, two-sided): %s" % (
            u, p, how, "a real difference at the %.0f%% level" % (100 * ALPHA) if p < ALPHA
            else "not distinguishable at the %.0f%% level" % (100 * ALPHA))
    return [line, "  " + verdict]


def index_lines(old, new):
    """The ratio of the per-index medians over the last indices."""
    before, after = old.get("index_seconds"), new.get("index_seconds")
    if not before or not after:
        return []
    kind = "processor" if old.get("timed_by") == new.get("timed_by") == "processor" else "wall"
    if kind == "processor":
        before, after = old["index_cpu_seconds"], new["index_cpu_seconds"]
    cells = []
    for index in range(len(before) - LAST_INDICES, len(before)):
        cells.append("F(%d) %s" % (index, "%.3f" % (after[index] / before[index])
                                   if before[index] > 0 else "-"))
    return ["  per-index medians (%s time), new/old: %s" % (kind, ", ".join(cells))]


def counted(counts, key):
    """(what was counted, the count or None) of one program's saved counts: a native program's
    whole run, projected, or a Windows program's own fibonacci for one call."""
    if counts["kind"] == "program":
        return "whole run", counts[key]
    return "one call of fibonacci(%d)" % counts["n"], counts[key]


def state_lines(old, new):
    """A word on each file that does not hold a whole measurement: it is compared as it stands."""
    lines = []
    for side, document in (("old", old), ("new", new)):
        if document["stopped"]:
            lines.append("the %s file is incomplete: %s; compared as it stands"
                         % (side, run_summary.stopped_words(document["stopped"])))
        elif not document["complete"]:
            lines.append("the %s file is incomplete: its runner had not finished when it was "
                         "saved; compared as it stands" % side)
    return lines + [""] if lines else []


def count_lines(name, old_counts, new_counts):
    """The counts compared exactly; returns (lines, {key: growth in percent})."""
    if not old_counts or not new_counts:
        return ["  counts: not in %s" % ("either file" if not old_counts and not new_counts
                                         else "the old file" if not old_counts
                                         else "the new file")], {}
    lines, growth = [], {}
    for key, title in (("instructions", "instructions"), ("calls", "real calls")):
        (what, before), (new_what, after) = counted(old_counts, key), counted(new_counts, key)
        if what != new_what:
            lines.append("  %s: not comparable: the old file counts the %s, the new one the %s"
                         % (title, what, new_what))
            continue
        if before is None or after is None:
            lines.append("  %s: not projected in the %s file" % (title, "old" if before is None else "new"))
            continue
        if before == after:
            lines.append("  %s, %s: the same, %s" % (title, what, "{:,}".format(after)))
            growth[key] = 0.0
            continue
        growth[key] = 100 * (after - before) / before if before else math.inf
        lines.append("  %s, %s: %s -> %s, changed by %+d (%+.2f%%): a change in the build, "
                     "not noise" % (title, what, "{:,}".format(before), "{:,}".format(after),
                                    after - before, growth[key]))
    return lines, growth


def compare(old, new, gate=None):
    """(text, failed gate): the comparison of two loaded summaries."""
    old_names = [program["name"] for program in old["programs"]]
    new_names = [program["name"] for program in new["programs"]]
    if sorted(old_names) != sorted(new_names):
        raise BadInput("the two files hold different programs: %s against %s"
                       % (", ".join(old_names), ", ".join(new_names)))
    new_by_name = {program["name"]: program for program in new["programs"]}
    lines = state_lines(old, new) + provenance_lines(old["provenance"], new["provenance"]) + [""]
    grown = []
    for program in old["programs"]:
        name = program["name"]
        other = new_by_name[name]
        lines += figure_lines(name, program, other)
        lines += index_lines(program, other)
        counts, growth = count_lines(name, (old.get("counts") or {}).get(name),
                                     (new.get("counts") or {}).get(name))
        lines += counts
        if gate is not None:
            if "instructions" not in growth:
                raise BadInput("--fail-if-instructions-grow needs the counted instructions of %s "
                               "in both files" % name)
            if growth["instructions"] > gate:
                grown.append("%s by %.2f%%" % (name, growth["instructions"]))
    if gate is not None:
        lines += ["", "instructions grew by more than %g%%: %s" % (gate, "; ".join(grown)) if grown
                  else "no program's instructions grew by more than %g%%" % gate]
    return "\n".join(lines) + "\n", bool(grown)


def main(arguments):
    parser = Parser(prog="compare", description=__doc__,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old", help="the earlier summary JSON")
    parser.add_argument("new", help="the later summary JSON")
    parser.add_argument("--fail-if-instructions-grow", metavar="PCT",
                        type=finite_number("a percentage", 0),
                        help="exit 1 when a program's counted instructions grew by more than PCT%%")
    try:
        options = parser.parse_args(arguments)
        old, new = loaded(options.old), loaded(options.new)
        text, failed = compare(old, new, options.fail_if_instructions_grow)
    except BadInput as error:
        return refuse("compare", error)
    sys.stdout.write(text)
    return 1 if failed else 0


def loaded(path):
    """A saved result, read back; whatever is wrong with the file is BadInput."""
    try:
        return result_file.load(path)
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
