"""What machine code may reach, if it is to run unchanged where a harness puts
it: the one check of a native build's fibonacci and its pieces and of a Windows
program's own. Code is of a kind, its binary's architecture as the ELF or PE
header says; a harness runs code of its own kind only, and each kind has its
rules, one entry of RULES: for x86, a direct call or jump into the bytes copied,
data only through %rip into them, no segment, no absolute address, no immediate
that is an address in the program; for aarch64, a branch, an adr or a literal
load (ldr x0, label) only into the bytes copied, no adrp (a page's address), no
branch through a register, no system call, no thread pointer, no immediate that
is an address in the program."""

import re
import struct

PROGRAM_IMAGE = 0x10000  # a position-independent program's addresses begin below this
ELF_KINDS = {(2, 62): "x86-64", (1, 62): "x32", (1, 3): "i386", (2, 183): "aarch64"}
PE_KINDS = {0x14C: "i386", 0x8664: "x86-64", 0xAA64: "aarch64"}

X86_RIP_RELATIVE = re.compile(r"\(%[re]ip\)")
X86_RIP_TARGET = re.compile(r"\(%[re]ip\).*#\s*([0-9a-f]+)")
X86_SEGMENT = re.compile(r"%[c-gs]s:")
X86_SEGMENT_PREFIXES = ("fs", "gs")  # the others change nothing in a flat address space
X86_ABSOLUTE_MEMORY = re.compile(r"(?:^|,)\*?(?:0x[0-9a-f]+|[0-9]+)(?:\(,|,|$)")
X86_IMMEDIATE = re.compile(r"\$0x([0-9a-f]+)")


class Refused(RuntimeError):
    """Code that would not run unchanged outside its binary."""


def kind(path):
    """The architecture of the ELF or PE file at path, as RULES names it: x86-64, x32
    (64-bit instructions, 32-bit addresses), i386, ..., or words for one unknown here."""
    with open(path, "rb") as file:
        head = file.read(64)
        if head[:4] == b"\x7fELF" and len(head) >= 20:
            order = "<" if head[5] == 1 else ">"
            machine = struct.unpack(order + "H", head[18:20])[0]
            return ELF_KINDS.get((head[4], machine),
                                 "ELF %d-bit machine %d" % (32 * head[4], machine))
        if head[:2] == b"MZ" and len(head) == 64:
            file.seek(struct.unpack("<I", head[60:64])[0])
            header = file.read(6)
            if header[:4] == b"PE\0\0" and len(header) == 6:
                machine = struct.unpack("<H", header[4:6])[0]
                return PE_KINDS.get(machine, "PE machine 0x%x" % machine)
    return "not an ELF or PE file"


def x86(instruction, within, image):
    """Why an x86 instruction (of 64-bit, x32 or 32-bit code) would not run unchanged
    elsewhere, or None."""
    operands = instruction.operands
    if not instruction.mnemonic or instruction.mnemonic.startswith("("):
        return "is no instruction objdump could decode"
    if any(prefix in X86_SEGMENT_PREFIXES for prefix in instruction.prefixes):
        return "refers to a segment"
    if instruction.is_call() or instruction.is_jump() or instruction.mnemonic == "xbegin":
        destination = instruction.target()
        if destination is None:
            return "jumps or calls through a register or memory"
        if not within(destination):
            return "jumps or calls out of fibonacci and its pieces"
        return None
    if X86_RIP_RELATIVE.search(operands):
        relative = X86_RIP_TARGET.search(operands)
        if not relative or not within(int(relative.group(1), 16)):
            return "refers to data outside fibonacci"
        return None
    if X86_SEGMENT.search(operands):
        return "refers to a segment"
    if X86_ABSOLUTE_MEMORY.search(operands.replace(" ", "")):
        return "refers to an absolute address"
    if image[0] >= PROGRAM_IMAGE:
        for value in X86_IMMEDIATE.findall(operands):
            if image[0] <= int(value, 16) < image[1]:
                return "refers to an address in the program"
    return None


A64_THROUGH_REGISTER = {"br", "blr", "braa", "braaz", "brab", "brabz",
                        "blraa", "blraaz", "blrab", "blrabz", "eret"}
A64_SYSTEM_CALLS = {"svc", "hvc", "smc"}
A64_PAGE = {"adrp"}
# objdump's operand of a label, the last: "a58 <fibonacci(int)+0x44>", "w21, a60 <...>"
A64_LABEL = re.compile(r"(?:^|,\s*)([0-9a-f]+) <[^>]*>(?:\s*//.*)?$")
A64_THREAD_POINTER = re.compile(r"\btpidr(?:ro)?_el0\b")
A64_IMMEDIATE = re.compile(r"#0x([0-9a-f]+)")
A64_DATA = re.compile(r"^\.(?:byte|short|word|xword)$")  # data among the code: a literal pool


def aarch64(instruction, within, image):
    """Why an aarch64 instruction would not run unchanged elsewhere, or None: a branch, a
    literal load (ldr x0, label) or an adr into the bytes copied may stay."""
    mnemonic, operands = instruction.mnemonic, instruction.operands
    if not mnemonic or mnemonic == ".inst":  # bytes marked as code that decode to nothing
        return "is no instruction objdump could decode"
    if mnemonic in A64_THROUGH_REGISTER:
        return "jumps or calls through a register"
    if mnemonic in A64_SYSTEM_CALLS:
        return "calls the system"
    if mnemonic in A64_PAGE:
        return "takes a page's address, which lies elsewhere once the code is copied"
    if A64_THREAD_POINTER.search(operands):
        return "refers to the thread's pointer"
    label = A64_LABEL.search(operands)
    branch = instruction.is_call() or instruction.is_jump()
    if label:
        if within(int(label.group(1), 16)):
            return None
        if branch:
            return "jumps or calls out of fibonacci and its pieces"
        return "refers to data outside fibonacci"
    if branch:
        return "jumps or calls where objdump names no address"
    if image[0] >= PROGRAM_IMAGE:
        values = [operands] if A64_DATA.match(mnemonic) else A64_IMMEDIATE.findall(operands)
        for value in (v[2:] if v.startswith("0x") else v for v in values):
            if image[0] <= int(value, 16) < image[1]:
                return "refers to an address in the program"
    return None


# {kind: why an instruction of that kind would not run unchanged elsewhere, or None}: each
# rule is given the instruction, whether an address lies in the bytes copied, and the
# (lowest, highest) address of the program's image.
RULES = {"x86-64": x86, "x32": x86, "i386": x86, "aarch64": aarch64}


def require_kind(binary, code_kind, harness_kind):
    """Raises Refused where the harness runs code of another kind than the binary's."""
    if harness_kind is not None and code_kind != harness_kind:
        raise Refused("%s: its code is %s, and the harness runs %s code" % (
            binary, code_kind, harness_kind))


def check(binary, code_kind, instructions, within, image):
    """Raises Refused, naming the first instruction that reaches anything but the bytes
    copied (within(address) says which those are), or code of a kind with no rules."""
    rules = RULES.get(code_kind)
    if rules is None:
        raise Refused("%s: its code is %s, which no rules here check" % (binary, code_kind))
    for instruction in instructions:
        why = rules(instruction, within, image)
        if why:
            raise Refused("%s: the instruction at 0x%x, %s, %s" % (
                binary, instruction.address, instruction.text, why))


def bounds(sections):
    """(lowest, highest) address of an image's sections [(name, address, size, offset)], the
    sections not loaded (address 0) aside."""
    loaded = [s for s in sections if s[1]] or sections
    return min(s[1] for s in loaded), max(s[1] + s[2] for s in loaded)
