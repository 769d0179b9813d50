"""The compilers the report finds here: every g++-N and clang++-N on the PATH
natively, and for the home platform MinGW-w64 GCC and every Clang for its
triplet, each with how its tree is configured."""

import os
import re
import shutil
import subprocess

import project_facts
from model import report_counts

NATIVE = re.compile(r"^(g\+\+|clang\+\+)(-[0-9]+)?$")
FAMILIES = {"g++": "gcc", "clang++": "clang"}


def mingw_gcc():
    """The home platform's GCC, by CMake's name for it."""
    return project_facts.home_tool("cxx")


def looked_for():
    return ("every g++-N and clang++-N on the PATH natively; for the home platform MinGW-w64 "
            "GCC (%s) and every clang++-N for %s"
            % (mingw_gcc(), project_facts.home_tool("triplet")))


def major(command):
    """The major version a compiler says it is."""
    text = subprocess.run([command, "-dumpversion"], capture_output=True, text=True).stdout
    match = re.match(r"([0-9]+)", text.strip())
    return match.group(1) if match else None


class Compiler:
    """A compiler here and how its tree is configured."""

    def __init__(self, name, windows, configure):
        self.name, self.windows, self.configure = name, windows, configure


def present():
    """[Compiler] of every compiler version here, natively, then for the home platform."""
    native = {}
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        try:
            entries = sorted(os.listdir(folder))
        except OSError:
            continue
        for entry in entries:
            match = NATIVE.match(entry)
            path = os.path.join(folder, entry)
            if not match or not os.access(path, os.X_OK):
                continue
            versioned = bool(match.group(2))
            version = match.group(2)[1:] if versioned else major(path)
            name = "%s-%s" % (FAMILIES[match.group(1)], version)
            # A versioned name is kept over the plain one that leads to the same version.
            if version and (name not in native or versioned and not native[name][1]):
                native[name] = (path, versioned)
    found = [Compiler(name, False, ["--preset", "benchmark", "-DCMAKE_CXX_COMPILER=" + path])
             for name, (path, _) in sorted(native.items(), key=lambda item: report_counts.order(item[0]))]
    mingw = shutil.which(mingw_gcc())
    if mingw:
        found.append(Compiler("mingw-gcc-%s" % major(mingw), True,
                              ["--preset", "mingw", "-DFIBONACCI_BUILD_TESTS=OFF"]))
        for compiler in list(found):
            if compiler.name.startswith("clang-"):
                clangxx = compiler.configure[2].split("=", 1)[1]
                clang = re.sub(r"clang\+\+(-[0-9]+)?$", lambda m: "clang" + (m.group(1) or ""),
                               clangxx)
                found.append(Compiler("mingw-" + compiler.name, True, [
                    "--preset", "mingw-clang", "-DFIBONACCI_BUILD_TESTS=OFF",
                    "-DCMAKE_CXX_COMPILER=" + clangxx, "-DCMAKE_C_COMPILER=" + clang]))
    return found
