"""What callgrind counts of every build for the report, the builds counted in
parallel: each build's fibonacci at every n counted, and every instruction of
one call of fibonacci(ANNOTATED_N)."""

import concurrent.futures
import os

import project_facts
from model import report_builds
from model.count_records import FIRST_COUNTED, LAST_COUNTED

ANNOTATED_N = project_facts.value("annotated_n")  # the code files count one call of fibonacci(n)


def annotate_all(builds):
    """{build key: its instructions, counted for one call of fibonacci(ANNOTATED_N)}, the
    builds counted in parallel."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        annotated = list(pool.map(lambda job: job[0].annotate(job[1], ANNOTATED_N), builds.all))
    return {report_builds.key(tree, build): found
            for (tree, build), found in zip(builds.all, annotated)}


def count_all(builds):
    """callgrind's counts for every build, the runs in parallel: anatomy.json's records."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        counted = pool.map(lambda job: job[0].count(job[1], FIRST_COUNTED, LAST_COUNTED),
                           builds.all)
        records = []
        for (tree, build), counts in zip(builds.all, counted):
            records += [dict({"compiler": tree.name, "build": build.name}, **record)
                        for record in counts]
    return records
