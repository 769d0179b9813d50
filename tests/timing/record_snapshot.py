#!/usr/bin/env python3
"""Writes recorded_rounds.json beside it: the rounds on every core of the gcc-12
builds in a report's model of version 1 (the committed snapshot of 2026-12-24,
docs/report/report.json at commit a492b47), read as a slice table, a round a
process. Its reference slices fall at two speeds, as the machine ran.

    record_snapshot.py [REPORT_JSON]"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from model import timing_slices  # noqa: E402

TREE = "gcc-12"


class Codes:
    """The snapshot's builds of the very same bytes, as report_builds tells them."""

    def __init__(self, model):
        self.code, seen = {}, {}
        for name, entry in model["trees"][TREE]["builds"].items():
            code = "".join(i["bytes"] for i in entry["code"]["instructions"])
            self.code[(TREE, name)] = seen.setdefault(code, (TREE, name))

    def codes(self, keys):
        groups = {}
        for key in keys:
            groups.setdefault(self.code[key], []).append(key)
        return groups


def main(path):
    with open(path) as file:
        model = json.load(file)
    run = model["timing_run"]
    measured = timing_slices.Measured(run["processors"], run["rounds"], run["least_time_per_n"])
    for name, entry in model["trees"][TREE]["builds"].items():
        timing = entry["timing"]
        own = timing["pooled_with"].index(name) * timing["rounds"]  # its rounds among the pooled
        for i, placed in enumerate(timing["per_round"][own:own + timing["rounds"]]):
            measured.add((TREE, name), placed["round"],
                         {int(n): v["samples"][i] for n, v in timing["per_n"].items()},
                         placed["processor"], placed["others_share"], 1.0)
    table = timing_slices.of_rounds(measured, Codes(model), {"native": (TREE, "opt")})
    with open(os.path.join(HERE, "recorded_rounds.json"), "w") as file:
        json.dump(table.as_json(), file, separators=(",", ":"))
        file.write("\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(HERE, "..", "..", "docs", "report", "report.json"))
