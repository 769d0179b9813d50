#!/usr/bin/env python3
"""Checks with objdump that a Windows program is a 32-bit console program
importing msvcrt.dll and KERNEL32.dll and nothing else.

    check_imports.py OBJDUMP PROGRAM.exe
"""

import re
import subprocess
import sys

EXPECTED_DLLS = {"kernel32.dll", "msvcrt.dll"}


def main():
    objdump, program = sys.argv[1:3]
    headers = subprocess.run([objdump, "-p", program], check=True, capture_output=True,
                             text=True).stdout
    failures = []
    if not re.search(r"^Magic\s+010b\s+\(PE32\)", headers, re.M):
        failures.append("not a PE32 (32-bit) image")
    if not re.search(r"^Subsystem\s+0+3\s+\(Windows CUI\)", headers, re.M):
        failures.append("not a console-subsystem program")
    dlls = re.findall(r"DLL Name: (\S+)", headers)
    print("imports:", ", ".join(dlls))
    if {dll.lower() for dll in dlls} != EXPECTED_DLLS or len(dlls) != len(EXPECTED_DLLS):
        failures.append("imports %s, expected exactly %s" % (dlls, sorted(EXPECTED_DLLS)))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
