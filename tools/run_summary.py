"""The runner's summary of the programs' runs, as text and as JSON."""

import datetime
import json
import os
import platform
import statistics

from fibonacci_output import LAST_INDEX
import program_counts
import run_statistics as stats

AGREEMENT = 0.01  # the indices' processor times must add up to the figure within this share
MIN_PAIRS = 3  # paired runs needed for an interval of the speed-up


def compile_flags(compile_commands, name, program=None):
    """The compile command of target name, from a compile_commands.json; with program (its
    path), only if the program was built in that compile_commands.json's tree."""
    try:
        with open(compile_commands) as file:
            entries = json.load(file)
    except (OSError, ValueError):
        return "unknown"
    if program is not None:
        tree = os.path.realpath(os.path.dirname(os.path.abspath(compile_commands)))
        if os.path.commonpath([tree, os.path.realpath(program)]) != tree:
            return "unknown (not built in %s)" % tree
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


def provenance(programs, compiler, compile_commands, emulator=None, valgrind=None):
    """programs: the programs' paths, as run."""
    return {"compiler": compiler or "unknown",
            "compile_commands": {
                os.path.basename(program): compile_flags(
                    compile_commands, os.path.splitext(os.path.basename(program))[0], program)
                for program in programs},
            "emulator": emulator,
            "valgrind": valgrind,
            "cpu": cpu_model(),
            "kernel": "%s %s" % (platform.system(), platform.release()),
            "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")}


def _medians(series):
    """The median of each index over the series, one a run."""
    return [statistics.median(times) for times in zip(*series)]


class Program:
    """All finished runs of one program, and what its sound runs add up to."""

    def __init__(self, name, runs):
        self.name = name
        self.runs = runs
        self.sound = [run for run in runs if run.problem is None]
        self.complete = bool(runs) and len(self.sound) == len(runs)

    def figures(self):
        return [float(run.figure) for run in self.sound]

    def by_cpu(self):
        """Whether the index times are the program's processor time (natively), not wall time."""
        return bool(self.sound) and all(run.index_cpu_times() is not None for run in self.sound)

    def run_series(self):
        """Each sound run's index times, by processor time where every run has it."""
        if self.by_cpu():
            return [run.index_cpu_times() for run in self.sound]
        return [run.index_times() for run in self.sound]

    def index_times(self):
        """The median over the sound runs of each index's time."""
        return _medians(self.run_series())

    def index_wall_times(self):
        return _medians(run.index_times() for run in self.sound)

    def index_cpu_times(self):
        if not self.by_cpu():
            return None
        return self.index_times()

    def median_figure(self):
        return statistics.median(self.figures())

    def median_wall(self):
        return statistics.median(run.wall for run in self.sound)

    def growth(self):
        return stats.Growth(self.index_times())

    def run_growths(self):
        return [stats.Growth(times).value for times in self.run_series()]

    def cpu_agreement(self):
        """The largest share by which a sound run's index processor times, added up, miss
        its figure; None where they are not known or the figure is 0."""
        if not self.by_cpu():
            return None
        shares = [abs(sum(run.index_cpu_times()) - float(run.figure)) / float(run.figure)
                  for run in self.sound if float(run.figure) > 0]
        return max(shares) if shares else None


class SpeedUp:
    """How much faster the first program is than another, from their sound runs."""

    def __init__(self, first, other):
        self.of, self.over = first.name, other.name
        self.by_figures = other.median_figure() / first.median_figure()
        self.by_wall_time = other.median_wall() / first.median_wall()
        # Runs k of both were made one after the other: a drift of the machine hits both.
        firsts = {run.number: run for run in first.sound}
        self.pairs = [float(run.figure) / float(firsts[run.number].figure)
                      for run in other.sound
                      if run.number in firsts and float(firsts[run.number].figure) > 0]
        self.interval = stats.paired_interval(self.pairs) if len(self.pairs) >= MIN_PAIRS else None

    def distinguishable(self):
        return self.interval is None or not self.interval[0] <= 1.0 <= self.interval[1]

    def words(self, repeated):
        by = "median figures" if repeated else "figures"
        text = "speed-up of %s over %s: %.2fx by their %s, %.2fx by %swall time" % (
            self.of, self.over, self.by_figures, by, self.by_wall_time,
            "median " if repeated else "")
        if self.interval:
            text += ("; 95%% interval %.2fx .. %.2fx (bootstrap of the median of the %d paired "
                     "runs' ratios)" % (self.interval + (len(self.pairs),)))
            if not self.distinguishable():
                text += ": not distinguishable from no speed-up"
        elif repeated:
            text += "; too few paired runs for an interval (%d; %d needed)" % (
                len(self.pairs), MIN_PAIRS)
        return text

    def export(self):
        return {"of": self.of, "over": self.over, "by_figures": self.by_figures,
                "by_wall_time": self.by_wall_time, "paired_ratios": self.pairs,
                "interval": list(self.interval) if self.interval else None,
                "interval_method": "bootstrap of the median of the paired ratios, 95%%, %d samples"
                                   % stats.BOOTSTRAP_SAMPLES if self.interval else None,
                "distinguishable": self.distinguishable()}


def speed_ups(programs):
    first = programs[0]
    if not first.sound or first.median_figure() <= 0:
        return []
    return [SpeedUp(first, other) for other in programs[1:] if other.sound]


def reference_name(names):
    """The unoptimised program, whose instructions the others are measured against."""
    return next((name for name in names if "noopt" in name), names[-1])


def name_width(names):
    """The column the programs' names take: 16, or wider for longer names (.exe)."""
    return max([16] + [len(name) + 1 for name in names])


def counted_width(name):
    """The column of a program's counted instructions: its name and " instr", or a count of 10^12."""
    return max(len(name) + len(" instr") + 2, 19)


def function_count_lines(counted):
    """counted: {program: pe_function.FunctionCount}, a Windows program's own fibonacci."""
    reference_program = reference_name(list(counted))
    reference = counted[reference_program].record
    width = name_width(counted)
    lines = []
    for name, counts in counted.items():
        record = counts.record
        lines.append("%-*s its fibonacci, the .exe's own code, for one call of fibonacci(%d): %s real "
                     "calls, %.1f%% of the text's %s; %s instructions, %.1f%% of %s's"
                     % (width, name, record["n"], "{:,}".format(record["calls"]),
                        100 * record["calls"] / record["text_calls"],
                        "{:,}".format(record["text_calls"]), "{:,}".format(record["instructions"]),
                        100 * record["instructions"] / reference["instructions"],
                        reference_program))
        if counts.main_runs_recursion:
            lines.append("%-*s its main runs part of the recursion itself (a loop of calls in "
                         "place of one call), so these are the function's counts, not the "
                         "program's" % (width, ""))
    return lines


def counts_lines(counted):
    """counted: {program: ProgramCounts} or {program: pe_function.FunctionCount}; None:
    valgrind is missing."""
    if counted is None:
        return ["counts: valgrind not found; install it (Debian: apt-get install valgrind) to see "
                "the real calls and instructions of each program"]
    if not all(isinstance(counts, program_counts.ProgramCounts) for counts in counted.values()):
        return function_count_lines(counted)
    reference = counted.get(reference_name(list(counted)))
    return [program_counts.describe(counts, reference) for counts in counted.values()]


def run_label(run):
    return "run %d of %d" % (run.number, run.of)


def interruption_words(interrupted):
    """interrupted: {"signal", "program", "run", "of", "index"}, as export holds it."""
    where = ""
    if interrupted.get("program"):
        where = " during %s" % interrupted["program"]
        if interrupted.get("of", 1) > 1:
            where += ", run %d of %d" % (interrupted["run"], interrupted["of"])
        if interrupted.get("index") is not None:
            where += ", at F(%d)" % interrupted["index"]
    return ("INTERRUPTED by %s%s: what follows is of the runs that completed before it"
            % (interrupted["signal"], where))


def figure_lines(program, width, repeated):
    if not program.runs:
        return ["%-*s no run completed" % (width, program.name)]
    if not repeated:
        run = program.runs[0]
        return ["%-*s figure %s s, wall time %.3f s%s"
                % (width, program.name, run.figure or "?", run.wall,
                   ", " + run.problem if run.problem else "")]
    lines = []
    if program.sound:
        middle, low, high = stats.median_and_range(program.figures())
        lines.append("%-*s median figure %.6f s over %d runs (range %.6f .. %.6f s), "
                     "median wall time %.3f s" % (width, program.name, middle, len(program.sound),
                                                  low, high, program.median_wall()))
        lines.append("%-*s figures: %s" % (width, "", ", ".join(run.figure for run in program.sound)))
    for run in program.runs:
        if run.problem:
            lines.append("%-*s %s %s" % (width, program.name, run_label(run), run.problem))
    return lines


def expected_growth(counted, name):
    """(growth, where it comes from) that program name's work predicts over the last indices."""
    counts = (counted or {}).get(name)
    growth = counts.predicted_growth() if isinstance(counts, program_counts.ProgramCounts) else None
    if growth:
        return growth, "its counted instructions"
    return stats.GOLDEN_RATIO, "the golden ratio: no counts"


def index_lines(timed, width, repeated, counted):
    by_cpu = all(program.by_cpu() for program in timed)
    basis = ("processor time, read from /proc as each line arrived" if by_cpu
             else "wall time, between one number line and the next")
    counts = [(counted or {}).get(program.name) for program in timed]
    counts = [c if isinstance(c, program_counts.ProgramCounts) and c.per_index["instructions"]
              else None for c in counts]
    header = "index " + "".join("%*s" % (width, program.name) for program in timed)
    lines = ["", "seconds per index, %s%s%s:" % (
        basis, " (median over the runs)" if repeated else "",
        "; then the instructions counted in each index (projected past index %d) and the time "
        "per instruction" % program_counts.LAST_COUNTED if any(counts) else "")]
    if any(counts):
        header += "".join("%*s%12s" % (counted_width(program.name), program.name + " instr",
                                        "ns/instr") for program, c in zip(timed, counts) if c)
    lines.append(header)
    times = [program.index_times() for program in timed]
    for index in range(stats.FIRST_REPORTED, LAST_INDEX + 1):
        row = "%5d " % index + "".join("%*.3f" % (width, t[index]) for t in times)
        for program, t, c in zip(timed, times, counts):
            if c:
                instructions = c.per_index["instructions"][index]
                row += "%*s%12.4f" % (counted_width(program.name), "{:,}".format(instructions),
                                      1e9 * t[index] / instructions if instructions else 0.0)
        lines.append(row)
    for program in timed:
        share = program.cpu_agreement()
        if share is None:
            continue
        verdict = "within" if share <= AGREEMENT else "NOT within %g%% of it:" % (100 * AGREEMENT)
        if repeated:
            lines.append("%-*s the indices' processor times add up to each run's figure %s %.3f%% "
                         "(the worst of %d runs)" % (width, program.name, verdict, 100 * share,
                                                     len(program.sound)))
        else:
            run = program.sound[0]
            lines.append("%-*s the indices' processor times add up to %.3f s, the figure %s s: %s %.3f%%"
                         % (width, program.name, sum(run.index_cpu_times()), run.figure, verdict,
                            100 * share))
    for program in timed:
        growth = program.growth()
        _, words = stats.growth_verdict(growth, *expected_growth(counted, program.name))
        runs = ""
        if repeated:
            middle, low, high = stats.median_and_range(program.run_growths())
            runs = "; fits of the single runs: median %.3f, range %.3f .. %.3f" % (middle, low, high)
        lines.append("%-*s growth per index over %d..%d (Theil-Sen fit of log t): %s%s"
                     % (width, program.name, stats.FIRST_REPORTED, LAST_INDEX, words, runs))
    return lines


def summary(programs, origin, counted=False, interrupted=None, failures=()):
    """programs: [Program], the optimised one first; origin: provenance(...); counted: what
    counts_lines takes, or False for no counts; interrupted: what interruption_words takes;
    failures: one line for each thing that failed after the runs."""
    repeated = any(program.runs and program.runs[0].of > 1 for program in programs)
    width = name_width([program.name for program in programs])
    lines = ["", "== Summary =="]
    if interrupted:
        lines.append(interruption_words(interrupted))
    lines += ["FAILED: %s" % failure for failure in failures]
    for program in programs:
        lines += figure_lines(program, width, repeated)
    lines += [speed_up.words(repeated) for speed_up in speed_ups(programs)]

    timed = [program for program in programs if program.sound]
    if timed:
        lines += index_lines(timed, width, repeated, counted)

    if counted is not False:
        lines += ["", "counted by callgrind:"]
        lines += counts_lines(counted)

    lines += ["", "provenance:", "  compiler: %s" % origin["compiler"]]
    for program in programs:
        lines.append("  %s: %s" % (program.name, origin["compile_commands"].get(program.name, "unknown")))
    if origin.get("emulator"):
        lines.append("  emulator: %s" % origin["emulator"])
    if origin.get("valgrind"):
        lines.append("  valgrind: %s" % origin["valgrind"])
    lines += ["  CPU: %s" % origin["cpu"], "  kernel: %s" % origin["kernel"],
              "  date: %s" % origin["date"]]
    return "\n".join(lines) + "\n"


def export(programs, origin, counted=False, interrupted=None, failures=()):
    """Everything in the summary, as a JSON-ready dict."""
    result = {"programs": [], "speed_ups": [s.export() for s in speed_ups(programs)],
              "provenance": origin,
              "counts": {name: c.export() for name, c in counted.items()} if counted else None,
              "interrupted": interrupted, "failures": list(failures)}
    for program in programs:
        entry = {"name": program.name, "complete": program.complete, "runs": [
            {"run": run.number, "figure": float(run.figure) if run.figure else None,
             "wall": run.wall, "status": run.status, "problem": run.problem,
             "index_seconds": run.index_times(), "index_cpu_seconds": run.index_cpu_times()}
            for run in program.runs]}
        if program.sound:
            middle, low, high = stats.median_and_range(program.figures())
            growth = program.growth()
            expected, expected_from = expected_growth(counted, program.name)
            outcome, words = stats.growth_verdict(growth, expected, expected_from)
            entry.update({"sound_runs": len(program.sound),
                          "median_figure": middle, "min_figure": low, "max_figure": high,
                          "median_wall": program.median_wall(),
                          "timed_by": "processor" if program.by_cpu() else "wall",
                          "index_seconds": program.index_wall_times(),
                          "index_cpu_seconds": program.index_cpu_times(),
                          "cpu_against_figure": program.cpu_agreement(),
                          "median_step_ratio": stats.median_step_ratio(program.index_times()),
                          "growth_per_index": growth.value,
                          "growth_interval": [growth.low, growth.high],
                          "growth_per_run": program.run_growths(),
                          "growth_expected": expected, "growth_expected_from": expected_from,
                          "growth_verdict": outcome, "growth_words": words})
        result["programs"].append(entry)
    return result


# What a reader of the export may rely on: written by export, checked by load.
REQUIRED = {"summary": ("programs", "provenance"),
            "program": ("name", "complete", "runs"),
            "run": ("figure", "problem", "index_seconds")}


def load(path):
    """A summary written by export, read back and checked; ValueError says what is wrong."""
    try:
        with open(path) as file:
            data = json.load(file)
    except OSError as error:
        raise ValueError("%s: %s" % (path, error.strerror or error)) from None
    except ValueError as error:
        raise ValueError("%s: not JSON: %s" % (path, error)) from None

    def check(record, kind, where):
        if not isinstance(record, dict):
            raise ValueError("%s: not a summary of the runner: %s is not an object" % (path, where))
        missing = [field for field in REQUIRED[kind] if field not in record]
        if missing:
            raise ValueError("%s: not a summary of the runner: %s has no field %s"
                             % (path, where, ", ".join(repr(field) for field in missing)))

    check(data, "summary", "the file")
    if not isinstance(data["programs"], list) or not data["programs"]:
        raise ValueError("%s: not a summary of the runner: 'programs' is no list of programs" % path)
    for number, program in enumerate(data["programs"], start=1):
        check(program, "program", "program %d" % number)
        for run_number, run in enumerate(program["runs"], start=1):
            check(run, "run", "run %d of %s" % (run_number, program["name"]))
    return data
