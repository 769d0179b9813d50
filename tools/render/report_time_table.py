"""The report's time table and its words on the fastest build, rendered from the
model's timing alone."""

import statistics

from model import run_statistics
from render import document
from render import report_answer
from render import report_view as view


class Row:
    """What the cells of one timed build's row are made from."""

    def __init__(self, model, key, last):
        self.model, self.key, self.last = model, key, last
        self.timing = view.build(model, key)["timing"]
        self.figure = self.timing["figure"]
        self.spreads = view.per_n(self.figure["pooled_spread_cv"])
        self.worst = max(self.spreads, key=self.spreads.get)
        self.ratio = self.timing["speed_up"]
        self.threshold = model["settings"]["max_spread_cv"]
        self.code = view.code_timing(model, key)  # None in a model of the earlier timing
        platform = view.timing(model, model["trees"][key[0]]["platform"])
        self.speeds = platform["speeds"]["speeds"] if platform else []


def ratio_cell(row):
    if not row.code:
        return ""
    if row.code["ratio"]["estimator"] == "by_construction":
        return "1 (the reference)"
    return "%.3fx" % row.code["ratio"]["point_estimate"]


def ratio_interval(row):
    if not row.code or row.code["ratio"]["estimator"] == "by_construction":
        return ""
    _, low, high, level = view.estimate(row.code["ratio"])
    return "%.3fx .. %.3fx (%.0f%%)" % (low, high, 100 * level)


def over_fastest(row):
    """The code's time over its platform's fastest, from the same resamples: what its standing
    is decided from."""
    if not row.code or row.code["standing"] == "fastest":
        return ""
    point, low, high, _ = view.estimate(row.code["over_fastest"])
    return "%.3fx (%.3f .. %.3f)" % (point, low, high)


STANDING_WORDS = {"fastest": "fastest", "tied": "tied", "at_edge": "at the tie's edge",
                  "slower": ""}


def at_each_speed(row):
    """The code's time per call at each speed its platform ran at, fastest first: never one
    figure of both."""
    if not row.code:
        return ""
    return "; ".join("%.3f (%.3f .. %.3f)%s" % (
        view.estimate(at)[:3] + (
        " at %.2f" % row.speeds[at["speed"]]["ns_per_call"] if len(row.speeds) > 1 else "",))
        for at in row.code["ns_per_call"])


def worst_spread(row):
    spread = row.spreads[row.worst]
    return "%.2f%% at n = %d%s" % (100 * spread, row.worst,
                                   " (noisy)" if spread >= row.threshold else "")


# The time table's columns: (title, given the n timed; alignment; cell of a Row). A new
# figure of the timing is one more entry here.
COLUMNS = [
    (lambda ns: "compiler", "l", lambda row: row.key[0]),
    (lambda ns: "build", "l", lambda row: view.name(row.model, row.key)),
    (lambda ns: "code", "l", lambda row: row.timing.get("code", "")),
    (lambda ns: "ratio to the reference", "r", ratio_cell),
    (lambda ns: "its interval", "r", ratio_interval),
    (lambda ns: "over the fastest", "r", over_fastest),
    (lambda ns: "standing", "l",
     lambda row: STANDING_WORDS[row.code["standing"]] if row.code else ""),
    (lambda ns: "layout band", "r",
     lambda row: "%.1f%%" % (100 * row.code["layout_band"]["point_estimate"])
     if row.code else ""),
    (lambda ns: "ns per call at each speed", "r", at_each_speed),
    (lambda ns: "ns per call, n = %d" % ns[-1], "r",
     lambda row: "%.3f" % view.per_n(row.figure["pooled_per_n"])[row.last]
     if len(row.spreads) > 1 or not row.code else ""),
    (lambda ns: ("ns per call at n = %d" % ns[0]) if len(ns) == 1
     else "ns per call, median over n = %d..%d" % (ns[0], ns[-1]), "r",
     lambda row: "%.3f" % view.estimate(row.figure)[0]),
    (lambda ns: "its interval", "r", lambda row: "%.3f .. %.3f (%.0f%%)" % (
        view.estimate(row.figure)[1:3] + (100 * view.estimate(row.figure)[3],))),
    (lambda ns: "spread (CV), median over n", "r",
     lambda row: "%.2f%%" % (100 * statistics.median(row.spreads.values()))
     if len(row.spreads) > 1 else ""),  # of one n, the worst spread's
    (lambda ns: "worst spread", "r", worst_spread),
    (lambda ns: "speed-up over -O0", "r",
     lambda row: "%.2fx" % view.estimate(row.ratio)[0] if row.ratio else ""),
    (lambda ns: "its interval", "r",
     lambda row: "%.2fx .. %.2fx" % view.estimate(row.ratio)[1:3] if row.ratio else ""),
    (lambda ns: "not distinguishable on this run from", "l", lambda row: ", ".join(
        view.build(row.model, (row.key[0], other))["label"]
        for other in row.timing["not_distinguishable_from"])),
    (lambda ns: "rounds used", "r", lambda row: "%d of %d" % (
        row.timing["rounds_used"], row.timing["pooled_rounds"])
     if "rounds" in row.timing else ""),
    (lambda ns: "pairs (processes)", "r", lambda row: (
        "%d (%d)" % (row.timing["pairs"], row.timing["processes"]) if row.timing["processes"]
        else "%d" % row.timing["pairs"]) if "pairs" in row.timing else ""),
]


def timing_table(model):
    """One row per timed build, in the report's order."""
    timed = view.keys(model, timed=True)
    some = view.build(model, timed[0])["timing"]
    ns = sorted(view.per_n(some["figure"]["pooled_per_n"]))
    threshold = model["settings"]["max_spread_cv"]
    rows = [Row(model, key, ns[-1]) for key in timed]
    # A column no row has a figure for (a model of the earlier timing has no ratios) is left out.
    columns = [column for column in COLUMNS if any(column[2](row) for row in rows)]
    headers = [title(ns) for title, _, _ in columns]
    cells = [[cell(row) for _, _, cell in columns] for row in rows]
    run = model.get("timing_run")
    sliced = [p for p in PLATFORM_WORDS if view.timing(model, p)]
    if sliced:
        notes = [how_sliced(model, run, sliced), machine_words(run)]
    else:
        notes = ["Timed as reports did before the timing from slices: the figures and intervals "
                 "are as that report held them (%d rounds)." % some["rounds"], machine_words(run)]
    if run and any("rounds" in view.build(model, key)["timing"] and
                   view.build(model, key)["timing"].get("rounds_used", 0)
                   < view.build(model, key)["timing"].get("pooled_rounds", 0) for key in timed):
        notes.append("Rounds used: all, or fewer where some were set apart: those whose "
                     "processor another process shared by more than %d%%, where at least half "
                     "remain; then, where the rest spread beyond %d%%, those slower than their "
                     "median by more than %d robust deviations (%g times the median absolute "
                     "deviation)." % (100 * run["shared_above"], 100 * threshold,
                                      run["slowed_beyond"], run_statistics.MAD_SCALE))
    noisy = ["%s at n = %s" % (view.title(model, view.key_of(finding["build"])),
                               ", ".join(str(n) for n in finding["n"]))
             for finding in view.findings(model, "noisy")]
    if noisy:
        notes.append("The spread over the rounds did not stay under %d%% everywhere: %s. The "
                     "machine was busy there; the medians over n are steadier."
                     % (100 * threshold, "; ".join(noisy)))
    else:
        notes.append("Every spread stays under %d%%." % (100 * threshold))
    return document.Table("time", headers, cells, "".join(align for _, align, _ in columns),
                          notes=[" ".join(notes)], keys=timed)


def how_sliced(model, run, platforms):
    """How the slices were timed and what the figures are, in words."""
    references = "; ".join("%s, %s" % (PLATFORM_WORDS[p], view.title(
        model, report_answer.reference_build(model, view.timing(model, p)))) for p in platforms)
    speeds = "; ".join("%s, %s" % (PLATFORM_WORDS[p], view.speeds_words(model, view.timing(
        model, p))) for p in platforms)
    timing = view.timing(model, platforms[0])
    return " ".join(part for part in [
        "Every distinct code of each platform (%s) was timed in one harness process on each "
        "processor, %d processes on %d processors in %d epochs, each pinned to its processor, "
        "taking turns among its codes, each copied to %d placements (entry at %s mod 64), in "
        "slices of %g ms: %d slices, %.0f s." % (
            ", ".join(PLATFORM_WORDS[p] for p in platforms), run["processes"],
            len(run["processors"]), run["rounds"], len(timing["placements"]),
            ", ".join(map(str, timing["placements"])), run.get("slice_ms", 2.0), run["slices"],
            run["seconds"]), epoch_words(run),
        "A code is its bytes: builds of the very same bytes, in any tree of a platform, are "
        "one code (column code), timed once and never ranked apart. Its ratio is its time per "
        "call over its platform's reference (%s), each slice paired with the reference's "
        "slices beside it in the same process, by %s." % (references, clock_words(timing)),
        estimator_words(timing),
        "The layout band is how far its figures at the placements differ. The tie: a code "
        "whose time over the fastest's (from the same resamples) has its whole interval within "
        "the edge, 1 plus the fastest's layout band (%.1f%% at least), is tied with it; one "
        "whose interval reaches across the edge is at the tie's edge; the rest are slower "
        "(column standing). ns per call at each speed is the "
        "ratio times the reference's time at each speed the machine ran at (%s), never a "
        "median of both; the columns after it are at the speed most slices ran at, and the "
        "speed-up over -O0 from the same resamples. The slices: timing.json.gz beside this "
        "file." % (100 * timing["ranking"].get("tie_floor", 0.0), speeds)] if part)


def epoch_words(run):
    """How many epochs, and what chose the number."""
    epochs = run.get("epochs")
    if not epochs:
        return ""
    if epochs["rule"] == "fixed":
        return "Epochs: %d, as planned." % epochs["ran"]
    return ("Epochs: %d of at most %d, %s." % (
        epochs["ran"], epochs["planned"],
        "stopped once the codes' median 95%% half-width was at most 0.5%% (after %d at least)"
        % epochs["least"] if epochs["stopped"] == "narrow"
        else "the budget spent before the codes' median half-width came to 0.5%"))


CLOCKS = {"thread_cpu_time": "the thread's processor time (CLOCK_THREAD_CPUTIME_ID)",
          "wall": "wall time (steady_clock)"}


def clock_words(timing):
    """The clock the figures are read from, and how the two clocks spread."""
    words = CLOCKS.get(timing.get("clock"), "wall time")
    clocks = timing.get("clocks")
    if clocks:
        words += (", which spreads the reference's slices by %.2f%% about each process's median "
                  "where the wall spreads them by %.2f%%, %.1f%% of slices preempted by other "
                  "processes" % (100 * clocks["thread_cpu_time"]["spread"],
                                 100 * clocks["wall"]["spread"], 100 * clocks["preempted_share"]))
    return words


def estimator_words(timing):
    """What the interval is drawn from."""
    estimator = timing.get("estimator") or {}
    if estimator.get("name") != "two_level_bootstrap":
        return ("Its interval from a moving-block bootstrap within each process (%s draws)."
                % estimator.get("resamples"))
    return ("Its interval from a bootstrap over the %s: whole epochs drawn again, and whole "
            "processes within each (%d draws), widened for few units, so that the moments of "
            "the machine and each process's layout are in it." % (
                {"epoch": "epochs and their processes", "process": "processes",
                 "block of pairs": "blocks of pairs of its one process"}[
                    timing["resampled_from"]], estimator["resamples"]))


def machine_words(run):
    """What other processes took of the timing's processors: the busy-machine verdict."""
    if not run or run["others_share"] is None:
        return ("How busy the machine was is not known: /proc/stat could not be read, or the "
                "runs were too short to tell.")
    per_processor = run["others_share_per_processor"]
    worst = max(per_processor, key=per_processor.get)
    words = ("Other processes took %.1f%% of the timing processors' time (the most, %.1f%%, of "
             "cpu %s)" % (100 * run["others_share"], 100 * per_processor[worst], worst))
    words += (": the machine was busy, and the figures are less sure than on a quiet one."
              if run["busy"] else ": the machine was quiet.")
    slow = {cpu: ratio for cpu, ratio in run["processor_ratios"].items()
            if ratio > 1 + run["slower_above"]}
    if slow:
        words += (" The rotation shows processors slower than the others, each run's figure "
                  "against its build's median: %s." % ", ".join(
                      "cpu %s %.2fx" % item for item in sorted(slow.items(), key=lambda i: int(i[0]))))
    return words


PLATFORM_WORDS = {"native": "natively", "windows": "for Windows"}


def platform_fastest(model, finding):
    """The fastest code of a platform, or its tie, at the speed its figure is at."""
    timing = view.timing(model, finding["platform"])
    speeds = timing["speeds"]
    at = ("at the %s of its two speeds, the one most slices ran at" % (
        "faster", "slower")[timing["main_speed"]] if speeds["count"] > 1 else "at its one speed")
    point, low, high, level = view.estimate(finding)
    figure = "%.3f ns per call (%.0f%% interval %.3f .. %.3f) %s (%s)" % (
        point, 100 * level, low, high, at, view.speeds_words(model, timing))
    best = view.title(model, view.key_of(finding["build"]))
    if finding["tied_with"]:
        words = ("The fastest fibonacci %s is a tie: %s, %s, the first %s; each other's time "
                 "over the first's lies, with its interval, within the first's layout band" % (
                     PLATFORM_WORDS[finding["platform"]], best, ", ".join(
                         view.title(model, view.key_of(b)) for b in finding["tied_with"]),
                     figure))
    else:
        words = "The fastest fibonacci %s: %s, %s" % (PLATFORM_WORDS[finding["platform"]], best,
                                                     figure)
    if finding.get("at_edge"):
        words += "; at the tie's edge, neither in it nor out: %s" % ", ".join(
            view.title(model, view.key_of(b)) for b in finding["at_edge"])
    runner_up = finding["runner_up"]
    if runner_up:
        words += "; the next, %s, takes %.3fx as long (%.3fx .. %.3fx)" % (
            (view.title(model, view.key_of(runner_up["build"])),)
            + view.estimate(runner_up["ratio"])[:3])
    return words + "."


def fastest(model):
    """The words on the fastest build here: one build only where the rounds paired put it ahead
    of every other, else the builds it ties with; then how busy the machine was."""
    found = view.findings(model, "fastest")
    if not found:
        return ""
    run = model.get("timing_run")
    if any(view.timing(model, f.get("platform")) for f in found):
        return " ".join([platform_fastest(model, f) for f in found]
                        + ([machine_words(run)] if run else []))
    best = found[0]
    words = ("The fastest fibonacci on this machine: %s, %.3f ns per call (%.0f%% interval "
             "%.3f .. %.3f)" % (view.title(model, view.key_of(best["build"])), best["median"],
                                100 * best.get("coverage", 0.95), best["low"], best["high"]))
    runner_up, tied = best["runner_up"], best.get("tied_with")
    if tied:
        words += ("; not distinguishable on this run from %s, which tie with it: the ratio of "
                  "their figures in the same rounds holds 1" % ", ".join(
                      view.title(model, view.key_of(build)) for build in tied))
    elif runner_up:
        words += ("; %s the next, %s at %.3f ns (%.3f .. %.3f)" % (
            "distinguishable from every other build," if runner_up["distinguishable"]
            else "not distinguishable on this run from",
            view.title(model, view.key_of(runner_up["build"])), runner_up["median"],
            runner_up["low"], runner_up["high"]))
        ratio = runner_up.get("ratio")
        if ratio and runner_up["distinguishable"]:
            words += ", %.3fx as long in the same rounds (%.3fx .. %.3fx)" % (
                ratio["median"], ratio["low"], ratio["high"])
    words += "."
    run = model.get("timing_run")
    return words + (" " + machine_words(run) if run else "")
