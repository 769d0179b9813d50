#!/usr/bin/env python3
"""Results from many machines: the machine block as each system describes it,
written by the runner and the report and read back, older files read as the
machine "unnamed"; the view of three recorded models, two of one machine, its
counts' check failing on a tampered one, its bad input; compare's refusal to
hold two machines against each other."""

import json
import os
import platform
import shutil
import socket
import tempfile
import unittest
from unittest import mock

import support
from measure import this_machine
from model import json_file
from model import machine_block
from model import machines_view
from model import report_model
from model import result_file
from model import run_result
from model.json_shape import check
from render import machines_document

RECORDED = os.path.join(support.HERE, "results", "machines")
# Three quick reports of gcc-12 made on one host: two as the machine lab-a (10 processors),
# one as lab-b (2 processors).
LAB_A_1, LAB_A_2, LAB_B = (os.path.join(RECORDED, name + ".json")
                           for name in ("lab-a_1", "lab-a_2", "lab-b"))
# The two real .exe programs run whole once each under Wine on this project's machine
# (run_whole.py --emulator wine --machine this-15, on 5 processors, 2026-12-26).
WINE_WHOLE = os.path.join(RECORDED, "this-15_wine_whole_runs.json")
OLD_RESULT = os.path.join(support.HERE, "results", "three_runs.json")
OLD_MODEL = os.path.join(support.HERE, "results", "report_v1.json")

X86 = """processor\t: 0
vendor_id\t: GenuineIntel
cpu family\t: 6
model\t\t: 85
model name\t: Intel(R) Xeon(R) Platinum 8272CL CPU @ 2.60GHz
stepping\t: 7
flags\t\t: fpu vme sse sse2 hypervisor avx

processor\t: 1
vendor_id\t: SomeoneElse
"""
ARM = """processor\t: 0
BogoMIPS\t: 50.00
Features\t: fp asimd evtstrm
CPU implementer\t: 0x41
CPU architecture: 8
CPU variant\t: 0x3
CPU part\t: 0xd0c
CPU revision\t: 1
"""


# What a Windows runner's registry and GlobalMemoryStatusEx would say, as this_machine reads them.
HOSTED_WINDOWS = {"processor": {"ProcessorNameString": "AMD EPYC 7763 64-Core Processor       ",
                                "VendorIdentifier": "AuthenticAMD",
                                "Identifier": "AMD64 Family 25 Model 1 Stepping 1"},
                  "bios": {"SystemManufacturer": "Microsoft Corporation",
                           "SystemProductName": "Virtual Machine"},
                  "system": {"ProductName": "Windows Server 2022 Datacenter",
                             "DisplayVersion": "21H2", "CurrentBuild": "20348"},
                  "memory_bytes": 17179398144, "processors": 4, "architecture": "AMD64",
                  "version": "10.0.20348"}


def load_json(path):
    with open(path) as file:
        return json.load(file)


def save_json(path, document):
    with open(path, "w") as file:
        json.dump(document, file)
    return path


class Block(unittest.TestCase):
    def test_the_processor_as_each_system_describes_it(self):
        cases = [
            ("x86: the first processor's fields", X86, None,
             {"vendor": "GenuineIntel", "name": "Intel(R) Xeon(R) Platinum 8272CL CPU @ 2.60GHz",
              "family": "6", "model": "85", "stepping": "7"}),
            ("Arm: implementer, architecture, part, variant and revision", ARM, None,
             {"vendor": "Arm", "name": None, "family": "8", "model": "0xd0c",
              "stepping": "r3p1"}),
            ("an implementer not known by name", ARM.replace("0x41", "0x99"), None,
             {"vendor": "implementer 0x99", "name": None, "family": "8", "model": "0xd0c",
              "stepping": "r3p1"}),
            ("Windows: no /proc, platform's words", None,
             "Intel64 Family 6 Model 85 Stepping 7, GenuineIntel",
             {"vendor": "GenuineIntel", "name": "Intel64", "family": "6", "model": "85",
              "stepping": "7"}),
            ("nothing known", None, "", {"vendor": None, "name": None, "family": None,
                                         "model": None, "stepping": None}),
            ("a name that would steer a terminal", X86.replace("Intel(R)", "\x1b[31m"), None,
             {"vendor": "GenuineIntel", "name": "\\x1b[31m Xeon(R) Platinum 8272CL CPU @ 2.60GHz",
              "family": "6", "model": "85", "stepping": "7"})]
        for title, cpuinfo, described, expected in cases:
            with self.subTest(title), mock.patch.object(platform, "processor",
                                                        return_value=described or ""):
                self.assertEqual(this_machine.cpu_of(cpuinfo), expected)

    def test_what_says_it_is_a_virtual_machine(self):
        bare = X86.replace(" hypervisor", "")
        cases = [  # cpuinfo, /sys/hypervisor/type, systemd-detect-virt --vm, --container
            ("the processor's flag", X86, None, None, None, True, None, ["hypervisor flag"]),
            ("the flag and systemd's word", X86, None, "kvm", "none", True, "kvm",
             ["hypervisor flag", "--vm: kvm"]),
            ("Xen's own file", bare, "xen\n", None, None, True, "xen",
             ["/sys/hypervisor/type: xen"]),
            ("asked, and nothing says so", bare, None, "none", None, False, None, ["--vm: none"]),
            ("a container is no virtual machine", bare, None, "none", "docker", False, None,
             ["--vm: none", "a container: docker"]),
            ("Arm without systemd: nothing to ask", ARM, None, None, None, None, None, []),
            ("Arm, systemd says so", ARM, None, "kvm", None, True, "kvm", ["--vm: kvm"])]
        for title, cpuinfo, sys_type, vm, container, is_vm, hypervisor, evidence in cases:
            with self.subTest(title):
                found = this_machine.virtual(cpuinfo, sys_type, vm, container)
                self.assertEqual(found[:2], (is_vm, hypervisor))
                self.assertEqual(len(found[2]), len(evidence), found[2])
                for words, said in zip(evidence, found[2]):
                    self.assertIn(words, said)

    def test_a_windows_machine_from_its_registry_and_memory(self):
        azure = HOSTED_WINDOWS
        unread = {"processor": dict.fromkeys(azure["processor"]),
                  "bios": dict.fromkeys(azure["bios"]), "system": dict.fromkeys(azure["system"]),
                  "memory_bytes": None, "processors": None, "architecture": None,
                  "version": None}
        desk = dict(azure, bios={"SystemManufacturer": "Dell Inc.", "SystemProductName": "XPS"},
                    processor=dict(azure["processor"], Identifier="something else",
                                   ProcessorNameString="\x1b[2JIntel"),
                    system={"ProductName": "Windows 10 Pro", "DisplayVersion": None,
                            "CurrentBuild": "19045"})
        cases = [  # readings, the processor, memory, OS, kernel, (virtual, hypervisor, evidence)
            ("a hosted runner", azure,
             {"vendor": "AuthenticAMD", "name": "AMD EPYC 7763 64-Core Processor",
              "family": "25", "model": "1", "stepping": "1"}, 17179398144,
             "Windows Server 2022 Datacenter (version 21H2, build 20348)",
             "Windows NT 10.0.20348", (True, "Hyper-V", "Microsoft Corporation Virtual Machine")),
            ("nothing could be read", unread, dict.fromkeys(("vendor", "name", "family", "model",
                                                            "stepping")),
             None, None, None, (None, None, None)),
            ("a BIOS that names no hypervisor, an identifier of another shape", desk,
             {"vendor": "AuthenticAMD", "name": "\\x1b[2JIntel", "family": None,
              "model": None, "stepping": None}, 17179398144, "Windows 10 Pro (build 19045)",
             "Windows NT 10.0.20348", (None, None, "Dell Inc. XPS (HKLM")),
        ]
        for title, readings, cpu, memory, system, kernel, virtual in cases:
            with self.subTest(title):
                block = this_machine.block("win-1", windows=readings)
                check(block, machine_block.SHAPE, "machine")
                self.assertEqual((block["name"], block["cpu"], block["memory_bytes"],
                                  block["os"], block["kernel"]),
                                 ("win-1", cpu, memory, system, kernel))
                self.assertEqual((block["virtual_machine"], block["hypervisor"]), virtual[:2])
                if virtual[2]:
                    self.assertIn(virtual[2], block["evidence"][0])
                else:
                    self.assertEqual(block["evidence"], [])
                self.assertIsNone(block["usable_processors"])
                self.assertEqual(block["processors"], readings["processors"])

    def test_this_machines_block_is_of_the_saved_shape(self):
        named, default = this_machine.block("lab-1"), this_machine.block()
        for block in (named, default):
            check(block, machine_block.SHAPE, "machine")
        self.assertEqual(named["name"], "lab-1")
        self.assertEqual(default["name"], socket.gethostname())
        self.assertEqual(named["architecture"], platform.machine())
        self.assertEqual(named["usable_processors"], len(os.sched_getaffinity(0)))


class Written(support.ToolTestCase):
    def test_the_runner_saves_the_machine_it_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            programs = support.fake_programs(folder)
            saved = os.path.join(folder, "result.json")
            result = support.run_tool("run_benchmark", ["--machine", "lab-1", "--json", saved,
                                                        "--details"] + programs,
                                      {"FAKE_RUN_LOG": os.path.join(folder, "runs.log")})
            # 1 where a busy machine made a run of the fake unsound: the block is saved alike.
            self.assertIn(result.returncode, (0, 1), result.stderr)
            block = result_file.load(saved)["provenance"]["machine"]
            with open(saved) as file:
                self.assertEqual(json.load(file)["schema_version"], run_result.SCHEMA_VERSION)
        self.assertEqual((block["name"], block["architecture"]), ("lab-1", platform.machine()))
        self.assertIn("machine: lab-1", result.stdout)
        self.assertIn("architecture: %s" % platform.machine(), result.stdout)

    def test_a_machines_name_is_checked_before_any_work(self):
        with tempfile.TemporaryDirectory() as folder:
            program = support.fake_programs(folder, ["fake_opt"])[0]
            model = shutil.copy(LAB_A_1, os.path.join(folder, "report.json"))
            cases = [("run_benchmark", [program, "--machine", "two words"], "no machine's name"),
                     ("run_benchmark", [program, "--machine", ""], "no machine's name"),
                     ("run_benchmark", [program, "--machine", "-x"], "expected one argument"),
                     ("run_benchmark", [program, "--machine", "a" * 65], "1 to 64 letters"),
                     ("report", ["--machine", "a/b"], "no machine's name"),
                     ("report", ["--machine", "x\x1b[2J"], "no machine's name"),
                     ("report", ["--from", model, "--machine", "lab-1", "--out",
                                 os.path.join(folder, "out")], "--machine are for measuring"),
                     ("run_benchmark", ["--from", OLD_RESULT, "--machine", "lab-1"],
                      "--machine is for measuring")]
            for tool, arguments, words in cases:
                with self.subTest(tool=tool, arguments=arguments):
                    result = support.run_tool(tool, arguments, {"PATH": os.environ["PATH"]})
                    self.assert_refused(result, tool, words)
            self.assertFalse(os.path.exists(os.path.join(folder, "out")))

    def test_a_report_model_keeps_its_block(self):
        model = report_model.load(LAB_B)
        self.assertEqual(model["provenance"]["machine"]["name"], "lab-b")
        self.assertEqual(model["provenance"]["machine"]["usable_processors"], 2)
        with tempfile.TemporaryDirectory() as folder:
            broken = load_json(LAB_B)
            broken["provenance"]["machine"]["cpu"]["family"] = 26
            with self.assertRaises(report_model.Unreadable) as caught:
                report_model.load(save_json(os.path.join(folder, "report.json"), broken))
        self.assertIn("provenance.machine.cpu.family is not text", str(caught.exception))


class OlderFiles(unittest.TestCase):
    def test_older_results_and_models_read_as_the_machine_unnamed(self):
        with tempfile.TemporaryDirectory() as folder:
            result_5 = dict(result_file.load(OLD_RESULT), schema_version=5)
            del result_5["provenance"]["machine"]
            model_3 = load_json(LAB_A_1)
            del model_3["provenance"]["machine"]
            cases = [("a result of 3", OLD_RESULT, result_file.load, "AMD EPYC"),
                     ("a result of 5", save_json(os.path.join(folder, "r5.json"), result_5),
                      result_file.load, "AMD EPYC"),
                     ("a model of 1", OLD_MODEL, report_model.load, "AMD EPYC"),
                     ("a model of 3 without the block",
                      save_json(os.path.join(folder, "m3.json"), model_3), report_model.load,
                      "AMD EPYC")]
            for title, path, load, cpu in cases:
                with self.subTest(title):
                    block = load(path)["provenance"]["machine"]
                    check(block, machine_block.SHAPE, "machine")
                    self.assertEqual((block["name"], block["cpu"]["name"]),
                                     (machine_block.UNNAMED, cpu))
                    self.assertIsNone(block["virtual_machine"])

    def test_a_current_result_without_its_block_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            document = result_file.load(OLD_RESULT)
            del document["provenance"]["machine"]
            path = save_json(os.path.join(folder, "r.json"), document)
            with self.assertRaises(ValueError) as caught:
                result_file.load(path)
        self.assertIn("provenance has no field 'machine'", str(caught.exception))


class View(support.ToolTestCase):
    """The view of the three recorded models, made once."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.out = os.path.join(cls.folder, "view")
        cls.result = support.run_tool("machines", [LAB_A_1, LAB_A_2, LAB_B, "--out", cls.out])
        cls.view = json_file.load(os.path.join(cls.out, "machines.json"), machines_view.KIND)[1]
        with open(os.path.join(cls.out, "machines.md")) as file:
            cls.markdown = file.read()
        cls.models = {path: report_model.load(path) for path in (LAB_A_1, LAB_A_2, LAB_B)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_two_files_of_one_machine_are_two_runs_of_it(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        machines = self.view["machines"]
        self.assertEqual([(m["label"], len(m["runs"])) for m in machines],
                         [("lab-a", 2), ("lab-b", 1)])
        self.assertEqual([r["label"] for r in self.view["runs"]],
                         ["lab-a run 1", "lab-a run 2", "lab-b"])
        self.assertIn("2 machines, 3 runs: lab-a (2 runs), lab-b", support.flat(self.result.stdout))
        header = next(line for line in self.markdown.splitlines() if line.startswith("| build |"))
        self.assertEqual(header.count("lab-a, ratio"), 2)
        self.assertIn("lab-a, runs apart", header)
        self.assertNotIn("lab-b, runs apart", header)

    def code_of(self, model, name):
        """The timing's code of the build named "gcc-12 -O2" in model."""
        tree, label = name.split(" ", 1)
        return next(b for b in model["trees"][tree]["builds"].values()
                    if b["label"] == label)["timing"]["code"]

    def test_times_are_each_runs_own_never_pooled(self):
        times = self.view["times"]["native"]
        for run, path in zip(self.view["runs"], (LAB_A_1, LAB_A_2, LAB_B)):
            model = self.models[path]
            codes = model["timing"]["native"]["codes"]
            for entry in times["builds"]:
                tree, label = entry["name"].split(" ", 1)
                build = next(b for b in model["trees"][tree]["builds"].values()
                             if b["label"] == label)
                mine = entry["by_run"][run["id"]]
                self.assertEqual(mine["ratio"]["median"], machines_view.bounds(
                    codes[self.code_of(model, entry["name"])]["ratio"])[0])
                self.assertEqual(mine["ns_per_call"]["median"],
                                 build["timing"]["figure"]["point_estimate"])
        for entry in times["builds"]:
            ratios = [entry["by_run"][r]["ratio"]["median"] for r in ("r1", "r2")]
            self.assertAlmostEqual(entry["spread"]["m1"]["runs"],
                                   (max(ratios) - min(ratios)) / (sum(ratios) / 2))
            self.assertNotIn("m2", entry["spread"])

    def test_a_conclusion_is_each_machines_own_verdict(self):
        conclusions = self.view["conclusions"]
        self.assertTrue(conclusions)
        standings = {"slower": "slower", "tied": "tie", "at_edge": "edge"}
        for conclusion in conclusions:
            with self.subTest(conclusion["words"]):
                self.assertEqual(sum(conclusion["tally"].values())
                                 + len(conclusion["runs_disagree"]), conclusion["machines"])
                # Against the fastest, a run's verdict is the report's own, as it saved it.
                for run, path in zip(self.view["runs"], (LAB_A_1, LAB_A_2, LAB_B)):
                    model = self.models[path]
                    timing = model["timing"]["native"]
                    one, other = (self.code_of(model, conclusion[side])
                                  for side in ("one", "other"))
                    if other != timing["ranking"]["fastest"] or one == other:
                        continue
                    record = timing["codes"][one]
                    if "standing" in record:
                        expected = standings[record["standing"]]
                    else:
                        saved = next(e["against_fastest"] for e in timing["ranking"]["order"]
                                     if e["code"] == one)
                        expected = "slower" if saved["faster"] else "tie"
                    self.assertEqual(conclusion["by_run"][run["id"]]["verdict"], expected)
        words = {c["words"] for c in conclusions}
        self.assertIn("gcc-12 -O0 over gcc-12 -O2: slower on 2 of 2 machines", words)
        split = [c for c in conclusions if c["runs_disagree"]]
        for conclusion in split:
            self.assertIn("its runs disagree on lab-a", conclusion["words"])
            self.assertFalse(conclusion["holds_everywhere"])

    def test_the_counts_once_per_binary_agree(self):
        counts = self.view["counts"]
        self.assertEqual(self.view["faults"], [])
        builds = sum(len(t["builds"]) for t in self.models[LAB_B]["trees"].values())
        self.assertEqual(sum(len(b["names"]) for b in counts), builds)
        self.assertTrue(all(b["machines"] == 2 and len(b["runs"]) == 3 for b in counts))
        self.assertIn("count exactly the same on each", support.flat(self.result.stdout))

    def test_a_tampered_count_is_a_fault_of_the_run(self):
        tampered = load_json(LAB_B)
        opt = tampered["trees"]["gcc-12"]["builds"]["opt"]
        record = next(r for r in opt["counts"]["per_n"] if r["n"] == 20)
        record["instructions"] += 1
        with tempfile.TemporaryDirectory() as folder:
            path = save_json(os.path.join(folder, "lab-b.json"), tampered)
            out = os.path.join(folder, "view")
            result = support.run_tool("machines", [LAB_A_1, LAB_A_2, path, "--out", out])
            self.assertEqual(result.returncode, 4, result.stderr)
            for name in ("machines.json", "machines.md", "machines.html"):
                self.assertTrue(os.path.exists(os.path.join(out, name)))  # saved all the same
            with open(os.path.join(out, "machines.md")) as file:
                markdown = file.read()
        text = support.flat(result.stdout)
        self.assertIn("FAULT, counts gcc-12 -O2 (bytes %s) counted differently at n = 20"
                      % machines_view.code_hash(opt)[:12], text)
        self.assertIn("{:,} instructions".format(record["instructions"]), text)
        self.assertIn("DIFFER (calls and instructions at n = 20): a fault of the run", markdown)

    def test_every_rendering_shows_the_same_blocks(self):
        with open(os.path.join(self.out, "machines.html")) as file:
            page = file.read()
        for name in ("machines", "runs", "counts", "times-native", "conclusions-native"):
            self.assertIn('id="table-%s"' % name, page)
        self.assertTrue(page.startswith(machines_document.PAGE_MARK))
        self.assertTrue(self.markdown.startswith("<!-- made by machines -->\n"))
        for line in self.result.stdout.splitlines():
            self.assertLessEqual(len(line), 80, line)

    def test_with_a_runners_result_beside_a_report(self):
        with tempfile.TemporaryDirectory() as folder:
            result = support.run_tool("machines", [OLD_RESULT, LAB_B, "--out", folder])
            self.assertEqual(result.returncode, 0, result.stderr)
            view = json_file.load(os.path.join(folder, "machines.json"), machines_view.KIND)[1]
        self.assertEqual([m["label"] for m in view["machines"]], ["unnamed", "lab-b"])
        programs = {p["name"]: p for p in view["programs"]}
        self.assertEqual(set(programs), {"fibonacci_opt", "fibonacci_noopt"})
        self.assertAlmostEqual(programs["fibonacci_opt"]["ns_per_call"],
                               1e9 * 33.212248 / 6028686563)
        self.assertEqual(programs["fibonacci_opt"]["how"], "natively by the runner, each line timed")
        self.assertEqual({b["what"] for b in view["counts"]}, {"code", "program"})

    def test_the_home_platforms_programs_are_each_machines_own(self):
        # The same programs on Windows, as a hosted runner's block names it: their runs at
        # half the figures, the result built again from them by the runner's own code.
        recorded = result_file.load(WINE_WHOLE)
        origin = dict(recorded["provenance"], emulator=None, machine=this_machine.block(
            "windows-runner", windows=HOSTED_WINDOWS))
        runs = {p["name"]: [dict(run, figure=run["figure"] / 2, wall=run["wall"] / 2)
                            for run in p["runs"]] for p in recorded["programs"]}
        on_windows = run_result.build(recorded["plan"], runs, origin, complete=True)
        with tempfile.TemporaryDirectory() as folder:
            windows = os.path.join(folder, "run_whole.json")
            result_file.save(windows, on_windows)
            result = support.run_tool("machines", [WINE_WHOLE, windows, OLD_RESULT, "--out",
                                                   folder])
            self.assertEqual(result.returncode, 0, result.stderr)
            view = json_file.load(os.path.join(folder, "machines.json"), machines_view.KIND)[1]
            with open(os.path.join(folder, "machines.md")) as file:
                markdown = file.read()
        self.assertEqual([m["label"] for m in view["machines"]],
                         ["this-15", "windows-runner", "unnamed"])
        exes = [(p["run"], p["name"], p["how"], p["median"]) for p in view["programs"]
                if p["windows"]]
        self.assertEqual(exes, [
            ("r1", "fibonacci_opt.exe", "under wine, whole runs, no line timing", 45.881),
            ("r1", "fibonacci_noopt.exe", "under wine, whole runs, no line timing", 282.892),
            ("r2", "fibonacci_opt.exe", "on Windows, whole runs, no line timing", 45.881 / 2),
            ("r2", "fibonacci_noopt.exe", "on Windows, whole runs, no line timing",
             282.892 / 2)])
        self.assertEqual([p["how"] for p in view["programs"] if not p["windows"]],
                         ["natively by the runner, each line timed"] * 2)
        self.assertEqual([(h["run"], h["how"]) for h in view["home"]], [
            ("r1", "the .exe programs run under wine, whole runs, no line timing"),
            ("r2", "the .exe programs run on Windows, whole runs, no line timing")])
        text = support.flat(result.stdout)
        self.assertIn("home platform this-15, under wine, whole runs, no line timing: "
                      "fibonacci_opt.exe 45.881 s, fibonacci_noopt.exe 282.892 s", text)
        self.assertIn("home platform windows-runner, on Windows, whole runs, no line timing: "
                      "fibonacci_opt.exe 22.941 s", text)
        self.assertIn("| windows-runner | fibonacci_noopt.exe | on Windows, whole runs, no line "
                      "timing | 141.446 s (141.446 .. 141.446, 1 run) |", markdown)

    def test_bad_input_is_one_line_and_status_2_and_nothing_written(self):
        with tempfile.TemporaryDirectory() as folder:
            def place(name, text):
                path = os.path.join(folder, name)
                with open(path, "w") as file:
                    file.write(text)
                return path
            empty = os.path.join(folder, "empty")
            os.mkdir(empty)
            copy = shutil.copy(LAB_B, os.path.join(folder, "copy.json"))
            theirs = os.path.join(folder, "theirs")
            os.mkdir(theirs)
            place(os.path.join("theirs", "machines.md"), "# my notes\n")
            out = os.path.join(folder, "out")
            cases = [("no input", ["--out", out], "the following arguments are required"),
                     ("no such file", [os.path.join(folder, "none.json"), "--out", out],
                      "No such file"),
                     ("a folder without a model", [empty, "--out", out], "no report's folder"),
                     ("not JSON", [place("x.json", "{"), "--out", out], "not JSON"),
                     ("another kind", [place("c.json", '{"schema": "fibonacci-comparison", '
                                                       '"schema_version": 1}'), "--out", out],
                      "not a result of the runner or a report's model"),
                     ("one file twice", [LAB_B, LAB_B, "--out", out], "one run, given twice"),
                     ("its copy", [LAB_B, copy, "--out", out], "one run, given twice"),
                     ("--out a file", [LAB_B, "--out", copy], "is not a folder"),
                     ("--out holding another's file", [LAB_B, "--out", theirs],
                      "is not a file machines.py made; not overwritten")]
            for title, arguments, words in cases:
                with self.subTest(title):
                    self.assert_refused(support.run_tool("machines", arguments), "machines", words)
            self.assertFalse(os.path.exists(out))
            with open(os.path.join(theirs, "machines.md")) as file:
                self.assertEqual(file.read(), "# my notes\n")
            # Its own files it replaces.
            for _ in range(2):
                result = support.run_tool("machines", [LAB_B, "--out", out])
                self.assertEqual(result.returncode, 0, result.stderr)


class CompareRefusal(support.ToolTestCase):
    def test_compare_holds_one_machine_against_itself_only(self):
        with tempfile.TemporaryDirectory() as folder:
            other_cpu = load_json(LAB_A_2)
            other_cpu["provenance"]["machine"]["cpu"]["model"] = "17"
            other_cpu = save_json(os.path.join(folder, "other_cpu.json"), other_cpu)
            unnamed = load_json(LAB_B)
            del unnamed["provenance"]["machine"]
            unnamed = save_json(os.path.join(folder, "unnamed.json"), unnamed)
            gate = ["--fail-if-instructions-grow", "1"]
            cases = [("two runs of one machine", [LAB_A_1, LAB_A_2], 0, None),
                     ("two machines", [LAB_A_1, LAB_B], 2, "of the machine lab-a (x86_64"),
                     ("two machines, gated", [LAB_A_1, LAB_B] + gate, 2, "lab-b (x86_64"),
                     ("one name, another processor", [LAB_A_1, other_cpu], 2,
                      "compare holds one machine's results against its own"),
                     ("told to", [LAB_A_1, LAB_B, "--across-machines"] + gate, 0, None),
                     ("an unnamed file cannot say", [unnamed, LAB_A_1] + gate, 0, None)]
            for title, arguments, status, words in cases:
                with self.subTest(title):
                    result = support.run_tool("compare", arguments)
                    if words:
                        self.assert_refused(result, "compare", words)
                    else:
                        self.assertEqual((result.returncode, result.stderr), (status, ""))
            told = support.run_tool("compare", [LAB_A_1, LAB_B, "--across-machines"])
        self.assertIn("machine differs: lab-a -> lab-b", told.stdout)


if __name__ == "__main__":
    support.main()
