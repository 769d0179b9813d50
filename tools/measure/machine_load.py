"""How busy the machine was while a program ran: the processors that other
processes kept busy (from /proc/stat, less the program's own processor time),
the load average (/proc/loadavg), and the share of a processor that the
program itself got (its processor time against its wall time)."""

import time

from processes import CLOCK_TICKS


class Reading:
    """The machine's processor counters at one moment; processors is None where /proc/stat
    cannot be read."""

    def __init__(self):
        self.when = time.monotonic()
        self.processors = self.busy = self.load = None
        try:
            with open("/proc/stat") as file:
                lines = file.read().splitlines()
            with open("/proc/loadavg") as file:
                self.load = float(file.read().split()[0])
        except (OSError, ValueError, IndexError):
            return
        total = lines[0].split() if lines else []
        if not total or total[0] != "cpu":
            return
        ticks = [int(field) for field in total[1:]]
        # user nice system idle iowait irq softirq steal: all but idle and iowait is busy
        self.busy = (sum(ticks[:8]) - ticks[3] - ticks[4]) / CLOCK_TICKS
        self.processors = sum(1 for line in lines if line.startswith("cpu") and line[3:4].isdigit())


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
