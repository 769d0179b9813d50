"""What callgrind counts of every build for the report, the builds counted in
parallel: each build's fibonacci at every n counted, and every instruction of
one call of fibonacci(annotated_n()). A build that fails, or passes its
deadline, is named with its tree, which is left out."""

import concurrent.futures
import os

from measure import callgrind
from measure import counting
from measure import step_deadlines
import project_facts
from model import report_builds
from model import report_counts



def annotated_n():
    """The n of the one call of fibonacci that the code files count."""
    return project_facts.value("annotated_n")


def _each(builds, step, work):
    """({build key: work(tree, build)}, {tree name: why it failed}), the builds in parallel."""
    def attempt(job):
        try:
            return work(*job, timeout=step_deadlines.SECONDS[step]), None
        except callgrind.DeadlinePassed:
            return None, step_deadlines.passed(step)
        except RuntimeError as error:
            return None, "%s: %s" % (step, error)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        outcomes = list(pool.map(attempt, builds.all))
    found, failed = {}, {}
    for (tree, build), (result, why) in zip(builds.all, outcomes):
        if why is None:
            found[report_builds.key(tree, build)] = result
        elif tree.name not in failed:
            failed[tree.name] = "%s: %s" % (build.label, why)
    return found, failed


def annotate_all(builds):
    """({build key: its instructions, counted for one call of fibonacci(annotated_n())}, {tree
    name: why it failed})."""
    return _each(builds, "annotating",
                 lambda tree, build, timeout: counting.annotate(tree, build, annotated_n(),
                                                                timeout))


def count_all(builds):
    """(callgrind's counts for every build, anatomy.json's records; {tree name: why it
    failed})."""
    found, failed = _each(builds, "counting", lambda tree, build, timeout: counting.count(
        tree, build, *report_counts.counted_span(), timeout))
    records = []
    for build_key, counts in found.items():
        records += [dict({"compiler": build_key[0], "build": build_key[1]}, **record)
                    for record in counts]
    return records, failed
