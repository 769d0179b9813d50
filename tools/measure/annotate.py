"""The machine code of fibonacci at one level, each instruction with the number
of times it ran for one call of fibonacci(n), counted by callgrind.

objdump disassembles the harness's fibonacci, with the source line of each
instruction from the debug information; callgrind, run with per-instruction
counts on the same code, gives each instruction's count and the calls made
from each call instruction.
"""

import re

from measure import harness_counts
from measure import objdump
from measure import pe_function

SYMBOL = harness_counts.FUNCTION


def annotate(harness, n, objdump_path="objdump", timeout=None):
    """fibonacci's instructions in harness, counted for one call of fibonacci(n)."""
    profile = harness_counts.profiles(harness, n, n, ["--dump-instr=yes"], timeout)[0]
    return _counted(objdump.disassemble(objdump_path, harness, SYMBOL), profile.functions[SYMBOL],
                    SYMBOL)


def annotate_pe(exe, runner, n, tools=pe_function.MINGW, timeout=None):
    """The same for a Windows program's fibonacci, its own bytes run on Linux (pe_function)."""
    found, start = pe_function.profiles(exe, runner, n, n, ["--dump-instr=yes"], tools, timeout)
    name = pe_function.function_name(start)
    return _counted(objdump.disassemble(tools.objdump, exe, SYMBOL), found[0].functions[name], name)


def _counted(instructions, function, name):
    """instructions, each with its count and its calls of the function itself (named name by
    callgrind) from the profile's function."""
    # Addresses as objdump gives them: the entry runs once in every call, so it is the lowest counted.
    offset = instructions[0].address - min(position[0] for position in function.cost_at)
    by_address = {instruction.address: instruction for instruction in instructions}
    for position, count in function.cost_at.items():
        by_address[position[0] + offset].count += count
    for position, callees in function.calls_at.items():
        by_address[position[0] + offset].calls += callees.get(name, 0)
    return instructions


def source_of_fibonacci(source_path):
    """{line number: text} of the lines of fibonacci in fibonacci.cpp, from its head to its brace."""
    with open(source_path) as file:
        lines = file.read().splitlines()
    first = next(i for i, line in enumerate(lines) if re.match(r"std::uint32_t fibonacci\(", line))
    last = next(i for i in range(first, len(lines)) if lines[i] == "}")
    return {i + 1: lines[i] for i in range(first, last + 1)}
