"""The report's timing: every distinct code of a platform (timed_code) in one
process of its timing harness, fibonacci_timing, which takes turns among them
and their four placements in slices of a few milliseconds, so that a machine
whose speed drifts slows them all alike. One such process runs pinned on one
processor of each core at once, a process of each platform a round, the order
of the platforms turned from round to round and from processor to processor.
What it gives is the slice table: one record per slice, and what each code
is. What the slices say, build by build, is estimated in timing_estimate."""

import os
import shutil
import subprocess
import sys
import threading
import time

from measure import code_reach
from measure import core_processors
from measure import processes
from measure import program_run
from measure import timed_code
import printable
import project_facts
from model import recurrence_fit
from model import timing_slices

ROUNDS = 8  # epochs at most: a round of processes of each platform on each processor
LEAST_ROUNDS = 4  # epochs at least, before the stop rule is asked
QUICK_ROUNDS = 2
WALL_BUDGET = timing_slices.WALL_BUDGET  # seconds the processes on each processor may take
QUICK_SECONDS = 2.0  # a quick timing's seconds on each processor: the report's shape only
STARTING = 0.25  # a process's seconds beyond its slices: starting, mapping and checking the
# copies, the pass that warms them up, the last pass begun in time
SLICE_MS = 2.0  # short beside the machine's changes of speed, which come minutes apart
MOST_SLICES = 160000  # on many processors each times less: the estimate's time follows the
# slices' number, and longer slices pair worse (neighbours further apart in time)
PLATFORMS = ("native", "windows")


class Overdue(RuntimeError):
    """A build whose code kept a timing process past its deadline, which was ended."""

    def __init__(self, build_key, seconds):
        super().__init__("%s %s: a run passed its deadline of %d s" % (build_key + (seconds,)))
        self.build_key, self.seconds = build_key, seconds


class Died(RuntimeError):
    """Codes with which the timing harness dies even alone: {code id: how}."""

    def __init__(self, codes):
        super().__init__("; ".join(codes.values()))
        self.codes = codes


ALONE = 60  # seconds one code may take alone, checked and timed for a moment, before it is blamed


def harnesses(builds):
    """{platform: the timing harness of its first tree that has one}, for native code the
    first of this machine's own kind of code where there is one: a compiler may build
    another machine's (-m32), and its harness with it."""
    found = {}
    for tree in builds.trees:
        if tree.timing_harness:
            found.setdefault("windows" if tree.windows else "native", []).append(
                tree.timing_harness)
    try:
        own = code_reach.kind(sys.executable)
    except OSError:  # no interpreter's file to read: the first harness, as before
        own = None
    return {platform: ([h for h in paths if platform == "windows" or code_reach.kind(h) == own]
                       or paths)[0] for platform, paths in found.items()}


def harness_kinds(found):
    """{platform: the kind of code its harness runs}, of the harnesses that are binaries of
    a kind code_reach knows (a stand-in script runs whatever it is given)."""
    kinds = {platform: code_reach.kind(path) for platform, path in found.items()}
    return {platform: kind for platform, kind in kinds.items() if kind in code_reach.RULES}


def schedule(sizes, processors, rounds, per_processor, starting=STARTING):
    """[(process, round, processor, platform, seconds)]: in each round each processor runs
    a process of each platform in turn, the order turned by round and by processor, so that
    a platform meets every processor first; each platform's share of per_processor seconds
    follows its number of codes, less what starting a process takes."""
    platforms = [p for p in PLATFORMS if sizes.get(p)]
    total = sum(sizes[p] for p in platforms)
    plan = []
    for number in range(1, rounds + 1):
        for index, cpu in enumerate(processors):
            turn = (index + number - 1) % len(platforms)
            for platform in platforms[turn:] + platforms[:turn]:
                seconds = per_processor / rounds * sizes[platform] / total - starting
                plan.append((len(plan), number, cpu, platform, max(seconds, starting)))
    return plan


def per_processor(processors, quick):
    """The seconds each processor times: WALL_BUDGET, or less where the processors would make
    more than MOST_SLICES slices."""
    if quick:
        return QUICK_SECONDS
    return min(WALL_BUDGET, MOST_SLICES * SLICE_MS / 1000 / max(len(processors), 1))


CONTROL = "-control"  # the id of a second copy of a reference's bytes, after the reference's


def with_controls(codes, references):
    """codes, and for each platform's reference code a second copy of its bytes timed as a
    code of its own, which no build names: the identical-code control. {platform: its id}."""
    controls = {}
    for platform, code_id in references.items():
        if code_id in codes:
            original = codes[code_id]
            copy = timed_code.Code(original.platform, original.code, original.entry)
            controls[platform] = code_id + CONTROL
            codes[code_id + CONTROL] = copy
    return controls


def measure(builds, folder, quick, log, progress=None, references=None, deadline=None,
            enough=None):
    """The slice table (timing_slices.Table) of every build of builds, timed on one processor
    of each core this process may use; references: {platform: the build key whose code the
    others are set against}, another build's code where its own is not timed; deadline: the
    seconds a process may take beyond its timing, past which Overdue names the build whose
    code kept it; enough(table): whether the epochs so far are enough, asked after each from
    LEAST_ROUNDS on (the stop rule). A build whose code is refused, or with which the harness
    dies even alone, is not timed, the others are; with none left, the table holds no slice.
    Each reference's bytes are timed twice, the second copy the identical-code control."""
    found = harnesses(builds)
    codes, refused = timed_code.distinct(builds, harness_kinds(found))
    _not_timed(folder, refused)
    missing = sorted({c.platform for c in codes.values()} - set(found))
    if missing:
        raise RuntimeError("no timing harness for the %s code in any tree" % " and ".join(missing))
    processors = core_processors.one_per_core()
    rounds = QUICK_ROUNDS if quick else ROUNDS
    n = project_facts.span("quick_timed_n" if quick else "timed_n")[0]
    of = {key: code_id for code_id, code in codes.items() for key in code.builds}
    intended = {p: of[k] for p, k in (references or {}).items() if k in of}
    controls = with_controls(codes, intended)
    slices, ran, seconds, asked = [], [], 0.0, None
    # In the report's own folder, whose next run clears what a run killed there left.
    scratch = os.path.join(folder.path, SCRATCH)
    try:
        while codes:
            for code_id in controls.values():  # a control goes with its reference
                if code_id[:-len(CONTROL)] not in codes:
                    codes.pop(code_id, None)
            sizes = {}
            for code in codes.values():
                sizes[code.platform] = sizes.get(code.platform, 0) + 1
            plan = schedule(sizes, processors, rounds, per_processor(processors, quick),
                            0.0 if quick else STARTING)
            for name in ["alone.txt"] + ["process-%d.txt" % p[0] for p in plan]:
                _listed(folder, name)
            arguments = {}
            for code_id, code in codes.items():
                with open(_listed(folder, code_id + ".bin"), "wb") as file:
                    file.write(code.code)
                arguments.setdefault(code.platform, []).append(
                    (code_id, os.path.join(scratch, code_id + ".bin"), "%x" % code.entry))
            blame = {code_id: (code.builds or codes[code_id[:-len(CONTROL)]].builds)[0]
                     for code_id, code in codes.items()}
            live = {p: c for p, c in controls.items() if c in codes}

            def stop(slices, ran, seconds, live=live):
                return table_of(codes, slices, ran, intended, processors, rounds, seconds,
                                controls=live)
            asked = (lambda *done: enough(stop(*done))) if enough and not quick else None
            try:
                slices, ran, seconds = run(plan, found, arguments, n, SLICE_MS, scratch,
                                           folder.log, log, progress, (deadline, blame),
                                           asked)
                break
            except Died as died:
                left = {key: why for code_id, why in died.codes.items()
                        for key in codes.pop(code_id).builds}
                _not_timed(folder, left)
                refused.update(left)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    of = {key: code_id for code_id, code in codes.items() for key in code.builds}
    chosen = {}
    for platform, key in (references or {}).items():
        mine = [c for c in codes.values() if c.platform == platform and c.builds]
        ordered = [c for c in mine if any(k[0] == key[0] for k in c.builds)] + mine
        chosen[platform] = of[key] if key in of else ordered[0].id if ordered else None
        if chosen[platform] and key not in of:
            with open(folder.log, "a") as errors:
                errors.write("timing: the reference, %s %s, is not timed; the %s code is set "
                             "against %s %s's instead\n" % (key + (platform,) + tuple(
                                 codes[chosen[platform]].builds[0])))
    # A control is a copy of its platform's reference as timed, or none.
    kept = {p: c for p, c in controls.items()
            if c in codes and chosen.get(p) == c[:-len(CONTROL)]}
    for code_id in set(controls.values()) - set(kept.values()):
        codes.pop(code_id, None)
        slices[:] = [entry for entry in slices if entry["code"] != code_id]
    table = table_of(codes, slices, ran, {p: c for p, c in chosen.items() if c},
                     processors, rounds, seconds, controls=kept)
    epochs = len({p["round"] for p in ran})
    table.run["epochs"] = {
        "planned": rounds, "ran": epochs, "least": LEAST_ROUNDS if asked else rounds,
        "rule": "stop_when_narrow" if asked else "fixed",
        "stopped": "narrow" if epochs < rounds else "budget"}
    table.run["refused"] = [[list(key), why] for key, why in refused.items()]
    return table


SCRATCH = "timing-scratch"  # the folder, in the report's, of the code files and the processes' output


def _listed(folder, name):
    """The path of name in the report folder's scratch folder, listed as the report's."""
    return folder.file(SCRATCH + "/" + name)


def _not_timed(folder, refused):
    """Says in the report's log why each build of refused, {build key: why}, is not timed."""
    with open(folder.log, "a") as errors:
        for key, why in refused.items():
            errors.write("timing: %s %s: %s; that build is not timed\n" % (key + (why,)))


def table_of(codes, slices, ran, references, processors, rounds, seconds, length=SLICE_MS,
             controls=None):
    """The slice table: the slices, each code with its builds and its first process's
    addresses, and how the timing ran, with what other processes took of its processors."""
    records = {}
    for code_id, code in codes.items():
        first = next((p["entries"][code_id] for p in ran if code_id in p["entries"]), {})
        records[code_id] = dict(code.record(), entry=dict(first))
    taken, wall = {}, {}
    for process in ran:
        if process["others_share"] is not None:
            cpu = process["processor"]
            taken[cpu] = taken.get(cpu, 0.0) + process["others_share"] * process["wall"]
            wall[cpu] = wall.get(cpu, 0.0) + process["wall"]
    share = sum(taken.values()) / sum(wall.values()) if wall else None
    n = slices[0]["n"] if slices else None
    run_record = {
        "processors": processors, "rounds": rounds, "processes": len(ran),
        "slices": len(slices), "seconds": seconds, "n": n,
        "text_calls": recurrence_fit.text_calls(n) if n is not None else None,
        "slice_ms": length, "least_time_per_n": None, "others_share": share,
        "others_share_per_processor": {str(c): taken[c] / wall[c] for c in wall},
        "busy": share is not None and share > timing_slices.BUSY,
        "busy_above": timing_slices.BUSY, "wall_budget": WALL_BUDGET, "each_process": ran}
    return timing_slices.Table(slices, records, references, run_record, controls)


def leave_out(table, trees):
    """Takes the builds of the trees named out of table, a timing_slices.Table, and every
    code, slice and reference that only they had."""
    controls = set(table.controls.values())
    for code_id in list(table.codes):
        if code_id in controls:
            continue
        record = table.codes[code_id]
        record["builds"] = [b for b in record["builds"] if b[0] not in trees]
        if not record["builds"]:
            del table.codes[code_id]
    for platform, code_id in list(table.controls.items()):
        if table.references.get(platform) not in table.codes:
            del table.codes[code_id], table.controls[platform]
    table.slices[:] = [entry for entry in table.slices if entry["code"] in table.codes]
    if table.run and "refused" in table.run:
        table.run["refused"] = [r for r in table.run["refused"] if r[0][0] not in trees]
    for platform in [p for p, code in table.references.items() if code not in table.codes]:
        del table.references[platform]


def run(plan, found, arguments, n, length, scratch, errors_path, log, progress=None,
        overdue=(None, None), enough=None):
    """Runs the processes of plan, each processor's one after another, all processors at
    once, a round ending when all its processes have: (their slices, each process's record,
    the seconds it all took). overdue: (the seconds a process may take beyond its timing,
    {code id: the build key to blame}, and the seconds one code may take alone, ALONE by
    default); a process past them is ended, and Overdue raised. enough(slices, ran, seconds):
    whether to stop after a round, asked from the LEAST_ROUNDS-th on."""
    slices, ran = [], []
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
                    _start(queue, found, arguments, n, length, scratch, running, log, errors,
                           overdue[0])
                while running:
                    pid, status, usage = os.wait4(-1, 0)
                    if pid not in running:
                        continue
                    process, planned, out, since, before = running.pop(pid)
                    process.returncode = os.waitstatus_to_exitcode(status)
                    process.deadline.cancel()
                    if process.overdue:
                        raise _blamed(found[planned[3]], arguments[planned[3]], n, scratch,
                                      overdue)
                    if process.returncode:
                        raise _died(found[planned[3]], arguments[planned[3]], n, scratch,
                                    process.returncode, (tuple(overdue) + (ALONE,))[2])
                    wall = time.monotonic() - since
                    others = core_processors.others_share(
                        before, core_processors.busy_seconds(), planned[2],
                        usage.ru_utime + usage.ru_stime, wall)
                    ran.append(_read(out, planned, [c for c, _, _ in arguments[planned[3]]], n,
                                     slices))
                    ran[-1].update(wall=wall, others_share=others)
                    if progress:
                        done, elapsed = len(ran), time.monotonic() - started
                        progress("timing", done, len(plan), elapsed * (len(plan) - done) / done)
                    _start(queues[planned[2]], found, arguments, n, length, scratch, running,
                           log, errors, overdue[0])
            finally:
                for process, *_ in running.values():
                    process.deadline.cancel()
                    process.kill()
                    process.wait()
            if enough and number >= LEAST_ROUNDS and number < max(p[1] for p in plan) \
                    and enough(sorted(slices, key=lambda s: (s["process"], s["order"])),
                               sorted(ran, key=lambda p: p["process"]),
                               time.monotonic() - started):
                break
    ran.sort(key=lambda p: p["process"])
    slices.sort(key=lambda s: (s["process"], s["order"]))
    return slices, ran, time.monotonic() - started


def _start(queue, found, arguments, n, length, scratch, running, log, errors, deadline=None):
    """Starts the next process of queue on its processor, if there is one: fibonacci(n) in
    slices of length milliseconds, ended where it runs deadline seconds beyond its timing."""
    if not queue:
        return
    planned = queue.pop(0)
    number, _, cpu, platform, seconds = planned
    out = os.path.join(scratch, "process-%d.txt" % number)
    command = [found[platform], out, str(n), "%.3f" % seconds, "%.3f" % length, str(number + 1)]
    for _, path, entry in arguments[platform]:
        command += [path, entry]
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
    process.deadline = threading.Timer(seconds + (deadline or 0), overdue)
    if deadline:
        process.deadline.start()
    running[process.pid] = (process, planned, out, time.monotonic(), before)


def _blamed(harness, codes, n, scratch, overdue):
    """The Overdue of the first build of the first of codes [(code id, file, entry)] that
    keeps the harness past its seconds alone; a RuntimeError where none does."""
    deadline, blame, alone = (tuple(overdue) + (ALONE,))[:3]
    out = os.path.join(scratch, "alone.txt")
    for code_id, path, entry in codes:
        try:
            subprocess.run([harness, out, str(n), "0.001", "%g" % SLICE_MS, "1", path, entry],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=alone)
        except subprocess.TimeoutExpired:
            return Overdue(blame[code_id], deadline)
    return RuntimeError("a timing process passed its deadline of %d s, though each of its codes "
                        "alone ends in time" % deadline)


def _died(harness, codes, n, scratch, status, alone=ALONE):
    """The Died of the codes of [(code id, file, entry)] with which the harness, given each
    alone, ends otherwise than well, as it did with them all (status); a RuntimeError where
    it runs each of them alone."""
    out = os.path.join(scratch, "alone.txt")
    found = {}
    for code_id, path, entry in codes:
        try:
            alone_run = subprocess.run(
                [harness, out, str(n), "0.001", "%g" % SLICE_MS, "1", path, entry],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=alone,
                preexec_fn=processes.die_with_parent)
        except subprocess.TimeoutExpired:
            continue  # not the one that ended it
        if alone_run.returncode:
            said = alone_run.stderr.strip().splitlines()[-1:]
            found[code_id] = "the timing harness %s with its code alone%s" % (
                program_run.status_problem(alone_run.returncode),
                "".join(": " + printable.shown(line) for line in said))
    if found:
        return Died(found)
    return RuntimeError("a timing process %s, though it runs each of its codes alone: %s" % (
        program_run.status_problem(status), harness))


def _read(out, planned, code_ids, n, slices):
    """The record of one process, with its copies' addresses; its slices onto slices."""
    number, round_number, cpu, platform, seconds = planned
    entries, ran_on, stack = {}, None, None
    with open(out) as file:
        lines = file.read().splitlines()
    os.remove(out)
    for line in lines:
        fields = line.split()
        if fields[0] == "entry":
            entries.setdefault(code_ids[int(fields[1])], {})[int(fields[2])] = int(fields[3], 16)
        elif fields[0] == "processor":
            ran_on = int(fields[1])
        elif fields[0] == "stack":
            stack = int(fields[1], 16)
        elif fields[0] == "slice":
            slices.append({
                "process": number, "round": round_number, "processor": cpu,
                "order": int(fields[1]), "start": float(fields[2]),
                "code": code_ids[int(fields[3])], "placement": int(fields[4]), "n": n,
                "calls": int(fields[5]), "seconds": float(fields[6]),
                "cpu_seconds": float(fields[7])})
    return {"process": number, "round": round_number, "processor": cpu, "platform": platform,
            "planned_seconds": seconds, "ran_on": ran_on, "entries": entries, "stack": stack}
