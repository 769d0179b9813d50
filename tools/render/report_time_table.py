"""The report's time table and its words on the fastest build, rendered from the
model's timing alone."""

import statistics

from render import document
from model import report_view as view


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


def worst_spread(row):
    spread = row.spreads[row.worst]
    return "%.2f%% at n = %d%s" % (100 * spread, row.worst,
                                   " (noisy)" if spread >= row.threshold else "")


# The time table's columns: (title, given the n timed; alignment; cell of a Row). A new
# figure of the timing is one more entry here.
COLUMNS = [
    (lambda ns: "compiler", "l", lambda row: row.key[0]),
    (lambda ns: "build", "l", lambda row: view.name(row.model, row.key)),
    (lambda ns: "ns per call, n = %d" % ns[-1], "r",
     lambda row: "%.3f" % view.per_n(row.figure["pooled_per_n"])[row.last]),
    (lambda ns: "ns per call, median over n = %d..%d" % (ns[0], ns[-1]), "r",
     lambda row: "%.3f" % row.figure["median"]),
    (lambda ns: "its interval", "r", lambda row: "%.3f .. %.3f (%.0f%%)" % (
        row.figure["low"], row.figure["high"], 100 * row.figure["coverage"])),
    (lambda ns: "spread (CV), median over n", "r",
     lambda row: "%.2f%%" % (100 * statistics.median(row.spreads.values()))),
    (lambda ns: "worst spread", "r", worst_spread),
    (lambda ns: "speed-up over -O0", "r",
     lambda row: "%.2fx" % row.ratio["median"] if row.ratio else ""),
    (lambda ns: "its interval", "r",
     lambda row: "%.2fx .. %.2fx" % (row.ratio["low"], row.ratio["high"]) if row.ratio else ""),
    (lambda ns: "not distinguishable on this run from", "l", lambda row: ", ".join(
        view.build(row.model, (row.key[0], other))["label"]
        for other in row.timing["not_distinguishable_from"])),
    (lambda ns: "rounds used", "r", lambda row: "%d of %d" % (
        row.timing.get("rounds_used", row.timing["rounds"]),
        row.timing.get("pooled_rounds", row.timing["rounds"]))),
]


def timing_table(model):
    """One row per timed build, in the report's order."""
    timed = view.keys(model, timed=True)
    some = view.build(model, timed[0])["timing"]
    ns = sorted(view.per_n(some["figure"]["pooled_per_n"]))
    threshold = model["settings"]["max_spread_cv"]
    rows = [Row(model, key, ns[-1]) for key in timed]
    headers = [title(ns) for title, _, _ in COLUMNS]
    cells = [[cell(row) for _, _, cell in COLUMNS] for row in rows]
    run = model.get("timing_run")
    notes = [how_timed(run, some["rounds"]), machine_words(run),
             "Builds of the very same machine code are pooled. Each figure is the median of "
             "the per-round figures (each the median over n); its interval holds the median "
             "with the confidence beside it (order statistics of the rounds, no assumption on "
             "the noise; the speed-up's from the ratios to -O0 of the same compiler in the same "
             "round). Two builds are not distinguishable on this run where the ratio of their "
             "figures in the same rounds has an interval that holds 1."]
    if run and any(view.build(model, key)["timing"].get("rounds_used", 0)
                   < view.build(model, key)["timing"].get("pooled_rounds", 0) for key in timed):
        notes.append("Rounds used: all, or fewer where some were set apart: those whose "
                     "processor another process shared by more than %d%%, where at least half "
                     "remain; then, where the rest spread beyond %d%%, those slower than their "
                     "median by more than %d robust deviations (1.4826 times the median absolute "
                     "deviation)." % (100 * run["shared_above"], 100 * threshold,
                                      run["slowed_beyond"]))
    noisy = ["%s at n = %s" % (view.title(model, view.key_of(finding["build"])),
                               ", ".join(str(n) for n in finding["n"]))
             for finding in view.findings(model, "noisy")]
    if noisy:
        notes.append("The spread over the rounds did not stay under %d%% everywhere: %s. The "
                     "machine was busy there; the medians over n are steadier."
                     % (100 * threshold, "; ".join(noisy)))
    else:
        notes.append("Every spread stays under %d%%." % (100 * threshold))
    return document.Table("time", headers, cells, "".join(align for _, align, _ in COLUMNS),
                          notes=[" ".join(notes)], keys=timed)


def how_timed(run, rounds):
    """How the timing ran, in words."""
    if not run:
        return "Each build was timed in %d rounds." % rounds
    processors, least = run["processors"], run["least_time_per_n"]
    return ("Each build was timed in %d rounds on %d processors at once, one for each core "
            "(%s), each run pinned to one processor and each build moved to the next from round "
            "to round, so that no build owes its figure to one processor; every round ended "
            "before the next began, so that a drift of the machine fell on all builds alike. "
            "%sThe timing took %.0f s%s." % (
                run["rounds"], len(processors), ", ".join("cpu %d" % c for c in processors),
                "Google Benchmark's least time per n: %.3f s. " % least if least else "",
                run["seconds"], "" if len(processors) >= 15
                or run["seconds"] <= run["wall_budget"] * 1.2
                else ", longer than on 15 processors (about %.0f s) for want of processors"
                % run["wall_budget"]))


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


def fastest(model):
    """The words on the fastest build here: one build only where the rounds paired put it ahead
    of every other, else the builds it ties with; then how busy the machine was."""
    found = view.findings(model, "fastest")
    if not found:
        return ""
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
