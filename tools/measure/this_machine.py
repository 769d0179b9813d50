"""The machine the tools run on, as its block (model/machine_block): read from
/proc/cpuinfo, /proc/meminfo, /etc/os-release, /sys/hypervisor and
systemd-detect-virt where they are, from Python's platform module elsewhere;
whatever cannot be read is None, never a guess."""

import os
import platform
import re
import socket
import subprocess

from model.machine_block import UNNAMED
from printable import shown

# What an Arm processor's "CPU implementer" names; others are shown as their code.
ARM_IMPLEMENTERS = {"0x41": "Arm", "0x42": "Broadcom", "0x43": "Cavium", "0x48": "HiSilicon",
                    "0x4e": "NVIDIA", "0x51": "Qualcomm", "0x61": "Apple", "0x6d": "Microsoft",
                    "0xc0": "Ampere"}
# A Windows processor as platform.processor() names it: "Intel64 Family 6 Model 85 Stepping 7,
# GenuineIntel".
WINDOWS_PROCESSOR = re.compile(r"(?P<name>.*?) Family (?P<family>\S+) Model (?P<model>\S+) "
                               r"Stepping (?P<stepping>\S+), (?P<vendor>\S+)")


def read_text(path):
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except OSError:
        return None


def first_processor(cpuinfo):
    """{key: value} of the first processor /proc/cpuinfo describes, and the flags line's words."""
    fields = {}
    for line in cpuinfo.splitlines():
        if not line.strip():
            if fields:
                break
            continue
        key, _, value = line.partition(":")
        fields.setdefault(key.strip(), value.strip())
    return fields


def cpu_of(cpuinfo):
    """{"vendor", "name", "family", "model", "stepping"} from /proc/cpuinfo's text (x86 and
    Arm name them differently), or from the platform module without it."""
    found = {"vendor": None, "name": None, "family": None, "model": None, "stepping": None}
    fields = first_processor(cpuinfo) if cpuinfo else {}
    if "vendor_id" in fields or "model name" in fields:
        found.update(vendor=fields.get("vendor_id"), name=fields.get("model name"),
                     family=fields.get("cpu family"), model=fields.get("model"),
                     stepping=fields.get("stepping"))
    elif "CPU implementer" in fields:
        code = fields["CPU implementer"].lower()
        found.update(vendor=ARM_IMPLEMENTERS.get(code, "implementer %s" % code),
                     name=fields.get("model name"), family=fields.get("CPU architecture"),
                     model=fields.get("CPU part"), stepping="r%sp%s" % (
                         int(fields.get("CPU variant", "0"), 0),
                         fields.get("CPU revision", "0")) if "CPU revision" in fields else None)
    else:
        described = platform.processor()
        match = WINDOWS_PROCESSOR.fullmatch(described)
        if match:
            found.update(match.groupdict())
        else:
            found["name"] = described or None
    return {key: shown(value) if value else None for key, value in found.items()}


def memory_bytes(meminfo):
    if meminfo:
        match = re.search(r"^MemTotal:\s+([0-9]+) kB", meminfo, re.MULTILINE)
        if match:
            return int(match.group(1)) * 1024
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError, AttributeError):
        return None


def os_name(os_release):
    if os_release:
        match = re.search(r'^PRETTY_NAME="?([^"\n]*)"?', os_release, re.MULTILINE)
        if match:
            return shown(match.group(1))
    found = "%s %s" % (platform.system(), platform.version())
    return shown(found.strip()) or None


def detect_virt(kind):
    """What systemd-detect-virt says of a kind ("--vm", "--container"): its word, "none", or
    None where it cannot run."""
    try:
        result = subprocess.run(["systemd-detect-virt", kind], capture_output=True, text=True,
                                timeout=10)
    except (OSError, subprocess.SubprocessError):
        return None
    word = result.stdout.strip()
    return shown(word) if word else None


def virtual(cpuinfo, hypervisor_type, vm, container):
    """(whether a virtual machine, the hypervisor, the evidence): yes where anything says so,
    no where something was asked and nothing did, None where nothing could be asked."""
    evidence, found, says_so = [], None, False
    flags = (first_processor(cpuinfo) if cpuinfo else {}).get("flags")
    if flags is not None and "hypervisor" in flags.split():
        evidence.append("the processor's hypervisor flag (/proc/cpuinfo)")
        says_so = True
    if hypervisor_type and hypervisor_type.strip():
        found = shown(hypervisor_type.strip())
        evidence.append("/sys/hypervisor/type: %s" % found)
        says_so = True
    if vm is not None:
        evidence.append("systemd-detect-virt --vm: %s" % vm)
        if vm != "none":
            found, says_so = found or vm, True
    if container not in (None, "none"):
        evidence.append("a container: %s (systemd-detect-virt --container)" % container)
    asked = flags is not None or vm is not None
    return (True if says_so else False if asked else None), found, evidence


def host_name():
    return shown(socket.gethostname()) or UNNAMED


def block(name=None):
    """This machine's block; name: as given with --machine, else the host's name."""
    cpuinfo = read_text("/proc/cpuinfo")
    is_vm, hypervisor, evidence = virtual(cpuinfo, read_text("/sys/hypervisor/type"),
                                          detect_virt("--vm"), detect_virt("--container"))
    try:
        usable = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        usable = None
    return {"name": name or host_name(), "architecture": shown(platform.machine()) or None,
            "cpu": cpu_of(cpuinfo), "processors": os.cpu_count(), "usable_processors": usable,
            "memory_bytes": memory_bytes(read_text("/proc/meminfo")),
            "os": os_name(read_text("/etc/os-release")),
            "kernel": shown("%s %s" % (platform.system(), platform.release())),
            "virtual_machine": is_vm, "hypervisor": hypervisor, "evidence": evidence}
