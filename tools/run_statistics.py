"""The arithmetic of the runner: how the time of an index grows, what is left
to run, and the figures of repeated runs."""

import statistics

GOLDEN_RATIO = (1 + 5 ** 0.5) / 2
LAST_INDEX = 50
FIRST_REPORTED = 40
# Outside this, the build no longer does the recursion's work, or the machine
# was too noisy to tell.
PLAUSIBLE_RATIOS = (1.5, 1.75)


def median_step_ratio(times):
    """Median of t(i) / t(i - 1) over the indices from FIRST_REPORTED on."""
    reported = times[FIRST_REPORTED - 1:]
    ratios = [later / earlier for earlier, later in zip(reported, reported[1:]) if earlier > 0]
    return statistics.median(ratios) if ratios else float("nan")


def growth_per_index(times):
    """(t(50) / t(40)) ^ (1/10): the mean growth from one index to the next.

    An optimiser may make odd and even indices cost differently (GCC's -O2
    does), so that single steps alternate above and below the golden ratio;
    the span as a whole still grows by it.
    """
    first, last = times[FIRST_REPORTED], times[LAST_INDEX]
    if first <= 0 or last <= 0:
        return float("nan")
    return (last / first) ** (1 / (LAST_INDEX - FIRST_REPORTED))


def growth_plausible(growth):
    low, high = PLAUSIBLE_RATIOS
    return low <= growth <= high


def growth_verdict(growth):
    if growth_plausible(growth):
        return "as plain recursion grows (golden ratio %.3f)" % GOLDEN_RATIO
    return ("FLAGGED: outside %.2f .. %.2f: the build no longer does the plain recursion's work, "
            "or the machine was too noisy to tell" % PLAUSIBLE_RATIOS)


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
