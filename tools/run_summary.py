"""The runner's summary of the programs' runs, as text and as JSON."""

import datetime
import json
import os
import platform
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_statistics as stats  # noqa: E402


def compile_flags(compile_commands, name):
    """The compile command of program name, from a compile_commands.json."""
    try:
        with open(compile_commands) as file:
            entries = json.load(file)
    except (OSError, ValueError):
        return "unknown"
    for entry in entries:
        if "/%s.dir/" % name in entry.get("output", entry.get("command", "")):
            return entry.get("command", " ".join(entry.get("arguments", [])))
    return "unknown"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as file:
            for line in file:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def provenance(names, compiler, compile_commands, emulator=None):
    return {"compiler": compiler or "unknown",
            "compile_commands": {name: compile_flags(compile_commands, os.path.splitext(name)[0])
                                 for name in names},
            "emulator": emulator,
            "cpu": cpu_model(),
            "kernel": "%s %s" % (platform.system(), platform.release()),
            "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")}


class Program:
    """All runs of one program, and what they add up to."""

    def __init__(self, name, runs):
        self.name = name
        self.runs = runs
        self.complete = all(run.problem is None for run in runs)

    def figures(self):
        return [float(run.figure) for run in self.runs]

    def index_times(self):
        """The median over the runs of each index's time."""
        per_run = [run.index_times() for run in self.runs]
        return [statistics.median(times) for times in zip(*per_run)]

    def median_figure(self):
        return statistics.median(self.figures())

    def median_wall(self):
        return statistics.median(run.wall for run in self.runs)


def reference_name(names):
    """The unoptimised program, whose instructions the others are measured against."""
    return next((name for name in names if "noopt" in name), names[-1])


def name_width(names):
    """The column the programs' names take: 16, or wider for longer names (.exe)."""
    return max([16] + [len(name) + 1 for name in names])


def counts_lines(counted):
    """counted: {program: callgrind's record for one fibonacci(n)}; None: valgrind is missing."""
    if counted is None:
        return ["counts: valgrind not found; install it (Debian: apt-get install valgrind) to see "
                "the real calls and instructions of each program's fibonacci"]
    reference = reference_name(list(counted))
    width = name_width(counted)
    lines = []
    for name, record in counted.items():
        lines.append("%-*s one call of fibonacci(%d): %s real calls, %.1f%% of the text's %s; "
                     "%s instructions, %.1f%% of %s's"
                     % (width, name, record["n"], "{:,}".format(record["calls"]),
                        100 * record["calls"] / record["text_calls"],
                        "{:,}".format(record["text_calls"]), "{:,}".format(record["instructions"]),
                        100 * record["instructions"] / counted[reference]["instructions"],
                        reference))
    return lines


def summary(programs, origin, counted=False):
    """programs: [Program], the optimised one first; origin: provenance(...); counted: what
    counts_lines takes, or False for no counts."""
    repeated = any(len(program.runs) > 1 for program in programs)
    width = name_width([program.name for program in programs])
    lines = ["", "== Summary =="]
    for program in programs:
        problems = [run.problem for run in program.runs if run.problem]
        if not repeated:
            run = program.runs[0]
            lines.append("%-*s figure %s s, wall time %.3f s%s"
                         % (width, program.name, run.figure or "?", run.wall,
                            ", " + run.problem if run.problem else ""))
        elif program.complete:
            middle, low, high = stats.median_and_range(program.figures())
            lines.append("%-*s median figure %.6f s over %d runs (range %.6f .. %.6f s), "
                         "median wall time %.3f s" % (width, program.name, middle, len(program.runs),
                                                      low, high, program.median_wall()))
            lines.append("%-*s figures: %s" % (width, "", ", ".join(run.figure for run in program.runs)))
        else:
            lines.append("%-*s %s" % (width, program.name, "; ".join(problems)))
    complete = [program for program in programs if program.complete]
    first = programs[0]
    if len(complete) == len(programs) > 1 and first.median_figure() > 0:
        by = "median figures" if repeated else "figures"
        for other in programs[1:]:
            lines.append("speed-up of %s over %s: %.2fx by their %s, %.2fx by %swall time"
                         % (first.name, other.name, other.median_figure() / first.median_figure(),
                            by, other.median_wall() / first.median_wall(),
                            "median " if repeated else ""))

    if complete:
        lines += ["", "seconds per index, between one number line and the next%s:"
                  % (" (median over the runs)" if repeated else ""),
                  "index " + "".join("%*s" % (width, program.name) for program in complete)]
        times = [program.index_times() for program in complete]
        for index in range(stats.FIRST_REPORTED, stats.LAST_INDEX + 1):
            lines.append("%5d " % index + "".join("%*.3f" % (width, t[index]) for t in times))
        for program, t in zip(complete, times):
            growth = stats.growth_per_index(t)
            lines.append("%-*s median t(i)/t(i-1), i = %d..%d: %.3f; growth per index "
                         "(t(%d)/t(%d))^(1/%d): %.3f, %s"
                         % (width, program.name, stats.FIRST_REPORTED + 1, stats.LAST_INDEX,
                            stats.median_step_ratio(t), stats.LAST_INDEX, stats.FIRST_REPORTED,
                            stats.LAST_INDEX - stats.FIRST_REPORTED, growth,
                            stats.growth_verdict(growth)))

    if counted is not False:
        lines += ["", "counted by callgrind, each program's own fibonacci at its own options:"]
        lines += counts_lines(counted)

    lines += ["", "provenance:", "  compiler: %s" % origin["compiler"]]
    for program in programs:
        lines.append("  %s: %s" % (program.name, origin["compile_commands"].get(program.name, "unknown")))
    if origin.get("emulator"):
        lines.append("  emulator: %s" % origin["emulator"])
    lines += ["  CPU: %s" % origin["cpu"], "  kernel: %s" % origin["kernel"],
              "  date: %s" % origin["date"]]
    return "\n".join(lines) + "\n"


def export(programs, origin, counted=False):
    """Everything in the summary, as a JSON-ready dict."""
    result = {"programs": [], "speed_ups": [], "provenance": origin,
              "counts": counted if counted else None}
    for program in programs:
        entry = {"name": program.name, "complete": program.complete, "runs": [
            {"figure": float(run.figure) if run.figure else None, "wall": run.wall,
             "status": run.status, "problem": run.problem, "index_seconds": run.index_times()}
            for run in program.runs]}
        if program.complete:
            times = program.index_times()
            middle, low, high = stats.median_and_range(program.figures())
            growth = stats.growth_per_index(times)
            entry.update({"median_figure": middle, "min_figure": low, "max_figure": high,
                          "median_wall": program.median_wall(), "index_seconds": times,
                          "median_step_ratio": stats.median_step_ratio(times),
                          "growth_per_index": growth,
                          "growth_plausible": stats.growth_plausible(growth)})
        result["programs"].append(entry)
    first = programs[0]
    if all(program.complete for program in programs) and first.median_figure() > 0:
        for other in programs[1:]:
            result["speed_ups"].append({
                "of": first.name, "over": other.name,
                "by_figures": other.median_figure() / first.median_figure(),
                "by_wall_time": other.median_wall() / first.median_wall()})
    return result
