"""The report's time table and its words on the fastest build, rendered from the
model's timing alone."""

import statistics

from render import document
from model import report_view as view


def timing_table(model):
    """One row per timed build, in the report's order."""
    timed = view.keys(model, timed=True)
    some = view.build(model, timed[0])["timing"]
    ns = sorted(view.per_n(some["figure"]["pooled_per_n"]))
    low_n, last = ns[0], ns[-1]
    headers = ["compiler", "build", "ns per call, n = %d" % last,
               "ns per call, median over n = %d..%d" % (low_n, last), "its interval",
               "spread (CV), median over n", "worst spread", "speed-up over -O0", "its interval",
               "not distinguishable on this run from", "rounds used"]
    threshold = model["settings"]["max_spread_cv"]
    rows = []
    for key in timed:
        timing = view.build(model, key)["timing"]
        figure = timing["figure"]
        spreads = view.per_n(figure["pooled_spread_cv"])
        worst = max(spreads, key=spreads.get)
        ratio = timing["speed_up"]
        rows.append([key[0], view.name(model, key),
                     "%.3f" % view.per_n(figure["pooled_per_n"])[last], "%.3f" % figure["median"],
                     "%.3f .. %.3f (%.0f%%)" % (figure["low"], figure["high"],
                                                100 * figure["coverage"]),
                     "%.2f%%" % (100 * statistics.median(spreads.values())),
                     "%.2f%% at n = %d%s" % (100 * spreads[worst], worst,
                                             " (noisy)" if spreads[worst] >= threshold else ""),
                     "%.2fx" % ratio["median"] if ratio else "",
                     "%.2fx .. %.2fx" % (ratio["low"], ratio["high"]) if ratio else "",
                     ", ".join(view.build(model, (key[0], other))["label"]
                               for other in timing["not_distinguishable_from"]),
                     "%d of %d" % (timing.get("rounds_used", timing["rounds"]),
                                   timing.get("pooled_rounds", timing["rounds"]))])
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
    return document.Table("time", headers, rows, "ll" + "r" * 7 + "lr", notes=[" ".join(notes)],
                          keys=timed)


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
