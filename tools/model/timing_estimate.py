"""The report's timing as numbers, from the slice table (timing_slices): each
distinct code's time as its ratio to its platform's reference code, from
neighbouring slices; the speeds the machine ran at; each code's layout band over
its placements; the identical-code control; and the ranking, decided by one
rule (standing) that every rendering takes.

The paired ratio. Every slice of a code is paired with the slices of the code it
is held against that are nearest to it in time, in the same process at the same
n: for each placement of the other code, its log time per call interpolated
between its slices just before and just after (the nearest alone at either
end), then the mean over those placements, so that the other code's own layout
divides out. The slice's log time per call less that level is one paired log
ratio. Where the other code's neighbouring slices differ by more than
SPEED_APART, the machine switched speed between them, and the slice is left
unpaired. Times are the thread's processor time where the slices hold it (a
slice preempted by another process loses none of it), else wall time.

The units. A process's figure is the mean over its placements of the middle of
its paired ratios at each (middle: the mean of those within OUTLIER robust
deviations of their median). Processes run in epochs, moments of the machine
(a round of processes on every processor at once); an epoch's figure is the
mean of its processes', the code's figure the middle of its epochs'. The
reference's figure is 1 by construction.

The interval: a two-level bootstrap (Kalibera and Jones 2013), over the levels
that vary from one report to the next. Each resample draws the epochs with
replacement, then within each drawn epoch its processes with replacement; where
a level holds one unit it is passed down: an epoch of one process draws that
process's paired ratios back in blocks of consecutive pairs (moving blocks, the
cube root of their count long and no shorter than the placements). Every code of
a platform is resampled with the same draws, so that a ratio of two codes, a
speed-up or the layout band is a figure of the same resamples. The 2.5% and
97.5% quantiles bound it, widened about the figure (widening) for k, the units
of the top level resampled, since a bootstrap of few units is too narrow; an
interval always holds its figure. The draws are seeded: the
same slices make the same model."""

import bisect
import itertools
import math
import operator
import random
import statistics

from model import run_statistics
from model.timing_slices import ns_per_call

CONFIDENCE = 0.95
RESAMPLES = 1000
SEED = 64
ESTIMATOR = "two_level_bootstrap"
OUTLIER = 3  # paired ratios this many robust deviations from their median are outliers
MAX_CV = 0.02  # a code's paired ratios at one n and placement spread beyond this: noisy
SPEED_GAP = 6  # two speeds' medians lie this many robust deviations of the wider one apart
SPEED_SHARE = 0.1  # each of two speeds holds at least this share of the reference's slices
SPEED_APART = 1.1  # and their medians are at least this far apart
ONE_SIDE = 0.9  # a processor whose slices lie this much on one side: the side is the processor's
SLOWER_ABOVE = 0.02  # a processor slower than its speed by more than this is named
TIE_FLOOR = 0.005  # the tie's edge lies at least this far beyond the fastest: the identical
# bytes' control keeps within it of 1
PREEMPTED = 0.01  # a slice whose wall time exceeds its processor time by more than this share
STANDINGS = ("fastest", "tied", "at_edge", "slower")


def parameters():
    """The estimator's name and parameters, as the model states them."""
    return {"name": ESTIMATOR, "levels": ["epoch", "process", "block of pairs"],
            "resamples": RESAMPLES, "confidence_level": CONFIDENCE, "seed": SEED,
            "outlier_deviations": OUTLIER, "tie_floor": TIE_FLOOR,
            "few_units_widening": "student_t", "speed_apart": SPEED_APART}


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
    if len(values) < 3:  # each lies one deviation from their median: all kept
        return math.fsum(values) / len(values)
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
    reach = OUTLIER * (run_statistics.MAD_SCALE * far)  # as robust_deviation rounds it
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
    wide = max(run_statistics.robust_deviation(lower), run_statistics.robust_deviation(upper),
               1e-6)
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
        self.spreads = [run_statistics.spread([math.exp(v) for v in g]) for g in groups]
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

    def as_json(self):
        return {"count": len(self.ns),
                "speeds": [{"ns_per_call": ns, "share": share, "spread_cv": cv}
                           for ns, share, cv in zip(self.ns, self.shares, self.spreads)],
                "slow_processors": self.slow_processors,
                "gap_beyond": SPEED_GAP, "least_share": SPEED_SHARE, "apart": SPEED_APART}


def epochs_of(table):
    """{process: its epoch}: the epoch its slices name, else the round of its first slice."""
    found = {}
    for entry in sorted(table.slices, key=lambda e: (str(e["process"]), e["order"])):
        found.setdefault(entry["process"], entry.get("epoch", entry["round"]))
    return found


class Draws:
    """The resamples every code of a platform shares. units: {epoch: [process]}. The top
    level is the highest that holds more than one unit: epochs (each drawn epoch then draws
    its processes, where it holds more than one), or the processes of the one epoch, or,
    for a single process, blocks of its pairs (plans None)."""

    def __init__(self, units, seed=SEED, resamples=RESAMPLES):
        draw = random.Random(seed)
        self.resamples = resamples
        self.units = {e: sorted(units[e], key=str) for e in sorted(units, key=str)}
        epochs = list(self.units)
        members = [p for e in epochs for p in self.units[e]]
        if len(epochs) > 1:
            self.top, self.count = "epoch", len(epochs)
        elif len(members) > 1:
            self.top, self.count = "process", len(members)
        else:
            self.top, self.count, self.plans = "block of pairs", 0, None
            return
        self.plans = []
        for _ in range(resamples):
            chosen = [epochs[int(draw.random() * len(epochs))] for _ in epochs]
            plan = []
            for epoch in chosen:
                inside = self.units[epoch]
                plan.append([inside[int(draw.random() * len(inside))] for _ in inside]
                            if len(inside) > 1 else inside)
            self.plans.append(plan)

    def combine(self, by_process, plan=None):
        """The middle over epochs (of plan, or all) of the mean of their processes' values
        (robust to an epoch the machine spent elsewhere); None where no process of them has
        one."""
        means = []
        for group in plan if plan is not None else self.units.values():
            values = [by_process[p] for p in group if p in by_process]
            if values:
                means.append(math.fsum(values) / len(values))
        return middle(means) if means else None

    def resampled(self, by_process):
        return [self.combine(by_process, plan) for plan in self.plans]


class Interval:
    """A figure with its interval, as ratios (exp of the log figures)."""

    def __init__(self, point, low, high):
        self.point, self.low, self.high = point, low, high

    def half_width(self):
        return (self.high - self.low) / 2 / self.point

    def holds(self, value):
        return self.low <= value <= self.high

    def as_json(self, scale=1.0, estimator=ESTIMATOR):
        return {"point_estimate": self.point * scale,
                "confidence_interval": {"confidence_level": CONFIDENCE,
                                        "lower_bound": self.low * scale,
                                        "upper_bound": self.high * scale},
                "estimator": estimator}


# Student's t at 97.5% for 1 .. 30 degrees of freedom, beyond which 1.96 + 2.4 / df is near
T_975 = (12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228, 2.201, 2.179,
         2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086, 2.080, 2.074, 2.069, 2.064,
         2.060, 2.056, 2.052, 2.048, 2.045, 2.042)


def widening(units):
    """How much a percentile interval of a bootstrap over units falls short for few of them:
    sqrt(k / (k - 1)) for the bootstrap's own variance, and Student's t over the normal's
    quantile for a spread known from k units only."""
    if units < 2:
        return 1.0
    df = units - 1
    t = T_975[df - 1] if df <= len(T_975) else 1.96 + 2.4 / df
    return math.sqrt(units / df) * t / 1.96


def interval(point, resamples, units, transform=math.exp):
    """The Interval of a log figure from its resamples (None among them skipped): the
    percentile bounds widened about the figure for few units, never leaving it out."""
    values = sorted(v for v in resamples if v is not None)
    if not values:
        return Interval(transform(point), transform(point), transform(point))
    tail = (1 - CONFIDENCE) / 2
    low = values[int(tail * len(values))]
    high = values[int(math.ceil((1 - tail) * len(values))) - 1]
    widen = widening(units)
    low, high = point - (point - low) * widen, point + (high - point) * widen
    return Interval(transform(point), transform(min(low, point)), transform(max(high, point)))


def process_figure(items):
    """A process's log figure from its pairs [(placement, log ratio)]: the mean over its
    placements of the middle at each."""
    by_placement = {}
    for placement, value in items:
        by_placement.setdefault(placement, []).append(value)
    return statistics.fmean(middle(by_placement[p]) for p in sorted(by_placement))


def block_resamples(values, places, seed, resamples=RESAMPLES):
    """resamples log figures of one process's pairs [(placement, log ratio)], in slice order,
    drawn back in moving blocks of consecutive pairs."""
    draw = random.Random(seed)
    size = len(values)
    block = min(size, max(len(places), round(size ** (1 / 3))))
    blocks = size - block + 1
    count = max(1, round(size / block))
    figures = []
    for _ in range(resamples):
        drawn = {}
        for _ in range(count):
            first = int(draw.random() * blocks)
            for placement, value in values[first:first + block]:
                drawn.setdefault(placement, []).append(value)
        figures.append(statistics.fmean(sorted_middle(sorted(drawn[p])) for p in sorted(drawn)))
    return figures


class Figures:
    """One code's log figures against its platform's reference, and their resamples under
    the platform's draws: the whole figure, each placement's, per n. reference: the code is
    the reference, whose figure is 0 by construction."""

    def __init__(self, pairs, draws, placements, reference=False, seed=SEED):
        self.pairs = pairs
        series = {process: [(item[3], item[1]) for item in items]
                  for process, items in pairs.items() if items}
        self.count, self.processes = sum(map(len, series.values())), len(series)
        self.logs = [value for values in series.values() for _, value in values]
        units = draws.count
        if draws.plans is None:  # one process: its blocks of pairs
            [values] = series.values() if series else [[]]
            units = max(2, round(len(values) / max(len(placements), round(len(values) ** (1 / 3)))))
        self.units = units
        whole = {process: process_figure(items) for process, items in series.items()}
        self.per_process = {p: 0.0 for p in whole} if reference else whole
        self.point = 0.0 if reference else draws.combine(whole)
        if reference:
            self.resamples = [0.0] * draws.resamples
        elif draws.plans is None:
            [values] = series.values()
            self.resamples = block_resamples(values, placements, "%d %s" % (seed, placements),
                                             draws.resamples)
        else:
            self.resamples = draws.resampled(whole)
        self.at = {}  # {placement: (log figure, resamples)}
        for place in placements:
            only = {process: [v for v in values if v[0] == place]
                    for process, values in series.items()}
            only = {process: values for process, values in only.items() if values}
            if not only:
                continue
            by_process = {process: process_figure(values) for process, values in only.items()}
            if draws.plans is None:
                [values] = only.values()
                resamples = block_resamples(values, [place], "%d %s" % (seed, place),
                                            draws.resamples)
            else:
                resamples = draws.resampled(by_process)
            self.at[place] = (draws.combine(by_process), resamples)
        self.ratio = interval(self.point, self.resamples, units)
        self.placements = {p: interval(point, resamples, units)
                           for p, (point, resamples) in self.at.items()}
        self.band = self.layout_band()
        self.per_n, self.spread_cv = {}, {}
        for n in sorted({item[2] for items in pairs.values() for item in items}):
            values = [item[1] for items in pairs.values() for item in items if item[2] == n]
            self.per_n[n] = math.exp(statistics.median(values))
            within = [run_statistics.spread([math.exp(v) for items in pairs.values()
                                             for _, v, m, p in items if m == n and p == place])
                      for place in self.at]
            self.spread_cv[n] = statistics.median(within) if within else 0.0

    def layout_band(self):
        """The widest placement's figure over the narrowest's, less 1, with its interval."""
        if len(self.at) < 2:
            return Interval(0.0, 0.0, 0.0)
        points = [point for point, _ in self.at.values()]
        resamples = []
        for values in zip(*(r for _, r in self.at.values())):
            present = [v for v in values if v is not None]
            resamples.append(max(present) - min(present) if len(present) > 1 else None)
        found = interval(max(points) - min(points), resamples, self.units, math.expm1)
        found.low = max(found.low, 0.0)  # widened about a small band: no band is below none
        return found


def standing(over_fastest, tolerance):
    """The one rule of a tie, which every rendering takes: a code's time over the fastest's
    (an Interval from the same resamples) against the tie's edge, 1 + tolerance, where
    tolerance is the fastest's layout band, TIE_FLOOR at least: "tied" where the interval
    lies within the edge, "slower" where it lies beyond, "at_edge" where it reaches across."""
    edge = 1 + tolerance
    if over_fastest.high <= edge:
        return "tied"
    return "slower" if over_fastest.low > edge else "at_edge"


class Estimate:
    """The whole timing of one slice table: per platform its reference, speeds, codes, the
    control, and the ranking, made on demand and kept."""

    def __init__(self, table, resamples=RESAMPLES):
        self.table, self.found = table, index(table)
        self.placements = sorted({e["placement"] for e in table.slices})
        epochs = epochs_of(table)
        self.codes, self.speeds, self.draws, self.controls = {}, {}, {}, {}
        self.epochs = {}
        explicit = getattr(table, "controls", None) or {}
        for platform, reference in table.references.items():
            timed = table.timed(platform)
            if reference not in timed:
                continue
            mine = [e for e in table.slices if e["code"] == reference]
            self.speeds[platform] = Speeds(mine)
            units = {}
            for process in sorted({e["process"] for e in mine}, key=str):
                units.setdefault(epochs[process], []).append(process)
            self.epochs[platform] = units
            draws = self.draws[platform] = Draws(units, resamples=resamples)
            for code in timed:
                pairs = paired(self.found, code, reference)
                if any(pairs.values()):  # else no slice of it met the reference's
                    self.codes[code] = Figures(pairs, draws, self.placements,
                                               code == reference)
            control = explicit.get(platform)
            if control in self.codes:
                self.controls[platform] = control
        # Codes of the very same bytes listed apart: one code, timed once, a reference
        # before any other; a control copy of the reference's bytes stays apart, as the
        # control, where the table names none.
        self.same, first = {}, {}
        for code in sorted(self.codes, key=lambda c: c not in table.references.values()):
            data = self.table.codes[code]
            if data.get("sha256") and code not in self.controls.values():
                origin = first.setdefault((data["platform"], data["sha256"]), code)
                if origin != code:
                    self.same[code] = origin
        for platform, reference in table.references.items():
            if platform in self.speeds and platform not in self.controls:
                copies = sorted(c for c, o in self.same.items() if o == reference)
                if copies:
                    self.controls[platform] = copies[0]
                    del self.same[copies[0]]

    def canonical(self, code):
        """The code whose figures a code shares: itself, or the first of the very same bytes."""
        return self.same.get(code, code)

    def of(self, platform):
        """The ids of platform's timed codes, fastest first, each distinct bytes once, the
        control apart."""
        return sorted((c for c in self.codes if self.table.codes[c]["platform"] == platform
                       and c not in self.same and c not in self.controls.values()),
                      key=lambda c: (self.codes[c].point, c))

    def between(self, slower, faster):
        """The Interval of slower's time over faster's, from the same resamples."""
        a, b = self.codes[slower], self.codes[faster]
        resamples = [x - y if x is not None and y is not None else None
                     for x, y in zip(a.resamples, b.resamples)]
        return interval(a.point - b.point, resamples, min(a.units, b.units))

    def tolerance(self, code):
        """How far beyond code the tie's edge lies: its layout band, TIE_FLOOR at least."""
        return max(self.codes[code].band.point, TIE_FLOOR)

    def standing(self, faster, other):
        """standing of other against faster, by their ratio and faster's layout band."""
        return standing(self.between(other, faster), self.tolerance(faster))

    def tied(self, one, other):
        """Whether neither of two codes stands apart from the other: the tie rule from the
        faster of the two."""
        fast, slow = sorted((one, other), key=lambda c: (self.codes[c].point, c))
        return self.standing(fast, slow) != "slower"

    def ranking(self, platform):
        """The fastest code of platform, each other's standing against it and its time over
        the fastest's, and the next: the fastest of those beyond the tie's edge."""
        order = self.of(platform)
        if not order:
            return None
        best = order[0]
        over = {code: self.between(code, best) for code in order}
        standings = {code: standing(over[code], self.tolerance(best)) for code in order[1:]}
        standings[best] = "fastest"
        beyond = [code for code in order[1:] if standings[code] == "slower"]
        return {"fastest": best,
                "tied_with": [c for c in order[1:] if standings[c] == "tied"],
                "at_edge": [c for c in order[1:] if standings[c] == "at_edge"],
                "next": beyond[0] if beyond else None, "standings": standings,
                "over_fastest": over, "edge": 1 + self.tolerance(best),
                "layout_band": self.codes[best].band.point, "order": order}

    def control(self, platform):
        """(the control code, its Interval against the reference, whether it holds 1), or
        None where the platform has none."""
        code = self.controls.get(platform)
        if code is None:
            return None
        ratio = self.codes[code].ratio
        return code, ratio, ratio.holds(1.0)

    def processor_ratios(self):
        ratios = {}
        for speeds in self.speeds.values():
            for cpu, ratio in speeds.processor_ratios().items():
                ratios.setdefault(cpu, ratio)
        return ratios


NARROW = 0.005  # the stop rule: the codes' median 95% half-width at most this
RULE_RESAMPLES = 200  # the stop rule's draws: asked after every epoch, it need not be the model


def narrow_enough(table):
    """The stop rule of the epochs: whether, on the slices so far, the median half-width of
    every platform's codes' ratios (the control's among them) is at most NARROW."""
    estimate = Estimate(table, RULE_RESAMPLES)
    for platform, reference in table.references.items():
        widths = [f.ratio.half_width() for c, f in estimate.codes.items()
                  if c != reference and table.codes[c]["platform"] == platform]
        if widths and statistics.median(widths) > NARROW:
            return False
    return True


def clocks(table, reference_code):
    """How much each clock spreads the reference's slices: the robust deviation of their log
    time per call about their process's median, by the wall and by the thread's processor
    time, and the share of slices another process preempted."""
    by_process = {}
    for entry in table.slices:
        if entry["code"] == reference_code and entry.get("cpu_seconds"):
            by_process.setdefault(entry["process"], []).append(entry)
    if not by_process:
        return None
    found = {}
    for clock, field in (("wall", "seconds"), ("thread_cpu_time", "cpu_seconds")):
        apart = []
        for entries in by_process.values():
            logs = [math.log(e[field] / e["calls"]) for e in entries]
            centre = statistics.median(logs)
            apart += [v - centre for v in logs]
        found[clock] = {"spread": run_statistics.MAD_SCALE * statistics.median(map(abs, apart))}
    slices = [e for entries in by_process.values() for e in entries]
    preempted = sum(e["seconds"] > e["cpu_seconds"] * (1 + PREEMPTED) for e in slices)
    return dict(found, preempted_share=preempted / len(slices), preempted_above=PREEMPTED)


def clock_of(table):
    """The clock the figures are read from: the thread's processor time where every slice
    holds it, else the wall."""
    return "thread_cpu_time" if table.slices and all(
        e.get("cpu_seconds") for e in table.slices) else "wall"
