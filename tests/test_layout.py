#!/usr/bin/env python3
"""The layers of tools/ keep the data flowing one way, measure -> model ->
render, each layer importing only those it may: the shared modules of tools/
itself nothing but each other, files/ (file safety) nothing of the numbers,
model/ no measuring, terminal or rendering, terminal/ no measuring or
rendering, render/ no measuring or terminal, measure/ no rendering; only a
command imports them all, and no one imports a command. Read from each
module's imports, nothing run: every module of a package is imported through
its package, so the layer is in the import itself. And no import runs a
program: a tool's --help needs no cmake."""

import ast
import os
import subprocess
import sys
import tempfile
import unittest

import support

SHARED = "shared"  # the modules of tools/ itself that serve every layer
COMMAND = "command"  # a tool's command line: run_benchmark.py, run_whole.py, report.py, compare.py,
# machines.py
PACKAGES = ("files", "measure", "model", "render", "terminal")
# What each layer may import of tools/, besides itself.
MAY_IMPORT = {
    SHARED: set(),
    "files": {SHARED},
    "model": {SHARED, "files"},
    "terminal": {SHARED, "model"},
    "render": {SHARED, "files", "model"},
    "measure": {SHARED, "files", "model", "terminal"},
    COMMAND: {SHARED, "files", "measure", "model", "render", "terminal"},
}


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


def is_command(path):
    with open(path) as file:
        return 'if __name__ == "__main__":' in file.read()


def layer_of_top(path):
    return COMMAND if is_command(path) else SHARED


def every_module():
    """(layer, name, path) of every module of tools/, its commands included."""
    for name, path in modules("").items():
        yield layer_of_top(path), name, path
    for folder in PACKAGES:
        for name, path in modules(folder).items():
            yield folder, name, path


def layers_named():
    """{a name an import may give: its layer}: the packages, and the modules of tools/."""
    found = {folder: folder for folder in PACKAGES}
    found.update({name: layer_of_top(path) for name, path in modules("").items()})
    return found


class Layout(unittest.TestCase):
    def test_every_folder_of_tools_is_a_known_layer(self):
        folders = {entry for entry in os.listdir(support.TOOLS)
                   if os.path.isdir(os.path.join(support.TOOLS, entry)) and entry != "__pycache__"}
        self.assertEqual(folders, set(PACKAGES))
        commands = {name for layer, name, _ in every_module() if layer == COMMAND}
        self.assertEqual(commands, {"run_benchmark", "run_whole", "report", "compare", "machines"})

    def test_each_layer_imports_only_the_layers_before_it(self):
        named = layers_named()
        for layer, name, path in every_module():
            with self.subTest(module="%s/%s" % (layer, name)):
                against = {"%s (%s)" % (module, named[module]) for module in imported(path)
                           if module in named and named[module] != layer
                           and named[module] not in MAY_IMPORT[layer]}
                if layer == COMMAND:  # a command is no layer: none imports another
                    against |= {module for module in imported(path)
                                if named.get(module) == COMMAND and module != name}
                self.assertFalse(against, "%s imports against the flow: %s"
                                 % (os.path.relpath(path, support.TOOLS), ", ".join(sorted(against))))

    def test_a_packaged_module_is_imported_through_its_package(self):
        # A bare import would hide the layer from the check above.
        packaged = {name for folder in PACKAGES for name in modules(folder)}
        for layer, name, path in every_module():
            with self.subTest(module="%s/%s" % (layer, name)):
                self.assertFalse(imported(path) & packaged)

    def test_each_module_lives_in_one_place(self):
        seen = {}
        for folder in ("",) + PACKAGES:
            for name in modules(folder):
                self.assertNotIn(name, seen, "%s in both %s/ and %s/" % (name, seen.get(name),
                                                                          folder or "tools"))
                seen[name] = folder or "tools"

    def test_an_import_is_seen_wherever_it_is(self):
        # A renderer that measured in a function, late, or by a from-import is still caught.
        with tempfile.NamedTemporaryFile("w", suffix=".py") as file:
            file.write("import os, model.report_builds as builds\nfrom render import code_files\n"
                       "def later():\n    try:\n        from measure.objdump import read\n"
                       "    except ImportError:\n        pass\n")
            file.flush()
            self.assertEqual(imported(file.name), {"os", "model", "render", "measure"})

    def test_the_rules_hold_no_circle(self):
        # Were two layers each allowed the other, the flow would have no direction.
        for layer, allowed in MAY_IMPORT.items():
            for other in allowed:
                with self.subTest(layer=layer, other=other):
                    self.assertNotIn(layer, MAY_IMPORT[other])


class NoImportRunsAProgram(unittest.TestCase):
    """With nothing on the PATH, cmake included, every module imports and every tool's --help
    answers: the project's facts are read from CMake when first needed, never on import."""

    def setUp(self):
        self.empty = tempfile.TemporaryDirectory()
        self.addCleanup(self.empty.cleanup)
        self.env = dict(os.environ, PATH=self.empty.name)

    def test_every_module_imports(self):
        names = ["%s%s" % (layer + "." if layer in PACKAGES else "", name)
                 for layer, name, _ in every_module() if layer != COMMAND]
        done = subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, %r)\n"
                               "for name in sys.argv[1:]: __import__(name)" % support.TOOLS]
                              + names, env=self.env, capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_each_tools_help_needs_no_cmake(self):
        for command in ("run_benchmark", "report", "compare"):
            with self.subTest(command=command):
                done = support.run_tool(command, ["--help"], env=self.env)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertTrue(done.stdout.startswith("usage: "), done.stdout[:200])


if __name__ == "__main__":
    support.main()
