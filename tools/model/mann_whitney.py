"""The Mann-Whitney U test of two samples (two programs' run figures, two builds'
rounds): U from the ranks, p exact for small samples and by the normal
approximation, corrected for ties, above; and whether the samples are enough
for a verdict at all."""

import math

ALPHA = 0.05  # the significance level of a verdict
EXACT_PAIRS = 2500  # up to this many pairs of runs (50 and 50) the U test's p is exact


def u_distribution(n1, n2):
    """How many of the C(n1 + n2, n1) orderings of two samples without ties give each U,
    0 .. n1 n2: the coefficients of the Gaussian binomial, the product over i = 1 .. n1 of
    (1 - q^(n2 + i)) / (1 - q^i), taken as power series up to q^(n1 n2). O(n1 n2) memory."""
    top = n1 * n2
    counts = [1] + [0] * top
    for i in range(1, n1 + 1):
        step = n2 + i
        for u in range(top, step - 1, -1):
            counts[u] -= counts[u - step]
        for u in range(i, top + 1):
            counts[u] += counts[u - i]
    return counts


def ranks(values):
    """The rank of each value, 1-based, tied values sharing their mean rank; and the sizes
    of the groups of ties."""
    order = sorted(range(len(values)), key=values.__getitem__)
    result, ties = [0.0] * len(values), []
    start = 0
    while start < len(order):
        end = start
        while end + 1 < len(order) and values[order[end + 1]] == values[order[start]]:
            end += 1
        for position in range(start, end + 1):
            result[order[position]] = (start + end) / 2 + 1
        ties.append(end - start + 1)
        start = end + 1
    return result, ties


def normal_p(u, n1, n2, ties):
    """The two-sided p of U by the normal approximation, its variance corrected for ties and
    its distance from the mean for continuity."""
    n = n1 + n2
    variance = n1 * n2 / 12 * (n + 1 - sum(t ** 3 - t for t in ties) / (n * (n - 1)))
    if variance <= 0:  # every value the same
        return 1.0
    z = max(abs(u - n1 * n2 / 2) - 0.5, 0.0) / math.sqrt(variance)
    return min(1.0, math.erfc(z / math.sqrt(2)))


def exact_p(u, n1, n2):
    counts = u_distribution(n1, n2)
    total = math.comb(n1 + n2, n1)
    below = sum(counts[: math.floor(u) + 1]) / total
    above = sum(counts[math.ceil(u):]) / total
    return min(1.0, 2 * min(below, above))


def mann_whitney(a, b):
    """(U of a, two-sided p, how p was found) of the Mann-Whitney U test; ties count a half.
    U from the ranks, in O(n log n); p exact up to EXACT_PAIRS pairs of runs, by the normal
    approximation above."""
    joint, ties = ranks(list(a) + list(b))
    u = sum(joint[: len(a)]) - len(a) * (len(a) + 1) / 2
    if len(a) * len(b) <= EXACT_PAIRS:
        return u, exact_p(u, len(a), len(b)), "exact"
    return u, normal_p(u, len(a), len(b), ties), "normal approximation, ties corrected"


def smallest_p(n1, n2):
    """The smallest two-sided p that the exact test can reach with n1 and n2 runs."""
    return 2 / math.comb(n1 + n2, n1) if n1 and n2 else 1.0


def u_test(after, before, samples="runs", advice=None):
    """The Mann-Whitney U test of two samples where it can reach ALPHA: {"runs" (how many
    of each, new and old), "samples" (what they are: runs, rounds), "alpha", "outcome"
    (too_few_runs, different, not_distinguishable), "u", "p", "method", "advice" (how to get
    enough of them)}."""
    test = {"runs": [len(after), len(before)], "samples": samples, "alpha": ALPHA, "u": None,
            "p": None, "method": None, "advice": advice}
    if smallest_p(len(before), len(after)) >= ALPHA:
        return dict(test, outcome="too_few_runs")
    u, p, how = mann_whitney(after, before)
    return dict(test, u=u, p=p, method=how,
                outcome="different" if p < ALPHA else "not_distinguishable")
