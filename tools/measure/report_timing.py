"""The report's timing: every distinct code of a platform (timed_code) in one
process of its timing harness, fibonacci_timing, which takes turns among them
and their four placements in slices of a few milliseconds, so that a machine
whose speed drifts slows them all alike. One such process runs pinned on one
processor of each core at once, a process of each platform a round, the order
of the platforms turned from round to round and from processor to processor.
What it gives is the slice table: one record per slice, and what each code
is. What the slices say, build by build, is estimated in timing_estimate."""

import os
import statistics
import subprocess
import tempfile
import time

from measure import core_processors
from measure import processes
from measure import timed_code
import project_facts
from model import report_builds
from model.timing_estimate import WALL_BUDGET, Measured

ROUNDS = 6  # processes of each platform on each processor, each with its own mapping
QUICK_ROUNDS = 2
QUICK_SECONDS = 2.0  # a quick timing's seconds on each processor: the report's shape only
SLICE_MS = 2.0  # short beside the machine's changes of speed, which come minutes apart
PLATFORMS = ("native", "windows")


class Table:
    """The slice table: every slice of every process, each code with its builds, and where
    and when each process ran."""

    def __init__(self, codes, n, slice_ms, processors, rounds):
        self.codes, self.n, self.slice_ms = codes, n, slice_ms
        self.processors, self.rounds = processors, rounds
        self.slices = []  # the records of the slices, in each process's order
        self.processes = []  # {process, round, processor, platform, seconds, others_share, ...}
        self.seconds = 0.0

    def code_of(self, build_key):
        return next(c for c in self.codes.values() if build_key in c.builds)

    def references(self, trees):
        """{platform: the code id of the first of trees' optimised build on that platform}:
        the code the others are set against."""
        found = {}
        for tree in trees:
            code = self.code_of(report_builds.key(tree, tree.optimised()))
            found.setdefault(code.platform, code.id)
        return found

    def record(self, reference=None):
        """timing.json: the slices, the codes (each with its first process's addresses), the
        processes, and the reference code of each platform."""
        codes = {}
        for code_id, code in self.codes.items():
            first = next((p["entries"][code_id] for p in self.processes
                          if code_id in p["entries"]), {})
            codes[code_id] = dict(code.record(), entry=dict(first))
        return {"n": self.n, "text_calls": text_calls(self.n), "slice_ms": self.slice_ms, "processors": self.processors,
                "rounds": self.rounds, "seconds": self.seconds, "reference": reference,
                "codes": codes, "processes": self.processes, "slices": self.slices}

    def measured(self, builds):
        """The slices as the rounds the report's model reads until the estimate of the slices
        takes over: each process a round, each native build's figure in it the median of its
        code's ns per call of fibonacci (the calls that fibonacci(n) makes in the text) over the
        process's slices."""
        measured = Measured(self.processors, self.rounds, None)
        figures = {}
        for entry in self.slices:
            figures.setdefault((entry["process"], entry["code"]), []).append(
                entry["seconds"] * 1e9 / (entry["calls"] * text_calls(entry["n"])))
        for tree, build in builds.native:
            build_key = report_builds.key(tree, build)
            code_id = self.code_of(build_key).id
            for run in self.processes:
                values = figures.get((run["process"], code_id))
                if values:
                    measured.add(build_key, run["process"] + 1, {self.n: statistics.median(values)},
                                 run["processor"], run["others_share"], run["wall"])
        measured.seconds = self.seconds
        return measured


def text_calls(n):
    """The calls of fibonacci that fibonacci(n) makes by the text, itself included: 2 F(n+1) - 1."""
    previous, current = 0, 1
    for _ in range(n):
        previous, current = current, previous + current
    return 2 * current - 1


def harnesses(builds):
    """{platform: the timing harness of its first tree that has one}."""
    found = {}
    for tree in builds.trees:
        platform = "windows" if tree.windows else "native"
        if tree.timing_harness and platform not in found:
            found[platform] = tree.timing_harness
    return found


def schedule(sizes, processors, rounds, per_processor):
    """[(process, round, processor, platform, seconds)]: in each round each processor runs
    a process of each platform in turn, the order turned by round and by processor, so that
    a platform meets every processor first; each platform's share of per_processor seconds
    follows its number of codes."""
    platforms = [p for p in PLATFORMS if sizes.get(p)]
    total = sum(sizes[p] for p in platforms)
    plan = []
    for number in range(1, rounds + 1):
        for index, cpu in enumerate(processors):
            turn = (index + number - 1) % len(platforms)
            for platform in platforms[turn:] + platforms[:turn]:
                seconds = per_processor / rounds * sizes[platform] / total
                plan.append((len(plan), number, cpu, platform, seconds))
    return plan


def measure(builds, folder, quick, log, progress=None):
    """The slice table of every build of builds, timed on one processor of each core this
    process may use."""
    codes = timed_code.distinct(builds)
    found = harnesses(builds)
    missing = sorted({c.platform for c in codes.values()} - set(found))
    if missing:
        raise RuntimeError("no timing harness for the %s code in any tree" % " and ".join(missing))
    processors = core_processors.one_per_core()
    rounds = QUICK_ROUNDS if quick else ROUNDS
    n = project_facts.span("quick_timed_n" if quick else "timed_n")[0]
    table = Table(codes, n, SLICE_MS, processors, rounds)
    sizes = {}
    for code in codes.values():
        sizes[code.platform] = sizes.get(code.platform, 0) + 1
    plan = schedule(sizes, processors, rounds, QUICK_SECONDS if quick else WALL_BUDGET)
    with tempfile.TemporaryDirectory(prefix="fibonacci-timing-") as scratch:
        arguments = {}
        for code_id, code in codes.items():
            path = os.path.join(scratch, code_id + ".bin")
            with open(path, "wb") as file:
                file.write(code.code)
            arguments.setdefault(code.platform, []).append((code_id, path, "%x" % code.entry))
        run(plan, table, found, arguments, scratch, folder.log, log, progress)
    return table


def run(plan, table, found, arguments, scratch, errors_path, log, progress=None):
    """Runs the processes of plan, each processor's one after another, all processors at
    once, a round ending when all its processes have; their slices into table."""
    started = time.monotonic()
    with open(errors_path, "a") as errors:
        for number in sorted({p[1] for p in plan}):
            queues = {}
            for planned in plan:
                if planned[1] == number:
                    queues.setdefault(planned[2], []).append(planned)
            running = {}
            try:
                for queue in queues.values():
                    _start(queue, found, arguments, table.n, table.slice_ms, scratch, running,
                           log, errors)
                while running:
                    pid, status, usage = os.wait4(-1, 0)
                    if pid not in running:
                        continue
                    process, planned, out, since, before = running.pop(pid)
                    process.returncode = os.waitstatus_to_exitcode(status)
                    if process.returncode:
                        raise subprocess.CalledProcessError(process.returncode, process.args)
                    wall = time.monotonic() - since
                    others = core_processors.others_share(
                        before, core_processors.busy_seconds(), planned[2],
                        usage.ru_utime + usage.ru_stime, wall)
                    _read(out, planned, [c for c, _, _ in arguments[planned[3]]], table)
                    table.processes[-1].update(wall=wall, others_share=others)
                    if progress:
                        done, elapsed = len(table.processes), time.monotonic() - started
                        progress("timing", done, len(plan), elapsed * (len(plan) - done) / done)
                    _start(queues[planned[2]], found, arguments, table.n, table.slice_ms,
                           scratch, running, log, errors)
            finally:
                for process, *_ in running.values():
                    process.kill()
                    process.wait()
    table.processes.sort(key=lambda p: p["process"])
    table.slices.sort(key=lambda s: (s["process"], s["order"]))
    table.seconds = time.monotonic() - started


def _start(queue, found, arguments, n, slice_ms, scratch, running, log, errors):
    """Starts the next process of queue on its processor, if there is one."""
    if not queue:
        return
    planned = queue.pop(0)
    number, _, cpu, platform, seconds = planned
    out = os.path.join(scratch, "process-%d.txt" % number)
    command = [found[platform], out, str(n), "%.3f" % seconds, "%g" % slice_ms, str(number + 1)]
    for _, path, entry in arguments[platform]:
        command += [path, entry]
    log(["taskset", "-c", str(cpu)] + command)
    before = core_processors.busy_seconds()

    def pinned():
        os.sched_setaffinity(0, {cpu})
        processes.die_with_parent()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors,
                               preexec_fn=pinned)
    running[process.pid] = (process, planned, out, time.monotonic(), before)


def _read(out, planned, code_ids, table):
    """The slices and the copies' addresses that one process wrote, into table."""
    number, round_number, cpu, platform, seconds = planned
    entries, ran_on = {}, None
    with open(out) as file:
        lines = file.read().splitlines()
    os.remove(out)
    for line in lines:
        fields = line.split()
        if fields[0] == "entry":
            entries.setdefault(code_ids[int(fields[1])], {})[int(fields[2])] = int(fields[3], 16)
        elif fields[0] == "processor":
            ran_on = int(fields[1])
        elif fields[0] == "slice":
            table.slices.append({
                "process": number, "round": round_number, "processor": cpu,
                "order": int(fields[1]), "start": float(fields[2]),
                "code": code_ids[int(fields[3])], "placement": int(fields[4]), "n": table.n,
                "calls": int(fields[5]), "seconds": float(fields[6]),
                "cpu_seconds": float(fields[7])})
    table.processes.append({"process": number, "round": round_number, "processor": cpu,
                            "platform": platform, "planned_seconds": seconds,
                            "ran_on": ran_on, "entries": entries})
