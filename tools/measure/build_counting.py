"""What callgrind counts of a build's fibonacci, by platform (a native build's
in its counting harness, a Windows build's in its own .exe under the tree's
runner of PE code), and of every build for the report, the builds counted in
parallel: each build's fibonacci at every n counted, each native build's whole
program index by index as the runner counts it, and every instruction of one
call of fibonacci(annotated_n()). A build that fails, or passes its
deadline, is named with its tree, which is left out. And the bytes of a build's
fibonacci, which tell the builds of the very same code."""

import concurrent.futures
import os

from measure import annotate as annotating
from measure import callgrind
from measure import harness_counts
from measure import objdump
from measure import pe_function
from measure import step_deadlines
from measure import program_counts
import project_facts
from model import report_builds
from model import report_counts


def count(tree, build, first, last, timeout=None):
    """callgrind's records of fibonacci for n = first .. last, one per n."""
    if tree.windows:
        return pe_function.count(tree.binary(build), tree.pe_runner, first, last, tree.tools,
                                 timeout)
    return harness_counts.count(build.harness, first, last, timeout)


def annotate(tree, build, n, timeout=None):
    """Every instruction of one call of fibonacci(n), with callgrind's count of it."""
    if tree.windows:
        return annotating.annotate_pe(tree.binary(build), tree.pe_runner, n, tree.tools, timeout)
    return annotating.annotate(build.harness, n, tree.tools.objdump, timeout)


def code(tree, build):
    """The bytes of its fibonacci: two builds with the same bytes run the very same code."""
    if tree.windows:
        return pe_function.locate(tree.binary(build), tools=tree.tools)[2]
    return objdump.code_bytes(objdump.disassemble(tree.tools.objdump, build.harness,
                                                  harness_counts.FUNCTION))


def annotated_n():
    """The n of the one call of fibonacci that the code files count."""
    return project_facts.value("annotated_n")


def _each(builds, step, work):
    """({build key: work(tree, build)}, {tree name: why it failed}), builds, [(tree, build)],
    in parallel."""
    def attempt(job):
        try:
            return work(*job, timeout=step_deadlines.SECONDS[step]), None
        except callgrind.DeadlinePassed:
            return None, step_deadlines.passed(step)
        except RuntimeError as error:
            return None, "%s: %s" % (step, error)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        outcomes = list(pool.map(attempt, builds))
    found, failed = {}, {}
    for (tree, build), (result, why) in zip(builds, outcomes):
        if why is None:
            found[report_builds.key(tree, build)] = result
        elif tree.name not in failed:
            failed[tree.name] = "%s: %s" % (build.label, why)
    return found, failed


def annotate_all(builds):
    """({build key: its instructions, counted for one call of fibonacci(annotated_n())}, {tree
    name: why it failed})."""
    return _each(builds.all, "annotating",
                 lambda tree, build, timeout: annotate(tree, build, annotated_n(), timeout))


def count_all(builds):
    """(callgrind's counts for every build, anatomy.json's records; {tree name: why it
    failed})."""
    found, failed = _each(builds.all, "counting", lambda tree, build, timeout: count(
        tree, build, *report_counts.counted_span(), timeout))
    records = []
    for build_key, counts in found.items():
        records += [dict({"compiler": build_key[0], "build": build_key[1]}, **record)
                    for record in counts]
    return records, failed


def count_programs(builds):
    """({build key: its whole program's records, index by index}, {tree name: why it
    failed}) of every native build built as a whole program: what the program itself runs,
    main included, whose loop may make the outermost calls of the recursion itself, counted as
    the runner counts it. A profiled build is no whole program, and a Windows build's is
    counted by its fibonacci's code alone, as the runner counts a .exe."""
    return _each([(tree, build) for tree, build in builds.native if build.whole_program],
                 "counting", lambda tree, build, timeout: program_counts.count_program(
                     build.whole_program, timeout))
