"""The machine block that every result and every report's model holds: the
machine's name, its architecture, its processor (vendor, model, family,
stepping), how many processors and how much memory, the OS and kernel, and
whether the kernel says it runs under a hypervisor. Files written before the
block was recorded read as the machine "unnamed", with what they did record.
Two blocks are the same machine when their names and processors agree; one
unnamed is no machine that can be told from another."""

from model.json_shape import COUNT, Nullable

UNNAMED = "unnamed"
SHAPE = {"name": str, "architecture": Nullable(str),
         "cpu": {"vendor": Nullable(str), "name": Nullable(str), "family": Nullable(str),
                 "model": Nullable(str), "stepping": Nullable(str)},
         "processors": Nullable(COUNT), "usable_processors": Nullable(COUNT),
         "memory_bytes": Nullable(COUNT), "os": Nullable(str), "kernel": Nullable(str),
         "virtual_machine": Nullable(bool), "hypervisor": Nullable(str), "evidence": [str]}


def unnamed(cpu_name=None, kernel=None, processors=None, usable=None):
    """The block of a file that recorded none: what its provenance did record, the rest
    unknown."""
    return {"name": UNNAMED, "architecture": None,
            "cpu": {"vendor": None, "name": cpu_name, "family": None, "model": None,
                    "stepping": None},
            "processors": processors, "usable_processors": usable, "memory_bytes": None,
            "os": None, "kernel": kernel, "virtual_machine": None, "hypervisor": None,
            "evidence": []}


def identity(block):
    """What tells one machine from another: its name, architecture and processor. A hosted
    runner's label may stand for many processors; the block says which one ran."""
    cpu = block["cpu"]
    return (block["name"], block["architecture"]) + tuple(
        cpu[key] for key in ("vendor", "name", "family", "model", "stepping"))


def same_machine(one, other):
    """True, False, or None where either block is unnamed and no one can tell."""
    if UNNAMED in (one["name"], other["name"]):
        return None
    return identity(one) == identity(other)


def label(block):
    """The machine's name with its processor: "this-15 (x86_64, AMD EPYC)"."""
    inner = ", ".join(p for p in (block["architecture"], block["cpu"]["name"]) if p)
    return "%s (%s)" % (block["name"], inner) if inner else block["name"]


def processor_words(block):
    """The processor in a few words: "AuthenticAMD AMD EPYC (family 26, model 2, stepping 1)"."""
    cpu = block["cpu"]
    parts = [p for p in (cpu["vendor"], cpu["name"]) if p]
    numbers = ", ".join("%s %s" % (key, cpu[key]) for key in ("family", "model", "stepping")
                        if cpu[key] is not None)
    return (" ".join(parts) or "an unknown processor") + (" (%s)" % numbers if numbers else "")


def virtual_words(block):
    """Whether it is a virtual machine, and on whose word."""
    if block["virtual_machine"] is None:
        return "not known"
    what = ("a virtual machine" + (" (%s)" % block["hypervisor"] if block["hypervisor"] else "")
            if block["virtual_machine"] else "no virtual machine")
    return what + (": " + "; ".join(block["evidence"]) if block["evidence"] else "")


def memory_words(block):
    size = block["memory_bytes"]
    return "%.1f GiB" % (size / 2 ** 30) if size else "not known"


def rows(block):
    """(title, value) of every field, for a provenance table."""
    processors = block["processors"]
    usable = block["usable_processors"]
    count = "not known" if processors is None else "%d%s" % (
        processors, "" if usable in (None, processors) else ", %d usable" % usable)
    return [("machine", block["name"]), ("architecture", block["architecture"] or "not known"),
            ("processor", processor_words(block)), ("processors", count),
            ("memory", memory_words(block)), ("OS", block["os"] or "not known"),
            ("kernel", block["kernel"] or "not known"),
            ("virtual machine", virtual_words(block))]
