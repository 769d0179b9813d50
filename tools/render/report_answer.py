"""The report's answer in a few lines, made from the model alone: the fastest
code of each platform or the tie, with its ratio to the reference and its
interval, the layout band, the speeds the machine ran at, the fewest
instructions and the share of the text's calls -O2 still makes. The terminal
prints it (with where the files are), report.md opens with it and the page's
verdict is its lines."""

import os

from model import report_counts
from render import document as doc
from render import report_view as view

PLATFORM_NAMES = {"native": "native", "windows": "Windows"}
SHORT_TIE = 4  # codes of a tie named on the terminal; the files name them all


def number(value):
    return "{:,}".format(value)


def short_name(model, code):
    """A code's first build, and how many more builds are the very same bytes."""
    builds = code["builds"]
    more = len(builds) - 1
    return view.title(model, view.key_of(builds[0])) + (
        " (+%d of the same code)" % more if more else "")


def ratio_words(ratio, reference):
    if ratio["estimator"] == "by_construction":
        return "the reference, 1 by construction"
    point, low, high, level = view.estimate(ratio)
    return "%.3fx of %s's time (%.3fx .. %.3fx, %.0f%%)" % (point, reference, low, high,
                                                          100 * level)


def speed_words(timing, code):
    """The code's time per call at each speed the machine ran at, never one of both."""
    speeds = timing["speeds"]["speeds"]
    return ", ".join("%.3f ns per call%s" % (
        at["point_estimate"], " at %.2f" % speeds[at["speed"]]["ns_per_call"]
        if len(speeds) > 1 else "") for at in code["ns_per_call"])


reference_build = view.reference_build


def named(model, codes, ids):
    return [short_name(model, codes[c]) for c in ids]


def control_line(model, platform):
    """The identical-code control: the reference's bytes timed again as a code of its own,
    whose ratio holds 1 where the intervals are to be trusted."""
    timing = view.timing(model, platform)
    control = timing.get("control")
    if not control:
        return []
    point, low, high, level = view.estimate(control["ratio"])
    name = PLATFORM_NAMES[platform]
    reference = view.title(model, reference_build(model, timing))
    if control["holds"]:
        return [doc.Line("control, " + name, "%.4fx (%.4fx .. %.4fx, %.0f%%): %s's bytes timed "
                         "again as a code of their own; 1 as it should be" % (
                             point, low, high, 100 * level, reference))]
    return [doc.Line("NOT TRUSTED, " + name, "the times are not to be trusted on this machine "
                     "now: %s's very bytes timed again gave %.4fx (%.4fx .. %.4fx, %.0f%%), "
                     "not 1" % (reference, point, low, high, 100 * level), mark="busy")]


def fastest_lines(model, platform):
    """The fastest code of platform, or the tie, against the reference, and the codes at the
    tie's edge; its layout band; the machine's speeds."""
    timing = view.timing(model, platform)
    ranking, codes = timing["ranking"], timing["codes"]
    reference = view.title(model, reference_build(model, timing))
    best = codes[ranking["fastest"]]
    tie = [ranking["fastest"]] + ranking["tied_with"]
    name = PLATFORM_NAMES[platform]
    if len(tie) > 1:
        subject = "tie, " + name
        shown = named(model, codes, tie[:SHORT_TIE])
        text = "a tie of %d codes: %s%s; the first %s" % (
            len(tie), ", ".join(shown), " and %d more" % (len(tie) - len(shown))
            if len(tie) > len(shown) else "", ratio_words(best["ratio"], reference))
        full = "a tie of %d codes: %s; the first %s" % (
            len(tie), ", ".join(view.code_name(model, codes[c]) for c in tie),
            ratio_words(best["ratio"], reference))
    else:
        subject = "fastest, " + name
        text = "%s, %s" % (short_name(model, best), ratio_words(best["ratio"], reference))
        full = "%s, %s" % (view.code_name(model, best), ratio_words(best["ratio"], reference))
    if ranking["at_edge"]:
        edge = "; at the tie's edge (%.3fx), neither in it nor out: %s" % (
            ranking["edge"], ", ".join(named(model, codes, ranking["at_edge"])))
        text += edge
        full += edge
    if ranking["next"]:
        point, low, high, _ = view.estimate(ranking["next_over_fastest"])
        full += "; the next, %s, takes %.3fx as long (%.3fx .. %.3fx)" % (
            view.code_name(model, codes[ranking["next"]]), point, low, high)
    words = view.speeds_words(model, timing)
    speeds = "%s; the fastest: %s" % (words, speed_words(timing, best))
    full_speeds = "%s; %s: %s" % (words, view.code_name(model, best), speed_words(timing, best))
    band = best["layout_band"]["point_estimate"]
    return [doc.Line(subject, text, full=full),
            doc.Line("layout band, " + name, "%.1f%%: how far the fastest's %d placements differ"
                     % (100 * band, len(timing["placements"])),
                     full="%.1f%% between the placements of %s (entry at %s mod 64)" % (
                         100 * band, view.code_name(model, best),
                         ", ".join(map(str, timing["placements"])))),
            doc.Line("speeds, " + name, speeds, full=full_speeds)] + control_line(model, platform)


def measured_fastest_line(model, finding):
    """A model of the earlier timing, without ratios: the fastest in ns per call."""
    subject = "tie" if finding.get("tied_with") else "fastest"
    text = "%s, %.3f ns per call (%.3f .. %.3f, %.0f%%)" % (
        view.title(model, view.key_of(finding["build"])), finding["median"], finding["low"],
        finding["high"], 100 * finding.get("coverage", 0.95))
    if finding.get("tied_with"):
        text = "a tie: %s; tied with %s" % (text, ", ".join(
            view.title(model, view.key_of(b)) for b in finding["tied_with"]))
    # In full, what separates it from the next.
    full, runner = text, finding.get("runner_up")
    if runner and runner.get("ratio"):
        ratio = runner["ratio"]
        full += "; the next, %s, takes %.3fx as long (%.3fx .. %.3fx, %.0f%%)" % (
            view.title(model, view.key_of(runner["build"])), ratio["median"], ratio["low"],
            ratio["high"], 100 * ratio.get("coverage", 0.95))
    return doc.Line(subject, text, full=full)


UNTIMED = "not timed: the timing refused the code of every build (report.log says why)"


def machine(model):
    """Whether others shared the timing's processors: the first thing that says how sure the
    times are."""
    run = model.get("timing_run") or {}
    if run.get("others_share") is None:
        return []
    return [doc.Line("busy" if run["busy"] else "machine", "the machine was %s: other processes "
                     "took %.1f%% of the timing processors" % (
                         "busy" if run["busy"] else "quiet", 100 * run["others_share"]),
                     mark="busy" if run["busy"] else None)]


def fastest(model):
    lines = []
    for platform in PLATFORM_NAMES:
        if view.timing(model, platform):
            lines += fastest_lines(model, platform)
    if not lines:
        lines = [measured_fastest_line(model, f) for f in view.findings(model, "fastest")]
    if not lines and not view.keys(model, timed=True):
        lines = [doc.Line("time", UNTIMED)]
    return lines


def fewest(model):
    found = view.findings(model, "fewest_instructions")
    if not found:
        return []
    key = view.key_of(found[0]["build"])
    whole = view.build(model, key)["counts"]["whole_run"]
    return [doc.Line("fewest instructions", "%s, %s in a whole run (n = %d..%d), exact" % (
        view.title(model, key), number(found[0]["instructions"]), whole["first_index"],
        whole["last_index"]))]


def share(model):
    """The share of the text's calls each default compiler's -O2 makes, and each other
    native compiler's newest version."""
    shares, trees = [], []
    for finding in view.findings(model, "programs"):
        key = view.key_of(finding["opt"])
        if finding["share_of_text_calls"] is not None:
            trees.append(key[0])
            shares.append("%.1f%% with %s%s" % (100 * finding["share_of_text_calls"], key[0],
                                                " for Windows" if finding["platform"] != "native"
                                                else ""))
    newest = {}
    for name, tree in model["trees"].items():
        opt = tree["builds"].get("opt")
        if tree["platform"] == "native" and opt and opt["counts"] \
                and opt["counts"]["whole_run"]["share_of_text_calls"] is not None:
            newest[report_counts.family(name)] = (name, opt["counts"]["whole_run"])
    shares += ["%.1f%% with %s" % (100 * whole["share_of_text_calls"], name)
               for family, (name, whole) in newest.items() if name not in trees]
    if not shares:
        return []
    return [doc.Line("-O2's calls", "-O2 still makes %s of the text's calls in a whole run"
                     % ", ".join(shares))]


def distrust(model):
    """First of all, where an identical-code control did not hold 1."""
    return [line for platform in view.untrusted(model) for line in control_line(model, platform)]


def lines(model):
    """The answer's lines, in the order the terminal, report.md and the page show them: the
    times' trust first."""
    first = distrust(model)
    said = {line.subject for line in first}
    rest = [line for line in machine(model) + fastest(model) if line.subject not in said]
    return first + rest + fewest(model) + share(model)


def answer(model):
    return doc.Lines(lines(model))


def terminal(model, files, log):
    """What the terminal shows at the end: the answer and where the files are."""
    folder = os.path.dirname(files)
    return doc.text([answer(model), doc.Lines([doc.Line("files", "%s: %s, report.html; %s, the "
                                                        "commands run" % (
                                                            folder, os.path.basename(files),
                                                            os.path.relpath(log, folder)))])])
