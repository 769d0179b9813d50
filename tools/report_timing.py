"""The report's timing: every native build's Google Benchmark of fibonacci,
interleaved in rounds on one processor, and the time per call of each with its
interval, pooled over the builds of the very same code."""

import json
import os
import shutil
import statistics
import subprocess

import project_facts
import report_builds
from run_statistics import median_interval, paired_speed_up, spread

ROUNDS = 5  # each build is timed once a round
MAX_CV = 0.02  # spread above this: the machine was too noisy for the figure


def only(span):
    """Google Benchmark's filter of the n = first .. last, CMake's ranges."""
    first, last = project_facts.span(span)
    return "--benchmark_filter=/(%s)$" % "|".join(str(n) for n in range(first, last + 1))


FULL = ["--benchmark_min_time=0.03", only("timed_n")]
QUICK = ["--benchmark_min_time=0.001", only("quick_timed_n")]  # shape only


def measure(builds, folder, quick, log):
    """Runs every native build's microbenchmark, one at a time, in rounds: each round runs
    every build once, each round in another order, so that a drift of the machine falls on
    all alike. Writes <tree>-<build>.json, the runs of all rounds, each marked with its round;
    returns {build key: {round: {n: ns per call}}}."""
    rounds, settings = (2, QUICK) if quick else (ROUNDS, FULL)
    jobs = [(report_builds.key(tree, build), build.microbenchmark) for tree, build in builds.native]
    merged = {}
    # Every run on the same processor, so that no build gains from a move between them.
    pin = ["taskset", "-c", str(max(os.sched_getaffinity(0)))] if shutil.which("taskset") else []
    scratch = os.path.join(folder.path, "round.json")
    for number in range(1, rounds + 1):
        shift = (number - 1) * len(jobs) // rounds
        for build_key, program in jobs[shift:] + jobs[:shift]:
            # Its console report and its note on how the library was built go nowhere.
            command = pin + [program, "--benchmark_out=" + scratch,
                             "--benchmark_out_format=json"] + settings
            log(command)
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(scratch) as file:
                data = json.load(file)
            for entry in data["benchmarks"]:
                entry["round"] = number
            if build_key in merged:
                merged[build_key]["benchmarks"] += data["benchmarks"]
            else:
                merged[build_key] = data
    os.remove(scratch)
    samples = {}
    for build_key, data in merged.items():
        with open(folder.file(report_builds.file_name(build_key) + ".json"), "w") as file:
            json.dump(data, file, indent=1)
        samples[build_key] = per_call(data)
    return samples


def per_call(data):
    """{round: {n: ns per call}} from one build's Google Benchmark JSON."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    samples = {}
    for entry in data["benchmarks"]:
        if entry.get("run_type", "iteration") != "iteration":
            continue
        n = int(entry["name"].split("/")[1])
        # Processor time: a busy machine's waits do not count.
        nanoseconds = entry["cpu_time"] * scale[entry["time_unit"]]
        samples.setdefault(entry.get("round", 1), {})[n] = nanoseconds / entry["calls"]
    return samples


class Timing:
    """The time per call of one build's fibonacci, over the rounds; builds of the very same
    machine code are pooled."""

    def __init__(self, rounds):
        self.rounds = rounds  # [{n: ns per call}], one per round, pooled builds' all together
        self.figures = [statistics.median(per_n.values()) for per_n in rounds]
        self.value = statistics.median(self.figures)
        self.low, self.high, self.coverage = median_interval(self.figures)
        ns = sorted(rounds[0])
        self.medians = {n: statistics.median(r[n] for r in rounds) for n in ns}
        self.spreads = {n: spread([r[n] for r in rounds]) for n in ns}

    def overlaps(self, other):
        return self.low <= other.high and other.low <= self.high


def timings_of(samples, builds):
    """{build key: Timing}, pooled over the builds of the very same code."""
    result = {}
    for members in builds.groups(samples).values():
        pooled = Timing([samples[k][number] for k in members for number in sorted(samples[k])])
        for build_key in members:
            result[build_key] = pooled
    return result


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
