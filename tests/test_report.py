#!/usr/bin/env python3
"""The report command on a short run of two versions of one compiler, enough to
show that versions are kept apart and labelled: the folder it writes has the
raw JSON, the counts, every table and both plots for every build; it replaces
only what an earlier report wrote; and the committed snapshot agrees with this
tree wherever their compilers are the same.

    test_report.py WORK_DIR [BUILD_ROOT]
"""

import json
import os
import re
import shutil
import subprocess
import sys
import unittest

import support
from support import HERE
import report
import report_builds
import report_counts
import report_folder
import report_model
import tree_manifest

WORK_DIR, BUILD_ROOT = (support.take_arguments(2) + [None, None])[:2]
WORK_DIR = WORK_DIR or os.path.join(HERE, "..", "build", "report-test")
BUILD_ROOT = BUILD_ROOT or os.path.join(WORK_DIR, "trees")


def test_compilers():
    """Two versions of one compiler where there are, else the native compilers here."""
    native = [c.name for c in report.present_compilers() if not c.windows]
    for family in ("clang", "gcc"):
        versions = [name for name in native if report_counts.family(name) == family]
        if len(versions) >= 2:
            return versions[:2]
    return native[:2]


def quick_report():
    """The report folder of one short run, made once for all the tests here."""
    out = os.path.join(WORK_DIR, "report")
    if not getattr(quick_report, "made", False):
        # An earlier report there, with a file that this one does not write.
        shutil.rmtree(out, ignore_errors=True)
        earlier = report_folder.prepare(out)
        for stale in ("report.md", "gcc-O9.json", "code/gcc-O9.txt"):
            with open(earlier.file(stale), "w") as file:
                file.write("from an earlier report\n")
        earlier.finish()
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

    def test_raw_json_for_each_build(self):
        for build_key in self.keys:
            with self.subTest(build=build_key):
                with open(os.path.join(self.out, report_builds.file_name(build_key) + ".json")) as file:
                    runs = json.load(file)["benchmarks"]
                iterations = [r for r in runs if r.get("run_type") == "iteration"]
                self.assertTrue(iterations)
                self.assertTrue(all(r["calls"] > 0 and r["cpu_time"] > 0 for r in iterations))
                self.assertTrue(all(r["label"] == build_key[1] for r in iterations))
                self.assertEqual({r["round"] for r in runs}, {1, 2})

    def test_timing_table_row_for_each_build(self):
        found = rows(self.text, "| compiler | build | ns per call, n =")
        self.assertEqual([build_of(r) for r in found], self.builds)
        for row in found:
            self.assertGreater(float(row[2]), 0)
            low, high = map(float, re.fullmatch(r"([0-9.]+) \.\. ([0-9.]+) \([0-9]+%\)", row[4]).groups())
            self.assertTrue(low <= float(row[3]) <= high)
            self.assertRegex(row[6], r"^[0-9.]+% at n = [0-9]+( \(noisy\))?$")
            baseline = row[1] == "-O0 (fibonacci_noopt)" or "same code as %s -O0" % row[0] in row[1]
            self.assertRegex(row[7], r"^$" if baseline else r"^[0-9.]+x$")
        self.assertIn("fibonacci_per_call.png", self.text)

    def test_the_very_same_code_is_named_and_timed_as_one(self):
        found = {build_of(r): r for r in rows(self.text, "| compiler | build | ns per call, n =")}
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
        self.assertEqual(len(records), len(self.keys) * (report_counts.LAST_COUNTED + 1))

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
        self.assertIn("fibonacci_calls.png", self.text)

    def test_the_version_table_and_what_changed(self):
        found = rows(self.text, "| compiler | version |")
        self.assertEqual([r[0] for r in found], [tree.name for tree in self.trees])
        for row, tree in zip(found, self.trees):
            self.assertEqual(row[1], tree.compiler["version"])
            self.assertEqual(row[2], "100.0% calls, 1.000 instr")
            for cell in row[3:]:
                self.assertRegex(cell, r"^[0-9.]+% calls, [0-9.]+ instr(, loops [0-9]+ deep)?$")
        self.assertRegex(self.text, r"The fastest fibonacci on this machine: \S+ .*, [0-9.]+ ns per "
                                    r"call \(95% interval [0-9.]+ \.\. [0-9.]+\); (not )?"
                                    r"distinguishable")
        self.assertRegex(self.text, r"The fewest instructions in a whole run: \S+ .*, [0-9,]+\.")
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

    def test_plots_are_pngs(self):
        for name in ("fibonacci_per_call.png", "fibonacci_calls.png"):
            with self.subTest(name):
                with open(os.path.join(self.out, name), "rb") as file:
                    self.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")


def strict_json(path):
    """A JSON file read as strict JSON: NaN and the infinities are refused."""
    def refuse_constant(name):
        raise ValueError("not strict JSON: %s" % name)
    with open(path) as file:
        return json.load(file, parse_constant=refuse_constant)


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
        self.assertTrue(origin["gnuplot"].startswith("gnuplot"))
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
                                     (build.label, build.flags, build.program))
                    self.assertIn(" %s " % build.flags.split()[0], entry["compile_command"])
                    self.assertTrue(entry["compile_command"].endswith(" fibonacci.cpp"))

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
                self.assertEqual(recurrence["checked"], [report_counts.LAST_COUNTED - 3,
                                                         report_counts.LAST_COUNTED])
                self.assertIsInstance(whole[key], int)
            self.assertEqual(whole["text_calls"], 106632582293)
            self.assertAlmostEqual(whole["share_of_text_calls"],
                                   whole["calls"] / whole["text_calls"])
            if name == "noopt":
                self.assertEqual(whole["calls"], 106632582293)  # 2 F(53) - 53
                self.assertEqual(whole["instructions_against_noopt"], 1.0)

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
        for (tree_name, name), build in self.each_build():
            timing = build["timing"]
            for n, figures in timing["per_n"].items():
                self.assertEqual(len(figures["samples"]), timing["rounds"])
                self.assertTrue(figures["low"] <= figures["median"] <= figures["high"])
            figure = timing["figure"]
            self.assertTrue(figure["low"] <= figure["median"] <= figure["high"])
            speed_up = timing["speed_up"]
            if build["identical_code"] == self.model["trees"][tree_name]["baseline"]:
                self.assertIsNone(speed_up)
            else:
                self.assertTrue(speed_up["low"] <= speed_up["median"] <= speed_up["high"])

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


SNAPSHOT = os.path.join(HERE, "..", "docs", "report")


class Snapshot(unittest.TestCase):
    """The committed report in docs/report cannot drift from fibonacci.cpp unnoticed: for every
    compiler version that it and this tree share, its counts, code files and source view must
    be this tree's."""

    @classmethod
    def setUpClass(cls):
        cls.fresh = quick_report()
        with open(os.path.join(SNAPSHOT, "report.md")) as file:
            cls.snapshot_text = file.read()
        with open(os.path.join(cls.fresh, "report.md")) as file:
            cls.fresh_text = file.read()
        cls.shared = sorted(set(cls.compilers(cls.snapshot_text).items())
                            & set(cls.compilers(cls.fresh_text).items()))

    @staticmethod
    def compilers(text):
        """{name: version} of the compilers a report lists at its end."""
        return dict(re.findall(r"^- ([^ :]+): (.*)$", text.split("\nCompilers:\n", 1)[1], re.M))

    @staticmethod
    def source_view(text, names):
        """The source view's lines with the columns of the compilers named; a line of code
        outside fibonacci's source only where one of them has some."""
        lines = [line for line in text.split("## The code", 1)[1].splitlines()
                 if re.match(r"\| +(line |[0-9]+ |)\| ", line)]
        cells = [[cell.strip() for cell in line.split("|")[1:-1]] for line in lines]
        kept = [i for i, heading in enumerate(cells[0]) if heading.split(" ")[0] in names]
        view = [[row[0], row[1]] + [row[i] for i in kept] for row in cells]
        return [row for row in view if row[1] != "elsewhere" or any(row[2:])]

    def setUp(self):
        if not self.shared:
            self.skipTest("skipped: the snapshot shares no compiler version with this tree")

    def test_counts_code_and_source_view_are_this_trees(self):
        names = {name for name, _ in self.shared}
        with open(os.path.join(SNAPSHOT, "anatomy.json")) as file:
            snapshot = [r for r in json.load(file) if r["compiler"] in names]
        with open(os.path.join(self.fresh, "anatomy.json")) as file:
            fresh = [r for r in json.load(file) if r["compiler"] in names]
        self.assertEqual(snapshot, fresh)
        code = sorted(name for name in os.listdir(os.path.join(self.fresh, "code"))
                      if re.sub(r"-[^-]+\.txt$", "", name) in names)
        self.assertTrue(code)
        for name in code:
            with self.subTest(code=name):
                with open(os.path.join(SNAPSHOT, "code", name)) as file:
                    old = file.read()
                with open(os.path.join(self.fresh, "code", name)) as file:
                    self.assertEqual(old, file.read())
        self.assertEqual(self.source_view(self.snapshot_text, names),
                         self.source_view(self.fresh_text, names))
        # The code the page shows too.
        panels = {}
        for folder in (SNAPSHOT, self.fresh):
            with open(os.path.join(folder, "report.html")) as file:
                page = file.read()
            data = json.loads(re.search(r'<script type="application/json" id="page-data">(.*?)'
                                        r'</script>', page, re.S).group(1).replace("<\\/", "</"))
            panels[folder] = {key: (build["code"], build["lines"])
                              for key, build in data["builds"].items() if build["tree"] in names}
        self.assertTrue(panels[self.fresh])
        self.assertEqual(panels[SNAPSHOT], panels[self.fresh])


class Reading(unittest.TestCase):
    """docs/report.md reads the snapshot: the counts it quotes and the files it links are the
    snapshot's."""

    def test_its_counts_and_links_are_the_snapshots(self):
        with open(os.path.join(HERE, "..", "docs", "report.md")) as file:
            reading = file.read()
        with open(os.path.join(SNAPSHOT, "report.md")) as file:
            snapshot = file.read()
        quoted = set(re.findall(r"\b[0-9]{1,3}(?:,[0-9]{3}){2,}\b", reading))
        self.assertTrue(quoted)
        self.assertEqual(sorted(count for count in quoted if count not in snapshot), [])
        links = re.findall(r"\]\((report/[^)#]+)", reading)
        self.assertTrue(links)
        for link in links:
            self.assertTrue(os.path.exists(os.path.join(HERE, "..", "docs", link)), link)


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
        cases = [("/proc/no/such/folder", "cannot make the report folder /proc/no/such/folder: "),
                 (foreign, "%s holds files that the report did not write (notes.txt)" % foreign),
                 (mixed, "%s holds files that the report did not write (notes.txt)" % mixed),
                 (os.path.join(HERE, ".."), "holds files that the report did not write")]
        for out, words in cases:
            with self.subTest(out=out):
                result = subprocess.run([sys.executable, report.__file__, "--quick", "--out", out,
                                         "--build-root", os.path.join(WORK_DIR, "never-built")],
                                        capture_output=True, text=True)
                self.assert_refused(result, "report", words)
                self.assertFalse(os.path.exists(os.path.join(WORK_DIR, "never-built")))
        for folder in (foreign, mixed):
            self.assertTrue(os.path.exists(os.path.join(folder, "notes.txt")))
        self.assertTrue(os.path.exists(os.path.join(mixed, "report.md")))

    def test_a_compiler_that_is_not_here_is_refused(self):
        result = subprocess.run([sys.executable, report.__file__, "--quick", "--compilers", "gcc-1",
                                 "--out", os.path.join(WORK_DIR, "unmade"),
                                 "--build-root", os.path.join(WORK_DIR, "never-built")],
                                capture_output=True, text=True)
        self.assert_refused(result, "report", "--compilers: gcc-1 not here; here: ")
        self.assertFalse(os.path.exists(os.path.join(WORK_DIR, "unmade")))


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
        self.assertLessEqual(first["verdict"]["bottom"], 900)
        self.assertLessEqual(first["grid"]["bottom"], 900)
        self.assertLessEqual(first["verdict_lines"], 3)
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

    def test_every_in_page_link_lands_on_something_shown(self):
        links = self.seen["links"]
        builds = sum(len(tree["builds"]) for tree in self.model["trees"].values())
        self.assertGreater(links["count"], builds)
        self.assertEqual(links["failed"], [])

    def test_every_plot_names_every_series_and_reads_on_a_phone(self):
        plots = self.seen["plots"]
        self.assertTrue(plots)
        for plot in plots:
            with self.subTest(plot=plot["id"]):
                self.assertTrue(plot["drawn"])
                self.assertEqual(plot["drawn"], plot["key"])
                self.assertEqual(plot["alt"], plot["title"])
                self.assertNotIn("gnuplot", plot["title"].lower())
                if plot["id"].startswith("plot-time"):
                    self.assertGreater(plot["intervals"], 0)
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
        self.assertIn(bare[".verdict li"], (1, 2, 3))
        self.assertEqual(bare["#grid-table tbody tr"], len(self.model["trees"]))
        self.assertGreaterEqual(bare["#heatmap tbody tr"], len(self.model["source"]["lines"]))
        builds = [b for t in self.model["trees"].values() for b in t["builds"].values()]
        self.assertEqual(bare["#table-counts tbody tr"], sum(1 for b in builds if b["counts"]))
        self.assertGreater(bare["figure.plot"], 0)

    def test_accessibility_audit_finds_no_violation(self):
        self.assertEqual(self.seen["axe_light"], [])
        self.assertEqual(self.seen["axe_dark"], [])


if __name__ == "__main__":
    unittest.main()
