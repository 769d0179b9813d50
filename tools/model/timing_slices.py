"""What the timing measured, as the estimator reads it: the slice table, one
record a slice of a few milliseconds in which one process ran one code at one
placement, and the codes, each the distinct bytes of fibonacci shared by one or
more builds."""

import gzip
import json

from model import recurrence_fit

PLACEMENTS = (0, 16, 32, 48)  # where a code's entry sits, mod 64
WALL_BUDGET = 50.0  # seconds the timing on each processor may take, the model's when a record has none
SLICE_FIELDS = ("process", "round", "processor", "order", "start", "code", "placement", "n",
                "calls", "seconds")


def ns_per_call(entry):
    """A slice's time per call of fibonacci, in ns: by the thread's processor time where the
    slice holds it (another process that preempts the harness takes none of it), else by the
    wall."""
    return (entry.get("cpu_seconds") or entry["seconds"]) / (
        entry["calls"] * recurrence_fit.text_calls(entry["n"])) * 1e9


class Table:
    """slices: [slice record]; codes: {code id: {"platform", "size", "sha256", "builds":
    [[tree, build]], "entry": {placement: address}}}; references: {platform: code id}, the
    default compiler's -O2 of each; controls: {platform: the code id of a second copy of its
    reference's bytes, timed as a code of its own}; run: how the timing ran, or None."""

    def __init__(self, slices, codes, references, run=None, controls=None):
        self.slices, self.codes, self.references, self.run = slices, codes, references, run
        self.controls = controls or {}

    @classmethod
    def from_json(cls, data):
        return cls(data["slices"], data["codes"], data["references"], data.get("run"),
                   data.get("controls"))

    def as_json(self):
        return {"slices": self.slices, "codes": self.codes, "references": self.references,
                "controls": self.controls, "run": self.run}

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
    """A slice table from its file: a report's timing.json.gz, or one as plain JSON."""
    with (gzip.open if path.endswith(".gz") else open)(path, "rt") as file:
        return Table.from_json(json.load(file))


BUSY = 0.03  # others took more of the timing's processors than this: a busy machine
