"""The report's timing as numbers, from the slice table (timing_slices): each
distinct code's time as its ratio to its platform's reference code, from
neighbouring slices; the speeds the machine ran at; each code's layout band over
its placements; and the ranking, in which placement is a measured factor.

The ratio. Every slice of a code is paired with the slices of the code it is
held against that are nearest to it in time, in the same process at the same
n: for each placement of the other code, its log time per call interpolated
between its slices just before and just after (the nearest alone at either
end), then the mean over those placements, so that the other code's own layout
divides out. The slice's log time per call less that level is one paired log
ratio. The machine changing speed slowly falls on both sides of a pair alike;
where the other code's neighbouring slices differ by more than SPEED_APART, the
machine switched speed between them, and the slice is left unpaired; the
outliers left, more than OUTLIER robust deviations from the median, are set
apart. A figure is the geometric mean over the code's placements of the mean of
its paired ratios at each, those near their median (middle): the median of all
of them together would jump between placements as the noise moved it, and the
reference's own figure is 1.

Its interval: a stratified moving-block bootstrap. Within each process the
paired ratios, in slice order, are drawn back in blocks of consecutive pairs
(about the cube root of their count long, and no shorter than the number of
placements, so that a block spans the variants timed side by side) until there
are as many as there were; the figure of the draws is one resample; the 2.5%
and 97.5% quantiles of RESAMPLES figures bound it. Not the order statistics of
the ratios: neighbouring pairs share the other code's slices and the machine's
state of the moment, so they are not independent, and an interval that took
them for so would be too narrow. Blocks keep that dependence; drawing within
each process keeps every process's share. The draws are seeded: the same slices
make the same model.

Goals of the harness and this estimator, checked on real runs (no test times
anything): each distinct code's 95% half-width, the median over codes, at most
1% with up to a third of the processors busy and 2% with every processor busy;
identical bytes at the same placement within 0.5% of 1; three reports in a row
name the same fastest or the same tie."""

import bisect
import itertools
import math
import operator
import random
import statistics

from model.timing_slices import ns_per_call

CONFIDENCE = 0.95
RESAMPLES = 400
SEED = 64
OUTLIER = 3  # paired ratios this many robust deviations from their median are outliers
MAX_CV = 0.02  # a code's paired ratios at one n and placement spread beyond this: noisy
SPEED_GAP = 6  # two speeds' medians lie this many robust deviations of the wider one apart
SPEED_SHARE = 0.1  # each of two speeds holds at least this share of the reference's slices
SPEED_APART = 1.1  # and their medians are at least this far apart
ONE_SIDE = 0.9  # a processor whose slices lie this much on one side: the side is the processor's
SLOWER_ABOVE = 0.02  # a processor slower than its speed by more than this is named
METHOD = ("the ratio to the reference from neighbouring slices (same process, same n): at each "
          "placement the mean of the paired log ratios within %d robust deviations of their "
          "median, the mean over placements; a 95%% stratified moving-block bootstrap interval "
          "(%d draws)" % (OUTLIER, RESAMPLES))


def index(table):
    """{(code, process, n): {placement: ([start], [log ns per call])}}, in time order."""
    found = {}
    for entry in table.slices:
        by_placement = found.setdefault((entry["code"], entry["process"], entry["n"]), {})
        by_placement.setdefault(entry["placement"], []).append(
            (entry["start"], entry["order"], math.log(ns_per_call(entry))))
    for key, by_placement in found.items():  # in one order, whatever the slices' order
        found[key] = {placement: ([i[0] for i in sorted(items)], [i[2] for i in sorted(items)])
                      for placement, items in sorted(by_placement.items())}
    return dict(sorted(found.items(), key=lambda item: tuple(map(str, item[0]))))


def level(series, start):
    """A series' log time per call at start, between its slices just before and just after;
    None where those two differ by more than SPEED_APART: the machine changed speed between
    them, and which speed start saw cannot be told."""
    starts, logs = series
    i = bisect.bisect_left(starts, start)
    if i == 0:
        return logs[0]
    if i == len(starts):
        return logs[-1]
    before, after = starts[i - 1], starts[i]
    if abs(logs[i] - logs[i - 1]) > math.log(SPEED_APART):
        return None
    weight = (start - before) / (after - before) if after > before else 0.5
    return logs[i - 1] * (1 - weight) + logs[i] * weight


def paired(found, code, against, placement=None, against_placement=None):
    """{process: [(start, log ratio, n, placement)]} of code's slices (at placement, or all)
    against the neighbouring slices of against (at against_placement, or the mean over its
    placements); a slice whose neighbours saw the machine change speed is left out."""
    pairs = {}
    for (name, process, n), by_placement in found.items():
        other = found.get((against, process, n))
        if name != code or not other:
            continue
        if against_placement is not None:
            if against_placement not in other:
                continue
            groups = [other[against_placement]]
        else:
            groups = list(other.values())
        for where, (starts, logs) in by_placement.items():
            if placement is not None and where != placement:
                continue
            for start, log in zip(starts, logs):
                levels = [level(group, start) for group in groups]
                if None not in levels:
                    pairs.setdefault(process, []).append(
                        (start, log - sum(levels) / len(levels), n, where))
    for items in pairs.values():
        items.sort()
    return pairs


def middle(values):
    """The mean of the values within OUTLIER robust deviations of their median: as robust as
    the median to outliers, up to half of them on one side (pairs that met another speed),
    and as smooth as a mean on the rest, so that its bootstrap holds."""
    return sorted_middle(sorted(values))


def sorted_middle(ordered):
    """middle of values already sorted, by whole-list steps: every resample of the bootstrap
    takes one, and they dominate the estimate's time."""
    size, half = len(ordered), len(ordered) // 2
    centre = ordered[half] if size % 2 else (ordered[half - 1] + ordered[half]) / 2
    apart = list(map(operator.sub, ordered, itertools.repeat(centre, size)))  # ascending
    far = nearest(apart, half)
    if not size % 2:
        far = (nearest(apart, half - 1) + far) / 2
    reach = OUTLIER * (1.4826 * far)  # as deviation rounds it
    low, high = bisect.bisect_left(apart, -reach), bisect.bisect_right(apart, reach)
    return math.fsum(ordered[low:high]) / (high - low)


def nearest(apart, k):
    """The k-th smallest (from 0) of abs over ascending values, which are two ascending runs:
    the negative ones turned about, and the rest; found by halving, not by sorting."""
    split = bisect.bisect_left(apart, 0.0)
    below, above = split, len(apart) - split
    low, high = max(0, k + 1 - above), min(k + 1, below)  # how many of the first k + 1 are below
    while low < high:
        taken = (low + high) // 2
        if -apart[split - 1 - taken] < apart[split + k - taken]:
            low = taken + 1
        else:
            high = taken
    last = -apart[split - low] if low else -math.inf
    return max(last, apart[split + k - low] if k + 1 > low else -math.inf)


def figure(by_placement):
    """The mean over placements of the middle log ratio at each: {placement: [log ratio]}."""
    return statistics.fmean(middle(by_placement[p]) for p in sorted(by_placement))


def bootstrap(series, seed=SEED):
    """(low, high) of figure, by the stratified moving-block bootstrap of the module's
    docstring. series: {process: [(placement, log ratio)], in slice order}. Every block of
    every process is kept once as its values at each placement, so that a resample gathers
    whole blocks by their index."""
    draw = random.Random(seed)
    places = sorted({placement for values in series.values() for placement, _ in values})
    runs = {p: [] for p in places}  # every block's values at p, one process after another
    firsts, widths = [], []  # for each block to draw: its process's first block, its blocks
    for values in series.values():
        size = len(values)
        block = min(size, max(len(places), round(size ** (1 / 3))))
        blocks = size - block + 1
        firsts += [len(runs[places[0]])] * max(1, round(size / block))
        widths += [blocks] * max(1, round(size / block))
        for first in range(blocks):
            for p in places:
                runs[p].append(tuple(v for placement, v in values[first:first + block]
                                     if placement == p))
    figures = []
    for _ in range(RESAMPLES):
        # int(draw.random() * blocks) for each, in order; widths first, so that no draw is
        # taken beyond the last
        pick = operator.itemgetter(*map(operator.add, firsts, map(int, map(
            operator.mul, widths, iter(draw.random, None)))))
        drawn = [sorted(itertools.chain.from_iterable(
            pick(runs[p]) if len(firsts) > 1 else [pick(runs[p])])) for p in places]
        figures.append(statistics.fmean(sorted_middle(d) for d in drawn if d))
    figures.sort()
    tail = (1 - CONFIDENCE) / 2
    return figures[int(tail * RESAMPLES)], figures[int(math.ceil((1 - tail) * RESAMPLES)) - 1]


class Ratio:
    """A figure of paired ratios with its interval; its median None without pairs."""

    def __init__(self, pairs):
        series = {process: [(item[3], item[1]) for item in items]
                  for process, items in pairs.items() if items}
        self.logs = [value for values in series.values() for _, value in values]
        self.pairs, self.processes = len(self.logs), len(series)
        if not self.logs:
            self.median = self.low = self.high = None
            return
        by_placement = {}
        for values in series.values():
            for placement, value in values:
                by_placement.setdefault(placement, []).append(value)
        low, high = bootstrap(series)
        estimate = figure(by_placement)
        self.median = math.exp(estimate)
        # Few blocks can skew the resamples past the figure itself: an interval that does not
        # hold its figure is widened to it, never trusted narrower.
        self.low, self.high = math.exp(min(low, estimate)), math.exp(max(high, estimate))

    def half_width(self):
        return (self.high - self.low) / 2 / self.median

    def as_json(self):
        return {"median": self.median, "low": self.low, "high": self.high,
                "confidence": CONFIDENCE, "pairs": self.pairs, "processes": self.processes}


def spread(values):
    """The coefficient of variation: the standard deviation over the mean."""
    mean = statistics.fmean(values)
    return statistics.stdev(values) / mean if len(values) > 1 and mean > 0 else 0.0


def deviation(values):
    """A robust standard deviation: 1.4826 times the median absolute deviation."""
    middle = statistics.median(values)
    return 1.4826 * statistics.median(abs(v - middle) for v in values)


def split(values):
    """The two values in sorted values between which two speeds part, or None: at the widest
    gap that leaves SPEED_SHARE on each side, where the sides' medians lie SPEED_GAP robust
    deviations of the wider side apart, and SPEED_APART, and the gap itself is one such
    deviation wide: a hole between two groups, not a drift nor the tails of one."""
    ordered, size = sorted(values), len(values)
    least = max(2, math.ceil(SPEED_SHARE * size))
    gaps = [(ordered[i] - ordered[i - 1], i) for i in range(least, size - least + 1)]
    if not gaps:
        return None
    gap, i = max(gaps)
    lower, upper = ordered[:i], ordered[i:]
    wide = max(deviation(lower), deviation(upper), 1e-6)
    apart = statistics.median(upper) - statistics.median(lower)
    if gap < wide or apart < SPEED_GAP * wide or apart < math.log(SPEED_APART):
        return None
    return ordered[i - 1], ordered[i]


class Speeds:
    """The speeds the machine ran the reference at, found in its slices' log time per call:
    one, or two where they part (split); a part that holds whole processors and none of the
    others is not a speed of the machine but slower processors, set apart before the speeds
    are looked for again."""

    def __init__(self, reference_slices):
        entries = [(math.log(ns_per_call(e)), e["processor"]) for e in reference_slices]
        self.slow_processors = []
        parted = split([log for log, _ in entries])
        if parted:
            upper = {}
            for log, cpu in entries:
                upper.setdefault(cpu, []).append(log >= parted[1])
            shares = {cpu: sum(sides) / len(sides) for cpu, sides in upper.items()}
            if len(shares) > 1 and all(s >= ONE_SIDE or s <= 1 - ONE_SIDE
                                       for s in shares.values()) \
                    and any(s <= 1 - ONE_SIDE for s in shares.values()):
                self.slow_processors = sorted(c for c, s in shares.items() if s >= ONE_SIDE)
                entries = [e for e in entries if e[1] not in self.slow_processors]
                parted = split([log for log, _ in entries])
        logs = [log for log, _ in entries]
        if parted:
            groups = [[v for v in logs if v <= parted[0]], [v for v in logs if v >= parted[1]]]
        else:
            groups = [logs]
        self.ns = [math.exp(statistics.median(g)) for g in groups]  # fastest first
        self.shares = [len(g) / len(logs) for g in groups]
        self.spreads = [spread([math.exp(v) for v in g]) for g in groups]
        self.all = reference_slices

    def nearest(self, ns):
        return min(range(len(self.ns)), key=lambda i: abs(math.log(ns / self.ns[i])))

    def processor_ratios(self):
        """{processor: the median of its reference slices over the speed nearest each}."""
        ratios = {}
        for entry in self.all:
            ns = ns_per_call(entry)
            ratios.setdefault(entry["processor"], []).append(ns / self.ns[self.nearest(ns)])
        return {cpu: statistics.median(v) for cpu, v in sorted(ratios.items(),
                                                                 key=lambda i: str(i[0]))}

    def words(self, name):
        if len(self.ns) == 1:
            return "this machine ran at one speed, %.2f ns per call for %s" % (self.ns[0], name)
        return "this machine ran at two speeds, %.2f and %.2f ns per call for %s" % (
            self.ns[0], self.ns[1], name)

    def as_json(self, name):
        return {"count": len(self.ns),
                "speeds": [{"ns_per_call": ns, "share": share, "spread_cv": cv}
                           for ns, share, cv in zip(self.ns, self.shares, self.spreads)],
                "slow_processors": self.slow_processors, "words": self.words(name),
                "gap_beyond": SPEED_GAP, "least_share": SPEED_SHARE, "apart": SPEED_APART}


class Code:
    """One distinct code's figures against its platform's reference: the ratio, per placement,
    the layout band (the widest placement over the narrowest, less 1) and per n."""

    def __init__(self, found, code, reference, placements):
        self.code = code
        self.pairs = pairs = paired(found, code, reference)
        self.ratio = Ratio(pairs)
        by_placement = {}  # paired at each placement: the same pairs, those at it
        for p in placements:
            at = {process: [i for i in items if i[3] == p] for process, items in pairs.items()}
            at = {process: items for process, items in at.items() if items}
            if at:
                by_placement[p] = at
        self.placements = {p: Ratio(pairs_at) for p, pairs_at in by_placement.items()}
        figures = [r.median for r in self.placements.values()]
        self.band = max(figures) / min(figures) - 1 if figures else 0.0
        self.per_n, self.spread_cv = {}, {}
        for n in sorted({item[2] for items in pairs.values() for item in items}):
            values = [item[1] for items in pairs.values() for item in items if item[2] == n]
            self.per_n[n] = math.exp(statistics.median(values))
            within = [spread([math.exp(i[1]) for items in pairs_at.values() for i in items
                              if i[2] == n]) for pairs_at in by_placement.values()]
            self.spread_cv[n] = statistics.median(within) if within else 0.0


class Estimate:
    """The whole timing of one slice table: per platform its reference, speeds, codes and
    their comparisons, made on demand and kept."""

    def __init__(self, table):
        self.table, self.found = table, index(table)
        self.placements = sorted({e["placement"] for e in table.slices})
        self.codes, self.speeds, self.compared = {}, {}, {}
        for platform, reference in table.references.items():
            timed = table.timed(platform)
            if reference not in timed:
                continue
            self.speeds[platform] = Speeds([e for e in table.slices if e["code"] == reference])
            for code in timed:
                figures = Code(self.found, code, reference, self.placements)
                if figures.ratio.pairs:  # else no slice of it met the reference's
                    self.codes[code] = figures
        # Codes of the very same bytes listed apart (a control copy): one code, timed once,
        # a reference before any other.
        self.same, first = {}, {}
        for code in sorted(self.codes, key=lambda c: c not in table.references.values()):
            data = self.table.codes[code]
            if data.get("sha256"):
                origin = first.setdefault((data["platform"], data["sha256"]), code)
                if origin != code:
                    self.same[code] = origin

    def canonical(self, code):
        """The code whose figures a code shares: itself, or the first of the very same bytes."""
        return self.same.get(code, code)

    def of(self, platform):
        """The ids of platform's timed codes, fastest first, each distinct bytes once."""
        return sorted((c for c in self.codes if self.table.codes[c]["platform"] == platform
                       and c not in self.same), key=lambda c: (self.codes[c].ratio.median, c))

    def identical(self, platform):
        """[(first, copy, Ratio of copy over first, {placement: that Ratio at it})] of the codes
        of platform listed apart with the very same bytes: at the same placement, 1 but for the
        harness's own noise."""
        found = []
        for copy, first in self.same.items():
            if self.table.codes[copy]["platform"] == platform:
                found.append((first, copy, self.ratio(copy, first), {
                    p: self.ratio(copy, first, p) for p in self.placements
                    if p in self.codes[copy].placements and p in self.codes[first].placements}))
        return found

    def ratio(self, slower, faster, placement=None):
        """Ratio of slower's time per call over faster's, from their own neighbouring slices."""
        key = (slower, faster, placement)
        if key not in self.compared:
            self.compared[key] = Ratio(paired(self.found, slower, faster, placement, placement))
        return self.compared[key]

    def compare(self, fast, slow):
        """Whether fast is faster than slow: at every placement (the intervals of their
        figures there apart) and by more than the wider of their layout bands (the interval
        of slow over fast, from their own neighbouring slices, above 1 + that band)."""
        a, b = self.codes[fast], self.codes[slow]
        common = [p for p in a.placements if p in b.placements]
        ahead = sum(a.placements[p].high < b.placements[p].low for p in common)
        band = max(a.band, b.band)
        ratio = self.ratio(slow, fast)
        faster = bool(common) and ahead == len(common) and ratio.low is not None \
            and ratio.low > 1 + band
        if faster:
            words = "faster at every placement, beyond the layout band (%.0f%%)" % (100 * band)
        else:
            words = "faster at %d of %d placements, within the layout band (%.0f%%)" % (
                ahead, len(common), 100 * band)
        return {"faster": faster, "placements_faster": ahead, "placements": len(common),
                "layout_band": band, "ratio": ratio.as_json(), "words": words}

    def tied(self, one, other):
        """Whether neither of two codes is faster than the other: compare's verdict, without
        their ratio where a placement already ties them."""
        fast, slow = sorted((one, other), key=lambda c: self.codes[c].ratio.median)
        a, b = self.codes[fast], self.codes[slow]
        common = [p for p in a.placements if p in b.placements]
        if not common or any(a.placements[p].high >= b.placements[p].low for p in common):
            return True
        return not self.compare(fast, slow)["faster"]

    def ranking(self, platform):
        """The fastest code of platform, the codes tied with it, and the next: the fastest of
        the others, with the ratio that separates it."""
        order = self.of(platform)
        if not order:
            return None
        best = order[0]
        against = {code: self.compare(best, code) for code in order[1:]}
        tied = [code for code in order[1:] if not against[code]["faster"]]
        rest = [code for code in order[1:] if against[code]["faster"]]
        return {"fastest": best, "tied_with": tied, "next": rest[0] if rest else None,
                "order": [{"code": code, "against_fastest": against.get(code)}
                          for code in order]}

    def processor_ratios(self):
        ratios = {}
        for speeds in self.speeds.values():
            for cpu, ratio in speeds.processor_ratios().items():
                ratios.setdefault(cpu, ratio)
        return ratios
