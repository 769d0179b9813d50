"""The machine code of fibonacci at one level, each instruction with the number
of times it ran for one call of fibonacci(n), counted by callgrind.

objdump disassembles the harness's fibonacci, with the source line of each
instruction from the debug information; callgrind, run with per-instruction
counts on the same code, gives each instruction's count and the calls made
from each call instruction.
"""

import re

import anatomy
import objdump
import pe_function

SYMBOL = anatomy.FUNCTION
CALL_MARK = "<== calls fibonacci"


def is_self_call(instruction, start):
    return instruction.is_call() and instruction.target() == start


def annotate(harness, n, objdump_path="objdump"):
    """fibonacci's instructions in harness, counted for one call of fibonacci(n)."""
    profile = anatomy.profiles(harness, n, n, ["--dump-instr=yes"])[0]
    return _counted(objdump.disassemble(objdump_path, harness, SYMBOL), profile.functions[SYMBOL],
                    SYMBOL)


def annotate_pe(exe, runner, n, tools=pe_function.MINGW):
    """The same for a Windows program's fibonacci, its own bytes run on Linux (pe_function)."""
    found, start = pe_function.profiles(exe, runner, n, n, ["--dump-instr=yes"], tools)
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


def code_file(instructions, header, source):
    """The text of one code file: a header, then one instruction a line, a source
    line before each run of instructions that belongs to a new one."""
    rows = ["# " + line for line in header]
    rows += ["# each line: times run, address, instruction; '%s' marks a call of fibonacci itself"
             % CALL_MARK]
    width = max(len(str(instruction.count)) for instruction in instructions)
    current = object()
    for instruction in instructions:
        if instruction.line != current:
            current = instruction.line
            text = source.get(current, "").strip() if current else ""
            rows += ["", "fibonacci.cpp:%s: %s" % (current if current else "?", text)]
        mark = "  " + CALL_MARK if is_self_call(instruction, instructions[0].address) else ""
        rows.append("%*d %x %s%s" % (width, instruction.count, instruction.address,
                                      instruction.text, mark))
    return "\n".join(rows) + "\n"


def per_line(instructions):
    """{source line (or None): instructions run for it}."""
    totals = {}
    for instruction in instructions:
        totals[instruction.line] = totals.get(instruction.line, 0) + instruction.count
    return totals


def loops(instructions):
    """The backward jumps that ran, as (address, times run): the loops the optimiser made."""
    return [(i.address, i.count) for i in instructions
            if i.is_jump() and i.target() is not None and i.target() <= i.address and i.count]


def describe(instructions, n, text_calls, recurrence, source):
    """Two or three sentences on what a build made of the recursion, from the counts."""
    sites = [i for i in instructions if is_self_call(i, instructions[0].address)]
    calls = sum(i.calls for i in sites) + 1
    total = sum(i.count for i in instructions)
    sentences = ["%d call instruction%s of fibonacci remain%s; with the outermost call, "
                 "fibonacci(%d) makes %d real calls, %.1f%% of the text's %d."
                 % (len(sites), "" if len(sites) == 1 else "s", "s" if len(sites) == 1 else "",
                    n, calls, 100 * calls / text_calls, text_calls)]
    backward = loops(instructions)
    depth = recurrence.depth if recurrence is not None else None
    if backward:
        what = "%d backward jump%s ran %d times in all: loops" % (
            len(backward), "" if len(backward) == 1 else "s", sum(c for _, c in backward))
        if depth:
            what += " nested %d deep, the first call expanded in place %d times around them" % (
                depth, depth - 1)
        elif len(sites) == 1:
            what += " in place of one of the two calls"
        sentences.append(what + ".")
    else:
        sentences.append("No backward jump ran: every call of the text is a real call.")
    lines = sorted(((count, line) for line, count in per_line(instructions).items() if line),
                   reverse=True)
    if lines:
        count, line = lines[0]
        sentences.append("Of its %d instructions, the most, %.0f%%, ran for line %d (`%s`)."
                         % (total, 100 * count / total, line, source.get(line, "").strip()))
    return " ".join(sentences)
