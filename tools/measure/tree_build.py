"""Each compiler's tree for the report, configured and built, four at a time:
its profiled builds trained, then every build's fibonacci checked against F(n)
at every n that any step runs. A compiler whose tree fails a step, or passes
its deadline, is left out with the reason, and the others are built."""

import concurrent.futures
import os
import subprocess
import tempfile
import time

from measure import harness_counts
from measure import processes
import project_facts
from measure import step_deadlines
from measure import tree_manifest

# Every n that the training, the timing, the counts or the code runs fibonacci at.
def checked_span():
    return (0, max([project_facts.span(name)[1] for name in
                    ("timed_n", "quick_timed_n", "counted_n", "training_n")]
                   + [project_facts.value("annotated_n")]))


# What CMake or ninja read as their own in a build tree's path, tried one by one: ";" splits
# a list, "#" begins a comment, '"', "\\", "[", "]", "<" and ">" break a command or a
# generator expression, "$" begins a variable, an expression or a ninja escape ("${x}" sent
# the compiler's checks into another folder), and a newline or any control character ends
# a line of the files CMake writes.
NOT_IN_A_TREE_PATH = ";#\"\\[]<>$"


def path_fault(path):
    """The characters of path that a tree cannot have in its own, in words; None where none."""
    found = sorted({c for c in path if c in NOT_IN_A_TREE_PATH or ord(c) < 0x20 or c == "\x7f"},
                   key=path.index)
    if not found:
        return None
    return ", ".join("a newline" if c == "\n" else "a control character (\\x%02x)" % ord(c)
                     if ord(c) < 0x20 or c == "\x7f" else "'%s'" % c for c in found)


class LeftOut(Exception):
    """Why a compiler's tree cannot be in the report, in words."""


def _step(children, step, command, output, log, **options):
    """Runs one step's command within its deadline; LeftOut where it fails or passes it."""
    log(command)
    try:
        status = children.run(command, timeout=step_deadlines.SECONDS[step], stdout=output,
                              stderr=output, **options)
    except subprocess.TimeoutExpired:
        raise LeftOut("%s (see %s)" % (step_deadlines.passed(step), output.name)) from None
    if status:
        raise LeftOut("%s failed (see %s)" % (step, output.name))


def check(tree, children, log):
    """Runs each native build's harness, outside callgrind, over checked_span(); LeftOut naming the
    build, n and values where one is wrong, or where it passes the deadline."""
    for build in tree.builds if not tree.windows else ():
        checked = checked_span()
        command = [build.harness, str(checked[0]), str(checked[1])]
        log(command)
        with tempfile.TemporaryFile("w+") as printed:
            try:
                children.run(command, timeout=step_deadlines.SECONDS["checking"], stdout=printed,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                raise LeftOut("%s: %s" % (build.label, step_deadlines.passed("checking"))) \
                    from None
            printed.seek(0)
            wrong = harness_counts.wrong_value(printed.read(), *checked)
        if wrong:
            raise LeftOut("%s: %s" % (build.label, wrong))


def build_tree(compiler, source_dir, build_root, children, log):
    """Configures, builds, trains and checks one compiler's tree: its Tree, or the reason it
    was left out."""
    path = os.path.join(build_root, compiler.name)
    with open(os.path.join(build_root, compiler.name + ".log"), "w") as output:
        try:
            _step(children, "configuring", ["cmake"] + compiler.configure + ["-B", path],
                  output, log, cwd=source_dir)
            tree = tree_manifest.read(compiler.name, path)
            if tree is None:
                return "its tree has no manifest"
            if tree.windows and not tree.pe_runner:
                return ("its code needs a 32-bit host compiler to run on Linux "
                        "(Debian: apt-get install g++-multilib)")
            instrumented, profiles = tree.training()
            build = ["cmake", "--build", path, "--target"]
            if profiles:
                # The training alone runs a build's fibonacci while building: a step of its own.
                _step(children, "building", build + instrumented, output, log)
                _step(children, "training", build + profiles, output, log)
            _step(children, "building", build + tree.targets(), output, log)
            check(tree, children, log)
        except LeftOut as why:
            return str(why)
    return tree


def build_trees(present, source_dir, build_root, log, progress):
    """The trees of the compilers present, of the sources in source_dir, four at a time, and
    {compiler: why it was left out}."""
    os.makedirs(build_root, exist_ok=True)
    workers = min(4, len(os.sched_getaffinity(0)))
    started, children = time.monotonic(), processes.Children()
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(build_tree, c, source_dir, build_root, children, log): c
                   for c in present}
        try:
            progress("building the compilers' trees", 0, len(futures))
            for done, _ in enumerate(concurrent.futures.as_completed(futures), 1):
                elapsed = time.monotonic() - started
                progress("building the compilers' trees", done, len(futures),
                         elapsed * (len(futures) - done) / done)
        except BaseException:
            children.end_all()  # before the pool waits for its threads
            raise
        built = [(compiler, future.result()) for future, compiler in futures.items()]
    trees = [tree for _, tree in built if isinstance(tree, tree_manifest.Tree)]
    return trees, {c.name: why for c, why in built if isinstance(why, str)}
