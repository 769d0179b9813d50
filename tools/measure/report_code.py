"""The report's code: for one call of fibonacci(ANNOTATED_N), callgrind's count
of every instruction of every build beside objdump's disassembly and the source
line, a file for each build, the source view of all builds and a reading of
what each made of the recursion. The counting is measured here; the files and
the view are rendered from the model alone."""

import concurrent.futures
import os

import annotate
import project_facts
import report_builds
import report_document
import report_view

ANNOTATED_N = project_facts.value("annotated_n")  # the code files count one call of fibonacci(n)


def annotate_all(builds):
    """{build key: its instructions, counted for one call of fibonacci(ANNOTATED_N)}, the
    builds counted in parallel."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        annotated = list(pool.map(lambda job: job[0].annotate(job[1], ANNOTATED_N), builds.all))
    return {report_builds.key(tree, build): found
            for (tree, build), found in zip(builds.all, annotated)}


def code_file_text(model, key, instructions):
    """The text of one build's code file: its header from the model, then its code."""
    tree, entry = model["trees"][key[0]], report_view.build(model, key)
    code = entry["code"]
    header = ["fibonacci(int), %s %s" % (key[0], report_view.name(model, key)),
              "compiler: %s %s (%s)" % (tree["compiler"]["id"], tree["compiler"]["version"],
                                        tree["compiler"]["path"]),
              "options: %s" % entry["compile_command"],
              "n = %d: %d instructions, %d real calls (the text makes %d)"
              % (code["n"], code["total"], code["real_calls"], code["text_calls"])]
    if entry["training"]:
        header.append("profile from its training run: %s" % entry["training"])
    if tree["platform"] == "windows":
        header.append("the machine code of %s, run on Linux as it is in the .exe, at its "
                      "own addresses" % entry["counted_binary"])
    return annotate.code_file(instructions, header, report_view.source(model))


def code_section(model, folder):
    """Writes code/<tree>-<build>.txt for every counted build; returns the code view of all
    of them and the reading of each build: [CodeView, Paragraph, Items]."""
    source = report_view.source(model)
    shown, readings = [], []
    for key in report_view.keys(model, counted=True):
        entry = report_view.build(model, key)
        code = entry["code"]
        instructions = report_view.instructions(model, key)
        with open(folder.file(code["file"]), "w") as file:
            file.write(code_file_text(model, key, instructions))
        shown.append(report_document.CodeEntry(key, report_view.title(model, key), entry["label"],
                                               report_view.name(model, key), instructions,
                                               code["file"]))
        readings.append(("%s %s" % (key[0], report_view.name(model, key)), code["file"],
                         ": " + annotate.describe(instructions, code["n"], code["text_calls"],
                                                  report_view.recurrence(model, key, "calls"),
                                                  source)))
    shared = {key: report_view.first(model, key) for key in report_view.keys(model)}
    opened = [report_view.key_of(reference) for reference in model["opened"]]
    view = report_document.CodeView(source, shown, shared, opened,
                                    model["settings"]["annotated_n"])
    return [view, report_document.Paragraph(
                "What each build made of the recursion, read from the counts (each links its "
                "annotated code):"),
            report_document.Items(readings)]
