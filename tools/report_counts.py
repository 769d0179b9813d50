"""The report's counts: callgrind's exact real calls and instructions of every
build's fibonacci, their recurrences and the whole run they project, the table
of every build, the table of every compiler version, and what changed from one
version of a compiler to the next."""

import concurrent.futures
import os
import re
import statistics

import anatomy
from fibonacci_output import LAST_INDEX
import report_builds
import report_document

LAST_COUNTED = 27  # callgrind counts n = 0 .. LAST_COUNTED
CHANGE = 0.01  # a change in instructions below this share is no change


def count_all(builds):
    """callgrind's counts for every build, the runs in parallel: anatomy.json's records."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        counted = pool.map(lambda job: job[0].count(job[1], 0, LAST_COUNTED), builds.all)
        records = []
        for (tree, build), counts in zip(builds.all, counted):
            records += [dict({"compiler": tree.name, "build": build.name}, **record)
                        for record in counts]
    return records


def by_build(records):
    """{build key: {n: record}} from anatomy.json's records."""
    found = {}
    for record in records:
        found.setdefault((record["compiler"], record["build"]), {})[record["n"]] = record
    return found


class Projection:
    """One build's counts, the recurrences they obey and the whole run, indices 0 to 50."""

    def __init__(self, counts):
        self.counts = counts
        self.recurrences, self.whole_run = {}, {}
        for key in ("calls", "instructions"):
            values = {n: record[key] for n, record in counts.items()}
            recurrence = anatomy.fit_recurrence(values)
            self.recurrences[key] = recurrence
            self.whole_run[key] = anatomy.project(values, recurrence) if recurrence else None

    def depth(self):
        """The depth of the loop nest the optimiser made, or None where there is none."""
        for key in ("calls", "instructions"):
            recurrence = self.recurrences[key]
            if recurrence is not None and recurrence.depth:
                return recurrence.depth
        return None


TEXT_WHOLE_RUN = sum(anatomy.text_calls(n) for n in range(LAST_INDEX + 1))


def counts_table(counted, projected, timings, builds):
    """The counts of every build at the highest n counted, beside its time, and the
    recurrences that project them: [Table, Paragraph, Items].

    counted: by_build's; projected: {build key: Projection}; timings: {build key: Timing}."""
    n = max(next(iter(counted.values())))
    headers = ["compiler", "build", "real calls, n = %d" % n, "share of the text's calls",
               "instructions, n = %d" % n, "per call of the text", "instructions against -O0",
               "growth, n = %d to %d" % (n - 1, n), "ns per call of the text", "ns per instruction",
               "full run: real calls", "full run: instructions"]
    rows, notes = [], []
    for build_key, counts in counted.items():
        last = counts[n]
        baseline = counted.get(builds.baseline(build_key), {}).get(n)
        projection = projected[build_key]
        timing = timings.get(build_key)
        time = timing.medians if timing else {}
        common = [m for m in time if m in counts and counts[m]["instructions"]]
        full = ["{:,}".format(projection.whole_run[key])
                if projection.whole_run[key] is not None else "not found"
                for key in ("calls", "instructions")]
        rows.append([
            build_key[0], builds.name(build_key), "%d" % last["calls"],
            "%.2f%%" % (100 * last["calls"] / last["text_calls"]), "%d" % last["instructions"],
            "%.2f" % (last["instructions"] / last["text_calls"]),
            "%.3f" % (last["instructions"] / baseline["instructions"]) if baseline else "?",
            "%.3f" % (last["instructions"] / counts[n - 1]["instructions"]),
            "%.3f" % statistics.median(time.values()) if time else "",
            "%.4f" % statistics.median(time[m] * counts[m]["text_calls"] / counts[m]["instructions"]
                                       for m in common) if common else "",
            full[0], full[1]])
        for key, symbol in (("calls", "c"), ("instructions", "i")):
            recurrence = projection.recurrences[key]
            if recurrence is None:
                notes.append(("%s, %s: no recurrence found up to order %d or loops %d deep "
                              "that holds on n <= %d" % (builds.title(build_key), key,
                                                         anatomy.MAX_ORDER, anatomy.MAX_DEPTH, n),
                              None, ""))
            else:
                notes.append(("%s, %s: %s; fitted on n = %d..%d, checked on n = %d..%d, "
                              "holds from n = %d" % ((builds.title(build_key), key,
                                                      recurrence.describe(symbol))
                                                     + recurrence.fitted + recurrence.checked
                                                     + (recurrence.holds_from,)), None, ""))
    return [report_document.Table("counts", headers, rows, [False, False] + [True] * 10),
            report_document.Paragraph("The counts follow these recurrences, which project them "
                                      "to the whole run, indices 0 to %d:" % LAST_INDEX),
            report_document.Items(notes)]


def whole_run(projected, build_key):
    """(share of the text's calls, instructions, loop depth) of a build's whole run, or None."""
    projection = projected.get(build_key)
    if projection is None or None in projection.whole_run.values():
        return None
    return (projection.whole_run["calls"] / TEXT_WHOLE_RUN, projection.whole_run["instructions"],
            projection.depth())


def family(tree_name):
    """A compiler without its version: gcc-12 -> gcc, mingw-clang-16 -> mingw-clang."""
    return re.sub(r"-[0-9]+$", "", tree_name)


FAMILY_ORDER = ("gcc", "clang", "mingw-gcc", "mingw-clang")


def order(tree_name):
    """Where a compiler version stands in the report: by compiler, then by version."""
    name = family(tree_name)
    return (FAMILY_ORDER.index(name) if name in FAMILY_ORDER else len(FAMILY_ORDER), name,
            version_number(tree_name))


def version_number(tree_name):
    match = re.search(r"-([0-9]+)$", tree_name)
    return int(match.group(1)) if match else 0


def version_table(projected, builds):
    """One row per compiler version, one column per build: the share of the text's calls
    and the instructions of a whole run against that version's -O0, with the depth of the
    loop nest where the optimiser made one."""
    labels = []
    for _, build in builds.all:
        if build.label not in labels:
            labels.append(build.label)
    rows = []
    for tree in sorted(builds.trees, key=lambda t: order(t.name)):
        baseline = whole_run(projected, report_builds.key(tree, tree.baseline()))
        cells = []
        for label in labels:
            build = next((b for b in tree.builds if b.label == label), None)
            figures = whole_run(projected, report_builds.key(tree, build)) if build else None
            if figures is None or baseline is None:
                cells.append("")
                continue
            share, instructions, depth = figures
            cells.append("%.1f%% calls, %.3f instr%s" % (
                100 * share, instructions / baseline[1],
                ", loops %d deep" % depth if depth and depth > 1 else ""))
        rows.append([tree.name, tree.compiler["version"]] + cells)
    note = ("Each cell: the real calls of a whole run (indices 0 to %d) as a share of the "
            "text's %s, and its instructions against the same version's -O0; where the "
            "optimiser turned a call into loops and expanded the other in place, the depth of "
            "that loop nest." % (LAST_INDEX, "{:,}".format(TEXT_WHOLE_RUN)))
    return report_document.Table("versions", ["compiler", "version"] + labels, rows,
                                 [False, False] + [True] * len(labels), [note])


def fewest_instructions(projected, builds):
    candidates = [(figures[1], build_key) for build_key in projected
                  for figures in [whole_run(projected, build_key)] if figures]
    if not candidates:
        return ""
    instructions, build_key = min(candidates)
    return ("The fewest instructions in a whole run: %s, %s." % (
        builds.title(build_key), "{:,}".format(instructions)))


def version_readings(projected, builds):
    """What changed, build by build, from one version of a compiler to the next, read from
    the counts of their whole runs."""
    by_family = {}
    for tree in builds.trees:
        by_family.setdefault(family(tree.name), []).append(tree)
    readings = []
    for _, trees in sorted(by_family.items(), key=lambda item: order(item[0])):
        trees.sort(key=lambda t: version_number(t.name))
        for older, newer in zip(trees, trees[1:]):
            changes = []
            for build in newer.builds:
                before = next((b for b in older.builds if b.name == build.name), None)
                was = whole_run(projected, report_builds.key(older, before)) if before else None
                now = whole_run(projected, report_builds.key(newer, build))
                if was is None or now is None:
                    continue
                changes += change_words(build.label, was, now)
            readings.append(("%s to %s: %s." % (
                older.name, newer.name, "; ".join(changes) if changes
                else "the same calls and, within 1%, the same instructions at every build"),
                None, ""))
    if not readings:
        readings.append(("Only one version of each compiler here: nothing to compare.", None, ""))
    return report_document.Items(readings)


def change_words(label, was, now):
    (share_was, instructions_was, depth_was), (share_now, instructions_now, depth_now) = was, now
    words = []
    if abs(share_now - share_was) > 1e-9:
        what = "real calls %.1f%% of the text's, now %.1f%%" % (100 * share_was, 100 * share_now)
        if share_now < share_was and not (depth_was or 0) > 1 and share_was > 0.99:
            what += " (a call became a loop)"
        words.append(what)
    elif abs(instructions_now / instructions_was - 1) >= CHANGE:
        words.append("the same real calls, %.1f%% %s instructions" % (
            100 * abs(instructions_now / instructions_was - 1),
            "fewer" if instructions_now < instructions_was else "more"))
    if depth_was != depth_now and ((depth_was or 0) > 1 or (depth_now or 0) > 1):
        words.append("loops %s deep, now %s" % (depth_was or "not", depth_now or "none"))
    return ["%s: %s" % (label, ", ".join(words))] if words else []
