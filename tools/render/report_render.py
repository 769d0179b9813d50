"""Everything in the report folder that is not a measurement, rendered from the
model alone: anatomy.json, the code files, the plots, report.md and
report.html. The same model always renders to the same files."""

import datetime
import json
import os

from render import code_files
from render import count_tables
from render import report_document as doc
from render import report_html
from render import report_plots
from render import report_time_table
from model import report_view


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
                          tuple(finding["ns_per_call"]) + (ratio["median"], ratio["low"],
                                                           ratio["high"])))
        elif suffix:
            words += "; its time is the programs' own under Wine, in the runner's summary"
        sentences.append(words + ".")
    return " ".join(sentences)


def anatomy_records(model):
    """anatomy.json: one record a compiler, build and n."""
    return [dict({"compiler": key[0], "build": key[1]}, **record)
            for key in report_view.keys(model, counted=True)
            for record in report_view.build(model, key)["counts"]["per_n"]]


def measured_files(model, folder):
    """{name: bytes} of the raw timing files of model's builds that folder holds: the
    measurements a rendering carries along."""
    found = {}
    names = [report_view.file_name(key) + ".json" for key in report_view.keys(model, timed=True)]
    for name in names + ["timing.json"]:
        try:
            with open(os.path.join(folder, name), "rb") as file:
                found[name] = file.read()
        except FileNotFoundError:
            pass
    return found


def blocks(model, folder, log):
    """The report as one document, writing the plots and code files it shows."""
    origin, trees = model["provenance"], model["trees"]
    windows = [name for name, tree in trees.items() if tree["platform"] == "windows"]
    head = [doc.Heading("fibonacci by compiler, version and optimisation level", 1),
            doc.Paragraph("Made by `python3 tools/report.py` on %s from commit %s, on %s. "
                          "Compilers: %s. Looked for %s." % (
                              made_words(origin) + ("; ".join(
                                  "%s, %s" % (name, compiler_words(tree))
                                  for name, tree in trees.items()), origin["looked_for"])))]
    report_plots.plot("fibonacci_per_call", "fibonacci: time per call against n",
                      "ns per call (median over the rounds)", report_plots.time_series(model),
                      folder, log)
    time_section = [
        doc.Heading("Time"), report_time_table.timing_table(model),
        doc.Paragraph("Processor time per call of fibonacci(n), which makes 2 F(n + 1) - 1 calls "
                      "in the text; median over the rounds. Raw runs: the JSON files beside this "
                      "one, each run marked with its round.%s" % (
                          " The Windows builds (%s) are counted below, not timed here: their time "
                          "is the programs' own under Wine." % ", ".join(windows) if windows else "")),
        doc.Plot("fibonacci_per_call", "time per call against n")]
    if report_view.keys(model, counted=True):
        with open(folder.file("anatomy.json"), "w") as file:
            json.dump(anatomy_records(model), file, indent=1)
        report_plots.plot("fibonacci_calls", "fibonacci: real calls against n",
                          "real calls of fibonacci(n)", report_plots.calls_series(model), folder,
                          log)
        versions_section = [
            doc.Heading("Versions"), count_tables.version_table(model),
            doc.Paragraph(report_time_table.fastest(model) + " "
                          + count_tables.fewest_instructions(model)),
            doc.Paragraph("What changed from one version of a compiler to the next, read from "
                          "the counts of a whole run:"),
            count_tables.version_readings(model)]
        counts_section = [doc.Heading("Counts")] + count_tables.counts_table(model) + [
            doc.Paragraph(
                "Counted by callgrind (%s) for one call of fibonacci(n) each, n = 0..%d: the real "
                "calls, the outermost included, and the instructions executed inside fibonacci; "
                "the same on every run of the same build. A Windows build's fibonacci is the very "
                "bytes of its .exe, run on 32-bit Linux at the address the .exe gives it. The "
                "text's calls are 2 F(n + 1) - 1. ns per instruction: the time per call of the "
                "text times the text's calls, over the instructions, median over the n both "
                "measured. All records: anatomy.json." % (origin["valgrind"],
                                                          model["settings"]["counted_n"][1])),
            doc.Plot("fibonacci_calls", "real calls against n"),
            doc.Heading("The code")] + code_files.code_section(model, folder)
    else:
        versions_section = [doc.Heading("Versions"),
                            doc.Paragraph(report_time_table.fastest(model))]
        counts_section = [doc.Paragraph(
            "Left out: the counts of real calls and instructions, anatomy.json, the version "
            "table, the plot of calls and the annotated code, because valgrind was not found. "
            "Install it (Debian: apt-get install valgrind) and run the report again.")]
    head.append(doc.Paragraph(programs_summary(model)))
    compilers = [doc.Paragraph("Compilers:"), doc.Items(
        [("%s: %s" % (name, compiler_words(tree)), None, "") for name, tree in trees.items()]
        + [("left out: %s: %s" % item, None, "") for item in origin["left_out"].items()])]
    return head + versions_section + time_section + counts_section + compilers


def render(model, folder, log):
    """Writes every rendering of model into folder; returns report.md's text."""
    document = blocks(model, folder, log)
    text = doc.markdown(document)
    with open(folder.file("report.md"), "w") as file:
        file.write(text)
    with open(folder.file("report.html"), "w") as file:
        file.write(report_html.render(model))
    return text
