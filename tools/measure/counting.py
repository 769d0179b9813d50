"""How a build's fibonacci is counted, annotated and read, by platform: a
native build's in its counting harness, a Windows build's in its own .exe under
the tree's runner of PE code."""

from measure import harness_counts
from measure import annotate as annotating
from measure import objdump
from measure import pe_function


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
