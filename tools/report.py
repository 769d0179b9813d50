#!/usr/bin/env python3
"""What fibonacci costs and what it does at each optimisation level, for each compiler here.

For each compiler present (g++, clang++) this builds the programs' own
fibonacci at -O0, -O1, -O2, -O3 and -Os (presets gcc and clang; -O0 and -O2
are the programs' two levels) and measures it twice over:

- time: the Google Benchmark of it for n = 20 .. 32, with repetitions;
- counts: under callgrind, for n = 0 .. 27, the real calls of fibonacci and
  the instructions executed inside it, exact and the same on every run, and
  from them the whole run of a program, indices 0 to 50.

It writes a report folder: the raw Google Benchmark JSON of every run, the
counts as anatomy.json, report.md with a table of each, and two gnuplot
plots: the time per call against n, and the real calls against n.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import anatomy  # noqa: E402
import annotate  # noqa: E402
import run_summary  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPILERS = [("gcc", "g++"), ("clang", "clang++")]  # preset, compiler
# (the build's name in CMake, its flag); the programs use noopt and opt.
LEVELS = [("noopt", "-O0"), ("O1", "-O1"), ("opt", "-O2"), ("O3", "-O3"), ("Os", "-Os")]
PROGRAMS = {"-O0": "fibonacci_noopt", "-O2": "fibonacci_opt"}
BASELINE = "-O0"
MAX_CV = 0.02  # spread above this: the machine was too noisy for the figure
LAST_COUNTED = 27  # callgrind counts n = 0 .. LAST_COUNTED
ANNOTATED_N = 20  # the code files count one call of fibonacci(ANNOTATED_N)


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def compiler_version(compiler):
    first = subprocess.run([compiler, "--version"], capture_output=True, text=True).stdout
    return first.splitlines()[0] if first else compiler


def build(preset, build_root):
    """Configures and builds one compiler's tree: the microbenchmarks and the counting harnesses."""
    tree = os.path.join(build_root, preset)
    run(["cmake", "--preset", preset, "-B", tree], cwd=SOURCE_DIR, stdout=subprocess.DEVNULL)
    targets = []
    for level, _ in LEVELS:
        targets += ["fibonacci_microbenchmark_" + level, "fibonacci_anatomy_" + level]
    run(["cmake", "--build", tree, "--target"] + targets, stdout=subprocess.DEVNULL)
    return tree


def measure(preset, tree, out_dir, quick):
    """Runs one compiler's microbenchmarks, one at a time; returns {flag: json path}."""
    if quick:  # shape only: a few small n, barely timed
        settings = ["--benchmark_repetitions=2", "--benchmark_min_time=0.001",
                    "--benchmark_filter=/2[0-2]$"]
    else:
        settings = ["--benchmark_repetitions=5", "--benchmark_min_time=0.03"]
    results = {}
    # Every level on the same processor, so that no level gains from a move between them.
    pin = ["taskset", "-c", str(max(os.sched_getaffinity(0)))] if shutil.which("taskset") else []
    for level, flag in LEVELS:
        path = os.path.join(out_dir, "%s%s.json" % (preset, flag))
        # Its console report and its note on how the library was built go to the log only.
        run(pin + [os.path.join(tree, "microbenchmark", "fibonacci_microbenchmark_" + level),
             "--benchmark_out=" + path, "--benchmark_out_format=json"] + settings,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results[flag] = path
    return results


def count_all(trees):
    """callgrind's counts for every (compiler, level), the runs in parallel: anatomy.json's records."""
    jobs = [(preset, flag, os.path.join(tree, "anatomy", "fibonacci_anatomy_" + level))
            for preset, tree in trees for level, flag in LEVELS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        counted = pool.map(lambda job: anatomy.count(job[2], 0, LAST_COUNTED), jobs)
        records = []
        for (preset, flag, _), counts in zip(jobs, counted):
            records += [dict({"compiler": preset, "level": flag}, **record) for record in counts]
    return records


def per_call(path):
    """{n: [ns per call of each repetition]} from one Google Benchmark JSON file."""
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
        samples.setdefault(n, []).append(nanoseconds / entry["calls"])
    return samples


def spread(values):
    mean = statistics.mean(values)
    return statistics.stdev(values) / mean if len(values) > 1 and mean > 0 else 0.0


def summarise(samples):
    """Median ns per call at each n over the repetitions, and the spread at each n."""
    ordered = sorted(samples.items())
    return {n: statistics.median(v) for n, v in ordered}, {n: spread(v) for n, v in ordered}


def level_name(flag):
    """The flag, and the program built at it, if any."""
    return "%s (%s)" % (flag, PROGRAMS[flag]) if flag in PROGRAMS else flag


def timing_table(rows):
    """rows: [(compiler, flag, medians, spreads)], in LEVELS order for each compiler."""
    first, last = min(rows[0][2]), max(rows[0][2])
    lines = ["| compiler | level | ns per call, n = %d | ns per call, median over n = %d..%d "
             "| spread (CV), median over n | worst spread | speed-up over %s |"
             % (last, first, last, BASELINE),
             "|---|---|---:|---:|---:|---:|---:|"]
    overall = {(compiler, flag): statistics.median(medians.values())
               for compiler, flag, medians, _ in rows}
    noisy = []
    for compiler, flag, medians, spreads in rows:
        worst = max(spreads, key=spreads.get)
        mark = ""
        if spreads[worst] >= MAX_CV:
            mark = " (noisy)"
            noisy.append("%s %s at n = %s" % (compiler, flag, ", ".join(
                str(n) for n, cv in spreads.items() if cv >= MAX_CV)))
        baseline = overall.get((compiler, BASELINE))
        speed_up = "%.2fx" % (baseline / overall[(compiler, flag)]) \
            if baseline and flag != BASELINE else ""
        lines.append("| %s | %s | %.3f | %.3f | %.2f%% | %.2f%% at n = %d%s | %s |" % (
            compiler, level_name(flag), medians[last], overall[(compiler, flag)],
            100 * statistics.median(spreads.values()), 100 * spreads[worst], worst, mark, speed_up))
    lines.append("")
    if noisy:
        lines.append("The spread did not stay under %d%% everywhere: %s. The machine was too busy "
                     "there for a single figure to be trusted; the medians over n are steadier."
                     % (100 * MAX_CV, "; ".join(noisy)))
    else:
        lines.append("Every spread stays under %d%%." % (100 * MAX_CV))
    return "\n".join(lines) + "\n"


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


def counts_table(builds, projected_all, timings):
    """The counts of each (compiler, level) at the highest n counted, beside its time.

    builds: by_build's; projected_all: {(compiler, flag): projections(...)};
    timings: {(compiler, flag): {n: median ns per call of the text}}.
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
            compiler, level_name(flag), last["calls"], 100 * last["calls"] / last["text_calls"],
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
              "indices 0 to %d:" % anatomy.LAST_INDEX, ""] + notes
    return "\n".join(lines) + "\n"


def code_section(trees, versions, projected_all, out_dir):
    """Writes code/<compiler>-<level>.txt for every build; returns report.md's section on them."""
    source = annotate.source_of_fibonacci(os.path.join(SOURCE_DIR, "fibonacci.cpp"))
    jobs = [(preset, tree, level, flag) for preset, tree in trees for level, flag in LEVELS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        annotated = list(pool.map(lambda job: annotate.annotate(
            os.path.join(job[1], "anatomy", "fibonacci_anatomy_" + job[2]), ANNOTATED_N), jobs))
    os.makedirs(os.path.join(out_dir, "code"), exist_ok=True)
    text_calls = anatomy.text_calls(ANNOTATED_N)
    columns, readings = [], []
    for (preset, tree, level, flag), instructions in zip(jobs, annotated):
        name = "%s-%s.txt" % (preset, flag.lstrip("-"))
        total = sum(i.count for i in instructions)
        calls = sum(i.calls for i in instructions if i.is_self_call()) + 1
        header = ["fibonacci(int), %s %s" % (preset, level_name(flag)),
                  "compiler: %s" % versions[preset],
                  "options: %s" % run_summary.compile_flags(
                      os.path.join(tree, "compile_commands.json"), "fibonacci_function_" + level),
                  "n = %d: %d instructions, %d real calls (the text makes %d)"
                  % (ANNOTATED_N, total, calls, text_calls)]
        with open(os.path.join(out_dir, "code", name), "w") as file:
            file.write(annotate.code_file(instructions, header, source))
        columns.append(("%s %s" % (preset, flag), annotate.per_line(instructions)))
        recurrence = projected_all[(preset, flag)]["calls"][0]
        readings.append("- [%s %s](code/%s): %s" % (
            preset, level_name(flag), name,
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
              "set key outside right"]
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", default=os.path.join(SOURCE_DIR, "build", "report"),
                        help="the report folder")
    parser.add_argument("--build-root", default=os.path.join(SOURCE_DIR, "build"),
                        help="where each compiler's build tree goes")
    parser.add_argument("--quick", action="store_true", help="a short run: the report's shape only")
    parser.add_argument("--build-only", action="store_true", help="build the trees, measure nothing")
    options = parser.parse_args()
    present = [(preset, cxx) for preset, cxx in COMPILERS if shutil.which(cxx)]
    if not present:
        sys.exit("report: neither g++ nor clang++ found")
    trees = [(preset, build(preset, options.build_root)) for preset, _ in present]
    if options.build_only:
        return 0
    if not shutil.which("gnuplot"):
        sys.exit("report: gnuplot not found (Debian: apt-get install gnuplot-nox)")

    os.makedirs(options.out, exist_ok=True)
    rows = []
    compilers = {preset: compiler_version(cxx) for preset, cxx in present}
    versions = ["- %s: %s" % (preset, version) for preset, version in compilers.items()]
    # The timing first, one program at a time on a machine left alone; the counts do not
    # depend on the machine and run in parallel afterwards.
    for preset, tree in trees:
        for flag, path in measure(preset, tree, options.out, options.quick).items():
            medians, spreads = summarise(per_call(path))
            rows.append((preset, flag, medians, spreads))
    timing_plot = plot("fibonacci_per_call", "fibonacci: time per call against n",
                       "ns per call (median of repetitions)",
                       [("%s %s" % (c, f), medians) for c, f, medians, _ in rows], options.out)

    report = ["# fibonacci by compiler and optimisation level", "", "## Time", "",
              timing_table(rows),
              "Processor time per call of fibonacci(n), which makes 2 F(n + 1) - 1 calls in the "
              "text; median over the repetitions. Raw runs: the JSON files beside this one.",
              "", "![time per call against n](fibonacci_per_call.png)", "", "## Counts", ""]
    valgrind = anatomy.valgrind_version()
    if valgrind:
        records = count_all(trees)
        with open(os.path.join(options.out, "anatomy.json"), "w") as file:
            json.dump(records, file, indent=1)
        timings = {(c, f): medians for c, f, medians, _ in rows}
        builds = by_build(records)
        projected = {key: projections(counts) for key, counts in builds.items()}
        text = {n: record["text_calls"] for n, record in next(iter(builds.values())).items()}
        plot("fibonacci_calls", "fibonacci: real calls against n", "real calls of fibonacci(n)",
             [("the text, 2 F(n + 1) - 1", text)]
             + [("%s %s" % key, {n: r["calls"] for n, r in counts.items()})
                for key, counts in builds.items()], options.out)
        report += [counts_table(builds, projected, timings),
                   "Counted by callgrind (%s) for one call of fibonacci(n) each, n = 0..%d: the "
                   "real calls, the outermost included, and the instructions executed inside "
                   "fibonacci; the same on every run of the same build. The text's calls are "
                   "2 F(n + 1) - 1. ns per instruction: the time per call of the text times the "
                   "text's calls, over the instructions, median over the n both measured. All "
                   "records: anatomy.json." % (valgrind, LAST_COUNTED),
                   "", "![real calls against n](fibonacci_calls.png)", "",
                   "## The code", "", code_section(trees, compilers, projected, options.out)]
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


if __name__ == "__main__":
    sys.exit(main())
