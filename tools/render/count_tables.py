"""The report's counts as tables, rendered from the model alone: callgrind's
exact real calls and instructions of every build with the recurrences that
project them, the table of every compiler version, and what changed from one
version of a compiler to the next."""

import statistics

from model import recurrence_fit
from model import report_counts
from render import document
from render import report_view


def counts_table(model):
    """The counts of every build at the highest n counted, beside its time, and the
    recurrences that project them: [Table, Paragraph, Items]."""
    counted = report_view.keys(model, counted=True)
    n = model["settings"]["counted_n"][1]
    headers = ["compiler", "build", "real calls, n = %d" % n, "share of the text's calls",
               "instructions, n = %d" % n, "per call of the text", "instructions against -O0",
               "growth, n = %d to %d" % (n - 1, n), "ns per call of the text", "ns per instruction",
               "full run: real calls", "full run: instructions"]
    rows, notes = [], []
    for key in counted:
        entry = report_view.build(model, key)
        counts = report_view.counts_at(model, key)
        last = counts[n]
        baseline_key = report_view.baseline(model, key)
        baseline = (report_view.counts_at(model, baseline_key)[n]
                    if report_view.build(model, baseline_key)["counts"] else None)
        timing = entry["timing"]
        time = report_view.per_n(timing["figure"]["pooled_per_n"]) if timing else {}
        common = [m for m in time if m in counts and counts[m]["instructions"]]
        whole = entry["counts"]["whole_run"]
        full = ["{:,}".format(whole[series]) if whole[series] is not None else "not found"
                for series in ("calls", "instructions")]
        rows.append([
            key[0], report_view.name(model, key), "{:,}".format(last["calls"]),
            "%.2f%%" % (100 * last["calls"] / last["text_calls"]),
            "{:,}".format(last["instructions"]),
            "%.2f" % (last["instructions"] / last["text_calls"]),
            "%.3f" % (last["instructions"] / baseline["instructions"]) if baseline else "?",
            "%.3f" % (last["instructions"] / counts[n - 1]["instructions"]),
            "%.3f" % statistics.median(time.values()) if time else "",
            "%.4f" % statistics.median(time[m] * counts[m]["text_calls"] / counts[m]["instructions"]
                                       for m in common) if common else "",
            full[0], full[1]])
        for series, symbol in (("calls", "c"), ("instructions", "i")):
            recurrence = report_view.recurrence(model, key, series)
            if recurrence is None:
                notes.append(("%s, %s: no recurrence found up to order %d or loops %d deep "
                              "that holds on n <= %d" % (report_view.title(model, key), series,
                                                         recurrence_fit.MAX_ORDER, recurrence_fit.MAX_DEPTH, n),
                              None, ""))
            else:
                notes.append(("%s, %s: %s; fitted on n = %d..%d, checked on n = %d..%d, "
                              "holds from n = %d" % ((report_view.title(model, key), series,
                                                      recurrence.describe(symbol))
                                                     + recurrence.fitted + recurrence.checked
                                                     + (recurrence.holds_from,)), None, ""))
    words = whole_run_words(model, counted)
    if words is None:
        words = ("The counts follow these recurrences, which project them to the whole run, "
                 "indices 0 to %d:" % model["settings"]["last_index"])
    else:
        words += " The counts per call follow these recurrences:"
    return [document.Table("counts", headers, rows, "ll" + "r" * 10, keys=counted),
            document.Paragraph(words), document.Items(notes)]


def whole_run_words(model, keys):
    """What a whole run of the builds keys counts, where some are counted as whole programs;
    None where none is (a model of before, every whole run fibonacci's)."""
    kinds = {report_view.build(model, key)["counts"]["whole_run"]["counted"] for key in keys}
    if "program" not in kinds:
        return None
    return ("A whole run (indices 0 to %d) is the build's whole program's, main included, "
            "whose loop may make the recursion's outermost calls itself: counted under "
            "callgrind and projected as the runner counts its programs, so that fibonacci_opt's "
            "figures are the runner's.%s" % (
                model["settings"]["last_index"],
                " A profiled build's and a Windows build's, no whole program here (a Windows "
                "build's fibonacci runs alone), are fibonacci's, called once for each index "
                "and projected by its recurrences." if "function" in kinds else ""))


def version_table(model):
    """One row per compiler version, one column per build: the share of the text's calls
    and the instructions of a whole run against that version's -O0, with the depth of the
    loop nest where the optimiser made one."""
    labels = []
    for key in report_view.keys(model):
        if report_view.build(model, key)["label"] not in labels:
            labels.append(report_view.build(model, key)["label"])
    rows, names = [], sorted(model["trees"], key=report_counts.order)
    text_calls = None
    for tree_name in names:
        tree = model["trees"][tree_name]
        baseline = report_counts.whole_run(model, (tree_name, tree["baseline"]))
        by_label = {entry["label"]: name for name, entry in tree["builds"].items()}
        cells = []
        for label in labels:
            figures = (report_counts.whole_run(model, (tree_name, by_label[label]))
                       if label in by_label else None)
            if figures is None or baseline is None:
                cells.append("")
                continue
            share, instructions, depth = figures
            text_calls = tree["builds"][by_label[label]]["counts"]["whole_run"]["text_calls"]
            cells.append("%.1f%% calls, %.3f instr%s" % (
                100 * share, instructions / baseline[1],
                ", loops %d deep" % depth if depth and depth > 1 else ""))
        rows.append([tree_name, tree["compiler"]["version"]] + cells)
    note = ("Each cell: the real calls of a whole run (indices 0 to %d) as a share of the "
            "text's %s, and its instructions against the same version's -O0; where the "
            "optimiser turned a call into loops and expanded the other in place, the depth of "
            "that loop nest." % (model["settings"]["last_index"], "{:,}".format(text_calls or 0)))
    counted = whole_run_words(model, report_view.keys(model, counted=True))
    note += " " + counted if counted else ""
    return document.Table("versions", ["compiler", "version"] + labels, rows,
                          "ll" + "r" * len(labels), notes=[note], keys=names)


def fewest_instructions(model):
    found = report_view.findings(model, "fewest_instructions")
    if not found:
        return ""
    return ("The fewest instructions in a whole run: %s, %s." % (
        report_view.title(model, report_view.key_of(found[0]["build"])),
        "{:,}".format(found[0]["instructions"])))


def version_readings(model):
    """What changed, build by build, from one version of a compiler to the next, read from
    the model's changes."""
    readings = []
    for tree_name in sorted(model["trees"], key=report_counts.order):
        changes = model["trees"][tree_name]["changes"]
        if changes is None:
            continue
        words = []
        for name, change in changes["builds"].items():
            words += change_words(model["trees"][tree_name]["builds"][name]["label"], change)
        readings.append(("%s to %s: %s." % (
            changes["from"], tree_name, "; ".join(words) if words
            else "the same calls and, within %d%%, the same instructions at every build"
            % round(100 * changes["threshold"])), None, ""))
    if not readings:
        readings.append(("Only one version of each compiler here: nothing to compare.", None, ""))
    return document.Items(readings)


def change_words(label, change):
    codes = change["codes"]
    (share_was, share_now), (depth_was, depth_now) = (change["share_of_text_calls"],
                                                      change["loop_depth"])
    words = []
    if "calls_changed" in codes:
        what = "real calls %.1f%% of the text's, now %.1f%%" % (100 * share_was, 100 * share_now)
        if "call_became_loop" in codes:
            what += " (a call became a loop)"
        words.append(what)
    elif {"fewer_instructions", "more_instructions"} & set(codes):
        words.append("the same real calls, %.1f%% %s instructions" % (
            100 * abs(change["instructions_ratio"] - 1),
            "fewer" if "fewer_instructions" in codes else "more"))
    if "loop_depth_changed" in codes:
        words.append("loops %s deep, now %s" % (depth_was or "not", depth_now or "none"))
    return ["%s: %s" % (label, ", ".join(words))] if words else []
