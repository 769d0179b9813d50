#!/usr/bin/env python3
"""Checks with objdump that a Windows program is a 32-bit console program
importing msvcrt.dll and KERNEL32.dll and nothing else, and that it formats
and times with the C runtime's own printf and clock: both imported from
msvcrt.dll, and MinGW-w64's own formatter not linked in.

    check_imports.py OBJDUMP PROGRAM.exe
"""

import re
import subprocess
import sys

EXPECTED_DLLS = {"kernel32.dll", "msvcrt.dll"}
FROM_THE_RUNTIME = {"printf", "clock"}
FORMATTER = "__mingw_pformat"


def imports(headers):
    """{dll name: [function names]} from objdump -p's import tables."""
    tables, current = {}, None
    for line in headers.splitlines():
        match = re.match(r"\s*DLL Name: (\S+)", line)
        if match:
            current = tables.setdefault(match.group(1), [])
            continue
        match = re.match(r"\s+[0-9a-f]+\s+[0-9]+\s+(\S+)$", line)
        if current is not None and match:
            current.append(match.group(1))
        elif not line.strip():
            current = None
    return tables


def main():
    objdump, program = sys.argv[1:3]
    headers = subprocess.run([objdump, "-p", program], check=True, capture_output=True,
                             text=True).stdout
    symbols = subprocess.run([objdump, "-t", program], check=True, capture_output=True,
                             text=True).stdout
    failures = []
    if not re.search(r"^Magic\s+010b\s+\(PE32\)", headers, re.M):
        failures.append("not a PE32 (32-bit) image")
    if not re.search(r"^Subsystem\s+0+3\s+\(Windows CUI\)", headers, re.M):
        failures.append("not a console-subsystem program")
    tables = imports(headers)
    dlls = list(tables)
    print("imports:", ", ".join(dlls))
    if {dll.lower() for dll in dlls} != EXPECTED_DLLS or len(dlls) != len(EXPECTED_DLLS):
        failures.append("imports %s, expected exactly %s" % (dlls, sorted(EXPECTED_DLLS)))
    runtime = next((names for dll, names in tables.items() if dll.lower() == "msvcrt.dll"), [])
    print("from msvcrt.dll:", " ".join(sorted(set(runtime) & FROM_THE_RUNTIME)))
    for name in sorted(FROM_THE_RUNTIME - set(runtime)):
        failures.append("%s is not imported from msvcrt.dll" % name)
    if FORMATTER in symbols:
        failures.append("MinGW-w64's own formatter (%s) is linked in" % FORMATTER)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
