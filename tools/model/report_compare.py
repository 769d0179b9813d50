"""Two reports' models compared (two commits, two machines, two compiler
upgrades): one difference structure, built here and rendered as text, with
per build the exact change in instructions and calls of a whole run and in the
code, and the change in time per call with its interval and a test."""

from command_line import BadInput
from model import report_view

GATE_WHAT = "a whole run's instructions"


def time_change(old, new, u_test):
    """The time per call of one build in two reports: both figures with their intervals, the
    ratio new/old with the bounds that the two intervals allow, and u_test (compare's) on the
    rounds' figures."""
    if old is None or new is None:
        return None
    before, after = old["figure"], new["figure"]
    test = u_test(after["per_round"], before["per_round"])
    return {"old": {key: before[key] for key in ("median", "low", "high", "coverage")},
            "new": {key: after[key] for key in ("median", "low", "high", "coverage")},
            "ratio": after["median"] / before["median"],
            "ratio_bounds": [after["low"] / before["high"], after["high"] / before["low"]],
            "test": test}


def count_change(old, new, series):
    before, after = old["whole_run"][series], new["whole_run"][series]
    if before is None or after is None:
        return {"old": before, "new": after, "change": None, "percent": None}
    return {"old": before, "new": after, "change": after - before,
            "percent": 100 * (after - before) / before if before else None}


def build_change(old, new, u_test):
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
            "time_per_call": time_change(old["timing"], new["timing"], u_test)}


def difference(old, new, u_test, gate=None):
    """The difference structure of two models: where they came from, the builds only one has,
    every build both have, and the gate's verdict on the instructions' growth in percent."""
    old_keys, new_keys = report_view.keys(old), report_view.keys(new)
    both = [key for key in old_keys if key in new_keys]
    builds = {}
    for key in both:
        builds.setdefault(key[0], {})[key[1]] = build_change(report_view.build(old, key),
                                                             report_view.build(new, key), u_test)
    origin = [(field, old["provenance"].get(field), new["provenance"].get(field))
              for field in ("commit", "dirty", "date", "cpu", "kernel", "valgrind")]
    compilers = sorted(set(old["provenance"]["compilers"]) | set(new["provenance"]["compilers"]))
    grown = []
    if gate is not None and not any(builds[t][b]["counts"] for t, b in both):
        raise BadInput("--fail-if-instructions-grow needs the counted instructions of a build in "
                       "both reports")
    if gate is not None:
        for key in both:
            counts = builds[key[0]][key[1]]["counts"]
            percent = counts["instructions"]["percent"] if counts else None
            if percent is not None and percent > gate:
                grown.append({"build": {"tree": key[0], "build": key[1]}, "percent": percent})
    return {
        "kind": "reports",
        "provenance": {field: {"old": a, "new": b} for field, a, b in origin if a != b},
        "compilers": {name: {"old": old["provenance"]["compilers"].get(name, {}).get("version_string"),
                             "new": new["provenance"]["compilers"].get(name, {}).get("version_string")}
                      for name in compilers},
        "only_old": [{"tree": t, "build": b} for t, b in old_keys if (t, b) not in new_keys],
        "only_new": [{"tree": t, "build": b} for t, b in new_keys if (t, b) not in old_keys],
        "builds": builds,
        "gate": None if gate is None else {"what": GATE_WHAT, "percent": gate, "grown": grown,
                                           "failed": bool(grown)}}


def count_words(title, change):
    if change["change"] is None:
        return "%s not projected in the %s report" % (title, "old" if change["old"] is None
                                                       else "new")
    if change["change"] == 0:
        return "%s the same, %s" % (title, "{:,}".format(change["new"]))
    return "%s %s -> %s (%+.2f%%, a change in the build, not noise)" % (
        title, "{:,}".format(change["old"]), "{:,}".format(change["new"]), change["percent"])


def time_words(change, test_words):
    old, new, test = change["old"], change["new"], change["test"]
    words = ("time per call %.3f ns (%.3f .. %.3f) -> %.3f ns (%.3f .. %.3f): new/old %.3f, "
             "within %.3f .. %.3f" % (old["median"], old["low"], old["high"], new["median"],
                                      new["low"], new["high"], change["ratio"],
                                      change["ratio_bounds"][0], change["ratio_bounds"][1]))
    return words + "; " + test_words(test)


def render(diff, test_words):
    """The text of a difference structure of two reports; test_words: compare's words for a
    U test."""
    lines = ["reports (old -> new):"]
    for field, change in diff["provenance"].items():
        lines.append("  %s: %s -> %s" % (field, change["old"], change["new"]))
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
                    for series, title in (("instructions", "instructions"), ("calls", "real calls"))))
            if change["code"]:
                lines.append("  code: %s" % ("the same bytes" if change["code"]["same_bytes"]
                                             else "%d -> %d instructions, other bytes"
                                             % tuple(change["code"]["instructions_in_code"])))
            if change["time_per_call"]:
                lines.append("  " + time_words(change["time_per_call"], test_words))
    gate = diff["gate"]
    if gate is not None:
        lines += ["", "%s grew by more than %g%%: %s" % (
            GATE_WHAT, gate["percent"], "; ".join("%s %s by %.2f%%" % (
                g["build"]["tree"], g["build"]["build"], g["percent"]) for g in gate["grown"]))
            if gate["grown"] else "no build's %s grew by more than %g%%" % (GATE_WHAT,
                                                                           gate["percent"])]
    return "\n".join(lines) + "\n"
