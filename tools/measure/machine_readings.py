"""How busy the machine was while a program ran: the processors that other
processes kept busy (from /proc/stat, less the program's own processor time),
the load average (/proc/loadavg), and the share of a processor that the
program itself got (its processor time against its wall time)."""

import time

from measure import core_processors


class Reading:
    """The machine's processor counters at one moment; processors is None where /proc/stat
    cannot be read."""

    def __init__(self):
        self.when = time.monotonic()
        self.processors = self.busy = self.load = None
        try:
            with open("/proc/loadavg") as file:
                load = float(file.read().split()[0])
        except (OSError, ValueError, IndexError):
            return
        per_processor = core_processors.busy_seconds()
        if not per_processor:
            return
        self.load = load
        self.busy = sum(per_processor.values())
        self.processors = len(per_processor)


def between(before, after, own_seconds):
    """The readings of one run, from the Reading before it to the one after; own_seconds: the
    program's processor time, or None where it is unknown (under Wine). None without /proc."""
    if before.processors is None or after.processors is None:
        return None
    wall = after.when - before.when
    if wall <= 0:
        return None
    busy = max(after.busy - before.busy, 0.0)
    own = own_seconds if own_seconds is not None else min(busy, wall)
    return {"processors": after.processors, "wall": wall,
            "own_share": own_seconds / wall if own_seconds is not None else None,
            "others": max(busy - own, 0.0) / wall, "load": [before.load, after.load]}
