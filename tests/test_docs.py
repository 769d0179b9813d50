#!/usr/bin/env python3
"""The docs hold together: every link between them reaches a file and a heading that
exist, and every row of the fault table in tests/README.md names tests that exist, so
that a test renamed or removed shows here rather than leaving a fault unproved."""

import ast
import glob
import os
import re
import unittest

import support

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


if __name__ == "__main__":
    support.main()
