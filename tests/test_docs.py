#!/usr/bin/env python3
"""The docs hold together: every link between them reaches a file and a heading that
exist, every row of the fault table in tests/README.md names tests that exist, so
that a test renamed or removed shows here rather than leaving a fault unproved, and
docs/report.md's table of the model is the schema's, object for object and field for
field."""

import ast
import glob
import os
import re
import unittest

import shape_fields
import support
from model import json_shape

ROOT = os.path.dirname(support.HERE)
DOCS = ["README.md", "BUILDING.md", "HACKING.md", os.path.join("tests", "README.md")] + sorted(
    os.path.relpath(path, ROOT) for path in glob.glob(os.path.join(ROOT, "docs", "*.md")))


def read(path):
    with open(os.path.join(ROOT, path)) as file:
        return file.read()


def anchors(text):
    """The anchors a Markdown text's headings get: lower case, punctuation but - and _ dropped,
    spaces as -; fenced code left out."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
            for heading in re.findall(r"^#+ (.+)$", text, re.M)}


def links(text):
    """The relative links of a Markdown text, code spans and fenced code left out."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    text = re.sub(r"`[^`\n]*`", "", text)
    return [target for target in re.findall(r"\]\(([^)\s]+)\)", text)
            if not re.match(r"[a-z]+:", target)]


def broken(path, text):
    """Each link of text, a doc at path, that reaches no file or no heading."""
    found = []
    for target in links(text):
        name, _, anchor = target.partition("#")
        aim = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        if not os.path.exists(os.path.join(ROOT, aim)):
            found.append(target)
        elif anchor and aim.endswith(".md") and anchor not in anchors(text if aim == path else read(aim)):
            found.append(target)
    return found


def test_names():
    """Every test file's tests as 'file Class.method', and the suite's ctest names."""
    names = set()
    for path in glob.glob(os.path.join(support.HERE, "test_*.py")):
        with open(path) as file:
            tree = ast.parse(file.read())
        for node in tree.body:
            if isinstance(node, ast.ClassDef):
                names |= {"%s %s.%s" % (os.path.basename(path), node.name, item.name)
                          for item in node.body
                          if isinstance(item, ast.FunctionDef) and item.name.startswith("test")}
    with open(os.path.join(support.HERE, "CMakeLists.txt")) as file:
        names |= {"ctest " + name for name in re.findall(r"add_test\(NAME (\S+)", file.read())}
    return names


def model_table_faults(text, rows):
    """What is wrong with the table of the model in text against rows, the schema's [(field,
    its fields)]: a row the schema has not, or has otherwise, one it has that the table lacks,
    a row without words; each in a line."""
    documented = shape_fields.documented_rows(text)
    faults = ["no such object in the schema: %s" % field
              for field, _, _ in documented if field not in dict(rows)]
    faults += ["not in the table: %s" % field
               for field, _ in rows if field not in {row[0] for row in documented}]
    for field, fields, words in documented:
        if field in dict(rows) and fields != dict(rows)[field]:
            faults.append("%s holds %s, not %s" % (field, dict(rows)[field], fields))
        if not words:
            faults.append("%s has no words" % field)
    if not faults and [row[0] for row in documented] != [field for field, _ in rows]:
        faults.append("the rows are not in the schema's order")
    return faults


def proofs(cell):
    """The tests a fault row's last cell names: '`file` Class.method; Class.method' (the file
    stands until another is named), or 'ctest `name`'."""
    named, file = [], None
    for item in cell.split(";"):
        item = item.strip()
        ctest = re.fullmatch(r"ctest `([^`]+)`", item)
        if ctest:
            named.append("ctest " + ctest.group(1))
            continue
        match = re.fullmatch(r"(?:`([^`]+)` )?(\w+\.\w+)", item)
        if not match or not (match.group(1) or file):
            named.append("unreadable: %r" % item)
            continue
        file = match.group(1) or file
        named.append("%s %s" % (file, match.group(2)))
    return named


class Links(unittest.TestCase):
    def test_every_link_between_the_docs_reaches_its_file_and_heading(self):
        for path in DOCS:
            with self.subTest(doc=path):
                self.assertEqual(broken(path, read(path)), [])

    def test_a_broken_link_is_found(self):
        # A link to a missing file, to a missing heading, and to a heading there.
        text = ("# Top part\n\n[a](nowhere.md) [b](#no-such) [c](#top-part) [d](HACKING.md#layout)"
                " `[e](in-code.md)` [f](https://example.org/x)\n")
        self.assertEqual(broken("README.md", text), ["nowhere.md", "#no-such"])


class FaultTable(unittest.TestCase):
    def test_each_fault_names_the_tests_that_prove_it_and_they_exist(self):
        text = read(os.path.join("tests", "README.md"))
        table = text[text.index("\n## Faults"):]
        rows = [line for line in table.splitlines() if line.startswith("| ")][1:]
        self.assertGreater(len(rows), 40)
        known = test_names()
        for row in rows:
            cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", row)[1:-1]]
            with self.subTest(fault=cells[0][:60]):
                self.assertEqual(len(cells), 4, "a row of four cells: fault, what happens, status, proof")
                named = proofs(cells[3])
                self.assertTrue(named)
                self.assertEqual([name for name in named if name not in known], [])

    def test_the_proof_reader(self):
        self.assertEqual(proofs("`test_a.py` A.test_x; B.test_y; `test_b.py` C.test_z; ctest `t`"),
                         ["test_a.py A.test_x", "test_a.py B.test_y", "test_b.py C.test_z", "ctest t"])
        self.assertEqual(proofs("A.test_x"), ["unreadable: 'A.test_x'"])


class ModelTable(unittest.TestCase):
    def test_the_model_table_is_the_schema_of_the_version_the_report_writes(self):
        # Made again by `python3 tests/shape_fields.py --write`, each row's words kept.
        rows = shape_fields.report_rows()
        self.assertIn("`schema_version` %d" % shape_fields.report_model.SCHEMA_VERSION, rows[0][1])
        self.assertGreater(len(rows), 40)
        text = read(os.path.join("docs", "report.md"))
        self.assertEqual(model_table_faults(text, rows), [])
        # The older versions it says are read are those the reader reads.
        words = dict((field, words) for field, _, words in shape_fields.documented_rows(text))
        older = shape_fields.report_model.KIND.versions[:-1]
        self.assertEqual([version for version in older if "`%d`" % version not in words[rows[0][0]]], [])

    def test_a_table_that_differs_from_the_schema_is_found(self):
        schema = [("`a`", "`b` text, `c` {…}"), ("`a.c`", "`d` count?")]
        text = "".join("%s\n\n%s\n\n%s" % (shape_fields.REPORT_TABLE[0], "\n".join(
            [shape_fields.HEADER] + rows), shape_fields.REPORT_TABLE[1]) for rows in [[
                "| `a` | `b` text | words |",  # c dropped
                "| `a.c` | `d` count? | |",  # no words
                "| `a.e` | `f` bool | words |",  # not in the schema
            ]])
        self.assertEqual(model_table_faults(text, schema), [
            "no such object in the schema: `a.e`", "`a` holds `b` text, `c` {…}, not `b` text",
            "`a.c` has no words"])
        text = text.replace("| `a` | `b` text |", "| `a` | `b` text, `c` {…} |").replace(
            "| `a.c` | `d` count? | |", "| `a.c` | `d` count? | words |")
        reordered = text.replace("| `a.e` | `f` bool | words |\n", "")
        self.assertEqual(model_table_faults(reordered, schema[::-1]),
                         ["the rows are not in the schema's order"])
        self.assertEqual(model_table_faults(reordered, schema), [])
        self.assertEqual(model_table_faults(reordered, schema + [("`g`", "`h` text")]),
                         ["not in the table: `g`"])

    def test_the_table_shows_each_kind_of_shape_by_its_words(self):
        rows = shape_fields.object_rows({
            "name": str, "flag": json_shape.Nullable(bool), "n": [json_shape.COUNT],
            "by": json_shape.Names({"time": json_shape.TIME}), "kind": json_shape.Choice("a", "b"),
            "same": {"x": {"share": json_shape.SHARE}, "y": {"share": json_shape.SHARE}},
            "build": shape_fields.report_schema.REF})
        self.assertEqual(rows[:4], [
            ("`report.json`", "`name` text, `flag` bool?, `n` [count], `by` {name: {…}}, `kind` a/b, "
                              "`same` {…}, `build` ref"),
            ("`by.<name>`", "`time` number>0"),
            ("`same`", "`x` {…}, `y` {…}"),
            ("`same.<name>`", "`share` number≥0")])
        self.assertEqual(rows[4][0], "*ref*")


if __name__ == "__main__":
    support.main()
