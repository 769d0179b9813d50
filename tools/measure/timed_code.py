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
import subprocess

from measure import code_reach
from measure import objdump
from measure import pe_function
from model import report_builds

MANGLED = "_Z9fibonaccii"  # fibonacci(int); its clones are named MANGLED.cold, MANGLED.part.0


class Code:
    """One distinct code: its platform, bytes, where its entry lies in them, and its builds."""

    def __init__(self, platform, code, entry, kind=None):
        self.platform, self.code, self.entry = platform, code, entry
        self.kind = kind  # its architecture, as code_reach names it
        self.sha256 = hashlib.sha256(code).hexdigest()
        self.id = self.sha256[:12]
        self.builds = []  # [build key]

    def record(self):
        """How timing.json describes it, less where each process put it."""
        return {"platform": self.platform, "kind": self.kind, "size": len(self.code),
                "sha256": self.sha256,
                "entry_offset": self.entry, "builds": [list(k) for k in self.builds]}


def _symbols(nm, binary):
    """{address: (names, size)} of the sized symbols of binary's code: one address may have
    several names (GCC's -fPIC code calls fibonacci by its MANGLED.localalias)."""
    found = {}
    text = subprocess.run([nm, "-S", "-n", "--defined-only", binary], check=True,
                          capture_output=True, text=True).stdout
    for line in text.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            names, size = found.get(int(fields[0], 16), ((), 0))
            found[int(fields[0], 16)] = (names + (fields[3],), max(size, int(fields[1], 16)))
    return found


def native(binary, tools, harness_kind=None):
    """The Code of a native binary's fibonacci and the pieces it jumps or calls into. Raises
    code_reach.Refused, naming the instruction, for code that refers to anything else, or
    that is of another kind than harness_kind."""
    kind = code_reach.kind(binary)
    code_reach.require_kind(binary, kind, harness_kind)
    symbols = _symbols(tools.nm, binary)
    entry = next((a for a, (names, _) in symbols.items() if MANGLED in names), None)
    if entry is None:
        raise code_reach.Refused("%s: no symbol %s" % (binary, MANGLED))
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
            names, size = symbols.get(destination, ((), 0))
            if any(name.startswith(MANGLED + ".") for name in names):
                pieces[destination] = size
                waiting.append(destination)
    low = min(pieces)
    high = max(start + size for start, size in pieces.items())
    image = pe_function.sections(binary, tools)
    code_reach.check(binary, kind, [i for start in sorted(found) for i in found[start]],
                     lambda a: low <= a < high, code_reach.bounds(image))
    return Code("native", _read(binary, image, low, high), entry - low, kind)


def windows(exe, tools, harness_kind=None):
    """The Code of a Windows program's own fibonacci, checked by pe_function."""
    kind = code_reach.kind(exe)
    code_reach.require_kind(exe, kind, harness_kind)
    start, end, code = pe_function.locate(exe, tools=tools)
    pe_function.check(exe, start, end, tools)
    return Code("windows", code, 0, kind)


def _read(binary, sections, low, high):
    """The bytes of binary's image from low up to high, which one section holds."""
    holding = [s for s in sections if s[1] <= low and high <= s[1] + s[2]]
    if not holding:
        raise code_reach.Refused("%s: fibonacci's pieces lie in more than one section" % binary)
    _, base, _, offset = holding[0]
    with open(binary, "rb") as file:
        file.seek(offset + low - base)
        return file.read(high - low)


def of_build(tree, build, kinds=None):
    """The Code of one build of tree; kinds: {platform: the kind of code its harness runs}."""
    platform = "windows" if tree.windows else "native"
    read = windows if tree.windows else native
    return read(tree.binary(build), tree.tools, (kinds or {}).get(platform))


def distinct(builds, kinds=None):
    """({code id: Code}, {build key: why it was refused}) of every build of builds (a
    report_builds.Builds): the codes in the builds' order, each listing the builds whose code
    it is; kinds as of_build takes them. The binaries are read on every processor at once:
    each takes a few runs of objdump."""
    def read(pair):
        try:
            return of_build(*pair, kinds)
        except code_reach.Refused as refused:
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
