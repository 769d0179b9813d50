#!/usr/bin/env python3
"""The code the report times: small programs compiled here, their fibonacci read
from the binary with the piece GCC splits off it, refused where it calls or
refers to anything outside what is copied, one code for the very same bytes;
and the real timing harness, built here, running it at its four placements,
refusing code that computes something else."""

import collections
import os
import shutil
import subprocess
import tempfile
import unittest

import support
from measure import pe_function
from measure import timed_code
from model import report_builds

CXX = shutil.which("g++") or shutil.which("c++")
NATIVE = pe_function.Tools(shutil.which("objdump"), shutil.which("nm"))
SOURCE_DIR = os.path.dirname(support.HERE)
HARNESS = os.path.join(SOURCE_DIR, "timing_harness", "fibonacci_timing.cpp")
# The harness reads code files as the runner of Windows code does, through its header.
CODE_FILE_DIR = os.path.join(SOURCE_DIR, "windows_code_runner")
# GCC puts the trap, a block that never runs, into a piece of its own: fibonacci.cold.
SPLIT = """#include <cstdint>
std::uint32_t fibonacci(std::int32_t n)
{
    if (n > 1000000) {
        __builtin_trap();
    }
    return n < 2 ? static_cast<std::uint32_t>(n) : fibonacci(n - 1) + fibonacci(n - 2);
}
int main() { return static_cast<int>(fibonacci(5)) - 5; }
"""
CALLS_OUT = """#include <cstdint>
__attribute__((noinline)) std::uint32_t base(std::int32_t n) { return static_cast<std::uint32_t>(n); }
std::uint32_t fibonacci(std::int32_t n) { return n < 2 ? base(n) : fibonacci(n - 1) + fibonacci(n - 2); }
int main() { return static_cast<int>(fibonacci(5)) - 5; }
"""
TABLE = """#include <cstdint>
const std::uint32_t small[] = {0, 1, 1, 2, 3, 5, 8};
std::uint32_t fibonacci(std::int32_t n) { return n < 7 ? small[n] : fibonacci(n - 1) + fibonacci(n - 2); }
int main() { return static_cast<int>(fibonacci(5)) - 5; }
"""
Build = collections.namedtuple("Build", "name")


class Tree:
    def __init__(self, name, binaries):
        self.name, self.windows, self.tools = name, False, NATIVE
        self.binaries = binaries
        self.builds = [Build(level) for level in binaries]

    def binary(self, build):
        return self.binaries[build.name]


@unittest.skipUnless(CXX and NATIVE.objdump and NATIVE.nm, "needs g++ and binutils")
class TimedCode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="timed-code-")
        cls.harness = cls.compile(None, "-O2", HARNESS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    @classmethod
    def compile(cls, source, level, path=None):
        if path is None:
            path = os.path.join(cls.work, "source-%d.cpp" % abs(hash(source)))
            with open(path, "w") as file:
                file.write(source)
        out = os.path.join(cls.work, "%s%s" % (os.path.basename(path), level))
        subprocess.run([CXX, level, "-std=c++20", "-I", CODE_FILE_DIR, path, "-o", out], check=True)
        return out

    def time(self, codes, seconds="0.05"):
        """The harness's output on codes [(bytes, entry)]: (status, lines, standard error)."""
        arguments = []
        for index, (code, entry) in enumerate(codes):
            path = os.path.join(self.work, "code-%d.bin" % index)
            with open(path, "wb") as file:
                file.write(code)
            arguments += [path, "%x" % entry]
        out = os.path.join(self.work, "slices.txt")
        if os.path.exists(out):
            os.remove(out)
        result = subprocess.run([self.harness, out, "20", seconds, "1", "7"] + arguments,
                                capture_output=True, text=True)
        lines = []
        if os.path.exists(out):
            with open(out) as file:
                lines = [line.split() for line in file]
        return result.returncode, lines, result.stderr

    def test_split_code_is_copied_whole_and_runs_at_four_placements(self):
        binary = self.compile(SPLIT, "-O2")
        symbols = {name: address for address, (name, _) in timed_code._symbols(NATIVE.nm, binary).items()}
        code = timed_code.native(binary, NATIVE)
        pieces = [a for n, a in symbols.items() if n.startswith(timed_code.MANGLED)]
        self.assertEqual(code.entry, symbols[timed_code.MANGLED] - min(pieces))
        if len(pieces) == 1:
            self.skipTest("this g++ split no piece off fibonacci")
        status, lines, errors = self.time([(code.code, code.entry), (code.code, code.entry)])
        self.assertEqual(status, 0, errors)
        entries = [line for line in lines if line[0] == "entry"]
        self.assertEqual([(e[1], e[2]) for e in entries],
                         [(c, p) for c in "01" for p in ("0", "16", "32", "48")])
        self.assertEqual([int(e[3], 16) % 64 for e in entries], [0, 16, 32, 48] * 2)
        self.assertEqual(len({e[3] for e in entries}), 8)
        slices = [line for line in lines if line[0] == "slice"]
        self.assertEqual(len(slices) % 8, 0)
        self.assertGreaterEqual(len(slices), 8)
        for start in range(0, len(slices), 8):  # every copy once in each pass
            self.assertEqual(sorted((s[3], s[4]) for s in slices[start:start + 8]),
                             sorted((e[1], e[2]) for e in entries))
        self.assertTrue(all(int(s[5]) > 0 for s in slices))
        self.assertEqual(lines[-1][0], "processor")

    def test_code_that_refers_outside_itself_is_refused_by_its_instruction(self):
        for source, words in ((CALLS_OUT, "jumps or calls out of fibonacci"),
                              (TABLE, "refers to data outside fibonacci")):
            with self.subTest(words=words):
                binary = self.compile(source, "-O1")
                with self.assertRaises(pe_function.Refused) as refused:
                    timed_code.native(binary, NATIVE)
                self.assertIn(words, str(refused.exception))
                self.assertIn("the instruction at 0x", str(refused.exception))

    def test_the_very_same_bytes_in_two_trees_are_one_code_and_a_refusal_is_kept(self):
        first, again = self.compile(SPLIT, "-O1"), self.compile(SPLIT, "-Os")
        copy = os.path.join(self.work, "copy")
        shutil.copy(first, copy)
        builds = report_builds.Builds.__new__(report_builds.Builds)
        builds.all = [(tree, build) for tree in (
            Tree("a", {"O1": first, "Os": again}),
            Tree("b", {"O1": copy, "O0": self.compile(CALLS_OUT, "-O1")})) for build in tree.builds]
        codes, refused = timed_code.distinct(builds)
        self.assertEqual(list(refused), [("b", "O0")])
        self.assertIn("jumps or calls out of fibonacci", refused[("b", "O0")])
        self.assertEqual([c.builds for c in codes.values()],
                         [[("a", "O1"), ("b", "O1")], [("a", "Os")]])
        self.assertEqual([c.id for c in codes.values()], [c.sha256[:12] for c in codes.values()])

    def test_the_harness_refuses_code_that_computes_something_else(self):
        identity = bytes.fromhex("89f8c3")  # mov %edi,%eax; ret: fibonacci(n) = n
        status, lines, errors = self.time([(identity, 0)])
        self.assertEqual((status, lines), (1, []))
        self.assertIn("gives fibonacci(2) = 2, not 1", errors)
        status, _, errors = self.time([(identity, 3)])
        self.assertEqual(status, 2)
        self.assertIn("its entry", errors)


if __name__ == "__main__":
    unittest.main()
