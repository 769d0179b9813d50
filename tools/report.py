#!/usr/bin/env python3
"""Per-call cost of fibonacci at both optimisation levels, for each compiler here.

For each compiler present (g++, clang++) this builds the Google Benchmark of
the programs' own fibonacci at the programs' two levels (presets gcc and
clang), runs it for n = 20 .. 32 with repetitions, and writes a report
folder: the raw JSON of every run, a Markdown table (compiler x level: ns per
call, spread, speed-up) and a gnuplot plot of the time per call against n.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPILERS = [("gcc", "g++"), ("clang", "clang++")]  # preset, compiler
LEVELS = ["opt", "noopt"]
MAX_CV = 0.02  # spread above this: the machine was too noisy for the figure


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def compiler_version(compiler):
    first = subprocess.run([compiler, "--version"], capture_output=True, text=True).stdout
    return first.splitlines()[0] if first else compiler


def measure(preset, build_root, out_dir, quick):
    """Builds and runs one compiler's microbenchmarks; returns {level: json path}."""
    tree = os.path.join(build_root, preset)
    run(["cmake", "--preset", preset, "-B", tree], cwd=SOURCE_DIR, stdout=subprocess.DEVNULL)
    targets = ["fibonacci_microbenchmark_" + level for level in LEVELS]
    run(["cmake", "--build", tree, "--target"] + targets, stdout=subprocess.DEVNULL)
    if quick:  # shape only: a few small n, barely timed
        settings = ["--benchmark_repetitions=2", "--benchmark_min_time=0.001",
                    "--benchmark_filter=/2[0-2]$"]
    else:
        settings = ["--benchmark_repetitions=5", "--benchmark_min_time=0.05"]
    results = {}
    for level, target in zip(LEVELS, targets):
        path = os.path.join(out_dir, "%s-%s.json" % (preset, level))
        # Its console report and its note on how the library was built go to the log only.
        run([os.path.join(tree, "microbenchmark", target), "--benchmark_out=" + path,
             "--benchmark_out_format=json"] + settings, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        results[level] = path
    return results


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


def table(rows):
    """rows: [(compiler, level, medians, spreads)], opt before noopt for each compiler."""
    first, last = min(rows[0][2]), max(rows[0][2])
    lines = ["| compiler | level | ns per call, n = %d | ns per call, median over n = %d..%d "
             "| spread (CV), median over n | worst spread | speed-up of opt |" % (last, first, last),
             "|---|---|---:|---:|---:|---:|---:|"]
    overall = {(compiler, level): statistics.median(medians.values())
               for compiler, level, medians, _ in rows}
    noisy = []
    for compiler, level, medians, spreads in rows:
        worst = max(spreads, key=spreads.get)
        mark = ""
        if spreads[worst] >= MAX_CV:
            mark = " (noisy)"
            noisy.append("%s %s at n = %s" % (compiler, level, ", ".join(
                str(n) for n, cv in spreads.items() if cv >= MAX_CV)))
        speed_up = "%.2fx" % (overall[(compiler, "noopt")] / overall[(compiler, "opt")]) \
            if level == "opt" and (compiler, "noopt") in overall else ""
        lines.append("| %s | %s | %.3f | %.3f | %.2f%% | %.2f%% at n = %d%s | %s |" % (
            compiler, level, medians[last], overall[(compiler, level)],
            100 * statistics.median(spreads.values()), 100 * spreads[worst], worst, mark, speed_up))
    lines.append("")
    if noisy:
        lines.append("The spread did not stay under %d%% everywhere: %s. The machine was too busy "
                     "there for a single figure to be trusted; the medians over n are steadier."
                     % (100 * MAX_CV, "; ".join(noisy)))
    else:
        lines.append("Every spread stays under %d%%." % (100 * MAX_CV))
    return "\n".join(lines) + "\n"


def plot(rows, out_dir):
    """Writes the data and a gnuplot script, runs gnuplot; returns the PNG's path."""
    script = ["set terminal pngcairo size 900,560",
              "set output 'fibonacci_per_call.png'",
              "set title 'fibonacci: time per call against n'",
              "set xlabel 'n'",
              "set ylabel 'ns per call (median of repetitions)'",
              "set logscale y",
              "set grid",
              "set key outside right"]
    plots = []
    for compiler, level, medians, _ in rows:
        data = "%s-%s.dat" % (compiler, level)
        with open(os.path.join(out_dir, data), "w") as file:
            file.writelines("%d %.6f\n" % (n, t) for n, t in sorted(medians.items()))
        plots.append("'%s' using 1:2 with linespoints title '%s %s'" % (data, compiler, level))
    script.append("plot " + ", ".join(plots))
    with open(os.path.join(out_dir, "fibonacci_per_call.gp"), "w") as file:
        file.write("\n".join(script) + "\n")
    run(["gnuplot", "fibonacci_per_call.gp"], cwd=out_dir)
    return os.path.join(out_dir, "fibonacci_per_call.png")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", default=os.path.join(SOURCE_DIR, "build", "report"),
                        help="the report folder")
    parser.add_argument("--build-root", default=os.path.join(SOURCE_DIR, "build"),
                        help="where each compiler's build tree goes")
    parser.add_argument("--quick", action="store_true", help="a short run: the report's shape only")
    options = parser.parse_args()
    if not shutil.which("gnuplot"):
        sys.exit("report: gnuplot not found (Debian: apt-get install gnuplot-nox)")
    present = [(preset, cxx) for preset, cxx in COMPILERS if shutil.which(cxx)]
    if not present:
        sys.exit("report: neither g++ nor clang++ found")

    os.makedirs(options.out, exist_ok=True)
    rows, versions = [], []
    for preset, cxx in present:
        versions.append("- %s: %s" % (preset, compiler_version(cxx)))
        for level, path in measure(preset, options.build_root, options.out, options.quick).items():
            medians, spreads = summarise(per_call(path))
            rows.append((preset, level, medians, spreads))

    report = ["# fibonacci per call, by compiler and optimisation level", "",
              table(rows), "Compilers:"] + versions + [
              "", "Processor time per call of fibonacci(n), which makes 2 F(n + 1) - 1 calls; "
              "median over the repetitions. Raw runs: the JSON files beside this one.",
              "", "![time per call against n](fibonacci_per_call.png)", ""]
    with open(os.path.join(options.out, "report.md"), "w") as file:
        file.write("\n".join(report))
    image = plot(rows, options.out)
    print("\n".join(report))
    print("report: %s, %s" % (os.path.join(options.out, "report.md"), image))
    return 0


if __name__ == "__main__":
    sys.exit(main())
