"""The report's time table and its words on the fastest build, rendered from the
model's timing alone."""

import statistics

import report_document
import report_view as view


def timing_table(model):
    """One row per timed build, in the report's order."""
    timed = view.keys(model, timed=True)
    some = view.build(model, timed[0])["timing"]
    ns = sorted(view.per_n(some["figure"]["pooled_per_n"]))
    low_n, last = ns[0], ns[-1]
    headers = ["compiler", "build", "ns per call, n = %d" % last,
               "ns per call, median over n = %d..%d" % (low_n, last), "its interval",
               "spread (CV), median over n", "worst spread", "speed-up over -O0", "its interval",
               "not distinguishable on this run from"]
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
                               for other in timing["not_distinguishable_from"])])
    notes = ["Each build was timed in %d rounds, every build once a round, each round in another "
             "order, so that a drift of the machine fell on all alike; builds of the very same "
             "machine code are pooled. Each interval holds the median with the confidence "
             "beside it (order statistics of the rounds, no assumption on the noise; the "
             "speed-up's from the ratios to -O0 of the same compiler in the same round). "
             "Builds whose intervals overlap are not distinguishable on this run."
             % some["rounds"]]
    noisy = ["%s at n = %s" % (view.title(model, view.key_of(finding["build"])),
                               ", ".join(str(n) for n in finding["n"]))
             for finding in view.findings(model, "noisy")]
    if noisy:
        notes.append("The spread over the rounds did not stay under %d%% everywhere: %s. The "
                     "machine was busy there; the medians over n are steadier."
                     % (100 * threshold, "; ".join(noisy)))
    else:
        notes.append("Every spread stays under %d%%." % (100 * threshold))
    return report_document.Table("time", headers, rows, [False, False] + [True] * 7 + [False],
                                 [" ".join(notes)], timed)


def fastest(model):
    """The words on the fastest build here and whether it is distinguishable from the next."""
    found = view.findings(model, "fastest")
    if not found:
        return ""
    best = found[0]
    words = ("The fastest fibonacci on this machine: %s, %.3f ns per call (95%% interval "
             "%.3f .. %.3f)" % (view.title(model, view.key_of(best["build"])), best["median"],
                                best["low"], best["high"]))
    runner_up = best["runner_up"]
    if runner_up:
        words += ("; %s the next, %s at %.3f ns (%.3f .. %.3f)" % (
            "distinguishable from" if runner_up["distinguishable"]
            else "not distinguishable on this run from",
            view.title(model, view.key_of(runner_up["build"])), runner_up["median"],
            runner_up["low"], runner_up["high"]))
    return words + "."
