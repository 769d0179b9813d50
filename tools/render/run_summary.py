"""The runner's summary as text, rendered from its result (run_result) alone and
fitted to a terminal of 80 columns: sentences are broken at word boundaries,
the per-index table is sized to fit."""

import textwrap

from fibonacci_output import LAST_INDEX
from model import run_result
from model import run_statistics as stats

WIDTH = 80


def wrap(text, indent=0, first="", width=WIDTH):
    """text after first, broken at word boundaries, each further line indented."""
    return textwrap.wrap(text, width, initial_indent=first, subsequent_indent=" " * indent,
                         break_on_hyphens=False) or [first.rstrip()]


def name_width(names):
    """The column the programs' names take: 16, or wider for longer names (.exe)."""
    return max([16] + [len(name) + 1 for name in names])


def named(name, text, width):
    """A sentence about program name, its name in a column of width."""
    return wrap(text, width + 1, "%-*s " % (width, name))


def compact(count):
    """A count in three figures: 2.28 G, 656 G, 1.07 T."""
    for unit, scale in (("T", 1e12), ("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if count >= scale:
            value = count / scale
            return "%.*f %s" % (2 if value < 10 else 1 if value < 100 else 0, value, unit)
    return "%d" % count


def grouped(count):
    return "{:,}".format(count)


def stopped_words(stopped):
    """What ended the measuring early, and where. stopped: {"reason", "signal", "stage",
    "program", "run", "of", "index"}."""
    where = ""
    if stopped["stage"] == "counts":
        if stopped["program"]:
            where = " while callgrind counted %s" % stopped["program"]
    elif stopped["program"]:
        where = " during %s" % stopped["program"]
        if (stopped["of"] or 1) > 1:
            where += ", run %d of %d" % (stopped["run"], stopped["of"])
        if stopped["index"] is not None:
            where += ", at F(%d)" % stopped["index"]
    what = ("INTERRUPTED by %s" % stopped["signal"] if stopped["reason"] == "interrupted"
            else "STOPPED: %s" % stopped["reason"])
    return what + where


def run_notes(run):
    notes = [run["problem"]] if run["problem"] else []
    left = run_result.left_words(run)
    if left and left != run["problem"]:
        notes.append(left)
    return notes


def figure_lines(program, width, repeated, runs_planned):
    lines = []
    if not program["runs"]:
        return named(program["name"], "no run completed", width)
    if not repeated:
        run = program["runs"][0]
        figure = "%.6f" % run["figure"] if run["figure"] is not None else "?"
        lines += named(program["name"], ", ".join(
            ["figure %s s, wall time %.3f s" % (figure, run["wall"])] + run_notes(run)), width)
    elif program["sound_runs"]:
        lines += named(program["name"], "median figure %.6f s over %d runs (range %.6f .. "
                       "%.6f s), median wall time %.3f s" % (
                           program["median_figure"], program["sound_runs"],
                           program["min_figure"], program["max_figure"],
                           program["median_wall"]), width)
        lines += named("", "figures: " + ", ".join(
            "%.6f" % run["figure"] for run in run_result.sound(program["runs"])), width)
    if repeated:
        for run in program["runs"]:
            notes = run_notes(run)
            if notes:
                lines += named(program["name"], "run %d of %d %s" % (
                    run["run"], runs_planned, "; ".join(notes)), width)
    for run in program["runs"]:
        if run["stderr"]:
            lines += named("", "its standard error%s: %s" % (
                " in run %d" % run["run"] if repeated else "", " | ".join(run["stderr"])), width)
    return lines


def index_table(timed, counts, repeated):
    """The seconds of each of the last indices; with counts, beside them the instructions
    counted in each index and the time per instruction."""
    by_cpu = all(program["timed_by"] == "processor" for program in timed)
    per_index = {program["name"]: (counts.get(program["name"]) or {}).get("per_index", {})
                 .get("instructions") for program in timed}
    with_counts = any(per_index.values())
    lines = [""] + wrap("seconds per index, %s%s%s:" % (
        "processor time, read from /proc as each line arrived" if by_cpu
        else "wall time, between one number line and the next",
        " (median over the runs)" if repeated else "",
        "; beside them the instructions counted in each index (projected past index %d) and "
        "the nanoseconds per instruction" % min(
            c["last_counted"] for c in counts.values() if c["kind"] == "program")
        if with_counts else ""))
    columns = []  # (program, heading, width, cell(index))
    for program in timed:
        times = program["index_cpu_seconds"] if by_cpu else program["index_seconds"]
        instructions = per_index[program["name"]]
        cells = [("seconds", 9, lambda i, t=times: "%.3f" % t[i])]
        if instructions:
            cells += [("instr", 9, lambda i, c=instructions: compact(c[i])),
                      ("ns/instr", 10, lambda i, t=times, c=instructions:
                       "%.4f" % (1e9 * t[i] / c[i]) if c[i] else "-")]
        columns.append((program["name"], cells))
    group_width = max(sum(w for _, w, _ in cells) for _, cells in columns)
    group_width = max(group_width, max(len(name) + 2 for name, _ in columns))
    per_block = max(1, (WIDTH - 5) // group_width)
    for start in range(0, len(columns), per_block):
        block = columns[start:start + per_block]
        lines.append("index" + "".join("%*s" % (group_width, name) for name, _ in block))
        if with_counts:
            lines.append("     " + "".join(
                "%*s" % (group_width, "".join("%*s" % (w, h) for h, w, _ in cells))
                for _, cells in block))
        for index in range(stats.FIRST_REPORTED, LAST_INDEX + 1):
            lines.append("%5d" % index + "".join(
                "%*s" % (group_width, "".join("%*s" % (w, cell(index)) for _, w, cell in cells))
                for _, cells in block))
    return lines


def verdict_lines(timed, width, repeated):
    lines = []
    for program in timed:
        share = program["cpu_against_figure"]
        if share is None:
            continue
        # The figure is the program's own clock; a sum that misses it says only that some
        # per-index readings came late.
        late = program["cpu_reading_late"]
        late = "; each read at most %.1f ms late" % (1000 * late) if late is not None else ""
        worst = " (the worst of %d runs)" % program["sound_runs"] if repeated else ""
        if share <= run_result.AGREEMENT:
            text = "the indices' processor times add up to %s figure within %.3f%%%s%s" % (
                "each run's" if repeated else "the", 100 * share, worst, late)
        else:
            text = ("note: the indices' processor times miss %s figure by %.3f%%%s%s, more than "
                    "the %g%% they agree within when every reading is on time: the per-index "
                    "times and the growth fitted on them are less exact than the figure" % (
                        "a run's" if repeated else "the", 100 * share, worst, late,
                        100 * run_result.AGREEMENT))
        lines += named(program["name"], text, width)
    for program in timed:
        runs = ""
        if repeated:
            middle, low, high = stats.median_and_range(program["growth_per_run"])
            runs = "; fits of the single runs: median %.3f, range %.3f .. %.3f" % (middle, low, high)
        lines += named(program["name"], "time: growth per index over %d..%d (Theil-Sen fit of "
                       "log t): %s%s" % (stats.FIRST_REPORTED, LAST_INDEX,
                                         program["time_verdict"]["words"], runs), width)
    return lines


def counts_lines(document, width):
    """What callgrind counted, program by program, against the unoptimised program."""
    counts = document["counts"]
    if counts is None:
        if document["provenance"]["valgrind"] is None:
            return [""] + wrap("counts: valgrind not found; install it (Debian: apt-get install "
                               "valgrind) to see the real calls and instructions of each program")
        return []
    lines = ["", "counted by callgrind:"]
    reference_name = run_result.reference_name(list(counts))
    reference = counts[reference_name]
    for name, record in counts.items():
        if record["calls"] is None or record["instructions"] is None:
            lines += wrap("%s: counted for indices 0..%d, but no recurrence holds on them, so the "
                          "whole run is not projected" % (name, record["last_counted"]), 2)
            continue
        share = ""
        if reference["instructions"]:
            share = ", %.1f%% of %s's" % (100 * record["instructions"] / reference["instructions"],
                                          reference_name)
        if record["kind"] == "program":
            text = ("%s: the whole run, indices 0..%d: %s real calls of fibonacci, %.1f%% of the "
                    "text's %s; %s instructions in main and fibonacci%s; counted to index %d, "
                    "the rest by recurrences checked on indices %d..%d" % (
                        name, LAST_INDEX, grouped(record["calls"]),
                        100 * record["calls"] / record["text_calls"],
                        grouped(record["text_calls"]), grouped(record["instructions"]), share,
                        record["last_counted"],
                        *record["recurrences"]["instructions"]["checked"]))
        else:
            text = ("%s: its fibonacci, the .exe's own code, for one call of fibonacci(%d): %s "
                    "real calls, %.1f%% of the text's %s; %s instructions%s" % (
                        name, record["n"], grouped(record["calls"]),
                        100 * record["calls"] / record["text_calls"],
                        grouped(record["text_calls"]), grouped(record["instructions"]), share))
            if record["main_runs_recursion"]:
                text += ("; its main runs part of the recursion itself (a loop of calls in place "
                         "of one call), so these are the function's counts, not the program's")
        lines += wrap(text, 2)
    for program in document["programs"]:
        if program["work_verdict"]:
            lines += named(program["name"], "work: " + program["work_verdict"]["words"], width)
    return lines


def provenance_lines(document):
    origin = document["provenance"]
    lines = ["", "provenance:"] + wrap(origin["compiler"], 4, "  compiler: ")
    for name in document["plan"]["programs"]:
        lines += wrap(origin["compile_commands"].get(name, "unknown"), 4, "  %s: " % name)
    if origin["emulator"]:
        lines += wrap(origin["emulator"], 4, "  emulator: ")
    if document["emulator_startup"] is not None:
        lines += wrap("%.3f s, paid before the first timed run" % document["emulator_startup"],
                      4, "  emulator start-up: ")
    if origin["valgrind"]:
        lines.append("  valgrind: %s" % origin["valgrind"])
    for key, title in (("cpu", "CPU"), ("kernel", "kernel"), ("date", "date")):
        lines += wrap(origin[key], 4, "  %s: " % title)
    return lines


def speed_up_sentences(document):
    """Each speed-up in full words, and why any that would be there is not."""
    return [speed_up["words"] for speed_up in document["speed_ups"]] + document[
        "missing_speed_ups"]


def figure_answer(program, width, repeated):
    """A program's figure in one sentence: the median and range over its sound runs."""
    if not program["sound_runs"]:
        return named(program["name"], "no sound run", width)
    if not repeated:
        return named(program["name"], "figure %.3f s, wall time %.3f s, one run" % (
            program["median_figure"], program["median_wall"]), width)
    if program["sound_runs"] == 1:
        return named(program["name"], "figure %.3f s, wall time %.3f s, one sound run of %d" % (
            program["median_figure"], program["median_wall"], len(program["runs"])), width)
    return named(program["name"], "figure %.3f s, median of %d runs, range %.3f .. %.3f s"
                 % (program["median_figure"], program["sound_runs"], program["min_figure"],
                    program["max_figure"]), width)


def speed_up_answer(speed_up):
    """The speed-up, its interval and its split, in a sentence or two."""
    text = "speed-up of %s over %s: %.2fx" % (speed_up["of"], speed_up["over"],
                                              speed_up["figure"])
    if speed_up["interval"]:
        text += " (%.0f%% interval %.2fx .. %.2fx, %d paired runs)%s" % (
            100 * speed_up["coverage"], speed_up["interval"][0], speed_up["interval"][1],
            len(speed_up["paired_ratios"]),
            "" if speed_up["distinguishable"] else ", not distinguishable from none")
    if speed_up["instructions_ratio"]:
        text += " = %.2fx fewer instructions x %.2fx faster instructions%s" % (
            speed_up["instructions_ratio"], speed_up["per_instruction_ratio"],
            " (not this processor's own: the machine was busy)" if speed_up["busy_machine"]
            else "")
    elif speed_up["busy_machine"]:
        text += " (the machine was busy)"
    return wrap(text, 2)


def short_work(verdict):
    if verdict["outcome"] == "unverified":
        return "work: " + verdict["words"]
    outcome = "sound" if verdict["outcome"] == "consistent" else "FLAGGED"
    return "work: %s: instr. %.3f, calls %.3f per index (text %.3f)" % (
        outcome, verdict["growth"], verdict["calls_growth"], verdict["expected"])


def short_time(verdict):
    outcome = verdict["outcome"] if verdict["outcome"] != "flagged" else "FLAGGED"
    low, high = verdict["interval"]
    text = "time: %s: %.3f per index (%.3f .. %.3f), work %.3f" % (
        outcome, verdict["growth"], low, high, verdict["expected"])
    if verdict["outcome"] == "inconclusive":
        text += ": run it more times"
    return text


def verdict_answer(programs, width, runs_planned):
    """One line for each verdict of each program, whatever is FLAGGED or unsound first."""
    lines = []  # (rank, line)
    for program in programs:
        for run in program["runs"]:
            notes = run_notes(run)
            if notes and run["problem"]:
                lines.append((0, named(program["name"], "UNSOUND: %s%s" % (
                    "run %d of %d " % (run["run"], runs_planned) if runs_planned > 1 else "",
                    "; ".join(notes)), width)))
        for verdict, short in ((program["work_verdict"], short_work),
                               (program["time_verdict"], short_time)):
            if verdict and verdict["outcome"] != "unverified":  # said first of all
                lines.append((0 if verdict["outcome"] == "flagged" else 1,
                              named(program["name"], short(verdict), width)))
        if program["machine"] and program["machine"]["busy"]:
            lines.append((0, named(program["name"], program["machine"]["words"], width)))
        if (program.get("speed_change") or {}).get("words"):
            lines.append((0, named(program["name"], program["speed_change"]["words"], width)))
    return [line for _, group in sorted(lines, key=lambda item: item[0]) for line in group]


def answer_lines(document, width, saved, details):
    """The last screen: what was asked, answered, with how sure each answer is."""
    programs, plan = document["programs"], document["plan"]
    repeated = plan["runs"] > 1
    lines = ["", "== Summary =="]
    if document["stopped"]:
        lines += wrap("%s: what follows is of what completed before it"
                      % stopped_words(document["stopped"]))
    for failure in document["failures"]:
        lines += wrap("FAILED: %s" % failure, 2)
    unverified = run_result.unverified(document)
    for program in programs:
        if program["name"] in unverified:
            lines += named(program["name"], short_work(program["work_verdict"]), width)
    for program in programs:
        lines += figure_answer(program, width, repeated)
    for speed_up in document["speed_ups"]:
        lines += speed_up_answer(speed_up)
    for words in document["missing_speed_ups"]:
        lines += wrap(words, 2)
    lines += verdict_answer(programs, width, plan["runs"])
    if not repeated and any(program["sound_runs"] for program in programs):
        lines += wrap("one run each: a single figure has no spread and the speed-up no interval; "
                      "--runs 3 or more gives each its range and a 95% interval")
    if details:
        lines += wrap("saved in %s" % ", ".join(saved)) if saved else []
    else:
        lines += wrap("the counts, every index and the provenance: --details%s"
                      % (", or in " + ", ".join(saved) if saved else ""))
    return lines


def detail_lines(document, width):
    """Everything the answer rests on: the runs, the counts, every index, the provenance."""
    programs = document["programs"]
    repeated = document["plan"]["runs"] > 1
    lines = ["", "== Details =="]
    for program in programs:
        lines += figure_lines(program, width, repeated, document["plan"]["runs"])
    for words in speed_up_sentences(document):
        lines += wrap(words, 2)
    # The exact counts first, then the timings with their spread.
    if document["plan"]["counts"]:
        lines += counts_lines(document, width)
    timed = [program for program in programs if program["sound_runs"]]
    if timed:
        lines += index_table(timed, document["counts"] or {}, repeated)
        lines += verdict_lines(timed, width, repeated)
    lines += provenance_lines(document)
    return lines


def render(document, details=False, saved=()):
    """The summary of a result, as text that fits 80 columns: with details, everything the
    answer rests on above it; the answer last, where the eye lands. saved: the files that hold
    the result."""
    width = name_width([program["name"] for program in document["programs"]])
    lines = detail_lines(document, width) if details else []
    lines += answer_lines(document, width, saved, details)
    return "\n".join(lines) + "\n"
