"""The runner's result: one plain document that holds every run, every figure
derived from the runs and every verdict, each computed once, here. The text
summary is rendered from it (run_summary), --json saves it (result_file) and
compare.py reads it back through the same reader.

It is built anew from what has been measured so far each time it is saved:
after every run, after the counts and at the end.
"""

import math
import statistics

from model import busy_verdict
from model import machine_block
from model import run_statistics as stats
from model import speed_change

SCHEMA = "fibonacci-result"  # the envelope of every result saved
SCHEMA_VERSION = 7  # 3 and 4 held the version alone as "schema"
OLDER = (3, 4, 5, 6)  # the versions read: 3 without each program's speed_change, 5 and before
# without the machine's block, 6 and before without plan.timing (every one timed by its lines)
# How the runs were made (plan.timing): each line timed as it arrived, on a terminal, by the
# runner; or each program run whole where the runner cannot go (Windows: no terminal, no /proc),
# its output checked at its end, only its figure and its wall time kept.
BY_LINES, WHOLE_RUNS = "lines", "whole runs"
TIMINGS = (BY_LINES, WHOLE_RUNS)
AGREEMENT = 0.01  # the indices' processor times must add up to the figure within this share
MIN_PAIRS = 3  # paired runs needed for an interval of the speed-up
# A figure is the processor time that /proc shows within this share and these seconds (its
# ticks, the start-up before the program's first clock reading); beyond, it is not the time.
FIGURE_SHARE, FIGURE_SECONDS = 0.05, 0.05


def finite(value):
    """value with every number that is not finite replaced by None: the JSON stays strict."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: finite(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [finite(item) for item in value]
    return value


def _medians(series):
    """The median of each index over the series, one a run."""
    return [statistics.median(times) for times in zip(*series)]


def figure_problem(run):
    """Why a run's figure cannot be its processor time, or None: natively both are, and
    the figure must agree with the processor time read from /proc as its lines arrived."""
    cpu = run["index_cpu_seconds"]
    if run["problem"] or run["figure"] is None or not cpu or len(cpu) != len(run["index_seconds"]):
        return None
    spent = sum(cpu)
    if abs(run["figure"] - spent) <= FIGURE_SECONDS + FIGURE_SHARE * spent:
        return None
    return ("its figure, %.6f s, is not the %.3f s of processor time read from /proc (beyond "
            "%g%% and %g s): the figure is not the time it took" % (
                run["figure"], spent, 100 * FIGURE_SHARE, FIGURE_SECONDS))


def left_words(run):
    """What a run left running, which the runner ended, in words; None where nothing."""
    if not run["left_running"]:
        return None
    return "left %s running; ended %s" % (
        "a background process" if run["left_running"] == 1
        else "%d background processes" % run["left_running"],
        "it" if run["left_running"] == 1 else "them") + (
        ": %s" % ", ".join(run["left_processes"]) if run["left_processes"] else "")


def judged(run):
    """run, its figure checked against the processor time that was measured. A run that left
    work running is not sound: the program did something besides the benchmark, on the
    machine that timed it."""
    problem = figure_problem(run) or (None if run["problem"] else left_words(run))
    return dict(run, problem=problem) if problem else run


def missing_speed_up(first, other):
    """Why there is no speed-up of the first program over the other, in words."""
    for program in (first, other):
        if not program["sound_runs"]:
            return "no speed-up of %s over %s: %s has no sound run" % (
                first["name"], other["name"], program["name"])
    return ("no speed-up of %s over %s: the median figure of %s is 0.000000 s, nothing to divide "
            "by" % (first["name"], other["name"], first["name"]))


def sound(runs):
    return [run for run in runs if run["problem"] is None]


def counted_what(counts):
    """Where a program's counted growth comes from, in words."""
    if counts["kind"] == "program":
        return "the whole run, counted to index %d and projected" % counts["last_counted"]
    return "fibonacci(%d) to fibonacci(%d) of the .exe's own code" % (
        counts["counted"][0]["n"], counts["n"])


def calls_growth(counts):
    """The growth per index of a program's real calls: over the last indices where a
    recurrence projects them, else over the last two counted; None where none is known."""
    series = counts.get("per_index", {}).get("calls")
    if series and any(series):
        return stats.Growth([float(v) for v in series]).value
    calls = [record.get("calls") for record in counts["counted"]][-3:]
    if len(calls) == 3 and None not in calls and calls[0] > 0:
        return (calls[-1] / calls[-3]) ** 0.5  # two apart: odd and even indices may differ
    return None


def work_verdict(counts):
    """The work verdict of a program's counts, or None where it was not counted."""
    if not counts:
        return None
    share = counts["calls"] / counts["text_calls"] if counts["calls"] is not None else None
    if share is None and not any(record.get("calls") for record in counts["counted"]):
        share = 0.0
    return stats.work_verdict(counts.get("growth"), calls_growth(counts), share,
                              counted_what(counts))


def unverified(document):
    """The programs whose work was counted and cannot be verified."""
    return [program["name"] for program in document["programs"]
            if (program["work_verdict"] or {}).get("outcome") == "unverified"]


def expected_growth(counts):
    """(growth, where it comes from) that a program's work predicts over the last indices."""
    if counts and counts.get("growth"):
        return counts["growth"], "its counted instructions"
    return stats.GOLDEN_RATIO, ("the golden ratio: its counts predict none" if counts
                                else "the golden ratio: no counts")


def timing_words(plan):
    """How the runs were made, in words."""
    if plan["timing"] == WHOLE_RUNS:
        return "whole runs, no line timing: each program run whole, its output checked at its " \
            "end; its own figure and the wall time kept, no time of an index"
    return "each line timed as it arrived"


def program_entry(name, runs, planned, counts, whole=False):
    """One program: its runs as measured, and what its sound runs add up to; whole: made by
    whole runs, which time no index, so that only the figures and the wall times are summed."""
    runs = [dict(run, machine=run.get("machine")) for run in runs]  # null: not read
    good = sound(runs)
    entry = {"name": name, "complete": len(runs) == planned and len(good) == len(runs),
             "runs": runs, "sound_runs": len(good)}
    derived = dict.fromkeys(("median_figure", "min_figure", "max_figure", "median_wall",
                             "timed_by", "index_seconds", "index_cpu_seconds",
                             "cpu_against_figure", "cpu_reading_late", "growth_per_run",
                             "time_verdict"))
    entry["work_verdict"] = work_verdict(counts)
    entry["machine"] = busy_verdict.program_readings(runs)
    # Of the times of the indices, which whole runs do not measure.
    entry["speed_change"] = speed_change.detect(good, counts) if good and not whole else None
    if not good:
        entry.update(derived)
        return entry
    figures = [run["figure"] for run in good]
    entry.update({
        "median_figure": statistics.median(figures), "min_figure": min(figures),
        "max_figure": max(figures), "median_wall": statistics.median(run["wall"] for run in good)})
    if whole:
        entry.update({key: None for key in derived if key not in entry})
        return entry
    by_cpu = all(run["index_cpu_seconds"] is not None for run in good)
    series = [run["index_cpu_seconds"] if by_cpu else run["index_seconds"] for run in good]
    times = _medians(series)
    shares = [abs(sum(run["index_cpu_seconds"]) - run["figure"]) / run["figure"]
              for run in good if by_cpu and run["figure"] > 0]
    entry.update({
        "timed_by": "processor" if by_cpu else "wall",
        "index_seconds": _medians(run["index_seconds"] for run in good),
        "index_cpu_seconds": times if by_cpu else None,
        "cpu_against_figure": max(shares) if shares else None,
        "cpu_reading_late": max((max(run["index_cpu_late_seconds"]) for run in good
                                 if by_cpu and run["index_cpu_late_seconds"]), default=None),
        "growth_per_run": [stats.Growth(one).value for one in series],
        "time_verdict": stats.time_verdict(stats.Growth(times), *expected_growth(counts),
                                           runs=max(planned, len(runs)))})
    return entry


def speed_up(first, other, counts, repeated):
    """How much faster the first program is than another, from their sound runs: the median
    of the paired runs' ratios, and with MIN_PAIRS of them its interval, from the one
    estimator (run_statistics.paired_speed_up)."""
    by_figures = other["median_figure"] / first["median_figure"]
    by_wall = other["median_wall"] / first["median_wall"]
    # Runs k of both were made one after the other: a drift of the machine hits both.
    firsts = {run["run"]: run["figure"] for run in sound(first["runs"])}
    pairs = [run["figure"] / firsts[run["run"]] for run in sound(other["runs"])
             if firsts.get(run["run"], 0) > 0]
    paired = stats.paired_speed_up(pairs) if pairs else None
    figure = paired["median"] if paired else by_figures
    interval = (paired["low"], paired["high"]) if paired and len(pairs) >= MIN_PAIRS else None
    distinguishable = interval is None or not interval[0] <= 1.0 <= interval[1]
    words = "speed-up of %s over %s: %.2fx" % (first["name"], other["name"], figure)
    words += (", the median of the %d paired runs' ratios" % len(pairs) if paired and repeated
              else " by their figures")
    if interval:
        words += " (%.0f%% interval %.2fx .. %.2fx, between their order statistics%s)" % (
            100 * paired["coverage"], interval[0], interval[1],
            "" if distinguishable else ": not distinguishable from no speed-up")
    elif repeated:
        words += " (too few paired runs for an interval: %d; %d needed)" % (len(pairs), MIN_PAIRS)
    words += ", %.2fx by %swall time" % (by_wall, "median " if repeated else "")
    # Of a whole run's counts, the speed-up is fewer instructions times faster ones.
    ours, theirs = counts.get(first["name"]), counts.get(other["name"])
    instructions = per_instruction = None
    if (ours and theirs and ours["kind"] == theirs["kind"] == "program"
            and ours["instructions"] and theirs["instructions"]):
        instructions = theirs["instructions"] / ours["instructions"]
        per_instruction = figure / instructions
        words += ("; by the counts, %.2fx = %.2fx fewer instructions x %.2fx faster instructions"
                  % (figure, instructions, per_instruction))
    busy = busy_machine(first, other)
    if busy:
        words += ("; the machine was busy, so %s not this processor's own" % (
            "its split into faster instructions is" if instructions else "it is"))
    return {"of": first["name"], "over": other["name"], "figure": figure,
            "by_figures": by_figures, "by_wall_time": by_wall, "paired_ratios": pairs,
            "interval": list(interval) if interval else None,
            "coverage": paired["coverage"] if interval else None,
            "interval_method": paired["method"] if interval else None,
            "distinguishable": distinguishable, "instructions_ratio": instructions,
            "per_instruction_ratio": per_instruction, "busy_machine": busy, "words": words}


def busy_machine(*programs):
    """Whether the machine was busy during any of the programs' runs."""
    return any(program["machine"] and program["machine"]["busy"] for program in programs)


def build(plan, runs, origin, counts=None, stopped=None, failures=(), complete=False,
          emulator_startup=None):
    """The result document.

    plan: {"programs": [names], "runs": K, "counts": asked for, "timeout": seconds or None,
    "timing": BY_LINES or WHOLE_RUNS};
    runs: {name: [Run.record()]}; origin: provenance.gather(); counts: {name: counts
    export()} or None; stopped: what ended the measuring early, or None; failures: one line
    for each thing that failed after the runs; complete: the runner got to its end."""
    counts = counts or {}
    programs = [program_entry(name, [judged(run) for run in runs.get(name, [])], plan["runs"],
                              counts.get(name), plan["timing"] == WHOLE_RUNS)
                for name in plan["programs"]]
    first = programs[0]
    speed_ups, missing = [], []
    for other in programs[1:]:
        if (first["sound_runs"] and other["sound_runs"] and first["median_figure"] > 0
                and first["median_wall"] > 0):
            speed_ups.append(speed_up(first, other, counts, plan["runs"] > 1))
        elif runs.get(first["name"]) and runs.get(other["name"]):
            missing.append(missing_speed_up(first, other))
    return finite({
        "schema": SCHEMA, "schema_version": SCHEMA_VERSION, "complete": complete,
        "stopped": stopped, "failures": list(failures),
        "plan": plan, "emulator_startup": emulator_startup, "provenance": origin,
        "programs": programs, "speed_ups": speed_ups, "missing_speed_ups": missing,
        "counts": counts or None})


def upgraded(document, version):
    """A result of an older version, checked as such, in the current one: what it lacks is
    derived from its recorded runs and counts, as build derives it."""
    if version == SCHEMA_VERSION:
        return document
    document["plan"]["timing"] = BY_LINES  # the runner's own, the only one there was
    if version == 6:
        return dict(document, schema_version=SCHEMA_VERSION)
    origin = document["provenance"]
    origin["machine"] = machine_block.unnamed(origin["cpu"], origin["kernel"])
    if version == 3:
        counts = document["counts"] or {}
        for program in document["programs"]:
            good = sound(program["runs"])
            program["machine"] = busy_verdict.program_readings(program["runs"])
            program["speed_change"] = speed_change.detect(good, counts.get(program["name"])) \
                if good else None
    body = {key: value for key, value in document.items() if key != "schema"}
    return finite(dict({"schema": SCHEMA, "schema_version": SCHEMA_VERSION}, **body))


def reference_name(names):
    """The unoptimised program, whose instructions the others are measured against."""
    return next((name for name in names if "noopt" in name), names[-1])
