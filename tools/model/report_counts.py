"""The report's counts as the model holds them: callgrind's records by build,
the projection of each build's counts to the whole run, and the compilers'
families and versions in the report's order."""

import re

import project_facts
from model import recurrence_fit
from model import report_builds



def counted_span():
    """(first, last): the n that callgrind counts, CMake's, read when first asked."""
    return project_facts.span("counted_n")


def by_build(records):
    """{build key: {n: record}} from anatomy.json's records."""
    found = {}
    for record in records:
        found.setdefault((record["compiler"], record["build"]), {})[record["n"]] = record
    return found


def projection(counts):
    """The projection of one build's counts ({n: record})."""
    return recurrence_fit.Projection({key: {n: record[key] for n, record in counts.items()}
                                      for key in ("calls", "instructions")})


def program_projection(records):
    """The projection of one whole program's counts, [{"index", "calls", "instructions"}]
    index by index, as the runner projects them."""
    return recurrence_fit.Projection({key: {r["index"]: r[key] for r in records}
                                      for key in ("calls", "instructions")})


def whole_run(model, key):
    """(share of the text's calls, instructions, loop depth) of a build's whole run, or None."""
    counts = report_builds.build(model, key)["counts"]
    whole = counts["whole_run"] if counts else None
    if whole is None or whole["calls"] is None or whole["instructions"] is None:
        return None
    return whole["share_of_text_calls"], whole["instructions"], whole["loop_depth"]


def family(tree_name):
    """A compiler without its version: gcc-12 -> gcc, mingw-clang-16 -> mingw-clang."""
    return re.sub(r"-[0-9]+$", "", tree_name)


FAMILY_ORDER = ("gcc", "clang", "mingw-gcc", "mingw-clang")


def order(tree_name):
    """Where a compiler version stands in the report: by compiler, then by version."""
    name = family(tree_name)
    return (FAMILY_ORDER.index(name) if name in FAMILY_ORDER else len(FAMILY_ORDER), name,
            version_number(tree_name))


def version_number(tree_name):
    match = re.search(r"-([0-9]+)$", tree_name)
    return int(match.group(1)) if match else 0
