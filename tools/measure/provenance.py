"""Where a result's figures came from: each program's identity, the compiler and
compile commands of the programs, the emulator, valgrind, the processor, the
kernel, the date and the machine's block (this_machine)."""

import datetime
import os
import platform
import shlex
import shutil
import subprocess

from measure import compile_commands as compile_commands_file
from measure import program_identity
from measure import this_machine
from printable import shown


def cpu_model():
    try:
        with open("/proc/cpuinfo") as file:
            for line in file:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def compiler_of(commands):
    """The compiler that the compile commands ran, as its --version names it, with its path:
    "g++ (Debian 12.2.0-14) 12.2.0 (/usr/bin/c++)"; "unknown" where none can be run."""
    for command in commands:
        try:
            words = shlex.split(command)
        except ValueError:
            continue
        found = words and shutil.which(words[0])
        if not found:
            continue
        version = first_line([found, "--version"])
        if version:
            return "%s (%s)" % (version, words[0])
    return "unknown"


def gather(programs, compiler, compile_commands, emulator=None, valgrind=None, machine=None):
    """programs: the programs' paths, as run, each named by its file name as shown; compiler:
    as given, or None for the one that their compile commands name; machine: the name given
    (--machine), else the host's. OSError where a program cannot be read."""
    commands = {shown(os.path.basename(program)): compile_commands_file.flags(
        compile_commands, os.path.splitext(os.path.basename(program))[0], program)
        for program in programs}
    return {"programs": {shown(os.path.basename(program)): program_identity.identity(program)
                         for program in programs},
            "compiler": compiler or compiler_of(
                command for command in commands.values() if not command.startswith("unknown")),
            "compile_commands": commands,
            "emulator": emulator,
            "valgrind": valgrind,
            "cpu": cpu_model(),
            "kernel": "%s %s" % (platform.system(), platform.release()),
            "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "machine": this_machine.block(machine)}


def first_line(command):
    """The first line a tool says of itself (its --version), or None where it cannot run."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return None
    lines = (result.stdout or result.stderr).strip().splitlines()
    return lines[0].strip() if lines else None


def source_commit(source_dir):
    """(commit, dirty) of the sources, the snapshots in docs aside; (None, None) outside git."""
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=source_dir,
                                capture_output=True, text=True, check=True).stdout.strip()
        changed = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no", "--", ".",
                                  ":!docs"], cwd=source_dir, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None, None
    return commit, bool(changed.strip())


def report_provenance(source_dir, trees, valgrind, looked_for, left_out, machine=None):
    """Where a report's figures came from: the sources' commit, the date, the machine and
    every tool that made or read the code. trees: the trees measured; left_out: {compiler:
    the reason it was left out}; machine: its name as given (--machine), else the host's."""
    commit, dirty = source_commit(source_dir)
    return {"commit": commit, "dirty": dirty,
            "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "cpu": {"model": cpu_model(), "count": os.cpu_count(),
                    "usable": len(os.sched_getaffinity(0))},
            "kernel": "%s %s" % (platform.system(), platform.release()),
            "python": platform.python_version(),
            "compilers": {tree.name: {"id": tree.compiler["id"], "version": tree.compiler["version"],
                                      "path": tree.compiler["path"],
                                      "version_string": first_line([tree.compiler["path"],
                                                                    "--version"])}
                          for tree in trees},
            "valgrind": valgrind,
            "looked_for": looked_for, "left_out": left_out,
            "machine": this_machine.block(machine)}
