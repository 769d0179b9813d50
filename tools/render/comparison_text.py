"""The text of a comparison (model/comparison's structure), within 80 columns:
a line too long goes on below, indented."""

from render import display_text
from render import run_summary

WIDTH = display_text.WIDTH


def plural(count, word):
    return "%d %s%s" % (count, word, "" if count == 1 else "s")


def number(value):
    return "{:,}".format(value)


def value_words(title, value):
    """A provenance value as words: a CPU of a report is its model and processors."""
    if isinstance(value, dict) and "model" in value:
        return "%s, %s (%s usable)" % (
            value["model"], plural(value.get("count") or 0, "processor"), value.get("usable"))
    if value is True or value is False:
        return "yes" if value else "no"
    return "none" if value is None else str(value)


def samples_words(old, new, samples):
    """How many of each side, their noun agreeing: "1 run each", "2 runs and 1 run"."""
    single = samples[:-1]  # runs, rounds
    if old == new:
        return "%s each" % plural(old, single)
    return "%s and %s" % (plural(old, single), plural(new, single))


def test_words(test):
    if test["outcome"] == "too_few_runs":
        words = ("too few %s for a verdict: the Mann-Whitney U test cannot reach p < %.2f with "
                 "%s (4 each can)" % (test["samples"], test["alpha"], samples_words(
                     test["runs"][1], test["runs"][0], test["samples"])))
        return words + ("; %s" % test["advice"] if test["advice"] else "")
    return "Mann-Whitney U = %g, p = %.3f (%s, two-sided): %s at the %.0f%% level" % (
        test["u"], test["p"], test["method"], "a real difference" if test["outcome"] == "different"
        else "not distinguishable", 100 * test["alpha"])


def state_lines(state):
    """A word on each file that does not hold a whole measurement: it is compared as it stands."""
    lines = []
    for side in ("old", "new"):
        if state[side]["stopped"]:
            lines.append("the %s file is incomplete: %s; compared as it stands"
                         % (side, run_summary.stopped_words(state[side]["stopped"])))
        elif not state[side]["complete"]:
            lines.append("the %s file is incomplete: its runner had not finished when it was "
                         "saved; compared as it stands" % side)
    return lines + [""] if lines else []


def settings_lines(settings, advice):
    if not settings:
        return []
    return ["measured otherwise: %s" % "; ".join(
        "%s %s -> %s" % (entry["setting"], value_words("", entry["old"]),
                         value_words("", entry["new"])) for entry in settings)
            + ("; %s to compare like with like" % advice if advice else "")]


def provenance_lines(difference, heading):
    lines = [heading]
    for entry in difference["differ"]:
        if entry["name"] is None:
            lines.append("  %s differs: %s -> %s" % (entry["title"],
                                                     value_words(entry["title"], entry["old"]),
                                                     value_words(entry["title"], entry["new"])))
        else:
            lines += ["  %s of %s differ:" % (entry["title"], entry["name"]),
                      "    old: %s" % value_words(entry["title"], entry["old"]),
                      "    new: %s" % value_words(entry["title"], entry["new"])]
    for entry in difference["unknown"]:
        lines.append("  %s%s: not known in %s" % (
            entry["title"], " of %s" % entry["name"] if entry["name"] else "",
            "either file" if entry["side"] == "both" else "the %s file" % entry["side"]))
    if difference["same"]:
        lines.append("  the same: %s" % ", ".join(difference["same"]))
    return lines


def figure_lines(name, figures):
    if "missing" in figures:
        return ["%s: no sound run in the %s file: nothing to compare" % (name, figures["missing"])]
    old, new, ratio = figures["old"], figures["new"], figures["ratio"]
    if ratio is None:
        return ["%s: median figure %.6f s -> %.6f s" % (name, old["median"], new["median"])]
    return ["%s: median figure %.6f s over %s -> %.6f s over %s: new/old %.3f (%s)" % (
        name, old["median"], plural(old["runs"], "run"), new["median"],
        plural(new["runs"], "run"), ratio, "%.1f%% %s" % (
            100 * abs(1 - ratio), "slower" if ratio > 1 else "faster")
        if ratio != 1 else "the same"), "  " + test_words(figures["test"])]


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
            lines.append("  %s: not projected in the %s file" % (title, "old" if before is None
                                                                 else "new"))
        elif before == after:
            lines.append("  %s, %s: the same, %s" % (title, what, number(after)))
        else:
            lines.append("  %s, %s: %s -> %s, changed by %+d (%+.2f%%): a change in the build, "
                         "not noise" % (title, what, number(before), number(after),
                                        entry["change"], entry["percent"]))
    return lines


def gate_lines(gate, whose):
    if gate is None:
        return []
    skipped = ["not gated: %s" % ", ".join(gate["skipped"])] if gate["skipped"] else []
    if gate["grown"]:
        return ["", "%s grew by more than %g%%: %s" % (
            gate["what"], gate["percent"], "; ".join(
                "%s by %.2f%%" % (g["name"].replace("/", " "), g["percent"])
                for g in gate["grown"]))] + skipped
    return ["", "no %s %s grew by more than %g%%" % (whose, gate["what"], gate["percent"])
            ] + skipped


def results_lines(diff):
    lines = state_lines(diff["state"]) + settings_lines(diff["settings"], None)
    lines += provenance_lines(diff["provenance"], "provenance (old -> new):") + [""]
    for program in diff["programs"]:
        lines += figure_lines(program["name"], program["figures"])
        lines += index_lines(program["per_index"])
        lines += count_lines(program["counts"])
    return lines + gate_lines(diff["gate"], "program's")


COUNTED = {"program": "the whole program's", "function": "fibonacci's, called once an index"}


def count_words(title, change):
    if change["counted"][0] != change["counted"][1]:
        return "%s not comparable: the old report counts %s, the new one %s" % (
            title, COUNTED[change["counted"][0]], COUNTED[change["counted"][1]])
    if change["change"] is None:
        return "%s not projected in the %s report" % (title, "old" if change["old"] is None
                                                       else "new")
    if change["change"] == 0:
        return "%s the same, %s" % (title, number(change["new"]))
    return "%s %s -> %s (%+.2f%%, a change in the build, not noise)" % (
        title, number(change["old"]), number(change["new"]), change["percent"])


def time_words(change):
    old, new = change["old"], change["new"]
    return ("time per call %.3f ns (%.3f .. %.3f) -> %.3f ns (%.3f .. %.3f): new/old %.3f, "
            "within %.3f .. %.3f; %s" % (
                old["median"], old["low"], old["high"], new["median"], new["low"], new["high"],
                change["ratio"], change["ratio_bounds"][0], change["ratio_bounds"][1],
                test_words(change["test"])))


def reports_lines(diff):
    quick = any(entry["setting"] == "quick" for entry in diff["settings"])
    lines = settings_lines(diff["settings"], "make both reports alike" if quick else None)
    lines += provenance_lines(diff["provenance"], "reports (old -> new):")
    for name, change in diff["compilers"].items():
        if change["old"] != change["new"]:
            lines.append("  %s: %s -> %s" % (name, change["old"] or "absent",
                                              change["new"] or "absent"))
    for side in ("only_old", "only_new"):
        if diff[side]:
            lines.append("  only in the %s report: %s" % (side[5:], ", ".join(
                "%s %s" % (ref["tree"], ref["build"]) for ref in diff[side])))
    for tree_name, builds in diff["builds"].items():
        for name, change in builds.items():
            lines.append("%s %s:" % (tree_name, name))
            if change["flags"][0] != change["flags"][1]:
                lines.append("  flags: %s -> %s" % tuple(change["flags"]))
            if change["counts"]:
                lines.append("  whole run: " + "; ".join(
                    count_words(title, change["counts"][series])
                    for series, title in (("instructions", "instructions"),
                                          ("calls", "real calls"))))
            if change["code"]:
                lines.append("  code: %s" % ("the same bytes" if change["code"]["same_bytes"]
                                             else "%d -> %d instructions, other bytes"
                                             % tuple(change["code"]["instructions_in_code"])))
            if change["time_per_call"]:
                lines.append("  " + time_words(change["time_per_call"]))
    return lines + gate_lines(diff["gate"], "build's")


def wrapped(line):
    """line within WIDTH display cells, going on below, indented four more than it."""
    lead = line[:len(line) - len(line.lstrip())]
    return display_text.wrap(line.lstrip(), len(lead) + 4, lead)


def render(diff):
    """The text of a comparison of two results or two reports."""
    lines = results_lines(diff) if diff["kind"] == "results" else reports_lines(diff)
    return "".join(part + "\n" for line in lines for part in wrapped(line))
