"""What a configured tree holds, read from the manifest that CMake writes into it
(fibonacci_tree.json): its compiler, every build of fibonacci with its exact
flags and the files made from it, the runner of Windows code and the tools
that read its binaries. How a build's fibonacci is counted is in build_counting."""

import json
import os

from measure import pe_function
from measure import compile_commands

MANIFEST = "fibonacci_tree.json"


class Build:
    def __init__(self, entry):
        self.name = entry["name"]  # as CMake's targets name it: noopt, opt, O3, march, pgo, ...
        self.label = entry["label"]  # as the report names it: -O0, -O2 -march=native, ...
        self.flags = entry["flags"]
        self.program = entry["program"]  # fibonacci_opt or fibonacci_noopt, or None
        self.role = entry["role"]  # "optimised" or "baseline" for the programs' builds, else None
        # whole_program, function, harness; for a profiled build also
        # instrumented_harness and profile (the run of it that writes the profile)
        self.targets = entry["targets"]
        self.whole_program = entry["whole_program"]
        self.harness = entry["harness"]
        self.training = entry["training"]  # how a profiled build was trained, or None


class Tree:
    def __init__(self, name, path):
        with open(os.path.join(path, MANIFEST)) as file:
            data = json.load(file)
        self.name, self.path = name, path
        self.compiler = data["compiler"]
        self.windows = data["platform"] == "windows"
        self.source = data["source"]
        self.compile_commands = data["compile_commands"]
        self.builds = [Build(entry) for entry in data["builds"]]
        self.pe_runner = data["pe_runner"]
        self.pe_runner_target = data["pe_runner_target"]
        self.timing_harness = data.get("timing_harness")  # times this tree's platform's code
        self.timing_harness_target = data.get("timing_harness_target")
        self.tools = pe_function.Tools(data["objdump"], data["nm"])

    def build(self, name):
        return next(build for build in self.builds if build.name == name)

    def baseline(self):
        """The build of fibonacci_noopt, against which the others are measured."""
        return next(build for build in self.builds if build.role == "baseline")

    def targets(self):
        """What the report needs built in this tree, the training aside (see training)."""
        harness = [self.timing_harness_target] if self.timing_harness_target else []
        if self.windows:
            return [build.targets["whole_program"] for build in self.builds] + [
                self.pe_runner_target] + harness
        return [build.targets["harness"] for build in self.builds] + [
            build.targets["whole_program"] for build in self.builds
            if build.targets.get("whole_program")] + harness

    def training(self):
        """(the instrumented harnesses, the runs of them that write the profiles) of the
        profiled builds: built before the builds that read the profiles."""
        profiled = [build for build in self.builds if build.targets.get("profile")]
        return ([build.targets["instrumented_harness"] for build in profiled],
                [build.targets["profile"] for build in profiled])

    def binary(self, build):
        """The file whose fibonacci is counted: a Windows build's .exe, else the harness."""
        return build.whole_program if self.windows else build.harness

    def compile_command(self, build):
        """The command that compiled this build's fibonacci."""
        target = build.targets["whole_program" if self.windows else "function"]
        return compile_commands.flags(self.compile_commands, target)


def read(name, path):
    """The tree at path, or None where it holds no manifest."""
    if not os.path.exists(os.path.join(path, MANIFEST)):
        return None
    return Tree(name, path)
