"""Fibonacci's machine code as the model holds it: each instruction with its
address, its bytes, its mnemonic and operands, its source line and, where
counted, the times it ran and the calls of fibonacci made from it; and what
the counts say of the code: its self-calls, its loops, its lines."""

import re

TARGET = re.compile(r"^([0-9a-f]+) <")
# aarch64's compare or test and branch names its label last: cbz w21, a60 <fibonacci(int)+0x4c>
LAST_TARGET = re.compile(r",\s*([0-9a-f]+) <[^>]*>(?:\s*//.*)?$")
AARCH64_CALLS = ("bl", "blr")
AARCH64_JUMPS = ("b", "br", "cbz", "cbnz", "tbz", "tbnz")
# The words objdump writes before an x86 instruction for its prefixes: a segment override,
# an operand or address size, a lock or repeat, a branch hint, a REX byte of no effect.
PREFIX = re.compile(r"^(?:[c-gs]s|data(?:16|32)|addr(?:16|32)|lock|rep|repz|repe|repnz|repne|"
                    r"xacquire|xrelease|bnd|notrack|rex(?:\.[WRXB]+)?)$")


def decoded(mnemonic, operands):
    """(prefixes, mnemonic, operands) of objdump's first word and the rest: a prefix is not
    the instruction (`cs call 121a <f>` is a call)."""
    prefixes, rest = [], ("%s %s" % (mnemonic, operands)).strip()
    while True:
        word, _, after = rest.partition(" ")
        if not PREFIX.match(word):
            return tuple(prefixes), word, after.strip()
        prefixes.append(word)
        rest = after.strip()


class Instruction:
    def __init__(self, address, code, mnemonic, operands, line):
        self.address = address
        self.code = code  # its bytes
        # as objdump writes it, less the prefixes: jmp of notrack jmp
        self.prefixes, self.mnemonic, self.operands = decoded(mnemonic, operands)
        self.line = line  # source line in fibonacci.cpp, or None
        self.count = 0  # times run, where counted
        self.calls = 0  # calls of the function itself made from here, where counted

    def as_json(self):
        return {"address": self.address, "bytes": self.code.hex(),
                "mnemonic": " ".join(self.prefixes + (self.mnemonic,)).strip(),
                "operands": self.operands, "line": self.line, "count": self.count,
                "calls": self.calls}

    @classmethod
    def from_json(cls, data):
        instruction = cls(data["address"], bytes.fromhex(data["bytes"]), data["mnemonic"],
                          data["operands"], data["line"])
        instruction.count, instruction.calls = data["count"], data["calls"]
        return instruction

    @property
    def text(self):
        return " ".join(self.prefixes + (self.mnemonic, self.operands)).strip()

    def target(self):
        """The address a direct jump or call goes to, or None."""
        match = TARGET.match(self.operands) or (
            self.is_jump() and LAST_TARGET.search(self.operands))
        return int(match.group(1), 16) if match else None

    def is_call(self):
        """x86's call, aarch64's bl and blr (no x86 mnemonic is either)."""
        return self.mnemonic.startswith("call") or self.mnemonic in AARCH64_CALLS

    def is_jump(self):
        """x86's jumps and loops, aarch64's branches (b, b.cond, cbz, tbz, ...)."""
        return (self.mnemonic.startswith(("j", "loop", "b.")) or self.mnemonic in AARCH64_JUMPS)


def is_self_call(instruction, start):
    return instruction.is_call() and instruction.target() == start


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
