"""The runner's result as one document: its answer and the details it rests on,
as blocks (render.document) made from the result (run_result) alone. The text
summary, the Markdown and the page all render these blocks: a table, a verdict
or a row of provenance is made here once, and each rendering shows it.

Where a new verdict goes: verdict_lines (one Line each, FLAGGED first); a new
column of a table: its COLUMNS list (a title, an alignment, a cell)."""

import math
import statistics

from fibonacci_output import LAST_INDEX
from model import busy_verdict
from model import machine_block
from model import run_result
from model import run_statistics as stats
from render.document import (Code, Factors, Heading, Line, Lines, Note, Paragraph, Plot,
                             Provenance, Series, Table)

PLOT_FROM = 20  # the first index the plot shows: below it the times are too small to read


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


def series_of(program):
    return program["index_cpu_seconds"] if program["timed_by"] == "processor" \
        else program["index_seconds"]


def timed(document):
    return [program for program in document["programs"] if program["sound_runs"]]


def lined(document):
    """The programs timed index by index: none of whole runs, which time no line."""
    return [program for program in timed(document) if program["timed_by"]]


# The tables: each column (title, alignment, cell of a row's subject) -------------------------

FIGURE_COLUMNS = [
    ("program", "l", lambda p: p["name"]),
    ("sound runs", "r", lambda p: "%d" % p["sound_runs"]),
    ("figure, s", "r", lambda p: "%.6f" % p["median_figure"]),
    ("range, s", "r", lambda p: "%.6f .. %.6f" % (p["min_figure"], p["max_figure"])),
    ("wall, s", "r", lambda p: "%.3f" % p["median_wall"]),
]

MACHINE_COLUMNS = [  # of (program, run, its reading)
    ("program", "l", lambda p, run, m: p["name"]),
    ("run", "r", lambda p, run, m: "%d" % run["run"]),
    ("processors", "r", lambda p, run, m: "%d" % m["processors"]),
    ("others", "r", lambda p, run, m: "%.2f" % m["others"]),
    ("own share", "r", lambda p, run, m: "%.2f" % m["own_share"]
     if m["own_share"] is not None else "-"),
    ("load", "r", lambda p, run, m: " .. ".join("%.2f" % load for load in m["load"]
                                                if load is not None)),
    ("in the verdict", "l", lambda p, run, m: "no: %s" % busy_verdict.left_out(run)
     if busy_verdict.left_out(run) else "yes"),
]

# Of each program at index i: (title, least width in text, cell, needs its counts).
INDEX_COLUMNS = [
    ("seconds", 9, lambda times, counts, i: "%.3f" % times[i], False),
    ("instr", 9, lambda times, counts, i: compact(counts[i]), True),
    ("ns/instr", 10, lambda times, counts, i: "%.4f" % (1e9 * times[i] / counts[i])
     if counts[i] else "-", True),
]


def table(name, columns, subjects, caption=None):
    return Table(name, [title for title, _, _ in columns],
                 [[cell(*subject) for _, _, cell in columns] for subject in subjects],
                 "".join(align for _, align, _ in columns), caption)


def figure_table(document):
    return table("figures", FIGURE_COLUMNS, [(p,) for p in timed(document)],
                 "the figures: the median over the sound runs, their range, the median wall time")


def machine_table(document):
    subjects = [(program, run, run["machine"]) for program in document["programs"]
                for run in program["runs"] if run["machine"]]
    return table("machine", MACHINE_COLUMNS, subjects,
                 "each run's readings: the processors, how many of them others kept busy, the "
                 "program's own share of a processor, the load average, and whether the busy "
                 "machine's verdict counts it") if subjects else None


def index_table(document):
    """The seconds of each of the last indices; with counts, beside them the instructions
    counted in each index and the time per instruction."""
    programs, counts = lined(document), document["counts"] or {}
    by_cpu = all(program["timed_by"] == "processor" for program in programs)
    per_index = {p["name"]: (counts.get(p["name"]) or {}).get("per_index", {}).get("instructions")
                 for p in programs}
    with_counts = any(per_index.values())
    caption = "seconds per index, %s%s%s" % (
        "processor time, read from /proc as each line arrived" if by_cpu
        else "wall time, between one number line and the next",
        " (median over the runs)" if document["plan"]["runs"] > 1 else "",
        "; beside them the instructions counted in each index (projected past index %d) and "
        "the nanoseconds per instruction" % min(
            c["last_counted"] for c in counts.values() if c["kind"] == "program")
        if with_counts else "")
    header, widths, align, groups, cells = ["index"], [5], "r", [], []
    for program in programs:
        chosen = [c for c in INDEX_COLUMNS if per_index[program["name"]] or not c[3]]
        groups.append((program["name"], len(chosen)))
        header += [title for title, _, _, _ in chosen] if with_counts else [program["name"]]
        widths += [width for _, width, _, _ in chosen]
        align += "r" * len(chosen)
        cells += [(cell, series_of(program), per_index[program["name"]])
                  for _, _, cell, _ in chosen]
    rows = [["%d" % i] + [cell(times, instructions, i) for cell, times, instructions in cells]
            for i in range(stats.first_fitted(), LAST_INDEX + 1)]
    if not with_counts:  # a column a program, all as wide as the widest name
        widths = [5] + [max(widths[1:] + [len(p["name"]) + 2 for p in programs])] * len(programs)
    return Table("index", header, rows, align, caption, groups=groups if with_counts else None,
                 widths=widths)


def time_plot(document):
    """Each program's time per index, logarithmic, with two lines over the fitted span: its
    fitted growth, and the growth its work predicts, both through the span's middle."""
    series = []
    middle_index = (stats.first_fitted() + LAST_INDEX) / 2
    for program in lined(document):
        times, verdict = series_of(program), program["time_verdict"]
        points = {i: (t, None, None) for i, t in enumerate(times) if i >= PLOT_FROM and t > 0}
        fitted = [(i, t) for i, t in points.items() if i >= stats.first_fitted()]
        fits = []
        if fitted:
            # Only where to draw the lines: through the middle of the fitted span.
            growth = math.log(verdict["growth"])
            middle = statistics.median(math.log(t[0]) - i * growth
                                       for i, t in fitted) + middle_index * growth
            for growth, dashed in ((verdict["growth"], False), (verdict["expected"], True)):
                fits.append(tuple((i, math.exp(middle + (i - middle_index) * math.log(growth)))
                                  for i in (stats.first_fitted(), LAST_INDEX)) + (dashed,))
        series.append(Series("%s: fit %.3f, work %.3f" % (program["name"], verdict["growth"],
                                                          verdict["expected"]),
                             points, fits, marks=True))
    if not any(s.points for s in series):
        return None
    return Plot("time", "seconds per index, logarithmic", series, "index", "seconds",
                caption="Seconds of %s per index; over %d to %d the solid line is the fitted "
                "growth, the dashed one the growth the work predicts." % (
                    "processor time" if all(p["timed_by"] == "processor" for p in lined(document))
                    else "wall time", stats.first_fitted(), LAST_INDEX))


def split_block(speed_up):
    """The speed-up as two factors, fewer instructions and faster ones."""
    return Factors("split", "the speed-up split into two factors",
                   [("fewer instructions", speed_up["instructions_ratio"]),
                    ("faster instructions", speed_up["per_instruction_ratio"])],
                   "%.2fx = %.2fx fewer instructions x %.2fx faster instructions%s" % (
                       speed_up["figure"], speed_up["instructions_ratio"],
                       speed_up["per_instruction_ratio"],
                       ": the machine was busy, so the faster instructions are not this "
                       "processor's own" if speed_up["busy_machine"] else ""))


def provenance(document):
    origin = document["provenance"]
    rows = [("compiler", origin["compiler"]), ("timing", run_result.timing_words(document["plan"]))]
    rows += [(name, [Code(origin["compile_commands"].get(name, "unknown"))])
             for name in document["plan"]["programs"]]
    if origin["emulator"]:
        rows.append(("emulator", origin["emulator"]))
    if document["emulator_startup"] is not None:
        rows.append(("emulator start-up", "%.3f s, paid before the first timed run"
                     % document["emulator_startup"]))
    if origin["valgrind"]:
        rows.append(("valgrind", origin["valgrind"]))
    rows += machine_block.rows(origin["machine"])
    rows.append(("date", origin["date"]))
    return Provenance("provenance", rows)


# The lines: each a subject, its words, its mark --------------------------------------------


def figure_lines(program, repeated, runs_planned):
    lines = []
    if not program["runs"]:
        return [Line(program["name"], "no run completed")]
    if not repeated:
        run = program["runs"][0]
        figure = "%.6f" % run["figure"] if run["figure"] is not None else "?"
        lines.append(Line(program["name"], ", ".join(
            ["figure %s s, wall time %.3f s" % (figure, run["wall"])] + run_notes(run))))
    elif program["sound_runs"]:
        lines.append(Line(program["name"], "median figure %.6f s over %d runs (range %.6f .. "
                          "%.6f s), median wall time %.3f s" % (
                              program["median_figure"], program["sound_runs"],
                              program["min_figure"], program["max_figure"],
                              program["median_wall"])))
        lines.append(Line("", "figures: " + ", ".join(
            "%.6f" % run["figure"] for run in run_result.sound(program["runs"]))))
    if repeated:
        for run in program["runs"]:
            notes = run_notes(run)
            if notes:
                lines.append(Line(program["name"], "run %d of %d %s" % (
                    run["run"], runs_planned, "; ".join(notes)),
                    "flagged" if run["problem"] else None))
    for run in program["runs"]:
        if run["stderr"]:
            lines.append(Line("", "its standard error%s: %s" % (
                " in run %d" % run["run"] if repeated else "", " | ".join(run["stderr"]))))
    return lines


def agreement_lines(programs, repeated):
    """How the indices' processor times add up to each figure, and each time verdict in full."""
    lines = []
    for program in programs:
        share = program["cpu_against_figure"]
        if share is None:
            continue
        # The figure is the program's own clock; a sum that misses it says only that some
        # per-index readings came late.
        late = program["cpu_reading_late"]
        late = "; each read at most %.1f ms late" % (1000 * late) if late is not None else ""
        worst = " (the worst of %d runs)" % program["sound_runs"] if repeated else ""
        if share <= run_result.AGREEMENT:
            lines.append(Line(program["name"], "the indices' processor times add up to %s "
                              "figure within %.3f%%%s%s" % ("each run's" if repeated else "the",
                                                            100 * share, worst, late)))
        else:
            lines.append(Line(program["name"], "note: the indices' processor times miss %s "
                              "figure by %.3f%%%s%s, more than the %g%% they agree within when "
                              "every reading is on time: the per-index times and the growth "
                              "fitted on them are less exact than the figure" % (
                                  "a run's" if repeated else "the", 100 * share, worst, late,
                                  100 * run_result.AGREEMENT), "note"))
    for program in programs:
        runs = ""
        if repeated:
            middle, low, high = stats.median_and_range(program["growth_per_run"])
            runs = "; fits of the single runs: median %.3f, range %.3f .. %.3f" % (middle, low, high)
        verdict = program["time_verdict"]
        lines.append(Line(program["name"], "time: growth per index over %d..%d (Theil-Sen fit "
                          "of log t): %s%s" % (stats.first_fitted(), LAST_INDEX,
                                               verdict["words"], runs),
                          "flagged" if verdict["outcome"] == "flagged" else None))
    return lines


def counts_blocks(document):
    """What callgrind counted, program by program, against the unoptimised program."""
    counts = document["counts"]
    if counts is None:
        if document["provenance"]["valgrind"] is None:
            return [Note("counts: valgrind not found; install it (Debian: apt-get install "
                         "valgrind) to see the real calls and instructions of each program")]
        return []
    blocks = [Heading("counted by callgrind", 3)]
    reference_name = run_result.reference_name(list(counts))
    reference = counts[reference_name]
    for name, record in counts.items():
        if record["calls"] is None or record["instructions"] is None:
            blocks.append(Paragraph("%s: counted for indices 0..%d, but no recurrence holds on "
                                    "them, so the whole run is not projected"
                                    % (name, record["last_counted"]), 2))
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
        blocks.append(Paragraph(text, 2))
    blocks.append(Lines(Line(p["name"], "work: " + p["work_verdict"]["words"],
                             "flagged" if p["work_verdict"]["outcome"] == "flagged" else None)
                        for p in document["programs"] if p["work_verdict"]))
    return blocks


def figure_answer(program, repeated):
    """A program's figure in one sentence: the median and range over its sound runs."""
    if not program["sound_runs"]:
        return Line(program["name"], "no sound run")
    if not repeated:
        return Line(program["name"], "figure %.3f s, wall time %.3f s, one run" % (
            program["median_figure"], program["median_wall"]))
    if program["sound_runs"] == 1:
        return Line(program["name"], "figure %.3f s, wall time %.3f s, one sound run of %d" % (
            program["median_figure"], program["median_wall"], len(program["runs"])))
    return Line(program["name"], "figure %.3f s, median of %d runs, range %.3f .. %.3f s"
                % (program["median_figure"], program["sound_runs"], program["min_figure"],
                   program["max_figure"]))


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
    return Paragraph(text, 2)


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


def verdict_lines(programs, runs_planned):
    """One line for each verdict of each program, in short; in full where a page has room.
    Whatever is FLAGGED, unsound or busy comes first: a new verdict is one more Line here."""
    lines = []
    for program in programs:
        name = program["name"]
        for run in program["runs"]:
            notes = run_notes(run)
            if notes and run["problem"]:
                lines.append(Line(name, "UNSOUND: %s%s" % (
                    "run %d of %d " % (run["run"], runs_planned) if runs_planned > 1 else "",
                    "; ".join(notes)), "flagged"))
        for kind, verdict, short in (("work", program["work_verdict"], short_work),
                                     ("time", program["time_verdict"], short_time)):
            if verdict and verdict["outcome"] != "unverified":  # said first of all
                lines.append(Line(name, short(verdict),
                                  "flagged" if verdict["outcome"] == "flagged" else None,
                                  "%s: %s" % (kind, verdict["words"])))
        if program["machine"] and program["machine"]["busy"]:
            lines.append(Line(name, program["machine"]["words"], "busy"))
        if (program.get("speed_change") or {}).get("words"):
            lines.append(Line(name, program["speed_change"]["words"], "busy"))
    return sorted(lines, key=lambda line: line.mark is None)


def answer(document, saved=None, details=False):
    """What was asked, answered, with how sure each answer is. saved: the files that hold the
    result, for a terminal (None: a page or Markdown, which hold it all)."""
    programs, plan = document["programs"], document["plan"]
    repeated = plan["runs"] > 1
    blocks = [Heading("Summary")]
    if document["stopped"]:
        blocks.append(Paragraph("%s: what follows is of what completed before it"
                                % stopped_words(document["stopped"]), mark="flagged"))
    blocks += [Paragraph("FAILED: %s" % failure, 2, "flagged")
               for failure in document["failures"]]
    unverified = run_result.unverified(document)
    blocks.append(Lines([Line(p["name"], short_work(p["work_verdict"]), "flagged")
                         for p in programs if p["name"] in unverified]
                        + [figure_answer(p, repeated) for p in programs]))
    blocks += [speed_up_answer(speed_up) for speed_up in document["speed_ups"]]
    blocks += [Paragraph(words, 2) for words in document["missing_speed_ups"]]
    blocks.append(Lines(verdict_lines(programs, plan["runs"])))
    if plan["timing"] == run_result.WHOLE_RUNS:
        blocks.append(Paragraph("%s: no growth from one index to the next to judge" %
                                run_result.timing_words(plan)))
    if not repeated and any(program["sound_runs"] for program in programs):
        blocks.append(Paragraph("one run each: a single figure has no spread and the speed-up "
                                "no interval; --runs 3 or more gives each its range and a 95% "
                                "interval"))
    if saved is not None and details:
        blocks += [Paragraph("saved in %s" % ", ".join(saved))] if saved else []
    elif saved is not None:
        blocks.append(Paragraph("%s and the provenance: --details%s" % (
            "each run" if plan["timing"] == run_result.WHOLE_RUNS
            else "the counts, every index", ", or in " + ", ".join(saved) if saved else "")))
    return blocks


def machine_blocks(document):
    table = machine_table(document)
    if table is None:
        return []
    return [Heading("The machine")] + [
        Paragraph("%s: %s" % (p["name"], p["machine"]["words"]),
                  mark="busy" if p["machine"]["busy"] else "note")
        for p in document["programs"] if p["machine"]] + [table]


def details(document):
    """Everything the answer rests on: the runs, the counts, every index, the provenance."""
    programs, plan = document["programs"], document["plan"]
    repeated = plan["runs"] > 1
    blocks = [Heading("Details"),
              Lines(line for p in programs for line in figure_lines(p, repeated, plan["runs"]))]
    if timed(document):
        blocks.append(figure_table(document))
    blocks += [Paragraph(s["words"], 2) for s in document["speed_ups"]]
    blocks += [split_block(s) for s in document["speed_ups"] if s["instructions_ratio"]]
    blocks += [Paragraph(words, 2) for words in document["missing_speed_ups"]]
    # The exact counts first, then the timings with their spread.
    if plan["counts"]:
        blocks += counts_blocks(document)
    if lined(document):
        blocks += [index_table(document), Lines(agreement_lines(lined(document), repeated))]
        blocks += [block for block in (time_plot(document),) if block]
    blocks.append(provenance(document))
    return blocks + machine_blocks(document)


def summary(document, details_too=False, saved=()):
    """The terminal's order: the details, if asked for, then the answer last, where the eye
    lands."""
    return (details(document) if details_too else []) + answer(document, list(saved), details_too)


def page(document):
    """A page's and Markdown's order: the title, the answer first, then all it rests on."""
    return [Heading(" against ".join(document["plan"]["programs"]), 1)] + answer(document) + \
        details(document)
