"""The machine code that the timing runs: each build's own fibonacci, read from
the binary it was built into (a profile-guided build's code exists nowhere
else), with every piece the compiler split off it (a .cold or .part clone),
and checked to refer to nothing outside the bytes copied, so that it runs
unchanged wherever the timing harness puts it. A native build's pieces are
copied as the one span that holds them all, which keeps their distances; a
Windows build's fibonacci is pe_function's. The code is known by its bytes:
builds of the very same bytes, in any tree of a platform, are one code, timed
once. A build whose code is refused is not timed, and the refusal is kept."""

import concurrent.futures
import hashlib
import os
import re
import subprocess

from measure import objdump
from measure import pe_function
from model import report_builds

MANGLED = "_Z9fibonaccii"  # fibonacci(int); its clones are named MANGLED.cold, MANGLED.part.0
RIP_RELATIVE = re.compile(r"\(%rip\).*#\s*([0-9a-f]+)")
PROGRAM_IMAGE = 0x10000  # a position-independent program's addresses begin below this


class Code:
    """One distinct code: its platform, bytes, where its entry lies in them, and its builds."""

    def __init__(self, platform, code, entry):
        self.platform, self.code, self.entry = platform, code, entry
        self.sha256 = hashlib.sha256(code).hexdigest()
        self.id = self.sha256[:12]
        self.builds = []  # [build key]

    def record(self):
        """How timing.json describes it, less where each process put it."""
        return {"platform": self.platform, "size": len(self.code), "sha256": self.sha256,
                "entry_offset": self.entry, "builds": [list(k) for k in self.builds]}


def _symbols(nm, binary):
    """{address: (name, size)} of the sized symbols of binary's code."""
    found = {}
    text = subprocess.run([nm, "-S", "-n", "--defined-only", binary], check=True,
                          capture_output=True, text=True).stdout
    for line in text.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            found[int(fields[0], 16)] = (fields[3], int(fields[1], 16))
    return found


def _refusal(binary, instruction, within, image):
    """Why the instruction would not run unchanged elsewhere, or None."""
    where = "%s: the instruction at 0x%x, %s," % (binary, instruction.address, instruction.text)
    operands = instruction.operands
    if instruction.is_call() or instruction.is_jump():
        destination = instruction.target()
        if destination is None:
            return "%s jumps or calls through a register or memory" % where
        if not within(destination):
            return "%s jumps or calls out of fibonacci and its pieces" % where
        return None
    relative = RIP_RELATIVE.search(operands)
    if relative:
        if not within(int(relative.group(1), 16)):
            return "%s refers to data outside fibonacci" % where
        return None
    if pe_function.SEGMENT.search(operands):
        return "%s refers to a segment" % where
    if pe_function.ABSOLUTE_MEMORY.search(operands.replace(" ", "")):
        return "%s refers to an absolute address" % where
    if image[0] >= PROGRAM_IMAGE:
        for value in pe_function.IMMEDIATE.findall(operands):
            if image[0] <= int(value, 16) < image[1]:
                return "%s refers to an address in the program" % where
    return None


def native(binary, tools):
    """The Code of a native binary's fibonacci and the pieces it jumps or calls into. Raises
    pe_function.Refused, naming the instruction, for code that refers to anything else."""
    symbols = _symbols(tools.nm, binary)
    entry = next((a for a, (name, _) in symbols.items() if name == MANGLED), None)
    if entry is None:
        raise pe_function.Refused("%s: no symbol %s" % (binary, MANGLED))
    pieces = {entry: symbols[entry][1]}  # {start: size}
    found, waiting = {}, [entry]
    while waiting:
        start = waiting.pop()
        found[start] = objdump.disassemble_span(tools.objdump, binary, start,
                                                start + pieces[start])
        for instruction in found[start]:
            destination = instruction.target()
            if destination is None or any(s <= destination < s + z for s, z in pieces.items()):
                continue
            name, size = symbols.get(destination, ("", 0))
            if name.startswith(MANGLED + "."):
                pieces[destination] = size
                waiting.append(destination)
    low = min(pieces)
    high = max(start + size for start, size in pieces.items())
    image = pe_function.sections(binary, tools)
    bounds = (min(s[1] for s in image if s[1]), max(s[1] + s[2] for s in image))
    for instructions in found.values():
        for instruction in instructions:
            why = _refusal(binary, instruction, lambda a: low <= a < high, bounds)
            if why:
                raise pe_function.Refused(why)
    return Code("native", _read(binary, image, low, high), entry - low)


def windows(exe, tools):
    """The Code of a Windows program's own fibonacci, checked by pe_function."""
    start, end, code = pe_function.locate(exe, tools=tools)
    pe_function.check(exe, start, end, tools)
    return Code("windows", code, 0)


def _read(binary, sections, low, high):
    """The bytes of binary's image from low up to high, which one section holds."""
    holding = [s for s in sections if s[1] <= low and high <= s[1] + s[2]]
    if not holding:
        raise pe_function.Refused("%s: fibonacci's pieces lie in more than one section" % binary)
    _, base, _, offset = holding[0]
    with open(binary, "rb") as file:
        file.seek(offset + low - base)
        return file.read(high - low)


def of_build(tree, build):
    """The Code of one build of tree."""
    read = windows if tree.windows else native
    return read(tree.binary(build), tree.tools)


def distinct(builds):
    """({code id: Code}, {build key: why it was refused}) of every build of builds (a
    report_builds.Builds): the codes in the builds' order, each listing the builds whose code
    it is. The binaries are read on every processor at once: each takes a few runs of
    objdump."""
    def read(pair):
        try:
            return of_build(*pair)
        except pe_function.Refused as refused:
            return str(refused)
    workers = max(1, len(os.sched_getaffinity(0)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        found = list(pool.map(read, builds.all))
    codes, refused = {}, {}
    for (tree, build), code in zip(builds.all, found):
        if isinstance(code, str):
            refused[report_builds.key(tree, build)] = code
        else:
            codes.setdefault(code.id, code).builds.append(report_builds.key(tree, build))
    return codes, refused
