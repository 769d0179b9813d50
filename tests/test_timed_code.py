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
from measure import code_reach
from measure import pe_function
from measure import report_timing
from measure import timed_code
from model import report_builds
import project_facts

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
# fibonacci written out in assembly, its body given: a prefix is a .byte before an instruction.
ASSEMBLY = """.text
.globl %(symbol)s
.type %(symbol)s, @function
%(symbol)s:
%(body)s
    ret
.size %(symbol)s, .-%(symbol)s
.globl %(helper)s
%(helper)s:
    ret
.globl %(main)s
%(main)s:
    xor %%eax, %%eax
    ret
%(stack)s
"""
NATIVE_ASSEMBLY = dict(symbol="_Z9fibonaccii", helper="helper", main="main",
                       stack='.section .note.GNU-stack,"",@progbits')
# The same in a 32-bit Windows program, whose symbols have a leading underscore.
WINDOWS_ASSEMBLY = dict(symbol="__Z9fibonaccii", helper="_helper", main="_main", stack="")
MINGW_CXX = shutil.which(project_facts.home_tool("cxx"))
PREFIXES = {"cs": "2e", "ds": "3e", "es": "26", "ss": "36", "fs": "64", "gs": "65", "bnd": "f2",
            "repz": "f3", "addr32": "67", "rex.W": "48", "rex": "40"}
CALLS_RAND = """extern "C" int rand();
unsigned fibonacci(int n) { return n < 2 ? static_cast<unsigned>(rand()) : fibonacci(n - 1) + fibonacci(n - 2); }
int main() { return static_cast<int>(fibonacci(5)) - 5; }
"""
PLAIN = """unsigned fibonacci(int n) { return n < 2 ? static_cast<unsigned>(n) : fibonacci(n - 1) + fibonacci(n - 2); }
int main() { return static_cast<int>(fibonacci(5)) - 5; }
"""
# The same for 64-bit ARM, assembled and linked by Clang for aarch64-linux-gnu with the
# target's binutils, at the static program's address (above the first 64 KiB).
AARCH64_ASSEMBLY = """.text
.globl _Z9fibonaccii
.type _Z9fibonaccii, %%function
_Z9fibonaccii:
%(body)s
    ret
.size _Z9fibonaccii, .-_Z9fibonaccii
.globl helper
helper:
    ret
.globl _start
_start:
    ret
.section .rodata
small: .word 0, 1, 1, 2
.bss
.space 0x20000
.section .note.GNU-stack,"",%%progbits
"""
CLANG = shutil.which("clang++")
AARCH64 = pe_function.Tools(shutil.which("aarch64-linux-gnu-objdump"),
                            shutil.which("aarch64-linux-gnu-nm"))
Build = collections.namedtuple("Build", "name")


class Tree:
    def __init__(self, name, binaries, timing_harness=None):
        self.name, self.windows, self.tools = name, False, NATIVE
        self.binaries, self.timing_harness = binaries, timing_harness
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
    def compile(cls, source, level, path=None, flags=(), suffix=".cpp", compiler=CXX):
        if path is None:
            path = os.path.join(cls.work, "source-%d%s" % (abs(hash(source)), suffix))
            with open(path, "w") as file:
                file.write(source)
        out = os.path.join(cls.work, "%s%s%s.out" % (os.path.basename(path), level, "".join(flags)))
        language = [level, "-std=c++20", "-I", CODE_FILE_DIR] if suffix == ".cpp" else []
        subprocess.run([compiler] + language + [path, "-o", out] + list(flags), check=True)
        return out

    def assembled(self, body, windows=False):
        source = ASSEMBLY % dict(WINDOWS_ASSEMBLY if windows else NATIVE_ASSEMBLY, body=body)
        if windows:  # COFF has no .type or .size
            source = "\n".join(line for line in source.splitlines()
                                if not line.startswith((".type", ".size")))
        return self.compile(source, "", suffix=".s", compiler=MINGW_CXX if windows else CXX)

    def time(self, codes, seconds="1"):
        """The harness's output on codes [(bytes, entry)]: (status, lines, standard error).
        Its seconds count from its start: on a busy machine checking and warming the copies
        may take a good part of a short budget and leave no pass, so the budget is long."""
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
        symbols = {name: address for address, (names, _) in timed_code._symbols(NATIVE.nm, binary).items()
                   for name in names}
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
                with self.assertRaises(code_reach.Refused) as refused:
                    timed_code.native(binary, NATIVE)
                self.assertIn(words, str(refused.exception))
                self.assertIn("the instruction at 0x", str(refused.exception))

    def test_hostile_code_is_refused_by_the_one_check_of_what_may_be_timed(self):
        """Each row: what the code is, its binary, and the words of its refusal (None: it is
        timed). The harness here runs x86-64 code."""
        out_calls = [("%s call out" % name, self.assembled(".byte 0x%s\n call helper" % byte),
                      "refers to a segment" if name in ("fs", "gs") else "calls out of fibonacci")
                     for name, byte in PREFIXES.items()]
        out_jumps = [("%s %s out" % (name, jump),
                      self.assembled(".byte 0x%s\n %s helper" % (byte, jump)),
                      "refers to a segment" if name in ("fs", "gs") else "jumps or calls out")
                     for name, byte in PREFIXES.items() for jump in ("jmp", "je")]
        rows = out_calls + out_jumps + [
            ("i386 code", self.compile(PLAIN, "-O2", flags=("-m32", "-c")),
             "its code is i386, and the harness runs x86-64 code"),
            ("x32 code", self.compile(PLAIN, "-O2", flags=("-mx32", "-c")),
             "its code is x32, and the harness runs x86-64 code"),
            ("notrack jmp through a register", self.assembled("notrack jmp *%rax"),
             "through a register or memory"),
            ("a call through the PLT", self.compile(CALLS_RAND, "-O1"), "calls out of fibonacci"),
            ("a call through the GOT", self.compile(CALLS_RAND, "-O1", flags=("-fno-plt",)),
             "through a register or memory"),
            ("the stack protector's canary", self.compile(PLAIN, "-O1", flags=(
                "-fstack-protector-all",)), "refers to a segment"),
            ("an fs override on a load", self.assembled(".byte 0x64\n mov (%rdi), %eax"),
             "refers to a segment"),
            ("bytes that are no instruction", self.assembled(".byte 0x06"),
             "no instruction objdump could decode"),
            ("a cs call of itself", self.assembled(".byte 0x2e\n call _Z9fibonaccii"), None),
            ("padding of data16 cs nopw", self.assembled(".byte 0x66, 0x66, 0x2e, 0x0f, 0x1f, "
                                                       "0x84, 0, 0, 0, 0, 0"), None),
            ("-fPIC's alias of fibonacci", self.compile(SPLIT, "-O2", flags=("-fPIC",)), None),
        ]
        for what, binary, words in rows:
            with self.subTest(what):
                if words is None:
                    code = timed_code.native(binary, NATIVE, "x86-64")
                    self.assertEqual(code.kind, "x86-64")
                    continue
                with self.assertRaises(code_reach.Refused) as refused:
                    timed_code.native(binary, NATIVE, "x86-64")
                self.assertIn(words, str(refused.exception))
                self.assertIn(binary, str(refused.exception))

    @unittest.skipUnless(MINGW_CXX, "needs MinGW-w64")
    def test_the_windows_code_is_checked_by_the_same_rules(self):
        rows = [("cs call out", ".byte 0x2e\n call _helper", "calls out of fibonacci"),
                ("ds jmp out", ".byte 0x3e\n jmp _helper", "jumps or calls out"),
                ("fs call of itself", ".byte 0x64\n call __Z9fibonaccii", "refers to a segment"),
                ("a cs call of itself", ".byte 0x2e\n call __Z9fibonaccii", None)]
        for what, body, words in rows:
            with self.subTest(what):
                exe = self.assembled(body, windows=True)
                if words is None:
                    self.assertEqual(timed_code.windows(exe, pe_function.MINGW, "i386").kind, "i386")
                    continue
                with self.assertRaises(code_reach.Refused) as refused:
                    timed_code.windows(exe, pe_function.MINGW, "i386")
                self.assertIn(words, str(refused.exception))
        with self.assertRaises(code_reach.Refused) as refused:  # the harness of other code
            timed_code.windows(exe, pe_function.MINGW, "x86-64")
        self.assertIn("its code is i386, and the harness runs x86-64 code", str(refused.exception))

    def test_a_harness_of_another_kind_is_passed_over_and_that_kind_of_code_refused(self):
        # g++-10 that is g++-12 -m32 sorts first: its harness is 32-bit, as is its code.
        m32 = self.compile(SPLIT, "-O2", flags=("-m32",))
        trees = [Tree("gcc-10", {"O2": m32}, m32),
                 Tree("gcc-12", {"O2": self.compile(SPLIT, "-O2")}, self.harness)]
        builds = report_builds.Builds.__new__(report_builds.Builds)
        builds.trees, builds.all = trees, [(t, b) for t in trees for b in t.builds]
        found = report_timing.harnesses(builds)
        self.assertEqual(found, {"native": self.harness})
        codes, refused = timed_code.distinct(builds, report_timing.harness_kinds(found))
        self.assertEqual(list(refused), [("gcc-10", "O2")])
        self.assertIn("its code is i386, and the harness runs x86-64 code", refused[("gcc-10", "O2")])
        self.assertEqual([c.builds for c in codes.values()], [[("gcc-12", "O2")]])
        # With no harness of this machine's kind, the first is used for the code of its kind.
        builds.trees, builds.all = trees[:1], builds.all[:1]
        self.assertEqual(report_timing.harnesses(builds), {"native": m32})
        codes, refused = timed_code.distinct(builds, {"native": "i386"})
        self.assertEqual((len(codes), refused), (1, {}))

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


@unittest.skipUnless(CLANG and AARCH64.objdump and AARCH64.nm,
                     "needs clang++ and binutils-aarch64-linux-gnu")
class Aarch64Code(unittest.TestCase):
    """aarch64's rules of the one check, on real code: each row a fibonacci assembled for
    aarch64 around one instruction, or C++ compiled for it, and the words of its refusal
    (None: it is timed)."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="timed-code-aarch64-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def build(self, name, text, suffix, flags):
        path = os.path.join(self.work, name + suffix)
        with open(path, "w") as file:
            file.write(text)
        out = os.path.join(self.work, name)
        subprocess.run([CLANG, "--target=aarch64-linux-gnu"] + flags + [path, "-o", out],
                       check=True)
        return out

    def test_each_instruction_is_refused_or_timed_by_the_rules_of_aarch64(self):
        rows = [
            ("a bl of itself", "bl _Z9fibonaccii", None),
            ("branches within", "cmp w0, #1\n b.le 1f\n cbz w0, 1f\n cbnz w0, 1f\n"
             " tbz w0, #1, 1f\n tbnz w0, #31, 1f\n b 1f\n1:", None),
            ("an adr and a literal load within, over their literal", "adr x1, 1f\n ldr w2, 1f\n"
             " b 2f\n1: .word 7\n2:", None),
            ("a trap", "brk #0x3e8", None),
            ("a bl out", "bl helper", "jumps or calls out of fibonacci"),
            ("a b out", "b helper", "jumps or calls out of fibonacci"),
            ("a b.cond out", "cmp w0, #1\n b.le helper", "jumps or calls out of fibonacci"),
            ("a cbz out", "cbz w0, helper", "jumps or calls out of fibonacci"),
            ("a tbnz out", "tbnz w0, #31, helper", "jumps or calls out of fibonacci"),
            ("a blr", "blr x1", "jumps or calls through a register"),
            ("a br", "br x1", "jumps or calls through a register"),
            ("an adrp of a table", "adrp x1, small\n ldr w0, [x1, :lo12:small]",
             "takes a page's address"),
            ("an adr out", "adr x1, small", "refers to data outside fibonacci"),
            ("a literal load out", "ldr w1, helper", "refers to data outside fibonacci"),
            ("a literal that is an address in the program", "ldr x1, 1f\n b 2f\n"
             ".balign 8\n1: .xword helper\n2:", "refers to an address in the program"),
            ("an immediate that is an address in the program", "movz x1, #0x41, lsl #16",
             "refers to an address in the program"),
            ("a system call", "svc #0", "calls the system"),
            ("the thread pointer", "mrs x1, tpidr_el0", "refers to the thread's pointer"),
            ("bytes that are no instruction", ".inst 0xffffffff",
             "no instruction objdump could decode"),
        ]
        for index, (what, body, words) in enumerate(rows):
            with self.subTest(what):
                binary = self.build("row-%d" % index, AARCH64_ASSEMBLY % dict(body=body), ".s",
                                    ["-nostdlib", "-static"])
                self.check(binary, words)

    def test_clangs_own_code_for_aarch64(self):
        rows = [("a recursion with its trap", SPLIT, "-O2", None),
                ("a recursion unoptimised", PLAIN, "-O0", None),
                ("a call through the PLT", CALLS_RAND, "-O1", "jumps or calls out of fibonacci"),
                ("a table", TABLE, "-O1", "takes a page's address")]
        for index, (what, source, level, words) in enumerate(rows):
            with self.subTest(what):
                self.check(self.build("cpp-%d" % index, source, ".cpp", [level]), words)

    def check(self, binary, words):
        if words is None:
            self.assertEqual(timed_code.native(binary, AARCH64, "aarch64").kind, "aarch64")
            return
        with self.assertRaises(code_reach.Refused) as refused:
            timed_code.native(binary, AARCH64, "aarch64")
        self.assertIn(words, str(refused.exception))
        self.assertIn(binary, str(refused.exception))
        with self.assertRaises(code_reach.Refused) as refused:  # the harness of other code
            timed_code.native(binary, AARCH64, "x86-64")
        self.assertIn("its code is aarch64, and the harness runs x86-64 code", str(refused.exception))


if __name__ == "__main__":
    support.main()
