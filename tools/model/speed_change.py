"""Whether the machine changed speed during a program's runs, from the recorded
series alone: the time of each index over its work (its counted instructions,
or the text's calls where it was not counted), which stays level while the
machine keeps its speed, since every index does the same kind of work. A whole
program cannot be interleaved with itself, but where that time per unit of work
steps within a run (a clock that changed, a neighbour that came or went), or the
runs' levels differ by more than their own noise, the figure is not one
machine's and the answer says so beside it.

A step is a jump between two level stretches of indices; a drift, a steady
slope, is not one: each is told by which of the two shapes fits the series. A
drift is said only of counted work: against the text's calls, a slope is the
program's own growth."""

import math
import statistics

from fibonacci_output import LAST_INDEX
from model import recurrence_fit
from model import run_statistics as stats

CHANGE = 1.15  # a change of speed below this factor is a busy machine's usual noise
SIDE = 3  # indices each side of a step at the least
STEP_FIT = 0.5  # a step must leave at most this share of what a slope leaves unexplained
NOISE_TIMES = 3.0  # runs differ beyond their noise at this many of its deviations
# Seconds: a shorter index is timed mostly by when its lines were read, not by its work.
MEASURABLE = 0.05


def fitted_indices():
    return range(stats.first_fitted(), LAST_INDEX + 1)


def work_series(counts):
    """(work per index, what one unit of it is): the counted instructions where a recurrence
    projects them, else the calls the text makes."""
    instructions = ((counts or {}).get("per_index") or {}).get("instructions")
    if instructions and all(instructions[i] for i in fitted_indices()):
        return instructions, "instruction"
    return [recurrence_fit.text_calls(n) for n in range(LAST_INDEX + 1)], "call of the text"


def per_work(times, work):
    """[(index, seconds per unit of work)] over the fitted indices that took long enough to
    tell, where both are known."""
    return [(i, times[i] / work[i]) for i in fitted_indices()
            if i < len(times) and times[i] is not None and times[i] >= MEASURABLE and work[i]]


def _line_residual(points):
    """(slope, residual) of the Theil-Sen line through points: the sum of the absolute
    residuals, which one wild index cannot swing."""
    xs = [x for x, _ in points]
    slope = stats.theil_sen(xs, [y for _, y in points])[0]
    middle = statistics.median(y - slope * x for x, y in points)
    return slope, sum(abs(y - slope * x - middle) for x, y in points)


def _level_residual(values):
    middle = statistics.median(values)
    return sum(abs(v - middle) for v in values)


def shape(points):
    """What one run's series does: {"kind": "step", "index": the first index after it,
    "ratio": slower over faster, "before", "after": the levels}, {"kind": "drift",
    "ratio", "first", "last"}, or None where it stays level within CHANGE."""
    if len(points) < 2 * SIDE:
        return None
    logs = [(i, math.log(r)) for i, r in points]
    slope, line = _line_residual(logs)
    values = [y for _, y in logs]
    split, step = min(((k, _level_residual(values[:k]) + _level_residual(values[k:]))
                       for k in range(SIDE, len(values) - SIDE + 1)), key=lambda item: item[1])
    before, after = statistics.median(values[:split]), statistics.median(values[split:])
    jump = abs(after - before)
    if jump >= math.log(CHANGE) and step <= STEP_FIT * line:
        return {"kind": "step", "index": logs[split][0], "ratio": math.exp(jump),
                "before": math.exp(before), "after": math.exp(after)}
    change = abs(slope) * (logs[-1][0] - logs[0][0])
    if change >= math.log(CHANGE):
        return {"kind": "drift", "ratio": math.exp(change), "first": logs[0][0],
                "last": logs[-1][0]}
    return None


def noise(series):
    """The spread of log time per unit of work within runs: the median over the runs of each
    one's deviation, from its median absolute deviation."""
    spreads = []
    for points in series:
        logs = [math.log(r) for _, r in points]
        if len(logs) >= 2 * SIDE:
            spreads.append(stats.robust_deviation(logs))
    return statistics.median(spreads) if spreads else None


def nanoseconds(seconds):
    return "%.3g ns" % (1e9 * seconds)


def detect(runs, counts):
    """Whether the machine changed speed over a program's sound runs. runs: their records;
    counts: the program's counts, or None. None where there is too little to tell; else
    {"per": the unit of work, "within": [each step or drift, with its "run"], "between":
    {"ratio", "slowest", "fastest", "noise"} or None, "words": the answer's, or None}."""
    work, unit = work_series(counts)
    series = []
    for run in runs:
        times = run["index_cpu_seconds"] if run["index_cpu_seconds"] is not None \
            else run["index_seconds"]
        points = per_work(times, work)
        if len(points) >= 2 * SIDE:
            series.append((run["run"], points))
    if not series:
        return None
    within = []
    for number, points in series:
        found = shape(points)
        # Uncounted, the work is the text's: a slope is then the program's own growth.
        if found and (found["kind"] == "step" or unit == "instruction"):
            within.append(dict(found, run=number))
    between = None
    spread = noise([points for _, points in series])
    if len(series) > 1 and spread is not None:
        levels = {number: statistics.median(r for _, r in points) for number, points in series}
        slowest = max(levels, key=levels.get)
        fastest = min(levels, key=levels.get)
        ratio = levels[slowest] / levels[fastest]
        if math.log(ratio) >= max(math.log(CHANGE), NOISE_TIMES * spread):
            between = {"ratio": ratio, "slowest": slowest, "fastest": fastest,
                       "slowest_level": levels[slowest], "fastest_level": levels[fastest],
                       "noise": spread}
    return {"per": unit, "within": within, "between": between,
            "words": words(within, between, unit, len(runs) > 1)}


def words(within, between, unit, repeated):
    """The answer's words for what detect found, or None where the speed held."""
    parts = []
    for found in within:
        where = " in run %d" % found["run"] if repeated else ""
        if found["kind"] == "step":
            parts.append("the machine changed speed at F(%d)%s, %.1fx: %s per %s before, %s "
                         "after" % (found["index"], where, found["ratio"],
                                    nanoseconds(found["before"]), unit,
                                    nanoseconds(found["after"])))
        else:
            parts.append("the machine's speed drifted%s, %.1fx from F(%d) to F(%d) in its time "
                         "per %s" % (where, found["ratio"], found["first"], found["last"], unit))
    if between:
        parts.append("the machine changed speed between runs, %.2fx: run %d took %s per %s, "
                     "run %d %s, beyond the runs' own noise of %.1f%%" % (
                         between["ratio"], between["slowest"],
                         nanoseconds(between["slowest_level"]), unit, between["fastest"],
                         nanoseconds(between["fastest_level"]), 100 * between["noise"]))
    return "; ".join(parts) if parts else None
