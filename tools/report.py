#!/usr/bin/env python3
"""What fibonacci costs and what it does at each optimisation level, for every compiler here.

For every GCC and Clang on the PATH by its versioned name (g++-12, clang++-16,
...) this configures a tree of its own and builds the programs' own
fibonacci at each level and variant that CMake defines (-O0, -O1, -O2, -O3,
-Os, -O2 -march=native, profile-guided -O2: each tree's manifest,
fibonacci_tree.json, lists them with their exact flags); for the home
platform, MinGW-w64 GCC and every Clang for i686-w64-mingw32, the programs at
each level, counted from the .exe's own bytes. It measures each three ways:

  time    the Google Benchmark of it for n = 24 .. 30, processor time per call,
          every native build in rounds on one processor of every core at once,
          each run pinned, each build on another processor each round;
  counts  under callgrind, for n = 0 .. 27, the real calls of fibonacci and
          the instructions executed inside it, exact and the same on every
          run, and from them, by checked recurrences, the whole run of a
          program, indices 0 to 50;
  code    for one call of fibonacci(20), callgrind's count of every
          instruction beside objdump's disassembly and the source line.

It writes the report folder: first report.json, the model of the report,
which holds every number once (docs/report.md describes it), the raw Google
Benchmark JSON of every build and the timing as data in timing.json; then,
rendered from the model alone, the counts as anatomy.json, the annotated code
as code/<compiler>-<build>.txt, report.md with the tables (one of every
compiler version), a reading of each build and of what changed between
versions, the same as a web page, report.html, and two plots. The commands it
ran go to report.log. --from report.json renders a saved report again without
building or measuring anything. The folder may hold only what an earlier
report wrote there, which is replaced only when the new report, written beside
it in <out>.partial, is complete. Without valgrind it writes the time alone and
says what it left out.
"""

import argparse
import concurrent.futures
import datetime
import os
import re
import shutil
import subprocess
import sys

from measure import anatomy
from measure import annotate
from command_line import BadInput, Parser, refuse
from fibonacci_output import LAST_INDEX
from measure import processes
import project_facts
from measure import provenance
from model import report_builds
from measure import report_callgrind
from model import count_records
import report_folder
from model import report_model
from render import status_line
from render import report_render
from measure import report_timing
from model import timing_estimate
from measure import tree_manifest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = re.compile(r"^(g\+\+|clang\+\+)(-[0-9]+)?$")
FAMILIES = {"g++": "gcc", "clang++": "clang"}
MINGW_GCC = project_facts.home_tool("cxx")
LOOKED_FOR = ("every g++-N and clang++-N on the PATH natively; for the home platform MinGW-w64 "
              "GCC (%s) and every clang++-N for %s" % (MINGW_GCC, project_facts.home_tool("triplet")))


class Trace:
    """The commands the report runs: into its folder's log, or standard output without one."""

    def __init__(self):
        self.file = None

    def __call__(self, command):
        output = self.file or sys.stdout
        output.write("+ " + " ".join(command) + "\n")
        output.flush()


log = Trace()


class Failed(RuntimeError):
    """A step of the report that failed, in words that name the log to read."""


def major(command):
    """The major version a compiler says it is."""
    text = subprocess.run([command, "-dumpversion"], capture_output=True, text=True).stdout
    match = re.match(r"([0-9]+)", text.strip())
    return match.group(1) if match else None


class Compiler:
    """A compiler here and how its tree is configured."""

    def __init__(self, name, windows, configure):
        self.name, self.windows, self.configure = name, windows, configure


def present_compilers():
    """[Compiler] of every compiler version here, natively, then for the home platform."""
    native = {}
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        try:
            entries = sorted(os.listdir(folder))
        except OSError:
            continue
        for entry in entries:
            match = NATIVE.match(entry)
            path = os.path.join(folder, entry)
            if not match or not os.access(path, os.X_OK):
                continue
            versioned = bool(match.group(2))
            version = match.group(2)[1:] if versioned else major(path)
            name = "%s-%s" % (FAMILIES[match.group(1)], version)
            # A versioned name is kept over the plain one that leads to the same version.
            if version and (name not in native or versioned and not native[name][1]):
                native[name] = (path, versioned)
    found = [Compiler(name, False, ["--preset", "benchmark", "-DCMAKE_CXX_COMPILER=" + path,
                                    "-DFIBONACCI_BUILD_MICROBENCHMARK=ON"])
             for name, (path, _) in sorted(native.items(), key=lambda item: count_records.order(item[0]))]
    mingw = shutil.which(MINGW_GCC)
    if mingw:
        found.append(Compiler("mingw-gcc-%s" % major(mingw), True,
                              ["--preset", "mingw", "-DFIBONACCI_BUILD_TESTS=OFF"]))
        for compiler in list(found):
            if compiler.name.startswith("clang-"):
                clangxx = compiler.configure[2].split("=", 1)[1]
                clang = re.sub(r"clang\+\+(-[0-9]+)?$", lambda m: "clang" + (m.group(1) or ""),
                               clangxx)
                found.append(Compiler("mingw-" + compiler.name, True, [
                    "--preset", "mingw-clang", "-DFIBONACCI_BUILD_TESTS=OFF",
                    "-DCMAKE_CXX_COMPILER=" + clangxx, "-DCMAKE_C_COMPILER=" + clang]))
    return found


def build_tree(compiler, build_root, children):
    """Configures and builds one compiler's tree: its Tree, or the reason it was left out."""
    path = os.path.join(build_root, compiler.name)
    with open(os.path.join(build_root, compiler.name + ".log"), "w") as output:
        command = ["cmake"] + compiler.configure + ["-B", path]
        log(command)
        if children.run(command, cwd=SOURCE_DIR, stdout=output, stderr=output):
            return "configuring failed (see %s)" % output.name
        tree = tree_manifest.read(compiler.name, path)
        if tree is None:
            return "its tree has no manifest"
        if tree.windows and not tree.pe_runner:
            return ("its code needs a 32-bit host compiler to run on Linux "
                    "(Debian: apt-get install g++-multilib)")
        command = ["cmake", "--build", path, "--target"] + tree.targets()
        log(command)
        if children.run(command, stdout=output, stderr=output):
            return "building failed (see %s)" % output.name
    return tree


class HelpFormatter(argparse.RawDescriptionHelpFormatter, argparse.ArgumentDefaultsHelpFormatter):
    """The description as written, each option with its default."""


def parse(arguments, find_compilers):
    """The options; find_compilers is asked for the compilers here only when a report is to
    be measured: --help and --from run no program."""
    parser = Parser(prog="report", description=__doc__, formatter_class=HelpFormatter)
    parser.add_argument("--out", default=os.path.join(SOURCE_DIR, "build", "report"),
                        help="the report folder: new, or an earlier report's")
    parser.add_argument("--build-root", default=os.path.join(SOURCE_DIR, "build", "report-trees"),
                        help="where each compiler's tree goes")
    parser.add_argument("--compilers", metavar="LIST",
                        help="only these, by the report's names, comma-separated (gcc-12,clang-16,"
                        "mingw-gcc-12, ...); all that are here by default")
    parser.add_argument("--quick", action="store_true", help="a short run: the report's shape only")
    parser.add_argument("--build-only", action="store_true", help="build the trees, measure nothing")
    parser.add_argument("--from", dest="source", metavar="REPORT_JSON",
                        help="render the report that this report.json holds into --out, measuring "
                        "nothing")
    options = parser.parse_args(arguments)
    options.model = None
    if options.source is not None:
        if options.compilers or options.quick or options.build_only:
            raise BadInput("--from renders a saved report; --compilers, --quick and --build-only "
                           "are for measuring one")
        try:
            options.model = report_model.load(options.source)
        except report_model.Unreadable as error:
            raise BadInput(error)
        # The raw timing beside the model is a measurement, not a rendering: it goes along.
        options.carried = report_render.measured_files(options.model, os.path.dirname(
            os.path.abspath(options.source)))
        if not shutil.which("gnuplot"):
            raise BadInput("gnuplot not found (Debian: apt-get install gnuplot-nox)")
        options.folder = report_folder.prepare(options.out)
        return options
    present = find_compilers()
    names = [compiler.name for compiler in present]
    if options.compilers:
        wanted = [name.strip() for name in options.compilers.split(",") if name.strip()]
        unknown = [name for name in wanted if name not in names]
        if unknown:
            raise BadInput("--compilers: %s not here; here: %s" % (", ".join(unknown),
                                                                  ", ".join(names) or "none"))
        present = [compiler for compiler in present if compiler.name in wanted]
    if not any(not compiler.windows for compiler in present):
        raise BadInput("no native g++ or clang++ among the compilers")
    options.folder = None
    if not options.build_only:
        if not shutil.which("gnuplot"):
            raise BadInput("gnuplot not found (Debian: apt-get install gnuplot-nox)")
        options.folder = report_folder.prepare(options.out)
    options.present = present
    return options


def default_tree(trees):
    """The native tree of the default compiler, c++, or the first native one."""
    native = [tree for tree in trees if not tree.windows]
    default = shutil.which("c++")
    for tree in native:
        if default and os.path.realpath(tree.compiler["path"]) == os.path.realpath(default):
            return tree
    return native[0]


def measure(trees, left_out, folder, quick, progress):
    """Times, counts and annotates every build of trees; the report's model."""
    builds = report_builds.Builds(trees)
    # The timing first, on a machine left to it; the counts do not depend on the machine and
    # run in parallel afterwards.
    samples = report_timing.measure(builds, folder, quick, log, progress)
    report_model.save_timing(folder, timing_estimate.record(
        samples, timing_estimate.timings_of(samples, builds), builds))
    progress("counting and annotating every build under callgrind")
    valgrind = anatomy.valgrind_version()
    counted, projected, annotated = {}, {}, {}
    if valgrind:
        counted = count_records.by_build(report_callgrind.count_all(builds))
        projected = {k: count_records.projection(counts) for k, counts in counted.items()}
        annotated = report_callgrind.annotate_all(builds)
    default = default_tree(trees)
    opened = [report_builds.key(default, build) for build in default.builds if build.role]
    home = next((tree for tree in trees if tree.windows and tree.name.startswith("mingw-gcc")),
                None)
    programs = [("native", default.name)] + ([("windows", home.name)] if home else [])
    settings = {"quick": quick, "rounds": max(len(r) for r in samples.values()),
                "timed_n": sorted({n for r in samples.values() for v in r.values() for n in v}),
                "counted_n": [count_records.FIRST_COUNTED, count_records.LAST_COUNTED],
                "annotated_n": report_callgrind.ANNOTATED_N,
                "last_index": LAST_INDEX, "max_spread_cv": timing_estimate.MAX_CV}
    origin = provenance.report_provenance(SOURCE_DIR, trees, valgrind, LOOKED_FOR, left_out)
    origin["defaults"] = {"native": default.name, "windows": home.name if home else None}
    return report_model.build(trees, builds, samples, counted, projected, annotated,
                              annotate.source_of_fibonacci(trees[0].source), origin, settings,
                              opened, programs)


def build_trees(options, progress):
    """The trees of the compilers present, four at a time, and {compiler: why it was left
    out}."""
    os.makedirs(options.build_root, exist_ok=True)
    workers = min(4, len(os.sched_getaffinity(0)))
    started, children = datetime.datetime.now(), processes.Children()
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(build_tree, c, options.build_root, children): c
                   for c in options.present}
        try:
            progress("building the compilers' trees", 0, len(futures))
            for done, _ in enumerate(concurrent.futures.as_completed(futures), 1):
                elapsed = (datetime.datetime.now() - started).total_seconds()
                progress("building the compilers' trees", done, len(futures),
                         elapsed * (len(futures) - done) / done)
        except BaseException:
            children.end_all()  # before the pool waits for its threads
            raise
        built = [(compiler, future.result()) for future, compiler in futures.items()]
    trees = [tree for _, tree in built if isinstance(tree, tree_manifest.Tree)]
    return trees, {c.name: why for c, why in built if isinstance(why, str)}


def main(arguments):
    processes.catch_signals()
    try:
        options = parse(arguments, present_compilers)
    except BadInput as error:
        return refuse("report", error)
    progress = status_line.Progress()
    try:
        if options.folder:
            log.file = open(options.folder.log, "a")
        return write_report(options, progress)
    except (processes.Interrupted, subprocess.CalledProcessError, OSError, RuntimeError,
            ValueError) as error:
        processes.ignore_signals()  # the clearing up is not to be cut short
        progress.clear()
        return failure(error, options.folder)


def failure(error, folder):
    """One line on what failed, which log to read and what became of the report; the status."""
    if isinstance(error, processes.Interrupted):
        words, status = "interrupted by %s" % error, 128 + error.signum
    elif isinstance(error, subprocess.CalledProcessError):
        words, status = "%s failed with status %d" % (" ".join(error.cmd), error.returncode), 1
    elif isinstance(error, OSError):
        words, status = "cannot go on: %s%s" % (error.strerror or error, (
            ": %s" % error.filename) if error.filename else ""), 1
    else:
        words, status = str(error), 1
    if folder:
        try:
            words += "; the commands run and what they said: %s" % folder.abandon()
        except OSError as cleaning:
            words += "; the unfinished report in %s could not be removed: %s" % (
                folder.path, cleaning.strerror or cleaning)
        if os.path.isdir(folder.out):
            words += "; the report in %s is as it was" % folder.out
    sys.stderr.write("report: %s\n" % words)
    return status


def write_report(options, progress):
    """The order of work: the trees, the timing, the counts and code, the model saved, every
    rendering made from it, the report swapped in."""
    folder = options.folder
    if options.model is not None:
        model = options.model
        for name, data in options.carried.items():
            with open(folder.file(name), "wb") as file:
                file.write(data)
    else:
        trees, left_out = build_trees(options, progress)
        if options.build_only:
            progress.clear()
            for name, why in left_out.items():
                print("left out: %s: %s" % (name, why))
            return 0 if trees else 1
        if not any(not tree.windows for tree in trees):
            raise Failed("no native compiler's tree could be built: %s" % "; ".join(
                "%s: %s" % item for item in left_out.items()))
        model = measure(trees, left_out, folder, options.quick, progress)
    progress("writing the report")
    report_model.save(folder, model)
    text = report_render.render(model, folder, log)
    log.file.close()
    with processes.signals_held():  # swapped whole or not at all
        out = folder.finish()
    progress.clear()
    print(text)
    print("report: %s and report.html; the commands run and what they said: %s"
          % (os.path.join(out, "report.md"), os.path.join(out, os.path.basename(folder.log))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
