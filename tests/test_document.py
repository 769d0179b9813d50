#!/usr/bin/env python3
"""A document's three renderings hold whatever a name holds: a program or a
compiler named like markup stays text in Markdown and in a page, a name with a
control character or wide characters keeps the summary's lines whole and within
80 columns, and a page runs no script but its own."""

import base64
import copy
import hashlib
import html.parser
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
import unittest
from xml.etree import ElementTree

import support
import report
from model import result_file
from render import document
from render import report_html
from render import report_page_data
from render import run_markdown
from render import run_page
from render import run_summary
from render import svg_plot

HOSTILE_TREE = 'gcc-12" onmouseover="alert(3)" x="'
# Each program name as Markdown or HTML would read it, were it not escaped.
MARKUP_NAMES = ("<img src=x>", "**bold**", "[a](b)", "a | b", "_under_")
COMMAND = 'g++ -O2 -DNAME="`x`" -DTWO="``y``" -c fibonacci.cpp'


def width(line):
    """The columns a terminal gives line: East Asian wide characters two."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def renamed(path, names):
    """The recorded result at path with its programs renamed: {old: new}."""
    with open(path) as file:
        text = file.read()
    for old, new in sorted(names.items(), key=lambda item: -len(item[0])):
        text = text.replace('"%s' % old, '"%s' % json.dumps(new)[1:-1])
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        file.write(text)
    try:
        return result_file.load(file.name)
    finally:
        os.unlink(file.name)


def three_runs(opt, noopt):
    return renamed(os.path.join(support.HERE, "results", "three_runs.json"),
                   {"fibonacci_opt": opt, "fibonacci_noopt": noopt})


class Tags(html.parser.HTMLParser):
    """Every start tag's attributes, and the page's scripts and policy."""

    def __init__(self, page):
        super().__init__()
        self.attributes, self.scripts, self.policy, self.script = [], [], None, None
        self.feed(page)

    def handle_starttag(self, tag, attributes):
        self.attributes += [(tag, name, value) for name, value in attributes]
        found = dict(attributes)
        if tag == "meta" and found.get("http-equiv") == "Content-Security-Policy":
            self.policy = found["content"]
        self.script = tag == "script" and found.get("type") != "application/json"

    def handle_data(self, data):
        if self.script:
            self.scripts.append(data)

    def handle_endtag(self, tag):
        self.script = False


def script_sources(policy):
    return next((part.split()[1:] for part in policy.split(";")
                 if part.split()[:1] == ["script-src"]), [])


def attribute_names(page):
    return {(tag, name) for tag, name, _ in Tags(page).attributes}


def report_page(folder, replace=None):
    """report.html of the committed snapshot's model, its tree gcc-12 renamed replace."""
    with open(os.path.join(support.HERE, "..", "docs", "report", "report.json")) as file:
        text = file.read()
    if replace:
        text = text.replace('"gcc-12', '"' + json.dumps(replace)[1:-1])
    model = os.path.join(folder, "report.json")
    with open(model, "w") as file:
        file.write(text)
    out = os.path.join(folder, "out")
    result = subprocess.run([sys.executable, report.__file__, "--from", model, "--out", out],
                            capture_output=True, text=True)
    if result.returncode:
        raise AssertionError(result.stderr)
    with open(os.path.join(out, "report.html")) as file:
        return file.read()


class Pages(unittest.TestCase):
    def assert_no_new_attribute(self, page, plain_page):
        """page has the attributes of the page of plain names, on the same elements."""
        self.assertEqual(attribute_names(page) - attribute_names(plain_page), set())
        self.assertFalse([name for _, name in attribute_names(page) if name.startswith("on")])

    def test_a_tree_named_like_markup_adds_no_attribute_to_the_report_page(self):
        with tempfile.TemporaryDirectory() as hostile, tempfile.TemporaryDirectory() as plain:
            page = report_page(hostile, HOSTILE_TREE)
            self.assert_no_new_attribute(page, report_page(plain))
        tags = Tags(page)
        # The name is still there, whole, as the figure's and the rows' own text.
        self.assertIn(HOSTILE_TREE, [value for _, name, value in tags.attributes
                                     if name == "data-tree"])
        self.assertIn(HOSTILE_TREE, [value for _, name, value in tags.attributes
                                     if name == "data-key"])
        self.assertIn(html.escape(HOSTILE_TREE), page)

    def test_the_report_page_runs_its_own_script_and_nothing_inline_besides(self):
        with open(os.path.join(support.HERE, "..", "docs", "report", "report.html")) as file:
            tags = Tags(file.read())
        sources = script_sources(tags.policy)
        self.assertNotIn("'unsafe-inline'", sources)
        self.assertEqual(len(tags.scripts), 1)
        digest = base64.b64encode(hashlib.sha256(tags.scripts[0].encode()).digest()).decode()
        self.assertEqual(sources, ["'sha256-%s'" % digest])

    def test_program_names_like_markup_stay_text_on_the_runners_page(self):
        page = run_page.render(three_runs(MARKUP_NAMES[0], MARKUP_NAMES[1] + '" onclick="x()'))
        self.assert_no_new_attribute(page, run_page.render(three_runs("a", "b")))
        self.assertNotIn("<img", page)
        tags = Tags(page)
        self.assertEqual(tags.scripts, [])
        self.assertEqual(script_sources(tags.policy), [])  # default-src 'none': no script at all
        self.assertIn("default-src 'none'", tags.policy)


class PageData(unittest.TestCase):
    def test_json_inside_a_page_holds_no_angle_bracket_and_reads_back_the_same(self):
        data = {"line": "// <!-- old: <script> kept", "label": "-O3 <!--<script></script>",
                "plain": "a < b"}
        page = document.html_page("t", "", "", "x()", data=json.dumps(data))
        island = page[page.index('id="page-data">') + len('id="page-data">'):]
        island = island[:island.index("</script>")]
        self.assertNotIn("<", island)
        self.assertEqual(json.loads(island), data)

    def test_a_code_shared_by_many_builds_is_in_the_page_once(self):
        with open(os.path.join(support.HERE, "..", "docs", "report", "report.json")) as file:
            snapshot = json.load(file)
        codes = {(tree_name, build["identical_code"])
                 for tree_name, tree in snapshot["trees"].items()
                 for build in tree["builds"].values() if build["code"]}
        sizes = []
        for copies in (0, 150, 300):
            model = copy.deepcopy(snapshot)
            builds = model["trees"]["gcc-12"]["builds"]
            for number in range(copies):
                builds["copy%d" % number] = dict(copy.deepcopy(builds["opt"]),
                                                 label="-O2 copy %d" % number)
            data = report_page_data.page_data(model)
            # Its machine code once, however many builds run it.
            self.assertEqual({report_page_data.key_text(key) for key in codes},
                             {key for key, build in data["builds"].items() if build["code"]})
            same = data["builds"]["gcc-12/opt"]["same"]
            # The others of the code named by its first build alone.
            before = sum(1 for name, build in snapshot["trees"]["gcc-12"]["builds"].items()
                         if build["identical_code"] == "opt" and name != "opt")
            self.assertEqual(len(same), copies + before)
            self.assertEqual([key for key, build in data["builds"].items()
                              if build["first"] != key and build["same"]], [])
            sizes.append(len(json.dumps(data)) + len(report_html.grid(data, {}))
                         + len(report_html.heat_map(data)))
        # Each further build costs the page as much as the ones before it did: the page
        # grows with the builds, not with their square.
        first, second = sizes[1] - sizes[0], sizes[2] - sizes[1]
        self.assertLess(abs(second - first), 0.05 * first, sizes)


class Plots(unittest.TestCase):
    def test_a_plot_is_drawn_only_with_a_line_to_draw(self):
        two, one = {1: (1.0, None, None), 2: (2.0, None, None)}, {24: (1.5, 1.4, 1.6)}
        cases = [  # (series' points, the series drawn)
            ([one], []), ([one, one], []), ([two], ["a"]), ([two, one], ["a"]),
            ([one, two], ["b"]), ([], [])]
        for points, drawn in cases:
            with self.subTest(points=[len(p) for p in points]):
                series = [document.Series(name, p) for name, p in zip("ab", points)]
                plot = document.Plot("p", "a plot", series, "n", "ns", image="p.png")
                page = document.html_body([plot])
                self.assertEqual(re.findall(r'<g class="series" data-series="(\w)"', page), drawn)
                self.assertEqual("<figure" in page, bool(drawn))
                self.assertEqual("](p.png)" in document.markdown([plot]), bool(drawn))
                # As a panel of another plot: the same rule.
                outer = document.Plot("o", "outer", [], "n", "ns", panels=[plot])
                self.assertEqual("<figure" in document.html_body([outer]), bool(drawn))


class Markdown(unittest.TestCase):
    def test_a_table_of_names_like_markup_is_read_as_text(self):
        rows = [[name, "1"] for name in MARKUP_NAMES]
        table = document.Table("names", ["program", "runs"], rows, "lr")
        text = document.markdown([table, document.Paragraph([document.Code(COMMAND)])])
        lines = text.splitlines()
        # Every row has the columns of the header: no | of a name split a cell.
        cells = [len(re.split(r"(?<!\\)\|", line)) for line in lines if line.startswith("|")]
        self.assertEqual(set(cells), {4})
        self.assertNotRegex(text, r"(?<!\\)<")
        for raw in ("**bold**", "[a](b)", "_under_"):
            self.assertNotIn(raw, text)
        for escaped in (r"\<img src=x\>", r"\*\*bold\*\*", r"\[a\](b)", r"\_under\_"):
            self.assertIn(escaped, text)
        # The code span's fence is longer than any run of backticks in it.
        span = lines[-1]
        fence = re.match("`+", span).group()
        self.assertGreater(len(fence), max(map(len, re.findall("`+", COMMAND))))
        self.assertTrue(span.endswith(fence))
        self.assertEqual(span[len(fence):-len(fence)].strip(), COMMAND)

    def test_the_runners_markdown_escapes_program_names_and_commands(self):
        data = three_runs("[a](b)", "<img src=x>")
        data["provenance"]["compile_commands"]["[a](b)"] = COMMAND
        text = run_markdown.render(data).replace(run_markdown.MARK, "")
        self.assertNotRegex(text, r"(?<!\\)<")
        self.assertNotIn("[a](b)", text)
        row = next(line for line in text.splitlines() if line.startswith(r"| \[a\](b) | ``"))
        self.assertIn(COMMAND, row)


class Picture(unittest.TestCase):
    def test_a_plots_picture_holds_names_like_markup_as_its_own_text(self):
        # The picture report.md links to: a file of its own, read as XML by whatever opens it.
        long_name = "; ".join("gcc-%d -O2/-O3/-Os" % version for version in range(10, 30))
        names = MARKUP_NAMES + (HOSTILE_TREE, "a & b ]]> <!-- c")
        plot = document.Plot("calls", "calls of <b>fibonacci</b>", [
            document.Series(name, {20: (100.0 + k, None, None), 21: (160.0 + k, 150.0, 170.0)})
            for k, name in enumerate(names + (long_name,))], "n", "real calls", image="calls.svg")
        root = ElementTree.fromstring(svg_plot.picture(plot))
        svg = "{http://www.w3.org/2000/svg}"
        self.assertEqual(root.tag, svg + "svg")
        # One line of the drawing and one line of the key for each series, by its whole name.
        groups = [g.get("data-series") for g in root.iter(svg + "g") if g.get("class") == "series"]
        self.assertEqual(groups, list(names) + [long_name])
        texts = [t.text for t in root.iter(svg + "text")]
        for name in names:
            self.assertIn(name, texts)
        # A long name goes on over lines of the key, whole.
        self.assertIn(long_name, " ".join(texts))
        self.assertIn("calls of <b>fibonacci</b>", texts)
        tags = {element.tag[len(svg):] for element in root.iter()}
        self.assertLessEqual(tags, {"svg", "title", "desc", "style", "rect", "line", "text", "g",
                                    "path", "circle", "polyline"})
        # Every key's line is inside the picture.
        width, height = map(float, root.get("viewBox").split()[2:])
        for line in root.iter(svg + "text"):
            self.assertLessEqual(float(line.get("y", 0)), height)
        self.assertGreaterEqual(width, 40 + 6 * max(map(len, names)))
        self.assertLess(width, 40 + 6.2 * len(long_name))

    def test_a_plot_without_a_point_has_no_picture(self):
        plot = document.Plot("calls", "calls", [document.Series("none", {})], "n", "calls")
        self.assertEqual(svg_plot.picture(plot), "")


class Text(unittest.TestCase):
    def test_a_name_with_control_characters_or_wide_ones_keeps_the_lines(self):
        cases = {"a newline": "fib\nonacci_opt", "an escape": "fib\x1b[2Jopt",
                 "a mark turning the line right to left": "fib\u202etpo",
                 "a line separator": "fib\u2028onacci_opt",
                 "wide characters": "フィボナッチ最適化プログラム版",
                 "a long wide name": "斐" * 50}
        for title, name in cases.items():
            with self.subTest(title):
                data = three_runs(name, "fibonacci_noopt")
                for details in (False, True):
                    text = run_summary.render(data, details)
                    lines = text.splitlines()
                    self.assertEqual([line for line in lines if width(line) > 80], [])
                    self.assertEqual([c for c in text if unicodedata.category(c) in
                                      ("Cf", "Zl", "Zp") or unicodedata.category(c) == "Cc"
                                      and c != "\n"], [])
                    self.assertFalse([line for line in lines if line.startswith("onacci_opt")])
                    if "\n" in name:
                        self.assertIn("fib\\nonacci_opt", text)
                # The answer still lines its sentences up after the names.
                answer = text[text.index("== Summary =="):]
                self.assertIn("figure 33.212 s", answer)


if __name__ == "__main__":
    support.main()
