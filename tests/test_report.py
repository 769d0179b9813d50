#!/usr/bin/env python3
"""The report command on a short run of two versions of one compiler, enough to
show that versions are kept apart and labelled: the folder it writes has the
raw JSON, the counts, every table and both plots for every build; it replaces
only what an earlier report wrote; and the committed snapshot agrees with this
tree wherever their compilers are the same.

    test_report.py WORK_DIR [BUILD_ROOT]
"""

import gzip
import html
import html.parser
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import types
import unittest
from xml.etree import ElementTree

import support
from support import HERE
import report
from measure import compilers
from model import report_builds
from model import report_counts
from render import code_files
from render import document
from render import report_answer
from render import report_plots
from files import report_folder
from model import report_model
from render import report_view
from model import timing_slices
from measure import timed_code
from measure import tree_manifest
from measure import program_counts
from model import result_file
from model import run_result

WORK_DIR, BUILD_ROOT = (support.take_arguments(2) + [None, None])[:2]
WORK_DIR = WORK_DIR or os.path.join(HERE, "..", "build", "report-test")
BUILD_ROOT = BUILD_ROOT or os.path.join(WORK_DIR, "trees")


def test_compilers():
    """Two versions of one compiler where there are, else the native compilers here."""
    native = [c.name for c in compilers.present() if not c.windows]
    for family in ("clang", "gcc"):
        versions = [name for name in native if report_counts.family(name) == family]
        if len(versions) >= 2:
            return versions[:2]
    return native[:2]


# Set by the suite for the classes that read the short run made by its own entry (QuickRun),
# which ctest runs first: they read it and never make it again.
MADE = "FIBONACCI_QUICK_REPORT_MADE"


def quick_report():
    """The report folder of one short run, made once for all the tests here."""
    out = os.path.join(WORK_DIR, "report")
    if os.environ.get(MADE) == "1":
        if not os.path.isfile(os.path.join(out, report_model.NAME)):
            raise AssertionError("the short run that QuickRun makes is not in %s" % out)
        return out
    if not getattr(quick_report, "made", False):
        # An earlier report there, with a file that this one does not write.
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(report_folder.partial_path(out), ignore_errors=True)
        earlier = report_folder.prepare(out)
        for stale in ("report.md", "gcc-O9.json", "code/gcc-O9.txt"):
            with open(earlier.file(stale), "w") as file:
                file.write("from an earlier report\n")
        earlier.finish()
        os.chmod(out, 0o700)  # the user's choice, which the new report keeps
        subprocess.run([sys.executable, report.__file__, "--quick", "--out", out,
                        "--build-root", BUILD_ROOT, "--compilers", ",".join(test_compilers())],
                       check=True)
        quick_report.made = True
    return out


def rows(text, header):
    """The rows of the table whose header starts with header, as lists of cells."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(header))
    found = []
    for line in lines[start + 2:]:
        if not line.startswith("| "):
            break
        found.append([cell.strip() for cell in line.split("|")[1:-1]])
    return found


def build_of(row):
    """(compiler, label) of a table row, whose build cell may add notes in parentheses."""
    return row[0], re.sub(r" \(.*\)$", "", row[1])


class QuickRun(unittest.TestCase):
    """The short run that the classes after it read, made by itself first in the suite."""

    def test_the_short_run_writes_its_model(self):
        self.assertTrue(os.path.isfile(os.path.join(quick_report(), report_model.NAME)))


class SourceLine(unittest.TestCase):
    def test_a_backtick_in_the_source_keeps_its_code_span_whole(self):
        # A span ends at the first run of backticks as long as its fence, so the fence is
        # longer than any run inside, and padded where the text starts or ends with one (a
        # reader strips one space of each end where both have one). The line as written: its
        # indentation kept.
        cases = [("return n;", "`  return n;`"),
                 ("// the `n - 1` call", "``  // the `n - 1` call``"),
                 ("// ``two`` and `one`", "```   // ``two`` and `one` ```"),
                 ("`", "``   ` ``"),
                 ("a | b", "`  a \\| b`")]
        for text, cell in cases:
            with self.subTest(text):
                view = code_files.CodeView({7: "  " + text}, [], {}, [], 20)
                row = code_files.source_view(view).rows[0]
                self.assertEqual([row[0], document.markdown_text(row[1])], ["7", cell])


class QuickReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = quick_report()
        cls.trees = [tree_manifest.read(name, os.path.join(BUILD_ROOT, name))
                     for name in test_compilers()]
        cls.builds = [(tree.name, build.label) for tree in cls.trees for build in tree.builds]
        cls.keys = [report_builds.key(tree, build) for tree in cls.trees for build in tree.builds]
        with open(os.path.join(cls.out, "report.md")) as file:
            cls.text = file.read()
        cls.model = report_model.load(os.path.join(cls.out, report_model.NAME))

    def test_each_tree_lists_its_builds_with_their_flags(self):
        for tree in self.trees:
            with self.subTest(tree.name):
                names = [build.name for build in tree.builds]
                self.assertEqual(names[:5], ["noopt", "O1", "opt", "O3", "Os"])
                self.assertIn("march", names)
                self.assertEqual(tree.build("march").flags, "-O2 -march=native")
                self.assertIn("-fprofile-", tree.build("pgo").flags)
                self.assertIn("the counting harness", tree.build("pgo").training)
                self.assertEqual(tree.baseline().program, "fibonacci_noopt")
                self.assertIn(tree.build("pgo").flags.split()[-1].split("=")[0],
                              tree.compile_command(tree.build("pgo")))

    def test_the_slice_table_times_every_builds_own_code_at_every_placement(self):
        with gzip.open(os.path.join(self.out, report_model.TIMING_NAME), "rt") as file:
            table = json.load(file)
        members = {tuple(m): code for code, data in table["codes"].items() for m in data["builds"]}
        self.assertEqual(sorted(members), sorted(self.keys))
        timed = {(entry["code"], entry["placement"]) for entry in table["slices"]}
        self.assertEqual(timed, {(code, p) for code in table["codes"] for p in (0, 16, 32, 48)})
        for tree in self.trees:
            for build in tree.builds:
                with self.subTest(build=(tree.name, build.name)):
                    code = timed_code.of_build(tree, build)
                    self.assertEqual(members[(tree.name, build.name)], code.id)
                    self.assertEqual(table["codes"][code.id]["sha256"], code.sha256)

    def test_timing_table_row_for_each_build(self):
        titles, found = markdown_table(self.text, "time")
        column = {title: titles.index(title) for title in reversed(titles)}  # the first of each
        self.assertEqual([build_of(r) for r in found], self.builds)
        for row, key in zip(found, self.keys):
            point, low, high, level = report_view.estimate(
                self.model["trees"][key[0]]["builds"][key[1]]["timing"]["figure"])
            self.assertGreater(point, 0)
            self.assertEqual(row[titles.index("its interval", column["ns per call at each speed"])],
                             "%.3f .. %.3f (%.0f%%)" % (low, high, 100 * level))
            self.assertRegex(row[column["worst spread"]], r"^[0-9.]+% at n = [0-9]+( \(noisy\))?$")
            baseline = row[1] == "-O0 (fibonacci_noopt)" or "same code as %s -O0" % row[0] in row[1]
            self.assertRegex(row[column["speed-up over -O0"]],
                             r"^$" if baseline else r"^[0-9.]+x$")
            self.assertRegex(row[column["code"]], r"^[0-9a-f]{12}$")
            pairs, processes = map(int, re.fullmatch(
                r"([0-9]+) \(([0-9]+)\)", row[column["pairs (processes)"]]).groups())
            self.assertTrue(0 < processes <= pairs)
            self.assertIn(row[column["standing"]], ("fastest", "tied", "at the tie's edge", ""))
        # One n timed: the time per call at it, and no plot of one point.
        self.assertNotIn("fibonacci_per_call.svg", self.text)

    def test_the_very_same_code_is_named_and_timed_as_one(self):
        found = {build_of(r): r for r in markdown_table(self.text, "time")[1]}
        shared = 0
        for (compiler, label), row in found.items():
            match = re.search(r"same code as (\S+) (.*?)\)$", row[1])
            if match:
                shared += 1
                self.assertEqual(match.group(1), compiler)  # never across versions
                self.assertEqual(row[2:], found[(compiler, match.group(2))][2:])
        self.assertGreater(shared, 0)  # -O3 and -O2 -march=native repeat -O2 somewhere
        for tree in self.trees:
            self.assertNotIn("same code", found[(tree.name, "-O0")][1])

    def test_counts_for_each_build_and_n(self):
        with open(os.path.join(self.out, "anatomy.json")) as file:
            records = json.load(file)
        self.assertEqual(sorted({(r["compiler"], r["build"]) for r in records}), sorted(self.keys))
        for record in records:
            self.assertEqual(set(record), {"compiler", "build", "n", "calls", "text_calls",
                                           "instructions"})
            self.assertLessEqual(record["calls"], record["text_calls"])
            self.assertGreater(record["instructions"], 0)
        self.assertEqual(len(records), len(self.keys) * (report_counts.counted_span()[1] + 1))

    def test_counts_table_marks_the_programs_and_projects_the_runs(self):
        found = rows(self.text, "| compiler | build | real calls")
        self.assertEqual([build_of(r) for r in found], self.builds)
        for row in found:
            with self.subTest(build=row[:2]):
                self.assertRegex(row[3], r"^[0-9.]+%$")
                self.assertRegex(row[10], r"^[0-9,]+$")  # a recurrence was found and checked
                self.assertRegex(row[11], r"^[0-9,]+$")
                if row[1] == "-O0 (fibonacci_noopt)":
                    self.assertEqual((row[3], row[6]), ("100.00%", "1.000"))
                    self.assertEqual(row[10], "106,632,582,293")  # 2 F(53) - 53
        self.assertEqual(sum("(fibonacci_opt" in r[1] for r in found), len(self.trees))
        self.assertIn("valgrind-", self.text)
        self.assertIn("](fibonacci_calls.svg)", self.text)

    def test_the_version_table_and_what_changed(self):
        found = rows(self.text, "| compiler | version |")
        self.assertEqual([r[0] for r in found], [tree.name for tree in self.trees])
        for row, tree in zip(found, self.trees):
            self.assertEqual(row[1], tree.compiler["version"])
            self.assertEqual(row[2], "100.0% calls, 1.000 instr")
            for cell in row[3:]:
                self.assertRegex(cell, r"^[0-9.]+% calls, [0-9.]+ instr(, loops [0-9]+ deep)?$")
        fastest, fewest = (next(f for f in self.model["findings"] if f["code"] == code)
                           for code in ("fastest", "fewest_instructions"))
        best = self.model["trees"][fastest["build"]["tree"]]["builds"][fastest["build"]["build"]]
        point, low, high, level = report_view.estimate(fastest)
        self.assertEqual(fastest["estimator"], "two_level_bootstrap")
        self.assertIn("%s %s, %s%.3f ns per call (%.0f%% interval %.3f .. %.3f) at" % (
            fastest["build"]["tree"], best["label"], "".join(
                title_of(self.model, b) + ", " for b in fastest["tied_with"]) + "the first "
            if fastest["tied_with"] else "", point, 100 * level, low, high), self.text)
        self.assertIn("The fastest fibonacci natively%s %s" % (
            " is a tie:" if fastest["tied_with"] else ":", title_of(self.model, fastest["build"])),
            self.text)
        least = self.model["trees"][fewest["build"]["tree"]]["builds"][fewest["build"]["build"]]
        self.assertIn("The fewest instructions in a whole run: %s %s, %s." % (
            fewest["build"]["tree"], least["label"], "{:,}".format(fewest["instructions"])),
            self.text)
        first, second = self.trees
        self.assertRegex(self.text, r"\n- %s to %s: " % (first.name, second.name))

    def test_code_files_add_up_to_the_counts(self):
        with open(os.path.join(self.out, "anatomy.json")) as file:
            counted = {(r["compiler"], r["build"]): r for r in json.load(file) if r["n"] == 20}
        for tree in self.trees:
            for build in tree.builds:
                build_key = report_builds.key(tree, build)
                with self.subTest(build=build_key):
                    name = "code/%s.txt" % report_builds.file_name(build_key)
                    self.assertIn("(%s)" % name, self.text)
                    with open(os.path.join(self.out, name)) as file:
                        lines = file.read().splitlines()
                    header = [line for line in lines if line.startswith("# ")]
                    self.assertTrue(header[0].startswith("# fibonacci(int), %s %s"
                                                         % (tree.name, build.label)))
                    self.assertIn(" %s " % build.flags.split()[0], header[2])
                    self.assertTrue(header[2].endswith("fibonacci.cpp"))
                    body = [line.split(None, 2) for line in lines
                            if line and not line.startswith(("#", "fibonacci.cpp:"))]
                    self.assertTrue(all(re.fullmatch(r"[0-9]+", count) for count, _, _ in body))
                    addresses = [int(address, 16) for _, address, _ in body]
                    self.assertEqual(addresses, sorted(set(addresses)))
                    record = counted[build_key]
                    self.assertEqual(sum(int(count) for count, _, _ in body), record["instructions"])
                    calls = [int(count) for count, _, text in body
                             if text.endswith("<== calls fibonacci")]
                    self.assertEqual(sum(calls), record["calls"] - 1)
                    if build.name == "noopt":
                        self.assertEqual(len(calls), 2)
        self.assertIn("| line | source | ", self.text)

    def test_only_the_earlier_reports_files_were_replaced(self):
        self.assertFalse(os.path.exists(os.path.join(self.out, "gcc-O9.json")))
        self.assertFalse(os.path.exists(os.path.join(self.out, "code", "gcc-O9.txt")))
        self.assertNotIn("from an earlier report", self.text)
        with open(os.path.join(self.out, report_folder.MARKER)) as file:
            listed = file.read().splitlines()[1:]
        present = [os.path.relpath(os.path.join(folder, name), self.out)
                   for folder, _, names in os.walk(self.out) for name in names]
        self.assertEqual(sorted(listed), sorted(set(present) - {report_folder.MARKER}))
        self.assertEqual(os.stat(self.out).st_mode & 0o777, 0o700)

    def test_the_plots_beside_report_md_draw_every_series_with_a_line_to_draw(self):
        model = report_model.load(os.path.join(self.out, report_model.NAME))
        svg = "{http://www.w3.org/2000/svg}"
        # One n timed: no plot of time against n, the calls' alone.
        self.assertFalse(os.path.exists(os.path.join(self.out, "fibonacci_per_call.svg")))
        for name, series in (("fibonacci_calls.svg", report_plots.calls_series(model)),):
            with self.subTest(name):
                # A series of one point is no line (one n timed: no plot of time against n).
                lines = [title for title, points in series if len(points) >= 2]
                self.assertEqual("](%s)" % name in self.text, bool(lines))
                self.assertEqual(os.path.exists(os.path.join(self.out, name)), bool(lines))
                if not lines:
                    continue
                root = ElementTree.parse(os.path.join(self.out, name)).getroot()
                self.assertEqual(root.tag, svg + "svg")
                drawn = [g.get("data-series") for g in root.iter(svg + "g")
                         if g.get("class") == "series"]
                self.assertEqual(drawn, lines)


def strict_json(path):
    """A JSON file read as strict JSON: NaN and the infinities are refused."""
    def refuse_constant(name):
        raise ValueError("not strict JSON: %s" % name)
    with open(path) as file:
        return json.load(file, parse_constant=refuse_constant)


# The fields whose text is a name, a path or what a tool printed, never a figure of the model's.
TEXT_FIELDS = {"operands", "text", "compile_command", "version", "version_string", "kernel",
               "python", "valgrind", "gnuplot", "path", "flags", "label", "looked_for", "id",
               "program", "counted_binary", "file", "commit", "date", "model", "vendor"}
FIGURE_IN_WORDS = re.compile(r"\d[.,]\d|\d ?%|\d ?x\b|fibonacci\(\d+\)|\border \d|\^\d|\d ms\b")


def sentences(value, where=""):
    """(where, text) of each string of a model, outside TEXT_FIELDS, that holds a figure."""
    if isinstance(value, dict):
        for key, item in value.items():
            yield from sentences(item, "%s.%s" % (where, key) if where else key)
    elif isinstance(value, list):
        for item in value:
            yield from sentences(item, where + "[]")
    elif (isinstance(value, str) and where.rsplit(".", 1)[-1].rstrip("[]") not in TEXT_FIELDS
          and FIGURE_IN_WORDS.search(value)):
        yield where, value


class RelativePaths(unittest.TestCase):
    def test_a_builds_paths_read_the_same_however_its_trees_path_is_spelt(self):
        # CMake writes the profile's path whole; the tree's path is as the report was given it.
        root = os.path.abspath(os.path.join(HERE, "..", "build", "trees"))
        flags = "-O2 -fprofile-use=%s/gcc-12/CMakeFiles/pgo.dir/fibonacci.gcda %s/x.h" % (
            root, os.path.abspath(os.path.join(HERE, "..")))
        for spelt in (os.path.join(root, "gcc-12"),
                      os.path.join(HERE, "..", "build", "trees", "gcc-12"),
                      os.path.relpath(os.path.join(root, "gcc-12"))):
            with self.subTest(path=spelt):
                tree = types.SimpleNamespace(path=spelt, source=os.path.join(
                    HERE, "..", "fibonacci.cpp"))
                self.assertEqual(report_model.relative(tree, flags),
                                 "-O2 -fprofile-use=CMakeFiles/pgo.dir/fibonacci.gcda x.h")


class Model(unittest.TestCase):
    """report.json, the model every rendering is made from: its numbers against their
    references and against one another."""

    @classmethod
    def setUpClass(cls):
        cls.out = quick_report()
        cls.model = strict_json(os.path.join(cls.out, report_model.NAME))
        cls.trees = [tree_manifest.read(name, os.path.join(BUILD_ROOT, name))
                     for name in test_compilers()]

    def each_build(self):
        for tree_name, tree in self.model["trees"].items():
            for name, build in tree["builds"].items():
                with self.subTest(build=(tree_name, name)):
                    yield (tree_name, name), build

    def test_schema_and_provenance(self):
        self.assertEqual((self.model["schema"], self.model["schema_version"]),
                         (report_model.SCHEMA, report_model.SCHEMA_VERSION))
        self.assertEqual(report_model.load(os.path.join(self.out, report_model.NAME)), self.model)
        origin = self.model["provenance"]
        self.assertRegex(origin["commit"], r"^[0-9a-f]{7,}$")
        self.assertIsInstance(origin["dirty"], bool)
        self.assertRegex(origin["date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertGreater(origin["cpu"]["count"], 0)
        self.assertTrue(origin["valgrind"].startswith("valgrind-"))
        self.assertEqual(list(self.model["trees"]), [tree.name for tree in self.trees])
        for tree in self.trees:
            compiler = origin["compilers"][tree.name]
            self.assertEqual((compiler["path"], compiler["version"]),
                             (tree.compiler["path"], tree.compiler["version"]))
            self.assertIn(tree.compiler["version"], compiler["version_string"])

    def test_builds_are_the_manifests_with_their_exact_flags(self):
        for tree in self.trees:
            entries = self.model["trees"][tree.name]["builds"]
            self.assertEqual(list(entries), [build.name for build in tree.builds])
            for build in tree.builds:
                with self.subTest(build=(tree.name, build.name)):
                    entry = entries[build.name]
                    self.assertEqual((entry["label"], entry["flags"], entry["program"]),
                                     (build.label, build.flags.replace(
                                         os.path.abspath(tree.path) + os.sep, ""), build.program))
                    self.assertIn(" %s " % build.flags.split()[0], entry["compile_command"])
                    self.assertTrue(entry["compile_command"].endswith(" fibonacci.cpp"))

    def test_the_model_holds_numbers_and_the_renderings_the_sentences(self):
        # A figure written into a string is a sentence the model made, and no reader can
        # take its number back: a fresh model has none, and an older one read has none left.
        for where, model in (("a fresh model", self.model),
                             ("the snapshot's, read", report_model.load(
                                 os.path.join(SNAPSHOT, report_model.NAME)))):
            with self.subTest(where):
                self.assertEqual(list(sentences(model)), [])
                trained = [build["training"] for tree in model["trees"].values()
                           for build in tree["builds"].values() if build["training"]]
                self.assertTrue(trained)
                for training in trained:
                    self.assertEqual(training, {"harness": "counting_harness", "first_n": 0,
                                                "last_n": 25, "calls_each_n": 1})
                    self.assertEqual(code_files.training_words(training), "the counting "
                                     "harness, fibonacci(0) to fibonacci(25), one call each")

    def test_counts_are_callgrinds_and_project_the_whole_run(self):
        with open(os.path.join(self.out, "anatomy.json")) as file:
            records = json.load(file)
        for (tree_name, name), build in self.each_build():
            counts = build["counts"]
            self.assertEqual(counts["per_n"], [
                {key: r[key] for key in ("n", "calls", "text_calls", "instructions")}
                for r in records if (r["compiler"], r["build"]) == (tree_name, name)])
            whole = counts["whole_run"]
            for key in ("calls", "instructions"):
                recurrence = counts["recurrences"][key]
                self.assertEqual(recurrence["checked"], [report_counts.counted_span()[1] - 3,
                                                         report_counts.counted_span()[1]])
                self.assertIsInstance(whole[key], int)
            self.assertEqual(whole["text_calls"], 106632582293)
            self.assertAlmostEqual(whole["share_of_text_calls"],
                                   whole["calls"] / whole["text_calls"])
            if name == "noopt":
                self.assertEqual(whole["calls"], 106632582293)  # 2 F(53) - 53
                self.assertEqual(whole["instructions_against_noopt"], 1.0)

    def test_fibonacci_opt_makes_one_share_of_the_calls_in_the_runner_and_the_report(self):
        # GCC's -O2 keeps the recursion's outermost loop in main: the program makes more calls
        # than its fibonacci called once an index. The report counts the program as the
        # runner does, and gives the runner's figures.
        for tree in self.trees:
            for build in tree.builds:
                whole = self.model["trees"][tree.name]["builds"][build.name]["counts"][
                    "whole_run"]
                with self.subTest(build=(tree.name, build.name)):
                    self.assertEqual(whole["counted"],
                                     "program" if build.whole_program else "function")
            runner = program_counts.ProgramCounts("fibonacci_opt", (
                program_counts.count_program(tree.build("opt").whole_program))).export()
            whole = self.model["trees"][tree.name]["builds"]["opt"]["counts"]["whole_run"]
            self.assertEqual((whole["calls"], whole["instructions"]),
                             (runner["calls"], runner["instructions"]))
            self.assertEqual(whole["share_of_text_calls"],
                             run_result.work_verdict(runner)["share_of_text_calls"])
        # Against the runner's recorded result of GCC 12.2's fibonacci_opt, where that
        # compiler's tree is here: a short count of its program, modelled as the report does.
        recorded = result_file.load(os.path.join(HERE, "results", "three_runs.json"))
        gcc = tree_manifest.read("gcc-12", os.path.join(BUILD_ROOT, "gcc-12"))
        if gcc is None or gcc.compiler["version"] != "12.2.0":
            self.skipTest("no tree of GCC 12.2, whose fibonacci_opt the runner's result counts")
        records = [program_counts.count_program(gcc.build(name).whole_program)
                   for name in ("opt", "noopt")]
        per_n = {0: {"n": 0, "calls": 1, "text_calls": 1, "instructions": 1}}
        unused = report_counts.projection(per_n)
        whole = report_model.build_counts(per_n, unused, unused, *(
            report_counts.program_projection(r) for r in records))["whole_run"]
        counted = recorded["counts"]["fibonacci_opt"]
        self.assertEqual((whole["calls"], whole["instructions"]),
                         (counted["calls"], counted["instructions"]))
        self.assertEqual((whole["calls"], round(100 * whole["share_of_text_calls"], 1)),
                         (6028686563, 5.7))
        self.assertEqual(whole["share_of_text_calls"], recorded["programs"][0]["work_verdict"][
            "share_of_text_calls"])

    def test_code_adds_up_to_the_counts(self):
        n = self.model["settings"]["annotated_n"]
        for _, build in self.each_build():
            code = build["code"]
            counted = next(r for r in build["counts"]["per_n"] if r["n"] == n)
            counts = [i["count"] for i in code["instructions"]]
            self.assertEqual(sum(counts), code["total"])
            self.assertEqual(code["total"], counted["instructions"])
            self.assertEqual(code["real_calls"], counted["calls"])
            self.assertEqual(sum(i["calls"] for i in code["instructions"]), counted["calls"] - 1)
            self.assertEqual(sum(line["instructions"] for line in code["per_line"]), code["total"])
            addresses = [i["address"] for i in code["instructions"]]
            self.assertEqual(addresses, sorted(set(addresses)))
        lines = [line["line"] for line in self.model["source"]["lines"]]
        self.assertEqual(lines, list(range(lines[0], lines[0] + len(lines))))

    def test_identical_code_groups_hold_identical_bytes(self):
        groups = 0
        for (tree_name, name), build in self.each_build():
            first = self.model["trees"][tree_name]["builds"][build["identical_code"]]
            self.assertEqual(first["identical_code"], build["identical_code"])
            mine = "".join(i["bytes"] for i in build["code"]["instructions"])
            theirs = "".join(i["bytes"] for i in first["code"]["instructions"])
            self.assertEqual(mine, theirs)
            groups += build["identical_code"] != name
            for other_name, other in self.model["trees"][tree_name]["builds"].items():
                if other["identical_code"] != build["identical_code"]:
                    self.assertNotEqual(mine, "".join(i["bytes"]
                                                      for i in other["code"]["instructions"]))
        self.assertGreater(groups, 0)  # -O3 and -O2 -march=native repeat -O2 somewhere

    def test_intervals_hold_their_medians(self):
        def in_order(estimate):
            point, low, high, level = report_view.estimate(estimate)
            self.assertTrue(0 < low <= point <= high)
            self.assertEqual((level, estimate["estimator"]), (0.95, "two_level_bootstrap"))
        for (tree_name, name), build in self.each_build():
            timing = build["timing"]
            for n, figures in timing["per_n"].items():
                in_order(figures)
            self.assertEqual(len(timing["figure"]["per_process"]), timing["processes"])
            in_order(timing["figure"])
            speed_up = timing["speed_up"]
            if build["identical_code"] == self.model["trees"][tree_name]["baseline"]:
                self.assertIsNone(speed_up)
            else:
                in_order(speed_up)

    def test_what_changed_between_versions_and_the_findings(self):
        first, second = (self.model["trees"][tree.name] for tree in self.trees)
        self.assertIsNone(first["changes"])
        changes = second["changes"]
        self.assertEqual(changes["from"], self.trees[0].name)
        for name, change in changes["builds"].items():
            with self.subTest(build=name):
                was = first["builds"][name]["counts"]["whole_run"]
                now = second["builds"][name]["counts"]["whole_run"]
                self.assertEqual(change["instructions"], [was["instructions"], now["instructions"]])
                self.assertEqual(change["calls"], [was["calls"], now["calls"]])
        codes = [finding["code"] for finding in self.model["findings"]]
        self.assertEqual(codes[:3], ["programs", "fastest", "fewest_instructions"])
        fewest = self.model["findings"][2]
        self.assertEqual(fewest["instructions"], min(
            build["counts"]["whole_run"]["instructions"] for _, build in self.each_build()))


class PageTables(html.parser.HTMLParser):
    """The page's tables as the browser gets them: {table id: [(row's data-key, [cell text])]}."""

    def __init__(self, page):
        super().__init__()
        self.tables, self.table, self.row, self.cell = {}, None, None, None
        self.feed(page)

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "table":
            self.table = self.tables.setdefault(attributes.get("id"), [])
        elif tag == "tr" and self.table is not None:
            self.row = (attributes.get("data-key"), [])
        elif tag == "td" and self.row is not None:
            self.cell = []

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.row[1].append("".join(self.cell).strip())
            self.cell = None
        elif tag == "tr" and self.row is not None:
            if self.row[1]:
                self.table.append(self.row)
            self.row = None
        elif tag == "table":
            self.table = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


def markdown_table(text, name):
    """The column titles and the rows of report.md's table name (the page's id of the same
    table), each row a list of cells."""
    headers = {"time": "| compiler | build | code | ratio to the reference",
               "counts": "| compiler | build | real calls",
               "versions": "| compiler | version |"}[name]
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(headers))
    return [cell.strip() for cell in lines[start].split("|")[1:-1]], rows(text, headers)


def title_of(model, build):
    label = model["trees"][build["tree"]]["builds"][build["build"]]["label"]
    return "%s %s" % (build["tree"], label)


def ranked(model, tie):
    """model with its native ranking a tie of its first three codes, or its first alone."""
    model = json.loads(json.dumps(model))
    timing = model["timing"]["native"]
    ranking, order = timing["ranking"], timing["ranking"]["order"]
    ranking["tied_with"] = order[1:3] if tie else []
    ranking["at_edge"] = []
    rest = order[1 + len(ranking["tied_with"]):]
    ranking["next"] = rest[0] if rest else None
    ranking["next_over_fastest"] = timing["codes"][rest[0]]["over_fastest"] if rest else None
    for code in order[1:]:
        timing["codes"][code]["standing"] = "tied" if code in ranking["tied_with"] else "slower"
    finding = next(f for f in model["findings"]
                   if f["code"] == "fastest" and f["platform"] == "native")
    finding["tied_with"] = [timing["codes"][c]["builds"][0] for c in ranking["tied_with"]]
    finding["at_edge"] = []
    if not rest:
        finding["runner_up"] = None
    return model


class Renderings(unittest.TestCase):
    """report.md, the page and the code files show what report.json holds, cell for cell, and
    are made again from it alone."""

    @classmethod
    def setUpClass(cls):
        cls.out = quick_report()
        cls.model = report_model.load(os.path.join(cls.out, report_model.NAME))
        with open(os.path.join(cls.out, "report.md")) as file:
            cls.text = file.read()
        with open(os.path.join(cls.out, "report.html")) as file:
            cls.page = PageTables(file.read()).tables

    def keys(self, **which):
        return [(tree, name) for tree, entry in self.model["trees"].items()
                for name, build in entry["builds"].items()
                if not which.get("timed") or build["timing"]]

    def expected(self, key, name):
        """The cells of table name that must show the model's figures of build key, by their
        column's title (the speed-up's interval as "its interval" once more)."""
        build = self.model["trees"][key[0]]["builds"][key[1]]
        if name == "counts":
            n = self.model["settings"]["counted_n"][1]
            last = next(r for r in build["counts"]["per_n"] if r["n"] == n)
            whole = build["counts"]["whole_run"]
            return {"real calls, n = %d" % n: "{:,}".format(last["calls"]),
                    "instructions, n = %d" % n: "{:,}".format(last["instructions"]),
                    "full run: real calls": "{:,}".format(whole["calls"]),
                    "full run: instructions": "{:,}".format(whole["instructions"])}
        figure, ratio = build["timing"]["figure"], build["timing"]["speed_up"]
        timed = self.model["settings"]["timed_n"]
        median = "ns per call at n = %d" % timed[0] if len(timed) == 1 else \
            "ns per call, median over n = %d..%d" % (min(timed), max(timed))
        platform = self.model["timing"][self.model["trees"][key[0]]["platform"]]
        code = platform["codes"][build["timing"]["code"]]
        speeds = platform["speeds"]["speeds"]
        reference = code["ratio"]["estimator"] == "by_construction"
        return {"code": build["timing"]["code"],
                "ratio to the reference": "1 (the reference)" if reference
                else "%.3fx" % code["ratio"]["point_estimate"],
                "its interval, of the ratio to the reference": "" if reference
                else "%.3fx .. %.3fx (%.0f%%)" % (
                    code["ratio"]["confidence_interval"]["lower_bound"],
                    code["ratio"]["confidence_interval"]["upper_bound"],
                    100 * code["ratio"]["confidence_interval"]["confidence_level"]),
                "layout band": "%.1f%%" % (100 * code["layout_band"]["point_estimate"]),
                "ns per call at each speed": "; ".join(
                    "%.3f (%.3f .. %.3f)%s" % (report_view.estimate(at)[:3] + (
                        " at %.2f" % speeds[at["speed"]]["ns_per_call"]
                        if len(speeds) > 1 else "",)) for at in code["ns_per_call"]),
                median: "%.3f" % report_view.estimate(figure)[0],
                "its interval, of the " + median: "%.3f .. %.3f (%.0f%%)" % (
                    report_view.estimate(figure)[1:3] + (100 * report_view.estimate(figure)[3],)),
                "speed-up over -O0": "%.2fx" % report_view.estimate(ratio)[0] if ratio else "",
                "its interval, of the speed-up over -O0": "%.2fx .. %.2fx" % report_view.estimate(
                    ratio)[1:3] if ratio else ""}

    def test_every_builds_figures_in_report_md_and_in_the_page(self):
        for name, keys in (("counts", self.keys()), ("time", self.keys(timed=True))):
            titles, markdown = markdown_table(self.text, name)
            page = self.page["table-" + name]
            self.assertEqual([key for key, _ in page], ["%s-%s" % key for key in keys])
            self.assertEqual(len(markdown), len(keys))
            for key, md_row, (_, page_row) in zip(keys, markdown, page):
                with self.subTest(table=name, build=key):
                    self.assertEqual(md_row[0], key[0])
                    for title, cell in self.expected(key, name).items():
                        title, _, of = title.partition(", of the ")
                        column = titles.index(title, titles.index(of) if of else 0)
                        self.assertEqual(md_row[column], cell)
                        self.assertEqual(page_row[column], cell)
        self.assertEqual([key for key, _ in self.page["table-versions"]], list(self.model["trees"]))

    def rendered(self, model, name):
        """(what the terminal showed, report.md, report.html) of model, through --from."""
        folder = os.path.join(WORK_DIR, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        with open(os.path.join(folder, "model.json"), "w") as file:
            json.dump(model, file)
        out = os.path.join(folder, "report")
        result = subprocess.run([sys.executable, report.__file__, "--from",
                                 os.path.join(folder, "model.json"), "--out", out],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(out, "report.md")) as md, \
                open(os.path.join(out, "report.html")) as page:
            return result.stdout, md.read(), page.read()

    def test_a_tie_or_one_fastest_reaches_the_terminal_report_md_and_the_page(self):
        for tie in (True, False):
            model = ranked(self.model, tie)
            timing = model["timing"]["native"]
            ranking, codes = timing["ranking"], timing["codes"]
            tied = [ranking["fastest"]] + ranking["tied_with"]
            with self.subTest(tie=tie):
                terminal, text, page = self.rendered(model, "tie" if tie else "no-tie")
                terminal = " ".join(terminal.split())
                answer = " ".join(next(part for part in text.split("\n\n")
                                       if part.startswith("- ")).split())
                verdict = re.search(r'<ul class="verdict">(.*?)</ul>', page).group(1)
                marked = dict((key, mark) for mark, key in re.findall(
                    r'<td class="(fastest|tied|at_edge)"[^>]*><a [^>]*data-key="([^"]+)"', page))
                fastest = re.search(r"The fastest fibonacci natively[^.]*", text).group()
                if tie:
                    words = "a tie of %d codes" % len(tied)
                    for seen in (terminal, answer, html.unescape(verdict)):
                        self.assertIn(words, seen)
                    for code in tied:
                        self.assertIn(report_view.code_name(model, codes[code]), answer)
                        self.assertIn(title_of(model, codes[code]["builds"][0]), terminal)
                    self.assertIn("is a tie", fastest)
                    expected = {"%s/%s" % (b["tree"], b["build"]): "tied"
                                for code in tied for b in codes[code]["builds"]}
                else:
                    for seen in (terminal, answer, html.unescape(verdict)):
                        self.assertNotIn("a tie", seen)
                        self.assertIn("fastest, native", seen)
                    self.assertIn(title_of(model, codes[tied[0]]["builds"][0]), terminal)
                    self.assertNotIn("tie", fastest)
                    expected = {"%s/%s" % (b["tree"], b["build"]): "fastest"
                                for b in codes[tied[0]]["builds"]}
                self.assertEqual({k: v for k, v in marked.items()
                                  if model["trees"][k.split("/")[0]]["platform"] == "native"},
                                 expected)

    def test_the_terminal_answer_is_short_and_says_where_the_files_are(self):
        terminal, _, _ = self.rendered(self.model, "terminal")
        lines = [line for line in terminal.splitlines() if not line.startswith("report: ")]
        self.assertLessEqual(len(lines), 24, terminal)
        self.assertLessEqual(max(map(len, lines)), 80, terminal)
        timing = self.model["timing"]["native"]
        shown = " ".join(terminal.split())
        for words in ("native", "layout band, native %.1f%%" % (
                          100 * timing["codes"][timing["ranking"]["fastest"]]["layout_band"][
                              "point_estimate"]),
                      report_view.speeds_words(self.model, timing), "fewest instructions",
                      "-O2's calls"):
            self.assertIn(words, shown)
        # A long path is broken where a line ends.
        self.assertIn(os.path.normpath(os.path.join(WORK_DIR, "terminal", "report")) + ":",
                      "".join(terminal.split()))
        for name in ("report.md", "report.html", "report.log"):
            self.assertIn(name, shown)
        self.assertRegex(shown, r"(fastest|tie), native")

    def test_the_code_files_show_the_models_code(self):
        for key in self.keys():
            with self.subTest(build=key):
                code = self.model["trees"][key[0]]["builds"][key[1]]["code"]
                with open(os.path.join(self.out, code["file"])) as file:
                    body = [line.split(None, 2) for line in file.read().splitlines()
                            if line and not line.startswith(("#", "fibonacci.cpp:"))]
                self.assertEqual([(int(count), int(address, 16)) for count, address, _ in body],
                                 [(i["count"], i["address"]) for i in code["instructions"]])

    def test_a_report_with_no_build_timed_says_so_once_and_keeps_the_counts(self):
        # As a report makes it where every build's code is refused (-fstack-protector-all).
        model = json.loads(json.dumps(self.model))
        model.update(timing=None, timing_run=None, findings=[
            f for f in model["findings"] if f["code"] not in ("fastest", "noisy")])
        for tree in model["trees"].values():
            for build in tree["builds"].values():
                build["timing"] = None
        terminal, text, page = self.rendered(model, "untimed")
        said = "not timed: the timing refused the code of every build (report.log says why)"
        for shown in (terminal, text, page):
            self.assertEqual(support.flat(shown).count(said), 1)
        self.assertIn("No build is timed; the counts below are whole.", text)
        self.assertNotIn("fibonacci_per_call", text)
        self.assertEqual(len(markdown_table(text, "counts")[1]), len(self.keys()))
        self.assertFalse(os.path.exists(os.path.join(WORK_DIR, "untimed", "report",
                                                     "fibonacci_per_call.svg")))

    def test_rendered_again_from_the_model_alone(self):
        again = os.path.join(WORK_DIR, "again")
        shutil.rmtree(again, ignore_errors=True)
        result = subprocess.run([sys.executable, report.__file__, "--from",
                                 os.path.join(self.out, report_model.NAME), "--out", again],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out, report_folder.MARKER)) as file:
            made = file.read().splitlines()[1:]
        with open(os.path.join(again, report_folder.MARKER)) as file:
            self.assertEqual(file.read().splitlines()[1:], made)
        for name in made:
            if name == report_folder.LOG:  # what this run ran, not a rendering
                continue
            with self.subTest(file=name):
                with open(os.path.join(self.out, name), "rb") as first, \
                        open(os.path.join(again, name), "rb") as second:
                    self.assertEqual(first.read(), second.read())


def bad_models(folder):
    """[(title, the file, what the one line says)]: a table of models that neither compare nor
    --from may read, each made from the committed snapshot's model."""
    with open(os.path.join(SNAPSHOT, report_model.NAME)) as file:
        text = file.read()
    opt = json.loads(text)["trees"]["gcc-12"]["builds"]["opt"]
    whole = '"instructions": %d' % opt["counts"]["whole_run"]["instructions"]
    assert text.count(whole) == 1, "gcc-12 -O2's whole run is not once in the snapshot"
    where = "trees.gcc-12.builds.opt.counts.whole_run"

    def edited(change):
        model = json.loads(text)
        change(model)
        return json.dumps(model)

    def whole_run(value):
        return edited(lambda m: m["trees"]["gcc-12"]["builds"]["opt"]["counts"].update(
            whole_run=value) if value is None else m["trees"]["gcc-12"]["builds"]["opt"]
            ["counts"]["whole_run"].update(instructions=value))

    def timed(m):
        m["trees"]["gcc-12"]["builds"]["opt"]["timing"]["figure"]["point_estimate"] = 0

    # The snapshot's model as this version reads it, its timing in this version's shape.
    current = report_model.load(os.path.join(SNAPSHOT, report_model.NAME))
    native = "timing.native"
    fastest = current["timing"]["native"]["ranking"]["fastest"]

    def timing(change):
        model = json.loads(json.dumps(current))
        change(model["timing"]["native"], model)
        return json.dumps(model)

    def code(m):
        return m["codes"][fastest]

    def interval(value, low, high):
        return {"point_estimate": value, "estimator": "two_level_bootstrap",
                "confidence_interval": {"confidence_level": 0.95, "lower_bound": low,
                                        "upper_bound": high}}
    def older(estimate):
        point, low, high, level = report_view.estimate(estimate)
        for field in ("point_estimate", "confidence_interval", "estimator"):
            del estimate[field]
        estimate.update(median=point, low=low, high=high, coverage=level)
    inner = "%s.codes.%s" % (native, fastest)
    bad_timings = [  # the timing checked as fully as the counts
        ("the fastest not among the codes", timing(lambda t, m: t["ranking"].update(
            fastest="nothing")), native + ".ranking.fastest names the code 'nothing', which "
         "timing.native.codes does not hold"),
        ("no codes", timing(lambda t, m: t.update(codes={})),
         "timing.native.reference names the code %r, which timing.native.codes does not hold"
         % current["timing"]["native"]["reference"]),
        ("a ratio in words", timing(lambda t, m: code(t)["ratio"].update(point_estimate="fast")),
         inner + ".ratio.point_estimate is not a number"),
        ("placements of 0", timing(lambda t, m: t.update(placements=0)),
         native + ".placements is not a list"),
        ("a code of a tree not here", timing(lambda t, m: code(t)["builds"][0].update(
            tree="gcc-77")), inner + ".builds[0] names the build gcc-77"),
        ("an empty timing_run", timing(lambda t, m: m.update(timing_run={})),
         "timing_run has no field 'processors'"),
        ("a platform of one field", timing(lambda t, m: m["timing"].update(
            windows={"reference": "x"})), "timing.windows has no field 'reference_builds'"),
        ("a ratio of -0.5", timing(lambda t, m: code(t).update(ratio=interval(-0.5, -1, 1))),
         inner + ".ratio.point_estimate is -0.5, not a number above 0"),
        ("an interval upside down", timing(lambda t, m: code(t).update(
            ratio=interval(1.0, 2.0, 0.1))),
         inner + ".ratio has 2.0 .. 0.1 about 1.0, not a lower bound, the figure and an upper "
         "bound in order"),
        ("a negative time per call", timing(lambda t, m: code(t)["ns_per_call"][0].update(
            point_estimate=-1.0)), inner + ".ns_per_call[0].point_estimate is -1.0, not a "
         "number above 0"),
        ("a build's code not timed", timing(lambda t, m: m["trees"]["gcc-12"]["builds"]["opt"][
            "timing"].update(code="nothing")),
         "trees.gcc-12.builds.opt.timing.code names the code 'nothing', which timing.native "
         "does not hold"),
        ("a build's figure upside down", timing(lambda t, m: m["trees"]["gcc-12"]["builds"][
            "opt"]["timing"]["figure"]["confidence_interval"].update(lower_bound=9.0)),
         "trees.gcc-12.builds.opt.timing.figure has 9.0 .. "),
        # Of this version, the older shape of a build's time or a finding's is refused.
        ("a build's figure as an older interval", timing(lambda t, m: older(m["trees"][
            "gcc-12"]["builds"]["opt"]["timing"]["figure"])),
         "trees.gcc-12.builds.opt.timing.figure has no field 'point_estimate'"),
        ("a speed-up as an older interval", timing(lambda t, m: next(
            f for f in m["findings"] if f["code"] == "programs").update(speed_up={
                "median": 5.0, "low": 4.9, "high": 5.1, "coverage": 0.95, "over": "noopt"})),
         "findings[0].speed_up has no field 'point_estimate'"),
        ("a fastest's time upside down", timing(lambda t, m: next(
            f for f in m["findings"] if f["code"] == "fastest")["confidence_interval"].update(
                upper_bound=0.1)), "findings[2] has "),
    ]

    cases = [
        ("NaN", text.replace(whole, '"instructions": NaN', 1), "NaN is no number of strict JSON"),
        ("-5", whole_run(-5), where + ".instructions is -5, not a whole number of at least 1"),
        ("0", whole_run(0), where + ".instructions is 0, not a whole number of at least 1"),
        ("true", whole_run(True), where + ".instructions is not a whole number"),
        ("a string", whole_run("many"), where + ".instructions is not a whole number"),
        ("null", whole_run(None), where + " is not an object"),
        ("a time of 0", edited(timed),
         "trees.gcc-12.builds.opt.timing.figure.point_estimate is 0, not a number above 0"),
        ("a build missing", edited(lambda m: m["trees"]["gcc-12"]["builds"].pop("O3")),
         "names the build gcc-12 O3, which the model does not hold"),
        ("a tree missing", edited(lambda m: m["trees"].pop("gcc-11")),
         "names the tree 'gcc-11', which the model does not hold"),
        ("nested 100,000 deep", "[" * 100000 + "]" * 100000, "nested too deep to read"),
        ("not JSON", '{"schema": ', "not JSON"),
        ("another kind", '{"schema": "else"}', "a report's model"),
        ("a later version", '{"schema": "%s", "schema_version": %d}'
         % (report_model.SCHEMA, report_model.SCHEMA_VERSION + 1),
         "a report's model of version %d; this reads versions 1, 2, 3, 4 and %d"
         % (report_model.SCHEMA_VERSION + 1, report_model.SCHEMA_VERSION)),
        ("a version of true", edited(lambda m: m.update(schema_version=True)),
         "a report's model of version True; this reads versions 1, 2, 3, 4 and 5")] + bad_timings
    files = []
    for title, content, words in cases:
        path = os.path.join(folder, re.sub(r"[^a-z0-9]+", "-", title.lower()) + ".json")
        with open(path, "w") as file:
            file.write(content)
        files.append((title, path, words))
    return files + [("/dev/zero", "/dev/zero", "/dev/zero: not a regular file"),
                    ("missing", os.path.join(folder, "missing.json"),
                     "missing.json: No such file or directory")]


class BadModel(support.ToolTestCase):
    """One table of bad models through both readers: compare (with its gate on) and --from
    each say one line naming the file and the field, exit 2, and write nothing."""

    def test_a_bad_model_is_one_line_and_status_2_everywhere(self):
        folder = os.path.join(WORK_DIR, "bad-models")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        snapshot = os.path.join(SNAPSHOT, report_model.NAME)
        out = os.path.join(folder, "unmade")
        for title, path, words in bad_models(folder):
            with self.subTest(title):
                result = support.run_tool("compare", [path, snapshot,
                                                      "--fail-if-instructions-grow", "5"])
                self.assert_refused(result, "compare", words)
                result = subprocess.run([sys.executable, report.__file__, "--out", out, "--from",
                                         path], capture_output=True, text=True, timeout=60)
                self.assert_refused(result, "report", words)
                self.assertFalse(os.path.lexists(out))
                self.assertFalse(os.path.lexists(report_folder.partial_path(out)))
        result = subprocess.run([sys.executable, report.__file__, "--out", out, "--from",
                                 snapshot, "--quick"], capture_output=True, text=True)
        self.assert_refused(result, "report", "--from renders a saved report")

    def test_from_and_help_run_no_program(self):
        # A compiler on the PATH that never answers: neither --help nor --from asks it.
        with tempfile.TemporaryDirectory() as bin_folder:
            for name in ("g++", "clang++", compilers.mingw_gcc()):
                path = os.path.join(bin_folder, name)
                with open(path, "w") as file:
                    file.write("#!/bin/sh\nsleep 600\n")
                os.chmod(path, 0o755)
            environment = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"])
            result = subprocess.run([sys.executable, report.__file__, "--help"],
                                    capture_output=True, text=True, timeout=30, env=environment)
            self.assertEqual(result.returncode, 0, result.stderr)
            out = os.path.join(bin_folder, "out")
            result = subprocess.run([sys.executable, report.__file__, "--from", OLD_MODEL,
                                     "--out", out],
                                    capture_output=True, text=True, timeout=120, env=environment)
            self.assertEqual(result.returncode, 0, result.stderr)
            # A model of version 1 held its defaults in its findings.
            with open(os.path.join(out, report_model.NAME)) as file:
                self.assertEqual(json.load(file)["provenance"]["defaults"],
                                 {"native": "gcc-12", "windows": "mingw-gcc-12"})


class UntrustedTimes(support.ToolTestCase):
    """A report whose identical-code control does not hold 1 says first that its times are not
    to be trusted on this machine now, and exits with a status of its own, the report whole."""

    def test_a_control_that_does_not_hold_one_is_said_first_and_exits_3(self):
        snapshot = report_model.load(os.path.join(SNAPSHOT, report_model.NAME))
        timing = snapshot["timing"]["native"]
        reference = timing["reference"]

        def control(point, low, high):
            return {"code": reference + "-control", "of": reference, "pairs": 400,
                    "processes": 40, "holds": low <= 1 <= high, "per_placement": {},
                    "ratio": {"point_estimate": point, "estimator": "two_level_bootstrap",
                              "confidence_interval": {"confidence_level": 0.95,
                                                      "lower_bound": low, "upper_bound": high}}}
        folder = os.path.join(WORK_DIR, "untrusted")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        # A control that holds leaves the answer as the snapshot's: it opens on the machine.
        machine = "busy" if snapshot["timing_run"]["busy"] else "machine"
        cases = [  # the control, the status, the answer's first subject
            (control(1.001, 0.996, 1.006), 0, machine),
            (control(1.031, 1.024, 1.038), report.UNTRUSTED, "NOT TRUSTED, native")]
        for given, status, first in cases:
            with self.subTest(status=status):
                model = json.loads(json.dumps(snapshot))
                model["timing"]["native"]["control"] = given
                path = os.path.join(folder, "model-%d.json" % status)
                with open(path, "w") as file:
                    json.dump(model, file)
                out = os.path.join(folder, "out-%d" % status)
                result = subprocess.run([sys.executable, report.__file__, "--from", path,
                                         "--out", out], capture_output=True, text=True)
                self.assertEqual(result.returncode, status, result.stderr)
                shown = [line for line in result.stdout.splitlines()
                         if not line.startswith("report: ")]
                self.assertTrue(shown[0].startswith(first), result.stdout)
                with open(os.path.join(out, "report.md")) as file:
                    text = file.read()
                answer = next(part for part in text.split("\n\n") if part.startswith("- "))
                self.assertIn(first, answer.splitlines()[0])
                if status:
                    self.assertIn("not to be trusted on this machine now", " ".join(
                        " ".join(shown).split()))
                else:
                    self.assertIn("1.0010x (0.9960x .. 1.0060x, 95%)", " ".join(answer.split()))


class CompareReports(support.ToolTestCase):
    """compare.py on two reports' models: per build the exact change in the counts, the time
    with its test, the gate both ways, and one structure behind the text and --json."""

    @classmethod
    def setUpClass(cls):
        cls.model_path = os.path.join(quick_report(), report_model.NAME)
        cls.model = report_model.load(cls.model_path)
        cls.folder = os.path.join(WORK_DIR, "compare")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)

    def compare(self, new, *options, old=None):
        paths = []
        for name, model in (("old.json", old), ("new.json", new)):
            paths.append(os.path.join(self.folder, name))
            with open(paths[-1], "w") as file:
                json.dump(model, file)
        if old is None:
            paths[0] = self.model_path
        result = support.run_tool("compare", paths + list(options))
        for line in result.stdout.splitlines():
            self.assertLessEqual(len(line), 80, line)
        return result

    def test_a_gate_names_each_build_it_cannot_check(self):
        tree = next(iter(self.model["trees"]))
        uncounted = json.loads(json.dumps(self.model))
        uncounted["trees"][tree]["builds"]["opt"]["counts"] = None
        result = self.compare(uncounted, "--fail-if-instructions-grow", "1")
        self.assert_refused(result, "compare", "--fail-if-instructions-grow cannot check %s/opt "
                            "(no counts in the new report): leave it out with --skip-gate NAME"
                            % tree)
        for skipped in ("%s/opt" % tree, tree):
            with self.subTest(skipped):
                result = self.compare(uncounted, "--fail-if-instructions-grow", "1",
                                      "--skip-gate", skipped)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                gated = " ".join(result.stdout.split()).split("not gated: ")
                self.assertIn("%s/opt" % tree, gated[1].split(", "))
        result = self.compare(uncounted, "--fail-if-instructions-grow", "1", "--skip-gate", "x")
        self.assert_refused(result, "compare", "--skip-gate x: in neither file")

    def test_settings_and_machines_that_differ_are_said_in_words(self):
        snapshot = report_model.load(os.path.join(SNAPSHOT, report_model.NAME))
        result = self.compare(snapshot)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = " ".join(result.stdout.split())
        quick, full = self.model["settings"], snapshot["settings"]
        self.assertIn("measured otherwise: quick yes -> no; rounds %d -> %d; n timed %d .. %d -> "
                      "%d .. %d; make both reports alike to compare like with like" % (
                          quick["rounds"], full["rounds"], min(quick["timed_n"]),
                          max(quick["timed_n"]), min(full["timed_n"]), max(full["timed_n"])), text)
        other = json.loads(json.dumps(self.model))
        other["provenance"]["cpu"] = {"model": "Another CPU", "count": 1, "usable": 1}
        tree = next(iter(self.model["trees"]))
        for model in (other, self.model):  # two rounds against two: no verdict, and the way to one
            model = model if model is other else json.loads(json.dumps(model))
            figure = model["trees"][tree]["builds"]["opt"]["timing"]["figure"]
            figure["per_process"] = figure["per_process"][:2] * (
                2 // len(figure["per_process"][:2]))
        old = json.loads(json.dumps(self.model))
        old_figure = old["trees"][tree]["builds"]["opt"]["timing"]["figure"]
        old_figure["per_process"] = other["trees"][tree]["builds"]["opt"]["timing"]["figure"][
            "per_process"]
        result = self.compare(other, old=old)
        text = " ".join(result.stdout.split())
        cpu = self.model["provenance"]["cpu"]
        self.assertIn("CPU differs: %s, %d processors (%d usable) -> Another CPU, 1 processor (1 "
                      "usable)" % (cpu["model"], cpu["count"], cpu["usable"]), text)
        self.assertIn("too few processes for a verdict: the Mann-Whitney U test cannot reach p < "
                      "0.05 with 2 processes each (4 each can); make both reports without "
                      "--quick", text)

    def test_the_same_report_and_one_whose_instructions_grew(self):
        grown = json.loads(json.dumps(self.model))
        tree = next(iter(grown["trees"]))
        whole = grown["trees"][tree]["builds"]["opt"]["counts"]["whole_run"]
        before = whole["instructions"]
        whole["instructions"] = before + before // 50
        cases = [("the same", self.model, "1", 0), ("2% more instructions", grown, "1", 1),
                 ("within the gate", grown, "3", 0)]
        for title, new, gate, status in cases:
            with self.subTest(title):
                saved = os.path.join(self.folder, "difference.json")
                result = self.compare(new, "--fail-if-instructions-grow", gate, "--json", saved)
                self.assertEqual((result.returncode, result.stderr), (status, ""))
                diff = strict_json(saved)
                self.assertEqual(diff["kind"], "reports")
                self.assertEqual(sorted((t, b) for t, builds in diff["builds"].items()
                                        for b in builds),
                                 sorted((t, b) for t, entry in self.model["trees"].items()
                                        for b in entry["builds"]))
                change = diff["builds"][tree]["opt"]
                self.assertEqual(change["counts"]["instructions"]["change"],
                                 whole["instructions"] - before if new is grown else 0)
                self.assertEqual(change["counts"]["calls"]["change"], 0)
                self.assertTrue(change["code"]["same_bytes"])
                time = change["time_per_call"]
                self.assertEqual(time["ratio"], 1.0)
                self.assertTrue(time["ratio_bounds"][0] <= 1.0 <= time["ratio_bounds"][1])
                self.assertEqual(time["test"]["outcome"], "not_distinguishable")
                self.assertEqual(diff["gate"]["failed"], bool(status))
                self.assertIn("%s opt:\n  whole run: instructions " % tree, result.stdout)
                if status:
                    [found] = diff["gate"]["grown"]
                    self.assertEqual(found["build"], {"tree": tree, "build": "opt"})
                    self.assertAlmostEqual(found["percent"], 2.0, places=6)
                    self.assertIn("%s opt by 2.00%%" % tree, result.stdout)

    def test_whole_runs_counted_otherwise_are_not_compared(self):
        # A report of before the programs were counted themselves holds fibonacci's whole run.
        older = json.loads(json.dumps(self.model))
        tree = next(name for name, entry in older["trees"].items()
                    if entry["platform"] == "native")
        older["trees"][tree]["builds"]["opt"]["counts"]["whole_run"]["counted"] = "function"
        result = self.compare(self.model, old=older)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("%s opt: whole run: instructions not comparable: the old report counts "
                      "fibonacci's, called once an index, the new one the whole program's"
                      % tree, " ".join(result.stdout.split()))
        result = self.compare(self.model, "--fail-if-instructions-grow", "1", old=older)
        self.assert_refused(result, "compare", "cannot check %s/opt (its whole run counted "
                            "otherwise in each report)" % tree)

    def test_a_report_against_a_runners_result_is_refused(self):
        runner_result = os.path.join(HERE, "summary_fixture.json")
        result = support.run_tool("compare", [self.model_path, runner_result])
        self.assert_refused(result, "compare", "is a report's model and %s a runner's result"
                            % runner_result)
        mine = os.path.join(self.folder, "notes.json")
        with open(mine, "w") as file:
            file.write("{}")
        result = support.run_tool("compare", [self.model_path, self.model_path, "--json", mine])
        self.assert_refused(result, "compare", "is not a comparison that compare wrote")
        with open(mine) as file:
            self.assertEqual(file.read(), "{}")


SNAPSHOT = os.path.join(HERE, "..", "docs", "report")
# The snapshot's model as it was written before the timing from slices: an older version in the wild.
OLD_MODEL = os.path.join(HERE, "results", "report_v1.json")


class Snapshot(unittest.TestCase):
    """The committed report in docs/report is a rendering of its own model, and that model cannot
    drift from fibonacci.cpp unnoticed: for every compiler version that it and this tree share,
    every build that both have counts and compiles the same, byte for byte."""

    @classmethod
    def setUpClass(cls):
        cls.snapshot = report_model.load(os.path.join(SNAPSHOT, report_model.NAME))
        cls.fresh = report_model.load(os.path.join(quick_report(), report_model.NAME))
        cls.shared = [name for name, tree in cls.fresh["trees"].items()
                      if name in cls.snapshot["trees"]
                      and cls.snapshot["trees"][name]["compiler"] == tree["compiler"]]

    def test_its_renderings_are_its_models(self):
        again = os.path.join(WORK_DIR, "snapshot-again")
        shutil.rmtree(again, ignore_errors=True)
        result = subprocess.run([sys.executable, report.__file__, "--from",
                                 os.path.join(SNAPSHOT, report_model.NAME), "--out", again],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(SNAPSHOT, report_folder.MARKER)) as file:
            committed = file.read().splitlines()[1:]
        with open(os.path.join(again, report_folder.MARKER)) as file:
            self.assertEqual(file.read().splitlines()[1:], committed)
        for name in committed:
            if name == report_folder.LOG:  # what each run ran
                continue
            if name == report_model.NAME:  # an older version's model is written as this one's
                with open(os.path.join(again, name)) as file:
                    self.assertEqual(json.load(file), self.snapshot)
                continue
            with self.subTest(file=name):
                with open(os.path.join(SNAPSHOT, name), "rb") as first, \
                        open(os.path.join(again, name), "rb") as second:
                    self.assertTrue(first.read() == second.read(),
                                    "%s is not its model's rendering: python3 tools/report.py "
                                    "--from docs/report/report.json --out docs/report" % name)

    def test_the_shared_builds_count_and_compile_as_this_trees(self):
        if not self.shared:
            self.skipTest("skipped: the snapshot shares no compiler version with this tree")
        self.assertEqual(self.snapshot["source"], self.fresh["source"])
        for tree_name in self.shared:
            ours = self.snapshot["trees"][tree_name]["builds"]
            theirs = self.fresh["trees"][tree_name]["builds"]
            both = [name for name in theirs if name in ours]
            self.assertIn("opt", both)
            for name in both:
                with self.subTest(build=(tree_name, name)):
                    for field in ("label", "flags", "compile_command", "identical_code"):
                        self.assertEqual(ours[name][field], theirs[name][field], field)
                    self.assertEqual(ours[name]["counts"]["per_n"], theirs[name]["counts"]["per_n"])
                    self.assertEqual(ours[name]["code"]["instructions"],
                                     theirs[name]["code"]["instructions"])


class Reading(unittest.TestCase):
    """docs/report.md reads the snapshot: the counts and times it quotes and the files it links
    are the snapshot's; its slice table, compressed, reads back."""

    def test_the_snapshots_slice_table_reads_back_for_every_timed_build(self):
        model = report_model.load(os.path.join(SNAPSHOT, report_model.NAME))
        table = timing_slices.load(os.path.join(SNAPSHOT, report_model.TIMING_NAME))
        code_of = table.code_of()
        timed = report_view.keys(model, timed=True)
        self.assertTrue(timed)
        sliced = {entry["code"] for entry in table.slices}
        for key in timed:
            with self.subTest(build=key):
                self.assertIn(code_of[key], sliced)
        self.assertEqual(sorted(table.references), sorted(
            platform for platform in ("native", "windows") if report_view.timing(model, platform)))

    def test_its_counts_and_links_are_the_snapshots(self):
        with open(os.path.join(HERE, "..", "docs", "report.md")) as file:
            reading = file.read()
        with open(os.path.join(SNAPSHOT, "report.md")) as file:
            snapshot = file.read()
        quoted = set(re.findall(r"\b[0-9]{1,3}(?:,[0-9]{3}){2,}\b", reading))
        self.assertTrue(quoted)
        self.assertEqual(sorted(count for count in quoted if count not in snapshot), [])
        # Times per call, to three places; ratios ("4.556x") and the larger figures (the runner's,
        # under Wine) may be other runs', which the page dates.
        figures = set(re.findall(r"(?<![0-9.])[0-9]\.[0-9]{3}\b", reading))
        # The page quotes the default compiler's fibonacci_opt as the snapshot timed it.
        model = report_model.load(os.path.join(SNAPSHOT, report_model.NAME))
        default = model["provenance"]["defaults"]["native"]
        opt = model["trees"][default]["builds"]["opt"]["timing"]["figure"]["point_estimate"]
        self.assertIn("%.3f" % opt, figures)
        self.assertEqual(sorted(figure for figure in figures if figure not in snapshot), [])
        links = re.findall(r"\]\((report/[^)#]+)", reading)
        self.assertTrue(links)
        for link in links:
            self.assertTrue(os.path.exists(os.path.join(HERE, "..", "docs", link)), link)


def read_only(folder):
    """Makes folder one where nothing can be made, for root too (immutable, where the file
    system has it): whether it could; undone at cleanup by the test that calls it."""
    if os.getuid() != 0:
        os.chmod(folder, 0o555)
        return True
    return subprocess.run(["chattr", "+i", folder], capture_output=True).returncode == 0


def writable(folder):
    subprocess.run(["chattr", "-i", folder], capture_output=True)
    os.chmod(folder, 0o755)


class BadFolder(support.ToolTestCase):
    def test_a_folder_that_cannot_be_the_report_is_refused_before_any_work(self):
        foreign = os.path.join(WORK_DIR, "not_a_report")
        os.makedirs(foreign, exist_ok=True)
        with open(os.path.join(foreign, "notes.txt"), "w") as file:
            file.write("mine\n")
        # An older report, and beside it a file of the user's.
        mixed = os.path.join(WORK_DIR, "report_and_notes")
        shutil.rmtree(mixed, ignore_errors=True)
        earlier = report_folder.prepare(mixed)
        with open(earlier.file("report.md"), "w") as file:
            file.write("an older report\n")
        earlier.finish()
        with open(os.path.join(mixed, "notes.txt"), "w") as file:
            file.write("mine\n")
        # Folders of the user's, empty.
        hollow = os.path.join(WORK_DIR, "empty_folders")
        os.makedirs(os.path.join(hollow, "drafts", "old"), exist_ok=True)
        os.makedirs(os.path.join(hollow, "plots"), exist_ok=True)
        # A folder that may be read but where nothing may be made beside it.
        locked = os.path.join(WORK_DIR, "read-only", "report")
        os.makedirs(locked, exist_ok=True)
        self.addCleanup(writable, os.path.dirname(locked))
        locking = read_only(os.path.dirname(locked))
        fresh = os.path.join(WORK_DIR, "unmade")
        shutil.rmtree(fresh, ignore_errors=True)
        never = os.path.join(WORK_DIR, "never-built")
        cases = [  # --out, --build-root, what is said, whether the case can be made here
            ("/proc/no/such/folder", never, "cannot make /proc/no/such/folder.partial, where the "
             "report is written before it becomes /proc/no/such/folder: ", True),
            (foreign, never, "%s holds files that the report did not write (notes.txt)" % foreign,
             True),
            (mixed, never, "%s holds files that the report did not write (notes.txt)" % mixed,
             True),
            (os.path.join(HERE, ".."), never, "holds files that the report did not write", True),
            (hollow, never, "%s holds folders that the report did not make (drafts/, drafts/old/, "
             "plots/)" % hollow, True),
            (locked, never, "cannot make %s.partial, where the report is written before it "
             "becomes %s: " % (locked, locked), locking),
            (fresh, os.path.join(fresh, "trees"), "--build-root %s is inside the report folder %s:"
             % (os.path.join(fresh, "trees"), fresh), True),
            (fresh, os.path.join(fresh + ".partial", "trees"), "--build-root %s is inside the "
             "report folder %s.partial:" % (os.path.join(fresh + ".partial", "trees"), fresh),
             True),
        ]
        for out, build_root, words, here in cases:
            with self.subTest(out=out, build_root=build_root):
                if not here:
                    self.skipTest("no folder here can be made read-only to this user")
                watched = out != os.path.join(HERE, "..")  # the tree itself changes as it is built
                before = files_and_folders(out) if watched else None
                result = subprocess.run([sys.executable, report.__file__, "--quick", "--out", out,
                                         "--build-root", build_root],
                                        capture_output=True, text=True)
                self.assert_refused(result, "report", words)
                self.assertFalse(os.path.exists(build_root))
                self.assertEqual(files_and_folders(out) if watched else None, before)
                self.assertFalse(os.path.exists(fresh))
        for folder in (foreign, mixed):
            self.assertTrue(os.path.exists(os.path.join(folder, "notes.txt")))
        self.assertTrue(os.path.exists(os.path.join(mixed, "report.md")))

    def test_a_temporary_folder_that_is_none_is_refused_before_any_work(self):
        os.makedirs(WORK_DIR, exist_ok=True)
        plain = os.path.join(WORK_DIR, "a-file")
        with open(plain, "w") as file:
            file.write("not a folder\n")
        fresh, never = os.path.join(WORK_DIR, "unmade"), os.path.join(WORK_DIR, "never-built")
        for folder, words in ((os.path.join(WORK_DIR, "no-such"), "no such folder"),
                              (plain, "not a folder"), ("/proc", "cannot make a file there")):
            with self.subTest(TMPDIR=folder):
                result = subprocess.run([sys.executable, report.__file__, "--quick", "--out", fresh,
                                         "--build-root", never], capture_output=True, text=True,
                                        env=dict(os.environ, TMPDIR=folder))
                self.assert_refused(result, "report", "TMPDIR %s: %s" % (folder, words))
                self.assertFalse(os.path.exists(fresh) or os.path.exists(never))

    def test_a_compiler_that_is_not_here_is_refused(self):
        result = subprocess.run([sys.executable, report.__file__, "--quick", "--compilers", "gcc-1",
                                 "--out", os.path.join(WORK_DIR, "unmade"),
                                 "--build-root", os.path.join(WORK_DIR, "never-built")],
                                capture_output=True, text=True)
        self.assert_refused(result, "report", "--compilers: gcc-1 not here; here: ")
        self.assertFalse(os.path.exists(os.path.join(WORK_DIR, "unmade")))


# A variant of fibonacci, forced into fibonacci.cpp by a wrapper compiler: the programs' own
# function renamed, and one of the same name in front of it that goes wrong at one n.
VARIANT = """#include <cstdint>
#include <unistd.h>
#include <valgrind/valgrind.h>
std::uint32_t fibonacci_variant(std::int32_t n);
std::uint32_t fibonacci(std::int32_t n)
{
    %s
    return fibonacci_variant(n);
}
#define fibonacci fibonacci_variant
"""
WRAPPER = """#!/bin/sh
case " $* " in
  *"/fibonacci.cpp "*) exec %s -include %s "$@" ;;
esac
exec %s "$@"
"""
MISBEHAVING = {  # the wrapper's name, its variant of fibonacci
    # Waiting, not spinning: hung all the same, and leaving the processor to the other tests.
    "g++-94": "while (n == 22) {\n        pause();\n    }",
    "g++-95": "if (n == 20) {\n        return 6766;\n    }",
    # Right when run, wrong when counted: left out after the timing.
    "g++-96": "if (RUNNING_ON_VALGRIND && n == 20) {\n        return 6766;\n    }",
}
# Right in its own program, aligned to 64 bytes, and a trap wherever else it is copied: the
# timing harness dies of SIGILL with it, at the placements past 0.
MISPLACED = """#include <cstdint>
__attribute__((aligned(64))) std::uint32_t fibonacci(std::int32_t n)
{
    auto self = reinterpret_cast<std::uintptr_t>(&fibonacci);
    asm volatile("" : "+r"(self));
    if ((self & 63U) != 0) {
        __builtin_trap();
    }
    return n <= 0 ? 0U : n == 1 ? 1U : fibonacci(n - 1) + fibonacci(n - 2);
}
#define fibonacci fibonacci_as_written
"""
# Another machine's code, 32-bit, from a compiler whose name sorts before the real one's; CMake's
# probe of it alone left as it was.
OTHER_MACHINE = """#!/bin/sh
case "$*" in
  *CMakeScratch*|*CMakeTmp*|*CompilerId*|*CompilerABI*) exec %s "$@" ;;
esac
exec %s -m32 "$@"
"""


class MisbehavingCompilers(unittest.TestCase):
    """Beside a real compiler, one whose fibonacci never returns at n = 22 (its profile-guided
    training never ends), one whose fibonacci(20) is wrong and one whose fibonacci(20) is
    wrong under callgrind alone: each is left out with one line that says why, and the real
    one is reported. One that builds 32-bit code and one whose code kills the timing harness
    where it is copied: their builds are counted and not timed, each named."""

    def test_a_build_that_hangs_or_is_wrong_is_left_out_and_the_rest_reported(self):
        real = next((c for c in compilers.present() if c.name == "gcc-12"), None) or next(
            c for c in compilers.present() if c.name.startswith("gcc-"))
        real_path = real.configure[2].split("=", 1)[1]
        tools = os.path.join(WORK_DIR, "misbehaving-bin")
        shutil.rmtree(tools, ignore_errors=True)
        os.makedirs(tools)
        for name, body in MISBEHAVING.items():
            header = os.path.join(tools, name + ".h")
            with open(header, "w") as file:
                file.write(VARIANT % body)
            with open(os.path.join(tools, name), "w") as file:
                file.write(WRAPPER % (real_path, header, real_path))
            os.chmod(os.path.join(tools, name), 0o755)
        with open(os.path.join(tools, "g++-97.h"), "w") as file:
            file.write(MISPLACED)
        for name, script in (("g++-97", WRAPPER % (real_path, os.path.join(tools, "g++-97.h"),
                                                   real_path)),
                             ("g++-10", OTHER_MACHINE % (real_path, real_path))):
            with open(os.path.join(tools, name), "w") as file:
                file.write(script)
            os.chmod(os.path.join(tools, name), 0o755)
        out = os.path.join(WORK_DIR, "misbehaving-report")
        shutil.rmtree(out, ignore_errors=True)
        build_root = os.path.join(WORK_DIR, "misbehaving-trees")
        result = subprocess.run(
            [sys.executable, report.__file__, "--quick", "--out", out, "--build-root", build_root,
             "--compilers", "gcc-10,gcc-94,gcc-95,gcc-96,gcc-97," + real.name],
            capture_output=True, text=True,
            env=dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"]))
        self.assertEqual(result.returncode, 0, result.stderr)
        model = report_model.load(os.path.join(out, report_model.NAME))
        self.assertEqual(list(model["trees"]), ["gcc-10", real.name, "gcc-97"])
        left_out = model["provenance"]["left_out"]
        self.assertEqual(left_out, {
            "gcc-94": "training passed its deadline of 60 s (see %s)"
                      % os.path.join(build_root, "gcc-94.log"),
            "gcc-95": "-O0: fibonacci(20) gave 6766, not 6765",
            "gcc-96": "-O0: counting: %s is wrong: fibonacci(20) gave 6766, not 6765"
                      % os.path.join(build_root, "gcc-96", "counting_harness",
                                   "fibonacci_counting_harness_noopt")})
        with gzip.open(os.path.join(out, report_model.TIMING_NAME), "rt") as file:
            self.assertNotIn("gcc-96", file.read())
        self.assertFalse([name for name in os.listdir(out) if name.startswith("gcc-96")])
        with open(os.path.join(out, "report.md")) as file:
            text = file.read()
        for name, why in left_out.items():  # each on a line of its own
            self.assertTrue([line for line in text.splitlines()
                             if "left out: %s" % name in line and why in line], name)
        # The training that hung was ended, with all its build started.
        self.assertEqual(running_from(os.path.join(build_root, "gcc-94")), [])
        # Another machine's code and code that kills the harness: those builds are counted, not
        # timed, each named with why; the real compiler's are timed, in a harness of its own.
        with open(os.path.join(out, "report.log")) as file:
            log = file.read()
        refused = {tuple(key): why for key, why in model["timing_run"]["refused"]}
        for build in model["trees"]["gcc-10"]["builds"]:
            self.assertIn("its code is i386, and the harness runs x86-64 code",
                          refused[("gcc-10", build)])
            self.assertIn("timing: gcc-10 %s: " % build, log)
        for build in model["trees"]["gcc-97"]["builds"]:
            self.assertEqual(refused[("gcc-97", build)], "the timing harness ended by SIGILL "
                             "(Illegal instruction) with its code alone")
            self.assertIn("timing: gcc-97 %s: the timing harness ended by SIGILL" % build, log)
        for tree in ("gcc-10", "gcc-97"):
            builds = model["trees"][tree]["builds"].values()
            self.assertEqual([b["timing"] for b in builds], [None] * len(builds))
            self.assertTrue(all(b["counts"] for b in builds), tree)
        self.assertTrue(all(b["timing"] for b in model["trees"][real.name]["builds"].values()))
        timings = [line for line in log.splitlines() if line.startswith("+ taskset")]
        self.assertTrue(timings)
        for line in timings:
            self.assertIn(os.path.join(build_root, real.name, "timing_harness") + os.sep, line)


def running_from(folder):
    """The pids of the processes whose command line names something in folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as file:
                command = file.read().decode(errors="replace")
        except OSError:
            continue
        if folder + os.sep in command and int(pid) != os.getpid():
            found.append(int(pid))
    return found


def files_and_folders(folder):
    """Every path under folder, folders included, with its mode and inode."""
    found = {}
    for place, folders, names in os.walk(folder):
        for name in [""] + folders + names:
            path = os.path.join(place, name)
            found[path] = (os.lstat(path).st_mode, os.lstat(path).st_ino)
    return found


def files_under(folder):
    """{relative path: bytes} of every file under folder."""
    found = {}
    for place, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(place, name), "rb") as file:
                found[os.path.relpath(os.path.join(place, name), folder)] = file.read()
    return found


class WriteFault(unittest.TestCase):
    def test_a_full_disk_at_the_end_keeps_the_earlier_report(self):
        """No file may grow beyond halfway from the second largest to the largest: the
        largest file's write fails as on a full disk. Rendered again from the model, so that
        every file has the size it had: a new timing's files vary with the machine's load."""
        out = os.path.join(WORK_DIR, "report-on-a-full-disk")
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(report_folder.partial_path(out), ignore_errors=True)
        shutil.copytree(quick_report(), out)
        before = files_under(out)
        sizes = sorted(len(data) for data in before.values())
        self.assertGreater(sizes[-1], sizes[-2])
        limit = (sizes[-2] + sizes[-1]) // 2  # the largest file's write fails

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write fails, as on a full disk
        result = subprocess.run([sys.executable, report.__file__, "--from",
                                 os.path.join(quick_report(), report_model.NAME), "--out", out],
                                capture_output=True, text=True, preexec_fn=small_files)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertRegex(lines[0], r"^report: cannot go on: File too large; "
                                   r"the commands run and what they said: .*\.partial/"
                                   r"report\.log; the report in .* is as it was$")
        self.assertEqual(files_under(out), before)
        self.assertEqual(sorted(os.listdir(report_folder.partial_path(out))),
                         sorted([report_folder.MARKER, report_folder.LOCK, "report.log"]))


def page_model():
    """The model the page test shows: the committed snapshot's, else this run's short one."""
    snapshot = os.path.join(SNAPSHOT, report_model.NAME)
    return snapshot if os.path.exists(snapshot) else os.path.join(quick_report(), report_model.NAME)


def diff_expected(model, key):
    """A build's exact figures per source line ("" for none) from report.json: [instructions,
    calls made from the line]."""
    code = model["trees"][key[0]]["builds"][key[1]]["code"]
    found = {"" if entry["line"] is None else str(entry["line"]): [entry["instructions"], 0]
             for entry in code["per_line"]}
    for instruction in code["instructions"]:
        if instruction["address"] in code["self_call_sites"]:
            found["" if instruction["line"] is None else str(instruction["line"])][1] += \
                instruction["calls"]
    found["total"] = [code["total"], code["real_calls"]]
    return found


@unittest.skipUnless(support.PAGE_DRIVER, "no chromium, node or tests/browser/node_modules")
class Page(unittest.TestCase):
    """report.html, rendered from a saved model with --from, in Chromium through its own links
    and buttons (tests/browser/report_page.js): the answer on the first screen, the grid as
    chooser, the diff's exact counts against report.json, the view in the address, every
    in-page link landing, the plots' keys, layout, print, dark, scripts off and axe-core's
    audit. Its screenshots stay in the test's folder."""

    @classmethod
    def setUpClass(cls):
        source = page_model()
        cls.model = report_model.load(source)
        cls.out = os.path.join(WORK_DIR, "page-report")
        shutil.rmtree(cls.out, ignore_errors=True)
        subprocess.run([sys.executable, report.__file__, "--from", source, "--out", cls.out],
                       check=True, capture_output=True)
        cls.folder = os.path.join(WORK_DIR, "page")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        with open(os.path.join(cls.out, "report.html")) as file:
            cls.html = file.read()
        cls.seen, cls.errors = support.drive_page(
            "report_page.js", "file://" + os.path.abspath(os.path.join(cls.out, "report.html")),
            cls.folder)
        # For a person: how long the page took to become interactive here (not judged: the
        # machine is shared).
        with open(os.path.join(cls.folder, "timing.json"), "w") as file:
            json.dump({"first": cls.seen["timing"], "reload": cls.seen["reload_timing"]}, file)

    def key(self, text):
        return tuple(text.split("/"))

    def assert_diff(self, seen, first, second):
        """The diff's rows, line by line and in total, are report.json's exact figures."""
        self.assertEqual(seen["open"][:2], [first, second])
        a, b = (diff_expected(self.model, self.key(k)) for k in (first, second))
        self.assertTrue(seen["diff"])
        for row in seen["diff"]:
            with self.subTest(pair=(first, second), line=row["line"]):
                self.assertEqual([row["a"], row["a_calls"]], a.get(row["line"], [0, 0]))
                self.assertEqual([row["b"], row["b_calls"]], b.get(row["line"], [0, 0]))
        shown = {row["line"] for row in seen["diff"]}
        self.assertLessEqual(set(a) | set(b), shown)

    def test_it_loads_from_the_file_system_alone(self):
        self.assertEqual(self.errors, [])
        self.assertIn("default-src 'none'", self.html)
        # Nothing to fetch: every reference is within the page or a file beside it.
        for link in re.findall(r"""(?:src|href)\s*=\s*["'](?!#|data:)([^"']*)""", self.html):
            self.assertTrue(os.path.exists(os.path.join(self.out, link)), link)

    def test_the_answer_is_on_the_first_screen_and_the_page_never_scrolls_sideways(self):
        first = self.seen["layout_1280"]
        # The whole answer, and the grid's head with its first compilers' rows: the rest of a
        # grid of every compiler may run below.
        self.assertLessEqual(first["verdict"]["bottom"], 900)
        self.assertLessEqual(first["grid_third_row"]["bottom"], 900)
        answer = report_answer.lines(self.model)
        # Each line of the answer is at most two lines of the page at 1280.
        self.assertLessEqual(first["verdict_lines"], 2 * len(answer))
        for width in (1280, 412):
            with self.subTest(width=width):
                layout = self.seen["layout_%d" % width]
                self.assertEqual(layout["scroll_width"], layout["client_width"])
                self.assertEqual(self.seen["small_targets" + ("" if width == 1280 else "_412")], [])
                with open(os.path.join(self.folder, "report-%dx900.png" % width), "rb") as file:
                    head = file.read(24)
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(int.from_bytes(head[16:20], "big"), width)
        self.assertTrue(os.path.getsize(os.path.join(self.folder, "report-diff.png")))

    def test_the_default_diff_and_a_chosen_pair_are_the_models_exact_counts(self):
        programs = next(f for f in self.model["findings"] if f["code"] == "programs")
        default = ["%s/%s" % (programs[k]["tree"], programs[k]["build"]) for k in ("opt", "noopt")]
        self.assert_diff(self.seen["default"], *default)
        chosen = self.seen["chosen"]
        self.assertEqual(self.seen["one_click"]["open"], [chosen["one"]])
        self.assertEqual(self.seen["one_click"]["hash"], "#open=" + chosen["one"])
        self.assert_diff(self.seen["two_clicks"], chosen["one"], chosen["two"])
        # Each panel's subtotals are the model's too.
        for place, value in self.seen["two_clicks"]["panel_subtotals"].items():
            build, line = place.rsplit(":", 1)
            with self.subTest(panel=place):
                self.assertEqual(value, diff_expected(self.model, self.key(build)).get(line,
                                                                                       [0])[0])

    def test_the_address_holds_the_view(self):
        chosen, seen = self.seen["chosen"], self.seen
        pinned = seen["pinned"]
        self.assertEqual(pinned["hash"], "#open=%s,%s&line=%s" % (chosen["one"], chosen["two"],
                                                                  chosen["line"]))
        self.assertEqual(pinned["pinned"], [chosen["line"]])
        self.assertTrue(pinned["pinned_in_box"])
        # A hash set by hand survives a reload; Back returns to the view before, Forward again.
        self.assertEqual(seen["by_hand"]["open"], chosen["by_hand"])
        self.assertEqual(seen["by_hand"]["pinned"], [chosen["by_hand_line"]])
        self.assertEqual((seen["back"]["hash"], seen["back"]["open"], seen["back"]["pinned"]),
                         (pinned["hash"], pinned["open"], pinned["pinned"]))
        self.assertEqual(seen["forward"]["open"], chosen["by_hand"])
        self.assertIn("heat=shares", seen["heat"]["hash"])
        self.assertEqual((seen["heat"]["shown"], seen["heat"]["count_shown"],
                          seen["heat"]["sticky"]), ("inline", "none", "sticky"))
        folded, unfolded = seen["fold"]
        self.assertEqual((folded["expanded"], unfolded["expanded"], unfolded["hidden"]),
                         ("false", "true", 0))
        self.assertGreater(folded["hidden"], 0)

    def test_the_tab_order_from_the_top_skips_the_grid_before_it(self):
        order = self.seen["tab_order"]
        stops = order["stops"]
        self.assertEqual(stops[-1], "a cell")
        self.assertIn("#view", stops)  # the skip link, before the first cell
        # The grid's box is a stop, and a region that scrolls, only where it scrolls.
        self.assertEqual(order["box_stop"], order["box_scrolls"])
        self.assertEqual("the grid's box" in stops, order["box_scrolls"])

    def test_each_cell_reads_as_its_figures_each_with_its_unit(self):
        shape = re.compile(
            r"(?P<title>.+?): (?:(?P<median>\d+\.\d{3}) ns per call, interval (?P<low>\d+\.\d{3})"
            r"\u2013(?P<high>\d+\.\d{3}) ns(?: (?P<confidence>\d+)% confidence)?|not timed)"
            r"(?:, (?P<share>\d+\.\d)% of the text's calls)?(?:, the very same code as "
            r"(?P<same>.+?))?(?:, (?P<rank>fastest|tied for the fastest|at the tie's edge))?")
        cells = dict(self.seen["cells"])
        self.assertEqual(len(cells), sum(len(t["builds"]) for t in self.model["trees"].values()))
        for key_text, text in cells.items():
            with self.subTest(key_text):
                found = shape.fullmatch(text)
                self.assertIsNotNone(found, text)
                key = self.key(key_text)
                build = self.model["trees"][key[0]]["builds"][key[1]]
                self.assertEqual(found["title"], "%s %s" % (key[0], build["label"]))
                figure = build["timing"] and build["timing"]["figure"]
                self.assertEqual([found["median"], found["low"], found["high"]],
                                 ["%.3f" % v for v in report_view.estimate(figure)[:3]]
                                 if figure else [None] * 3)
                share = build["counts"] and build["counts"]["whole_run"]["share_of_text_calls"]
                self.assertEqual(found["share"], None if share is None else "%.1f" % (100 * share))
                first = build["identical_code"]
                self.assertEqual(found["same"], None if first == key[1] else
                                 self.model["trees"][key[0]]["builds"][first]["label"])

    def test_every_view_shows_the_source_as_written_whole(self):
        with open(os.path.join(HERE, "..", self.model["source"]["file"])) as file:
            written = file.read().split("\n")
        for view, rows in self.seen["source_lines"].items():
            with self.subTest(view):
                shown = [(line, text, cut) for line, text, cut in rows if line]
                self.assertEqual(len(shown), len(self.model["source"]["lines"]))
                for line, text, cut in shown:
                    self.assertEqual(text, written[int(line) - 1], line)
                    self.assertFalse(cut, line)

    def test_every_in_page_link_lands_on_something_shown(self):
        links = self.seen["links"]
        builds = sum(len(tree["builds"]) for tree in self.model["trees"].values())
        self.assertGreater(links["count"], builds)
        # Followed: the links of every kind, the first cell of each row of the grid and of
        # the heat map among them.
        self.assertGreater(links["followed"], len(self.model["trees"]) + len(
            self.model["source"]["lines"]))
        self.assertEqual(links["failed"], [])

    def test_every_plot_names_every_series_and_reads_on_a_phone(self):
        plots = self.seen["plots"]
        self.assertTrue(plots)
        for plot in plots:
            with self.subTest(plot=plot["id"]):
                self.assertTrue(plot["drawn"])
                self.assertEqual(plot["drawn"], plot["key"])
                # A line to draw, or no plot.
                self.assertGreaterEqual(min(plot["points"]), 2, plot["points"])
                self.assertEqual(plot["alt"], plot["title"])
                self.assertNotIn("gnuplot", plot["title"].lower())
                if plot["id"].startswith("plot-time"):
                    self.assertGreater(plot["intervals"], 0)
                self.assertEqual(plot["outside"], 0)
        self.assertTrue(all(size >= 9 for size in self.seen["plot_text_px"]),
                        self.seen["plot_text_px"])

    def test_sorting_print_dark_and_scripts_off(self):
        for column in self.seen["sorted"]:
            filled = [cell for cell in column if cell]
            self.assertEqual(column, filled + [""] * (len(column) - len(filled)))
        values = [[float(c.rstrip("x")) for c in column if c] for column in self.seen["sorted"]]
        self.assertEqual(values[0], sorted(values[0]))
        self.assertEqual(values[1], sorted(values[1], reverse=True))
        self.assertEqual([t for t in self.seen["print"] if t["cut"]], [])
        self.assertNotEqual(self.seen["dark_background"], "rgb(255, 255, 255)")
        bare = self.seen["no_script"]
        self.assertEqual(bare[".verdict li"], len(report_answer.lines(self.model)))
        self.assertEqual(bare["#grid-table tbody tr"], len(self.model["trees"]))
        self.assertGreaterEqual(bare["#heatmap tbody tr"], len(self.model["source"]["lines"]))
        builds = [b for t in self.model["trees"].values() for b in t["builds"].values()]
        self.assertEqual(bare["#table-counts tbody tr"], sum(1 for b in builds if b["counts"]))
        self.assertGreater(bare["figure.plot"], 0)

    def test_how_sure_is_on_the_first_screen_and_the_diff_has_the_time(self):
        verdict = " ".join(self.seen["default"]["verdict"])
        for finding in (f for f in self.model["findings"] if f["code"] == "fastest"):
            runner = finding["runner_up"]
            with self.subTest(finding.get("platform")):
                if runner and runner.get("ratio"):
                    self.assertIn("takes %.3fx as long" % report_view.estimate(
                        runner["ratio"])[0], verdict)
        for platform in ("native", "windows"):
            control = (self.model["timing"] or {}).get(platform) and \
                self.model["timing"][platform]["control"]
            if control:  # the identical-code control on the page as in the answer
                self.assertIn("%.4fx" % control["ratio"]["point_estimate"], verdict)
        run = self.model.get("timing_run")
        if run and run.get("others_share") is not None:
            self.assertIn("the machine was busy" if run["busy"] else "the machine was quiet",
                          verdict)
        # The default pair's ratio of times, split by the instructions.
        programs = next(f for f in self.model["findings"] if f["code"] == "programs")
        times = [self.model["trees"][programs[k]["tree"]]["builds"][programs[k]["build"]][
            "timing"] for k in ("opt", "noopt")]
        words = self.seen["default"]["pair_ratio"]
        if all(times):
            ratio = report_view.estimate(times[1]["figure"])[0] / report_view.estimate(
                times[0]["figure"])[0]
            self.assertIn("is %.2fx (" % ratio, words)
            self.assertRegex(words, r"\d\.\d\dx fewer instructions \u00d7 \d+\.\d\dx faster "
                                    r"instructions")

    def test_tall_tables_keep_their_heads_and_offers_are_links_of_their_own(self):
        scrolled = set()
        for width, tables in (("1280", self.seen["sticky"]), ("412", self.seen["sticky_412"])):
            for table in tables:
                with self.subTest(width=width, table=table["selector"]):
                    self.assertTrue(table["within_window"], table)
                    if table["scrolled"]:
                        scrolled.add((width, table["selector"]))
                        self.assertTrue(table["head_at_top"], table)
        self.assertLessEqual({("1280", "#table-time"), ("1280", "#table-counts"),
                              ("412", "#table-time")}, scrolled)
        offers = self.seen["offers"]
        self.assertIn("against -O2", [text for _, text in offers])
        self.assertEqual({count for count, _ in offers}, {1})

    def test_print_keeps_every_view_whole(self):
        bars = self.seen["print_bars"]
        self.assertGreater(bars["bars"], 0)
        self.assertGreater(bars["diff_rows"], 0)
        self.assertEqual(bars["outside"], 0)
        pages = self.seen["pdf_pages"]
        self.assertGreater(len(pages), 1)
        self.assertEqual([i for i, shown in enumerate(pages, 1) if not shown], [])

    def test_on_a_phone_the_two_builds_stack_whole_and_nothing_is_cut(self):
        phone = self.seen["phone_view"]
        self.assertEqual(phone["stacked"], 2)
        self.assertEqual(phone["cut"], [])
        self.assertEqual(phone["broken"], [])

    def test_every_text_keeps_4_5_to_1_against_its_shade(self):
        for state in ("light", "pinned", "dark"):
            with self.subTest(state):
                found = self.seen["contrast_" + state]
                self.assertGreater(found["measured"], 10)
                self.assertEqual(found["failed"], [])

    def test_on_a_phone_nothing_takes_more_than_its_share(self):
        self.assertTrue(self.seen["phone"])
        for limit in self.seen["phone"]:
            with self.subTest(limit["selector"]):
                self.assertNotIn("missing", limit)
                self.assertLessEqual(limit["share"], limit["most"] + 0.005)

    def test_the_keyboard_reaches_every_view_and_keeps_its_place(self):
        for case in self.seen["focus"]:
            with self.subTest(case["what"]):
                self.assertTrue(case["ok"], case)
        # The heat map is one stop of the Tab key, the arrows move within it.
        self.assertEqual(self.seen["tab_stops"]["heat"], 1)
        arrows = self.seen["arrows"]
        self.assertEqual(arrows["right"], [arrows["start"][0], arrows["start"][1] + 1])
        # Down: the next line that ran on, in the same column.
        self.assertGreater(arrows["down"][0], arrows["right"][0])
        self.assertEqual(arrows["down"][1], arrows["right"][1])
        # Every open build has its own mark, in the order opened.
        marks = self.seen["marks"]
        self.assertEqual(len(marks["open"]), 3)
        self.assertEqual([marks["marks"][key] for key in marks["open"]], ["A", "B", "C"])

    def test_accessibility_audit_finds_no_violation(self):
        self.assertEqual(self.seen["axe_light"], [])
        self.assertEqual(self.seen["axe_dark"], [])


# What could end or hide the page's data block, in a comment line of the source and in a
# label; and a label holding one word of 10,000 characters.
HOSTILE_SOURCE = "    // <!-- old: <script> kept the cache here"
HOSTILE_LABEL = "-O3 <!--<script>"
LONG_LABEL = "-Os" + "x" * 9997


@unittest.skipUnless(support.PAGE_DRIVER, "no chromium, node or tests/browser/node_modules")
class HostilePage(unittest.TestCase):
    """The snapshot's page with "<!--<script>" in a source line and a label and a label of
    10,000 characters, opened on those builds in Chromium (tests/browser/hostile_page.js): the
    script runs and draws the diff, the line is shown as written, nothing scrolls sideways."""

    def test_its_data_cannot_end_or_hide_its_script_and_long_names_stay_in_the_page(self):
        with open(os.path.join(SNAPSHOT, report_model.NAME)) as file:
            model = json.load(file)
        model["source"]["lines"][2]["text"] = HOSTILE_SOURCE
        model["trees"]["gcc-12"]["builds"]["O3"]["label"] = HOSTILE_LABEL
        model["trees"]["clang-16"]["builds"]["Os"]["label"] = LONG_LABEL
        folder = os.path.join(WORK_DIR, "hostile-page")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        source, out = os.path.join(folder, "report.json"), os.path.join(folder, "out")
        with open(source, "w") as file:
            json.dump(model, file)
        subprocess.run([sys.executable, report.__file__, "--from", source, "--out", out],
                       check=True, capture_output=True)
        with open(os.path.join(out, "report.html")) as file:
            page = file.read()
        self.assertNotIn("<!--", page)
        self.assertIn('<span class="long" title="%s">' % LONG_LABEL, page)
        seen, errors = support.drive_page(
            "hostile_page.js", "file://%s#open=gcc-12/O3,clang-16/Os" % os.path.abspath(
                os.path.join(out, "report.html")), folder)
        self.assertEqual(errors, [])
        for width, found in seen.items():
            with self.subTest(width=width):
                self.assertTrue(found["scripted"])
                self.assertEqual(found["scripts"], 2)
                self.assertEqual(found["data"], sum(len(t["builds"])
                                                    for t in model["trees"].values()))
                self.assertEqual(found["open"], ["gcc-12/O3", "clang-16/Os"])
                self.assertIn(HOSTILE_SOURCE, found["sources"])
                self.assertEqual(found["scroll_width"], found["client_width"])


if __name__ == "__main__":
    support.main()
