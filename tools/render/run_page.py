"""The runner's result as one self-contained web page, rendered from the same
result as the text summary (run_summary): the verdicts first, then each
program's time per index on a logarithmic scale with its fitted growth and the
growth its counts predict, the speed-up's split as two factors, how busy the
machine was, every index, and the provenance. It fetches nothing and needs no
script; its style is the report page's."""

import math
import statistics

from fibonacci_output import LAST_INDEX
from render import report_html
from render.report_html import escape
from model import busy_verdict
from model import run_statistics as stats
from render import run_summary

GENERATOR = "run_benchmark"
GENERATOR_MARK = '<meta name="generator" content="%s">' % GENERATOR
MARK = "<!DOCTYPE html>\n<!-- made by run_benchmark -->\n"  # begins a page it may write over
# How the pages of earlier runners began, to the generator's name: theirs to replace as well.
MARKS = [MARK, '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><meta name="viewport" '
         'content="width=device-width, initial-scale=1">' + GENERATOR_MARK]
COLOURS = ("#1f6fb2", "#c4501b", "#2e8b57", "#8a4fb5")
STYLE = report_html.asset("report_page.css") + """
.verdicts li { margin: .3rem 0; }
.flagged { color: #9b1c1c; font-weight: 600; }
.busy { color: #8a5a00; }
.note { color: var(--muted); }
.wide { overflow-x: auto; }
.wide td { overflow-wrap: anywhere; }
"""


def table(headings, rows, numeric=()):
    """A table; the columns numbered in numeric are right-aligned figures."""
    def cell(tag, index, value):
        return "<%s%s>%s</%s>" % (tag, ' class="num"' if index in numeric else "",
                                  escape(value), tag)
    head = "".join(cell("th", i, h) for i, h in enumerate(headings))
    body = "".join("<tr>%s</tr>" % "".join(cell("td", i, v) for i, v in enumerate(row))
                   for row in rows)
    # A wide table scrolls by itself, not the page; by keyboard too.
    return ('<div class="wide" tabindex="0"><table><thead><tr>%s</tr></thead><tbody>%s</tbody>'
            '</table></div>' % (head, body))


def verdict_items(document):
    """(mark, text) for every verdict and warning, FLAGGED, unsound and busy first: mark is
    "flagged", "busy" or None."""
    items = []
    for program in document["programs"]:
        name = program["name"]
        for run in program["runs"]:
            if run["problem"]:
                items.append(("flagged", "%s, run %d: UNSOUND: %s" % (name, run["run"],
                                                                       run["problem"])))
        for kind in ("work", "time"):
            verdict = program["%s_verdict" % kind]
            if verdict:
                items.append(("flagged" if verdict["outcome"] == "flagged" else None,
                              "%s, %s: %s" % (name, kind, verdict["words"])))
        if program["machine"] and program["machine"]["busy"]:
            items.append(("busy", "%s: %s" % (name, program["machine"]["words"])))
        if (program.get("speed_change") or {}).get("words"):
            items.append(("busy", "%s: %s" % (name, program["speed_change"]["words"])))
    return sorted(items, key=lambda item: item[0] is None)


def answer_section(document):
    programs = document["programs"]
    parts = ["<h2>The answer</h2>"]
    if document["stopped"]:
        parts.append('<p class="flagged">%s</p>' % escape(
            run_summary.stopped_words(document["stopped"])))
    for failure in document["failures"]:
        parts.append('<p class="flagged">FAILED: %s</p>' % escape(failure))
    rows = [(p["name"], p["sound_runs"], "%.6f" % p["median_figure"],
             "%.6f .. %.6f" % (p["min_figure"], p["max_figure"]), "%.3f" % p["median_wall"])
            for p in programs if p["sound_runs"]]
    parts.append(table(("program", "sound runs", "figure, s (median)", "range, s",
                        "wall time, s (median)"), rows, numeric=(1, 2, 3, 4)))
    for words in run_summary.speed_up_sentences(document):
        parts.append("<p>%s</p>" % escape(words))
    parts.append('<ul class="verdicts">%s</ul>' % "".join(
        '<li%s>%s</li>' % (' class="%s"' % mark if mark else "", escape(text))
        for mark, text in verdict_items(document)))
    return parts


def series_of(program):
    return program["index_cpu_seconds"] if program["timed_by"] == "processor" \
        else program["index_seconds"]


def time_plot(document):
    """Each program's time per index on a logarithmic scale, with two lines over the fitted
    span: its fitted growth, and the growth its work predicts, both through the span's middle."""
    programs = [p for p in document["programs"] if p["sound_runs"]]
    if not programs:
        return []
    width, height, left, bottom, top, right = 760, 380, 64, 40, 16, 170
    first = 20
    points = {p["name"]: [(i, t) for i, t in enumerate(series_of(p)) if i >= first and t > 0]
              for p in programs}
    values = [t for series in points.values() for _, t in series]
    if not values:
        return []
    low, high = math.floor(math.log10(min(values))), math.ceil(math.log10(max(values)))
    high = max(high, low + 1)

    def x(index):
        return left + (index - first) * (width - left - right) / (LAST_INDEX - first)

    def y(seconds):
        return top + (high - math.log10(seconds)) * (height - top - bottom) / (high - low)

    svg = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d %d" role="img" '
           'aria-label="seconds per index, logarithmic">' % (width, height)]
    for power in range(low, high + 1):
        svg.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#d5dae0"/>'
                   '<text x="%d" y="%.1f" font-size="11" text-anchor="end">1e%d s</text>'
                   % (left, width - right, y(10 ** power), y(10 ** power), left - 6,
                      y(10 ** power) + 4, power))
    for index in range(first, LAST_INDEX + 1, 5):
        svg.append('<text x="%.1f" y="%d" font-size="11" text-anchor="middle">%d</text>'
                   % (x(index), height - bottom + 16, index))
    svg.append('<text x="%d" y="%d" font-size="12" text-anchor="middle">index</text>'
               % ((left + width - right) // 2, height - 6))
    for number, program in enumerate(programs):
        colour = COLOURS[number % len(COLOURS)]
        series = points[program["name"]]
        svg.append('<polyline fill="none" stroke="%s" stroke-width="1.5" points="%s"/>' % (
            colour, " ".join("%.1f,%.1f" % (x(i), y(t)) for i, t in series)))
        svg += ['<circle cx="%.1f" cy="%.1f" r="2.5" fill="%s"/>' % (x(i), y(t), colour)
                for i, t in series]
        verdict = program["time_verdict"]
        fitted = [(i, t) for i, t in series if i >= stats.FIRST_REPORTED]
        if fitted:
            # Only where to draw the lines: through the middle of the fitted span.
            anchor = statistics.median(math.log(t) - i * math.log(verdict["growth"])
                                       for i, t in fitted)
            middle = anchor + (stats.FIRST_REPORTED + LAST_INDEX) / 2 * math.log(verdict["growth"])
            for growth, dash in ((verdict["growth"], ""), (verdict["expected"], ' stroke-dasharray="5 4"')):
                ends = [(i, math.exp(middle + (i - (stats.FIRST_REPORTED + LAST_INDEX) / 2)
                                     * math.log(growth))) for i in (stats.FIRST_REPORTED, LAST_INDEX)]
                svg.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" '
                           'stroke-width="1"%s/>' % (x(ends[0][0]), y(ends[0][1]), x(ends[1][0]),
                                                     y(ends[1][1]), colour, dash))
        svg.append('<text x="%d" y="%d" font-size="12" fill="%s">%s</text>' % (
            width - right + 8, top + 14 + 44 * number, colour, escape(program["name"])))
        svg.append('<text x="%d" y="%d" font-size="11" fill="%s">fit %.3f, work %.3f</text>' % (
            width - right + 8, top + 30 + 44 * number, colour, verdict["growth"],
            verdict["expected"]))
    svg.append("</svg>")
    return ["<h2>Time per index</h2>",
            "<p>Seconds of %s per index, on a logarithmic scale; over %d to %d the solid line is "
            "the fitted growth, the dashed one the growth the work predicts.</p>" % (
                "processor time" if all(p["timed_by"] == "processor" for p in programs)
                else "wall time", stats.FIRST_REPORTED, LAST_INDEX),
            "<figure>%s</figure>" % "".join(svg)]


def split_plot(speed_up):
    """The speed-up as two factors on a logarithmic scale: fewer instructions, faster ones."""
    factors = (("fewer instructions", speed_up["instructions_ratio"], "#1f6fb2"),
               ("faster instructions", speed_up["per_instruction_ratio"], "#c4501b"))
    total = math.log(speed_up["figure"])
    words = "<p>%.2fx = %.2fx fewer instructions x %.2fx faster instructions%s</p>" % (
        speed_up["figure"], speed_up["instructions_ratio"], speed_up["per_instruction_ratio"],
        ": the machine was busy, so the faster instructions are not this processor's own"
        if speed_up["busy_machine"] else "")
    # Drawn as two lengths only where both factors speed it up.
    if total <= 0 or any(value <= 1 for _, value, _ in factors):
        return words
    width, bar = 720, 40
    svg = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d 90" role="img" '
           'aria-label="the speed-up split into two factors">' % (width + 20)]
    start = 10.0
    for label, value, colour in factors:
        length = width * math.log(value) / total
        svg.append('<rect x="%.1f" y="10" width="%.1f" height="%d" fill="%s"/>'
                   '<text x="%.1f" y="35" font-size="13" fill="#fff" text-anchor="middle">'
                   '%.2fx</text><text x="%.1f" y="70" font-size="12" text-anchor="middle">%s'
                   '</text>' % (start, length, bar, colour, start + length / 2, value,
                                start + length / 2, escape(label)))
        start += length
    svg.append("</svg>")
    return words + "<figure>%s</figure>" % "".join(svg)


MACHINE_HEADINGS = ("program", "run", "processors", "used by others", "own share of a processor",
                    "load average", "in the verdict")


def machine_rows(document):
    """Each run's readings of the machine, as the rows of a table under MACHINE_HEADINGS: the
    runs the verdict judges, and why any other is left out of it."""
    rows = []
    for program in document["programs"]:
        for run in program["runs"]:
            reading = run["machine"]
            if reading:
                rows.append((program["name"], run["run"], reading["processors"],
                             "%.2f" % reading["others"],
                             "%.2f" % reading["own_share"] if reading["own_share"] is not None
                             else "-", " .. ".join("%.2f" % load for load in reading["load"]
                                                  if load is not None),
                             "no: %s" % busy_verdict.left_out(run) if busy_verdict.left_out(run)
                             else "yes"))
    return rows


def machine_section(document):
    rows = machine_rows(document)
    if not rows:
        return []
    judged = [p for p in document["programs"] if p["machine"]]
    return ["<h2>The machine</h2>"] + [
        '<p class="%s">%s</p>' % ("busy" if p["machine"]["busy"] else "note",
                                  escape("%s: %s" % (p["name"], p["machine"]["words"])))
        for p in judged] + [table(MACHINE_HEADINGS, rows, numeric=(1, 2, 3, 4, 5))]


def index_section(document):
    programs = [p for p in document["programs"] if p["sound_runs"]]
    if not programs:
        return []
    rows = [[index] + ["%.4g" % series_of(p)[index] for p in programs]
            for index in range(LAST_INDEX + 1)]
    return ["<h2>Every index</h2>", '<div class="scroll" tabindex="0">%s</div>' % table(
        ["index"] + ["%s, s" % p["name"] for p in programs], rows,
        numeric=tuple(range(len(programs) + 1)))]


def provenance_section(document):
    origin = document["provenance"]
    rows = [("compiler", origin["compiler"])]
    rows += [(name, origin["compile_commands"].get(name, "unknown"))
             for name in document["plan"]["programs"]]
    rows += [(title, origin[key]) for key, title in (
        ("emulator", "emulator"), ("valgrind", "valgrind"), ("cpu", "CPU"), ("kernel", "kernel"),
        ("date", "date")) if origin[key]]
    return ["<h2>Provenance</h2>", table(("what", "from"), rows)]


def render(document):
    """The page of a result, as text."""
    names = " against ".join(document["plan"]["programs"])
    body = ["<h1>%s</h1>" % escape(names)]
    body += answer_section(document)
    for speed_up in document["speed_ups"]:
        if speed_up["instructions_ratio"]:
            body += ["<h2>Where the speed-up comes from</h2>", split_plot(speed_up)]
    body += time_plot(document)
    body += machine_section(document)
    body += index_section(document)
    body += provenance_section(document)
    return (MARK + '<html lang="en"><head><meta charset="utf-8">'
            '<meta name="viewport" content="width=device-width, initial-scale=1">'
            '%s'
            '<meta http-equiv="Content-Security-Policy" content="%s"><title>%s</title>'
            '<style>%s</style></head><body><main>\n%s\n</main></body></html>\n' % (
                GENERATOR_MARK, report_html.POLICY, escape(names), STYLE, "\n".join(body)))
