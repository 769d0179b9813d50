"""The report's code: for one call of fibonacci(ANNOTATED_N), callgrind's count
of every instruction of every build beside objdump's disassembly and the source
line, a file for each build, the source view of all builds and a reading of
what each made of the recursion."""

import concurrent.futures
import os

import anatomy
import annotate
import report_builds
import report_document

ANNOTATED_N = 20  # the code files count one call of fibonacci(ANNOTATED_N)


def annotate_all(builds):
    """{build key: its instructions, counted for one call of fibonacci(ANNOTATED_N)}, the
    builds counted in parallel."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        annotated = list(pool.map(lambda job: job[0].annotate(job[1], ANNOTATED_N), builds.all))
    return {report_builds.key(tree, build): found
            for (tree, build), found in zip(builds.all, annotated)}


def code_section(builds, projected, folder, source_path, opened, annotated):
    """Writes code/<tree>-<build>.txt for every build; returns the code view of all of them
    and the reading of each build: [CodeView, Paragraph, Items]. opened: the keys of the
    builds a page shows first; annotated: annotate_all's."""
    source = annotate.source_of_fibonacci(source_path)
    source_dir = os.path.dirname(source_path)
    annotated = [annotated[report_builds.key(tree, build)] for tree, build in builds.all]
    text_calls = anatomy.text_calls(ANNOTATED_N)
    shown, readings = [], []
    for (tree, build), instructions in zip(builds.all, annotated):
        build_key = report_builds.key(tree, build)
        name = "code/%s.txt" % report_builds.file_name(build_key)
        total = sum(i.count for i in instructions)
        start = instructions[0].address
        calls = sum(i.calls for i in instructions if annotate.is_self_call(i, start)) + 1
        header = ["fibonacci(int), %s %s" % (tree.name, builds.name(build_key)),
                  "compiler: %s" % tree.version(),
                  "options: %s" % tree.compile_command(build).replace(
                      tree.path + os.sep, "").replace(source_dir + os.sep, ""),
                  "n = %d: %d instructions, %d real calls (the text makes %d)"
                  % (ANNOTATED_N, total, calls, text_calls)]
        if build.training:
            header.append("profile from its training run: %s" % build.training)
        if tree.windows:
            header.append("the machine code of %s, run on Linux as it is in the .exe, at its "
                          "own addresses" % os.path.basename(tree.binary(build)))
        with open(folder.file(name), "w") as file:
            file.write(annotate.code_file(instructions, header, source))
        shown.append((build_key, builds.title(build_key), builds.name(build_key), instructions,
                      name))
        recurrence = projected[build_key].recurrences["calls"]
        readings.append(("%s %s" % (tree.name, builds.name(build_key)), name, ": " + annotate.describe(
            instructions, ANNOTATED_N, text_calls, recurrence, source)))
    view = report_document.CodeView(source, shown, dict(builds.first), opened, ANNOTATED_N)
    return [view, report_document.Paragraph(
                "What each build made of the recursion, read from the counts (each links its "
                "annotated code):"),
            report_document.Items(readings)]
