#!/usr/bin/env python3
"""The report's folder against what is not the report's: a marker naming files
elsewhere, links, a second report at once, a re-run that fails and one that is
interrupted. Each is refused or stopped with one line, and the earlier report,
like everything else, is left as it was. No compiler is built: a failing or a
sleeping fake one stands in."""

import os
import shutil
import signal
import tempfile

import support
import printable
from files import report_folder

FAILING = "#!/bin/sh\nexit 1\n"
SLEEPING = "#!/bin/sh\necho $$ > %s\nexec sleep 60\n"


class Folder(support.ToolTestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="report-folder-")
        self.addCleanup(shutil.rmtree, self.work)
        self.out = os.path.join(self.work, "report")
        self.victim = os.path.join(self.work, "victim")
        with open(self.victim, "w") as file:
            file.write("not the report's\n")
        earlier = report_folder.prepare(self.out)
        for name in ("report.md", "code/gcc-12-opt.txt"):
            with open(earlier.file(name), "w") as file:
                file.write("the earlier report's %s\n" % name)
        earlier.finish()
        self.tools = os.path.join(self.work, "bin")
        os.makedirs(self.tools)
        with open(os.path.join(self.tools, "g++-99"), "w") as file:
            file.write(FAILING)
        os.chmod(os.path.join(self.tools, "g++-99"), 0o755)
        self.before = self.contents()

    def contents(self):
        """{path: text} of every file under the work folder, links as where they lead."""
        found = {}
        for folder, folders, files in os.walk(self.work):
            for name in folders + files:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    found[path] = "-> " + os.readlink(path)
                elif name in files:
                    with open(path, errors="replace") as file:
                        found[path] = file.read()
        return found

    def report(self, *arguments, env=None, compilers="gcc-99"):
        """The report on a fake compiler, which the bad folders keep it from ever running."""
        tools = self.tools
        return support.run_tool("report", ["--quick", "--compilers", compilers, "--build-root",
                                           os.path.join(self.work, "trees")] + list(arguments),
                                env=dict({"PATH": tools + os.pathsep + os.environ["PATH"]},
                                         **(env or {})))

    def mark(self, *names):
        with open(os.path.join(self.out, report_folder.MARKER), "w") as file:
            file.write("\n".join((report_folder.HEADER,) + names) + "\n")
        self.before = self.contents()

    def test_a_marker_naming_anything_but_its_own_files_is_refused(self):
        os.symlink(self.victim, os.path.join(self.out, "link.md"))
        for entry in (self.victim, "../victim", "code/../../victim", "link.md", "code", "./report.md",
                      "code//gcc-12-opt.txt"):
            with self.subTest(entry=entry):
                self.mark("report.md", entry)
                result = self.report("--out", self.out)
                self.assert_refused(result, "report", "lists %r, which is not a plain file inside"
                                    % entry)
                self.assertIn("nothing removed", result.stderr)
                self.assertEqual(self.contents(), self.before)

    def test_a_link_in_the_folder_is_never_followed(self):
        elsewhere = os.path.join(self.work, "elsewhere")
        os.makedirs(elsewhere)
        with open(os.path.join(elsewhere, "gcc-12-opt.txt"), "w") as file:
            file.write("the user's\n")
        linked_out = os.path.join(self.work, "linked")
        os.symlink(self.out, linked_out)
        cases = [  # what is made, --out, the link named
            (lambda: os.symlink(elsewhere, os.path.join(self.out, "plots")), self.out,
             os.path.join(self.out, "plots")),
            (lambda: os.symlink(self.victim, os.path.join(self.out, "notes")), self.out,
             os.path.join(self.out, "notes")),
            (lambda: None, linked_out, linked_out),
            (lambda: os.symlink(elsewhere, self.out + ".partial"), self.out, self.out + ".partial"),
        ]
        for make, out, named in cases:
            with self.subTest(link=named):
                make()
                try:
                    before = self.contents()
                    result = self.report("--out", out)
                    self.assert_refused(result, "report", "%s is a symbolic link, which the "
                                        "report never follows" % named)
                    self.assertEqual(self.contents(), before)
                finally:
                    if named != linked_out:
                        os.remove(named)

    def test_a_second_report_into_the_same_folder_refuses_naming_the_first(self):
        first = report_folder.prepare(self.out)  # this test is the first report
        result = self.report("--out", self.out)
        self.assert_refused(result, "report", "another report is being written into %s.partial "
                            "(pid %d, since " % (self.out, os.getpid()))
        first.abandon()
        self.assertEqual({p: t for p, t in self.contents().items() if ".partial" not in p},
                         self.before)

    def test_a_second_report_on_the_same_build_root_refuses_naming_the_first(self):
        trees = os.path.join(self.work, "trees")
        first = report_folder.BuildRootLock(trees)  # this test is the first report
        other_out = os.path.join(self.work, "other")
        for options in (["--out", other_out], ["--build-only"]):
            with self.subTest(options=options):
                result = self.report(*options)
                self.assert_refused(result, "report", "--build-root %s: another report is "
                                    "building its trees there (pid %d, since " % (
                                        trees, os.getpid()))
                self.assertEqual(os.listdir(trees), [report_folder.LOCK])
                self.assertFalse(os.path.lexists(other_out))
                self.assertFalse(os.path.lexists(other_out + ".partial"))
        first.lock.close()
        # Let go, the build root is the next report's.
        result = self.report("--out", other_out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("gcc-99: configuring failed", result.stderr)

    def test_a_build_root_that_cmake_or_ninja_cannot_take_is_refused(self):
        cases = [("a newline", "a\nb", "a newline"), ("a semicolon", "a;b", "';'"),
                 ("a comment", "a#b", "'#'"), ("a variable", "a${x}b", "'$'"),
                 ("an expression", "a$<X>b", "'$', '<', '>'"), ("a quote", 'a"b', "'\"'"),
                 ("a backslash", "a\\b", "'\\'"), ("a bracket", "a[b", "'['"),
                 ("a tab", "a\tb", "a control character (\\x09)")]
        for title, name, words in cases:
            with self.subTest(title):
                root = os.path.join(self.work, name)
                result = self.report("--out", self.out, "--build-root", root)
                self.assert_refused(result, "report", "--build-root %s holds %s, which CMake "
                                    "or ninja cannot take in a tree's path" % (
                                        printable.shown(root), words))
                self.assertEqual(self.contents(), self.before)
                self.assertFalse(os.path.lexists(root))
                self.assertFalse(os.path.lexists(self.out + ".partial"))
        # A space, a quote of the shell's, '&' and '*' are taken as they are: the fake
        # compiler is what fails.
        result = self.report("--out", self.out, "--build-root",
                             os.path.join(self.work, "a b'c&d*e"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("gcc-99: configuring failed", result.stderr)

    def test_a_failing_rerun_keeps_the_earlier_report_and_names_the_log(self):
        result = self.report("--out", self.out)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        configure_log = os.path.join(self.work, "trees", "gcc-99.log")
        partial = self.out + ".partial"
        self.assertEqual(lines[0], "report: no native compiler's tree could be built: gcc-99: "
                         "configuring failed (see %s); the commands run and what they said: "
                         "%s; the report in %s is as it was"
                         % (configure_log, os.path.join(partial, "report.log"), self.out))
        self.assertTrue(os.path.getsize(configure_log))
        now = self.contents()
        self.assertEqual({p: t for p, t in now.items() if p.startswith(self.out + os.sep)},
                         {p: t for p, t in self.before.items() if p.startswith(self.out + os.sep)})
        self.assertEqual(sorted(os.listdir(partial)),
                         sorted([report_folder.MARKER, report_folder.LOCK, "report.log"]))
        with open(os.path.join(partial, "report.log")) as file:
            self.assertIn("+ cmake --preset benchmark", file.read())
        # The leftovers are the next run's to reuse.
        again = self.report("--out", self.out)
        self.assertEqual(again.returncode, 1, again.stderr)

    def test_an_interrupt_on_a_terminal_ends_the_builds_and_keeps_the_earlier_report(self):
        tools = os.path.join(self.work, "slow-bin")
        os.makedirs(tools)
        pid_file = os.path.join(self.work, "compiler.pid")
        with open(os.path.join(tools, "g++-98"), "w") as file:
            file.write(SLEEPING % pid_file)
        os.chmod(os.path.join(tools, "g++-98"), 0o755)
        terminal = support.Terminal(support.tool("report") + [
            "--quick", "--compilers", "gcc-98", "--out", self.out,
            "--build-root", os.path.join(self.work, "trees")],
            env={"PATH": tools + os.pathsep + os.environ["PATH"], "TERM": "xterm"})
        compiler = support.read_pid(pid_file)
        terminal.read_until(rb"report: building the compilers' trees, 0 of 1 done")
        terminal.process.send_signal(signal.SIGINT)
        status, output, errors = terminal.finish()
        self.assertEqual(status, 130, errors)
        self.assertEqual(errors.splitlines(), [
            "report: interrupted by SIGINT; the commands run and what they said: %s; the report "
            "in %s is as it was" % (os.path.join(self.out + ".partial", "report.log"), self.out)])
        self.assertNotIn("+ cmake", output)  # the trace is in the log
        self.assertTrue(output.endswith("\r\x1b[K"), repr(output[-80:]))  # the line cleared
        self.assertFalse(support.alive(compiler))
        self.assertEqual({p: t for p, t in self.contents().items() if p.startswith(self.out + os.sep)},
                         {p: t for p, t in self.before.items() if p.startswith(self.out + os.sep)})


if __name__ == "__main__":
    support.main()
