"""Fibonacci's machine code as the model holds it: each instruction with its
address, its bytes, its mnemonic and operands, its source line and, where
counted, the times it ran and the calls of fibonacci made from it; and what
the counts say of the code: its self-calls, its loops, its lines."""

import re

TARGET = re.compile(r"^([0-9a-f]+) <")


class Instruction:
    def __init__(self, address, code, mnemonic, operands, line):
        self.address = address
        self.code = code  # its bytes
        self.mnemonic = mnemonic
        self.operands = operands
        self.line = line  # source line in fibonacci.cpp, or None
        self.count = 0  # times run, where counted
        self.calls = 0  # calls of the function itself made from here, where counted

    def as_json(self):
        return {"address": self.address, "bytes": self.code.hex(), "mnemonic": self.mnemonic,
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
        return ("%s %s" % (self.mnemonic, self.operands)).strip()

    def target(self):
        """The address a direct jump or call goes to, or None."""
        match = TARGET.match(self.operands)
        return int(match.group(1), 16) if match else None

    def is_call(self):
        return self.mnemonic.startswith("call")

    def is_jump(self):
        return self.mnemonic.startswith(("j", "loop"))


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
