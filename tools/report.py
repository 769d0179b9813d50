#!/usr/bin/env python3
"""What fibonacci costs and what it does at each optimisation level, for each compiler here.

For each compiler present (g++, clang++) this builds the programs' own
fibonacci at -O0, -O1, -O2, -O3 and -Os (presets gcc and clang; -O0 and -O2
are the programs' two levels) and measures it three ways; the Windows
programs at the same levels (presets mingw and mingw-clang, where the
cross compilers are), counts and code only:

  time    the Google Benchmark of it for n = 20 .. 32, five repetitions each,
          processor time per call, every level on one processor;
  counts  under callgrind, for n = 0 .. 27, the real calls of fibonacci and
          the instructions executed inside it, exact and the same on every
          run, and from them, by checked recurrences, the whole run of a
          program, indices 0 to 50;
  code    for one call of fibonacci(20), callgrind's count of every
          instruction beside objdump's disassembly and the source line.

It writes a fresh report folder (the old one, if any, is replaced): the raw
Google Benchmark JSON of every run, the counts as anatomy.json, the annotated
code as code/<compiler>-<level>.txt, report.md with the tables and a reading
of each build, and two gnuplot plots: the time per call against n, and the
real calls against n. Without valgrind it writes the time alone and says
what it left out.
"""

import argparse
import concurrent.futures
import datetime
import json
import math
import os
import shutil
import statistics
import subprocess
import sys

import anatomy
from fibonacci_output import LAST_INDEX
import annotate
import pe_function
from command_line import BadInput, Parser, refuse
import provenance

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPILERS = [("gcc", "g++"), ("clang", "clang++")]  # preset, compiler
# The home platform's: the preset, the compilers it needs, and how its version is asked.
WINDOWS_COMPILERS = [("mingw", ["i686-w64-mingw32-g++-posix"], ["i686-w64-mingw32-g++-posix"]),
                     ("mingw-clang", ["clang++", "i686-w64-mingw32-g++-posix"],
                      ["clang++", "--target=i686-w64-mingw32"])]
# (the build's name in CMake, its flag); the programs use noopt and opt.
LEVELS = [("noopt", "-O0"), ("O1", "-O1"), ("opt", "-O2"), ("O3", "-O3"), ("Os", "-Os")]
PROGRAMS = {"-O0": "fibonacci_noopt", "-O2": "fibonacci_opt"}
BASELINE = "-O0"
ROUNDS = 5  # each build is timed once a round
MAX_CV = 0.02  # spread above this: the machine was too noisy for the figure
LAST_COUNTED = 27  # callgrind counts n = 0 .. LAST_COUNTED
ANNOTATED_N = 20  # the code files count one call of fibonacci(ANNOTATED_N)


MARKER = ".fibonacci_report"  # marks a folder as this command's, so that it may be replaced


def fresh_folder(path):
    """Makes path an empty report folder. An earlier report there goes; a folder of
    anything else is left alone and refused."""
    if os.path.isdir(path) and os.listdir(path):
        if not any(os.path.exists(os.path.join(path, mark)) for mark in (MARKER, "report.md")):
            raise BadInput("%s is not empty and holds no earlier report: give --out a new or "
                           "empty folder" % path)
        shutil.rmtree(path)
    try:
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, MARKER), "w") as file:
            file.write("Written by tools/report.py, which replaces this folder on each run.\n")
    except OSError as error:
        raise BadInput("cannot make the report folder %s: %s" % (path, error.strerror or error))


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def compiler_version(command):
    first = subprocess.run(list(command) + ["--version"], capture_output=True, text=True).stdout
    return first.splitlines()[0] if first else " ".join(command)


class Tree:
    """One compiler's build tree: natively the microbenchmarks and the counting harnesses,
    for Windows the programs at each level, whose own code is counted on Linux."""

    def __init__(self, preset, path, windows, version):
        self.preset, self.path, self.windows, self.version = preset, path, windows, version

    def binary(self, level):
        if self.windows:
            return os.path.join(self.path, "fibonacci_%s.exe" % level)
        return os.path.join(self.path, "anatomy", "fibonacci_anatomy_" + level)

    def runner(self):
        return os.path.join(self.path, "pe_runner", "fibonacci_pe_runner")

    def count(self, level, first, last):
        if self.windows:
            return pe_function.count(self.binary(level), self.runner(), first, last)
        return anatomy.count(self.binary(level), first, last)

    def annotate(self, level, n):
        if self.windows:
            return annotate.annotate_pe(self.binary(level), self.runner(), n)
        return annotate.annotate(self.binary(level), n)

    def code(self, level):
        if self.windows:
            return pe_function.locate(self.binary(level))[2]
        return annotate.code_bytes(self.binary(level))

    def compile_target(self, level):
        """The target whose compile command built this level's fibonacci."""
        return ("fibonacci_" if self.windows else "fibonacci_function_") + level


def source_commit():
    """The commit the sources are at, and whether they differ from it."""
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=SOURCE_DIR,
                                capture_output=True, text=True, check=True).stdout.strip()
        changed = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no", "--", ".",
                                  ":!docs"], cwd=SOURCE_DIR, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return "unknown (no git checkout)"
    return commit + (" with uncommitted changes" if changed.strip() else "")


def present_compilers():
    """[(preset, version command, windows)] of the compilers here."""
    found = [(preset, [cxx], False) for preset, cxx in COMPILERS if shutil.which(cxx)]
    found += [(preset, version, True) for preset, needed, version in WINDOWS_COMPILERS
              if all(shutil.which(tool) for tool in needed)]
    return found


def build(preset, build_root, windows, version):
    """Configures and builds one compiler's tree; returns its Tree, or None for a Windows
    tree whose code cannot be run here (no 32-bit host compiler)."""
    path = os.path.join(build_root, preset)
    run(["cmake", "--preset", preset, "-B", path], cwd=SOURCE_DIR, stdout=subprocess.DEVNULL)
    targets = []
    for level, _ in LEVELS:
        targets += ["fibonacci_" + level] if windows else \
            ["fibonacci_microbenchmark_" + level, "fibonacci_anatomy_" + level]
    tree = Tree(preset, path, windows, compiler_version(version))
    if windows:
        with open(os.path.join(path, "CMakeCache.txt")) as file:
            if "FIBONACCI_HOST_M32:INTERNAL=ON" not in file.read():
                return None
        targets.append("fibonacci_pe_runner")
    run(["cmake", "--build", path, "--target"] + targets, stdout=subprocess.DEVNULL)
    return tree


def measure(trees, out_dir, quick):
    """Runs every microbenchmark, one at a time, in ROUNDS rounds: each round runs every
    compiler's every level once, each round in another order, so that a drift of the machine
    falls on all of them alike. Writes <compiler><flag>.json, the runs of all rounds, each
    marked with its round; returns {(compiler, flag): its path}."""
    if quick:  # shape only: a few small n, barely timed
        rounds, settings = 2, ["--benchmark_min_time=0.001", "--benchmark_filter=/2[0-2]$"]
    else:
        rounds, settings = ROUNDS, ["--benchmark_min_time=0.03"]
    jobs = [(tree.preset, tree.path, level, flag) for tree in trees if not tree.windows
            for level, flag in LEVELS]
    merged = {}
    # Every run on the same processor, so that no level gains from a move between them.
    pin = ["taskset", "-c", str(max(os.sched_getaffinity(0)))] if shutil.which("taskset") else []
    scratch = os.path.join(out_dir, "round.json")
    for number in range(1, rounds + 1):
        shift = (number - 1) * len(jobs) // rounds
        for preset, tree, level, flag in jobs[shift:] + jobs[:shift]:
            # Its console report and its note on how the library was built go to the log only.
            run(pin + [os.path.join(tree, "microbenchmark", "fibonacci_microbenchmark_" + level),
                 "--benchmark_out=" + scratch, "--benchmark_out_format=json"] + settings,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(scratch) as file:
                data = json.load(file)
            for entry in data["benchmarks"]:
                entry["round"] = number
            if (preset, flag) in merged:
                merged[(preset, flag)]["benchmarks"] += data["benchmarks"]
            else:
                merged[(preset, flag)] = data
    os.remove(scratch)
    paths = {}
    for (preset, flag), data in merged.items():
        paths[(preset, flag)] = os.path.join(out_dir, "%s%s.json" % (preset, flag))
        with open(paths[(preset, flag)], "w") as file:
            json.dump(data, file, indent=1)
    return paths


def count_all(trees):
    """callgrind's counts for every (compiler, level), the runs in parallel: anatomy.json's records."""
    jobs = [(tree, level, flag) for tree in trees for level, flag in LEVELS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        counted = pool.map(lambda job: job[0].count(job[1], 0, LAST_COUNTED), jobs)
        records = []
        for (tree, _, flag), counts in zip(jobs, counted):
            records += [dict({"compiler": tree.preset, "level": flag}, **record) for record in counts]
    return records


def per_call(path):
    """{round: {n: ns per call}} from one of measure's JSON files."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    with open(path) as file:
        data = json.load(file)
    samples = {}
    for entry in data["benchmarks"]:
        if entry.get("run_type", "iteration") != "iteration":
            continue
        n = int(entry["name"].split("/")[1])
        # Processor time: a busy machine's waits do not count.
        nanoseconds = entry["cpu_time"] * scale[entry["time_unit"]]
        samples.setdefault(entry.get("round", 1), {})[n] = nanoseconds / entry["calls"]
    return samples


def spread(values):
    mean = statistics.mean(values)
    return statistics.stdev(values) / mean if len(values) > 1 and mean > 0 else 0.0


def median_interval(values):
    """(low, high, coverage): the interval between order statistics that holds the median
    with at least 95% confidence, or the whole range (and its lower confidence) for fewer
    than six values. It needs no assumption about the shape of the noise."""
    ordered, size = sorted(values), len(values)
    tail = [math.comb(size, i) / 2 ** size for i in range(size + 1)]
    k = 0
    while k + 1 < size - k - 1 and 1 - 2 * sum(tail[: k + 2]) >= 0.95:
        k += 1
    coverage = 1 - 2 * sum(tail[: k + 1])
    return ordered[k], ordered[size - 1 - k], coverage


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


def same_code(trees):
    """{(compiler, flag): (compiler, flag) of the first level whose fibonacci is the very same
    machine code, byte for byte}: itself where none before it is."""
    first = {}
    for tree in trees:
        seen = {}
        for level, flag in LEVELS:
            first[(tree.preset, flag)] = seen.setdefault(tree.code(level), (tree.preset, flag))
    return first


def level_names(builds, first):
    """{(compiler, flag): the flag, the program built at it, and the build whose code it shares}."""
    names = {}
    for compiler, flag in builds:
        notes = [PROGRAMS[flag]] if flag in PROGRAMS else []
        original = first.get((compiler, flag), (compiler, flag))
        if original != (compiler, flag):
            notes.append("same code as %s %s" % original)
        names[(compiler, flag)] = "%s (%s)" % (flag, ", ".join(notes)) if notes else flag
    return names


def code_groups(builds, first):
    """{the first build of each distinct code: [the builds of that very code]}, in order."""
    groups = {}
    for key in builds:
        groups.setdefault(first.get(key, key), []).append(key)
    return groups


def timings_of(samples, first):
    """{(compiler, flag): Timing}, from {(compiler, flag): per_call(...)}: pooled over the
    builds of the very same code."""
    result = {}
    for members in code_groups(samples, first).values():
        pooled = Timing([samples[key][number] for key in members for number in sorted(samples[key])])
        for key in members:
            result[key] = pooled
    return result


def speed_up(samples, first, key):
    """(median, low, high) of the paired ratios -O0 / this level, round by round, or None."""
    compiler, flag = key
    baseline = samples.get((compiler, BASELINE))
    if baseline is None or flag == BASELINE or first.get(key) == first.get((compiler, BASELINE)):
        return None
    members = code_groups(samples, first)[first.get(key, key)]
    ratios = [statistics.median(baseline[number].values()) / statistics.median(samples[m][number].values())
              for m in members for number in sorted(samples[m]) if number in baseline]
    low, high, _ = median_interval(ratios)
    return statistics.median(ratios), low, high


def timing_table(samples, first, names):
    """samples: {(compiler, flag): per_call(...)}, in LEVELS order for each compiler."""
    timings = timings_of(samples, first)
    some = next(iter(timings.values()))
    low_n, last = min(some.medians), max(some.medians)
    lines = ["| compiler | level | ns per call, n = %d | ns per call, median over n = %d..%d "
             "| its interval | spread (CV), median over n | worst spread | speed-up over %s "
             "| its interval | not distinguishable on this run from |"
             % (last, low_n, last, BASELINE),
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    noisy = []
    for (compiler, flag), timing in timings.items():
        worst = max(timing.spreads, key=timing.spreads.get)
        mark = ""
        if timing.spreads[worst] >= MAX_CV and first.get((compiler, flag)) == (compiler, flag):
            noisy.append("%s %s at n = %s" % (compiler, flag, ", ".join(
                str(n) for n, cv in timing.spreads.items() if cv >= MAX_CV)))
        if timing.spreads[worst] >= MAX_CV:
            mark = " (noisy)"
        ratio = speed_up(samples, first, (compiler, flag))
        alike = [other_flag for (other_compiler, other_flag), other in timings.items()
                 if other_compiler == compiler and other is not timing and timing.overlaps(other)
                 and first.get((compiler, other_flag)) == (compiler, other_flag)]
        lines.append("| %s | %s | %.3f | %.3f | %.3f .. %.3f (%.0f%%) | %.2f%% | %.2f%% at n = %d%s "
                     "| %s | %s | %s |" % (
            compiler, names[(compiler, flag)], timing.medians[last], timing.value, timing.low,
            timing.high, 100 * timing.coverage, 100 * statistics.median(timing.spreads.values()),
            100 * timing.spreads[worst], worst, mark,
            "%.2fx" % ratio[0] if ratio else "", "%.2fx .. %.2fx" % ratio[1:] if ratio else "",
            ", ".join(alike)))
    lines.append("")
    lines.append("Each build was timed in %d rounds, every build once a round, each round in another "
                 "order, so that a drift of the machine fell on all alike; builds of the very same "
                 "machine code are pooled. Each interval holds the median with the confidence "
                 "beside it (order statistics of the rounds, no assumption on the noise; the "
                 "speed-up's from the ratios to %s in the same round). Builds whose intervals "
                 "overlap are not distinguishable on this run." % (len(some.rounds), BASELINE))
    if noisy:
        lines.append("The spread over the rounds did not stay under %d%% everywhere: %s. The "
                     "machine was busy there; the medians over n are steadier."
                     % (100 * MAX_CV, "; ".join(noisy)))
    else:
        lines.append("Every spread stays under %d%%." % (100 * MAX_CV))
    return "\n".join(lines) + "\n", {key: t.medians for key, t in timings.items()}


def by_build(records):
    """{(compiler, flag): {n: record}} from anatomy.json's records."""
    builds = {}
    for record in records:
        builds.setdefault((record["compiler"], record["level"]), {})[record["n"]] = record
    return builds


def projections(counts):
    """For one build's {n: record}: {"calls"|"instructions": (recurrence or None, full run or None)}."""
    result = {}
    for key in ("calls", "instructions"):
        values = {n: record[key] for n, record in counts.items()}
        recurrence = anatomy.fit_recurrence(values)
        result[key] = (recurrence, anatomy.project(values, recurrence) if recurrence else None)
    return result


def counts_table(builds, projected_all, timings, names):
    """The counts of each (compiler, level) at the highest n counted, beside its time.

    builds: by_build's; projected_all: {(compiler, flag): projections(...)};
    timings: {(compiler, flag): {n: median ns per call of the text}}; names: level_names(...).
    """
    n = max(next(iter(builds.values())))
    lines = ["| compiler | level | real calls, n = %d | share of the text's calls "
             "| instructions, n = %d | per call of the text | instructions against %s "
             "| growth, n = %d to %d | ns per call of the text | ns per instruction "
             "| full run: real calls | full run: instructions |" % (n, n, BASELINE, n - 1, n),
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    notes = []
    for (compiler, flag), counts in builds.items():
        last = counts[n]
        baseline = builds.get((compiler, BASELINE), {}).get(n)
        projected = projected_all[(compiler, flag)]
        time = timings.get((compiler, flag), {})
        common = [m for m in time if m in counts and counts[m]["instructions"]]
        ns_per_call = "%.3f" % statistics.median(time.values()) if time else "?"
        ns_per_instruction = "%.4f" % statistics.median(
            time[m] * counts[m]["text_calls"] / counts[m]["instructions"] for m in common) \
            if common else "?"
        full = ["{:,}".format(projected[key][1]) if projected[key][1] is not None else "not found"
                for key in ("calls", "instructions")]
        lines.append("| %s | %s | %d | %.2f%% | %d | %.2f | %s | %.3f | %s | %s | %s | %s |" % (
            compiler, names[(compiler, flag)], last["calls"], 100 * last["calls"] / last["text_calls"],
            last["instructions"], last["instructions"] / last["text_calls"],
            "%.3f" % (last["instructions"] / baseline["instructions"]) if baseline else "?",
            last["instructions"] / counts[n - 1]["instructions"], ns_per_call,
            ns_per_instruction, full[0], full[1]))
        for key, symbol in (("calls", "c"), ("instructions", "i")):
            recurrence = projected[key][0]
            if recurrence is None:
                notes.append("- %s %s, %s: no recurrence found up to order %d or loops %d deep "
                             "that holds on n <= %d" % (compiler, flag, key, anatomy.MAX_ORDER,
                                                        anatomy.MAX_DEPTH, n))
            else:
                notes.append("- %s %s, %s: %s; fitted on n = %d..%d, checked on n = %d..%d, "
                             "holds from n = %d" % ((compiler, flag, key, recurrence.describe(symbol))
                                                    + recurrence.fitted + recurrence.checked
                                                    + (recurrence.holds_from,)))
    lines += ["", "The counts follow these recurrences, which project them to the whole run, "
              "indices 0 to %d:" % LAST_INDEX, ""] + notes
    return "\n".join(lines) + "\n"


def code_section(trees, projected_all, out_dir, names):
    """Writes code/<compiler>-<level>.txt for every build; returns report.md's section on them."""
    source = annotate.source_of_fibonacci(os.path.join(SOURCE_DIR, "fibonacci.cpp"))
    jobs = [(tree, level, flag) for tree in trees for level, flag in LEVELS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        annotated = list(pool.map(lambda job: job[0].annotate(job[1], ANNOTATED_N), jobs))
    os.makedirs(os.path.join(out_dir, "code"), exist_ok=True)
    text_calls = anatomy.text_calls(ANNOTATED_N)
    columns, readings = [], []
    for (tree, level, flag), instructions in zip(jobs, annotated):
        preset = tree.preset
        name = "%s-%s.txt" % (preset, flag.lstrip("-"))
        total = sum(i.count for i in instructions)
        calls = sum(i.calls for i in instructions if i.is_self_call()) + 1
        header = ["fibonacci(int), %s %s" % (preset, names[(preset, flag)]),
                  "compiler: %s" % tree.version,
                  "options: %s" % provenance.compile_flags(
                      os.path.join(tree.path, "compile_commands.json"),
                      tree.compile_target(level)).replace(SOURCE_DIR + os.sep, ""),
                  "n = %d: %d instructions, %d real calls (the text makes %d)"
                  % (ANNOTATED_N, total, calls, text_calls)]
        if tree.windows:
            header.append("the machine code of %s, run on Linux as it is in the .exe, at its "
                          "own addresses" % os.path.basename(tree.binary(level)))
        with open(os.path.join(out_dir, "code", name), "w") as file:
            file.write(annotate.code_file(instructions, header, source))
        columns.append(("%s %s" % (preset, flag), annotate.per_line(instructions)))
        recurrence = projected_all[(preset, flag)]["calls"][0]
        readings.append("- [%s %s](code/%s): %s" % (
            preset, names[(preset, flag)], name,
            annotate.describe(instructions, ANNOTATED_N, text_calls, recurrence, source)))
    lines = ["Instructions run for each source line of fibonacci, one call of fibonacci(%d):"
             % ANNOTATED_N, "",
             "| line | source | " + " | ".join(title for title, _ in columns) + " |",
             "|---:|---|" + "---:|" * len(columns)]
    for number, text in source.items():
        counts = [totals.get(number, 0) for _, totals in columns]
        cells = [str(c) if c else "" for c in counts]
        lines.append("| %d | `%s` | %s |" % (number, text.strip().replace("|", "\\|"),
                                             " | ".join(cells)))
    other = [sum(c for line, c in totals.items() if line not in source) for _, totals in columns]
    if any(other):
        lines.append("| | elsewhere | %s |" % " | ".join(str(c) if c else "" for c in other))
    lines.append("| | all | %s |" % " | ".join(str(sum(totals.values())) for _, totals in columns))
    lines += ["", "What each build made of the recursion, read from the counts (each links "
              "its annotated code):", ""] + readings
    return "\n".join(lines) + "\n"


def calls_series(builds, text):
    """One line of the calls plot for each distinct sequence of real calls, named by the builds
    that make it, and the text's own: builds that make the same calls would hide each other."""
    groups = {}
    for key, counts in builds.items():
        groups.setdefault(tuple(counts[n]["calls"] for n in sorted(counts)), []).append(key)
    text_calls = tuple(text[n] for n in sorted(text))
    series = []
    for calls, keys in groups.items():
        by_compiler = {}
        for compiler, flag in keys:
            by_compiler.setdefault(compiler, []).append(flag)
        label = "; ".join("%s %s" % (compiler, "/".join(flags)) for compiler, flags in by_compiler.items())
        if calls == text_calls:
            label = "the text, 2 F(n + 1) - 1: " + label
        series.append((label, dict(zip(sorted(text), calls))))
    if text_calls not in groups:
        series.insert(0, ("the text, 2 F(n + 1) - 1", text))
    return series


def plot(name, title, ylabel, series, out_dir):
    """series: [(title, {n: value})]. Writes the data and a gnuplot script, runs gnuplot;
    returns the PNG's path."""
    script = ["set terminal pngcairo size 900,560",
              "set output '%s.png'" % name,
              "set title '%s'" % title,
              "set xlabel 'n'",
              "set ylabel '%s'" % ylabel,
              "set logscale y",
              "set grid",
              "set key outside bottom center maxrows 6 font ',9'"]
    plots = []
    for number, (label, values) in enumerate(series):
        data = "%s-%d.dat" % (name, number)
        with open(os.path.join(out_dir, data), "w") as file:
            file.writelines("%d %.6f\n" % (n, v) for n, v in sorted(values.items()))
        plots.append("'%s' using 1:2 with linespoints title '%s'" % (data, label))
    script.append("plot " + ", ".join(plots))
    with open(os.path.join(out_dir, name + ".gp"), "w") as file:
        file.write("\n".join(script) + "\n")
    run(["gnuplot", name + ".gp"], cwd=out_dir)
    return os.path.join(out_dir, name + ".png")


class HelpFormatter(argparse.RawDescriptionHelpFormatter, argparse.ArgumentDefaultsHelpFormatter):
    """The description as written, each option with its default."""


def main():
    parser = Parser(prog="report", description=__doc__, formatter_class=HelpFormatter)
    parser.add_argument("--out", default=os.path.join(SOURCE_DIR, "build", "report"),
                        help="the report folder, made anew")
    parser.add_argument("--build-root", default=os.path.join(SOURCE_DIR, "build"),
                        help="where each compiler's build tree goes")
    parser.add_argument("--quick", action="store_true", help="a short run: the report's shape only")
    parser.add_argument("--build-only", action="store_true", help="build the trees, measure nothing")
    present = present_compilers()
    try:
        options = parser.parse_args()
        if not any(not windows for _, _, windows in present):
            raise BadInput("neither g++ nor clang++ found")
        if not options.build_only:
            if not shutil.which("gnuplot"):
                raise BadInput("gnuplot not found (Debian: apt-get install gnuplot-nox)")
            fresh_folder(options.out)
    except BadInput as error:
        return refuse("report", error)
    built = [(preset, build(preset, options.build_root, windows, version))
             for preset, version, windows in present]
    trees = [tree for _, tree in built if tree is not None]
    left_out = [preset for preset, tree in built if tree is None]
    if options.build_only:
        return 0

    versions = ["- %s: %s" % (tree.preset, tree.version) for tree in trees]
    if left_out:
        versions.append("- left out: %s, whose code needs a 32-bit host compiler to run on Linux "
                        "(Debian: apt-get install g++-multilib)" % ", ".join(left_out))
    first = same_code(trees)
    names = level_names([(tree.preset, flag) for tree in trees for _, flag in LEVELS], first)
    # The timing first, one program at a time on a machine left alone; the counts do not
    # depend on the machine and run in parallel afterwards.
    samples = {key: per_call(path) for key, path in measure(trees, options.out, options.quick).items()}
    timing_text, timings = timing_table(samples, first, names)
    timing_plot = plot("fibonacci_per_call", "fibonacci: time per call against n",
                       "ns per call (median over the rounds)",
                       [("%s %s" % (key[0], "/".join(flag for _, flag in members)), timings[key])
                        for key, members in code_groups(timings, first).items()], options.out)

    windows = [tree.preset for tree in trees if tree.windows]
    report = ["# fibonacci by compiler and optimisation level", "",
              "Made by `python3 tools/report.py` on %s from commit %s, on %s. Compilers: %s."
              % (datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
                 source_commit(), provenance.cpu_model(),
                 "; ".join("%s, %s" % (tree.preset, tree.version) for tree in trees)),
              "", "## Time", "",
              timing_text,
              "Processor time per call of fibonacci(n), which makes 2 F(n + 1) - 1 calls in the "
              "text; median over the rounds. Raw runs: the JSON files beside this one, each run "
              "marked with its round.%s" % (
                  " The Windows builds (%s) are counted below, not timed here: their time is the "
                  "programs' own under Wine." % ", ".join(windows) if windows else ""),
              "", "![time per call against n](fibonacci_per_call.png)", "", "## Counts", ""]
    valgrind = anatomy.valgrind_version()
    if valgrind:
        records = count_all(trees)
        with open(os.path.join(options.out, "anatomy.json"), "w") as file:
            json.dump(records, file, indent=1)
        builds = by_build(records)
        projected = {key: projections(counts) for key, counts in builds.items()}
        text = {n: record["text_calls"] for n, record in next(iter(builds.values())).items()}
        plot("fibonacci_calls", "fibonacci: real calls against n", "real calls of fibonacci(n)",
             calls_series(builds, text), options.out)
        report += [counts_table(builds, projected, timings, names),
                   "Counted by callgrind (%s) for one call of fibonacci(n) each, n = 0..%d: the "
                   "real calls, the outermost included, and the instructions executed inside "
                   "fibonacci; the same on every run of the same build. A Windows build's "
                   "fibonacci is the very bytes of its .exe, run on 32-bit Linux at the address "
                   "the .exe gives it. The text's calls are "
                   "2 F(n + 1) - 1. ns per instruction: the time per call of the text times the "
                   "text's calls, over the instructions, median over the n both measured. All "
                   "records: anatomy.json." % (valgrind, LAST_COUNTED),
                   "", "![real calls against n](fibonacci_calls.png)", "",
                   "## The code", "", code_section(trees, projected, options.out, names)]
    else:
        report += ["Left out: the counts of real calls and instructions, anatomy.json, the "
                   "plot of calls and the annotated code, because valgrind was not found. Install it (Debian: "
                   "apt-get install valgrind) and run the report again.", ""]
    report += ["Compilers:"] + versions + [""]
    with open(os.path.join(options.out, "report.md"), "w") as file:
        file.write("\n".join(report))
    print("\n".join(report))
    print("report: %s, %s" % (os.path.join(options.out, "report.md"), timing_plot))
    return 0


def main_or_failure():
    """main, with a failed step said in one line rather than a traceback."""
    try:
        return main()
    except subprocess.CalledProcessError as error:
        sys.stderr.write("report: %s failed with status %d\n" % (" ".join(error.cmd), error.returncode))
    except (OSError, RuntimeError, ValueError) as error:
        sys.stderr.write("report: %s\n" % error)
    return 1


if __name__ == "__main__":
    sys.exit(main_or_failure())
