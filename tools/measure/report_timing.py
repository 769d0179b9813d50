"""The report's timing: every native build's Google Benchmark of fibonacci, on
every core at once, each build pinned to one processor and moved to another
from round to round, with what other processes took of each processor. What
the rounds give, build by build, is estimated in timing_estimate."""

import json
import math
import os
import subprocess
import threading
import time

from measure import processes
from measure import core_processors
import project_facts
from model import report_builds
from model.timing_estimate import WALL_BUDGET, Measured

ROUNDS = 12  # each build is timed once a round, each round on another processor
QUICK_ROUNDS = 2
LEAST_TIME = (0.03, 0.1)  # Google Benchmark's least time per n: never less, little gained beyond
PER_N = 1.9  # a benchmark's seconds for each n over its least time: it estimates iterations first


class Overdue(RuntimeError):
    """A build's run that passed its deadline, and was ended."""

    def __init__(self, build_key, seconds):
        super().__init__("%s %s: a run passed its deadline of %d s" % (build_key + (seconds,)))
        self.build_key, self.seconds = build_key, seconds


def only(span):
    """Google Benchmark's filter of the n = first .. last, CMake's ranges."""
    first, last = project_facts.span(span)
    return "--benchmark_filter=/(%s)$" % "|".join(str(n) for n in range(first, last + 1))


FILTER = only("timed_n")
NS = project_facts.span("timed_n")[1] - project_facts.span("timed_n")[0] + 1
QUICK = ["--benchmark_min_time=0.001", only("quick_timed_n")]  # shape only


def least_time(jobs, rounds, processors):
    """The least time per n that keeps the timing within WALL_BUDGET, between LEAST_TIME."""
    per_processor = math.ceil(jobs / max(processors, 1))
    seconds = WALL_BUDGET / (rounds * per_processor * NS * PER_N)
    return min(max(seconds, LEAST_TIME[0]), LEAST_TIME[1])


def measure(builds, folder, quick, log, progress=None, deadline=None):
    """Times every native build's microbenchmark (see time_jobs) on one processor of each
    core this process may use; deadline: the seconds one run may take."""
    jobs = [(report_builds.key(tree, build), build.microbenchmark) for tree, build in builds.native]
    processors = core_processors.one_per_core()
    rounds = QUICK_ROUNDS if quick else ROUNDS
    least = least_time(len(jobs), rounds, len(processors))
    settings = QUICK if quick else ["--benchmark_min_time=%g" % least, FILTER]
    return time_jobs(jobs, folder, rounds, settings, processors, log, progress,
                     None if quick else least, deadline)


def placement(jobs, processors, number):
    """{processor: [job]} of round number (from 1): job j on processor (j + number - 1) mod
    their count, so that over as many rounds as processors each job meets each; the order on
    each processor turns too, so that no job is always first."""
    queues = {cpu: [] for cpu in processors}
    for index, job in enumerate(jobs):
        queues[processors[(index + number - 1) % len(processors)]].append(job)
    for cpu, queue in queues.items():
        turn = (number - 1) % len(queue) if queue else 0
        queues[cpu] = queue[turn:] + queue[:turn]
    return queues


def time_jobs(jobs, folder, rounds, settings, processors, log, progress=None, least=None,
              deadline=None):
    """Runs each (build key, microbenchmark) once a round, all processors at once, each run
    pinned to its processor; a round ends when all its runs have. Writes <build>.json, the runs
    of all rounds, each marked with its round, processor and others' share of it; returns the
    Measured. A run that passes deadline seconds is ended, and Overdue raised."""
    measured = Measured(processors, rounds, least)
    for build_key, _ in jobs:  # in the builds' order, whichever run ends first
        for table in (measured, measured.placed, measured.others, measured.walls):
            table[build_key] = {}
    merged = {}
    scratch = {cpu: folder.file("round-cpu%d.json" % cpu) for cpu in processors}
    started, done, total = time.monotonic(), 0, rounds * len(jobs)
    with open(folder.log, "a") as errors:
        for number in range(1, rounds + 1):
            queues = placement(jobs, processors, number)
            running = {}
            try:
                for cpu in processors:
                    _start(queues[cpu], cpu, scratch[cpu], settings, running, log, errors,
                           deadline)
                while running:
                    pid, status, usage = os.wait4(-1, 0)
                    if pid not in running:
                        continue
                    process, (build_key, program), cpu, since, before = running.pop(pid)
                    process.returncode = os.waitstatus_to_exitcode(status)
                    wall = time.monotonic() - since
                    process.deadline.cancel()
                    if process.overdue:
                        raise Overdue(build_key, deadline)
                    if process.returncode:
                        raise subprocess.CalledProcessError(process.returncode, process.args)
                    others = core_processors.others_share(
                        before, core_processors.busy_seconds(), cpu,
                        usage.ru_utime + usage.ru_stime, wall)
                    with open(scratch[cpu]) as file:
                        data = json.load(file)
                    for entry in data["benchmarks"]:
                        entry.update(round=number, processor=cpu, others_share=others)
                    if build_key in merged:
                        merged[build_key]["benchmarks"] += data["benchmarks"]
                    else:
                        merged[build_key] = data
                    measured.add(build_key, number, per_call(data)[number], cpu, others, wall)
                    done += 1
                    if progress:
                        elapsed = time.monotonic() - started
                        progress("timing", done, total, elapsed * (total - done) / done)
                    _start(queues[cpu], cpu, scratch[cpu], settings, running, log, errors,
                           deadline)
            finally:
                for process, *_ in running.values():
                    process.deadline.cancel()
                    process.kill()
                    process.wait()
    measured.seconds = time.monotonic() - started
    for path in scratch.values():
        if os.path.exists(path):
            os.remove(path)
    for build_key, data in merged.items():
        with open(folder.file(report_builds.file_name(build_key) + ".json"), "w") as file:
            json.dump(data, file, indent=1)
    return measured


def _start(queue, cpu, scratch, settings, running, log, errors, deadline=None):
    """Starts the next run of queue on processor cpu, if there is one."""
    if not queue:
        return
    build_key, program = queue.pop(0)
    # Its console report goes nowhere; what it says when it fails, to the log.
    command = [program, "--benchmark_out=" + scratch, "--benchmark_out_format=json"] + settings
    log(["taskset", "-c", str(cpu)] + command)
    before = core_processors.busy_seconds()

    def pinned():
        os.sched_setaffinity(0, {cpu})
        processes.die_with_parent()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors,
                               preexec_fn=pinned)
    process.overdue = False

    def overdue():
        process.overdue = True
        process.kill()  # its wait ends, and its status says why
    process.deadline = threading.Timer(deadline or 0, overdue)
    if deadline:
        process.deadline.start()
    running[process.pid] = (process, (build_key, program), cpu, time.monotonic(), before)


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
