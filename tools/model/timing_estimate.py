"""The report's timing as numbers: the rounds measured on every core, the time
per call of each build with its interval, pooled over the builds of the very
same code, the ranking by the rounds paired, and what the model and
timing.json keep of them."""

import statistics

from model import report_builds
from model.run_statistics import median_interval, paired_speed_up, spread

MAX_CV = 0.02  # spread above this: the machine was too noisy for the figure
SHARED = 0.10  # others took more of a build's processor than this: the round is set apart
SLOWED = 3  # robust deviations (1.4826 MAD) above the median: a round the machine slowed
SURE = 0.99  # two builds are told apart at this confidence: a fastest named holds in the next report
BUSY = 0.03  # others took more of the timing's processors than this: a busy machine
WALL_BUDGET = 50.0  # seconds the timing may take; the least time per n follows from it


class Measured(dict):
    """{build key: {round: {n: ns per call}}}, and where and how each round was timed."""

    def __init__(self, processors, rounds, least_time):
        super().__init__()
        self.processors, self.rounds, self.least_time = processors, rounds, least_time
        self.placed = {}  # {build key: {round: processor}}
        self.others = {}  # {build key: {round: share of its processor others took, or None}}
        self.walls = {}  # {build key: {round: wall seconds}}
        self.seconds = 0.0  # the whole timing's wall time

    def add(self, build_key, number, per_n, processor, others, wall):
        self.setdefault(build_key, {})[number] = per_n
        self.placed.setdefault(build_key, {})[number] = processor
        self.others.setdefault(build_key, {})[number] = others
        self.walls.setdefault(build_key, {})[number] = wall

    def busy(self):
        """(others' share of the timing processors' time, {processor: its share}), weighted
        by wall time; (None, {}) where /proc/stat could not be read."""
        taken, wall = {}, {}
        for build_key, by_round in self.others.items():
            for number, share in by_round.items():
                if share is not None:
                    cpu, seconds = self.placed[build_key][number], self.walls[build_key][number]
                    taken[cpu] = taken.get(cpu, 0.0) + share * seconds
                    wall[cpu] = wall.get(cpu, 0.0) + seconds
        if not wall:
            return None, {}
        return sum(taken.values()) / sum(wall.values()), {c: taken[c] / wall[c] for c in wall}


def processor_ratios(samples):
    """{processor: the median over its runs of each run's figure over its build's median}: what
    the rotation shows of a processor that is slower than the others."""
    ratios = {}
    for build_key, by_round in samples.items():
        figures = {number: statistics.median(per_n.values()) for number, per_n in by_round.items()}
        middle = statistics.median(figures.values())
        for number, figure in figures.items():
            ratios.setdefault(samples.placed[build_key][number], []).append(figure / middle)
    return {cpu: statistics.median(values) for cpu, values in sorted(ratios.items())}


class Round:
    """One round of one build: {n: ns per call}, the processor and others' share of it."""

    def __init__(self, number, per_n, processor=None, others=None):
        self.number, self.per_n, self.processor, self.others = number, per_n, processor, others
        self.figure = statistics.median(per_n.values())


class Timing:
    """The time per call of one build's fibonacci over its rounds (builds of the very same
    machine code pooled): the median of the per-round figures, each the median over n. Where
    other processes took more than SHARED of a processor, the rounds timed there are set apart,
    if at least half of them and three remain; method says which."""

    def __init__(self, rounds):
        self.all = rounds
        kept = [r for r in rounds if r.others is not None and r.others <= SHARED]
        if len(rounds) > len(kept) >= max(3, len(rounds) / 2):
            self.method = ("median of the per-round figures, the %d of %d rounds whose processor "
                           "no other process shared" % (len(kept), len(rounds)))
        else:
            kept = rounds
            self.method = "median of the per-round figures"
        if spread([r.figure for r in kept]) > MAX_CV:
            # Slowed rounds that /proc/stat cannot explain: on a virtual machine a processor
            # whose core the host shares runs at about half speed. Nothing makes a round faster
            # than the code is, so only the slow side is set apart, by a robust rule.
            middle = statistics.median(r.figure for r in kept)
            deviation = statistics.median(abs(r.figure - middle) for r in kept) * 1.4826
            fast = [r for r in kept if r.figure <= middle + SLOWED * deviation]
            if len(kept) > len(fast):
                self.method = ("median of the %d of %d rounds left when those slower than the "
                               "median by over %d robust deviations are set apart" % (
                                   len(fast), len(rounds), SLOWED))
                kept = fast
        self.used = kept
        self.rounds = [r.per_n for r in kept]  # [{n: ns per call}]
        self.figures = [r.figure for r in kept]
        self.value = statistics.median(self.figures)
        self.low, self.high, self.coverage = median_interval(self.figures)
        ns = sorted(self.rounds[0])
        self.medians = {n: statistics.median(r[n] for r in self.rounds) for n in ns}
        self.spreads = {n: spread([r[n] for r in self.rounds]) for n in ns}
        self.by_round = by_round(kept)

    def overlaps(self, other):
        return self.low <= other.high and other.low <= self.high

    def against(self, other):
        """(median, low, high, coverage) of other's figure over this one's in the rounds both
        kept: a drift of the machine, which falls on both in the same round, divides out. None
        without a round in common."""
        ratios = [other.by_round[n] / self.by_round[n] for n in self.by_round if n in other.by_round]
        if not ratios:
            return None
        return (statistics.median(ratios),) + median_interval(ratios, SURE)

    def tied(self, other, busy=False):
        """Whether the two builds' order is open: the interval of their ratio in the same rounds
        holds 1, or where too few rounds pair for SURE confidence, their intervals overlap. On
        a busy machine, whose bursts need not fall on both builds of a round alike, their
        intervals must be apart as well."""
        ratio = self.against(other)
        if ratio is None or ratio[3] < SURE or busy and self.overlaps(other):
            return self.overlaps(other)
        return ratio[1] <= 1 <= ratio[2]

    def record(self):
        """What the report's model keeps of it: per n the figure of each round, where it was
        timed, the median and its interval; the estimate and how it was made."""
        per_n = {}
        for n in self.medians:
            values = [r.per_n[n] for r in self.used]
            low, high, coverage = median_interval(values)
            per_n[n] = {"samples": [{"round": r.number, "processor": r.processor,
                                     "others_share": r.others, "ns_per_call": r.per_n[n],
                                     "used": r in self.used} for r in self.all],
                        "median": self.medians[n], "interval": [low, high],
                        "coverage": coverage, "spread": self.spreads[n]}
        return {"method": self.method, "ns_per_call": self.value,
                "interval": [self.low, self.high], "coverage": self.coverage, "per_n": per_n}


def by_round(rounds):
    """{round number: figure} of rounds, the median where pooled builds share a round."""
    figures = {}
    for r in rounds:
        figures.setdefault(r.number, []).append(r.figure)
    return {number: statistics.median(f) for number, f in figures.items()}


def rounds_of(samples, build_key):
    """[Round] of one build, from a Measured or a plain {round: {n: ns per call}}."""
    placed = getattr(samples, "placed", {}).get(build_key, {})
    others = getattr(samples, "others", {}).get(build_key, {})
    return [Round(number, per_n, placed.get(number), others.get(number))
            for number, per_n in sorted(samples[build_key].items())]


def timings_of(samples, builds):
    """{build key: Timing}, pooled over the builds of the very same code."""
    result = {}
    for members in builds.groups(samples).values():
        pooled = Timing([r for k in members for r in rounds_of(samples, k)])
        for build_key in members:
            result[build_key] = pooled
    return result


def is_busy(samples):
    """Whether other processes took more than BUSY of the timing's processors."""
    share = samples.busy()[0] if hasattr(samples, "busy") else None
    return share is not None and share > BUSY


def run_record(samples):
    """How the timing ran, as data: its processors, rounds, least time per n and seconds, and
    what other processes took of each processor; None for samples that do not say."""
    if not hasattr(samples, "busy"):
        return None
    share, per_processor = samples.busy()
    return {"processors": samples.processors, "rounds": samples.rounds,
            "least_time_per_n": samples.least_time, "seconds": samples.seconds,
            "others_share": share,
            "others_share_per_processor": {str(c): v for c, v in per_processor.items()},
            "processor_ratios": {str(c): v for c, v in processor_ratios(samples).items()},
            "busy": is_busy(samples), "busy_above": BUSY, "shared_above": SHARED,
            "slower_above": MAX_CV,
            "slowed_beyond": SLOWED, "sure": SURE, "wall_budget": WALL_BUDGET}


def record(samples, timings, builds):
    """The timing as data, for timing.json: how it ran, and per build its Timing's record."""
    return dict(run_record(samples), builds={
        report_builds.file_name(k): dict(t.record(), pooled_with=[
            report_builds.file_name(m) for m in builds.groups(samples)[builds.first[k]]])
        for k, t in timings.items()})


def speed_up(samples, builds, build_key):
    """The speed-up of the paired ratios -O0 / this build, round by round (run_statistics'
    paired_speed_up), or None for the baseline's code."""
    baseline_key = builds.baseline(build_key)
    baseline = samples.get(baseline_key)
    if baseline is None or builds.first[build_key] == builds.first[baseline_key]:
        return None
    members = builds.groups(samples)[builds.first[build_key]]
    ratios = [statistics.median(baseline[number].values())
              / statistics.median(samples[m][number].values())
              for m in members for number in sorted(samples[m]) if number in baseline]
    return paired_speed_up(ratios)
