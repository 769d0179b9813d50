#!/usr/bin/env python3
"""What fibonacci costs and what it does at each optimisation level, for every compiler here.

For every GCC and Clang on the PATH by its versioned name (g++-12, clang++-16,
...) this configures a tree of its own and builds the programs' own
fibonacci at each level and variant that CMake defines (-O0, -O1, -O2, -O3,
-Os, -O2 -march=native, profile-guided -O2: each tree's manifest,
fibonacci_tree.json, lists them with their exact flags); for the home
platform, MinGW-w64 GCC and every Clang for i686-w64-mingw32, the programs at
each level, counted from the .exe's own bytes. It measures each three ways:

  time    in the timing harness, fibonacci_timing: the code of every build of a
          platform copied into one process that takes turns among them in
          slices of a few milliseconds, one such process pinned to one
          processor of each core at once; each build's time per call at each
          timed n (cmake/FibonacciFacts.cmake) estimated from its slices, with
          its interval;
  counts  under callgrind, for n = 0 .. 27, the real calls of fibonacci and
          the instructions executed inside it, exact and the same on every
          run, and from them, by checked recurrences, the whole run of a
          program, indices 0 to 50;
  code    for one call of fibonacci(20), callgrind's count of every
          instruction beside objdump's disassembly and the source line.

It writes the report folder: first report.json, the model of the report,
which holds every number once (docs/report.md describes it), and the
timing's slice table, every slice as measured, in timing.json.gz; then,
rendered from the model alone, the counts as anatomy.json, the annotated code
as code/<compiler>-<build>.txt, report.md with the tables (one of every
compiler version), a reading of each build and of what changed between
versions, the same as a web page, report.html, and two plots as SVG. The
commands it ran go to report.log. --from report.json renders a saved report again without
building or measuring anything. The folder may hold only what an earlier
report wrote there, which is replaced only when the new report, written beside
it in <out>.partial, is complete. Without valgrind it writes the time alone and
says what it left out. A compiler whose tree does not configure or build, whose
fibonacci is wrong at any n a step runs, or whose step passes its deadline is
left out, with the reason, and the others are reported; a build whose code
cannot run where the harness copies it (it reaches outside itself, is another
machine's, or ends the harness) is counted but not timed, the reason in
report.log.
"""

import argparse
import functools
import os
import shutil
import subprocess
import sys

from measure import harness_counts
from measure import annotate
from command_line import BadInput, Parser, check_temporary_folder, machine_name, refuse
from measure import compilers
from measure import build_counting
from fibonacci_output import LAST_INDEX
from measure import processes
from measure import provenance
from model import report_builds
from model import report_counts
from files import report_folder
from model import report_model
from terminal import status_line
from render import report_answer
from render import report_render
from measure import report_timing
from measure import step_deadlines
from model import timing_estimate
from model import timing_model
from measure import tree_build
from printable import shown

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
code_of = functools.lru_cache(maxsize=None)(build_counting.code)  # each build's bytes read once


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
    parser.add_argument("--machine", metavar="NAME", type=machine_name,
                        help="the machine's name in the model (default: the host's name)")
    parser.add_argument("--from", dest="source", metavar="REPORT_JSON",
                        help="render the report that this report.json holds into --out, measuring "
                        "nothing")
    options = parser.parse_args(arguments)
    options.model = None
    if options.source is not None:
        if options.compilers or options.quick or options.build_only or options.machine:
            raise BadInput("--from renders a saved report; --compilers, --quick, --build-only "
                           "and --machine are for measuring one")
        try:
            options.model = report_model.load(options.source)
        except report_model.Unreadable as error:
            raise BadInput(error)
        # The raw timing beside the model is a measurement, not a rendering: it goes along.
        options.carried = report_render.measured_files(options.model, os.path.dirname(
            os.path.abspath(options.source)))
        options.folder = report_folder.prepare(options.out)
        return options
    check_temporary_folder()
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
    unusable = tree_build.path_fault(os.path.abspath(options.build_root))
    if unusable:
        raise BadInput("--build-root %s holds %s, which CMake or ninja cannot take in a tree's "
                       "path: give it another folder" % (shown(os.path.abspath(
                           options.build_root)), unusable))
    options.folder = None
    apart = [("--build-root", options.build_root)]
    if not options.build_only:
        report_folder.check(options.out, apart)
    options.build_lock = report_folder.BuildRootLock(options.build_root)
    if not options.build_only:
        try:
            options.folder = report_folder.prepare(options.out, apart)
        except BadInput:
            options.build_lock.withdraw()
            raise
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


def require_native(trees, left_out, what):
    """Failed, naming every compiler left out and why, where trees hold no native one."""
    if not any(not tree.windows for tree in trees):
        raise Failed("no native compiler's %s: %s" % (what, "; ".join(
            "%s: %s" % item for item in left_out.items())))


def without(trees, samples, failed, left_out):
    """The trees but those failed names, {name: why}, and their builds taken out of the slice
    table samples; each added to left_out."""
    left_out.update(failed)
    report_timing.leave_out(samples, failed)
    return [tree for tree in trees if tree.name not in failed]


def references_of(trees):
    """{platform: the build key of its reference}: the default compiler's -O2, and the home
    platform's MinGW-w64 GCC -O2."""
    default = default_tree(trees)
    found = {"native": report_builds.optimised(default)}
    home = next((tree for tree in trees if tree.windows and tree.name.startswith("mingw-gcc")),
                None)
    if home:
        found["windows"] = report_builds.optimised(home)
    return found


def time_builds(trees, left_out, folder, quick, progress):
    """(the trees, their timing): a build whose run passes its deadline is left out with its
    tree, and the others timed again."""
    while True:
        try:
            samples = report_timing.measure(report_builds.Builds(trees, code_of), folder,
                                            quick, log, progress, references_of(trees),
                                            step_deadlines.SECONDS["timing"],
                                            timing_estimate.narrow_enough)
        except report_timing.Overdue as overdue:
            tree = next(tree for tree in trees if tree.name == overdue.build_key[0])
            left_out[tree.name] = "%s: %s" % (tree.build(overdue.build_key[1]).label,
                                              step_deadlines.passed("timing"))
            trees = [other for other in trees if other is not tree]
            require_native(trees, left_out, "builds could be timed")
            continue
        return trees, samples


def measure(trees, left_out, folder, quick, progress, machine=None):
    """Times, counts and annotates every build of trees; the report's model. A tree whose
    build fails a step, or passes its deadline, is left out; the rest are reported."""
    # The timing first, on a machine left to it; the counts do not depend on the machine and
    # run in parallel afterwards.
    trees, samples = time_builds(trees, left_out, folder, quick, progress)
    progress("counting and annotating every build under callgrind")
    valgrind = harness_counts.valgrind_version()
    counted, annotated, programs_counted = {}, {}, {}
    if valgrind:
        records, failed = build_counting.count_all(report_builds.Builds(trees, code_of))
        trees = without(trees, samples, failed, left_out)
        programs_counted, failed = build_counting.count_programs(
            report_builds.Builds(trees, code_of))
        trees = without(trees, samples, failed, left_out)
        annotated, failed = build_counting.annotate_all(report_builds.Builds(trees, code_of))
        trees = without(trees, samples, failed, left_out)
        counted = report_counts.by_build([r for r in records if r["compiler"] not in left_out])
        annotated = {k: found for k, found in annotated.items() if k[0] not in left_out}
    require_native(trees, left_out, "builds could be counted")
    projected = {k: report_counts.projection(counts) for k, counts in counted.items()}
    whole_programs = {k: report_counts.program_projection(records)
                      for k, records in programs_counted.items()
                      if k in counted and k[0] not in left_out}
    builds = report_builds.Builds(trees, code_of)
    default = default_tree(trees)
    home = next((tree for tree in trees if tree.windows and tree.name.startswith("mingw-gcc")),
                None)
    report_model.save_timing(folder, samples.as_json())
    opened = [report_builds.key(default, build) for build in default.builds if build.role]
    programs = [("native", default.name)] + ([("windows", home.name)] if home else [])
    settings = {"quick": quick, "rounds": samples.run["rounds"],
                "timed_n": sorted({entry["n"] for entry in samples.slices}),
                "counted_n": list(report_counts.counted_span()),
                "annotated_n": build_counting.annotated_n(),
                "last_index": LAST_INDEX, "max_spread_cv": timing_estimate.MAX_CV}
    origin = provenance.report_provenance(SOURCE_DIR, trees, valgrind, compilers.looked_for(),
                                         left_out, machine)
    origin["defaults"] = {"native": default.name, "windows": home.name if home else None}
    return report_model.build(trees, builds, samples, counted, projected, annotated,
                              annotate.source_of_fibonacci(trees[0].source), origin, settings,
                              opened, programs, whole_programs)


UNTRUSTED = 3  # the report written, but its identical-code control did not hold 1


def main(arguments):
    processes.catch_signals()
    try:
        options = parse(arguments, compilers.present)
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
        trees, left_out = tree_build.build_trees(options.present, SOURCE_DIR, options.build_root,
                                                  log, progress)
        if options.build_only:
            progress.clear()
            for name, why in left_out.items():
                print("left out: %s: %s" % (name, why))
            return 0 if trees else 1
        require_native(trees, left_out, "tree could be built")
        model = measure(trees, left_out, folder, options.quick, progress, options.machine)
    progress("writing the report")
    report_model.save(folder, model)
    report_render.render(model, folder)
    log.file.close()
    with processes.signals_held():  # swapped whole or not at all
        out = folder.finish()
    progress.clear()
    print(report_answer.terminal(model, os.path.join(out, "report.md"),
                                 os.path.join(out, os.path.basename(folder.log))))
    if not timing_model.control_holds(model.get("timing")) and not model["settings"]["quick"]:
        return UNTRUSTED  # the report is whole, and says so first
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
