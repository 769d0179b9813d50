#!/usr/bin/env python3
"""The packages of tools/ keep the data flowing one way, measure -> model ->
render: a module of the numbers imports no measuring and no rendering, and a
renderer measures nothing. Read from each module's imports, nothing run: every
module of a package is imported through its package, so the layer is in the
import itself."""

import ast
import os
import tempfile
import unittest

import support

FORBIDDEN = {"model": ("measure", "render", "terminal"), "render": ("measure", "terminal"),
             "measure": ("render",), "terminal": ("measure", "render")}


def modules(folder):
    """{module name: its path} of one folder of tools/."""
    path = os.path.join(support.TOOLS, folder)
    return {name[:-3]: os.path.join(path, name) for name in sorted(os.listdir(path))
            if name.endswith(".py") and not name.startswith("__")}


def imported(path):
    """The names of the modules a file imports, wherever in it."""
    with open(path) as file:
        tree = ast.parse(file.read(), path)
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
            names.add(node.module.split(".")[0])
    return names


def every_module():
    """(folder, name, path) of every module of tools/, its commands included."""
    for folder in ("", "files", "measure", "model", "render", "terminal"):
        for name, path in modules(folder).items():
            yield folder, name, path


class Layout(unittest.TestCase):
    def test_the_numbers_and_their_renderings_import_no_later_stage(self):
        for folder, banned in FORBIDDEN.items():
            for name, path in modules(folder).items():
                with self.subTest(module="%s/%s" % (folder, name)):
                    self.assertFalse(imported(path) & set(banned),
                                     "%s/%s.py imports from %s" % (folder, name, banned))

    def test_a_packaged_module_is_imported_through_its_package(self):
        # A bare import would hide the layer from the check above.
        packaged = {name for folder in ("files", "measure", "model", "render", "terminal") for name in modules(folder)}
        for folder, name, path in every_module():
            with self.subTest(module="%s/%s" % (folder or "tools", name)):
                self.assertFalse(imported(path) & packaged)

    def test_each_module_lives_in_one_place(self):
        seen = {}
        for folder in ("", "files", "measure", "model", "render", "terminal"):
            for name in modules(folder):
                self.assertNotIn(name, seen, "%s in both %s/ and %s/" % (name, seen.get(name),
                                                                          folder or "tools"))
                seen[name] = folder or "tools"

    def test_an_import_is_seen_wherever_it_is(self):
        # A renderer that measured in a function, late, or by a from-import is still caught.
        with tempfile.NamedTemporaryFile("w", suffix=".py") as file:
            file.write("import os, model.report_view as view\nfrom render import code_files\n"
                       "def later():\n    try:\n        from measure.objdump import read\n"
                       "    except ImportError:\n        pass\n")
            file.flush()
            self.assertEqual(imported(file.name), {"os", "model", "render", "measure"})


if __name__ == "__main__":
    unittest.main()
