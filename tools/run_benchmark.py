#!/usr/bin/env python3
"""Runs the benchmark programs and sums them up.

Each program runs with every number line timed as it arrives (program_run).
With --runs K each runs K times, interleaved (opt, noopt, opt, noopt, ...),
so that a drift of the machine hits them alike. With --counts, callgrind then
counts each program's work. All of it goes into one result (run_result): the
runs, each program's figures, the growth from one index to the next against
the work (plain recursion grows by the golden ratio), the speed-up of the
first program over the others, and where the figures came from. With --json
it is saved before the first run and again after every run, marked complete
only at the end; the summary shown last is rendered from it (run_summary).
With --from a saved result is rendered again, and nothing is run.

Everything is checked before the first run. Whatever goes wrong later (a
failed run, the counts, an interrupt, a terminal that hangs up, a broken pipe
or a full disk), what was measured is kept, and the exit status says what
happened: 0 all sound, 1 something failed, 2 bad input (nothing run), 3 a
program's work counted but not verifiable (no call of fibonacci counted), 4 a
program changed between runs, 128 + the signal when interrupted or hung up.
"""

import sys

# Before anything else loads: an interrupt from the first moment on ends the runner quietly.
try:
    from measure import processes
except KeyboardInterrupt:
    sys.exit(130)
processes.catch_signals()
# Until main's guard at the end, an ending signal waits: the runner's own setup is never cut
# short, and the guard turns what came meanwhile into the quiet exit.
processes.hold_signals()
try:
    import argparse
    import os
    import signal

    from measure import compile_commands
    from command_line import (BadInput, Parser, check_programs, check_temporary_folder,
                              finite_number, machine_name, refuse)
    from measure import program_run
    from measure.measurement import Errors, Measurement
    from measure.program_identity import ProgramChanged
    from files import destination
    from files import whole_file
    from files.lock import Busy, Lock
    from model import result_file
    from model import run_result
    from render import run_markdown
    from render import run_page
    from render import run_summary
    from terminal import status_line
except processes.Interrupted as early:
    sys.exit(128 + early.signum)

WORK_NOT_VERIFIED = 3  # exit status: counted, and no count could tell whether it recursed
PROGRAM_CHANGED = 4  # the exit status when a program was replaced between runs
HEARTBEAT = 60.0  # seconds without a number line before a line on standard error says so
MEASURING = ("runs", "json", "timeout", "counts", "pe_runner", "emulator", "compiler",
             "compile_commands", "machine")  # the options that only a measurement takes


def parse_rendering(options):
    """The options of --from: the saved result, read and checked, and where its renderings go."""
    given = [name for name in MEASURING if getattr(options, name) not in (None, False)]
    if options.programs or given:
        raise BadInput("--from renders a saved result; %s %s for measuring one" % (
            "programs" if options.programs else "--" + given[0].replace("_", "-"),
            "are" if options.programs else "is"))
    try:
        options.document = result_file.load(options.source)
    except ValueError as error:
        raise BadInput("--from %s" % error)
    contradicted = result_file.contradiction(options.document)
    if contradicted:
        raise BadInput("--from %s: %s" % (options.source, contradicted))
    options.lock = None
    options.programs = []
    given = {option: getattr(options, option) for option in ("html", "markdown")}
    check_rendering_destinations(options)
    check_distinct(options, given)
    return options


def check_json_destination(path, programs):
    """Fails unless the result can be saved at path without harm (destination.check)."""
    return destination.check(path, "--json", [result_file.KIND.holds], "no result of the runner",
                             "runner", programs)


def check_distinct(options, given):
    """Two destinations that are one file, by name or by inode, would each overwrite the
    other. given: {option: the path as given}."""
    chosen = [(option, getattr(options, option)) for option in ("json", "html", "markdown")
              if getattr(options, option)]
    for index, (first, path) in enumerate(chosen):
        for second, other in chosen[index + 1:]:
            same = os.path.realpath(path) == os.path.realpath(other)
            if not same and os.path.exists(path) and os.path.exists(other):
                same = os.path.samefile(path, other)
            if same:
                raise BadInput("--%s %s and --%s %s are one file: give each its own" % (
                    first, given.get(first) or path, second, given.get(second) or other))


def page_beside(result):
    """The page of a result saved at result: its name, .html for .json (out.json, out.html),
    so that a second result beside it gets a page of its own."""
    stem, extension = os.path.splitext(result)
    return (stem if extension.lower() == ".json" else result) + ".html"


def check_rendering_destinations(options):
    """Where the page and the Markdown go: --html, by default the page beside the saved
    result (page_beside), and --markdown; each checked as the result's own destination is."""
    if options.html is None and options.json:
        options.html = page_beside(options.json)
    for option, marks in (("html", [run_page.MARK]), ("markdown", [run_markdown.MARK])):
        path = getattr(options, option)
        if path:
            setattr(options, option, destination.check(
                path, "--" + option, marks, "not made by the runner", "runner", options.programs))


def lock_result(path, given):
    """The lock of the result at path (given as given), held until the runner ends: a
    second runner saving there would lose one of the two results."""
    try:
        return Lock.beside(path)
    except Busy as busy:
        raise BadInput("--json %s: another runner%s is saving its result there; not started" % (
            given, " (pid %d)" % busy.holder if busy.holder else ""))
    except OSError as error:
        raise BadInput("--json %s: cannot be locked: %s" % (given, error.strerror or error))


def check_compile_commands(path, option="--compile-commands"):
    """A compile_commands.json the provenance is to be read from must be one."""
    try:
        compile_commands.read(path)
    except OSError as error:
        raise BadInput("%s %s: %s" % (option, path, error.strerror or error))
    except ValueError as error:
        raise BadInput("%s %s" % (option, error))
    return path


def parse(arguments):
    parser = Parser(prog="run_benchmark", description=__doc__,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="*", help="the optimised program first")
    parser.add_argument("--compiler", help="compiler and version, for the provenance (default: "
                        "the one the compile commands ran, as its --version names it)")
    parser.add_argument("--compile-commands", type=check_compile_commands,
                        help="where the programs' compile commands are (default: "
                        "compile_commands.json here, if there is one)")
    parser.add_argument("--machine", metavar="NAME", type=machine_name,
                        help="the machine's name in the result (default: the host's name)")
    parser.add_argument("--runs", type=int, help="runs of each program, interleaved (default: 1)")
    parser.add_argument("--timeout", type=finite_number("a number of seconds", 0, False),
                        metavar="SECONDS",
                        help="end a run that takes longer than this (default: none)")
    parser.add_argument("--json", metavar="FILE", help="save the result as JSON to FILE, "
                        "after every run and at the end")
    parser.add_argument("--html", metavar="FILE", help="the result as a web page (default: "
                        "the --json file's name with .html, beside it: out.json, out.html)")
    parser.add_argument("--markdown", metavar="FILE", help="the summary's tables as Markdown")
    parser.add_argument("--details", action="store_true", help="the counts, every index, the "
                        "sums and the provenance above the summary's answer")
    parser.add_argument("--counts", action="store_true",
                        help="after the runs, count under callgrind each program's work per index "
                        "(its first indices counted, the rest projected); under --emulator, each "
                        ".exe's own fibonacci, run on Linux by --pe-runner. Each program's count "
                        "ends at --timeout where given, else after 10 min, and is then said to "
                        "be cut short")
    parser.add_argument("--pe-runner", metavar="RUNNER",
                        help="fibonacci_pe_runner, which runs a Windows program's fibonacci for the counts")
    parser.add_argument("--emulator", help="runs the programs (Wine for the Windows programs): "
                        "their output then comes drawn by Wine's console, lines ending in CR LF")
    parser.add_argument("--absolute-paths", action="store_true",
                        help="name the files written by their absolute paths (the CMake target's: "
                        "it runs in the build folder, not where its user stands)")
    parser.add_argument("--from", dest="source", metavar="RESULT_JSON",
                        help="render the result saved in RESULT_JSON again (its summary, with "
                        "--details, --html and --markdown), running nothing")
    if sys.stdout is None:
        raise BadInput("standard output is closed")
    try:
        os.fstat(1)
    except OSError:
        raise BadInput("standard output is closed") from None
    options = parser.parse_args(arguments)
    if options.source is not None:
        return parse_rendering(options)
    check_temporary_folder()
    if not options.programs:
        raise BadInput("no program given: the optimised one first (or --from RESULT_JSON)")
    if options.runs is None:
        options.runs = 1
    if options.runs < 1:
        raise BadInput("--runs must be 1 or more, not %d" % options.runs)
    if options.counts and options.emulator and not options.pe_runner:
        raise BadInput("--counts under --emulator needs --pe-runner")
    if options.pe_runner and not os.access(options.pe_runner, os.X_OK):
        raise BadInput("no such runner of Windows code: %s" % os.path.abspath(options.pe_runner))
    check_programs(options)
    if options.compile_commands is None:
        options.compile_commands = "compile_commands.json"
        if os.path.exists(options.compile_commands):
            check_compile_commands(options.compile_commands, "the compile commands here,")
    options.lock = None
    given = {option: getattr(options, option) for option in ("json", "html", "markdown")}
    if options.json:
        options.json = check_json_destination(options.json, options.programs)
    check_rendering_destinations(options)
    check_distinct(options, given)
    # Locked last: a check that fails leaves no lock behind.
    if options.json:
        options.lock = lock_result(options.json, given["json"])
    return options


def render_files(options, document):
    """Writes the page and the Markdown of document where asked: (the paths written, those
    that could not be, each said once on standard error)."""
    written, failed = [], []
    for path, renderer in ((options.html, run_page.render),
                           (options.markdown, run_markdown.render)):
        if not path:
            continue
        with processes.signals_held():
            try:
                whole_file.write(path, renderer(document))
            except OSError as error:
                Errors.write("run_benchmark: could not write %s: %s\n"
                             % (path, error.strerror or error))
                failed.append(path)
                continue
        written.append(path)
    return written, failed


def shown_path(path, absolute=False):
    """path as the user may type it: relative to the current folder where it lies within,
    unless absolute (the current folder is not the user's)."""
    relative = os.path.relpath(path)
    return os.path.abspath(path) if absolute or relative.startswith("..") else relative


def render_again(options):
    """A saved result rendered again: its summary, its page and its Markdown where asked."""
    document = options.document
    rendered, unrendered = render_files(options, document)
    saved = [shown_path(path, options.absolute_paths)
             for path in [options.source] + rendered]
    try:
        program_run.Output().write(run_summary.render(document, options.details, saved))
    except program_run.OutputFailed as failure:
        Errors.write("run_benchmark: standard output failed: %s\n" % failure)
        return 1
    return 1 if unrendered else 0


def signal_name(signum):
    return signal.Signals(signum).name


def main(arguments):
    try:
        options = parse(arguments)
    except BadInput as error:
        return refuse("run_benchmark", error)
    except processes.Interrupted as stop:  # nothing was started
        return 128 + stop.signum

    if options.source is not None:
        return render_again(options)
    try:
        return measure(options)
    finally:
        if options.lock:
            options.lock.release()


def measure(options):
    measurement = output = None
    failed_output = interrupted = changed = None
    try:
        measurement = Measurement(options)
        output = program_run.Output()
        progress = status_line.StatusLine(output) if status_line.wanted(1) else None
        heartbeat = None if os.isatty(1) else (Errors, HEARTBEAT)
        measurement.save()
        if options.emulator and os.path.basename(options.emulator).startswith("wine"):
            measurement.warm_up()
        measurement.run_all(output, progress, heartbeat)
        measurement.count(output)
    except processes.Interrupted as stop:
        interrupted = stop.signum
        if measurement:
            measurement.stop("interrupted", signal_name(stop.signum), stop.run)
    except program_run.OutputFailed as failure:
        failed_output = failure
        measurement.stop("standard output failed: %s" % failure, run=failure.run)
    except ProgramChanged as change:
        changed = change
        measurement.stop(str(change))
    processes.ignore_signals()  # what was measured is kept whole, whatever comes now
    if measurement is None:
        return 128 + interrupted
    document = measurement.result(complete=measurement.stopped is None)
    kept = measurement.save(document)
    # Saved before it is shown: the summary names the files that hold all of it.
    rendered, unrendered = render_files(options, document)
    saved = [shown_path(path, options.absolute_paths) for path in [kept] + rendered if path]
    hung_up = interrupted == signal.SIGHUP
    if not failed_output and not hung_up:
        try:
            output.write(run_summary.render(document, options.details, saved))
        except program_run.OutputFailed as failure:
            failed_output = failure
    if failed_output or hung_up or changed:
        if not kept:
            kept = measurement.rescue(document)
        if hung_up:
            what = "the terminal hung up"
        elif changed:
            what = "stopped: %s" % changed
        else:
            what = "standard output failed: %s" % failed_output
        Errors.write("run_benchmark: %s; %s\n" % (
            what, "what was measured is in %s" % kept if kept else "nothing could be saved"))
    if interrupted:
        return 128 + interrupted
    if changed:
        return PROGRAM_CHANGED
    if failed_output or document["failures"] or measurement.unsaved or unrendered:
        return 1
    if not all(program["complete"] for program in document["programs"]):
        return 1
    if run_result.unverified(document):
        return WORK_NOT_VERIFIED
    return 0


if __name__ == "__main__":
    try:
        processes.release_signals()
        sys.exit(main(sys.argv[1:]))
    except processes.Interrupted as late:  # between the last measurement and the handlers' end
        sys.exit(128 + late.signum)
