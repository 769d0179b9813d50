"""The one reader of objdump's disassembly: a function's instructions, each with
its address, its bytes, its prefixes, mnemonic and operands (machine_code
decodes them: a prefix is not the instruction), and (from the debug
information) its source line. The annotated code, the check and the counting
of a Windows program's own code, and the test of two builds for the very same
code all read through it."""

import re
import subprocess

from model.machine_code import Instruction

# x86 code is shown byte by byte ("48 89 e5"), aarch64 code a 32-bit word at a time ("97fffff6").
INSTRUCTION = re.compile(
    r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+|[0-9a-f]{8} )\s*\t?(\S*)\s*(.*?)\s*$")
SOURCE_LINE = re.compile(r"^(/.*|[^ ].*\.(?:cpp|h|hpp)):([0-9]+)(?: \(discriminator [0-9]+\))?$")


def disassemble(objdump, binary, symbol, source_name="fibonacci.cpp"):
    """symbol's instructions in binary, in address order, each with its source line in
    source_name where the debug information gives one. Raises RuntimeError where there are
    none."""
    return _instructions(objdump, binary, ["--disassemble=" + symbol], symbol, source_name)


def disassemble_span(objdump, binary, start, end, source_name="fibonacci.cpp"):
    """The instructions of binary from address start up to end, as disassemble gives them."""
    return _instructions(objdump, binary, ["--start-address=0x%x" % start,
                                           "--stop-address=0x%x" % end],
                         "0x%x..0x%x" % (start, end), source_name)


def _instructions(objdump, binary, which, symbol, source_name):
    text = subprocess.run([objdump, "-d", "-l", "-C"] + which + [binary],
                          check=True, capture_output=True, text=True).stdout
    instructions, line = [], None
    for row in text.splitlines():
        source = SOURCE_LINE.match(row)
        if source:
            line = int(source.group(2)) if source.group(1).endswith(source_name) else None
            continue
        match = INSTRUCTION.match(row)
        if not match:
            continue
        code = _code(match.group(2))
        if not match.group(3):  # a long instruction's bytes, continued on a line of their own
            if instructions:
                instructions[-1].code += code
            continue
        instructions.append(Instruction(int(match.group(1), 16), code, match.group(3),
                                        match.group(4), line))
    if not instructions:
        raise RuntimeError("objdump shows no instruction of %s in %s" % (symbol, binary))
    return instructions


def _code(shown):
    """The bytes of an instruction as objdump shows them: bytes in order, or a little-endian word."""
    if re.fullmatch(r"[0-9a-f]{8} ", shown):
        return bytes.fromhex(shown)[::-1]
    return bytes.fromhex(shown.replace(" ", ""))


def code_bytes(instructions):
    """The bytes of the machine code: two builds with the same bytes run the very same code."""
    return b"".join(instruction.code for instruction in instructions)
