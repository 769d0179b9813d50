#!/usr/bin/env python3
"""The report's timing without a real benchmark: recorded rounds of a quiet
machine, of one busy processor and of a drifting machine decide the estimate
and the ranking; a fake timing harness that writes where it was allowed to run
shows each process pinned, every code of its platform interleaved in it at
every placement, and the platforms turned across the processors from round to
round."""

import collections
import json
import os
import random
import shutil
import stat
import tempfile
import unittest

import support
from measure import core_processors
from model import report_builds
import report_folder
from model import report_model
from render import report_time_table
from measure import report_timing
from measure import timed_code
from model import timing_estimate

Build = collections.namedtuple("Build", "name label")


class Tree:
    """One compiler's builds, each of its own code."""

    def __init__(self, names):
        self.name, self.windows = "gcc-12", False
        self.builds = [Build(name, "-" + name) for name in names]

    def code(self, build):
        return build.name


NAMES = ["fast", "next", "slow", "twin"]
TRUE_NS = {"fast": 0.210, "next": 0.214, "slow": 0.300, "twin": 0.2101}
PROCESSORS = list(range(15))


def recorded(names, rounds=12, noise=0.003, drift=0.0, busy_cpu=None, busy_seen=True,
             halved=(), seed=7):
    """The rounds a 15-processor machine gave, each build on another processor each round: noise
    the relative spread of one run, drift how much slower each round was than the one before,
    busy_cpu a processor that another process shared (its runs 40% slower), seen or not, and
    halved the processors whose core the host shared unseen (runs 1.85 times as long, as seen
    on a virtual machine)."""
    wobble = random.Random(seed)
    measured = timing_estimate.Measured(PROCESSORS, rounds, 0.1)
    for number in range(1, rounds + 1):
        for index, name in enumerate(names):
            build_key, cpu = ("gcc-12", name), PROCESSORS[(index + number - 1) % len(PROCESSORS)]
            slow = ((1 + drift) ** (number - 1) * (1.4 if cpu == busy_cpu else 1.0)
                    * (1.85 if cpu in halved else 1.0))
            per_n = {n: TRUE_NS[build_key[1]] * slow * (1 + wobble.gauss(0, noise))
                     for n in range(24, 31)}
            others = 0.6 if cpu == busy_cpu and busy_seen else 0.0
            measured.add(build_key, number, per_n, cpu, others, 1.0)
    return measured


class Ranking(unittest.TestCase):
    def decide(self, names, **machine):
        builds = report_builds.Builds([Tree(names)])
        samples = recorded(names, **machine)
        timings = timing_estimate.timings_of(samples, builds)
        busy = timing_estimate.is_busy(samples)
        return timings, report_model.fastest_finding(timings, builds, busy)

    def test_recorded_machines_decide_the_estimate_and_the_fastest(self):
        cases = [  # machine, builds, fastest, tied with, method begins, busy
            ({}, ["fast", "next", "slow"], "fast", [], "median of the per-round figures", False),
            ({"busy_cpu": 3}, ["fast", "next", "slow"], "fast", [],
             "median of the per-round figures, the 11 of 12 rounds", True),
            # Unseen: the slowed rounds are set apart by their figures alone.
            ({"busy_cpu": 3, "busy_seen": False}, ["fast", "next", "slow"], "fast", [],
             "median of the 11 of 12 rounds left when those slower", False),
            ({"halved": (1, 5, 8, 12, 13)}, ["fast", "next", "slow"], "fast", [],
             "median of the 9 of 12 rounds left when those slower", False),
            ({"drift": 0.03, "noise": 0.002}, ["fast", "next", "slow"], "fast", [],
             "median of the per-round figures", False),
            ({}, ["fast", "twin", "slow"], "fast", ["twin"], "median of the per-round figures",
             False),
            # Busy as well: the rounds paired are not enough where the intervals overlap.
            ({"drift": 0.03, "noise": 0.002, "busy_cpu": 3}, ["fast", "next", "slow"], "fast",
             ["next"], "median of the per-round figures, the 11 of 12 rounds", True),
        ]
        for machine, names, best, tied, method, busy in cases:
            with self.subTest(machine=machine, builds=names):
                timings, finding = self.decide(names, **machine)
                fast = timings[("gcc-12", "fast")]
                self.assertTrue(fast.method.startswith(method), fast.method)
                self.assertEqual(finding["build"], {"tree": "gcc-12", "build": best})
                self.assertEqual([b["build"] for b in finding["tied_with"]], tied)
                if not tied:
                    self.assertEqual(finding["runner_up"]["build"]["build"], "next")
                    self.assertTrue(finding["runner_up"]["distinguishable"])
                self.assertEqual(finding["busy"], busy)
                if not machine.get("drift"):
                    self.assertAlmostEqual(fast.value, TRUE_NS["fast"], delta=0.005 * 0.210)

    def test_a_drift_divides_out_of_the_rounds_paired(self):
        timings, _ = self.decide(["fast", "next"], drift=0.03, noise=0.002)
        fast, following = timings[("gcc-12", "fast")], timings[("gcc-12", "next")]
        self.assertTrue(fast.overlaps(following))  # apart, the intervals cannot tell them
        ratio, low, high, _ = fast.against(following)
        self.assertGreater(low, 1.0)
        self.assertAlmostEqual(ratio, 0.214 / 0.210, delta=0.005)

    def test_the_record_keeps_every_round_and_where_it_ran(self):
        builds = report_builds.Builds([Tree(["fast", "slow"])])
        samples = recorded(["fast", "slow"], busy_cpu=3)
        timings = timing_estimate.timings_of(samples, builds)
        data = json.loads(json.dumps(timing_estimate.record(samples, timings, builds)))
        self.assertTrue(data["busy"])
        self.assertAlmostEqual(data["others_share_per_processor"]["3"], 0.6)
        fast = data["builds"]["gcc-12-fast"]
        self.assertEqual(sorted(fast["per_n"]), [str(n) for n in range(24, 31)])
        rounds = fast["per_n"]["24"]["samples"]
        self.assertEqual([r["round"] for r in rounds], list(range(1, 13)))
        placed = samples.placed[("gcc-12", "fast")]
        self.assertEqual([r["processor"] for r in rounds], [placed[n] for n in range(1, 13)])
        self.assertEqual([r["used"] for r in rounds], [r["processor"] != 3 for r in rounds])
        self.assertAlmostEqual(data["processor_ratios"]["3"], 1.4, delta=0.01)
        self.assertAlmostEqual(data["processor_ratios"]["4"], 1.0, delta=0.01)
        self.assertIn("The rotation shows processors slower than the others, each run's figure "
                      "against its build's median: cpu 3 1.40x.",
                      report_time_table.machine_words(data))


class Interleaving(unittest.TestCase):
    """The real scheduler on a fake timing harness: no time is measured, only where and in
    which order each code ran."""

    def test_each_process_is_pinned_and_interleaves_every_code_at_every_placement(self):
        work = tempfile.mkdtemp(prefix="report-timing-")
        self.addCleanup(shutil.rmtree, work)
        processors = core_processors.one_per_core()[:3]
        figures = {"native": {"n1": 1.0, "n2": 2.0, "n3": 3.0}, "windows": {"w1": 4.0, "w2": 5.0}}
        arguments, codes = {}, {}
        for platform, by_code in figures.items():
            for code_id, ns in by_code.items():
                path = os.path.join(work, code_id)
                with open(path, "w") as file:
                    file.write("ns=%g" % ns)
                arguments.setdefault(platform, []).append((code_id, path, "0"))
                codes[code_id] = timed_code.Code(platform, ("ns=%g" % ns).encode(), 0)
        fake = os.path.join(support.HERE, "fake_timing.py")
        rounds, slice_ms = 4, 2.0
        # Five codes, twenty variants: three passes of each platform's in each process.
        plan = report_timing.schedule({"native": 3, "windows": 2}, processors, rounds,
                                      rounds * 3 * 20 * slice_ms / 1000)
        table = report_timing.Table(codes, 24, slice_ms, processors, rounds)
        commands = []
        report_timing.run(plan, table, {"native": fake, "windows": fake}, arguments, work,
                          os.path.join(work, "errors"), commands.append)
        self.assertEqual(len(commands), rounds * len(processors) * 2)
        self.assertEqual(len(table.processes), len(commands))
        firsts = collections.defaultdict(set)  # {platform: {(round, processor) where it led}}
        for run in table.processes:
            with self.subTest(process=run["process"]):
                self.assertEqual(run["ran_on"], run["processor"])
                slices = [s for s in table.slices if s["process"] == run["process"]]
                variants = {(c, p) for c in figures[run["platform"]] for p in (0, 16, 32, 48)}
                passes = [slices[i:i + len(variants)] for i in range(0, len(slices), len(variants))]
                self.assertEqual(len(passes), 3)
                for one in passes:  # every variant once a pass, in an order of its own
                    self.assertEqual(sorted((s["code"], s["placement"]) for s in one),
                                     sorted(variants))
                self.assertEqual(len({tuple((s["code"], s["placement"]) for s in one)
                                      for one in passes}), 3)
                self.assertEqual([s["order"] for s in slices], list(range(len(slices))))
                for entry in slices:
                    self.assertEqual((entry["round"], entry["processor"], entry["n"]),
                                     (run["round"], run["processor"], 24))
                    self.assertAlmostEqual(entry["seconds"] * 1e9 / entry["calls"],
                                           figures[run["platform"]][entry["code"]])
                addresses = [a for by_placement in run["entries"].values()
                             for a in by_placement.values()]
                self.assertEqual(len(set(addresses)), len(variants))
                for by_placement in run["entries"].values():
                    self.assertEqual({p: a % 64 for p, a in by_placement.items()},
                                     {p: p for p in (0, 16, 32, 48)})
                earlier = [p for p in table.processes if p["round"] == run["round"]
                           and p["processor"] == run["processor"] and p["process"] < run["process"]]
                if not earlier:
                    firsts[run["platform"]].add((run["round"], run["processor"]))
        # Each platform leads on every processor, and on half the processors of each round.
        for platform in figures:
            with self.subTest(platform=platform):
                self.assertEqual({cpu for _, cpu in firsts[platform]}, set(processors))
                for number in range(1, rounds + 1):
                    self.assertIn(len([r for r, _ in firsts[platform] if r == number]), (1, 2))
        data = json.loads(json.dumps(table.record({"native": "n1"})))
        self.assertEqual(data["reference"], {"native": "n1"})
        self.assertEqual(sorted(data["slices"][0]), sorted([
            "process", "round", "processor", "order", "start", "code", "placement", "n",
            "calls", "seconds", "cpu_seconds"]))
        self.assertEqual(os.listdir(work).count("errors"), 1)
        self.assertFalse([n for n in os.listdir(work) if n.startswith("process-")])

    def test_the_plan_shares_each_processor_by_the_codes_of_each_platform(self):
        plan = report_timing.schedule({"native": 3, "windows": 1}, [0, 2, 4], 2, 8.0)
        self.assertEqual([p[0] for p in plan], list(range(12)))
        for cpu in (0, 2, 4):
            mine = [p for p in plan if p[2] == cpu]
            self.assertAlmostEqual(sum(p[4] for p in mine), 8.0)
            self.assertAlmostEqual(sum(p[4] for p in mine if p[3] == "native"), 6.0)
            self.assertEqual({p[1] for p in mine}, {1, 2})
        alone = report_timing.schedule({"native": 5}, [1], 3, 6.0)
        self.assertEqual([(p[1], p[3], p[4]) for p in alone],
                         [(1, "native", 2.0), (2, "native", 2.0), (3, "native", 2.0)])


if __name__ == "__main__":
    unittest.main()
