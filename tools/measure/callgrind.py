"""Runs programs under callgrind and reads its output: what each function cost
itself, and the calls made to it. One driver serves every count: the
harness's, a Windows program's code and a whole program's.

Handles what callgrind writes: compressed names ("fn=(7) name" once, "fn=(7)"
after), compressed positions ("+3", "-2", "*"), several callers of one
function, and the contexts of a recursion ("f'2", "f'3", ...), which are
merged into the function they belong to.
"""

import os
import re
import signal
import subprocess
import time

from measure import processes

RECURSION_CONTEXT = re.compile(r"'[0-9]+$")
COMPRESSED = re.compile(r"^\(([0-9]+)\)(?: (.*))?$")


class Function:
    def __init__(self, name):
        self.name = name
        self.self_cost = {}  # event: executed inside this function itself
        self.calls = 0  # times it was entered, from anywhere
        self.callers = {}  # caller's name: calls from it
        self.cost_at = {}  # position (a tuple, as "positions:" says): self cost of the first event
        self.calls_at = {}  # position of a call site in this function: {callee: calls}


class Profile:
    def __init__(self):
        self.positions = ["line"]
        self.events = []
        self.totals = {}
        self.functions = {}

    def function(self, name):
        return self.functions.setdefault(name, Function(name))


def base_name(name):
    """The function a recursion context such as "fibonacci(int)'2" belongs to."""
    return RECURSION_CONTEXT.sub("", name)


def _parse_numbers(fields):
    return [int(field, 0) for field in fields]


def read(path):
    with open(path) as file:
        return parse(file.read().splitlines())


def parse(lines):
    profile = Profile()
    names = {"file": {}, "fn": {}, "ob": {}}
    kind_of = {"fl": "file", "fi": "file", "fe": "file", "cfi": "file", "cfl": "file",
               "fn": "fn", "cfn": "fn", "ob": "ob", "cob": "ob"}
    current = None
    callee = None
    pending_calls = None  # the count of a calls= line, whose cost line comes next
    last = None

    def resolve(kind, text):
        match = COMPRESSED.match(text)
        if not match:
            return text
        number, name = match.groups()
        if name is not None:
            names[kind][number] = name
            return name
        if number not in names[kind]:
            raise ValueError("name (%s) used before it was defined" % number)
        return names[kind][number]

    def position(fields):
        nonlocal last
        values = []
        for i, field in enumerate(fields):
            if field == "*":
                values.append(last[i])
            elif field[0] in "+-":
                values.append(last[i] + int(field, 0))
            else:
                values.append(int(field, 0))
        last = values
        return tuple(values)

    for number, line in enumerate(lines, start=1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        key, sep, value = line.partition("=")
        if sep and key in kind_of:
            name = resolve(kind_of[key], value)
            if key == "fn":
                current = profile.function(base_name(name))
            elif key == "cfn":
                callee = base_name(name)
            continue
        if sep and key == "calls":
            pending_calls = int(value.split()[0])
            continue
        if sep and key in ("jump", "jcnd"):
            continue
        head, colon, rest = line.partition(":")
        if colon and re.fullmatch(r"[a-z]+", head):
            if head == "positions":
                profile.positions = rest.split()
            elif head == "events":
                profile.events = rest.split()
            elif head in ("totals", "summary"):
                profile.totals = dict(zip(profile.events, _parse_numbers(rest.split())))
            continue
        if current is None:
            raise ValueError("line %d: cost outside a function: %r" % (number, line))
        fields = line.split()
        width = len(profile.positions)
        if last is None:
            last = [0] * width
        where = position(fields[:width])
        costs = _parse_numbers(fields[width:])
        if pending_calls is not None:
            # The inclusive cost of a call, which is not this function's own.
            target = profile.function(callee)
            target.calls += pending_calls
            target.callers[current.name] = target.callers.get(current.name, 0) + pending_calls
            sites = current.calls_at.setdefault(where, {})
            sites[callee] = sites.get(callee, 0) + pending_calls
            pending_calls = None
            continue
        for event, cost in zip(profile.events, costs):
            current.self_cost[event] = current.self_cost.get(event, 0) + cost
        if costs:
            current.cost_at[where] = current.cost_at.get(where, 0) + costs[0]
    return profile


class DeadlinePassed(RuntimeError):
    """callgrind was still counting at its deadline, and was ended then. seconds: the deadline."""

    def __init__(self, name, seconds):
        super().__init__("callgrind on %s took over %g s" % (name, seconds))
        self.seconds = seconds


def run(command, scratch, profiles, options=(), stop=False, timeout=None, name=None):
    """Runs command under callgrind, its profiles written into the folder scratch (callgrind's
    options ask when to write one), and reads the first profiles of them. stop: end the
    program once they are whole, rather than wait for its end, which must then be status 0.
    Returns (its standard output, [Profile]); RuntimeError says what went wrong."""
    name = name or command[-1]
    out = os.path.join(scratch, "callgrind.out")
    with open(os.path.join(scratch, "stdout"), "w+") as output, \
            open(os.path.join(scratch, "stderr"), "w+") as errors:
        process = subprocess.Popen(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + list(options)
            + list(command), stdin=subprocess.DEVNULL, stdout=output, stderr=errors,
            start_new_session=True, preexec_fn=processes.die_with_parent)
        # Once the profile after the last one wanted has begun, those wanted are whole.
        beyond = "%s.%d" % (out, profiles + 1)
        deadline = time.monotonic() + timeout if timeout else None
        try:
            while process.poll() is None:
                if stop and os.path.exists(beyond):
                    break
                if deadline and time.monotonic() > deadline:
                    raise DeadlinePassed(name, timeout)
                time.sleep(0.02)
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        output.seek(0)
        errors.seek(0)
        printed, complaint = output.read(), errors.read().strip()
    if not stop and process.returncode != 0:
        raise RuntimeError("callgrind on %s failed: %s" % (name, complaint[-2000:]))
    found = []
    for dump in range(1, profiles + 1):
        path = "%s.%d" % (out, dump)
        if not os.path.exists(path):
            raise RuntimeError("callgrind on %s wrote %d profiles, not %d: %s"
                               % (name, dump - 1, profiles, complaint[-300:]))
        found.append(read(path))
    return printed, found
