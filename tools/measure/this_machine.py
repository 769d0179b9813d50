"""The machine the tools run on, as its block (model/machine_block): read from
/proc/cpuinfo, /proc/meminfo, /etc/os-release, /sys/hypervisor and
systemd-detect-virt where they are; on Windows from the registry (the
processor's and the BIOS's words, the system's name) and GlobalMemoryStatusEx;
from Python's platform module elsewhere. Whatever cannot be read is None, never
a guess."""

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
# The registry's identifier of a processor: "Intel64 Family 6 Model 85 Stepping 7".
WINDOWS_IDENTIFIER = re.compile(r"(?P<architecture>.*?) Family (?P<family>\S+) "
                                r"Model (?P<model>\S+) Stepping (?P<stepping>\S+)")
# Where Windows keeps what it was told of the machine, under HKEY_LOCAL_MACHINE.
WINDOWS_KEYS = {"processor": (r"HARDWARE\DESCRIPTION\System\CentralProcessor\0",
                              ("ProcessorNameString", "VendorIdentifier", "Identifier")),
                "bios": (r"HARDWARE\DESCRIPTION\System\BIOS",
                         ("SystemManufacturer", "SystemProductName")),
                "system": (r"SOFTWARE\Microsoft\Windows NT\CurrentVersion",
                           ("ProductName", "DisplayVersion", "CurrentBuild"))}
# A BIOS that names one of these is a hypervisor's virtual machine: (maker, product) words,
# None for any, and the hypervisor. Azure's Windows runners say Microsoft's Virtual Machine.
VIRTUAL_BIOS = [("Microsoft Corporation", "Virtual Machine", "Hyper-V"),
                ("VMware, Inc.", None, "VMware"), ("innotek GmbH", "VirtualBox", "VirtualBox"),
                ("QEMU", None, "QEMU"), ("Xen", None, "Xen"), ("Amazon EC2", None, "Amazon EC2"),
                ("Google", "Google Compute Engine", "Google Compute Engine")]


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


def registry_values(key, names):
    """{name: its value under HKEY_LOCAL_MACHINE's key, or None where it cannot be read}."""
    import winreg  # Windows's own

    found = dict.fromkeys(names)
    try:
        with winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, key) as opened:
            for name in names:
                try:
                    value = winreg.QueryValueEx(opened, name)[0]
                    found[name] = value if isinstance(value, str) else str(value)
                except OSError:
                    pass
    except OSError:
        pass
    return found


def windows_memory():
    """The machine's memory in bytes, from GlobalMemoryStatusEx, or None."""
    import ctypes

    class MemoryStatus(ctypes.Structure):
        _fields_ = [("dwLength", ctypes.c_ulong), ("dwMemoryLoad", ctypes.c_ulong)] + [
            (field, ctypes.c_ulonglong) for field in (
                "ullTotalPhys", "ullAvailPhys", "ullTotalPageFile", "ullAvailPageFile",
                "ullTotalVirtual", "ullAvailVirtual", "ullAvailExtendedVirtual")]

    status = MemoryStatus()
    status.dwLength = ctypes.sizeof(MemoryStatus)
    try:
        if not ctypes.windll.kernel32.GlobalMemoryStatusEx(ctypes.byref(status)):
            return None
    except (AttributeError, OSError):
        return None
    return status.ullTotalPhys or None


def windows_readings():
    """What Windows says of this machine, read: the registry's keys (WINDOWS_KEYS), the
    memory, the processors and what the platform module says of the rest."""
    found = {part: registry_values(key, names) for part, (key, names) in WINDOWS_KEYS.items()}
    found.update(memory_bytes=windows_memory(), processors=os.cpu_count(),
                 architecture=platform.machine() or None, version=platform.version() or None)
    return found


def windows_virtual(bios):
    """(whether a virtual machine, the hypervisor, the evidence) from the BIOS's words: yes
    where they name a hypervisor's machine; None otherwise, since a BIOS that names none
    says nothing for sure."""
    maker, product = bios.get("SystemManufacturer"), bios.get("SystemProductName")
    if not maker and not product:
        return None, None, []
    said = "the BIOS names the system %s (HKLM\\%s)" % (
        shown(" ".join(word for word in (maker, product) if word)), WINDOWS_KEYS["bios"][0])
    for known_maker, known_product, hypervisor in VIRTUAL_BIOS:
        if maker == known_maker and known_product in (None, product):
            return True, hypervisor, [said]
    return None, None, [said + ": no hypervisor's name"]


def windows_block(name, readings):
    """The block of a Windows machine from its readings (windows_readings)."""
    processor, system = readings["processor"], readings["system"]
    identifier = WINDOWS_IDENTIFIER.fullmatch((processor.get("Identifier") or "").strip())
    cpu = {"vendor": processor.get("VendorIdentifier"),
           "name": (processor.get("ProcessorNameString") or "").strip() or None,
           "family": identifier and identifier.group("family"),
           "model": identifier and identifier.group("model"),
           "stepping": identifier and identifier.group("stepping")}
    product = system.get("ProductName")
    release = ", ".join("%s %s" % (what, system[key]) for what, key in (
        ("version", "DisplayVersion"), ("build", "CurrentBuild")) if system.get(key))
    windows = ("%s (%s)" % (product, release) if release else product) if product else None
    is_vm, hypervisor, evidence = windows_virtual(readings["bios"])
    return {"name": name or host_name(), "architecture": shown(readings["architecture"])
            if readings["architecture"] else None,
            "cpu": {key: shown(value) if value else None for key, value in cpu.items()},
            "processors": readings["processors"], "usable_processors": None,
            "memory_bytes": readings["memory_bytes"],
            "os": shown(windows) if windows else None,
            "kernel": shown("Windows NT %s" % readings["version"]) if readings["version"]
            else None,
            "virtual_machine": is_vm, "hypervisor": hypervisor, "evidence": evidence}


def block(name=None, windows=None):
    """This machine's block; name: as given with --machine, else the host's name; windows:
    Windows's readings (windows_readings), read here on Windows, or given in their place."""
    if windows is None and os.name == "nt":
        windows = windows_readings()
    if windows is not None:
        return windows_block(name, windows)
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
