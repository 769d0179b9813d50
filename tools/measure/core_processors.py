"""The machine's processors as a timing sees them: one processor for each core
(processors that share a core share its time), and how busy each processor
was, read from /proc/stat, so that a timing can tell what other processes took."""

import os

from measure.processes import CLOCK_TICKS

LEAST_TICKS = 25  # /proc/stat counts whole ticks: over fewer, a share says too little


def one_per_core(allowed=None):
    """The lowest processor of each core among those allowed (this process's affinity by
    default), sorted. Where the topology cannot be read, every processor allowed."""
    allowed = sorted(os.sched_getaffinity(0) if allowed is None else allowed)
    cores = {}
    for cpu in allowed:
        topology = "/sys/devices/system/cpu/cpu%d/topology/" % cpu
        try:
            with open(topology + "physical_package_id") as package, \
                    open(topology + "core_id") as core:
                place = (package.read().strip(), core.read().strip())
        except OSError:
            place = ("cpu", str(cpu))
        cores.setdefault(place, cpu)
    return sorted(cores.values())


def busy_seconds():
    """{processor: seconds it has spent on anything but idling and waiting}, from /proc/stat;
    {} where it cannot be read."""
    found = {}
    try:
        with open("/proc/stat") as file:
            lines = file.read().splitlines()
    except OSError:
        return found
    for line in lines:
        fields = line.split()
        if fields and fields[0].startswith("cpu") and fields[0][3:].isdigit():
            ticks = [int(value) for value in fields[1:]]
            # user nice system idle iowait irq softirq steal: steal is time the host took.
            busy = sum(ticks[:8]) - ticks[3] - ticks[4]
            found[int(fields[0][3:])] = busy / CLOCK_TICKS
    return found


def others_share(before, after, cpu, own_seconds, wall_seconds):
    """The share of cpu's time over wall_seconds that went to anything but the own_seconds
    of processor time measured, from two busy_seconds readings; None where unread or too
    short to tell."""
    if cpu not in before or cpu not in after or wall_seconds < LEAST_TICKS / CLOCK_TICKS:
        return None
    others = after[cpu] - before[cpu] - own_seconds
    return min(max(others, 0.0) / wall_seconds, 1.0)
