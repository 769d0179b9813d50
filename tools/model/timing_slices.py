"""What the timing measured, as the estimator reads it: the slice table, one
record a slice of a few milliseconds in which one process ran one code at one
placement, and the codes, each the distinct bytes of fibonacci shared by one or
more builds. The rounds of the timing on every core (Measured) become such a
table too, one slice per build, round and n."""

import json

from model import recurrence_fit
from model import report_builds

PLACEMENTS = (0, 16, 32, 48)  # where a code's entry sits, mod 64
WALL_BUDGET = 50.0  # seconds the timing on each processor may take, the model's when a record has none
SLICE_FIELDS = ("process", "round", "processor", "order", "start", "code", "placement", "n",
                "calls", "seconds")


def ns_per_call(entry):
    """A slice's time per call of fibonacci, in ns."""
    return entry["seconds"] / (entry["calls"] * recurrence_fit.text_calls(entry["n"])) * 1e9


class Table:
    """slices: [slice record]; codes: {code id: {"platform", "size", "sha256", "builds":
    [[tree, build]], "entry": {placement: address}}}; references: {platform: code id}, the
    default compiler's -O2 of each; run: how the timing ran, as the measurement says, or None."""

    def __init__(self, slices, codes, references, run=None):
        self.slices, self.codes, self.references, self.run = slices, codes, references, run

    @classmethod
    def from_json(cls, data):
        return cls(data["slices"], data["codes"], data["references"], data.get("run"))

    def as_json(self):
        return {"slices": self.slices, "codes": self.codes, "references": self.references,
                "run": self.run}

    def code_of(self):
        """{(tree, build): code id} of every build a code names."""
        return {tuple(member): code for code, data in self.codes.items()
                for member in data["builds"]}

    def timed(self, platform):
        """The ids of the codes of platform that some slice timed, in the codes' order."""
        seen = {entry["code"] for entry in self.slices}
        return [code for code, data in self.codes.items()
                if data["platform"] == platform and code in seen]


def load(path):
    with open(path) as file:
        return Table.from_json(json.load(file))


class Measured(dict):
    """The rounds on every core: {build key: {round: {n: ns per call}}}, and where and how
    each round was timed."""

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


BUSY = 0.03  # others took more of the timing's processors than this: a busy machine


def of_rounds(measured, builds, references=None):
    """The rounds on every core as a slice table: a round is a process (its builds ran at
    once, on processors of their own), each build's n one slice at placement 0, where the
    build's code was linked. Builds of the very same bytes are one code, whichever tree."""
    codes, slices = {}, []
    for first, members in builds.codes(measured).items():
        codes[report_builds.file_name(first)] = {
            "platform": "native", "size": None, "sha256": None,
            "builds": [list(member) for member in members], "entry": {}}
        for member in members:
            for number, per_n in sorted(measured[member].items()):
                for order, (n, ns) in enumerate(sorted(per_n.items())):
                    slices.append({"process": number, "round": number,
                                   "processor": measured.placed.get(member, {}).get(number),
                                   "order": order, "start": float(order),
                                   "code": report_builds.file_name(first), "placement": 0,
                                   "n": n, "calls": 1, "seconds": ns * recurrence_fit.text_calls(n) * 1e-9})
    share, per_processor = measured.busy()
    run = {"harness": "rounds on every core", "processors": measured.processors,
           "rounds": measured.rounds, "least_time_per_n": measured.least_time,
           "seconds": measured.seconds, "others_share": share,
           "others_share_per_processor": {str(c): v for c, v in per_processor.items()},
           "busy": share is not None and share > BUSY, "busy_above": BUSY,
           "wall_budget": WALL_BUDGET}
    refs = {platform: report_builds.file_name(builds.code[key])
            for platform, key in (references or {}).items() if key in builds.code}
    return Table(slices, codes, refs, run)
