"""The report as one document: the blocks (render.document) that report.md and
report.html both render, in one order, each figure in them computed once, when
its block is made from the model. Making them writes what they show beside
them: the plots' pictures, anatomy.json and the code files."""

import datetime
import json

from render import code_files
from render import report_answer
from render import count_tables
from render import document as doc
from render import report_plots
from render import report_time_table
from model import machine_block
from render import report_view


def made_words(origin):
    """When, from which commit and on what the report was made."""
    date = datetime.datetime.strptime(origin["date"], "%Y-%m-%dT%H:%M:%SZ")
    commit = ("unknown (no git checkout)" if origin["commit"] is None
              else origin["commit"] + (" with uncommitted changes" if origin["dirty"] else ""))
    return date.strftime("%Y-%m-%d %H:%M UTC"), commit, origin["cpu"]["model"]


def compiler_words(tree):
    compiler = tree["compiler"]
    return "%s %s (%s)" % (compiler["id"], compiler["version"], compiler["path"])


def programs_summary(model):
    """A sentence on the two programs of each platform."""
    sentences = []
    for finding in report_view.findings(model, "programs"):
        opt = report_view.key_of(finding["opt"])
        suffix = ".exe" if finding["platform"] == "windows" else ""
        words = "%s, %s: fibonacci_opt%s (%s)" % (
            "On the home platform" if suffix else "Natively", opt[0], suffix,
            report_view.build(model, opt)["label"])
        if finding["instructions_against_noopt"] is not None:
            words += (" makes %.1f%% of the text's calls in a whole run and runs %.3f of "
                      "fibonacci_noopt%s's instructions" % (
                          100 * finding["share_of_text_calls"],
                          finding["instructions_against_noopt"], suffix))
        if finding["ns_per_call"] and finding["speed_up"]:
            ratio = finding["speed_up"]
            words += ("; its fibonacci takes %.3f ns per call against %.3f, a speed-up of %.2fx "
                      "(95%% interval %.2fx .. %.2fx)" % (
                          tuple(finding["ns_per_call"]) + report_view.estimate(ratio)[:3]))
        elif suffix:
            words += "; its time is the programs' own under Wine, in the runner's summary"
        sentences.append(words + ".")
    return " ".join(sentences)


def anatomy_records(model):
    """anatomy.json: one record a compiler, build and n."""
    return [dict({"compiler": key[0], "build": key[1]}, **record)
            for key in report_view.keys(model, counted=True)
            for record in report_view.build(model, key)["counts"]["per_n"]]


def time_panels(model):
    """The time plot a page draws, one panel for each native compiler version: each build's
    time per call against n, its median over the rounds and the interval around it."""
    panels = []
    timed = report_view.keys(model, timed=True)
    for tree_name in dict.fromkeys(key[0] for key in timed):
        series = []
        for key in (k for k in timed if k[0] == tree_name):
            per_n = report_view.build(model, key)["timing"]["per_n"]
            series.append(doc.Series(report_view.build(model, key)["label"], {
                int(n): report_view.estimate(v)[:3] for n, v in per_n.items()}))
        panels.append(doc.Plot("time-" + tree_name, "%s: time per call of fibonacci(n)"
                               % tree_name, series, "n", "ns per call"))
    return panels


def calls_plot(model):
    """The real calls of one call of fibonacci(n), one line for each distinct sequence."""
    return doc.Plot("calls", "Real calls of one call of fibonacci(n), counted", [
        doc.Series(name, {n: (calls, None, None) for n, calls in points.items() if calls})
        for name, points in report_plots.calls_series(model)], "n", "real calls",
        image="fibonacci_calls.svg")


def provenance(model):
    """Where the figures come from: when and on what, the tools, every compiler, and what was
    left out."""
    origin, settings = model["provenance"], model["settings"]
    date, commit, _ = made_words(origin)
    rows = [("made", "%s from commit %s" % (date, commit)),
            *machine_block.rows(origin["machine"]),
            ("valgrind", origin["valgrind"]),
            ("looked for", origin["looked_for"])]
    rows += [(name, compiler_words(tree)) for name, tree in model["trees"].items()]
    rows += [("left out: " + name, why) for name, why in origin["left_out"].items()]
    rows.append(("settings", "%d rounds; timed at n = %s; counted at n = %d..%d; machine code "
                 "for one call of fibonacci(%d); every number in report.json" % (
                     settings["rounds"], ", ".join(map(str, settings["timed_n"])),
                     *settings["counted_n"], settings["annotated_n"])))
    return doc.Provenance("provenance", rows)


def time_words(model, windows):
    """What the time table's figures are, by the timing the model holds."""
    if report_view.timing(model, "native") or report_view.timing(model, "windows"):
        timed = model["settings"]["timed_n"]
        return ("Time per call of fibonacci(n) at n = %s, which makes 2 F(n + 1) - 1 calls in "
                "the text, of each build's own code%s; every figure is in report.json, every "
                "slice in timing.json.gz." % (", ".join(map(str, timed)),
                    ", the Windows builds' (%s) too, the very bytes of their .exe"
                    % ", ".join(windows) if windows and report_view.timing(model, "windows")
                    else ""))
    return ("Processor time per call of fibonacci(n), which makes 2 F(n + 1) - 1 calls in the "
            "text; median over the rounds. Raw runs: the JSON files beside this one, each run "
            "marked with its round.%s" % (
                " The Windows builds (%s) are counted below, not timed here: their time is the "
                "programs' own under Wine." % ", ".join(windows) if windows else ""))


def write_files(model, document, folder):
    """Writes the files the report's blocks link to, before any back-end renders them: each
    plot's picture (a plot with nothing to draw keeps no image), and where the builds were
    counted anatomy.json and the code files."""
    for block in document:
        if isinstance(block, doc.Plot) and block.image:
            report_plots.write_picture(block, folder)
    if report_view.keys(model, counted=True):
        with open(folder.file("anatomy.json"), "w") as file:
            json.dump(anatomy_records(model), file, indent=1)
        code_files.write_code_files(model, folder)


def blocks(model):
    """The report as one document: report.md and report.html both render these blocks, in this
    order; the files they link to are write_files'."""
    origin, trees = model["provenance"], model["trees"]
    windows = [name for name, tree in trees.items() if tree["platform"] == "windows"]
    head = [doc.Heading("fibonacci by compiler, version and optimisation level", 1),
            doc.Paragraph(["Made by ", doc.Code("python3 tools/report.py"),
                           " on %s from commit %s, on %s. Compilers: %s. Looked for %s." % (
                               made_words(origin) + ("; ".join(
                                   "%s, %s" % (name, compiler_words(tree))
                                   for name, tree in trees.items()), origin["looked_for"]))]),
            report_answer.answer(model)]
    series = report_plots.time_series(model)
    if series:
        time_section = [
            doc.Heading("Time", ident="time"), report_time_table.timing_table(model),
            doc.Paragraph(time_words(model, windows))]
        if any(len(values) > 1 for _, values in series):  # a plot of one n is no plot
            time_plot = doc.Plot("per_call", "time per call against n", [
                doc.Series(name, {n: (value, None, None) for n, value in values.items()})
                for name, values in series], "n", "ns per call",
                image="fibonacci_per_call.svg", panels=time_panels(model))
            time_section.append(time_plot)
    else:
        time_section = [doc.Heading("Time", ident="time"), doc.Paragraph(
            "No build is timed; the counts below are whole.")]
    if report_view.keys(model, counted=True):
        versions_section = [
            doc.Heading("Versions", ident="versions"), count_tables.version_table(model),
            doc.Paragraph(report_time_table.fastest(model) + " "
                          + count_tables.fewest_instructions(model)),
            doc.Paragraph("What changed from one version of a compiler to the next, read from "
                          "the counts of a whole run:"),
            count_tables.version_readings(model)]
        counts_section = [doc.Heading("Counts", ident="counts")] + count_tables.counts_table(model) + [
            doc.Paragraph(
                "Counted by callgrind (%s) for one call of fibonacci(n) each, n = 0..%d: the real "
                "calls, the outermost included, and the instructions executed inside fibonacci; "
                "the same on every run of the same build. A Windows build's fibonacci is the very "
                "bytes of its .exe, run on 32-bit Linux at the address the .exe gives it. The "
                "text's calls are 2 F(n + 1) - 1. ns per instruction: the time per call of the "
                "text times the text's calls, over the instructions, median over the n both "
                "measured. All records: anatomy.json." % (origin["valgrind"],
                                                          model["settings"]["counted_n"][1])),
            calls_plot(model),
            doc.Heading("The code", ident="code")] + code_files.code_section(model)
    else:
        versions_section = [doc.Heading("Versions", ident="versions"),
                            doc.Paragraph(report_time_table.fastest(model))]
        counts_section = [doc.Paragraph(
            "Left out: the counts of real calls and instructions, anatomy.json, the version "
            "table, the plot of calls and the annotated code, because valgrind was not found. "
            "Install it (Debian: apt-get install valgrind) and run the report again.")]
    head.append(doc.Paragraph(programs_summary(model)))
    return head + versions_section + time_section + counts_section + [
        doc.Heading("Where these figures come from", ident="provenance"), provenance(model)]
