#!/usr/bin/env python3
"""The report's timing without a real benchmark: recorded rounds of a quiet
machine, of one busy processor and of a drifting machine decide the estimate
and the ranking; a fake microbenchmark that writes where it was allowed to run
shows each build pinned and moved across the processors from round to round."""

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
    """The rounds a 15-processor machine gave, each build placed as the report places it: noise
    the relative spread of one run, drift how much slower each round was than the one before,
    busy_cpu a processor that another process shared (its runs 40% slower), seen or not, and
    halved the processors whose core the host shared unseen (runs 1.85 times as long, as seen
    on a virtual machine)."""
    wobble = random.Random(seed)
    jobs = [(("gcc-12", name), None) for name in names]
    measured = timing_estimate.Measured(PROCESSORS, rounds, 0.1)
    for number in range(1, rounds + 1):
        for cpu, queue in report_timing.placement(jobs, PROCESSORS, number).items():
            for build_key, _ in queue:
                slow = ((1 + drift) ** (number - 1) * (1.4 if cpu == busy_cpu else 1.0)
                        * (1.85 if cpu in halved else 1.0))
                per_n = {n: TRUE_NS[build_key[1]] * slow * (1 + wobble.gauss(0, noise))
                         for n in range(24, 31)}
                others = 0.6 if cpu == busy_cpu and busy_seen else 0.0
                measured.add(build_key, number, per_n, cpu, others, 1.0)
    return measured


class Ranking(unittest.TestCase):
    def decide(self, names, **machine):
        builds = report_builds.Builds([Tree(names)], Tree.code)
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
        builds = report_builds.Builds([Tree(["fast", "slow"])], Tree.code)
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


class Rotation(unittest.TestCase):
    """The real scheduler on a fake microbenchmark: no time is measured, only where it ran."""

    def test_each_build_is_pinned_and_meets_every_processor(self):
        work = tempfile.mkdtemp(prefix="report-timing-")
        self.addCleanup(shutil.rmtree, work)
        processors = core_processors.one_per_core()[:3]
        jobs = []
        for name, ns in (("a", 1.0), ("b", 2.0), ("c", 3.0), ("d", 4.0), ("e", 5.0)):
            program = os.path.join(work, "fake-%s-%g" % (name, ns))
            shutil.copy(os.path.join(support.HERE, "fake_microbenchmark.py"), program)
            os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR)
            jobs.append((("fake", name), program))
        folder = report_folder.prepare(os.path.join(work, "report"))
        commands = []
        measured = report_timing.time_jobs(jobs, folder, len(processors), ["--benchmark_filter=/2[45]$"],
                                           processors, commands.append)
        self.assertEqual(len(commands), len(processors) * len(jobs))
        for index, (build_key, program) in enumerate(jobs):
            with self.subTest(build=build_key):
                placed = measured.placed[build_key]
                self.assertEqual(sorted(placed.values()), processors)  # each processor once
                with open(os.path.join(folder.path, report_builds.file_name(build_key) + ".json")) \
                        as file:
                    runs = json.load(file)["benchmarks"]
                for run in runs:
                    self.assertEqual(run["allowed"], [run["processor"]])
                    self.assertEqual(run["processor"], placed[run["round"]])
                ns = float(program.rsplit("-", 1)[1])
                self.assertEqual({round(v, 9) for r in measured[build_key].values() for v in r.values()},
                                 {ns})
        folder.finish()
        self.assertEqual(sorted(n for n in os.listdir(os.path.join(work, "report"))
                                if n.startswith("round-")), [])

    def test_a_run_that_passes_its_deadline_is_ended_and_named(self):
        work = tempfile.mkdtemp(prefix="report-timing-")
        self.addCleanup(shutil.rmtree, work)
        fast = os.path.join(work, "fake-fast-1")
        shutil.copy(os.path.join(support.HERE, "fake_microbenchmark.py"), fast)
        os.chmod(fast, os.stat(fast).st_mode | stat.S_IXUSR)
        pid_file = os.path.join(work, "hung.pid")
        hung = os.path.join(work, "hung")
        with open(hung, "w") as file:
            file.write("#!/bin/sh\necho $$ > %s\nexec sleep 60\n" % pid_file)
        os.chmod(hung, 0o755)
        jobs = [(("fake", "fast"), fast), (("fake", "hung"), hung)]
        folder = report_folder.prepare(os.path.join(work, "report"))
        processors = core_processors.one_per_core()[:2]
        with self.assertRaises(report_timing.Overdue) as raised:
            report_timing.time_jobs(jobs, folder, 1, [], processors, lambda command: None,
                                    deadline=1)
        self.assertEqual(raised.exception.build_key, ("fake", "hung"))
        self.assertIn("passed its deadline of 1 s", str(raised.exception))
        self.assertFalse(support.alive(support.read_pid(pid_file)))
        folder.abandon()


if __name__ == "__main__":
    unittest.main()
