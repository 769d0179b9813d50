#!/usr/bin/env python3
"""Each tool's --help against its own parser: every option there with its help,
no option named that the parser does not have, and nothing named that the tools
no longer hold."""

import re
import unittest
from unittest import mock

import support
import command_line
import compare
import machines
import report
import run_benchmark
import run_whole

TOOLS = {"run_benchmark": run_benchmark.main, "compare": compare.main, "report": report.main,
         "machines": machines.main, "run_whole": run_whole.main}
# What the tools once held and no longer do: a help that names them is out of date.
GONE = ("Google Benchmark", "microbenchmark", "gnuplot", "PNG", "libbenchmark")
OTHERS = {"--version"}  # another program's option that a help names: the compiler's


class Caught(BaseException):
    """Stops a tool at its parse, past any handler of its own."""


def parser_of(main):
    """The parser that a tool's main builds, caught as it would parse."""
    caught = []

    def parse_args(parser, *arguments, **options):
        caught.append(parser)
        raise Caught()

    with mock.patch.object(command_line.Parser, "parse_args", parse_args):
        try:
            main([])
        except Caught:
            pass
    return caught[0]


class Help(unittest.TestCase):
    def test_every_tools_help_is_its_parsers(self):
        for name, main in TOOLS.items():
            with self.subTest(tool=name):
                parser = parser_of(main)
                result = support.run_tool(name, ["--help"])
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                text = result.stdout
                options = {option for action in parser._actions for option in action.option_strings}
                for action in parser._actions:
                    if action.dest == "help":
                        continue
                    what = "/".join(action.option_strings) or action.dest
                    # Documented: shown, and with words of its own.
                    self.assertTrue(action.help and action.help.strip(), what)
                    for option in action.option_strings:
                        self.assertRegex(text, r"(?m)^  +%s\b" % re.escape(option), what)
                # Every option the text names anywhere, the description too, is the parser's.
                named = set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", text))
                self.assertEqual(sorted(named - options - OTHERS), [])
                for gone in GONE:
                    self.assertNotIn(gone.lower(), text.lower(), gone)


if __name__ == "__main__":
    support.main()
