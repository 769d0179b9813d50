"""The difference of two saved measurements of a kind, two runner's results or
two reports' models, as one structure: what differs in where they came from
and how they were measured, every program's or build's figures and counts
side by side, and one gate on the growth of the counted instructions. compare
--json writes it, render/comparison_text shows it."""

import statistics

from model import json_file
from model import machine_block
from model import report_builds
from model import report_model
from model import report_schema
from model.mann_whitney import u_test

SCHEMA = "fibonacci-comparison"
KIND = json_file.Kind(SCHEMA, "a comparison that compare wrote", 1,
                      lambda document, version: document, older=(0,))
LAST_INDICES = 5  # the per-index medians compared: indices 46 .. 50


class Incomparable(ValueError):
    """Two files that cannot be compared, or gated, as asked: in one line, for the command
    line to refuse."""


RESULT_PROVENANCE = (("compiler", "compiler"), ("compile_commands", "compile commands"),
                     ("cpu", "CPU"), ("kernel", "kernel"), ("emulator", "emulator"),
                     ("valgrind", "valgrind"), ("machine", "machine"))
REPORT_PROVENANCE = (("commit", "commit"), ("dirty", "uncommitted changes"), ("date", "date"),
                     ("cpu", "CPU"), ("kernel", "kernel"), ("valgrind", "valgrind"),
                     ("machine", "machine"))
RUNS_ADVICE = "run with --runs 4 or more"
ROUNDS_ADVICE = "make both reports without --quick"


def unknown(value):
    """Whether a provenance value says only that it is not known (a hand run without
    --compiler records "unknown")."""
    return value is None or isinstance(value, str) and value.startswith("unknown")


def provenance_difference(old, new, fields):
    """{"differ": [{"title", "name" (within a field of names, or None), "old", "new"}],
    "unknown": [{"title", "name", "side"}], "same": [titles]}: a value known on one side
    only is no difference, only not known."""
    differ, missing, same = [], [], []
    for key, title in fields:
        before, after = old.get(key), new.get(key)
        if key == "machine":  # its fields one by one, each as its words
            rows = zip(machine_block.rows(before), machine_block.rows(after))
            found = [(name, a, b) for (name, a), (_, b) in rows if a != b]
            differ += [{"title": name if name == "machine" else "machine's " + name,
                        "name": None, "old": a, "new": b} for name, a, b in found]
            if not found:
                same.append(title)
            continue
        pairs = [(None, before, after)]
        if isinstance(before, dict) and isinstance(after, dict) and key != "cpu":
            pairs = [(name, before.get(name), after.get(name))
                     for name in sorted(set(before) | set(after))]
        found = False
        for name, a, b in pairs:
            if a == b:
                continue
            found = True
            if unknown(a) or unknown(b):
                missing.append({"title": title, "name": name,
                                "side": "both" if unknown(a) and unknown(b)
                                else "old" if unknown(a) else "new"})
            else:
                differ.append({"title": title, "name": name, "old": a, "new": b})
        if not found:
            same.append(title)
    return {"differ": differ, "unknown": missing, "same": same}


def settings_difference(pairs):
    """[{"setting", "old", "new"}] of the settings that differ: how each was measured."""
    return [{"setting": name, "old": a, "new": b} for name, a, b in pairs if a != b]


def unchecked_words(unchecked, trees):
    """What a gate could not check, by reason: a tree whose every build is unchecked for one
    reason is named alone. trees: {tree: [the names of its builds]}."""
    reasons = {}
    for name, why in unchecked:
        reasons.setdefault(why, []).append(name)
    words = []
    for why, names in reasons.items():
        whole = [tree for tree, builds in trees.items() if all(b in names for b in builds)]
        shown = whole + [n for n in names if n.split("/")[0] not in whole]
        words.append("%s (%s%s)" % (", ".join(shown), why, ", every build" if whole else ""))
    return "; ".join(words)


def gate(checked, percent, skipped, what, trees=None):
    """The one gate: checked is [(name, its entry in grown, the percent or None, why it could
    not be checked)]. Every name it could not check and that skipped does not name is
    Incomparable: a gate passes only on what it checked."""
    if percent is None:
        return None
    unchecked = [(name, why) for name, _, value, why in checked
                 if value is None and name not in skipped]
    if unchecked:
        raise Incomparable("--fail-if-instructions-grow cannot check %s: leave %s out with "
                       "--skip-gate NAME" % (unchecked_words(unchecked, trees or {}),
                                             "it" if len(unchecked) == 1 else "each"))
    grown = [dict(entry, percent=value) for name, entry, value, _ in checked
             if value is not None and name not in skipped and value > percent]
    return {"what": what, "percent": percent, "grown": grown, "skipped": sorted(skipped),
            "failed": bool(grown)}


def check_skipped(skipped, names):
    unknown_names = [name for name in skipped if name not in names]
    if unknown_names:
        raise Incomparable("--skip-gate %s: in neither file; the names: %s" % (
            unknown_names[0], ", ".join(names)))


# Two runner's results.

def sound_figures(program):
    return [run["figure"] for run in program["runs"]
            if run["problem"] is None and run["figure"] is not None]


def figure_difference(old, new):
    """The median figures of one program in both files, their ratio and the U test."""
    before, after = sound_figures(old), sound_figures(new)
    if not before or not after:
        return {"missing": "old" if not before else "new"}
    old_median, new_median = statistics.median(before), statistics.median(after)
    return {"old": {"median": old_median, "runs": len(before)},
            "new": {"median": new_median, "runs": len(after)},
            "ratio": new_median / old_median if old_median > 0 else None,
            "test": u_test(after, before, "runs", RUNS_ADVICE) if old_median > 0 else None}


def index_difference(old, new):
    """The ratio of the per-index medians over the last indices, or None."""
    before, after = old.get("index_seconds"), new.get("index_seconds")
    if not before or not after:
        return None
    kind = "processor" if old.get("timed_by") == new.get("timed_by") == "processor" else "wall"
    if kind == "processor":
        before, after = old["index_cpu_seconds"], new["index_cpu_seconds"]
    last = range(len(before) - LAST_INDICES, len(before))
    return {"time": kind, "ratios": {str(index): after[index] / before[index]
                                     if before[index] > 0 else None for index in last}}


def counted(counts):
    """What one program's saved counts count: a native program's whole run, projected, or a
    Windows program's own fibonacci for one call."""
    return "whole run" if counts["kind"] == "program" else "one call of fibonacci(%d)" % counts["n"]


def count_difference(old_counts, new_counts):
    """The counts compared exactly: {"missing": side} or, for instructions and calls, what was
    counted on each side, both counts, the change and its percent."""
    if not old_counts or not new_counts:
        return {"missing": "either" if not old_counts and not new_counts
                else "old" if not old_counts else "new"}
    found = {}
    for key in ("instructions", "calls"):
        what, new_what = counted(old_counts), counted(new_counts)
        before, after = old_counts[key], new_counts[key]
        change = None if what != new_what or before is None or after is None else after - before
        found[key] = {"what": [what, new_what], "old": before, "new": after, "change": change,
                      "percent": None if change is None else 100 * change / before}
    return found


def uncounted(counts):
    """Why a program's instructions cannot be gated, or None."""
    if "missing" in counts:
        return "no counts in %s" % ("either file" if counts["missing"] == "either"
                                    else "the %s file" % counts["missing"])
    entry = counts["instructions"]
    if entry["what"][0] != entry["what"][1]:
        return "the files count different things"
    if entry["change"] is None:
        return "not projected in the %s file" % ("old" if entry["old"] is None else "new")
    return None


def unmatched_words(old_names, new_names):
    """The programs of one file that the other lacks, in a line short enough for a terminal:
    the first of them named, the rest counted."""
    alone = [(name, "old") for name in old_names if name not in new_names] + [
        (name, "new") for name in new_names if name not in old_names]
    if not alone:  # the same names, one held twice
        alone = [(name, "old" if old_names.count(name) > new_names.count(name) else "new")
                 for name in old_names + new_names
                 if old_names.count(name) != new_names.count(name)][:1]
    (name, side), rest = alone[0], len(alone) - 1
    return "programs differ: %s only in the %s file%s" % (
        name, side, "; %d more unmatched" % rest if rest else "")


def results(old, new, percent=None, skipped=()):
    """The difference structure of two loaded results."""
    old_names = [program["name"] for program in old["programs"]]
    new_names = [program["name"] for program in new["programs"]]
    if sorted(old_names) != sorted(new_names):
        raise Incomparable(unmatched_words(old_names, new_names))
    check_skipped(skipped, old_names)
    new_by_name = {program["name"]: program for program in new["programs"]}
    programs, checked = [], []
    for program in old["programs"]:
        name = program["name"]
        counts = count_difference((old["counts"] or {}).get(name), (new["counts"] or {}).get(name))
        why = uncounted(counts)
        checked.append((name, {"program": name, "name": name},
                        None if why else counts["instructions"]["percent"], why))
        programs.append({"name": name, "figures": figure_difference(program, new_by_name[name]),
                         "per_index": index_difference(program, new_by_name[name]),
                         "counts": counts})
    return KIND.envelope({
        "kind": "results",
        "state": {side: {"complete": document["complete"], "stopped": document["stopped"]}
                  for side, document in (("old", old), ("new", new))},
        "settings": settings_difference([("runs", old["plan"]["runs"], new["plan"]["runs"]),
                                         ("counts", old["plan"]["counts"],
                                          new["plan"]["counts"]),
                                         ("timing", old["plan"]["timing"],
                                          new["plan"]["timing"])]),
        "provenance": provenance_difference(old["provenance"], new["provenance"],
                                            RESULT_PROVENANCE),
        "programs": programs,
        "gate": gate(checked, percent, set(skipped), "instructions")})


# Two reports' models.

def time_change(old, new, advice):
    """The time per call of one build in two reports: both figures with their intervals, the
    ratio new/old with the bounds that the two intervals allow, and the U test on the rounds'
    figures."""
    if old is None or new is None:
        return None
    fields = ("median", "low", "high", "coverage")
    before = dict(zip(fields, report_schema.figures(old["figure"])))
    after = dict(zip(fields, report_schema.figures(new["figure"])))
    return {"old": before, "new": after,
            "ratio": after["median"] / before["median"],
            "ratio_bounds": [after["low"] / before["high"], after["high"] / before["low"]],
            "test": u_test(units(new["figure"]), units(old["figure"]),
                           "processes" if "per_process" in new["figure"] else "rounds", advice)}


def units(figure):
    """The figures of the units a build's time was drawn from: its processes (version 4 on),
    or its rounds."""
    return figure["per_process"] if "per_process" in figure else figure["per_round"]


def count_change(old, new, series):
    """A whole run's count in both reports; no change where either is not projected, or
    where one counts the whole program and the other fibonacci called once for each index."""
    before, after = old["whole_run"][series], new["whole_run"][series]
    counted = [old["whole_run"]["counted"], new["whole_run"]["counted"]]
    if before is None or after is None or counted[0] != counted[1]:
        return {"old": before, "new": after, "change": None, "percent": None, "counted": counted}
    return {"old": before, "new": after, "change": after - before,
            "percent": 100 * (after - before) / before, "counted": counted}


def build_change(old, new, advice):
    """One build in both reports."""
    counts = None
    if old["counts"] and new["counts"]:
        counts = {series: count_change(old["counts"], new["counts"], series)
                  for series in ("calls", "instructions")}
    code = None
    if old["code"] and new["code"]:
        code = {"same_bytes": [i["bytes"] for i in old["code"]["instructions"]]
                == [i["bytes"] for i in new["code"]["instructions"]],
                "instructions_in_code": [len(old["code"]["instructions"]),
                                         len(new["code"]["instructions"])]}
    return {"flags": [old["flags"], new["flags"]], "counts": counts, "code": code,
            "time_per_call": time_change(old["timing"], new["timing"], advice)}


def n_range(values):
    return "%d .. %d" % (min(values), max(values)) if values else "none"


def reports(old, new, percent=None, skipped=()):
    """The difference structure of two models: where they came from, how they were measured,
    the builds only one has, every build both have, and the gate on a whole run's
    instructions. A build is named tree/build, a tree alone names all its builds."""
    old_keys, new_keys = report_builds.keys(old), report_builds.keys(new)
    names = sorted({tree for tree, _ in old_keys + new_keys}) + [
        "%s/%s" % key for key in old_keys + [k for k in new_keys if k not in old_keys]]
    check_skipped(skipped, names)
    old_settings, new_settings = old["settings"], new["settings"]
    advice = ROUNDS_ADVICE if old_settings["quick"] or new_settings["quick"] else None
    builds, checked, trees = {}, [], {}
    for key in old_keys + [k for k in new_keys if k not in old_keys]:
        trees.setdefault(key[0], []).append("%s/%s" % key)
        name = "%s/%s" % key
        entry = {"build": {"tree": key[0], "build": key[1]}, "name": name}
        if key not in new_keys or key not in old_keys:
            checked.append((name, entry, None, "only in the %s report"
                            % ("old" if key in old_keys else "new")))
            continue
        change = build_change(report_builds.build(old, key), report_builds.build(new, key), advice)
        builds.setdefault(key[0], {})[key[1]] = change
        value = change["counts"]["instructions"]["percent"] if change["counts"] else None
        counted = change["counts"]["instructions"]["counted"] if change["counts"] else None
        why = None if value is not None else "its whole run counted otherwise in each report" \
            if counted and counted[0] != counted[1] else "no counts in %s" % (
                "the old report" if not report_builds.build(old, key)["counts"] else
                "the new report" if not report_builds.build(new, key)["counts"]
                else "both, not projected")
        checked.append((name, entry, value, why))
    return KIND.envelope({
        "kind": "reports",
        "settings": settings_difference([
            ("quick", old_settings["quick"], new_settings["quick"]),
            ("rounds", old_settings["rounds"], new_settings["rounds"]),
            ("n timed", n_range(old_settings["timed_n"]), n_range(new_settings["timed_n"]))]),
        "provenance": provenance_difference(old["provenance"], new["provenance"],
                                            REPORT_PROVENANCE),
        "compilers": {name: {"old": old["provenance"]["compilers"].get(name, {})
                             .get("version_string"),
                             "new": new["provenance"]["compilers"].get(name, {})
                             .get("version_string")}
                      for name in sorted(set(old["provenance"]["compilers"])
                                         | set(new["provenance"]["compilers"]))},
        "only_old": [{"tree": t, "build": b} for t, b in old_keys if (t, b) not in new_keys],
        "only_new": [{"tree": t, "build": b} for t, b in new_keys if (t, b) not in old_keys],
        "builds": builds,
        "gate": gate(checked, percent, {name for name, _, _, _ in checked
                                        if name in skipped or name.split("/")[0] in skipped},
                     "instructions in a whole run", trees)})


def check_one_machine(old, new, names=("the old file", "the new file")):
    """Incomparable unless both files are of one machine, or either is unnamed and cannot say:
    one machine's times and verdicts are never held against another's."""
    machines = old["provenance"]["machine"], new["provenance"]["machine"]
    if machine_block.same_machine(*machines) is False:
        raise Incomparable("%s is of the machine %s and %s of %s: compare holds one "
                           "machine's results against its own (--across-machines to compare "
                           "them anyway)" % (names[0], machine_block.label(machines[0]),
                                             names[1], machine_block.label(machines[1])))


def difference(old, new, percent=None, skipped=()):
    """The difference of two loaded files of a kind, by their kind."""
    if old["schema"] == new["schema"] == report_model.SCHEMA:
        return reports(old, new, percent, skipped)
    return results(old, new, percent, skipped)

