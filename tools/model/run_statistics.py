"""The statistics of the runner and of the report: how the time of an index
grows, what is left to run, medians, their intervals and spreads, and a
speed-up with its interval."""

import math
import statistics

from fibonacci_output import LAST_INDEX
import project_facts

GOLDEN_RATIO = (1 + 5 ** 0.5) / 2
Z_95 = 1.959964  # the normal quantile of a two-sided 95% interval
# A growth within this power of the expected one either way is the recursion's.
CONSISTENT_POWERS = (0.8, 1.25)
# An interval wider than this power of the expected growth cannot tell.
WIDEST_POWER = 0.5
MAD_SCALE = 1.4826  # the median absolute deviation of a normal spread, to its deviation
SHORTEST = 1e-6  # seconds: an index timed at 0 counts as this, so that its logarithm exists


def theil_sen(xs, ys):
    """(slope, low, high): the Theil-Sen slope of ys on xs, the median of the slopes of all
    pairs, with Sen's 95% interval from the ranks of those slopes. No single point can move
    it far: one point takes part in only n - 1 of the n (n - 1) / 2 pairs."""
    n = len(xs)
    slopes = sorted((ys[j] - ys[i]) / (xs[j] - xs[i])
                    for i in range(n) for j in range(i + 1, n) if xs[j] != xs[i])
    count = len(slopes)
    reach = Z_95 * math.sqrt(n * (n - 1) * (2 * n + 5) / 18)
    low = max(int(round((count - reach) / 2)) - 1, 0)
    high = min(int(round((count + reach) / 2)), count - 1)
    return statistics.median(slopes), slopes[low], slopes[high]


def first_fitted():
    """The first index whose time is fitted: CMake's, read when first asked, never on import."""
    return project_facts.value("fitted_first")


class Growth:
    """The growth per index of a series of index times over first_fitted() .. LAST_INDEX,
    fitted as log t(i) = a + i log g, with its 95% interval."""

    def __init__(self, times, first=None, last=LAST_INDEX):
        first = first_fitted() if first is None else first
        indices = list(range(first, last + 1))
        logs = [math.log(max(times[i], SHORTEST)) for i in indices]
        slope, low, high = theil_sen(indices, logs)
        self.value, self.low, self.high = math.exp(slope), math.exp(low), math.exp(high)


def band(expected):
    """The growths that a sound build shows around the expected one, machine noise included."""
    return tuple(expected ** power for power in CONSISTENT_POWERS)


def time_verdict(growth, expected=GOLDEN_RATIO, basis="the golden ratio", runs=1):
    """Does the time follow the work? A Growth of the index times against the growth that
    the program's work predicts (basis says where that comes from), of runs runs: a dict with
    the outcome ("consistent", "inconclusive" or "flagged"), its figures and its words."""
    low, high = band(expected)
    interval = "%.3f (95%% interval %.3f .. %.3f)" % (growth.value, growth.low, growth.high)
    against = "against %.3f (%s)" % (expected, basis)
    if growth.high < low or growth.low > high:
        side = "below" if growth.high < low else "above"
        outcome, words = "flagged", (
            "FLAGGED: fitted growth %s lies wholly %s %.3f .. %.3f, the band of a build whose "
            "time follows its work %s: %s" % (
                interval, side, low, high, against,
                "a build that does not recurse grows by about 1 per index" if side == "below"
                else "something slowed the later indices beyond their work"))
    elif growth.high / growth.low > expected ** WIDEST_POWER:
        outcome, words = "inconclusive", (
            "inconclusive: fitted growth %s, %s: the interval spans a factor %.2f, too wide to "
            "tell; run it more times (--runs %d or more)"
            % (interval, against, growth.high / growth.low, max(3, 2 * runs)))
    else:
        outcome, words = "consistent", (
            "consistent with the recursion's work: fitted growth %s, %s" % (interval, against))
    return {"outcome": outcome, "growth": growth.value, "interval": [growth.low, growth.high],
            "expected": expected, "expected_from": basis, "band": [low, high], "words": words}


def work_verdict(growth, calls_growth, share, what):
    """Does the program do the recursion's work? Its counted instructions' and real calls'
    growth per index (exact: counts do not vary) against the text's, the golden ratio: both,
    since instructions alone can be padded by a build that memoised. share: its real calls as
    a share of the text's; what: where the growths were counted. Either growth None: the
    work cannot be verified."""
    low, high = band(GOLDEN_RATIO)
    verdict = {"growth": growth, "calls_growth": calls_growth, "expected": GOLDEN_RATIO,
               "band": [low, high], "share_of_text_calls": share}
    if share == 0 or None in (share, growth, calls_growth):
        why = ("no call of fibonacci was counted: a program without the recursion's function"
               if share == 0 else "its counts follow no recurrence, so they grow by no known "
               "factor per index")
        return dict(verdict, outcome="unverified", words=(
            "NOT VERIFIED: %s; whether it does the recursion's work cannot be told" % why))
    figures = ("its counted instructions grow by %.3f and its real calls by %.3f per index "
               "(%s), against the text's %.3f; %.1f%% of the text's calls are real calls" % (
                   growth, calls_growth, what, GOLDEN_RATIO, 100 * share))
    outside = [name for name, value in (("instructions", growth), ("real calls", calls_growth))
               if not low <= value <= high]
    if not outside:
        return dict(verdict, outcome="consistent", words="does the recursion's work: " + figures)
    return dict(verdict, outcome="flagged", words=(
        "FLAGGED: %s; the growth of its %s lies outside %.3f .. %.3f: a build that memoised, "
        "looped or used a closed formula makes calls that grow by about 1, whatever its "
        "instructions are padded with" % (figures, " and ".join(outside), low, high)))


def expected_time(times, index):
    """What index should take, from the indices before it: each costs the golden
    ratio times the one before. From two back where there is one, since an
    optimiser may make odd and even indices cost differently."""
    if index >= 2 and times[index - 2] > 0:
        return times[index - 2] * GOLDEN_RATIO ** 2
    if index >= 1:
        return times[index - 1] * GOLDEN_RATIO
    return 0.0


def time_left(times, elapsed):
    """(seconds left on the index being computed, seconds left on the program).

    times: the seconds each index before it took; elapsed: the seconds spent so
    far on the next one."""
    estimates = list(times)
    for index in range(len(times), LAST_INDEX + 1):
        estimates.append(expected_time(estimates, index))
    current = estimates[len(times)]
    if elapsed > current:  # slower than expected: scale what is still to come alike
        scale = elapsed / current if current > 0 else 1.0
        estimates = estimates[: len(times)] + [t * scale for t in estimates[len(times):]]
        current = elapsed
    on_index = current - elapsed
    return on_index, on_index + sum(estimates[len(times) + 1:])


def median_and_range(values):
    return statistics.median(values), min(values), max(values)


def spread(values):
    """The coefficient of variation: the standard deviation over the mean."""
    mean = statistics.fmean(values)
    return statistics.stdev(values) / mean if len(values) > 1 and mean > 0 else 0.0


def robust_deviation(values):
    """A robust standard deviation: MAD_SCALE times the median absolute deviation."""
    middle = statistics.median(values)
    return MAD_SCALE * statistics.median(abs(v - middle) for v in values)


def median_interval(values, confidence=0.95):
    """(low, high, coverage): the interval between order statistics that holds the median
    with at least confidence, or the whole range (and its lower confidence) for too few
    values. It needs no assumption about the shape of the noise."""
    ordered, size = sorted(values), len(values)
    whole, ways, tail = 2 ** size, 1, []  # ways: math.comb(size, i), kept from one i to the next
    for i in range(size + 1):
        tail.append(ways / whole)
        ways = ways * (size - i) // (i + 1)
    k = 0
    while k + 1 < size - k - 1 and 1 - 2 * sum(tail[: k + 2]) >= confidence:
        k += 1
    coverage = 1 - 2 * sum(tail[: k + 1])
    return ordered[k], ordered[size - 1 - k], coverage


PAIRED_METHOD = ("the median of the paired ratios, with the interval between their order "
                 "statistics that holds that median")


def paired_speed_up(ratios):
    """A speed-up from paired ratios (run k of the slower over run k of the faster): its
    figure and its interval from one estimator, so that the interval always holds the figure."""
    low, high, coverage = median_interval(ratios)
    return {"median": statistics.median(ratios), "low": low, "high": high, "coverage": coverage,
            "method": PAIRED_METHOD}
