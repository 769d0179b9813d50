#!/usr/bin/env python3
"""The report's timing without a real benchmark: made slice tables (tests/timing,
written by make_tables.py there) of a machine at two speeds, a drift, one slow
placement, one slow processor and a copy of the reference's bytes decide the
estimate and the ranking; a table recorded from the snapshot's rounds still
ranks as that report did; a fake timing harness that writes where it was
allowed to run shows each process pinned, every code of its platform
interleaved in it at every placement, and the platforms turned across the
processors from round to round."""

import collections
import json
import math
import os
import random
import shutil
import sys
import tempfile
import unittest

import support
from files import report_folder
from measure import core_processors
from model import report_builds
from model import report_model
from render import report_view
from render import report_answer
from render import report_html
from render import report_time_table
from measure import report_timing
from measure import timed_code
from model import timing_estimate
from model import timing_model
from model import timing_slices

TABLES = os.path.join(support.HERE, "timing")
sys.path.insert(0, TABLES)
import make_tables  # noqa: E402, the made tables' true factors

TITLES = {("gcc-12", "opt"): "gcc-12 -O2", ("gcc-11", "opt"): "gcc-11 -O2",
          ("gcc-12", "O3"): "gcc-12 -O3", ("clang-16", "opt"): "clang-16 -O2",
          ("gcc-12", "native"): "gcc-12 -march=native"}


def made(name):
    """(Estimate, Section) of one made table."""
    estimate = timing_estimate.Estimate(timing_slices.load(os.path.join(TABLES, name + ".json")))
    return estimate, timing_model.Section(estimate, TITLES, {"native": ("gcc-12", "opt")})


def true_ratio(name, code):
    """A code's figure as made: the mean over placements of its log factor, less the
    reference's."""
    table = make_tables.TABLES[name]
    factors = make_tables.TABLES_FACTORS[name]
    platform = table["codes"][code]["platform"]
    reference = factors[table["references"][platform]]

    def level(of):
        return sum(math.log(v) for v in of.values()) / len(of)
    return math.exp(level(factors[code]) - level(reference))


class MadeTables(unittest.TestCase):
    def test_made_tables_decide_the_estimate_and_the_ranking(self):
        cases = [  # table, platform, speeds, fastest, tied with, next
            ("two_speeds", "native", [0.29, 0.53], "gcc-12-O3", ["gcc-12-opt"], "clang-16-opt"),
            ("two_speeds", "windows", [0.32, 0.58], "mingw-gcc-12-opt", [], "mingw-gcc-12-O3"),
            ("drift", "native", [0.31], "gcc-12-O3", [], "gcc-12-opt"),
            ("slow_placement", "native", [0.29], "clang-16-opt", ["gcc-12-opt"], None),
            ("slow_processor", "native", [0.29], "gcc-12-O3", [], "gcc-12-opt"),
            # 1% ahead at every placement: beyond the fastest's own layout band, whatever the
            # reference's.
            ("identical_bytes", "native", [0.29], "gcc-12-O3", [], "gcc-12-opt"),
        ]
        for name, platform, speeds, best, tied, following in cases:
            with self.subTest(table=name, platform=platform):
                estimate, section = made(name)
                found = section.platform(platform)
                self.assertEqual([round(s["ns_per_call"], 2) for s in found["speeds"]["speeds"]],
                                 speeds)
                ranking = found["ranking"]
                self.assertEqual(ranking["fastest"], best)
                self.assertEqual(ranking["tied_with"], tied)
                if following != "gcc-12-opt" or name != "drift":
                    self.assertEqual(ranking["next"], following)
                else:  # -march=native is the very same speed in other bytes: either is next
                    self.assertIn(ranking["next"], ("gcc-12-opt", "gcc-12-native"))
                for code, record in found["codes"].items():
                    point, low, high, level = report_view.estimate(record["ratio"])
                    self.assertEqual(level, 0.95)
                    self.assertTrue(low <= point <= high)
                    self.assertAlmostEqual(point / true_ratio(name, code), 1, delta=0.005,
                                           msg=code)
                    # Three epochs of two processes each: within a quiet machine's 1%.
                    self.assertLess(estimate.codes[code].ratio.half_width(), 0.01)
                    if code != found["reference"]:  # 1 by construction
                        self.assertGreater(low, 0)
                        self.assertLess(low, high)
                    self.assertEqual(sorted(record["per_placement"]), ["0", "16", "32", "48"])
                    self.assertEqual(record["standing"], "fastest" if code == best else
                                     "tied" if code in tied else record["standing"])

    def test_the_speeds_are_found_and_never_mixed(self):
        estimate, section = made("two_speeds")
        found = section.platform("native")
        slow = found["codes"]["clang-16-opt"]
        for speed, ns in zip(slow["ns_per_call"], found["speeds"]["speeds"]):
            self.assertAlmostEqual(speed["point_estimate"],
                                   slow["ratio"]["point_estimate"] * ns["ns_per_call"])
        # One figure for a build: at the speed most slices ran at, not between the two.
        summary = section.build_timing(("clang-16", "opt"), "clang-16-opt", None, {})
        self.assertAlmostEqual(summary["figure"]["point_estimate"],
                               slow["ns_per_call"][0]["point_estimate"])
        self.assertEqual(found["main_speed"], 0)
        for name, speeds in (("drift", [0.31]), ("slow_processor", [0.29])):
            with self.subTest(table=name):
                self.assertEqual([round(s["ns_per_call"], 2) for s in
                                  made(name)[1].platform("native")["speeds"]["speeds"]], speeds)

    def test_a_slow_processor_is_named_not_taken_for_a_speed(self):
        estimate, _ = made("slow_processor")
        self.assertEqual(estimate.speeds["native"].slow_processors, [5])
        run = timing_model.run_record(estimate)
        self.assertAlmostEqual(run["processor_ratios"]["5"], 1.4, delta=0.01)
        self.assertAlmostEqual(run["processor_ratios"]["2"], 1.0, delta=0.01)
        self.assertEqual(run["processors"], [2, 5, 9])
        # As the table's notes name it, where /proc/stat said how busy the machine was.
        seen = dict(run, others_share=0.0, busy=False,
                    others_share_per_processor={"2": 0.0, "5": 0.0, "9": 0.0})
        self.assertIn("The rotation shows processors slower than the others, each run's figure "
                      "against its build's median: cpu 5 1.40x.",
                      report_time_table.machine_words(seen))

    def test_a_processor_40_percent_slower_does_not_skew_the_ranking(self):
        # Each ratio is of slices of one process: a processor's own speed divides out.
        slow_processor = make_tables.CASES["slow_processor"]
        cases = [(name, make_tables.TABLES[name], None) for name in ("two_speeds", "drift")]
        cases.append(("slow_processor", make_tables.made(**dict(slow_processor, slow=None)),
                      make_tables.TABLES["slow_processor"]))  # the same draws, cpu 5 slower
        for name, clean, slowed in cases:
            if slowed is None:
                slowed = json.loads(json.dumps(clean))
                last = max(entry["processor"] for entry in slowed["slices"])
                for entry in slowed["slices"]:
                    if entry["processor"] == last:
                        entry["seconds"] *= 1.4
            before, after = (timing_estimate.Estimate(timing_slices.Table.from_json(table))
                             for table in (clean, slowed))
            for platform in before.speeds:
                with self.subTest(table=name, platform=platform):
                    ranked, again = before.ranking(platform), after.ranking(platform)
                    self.assertEqual((again["fastest"], again["tied_with"]),
                                     (ranked["fastest"], ranked["tied_with"]))
                    for code in ranked["order"]:
                        self.assertTrue(before.codes[code].ratio.holds(
                            after.codes[code].ratio.point), code)
                        self.assertTrue(after.codes[code].ratio.holds(
                            before.codes[code].ratio.point), code)

    def test_placement_decides_the_tie(self):
        cases = [  # table, faster, slower, the slower's standing, the faster's layout band
            ("slow_placement", "clang-16-opt", "gcc-12-opt", "tied", 1 / 0.93 - 1),
            ("two_speeds", "gcc-12-O3", "gcc-12-opt", "tied", 1 / 0.955 - 1),
            ("drift", "gcc-12-O3", "gcc-12-opt", "slower", 0.0),
        ]
        for name, fast, slow, standing, band in cases:
            with self.subTest(table=name):
                estimate, _ = made(name)
                self.assertEqual(estimate.standing(fast, slow), standing)
                self.assertEqual(estimate.tied(fast, slow), standing != "slower")
                self.assertEqual(estimate.tied(fast, slow), estimate.tied(slow, fast))
                self.assertAlmostEqual(estimate.codes[fast].band.point, band, delta=0.006)

    def test_one_rule_decides_the_tie(self):
        """The edge lies the fastest's layout band (TIE_FLOOR at least) beyond it: within,
        across or beyond it, by the whole interval of a code's time over the fastest's."""
        Interval = timing_estimate.Interval
        floor = timing_estimate.TIE_FLOOR
        cases = [  # the code over the fastest, the fastest's band, its standing
            (Interval(1.01, 1.005, 1.015), 0.02, "tied"),
            (Interval(1.01, 1.005, 1.025), 0.02, "at_edge"),
            (Interval(1.03, 1.021, 1.04), 0.02, "slower"),
            (Interval(1.02, 1.02, 1.02), 0.02, "tied"),  # on the edge is within it
            (Interval(1.001, 0.998, 1.004), 0.0, "tied"),  # identical bytes: the floor
            (Interval(1.004, 1.001, 1.008), 0.0, "at_edge"),
            (Interval(1.01, 1.006, 1.014), 0.0, "slower"),
        ]
        for over, band, standing in cases:
            with self.subTest(over=vars(over), band=band):
                self.assertEqual(timing_estimate.standing(over, max(band, floor)), standing)

    def test_a_tie_stays_a_tie(self):
        """Other bytes at the very same speed: tied whichever is ahead, in the ranking too."""
        estimate, _ = made("drift")
        self.assertTrue(estimate.tied("gcc-12-opt", "gcc-12-native"))
        self.assertTrue(estimate.tied("gcc-12-native", "gcc-12-opt"))
        ranking = estimate.ranking("native")
        self.assertEqual(ranking["order"][0], "gcc-12-O3")
        self.assertEqual(estimate.standing(*ranking["order"][1:]), "tied")

    def test_identical_bytes_share_one_timing(self):
        _, section = made("two_speeds")
        found = section.platform("native")
        self.assertEqual(found["codes"]["gcc-12-opt"]["builds"],
                         [{"tree": "gcc-11", "build": "opt"}, {"tree": "gcc-12", "build": "opt"}])
        ranked = found["ranking"]["order"]
        self.assertEqual(len(ranked), len(set(ranked)))
        one, other = (section.build_timing(key, "gcc-12-opt", None, {})
                      for key in (("gcc-11", "opt"), ("gcc-12", "opt")))
        self.assertEqual(one["figure"], other["figure"])
        finding = section.fastest_finding("native", False)
        self.assertEqual(finding["tied_with"], [{"tree": "gcc-11", "build": "opt"}])
        self.assertEqual(section.name("gcc-12-opt"), "gcc-11 -O2 = gcc-12 -O2")

    def test_a_copy_of_the_references_bytes_is_the_control(self):
        """The reference's very bytes timed again as a code of their own: never ranked nor
        merged with the reference, their ratio holds 1, and at each placement they take the
        reference's time there within 0.5%."""
        estimate, section = made("identical_bytes")
        found = section.platform("native")
        self.assertEqual(sorted(found["codes"]), ["gcc-12-O3", "gcc-12-opt"])
        self.assertEqual(found["codes"]["gcc-12-opt"]["builds"],
                         [{"tree": "gcc-12", "build": "opt"}])
        control = found["control"]
        self.assertEqual((control["code"], control["of"]), ("gcc-12-opt-copy", "gcc-12-opt"))
        self.assertTrue(control["holds"])
        point, low, high, _ = report_view.estimate(control["ratio"])
        self.assertTrue(low < 1 < high)
        self.assertAlmostEqual(point, 1, delta=0.005)
        reference = found["codes"]["gcc-12-opt"]["per_placement"]
        self.assertEqual(sorted(control["per_placement"]), ["0", "16", "32", "48"])
        for place, ratio in control["per_placement"].items():
            self.assertAlmostEqual(ratio["point_estimate"] / reference[place]["point_estimate"],
                                   1, delta=0.005)
        self.assertEqual(found["ranking"]["order"], ["gcc-12-O3", "gcc-12-opt"])
        self.assertEqual(timing_model.noisy_findings(estimate, estimate.table), [])

    def test_a_control_that_does_not_hold_one_says_the_times_are_not_to_be_trusted(self):
        cases = [  # the copy's slices made slower by, whether the control holds
            (1.0, True), (1.03, False), (0.98, False)]
        for slower, holds in cases:
            with self.subTest(slower=slower):
                table = timing_slices.load(os.path.join(TABLES, "identical_bytes.json"))
                table.controls = {"native": "gcc-12-opt-copy"}
                for entry in table.slices:
                    if entry["code"] == "gcc-12-opt-copy":
                        entry["seconds"] *= slower
                estimate = timing_estimate.Estimate(table)
                section = timing_model.Section(estimate, TITLES)
                timing = section.model()
                self.assertEqual(timing["native"]["control"]["holds"], holds)
                self.assertEqual(timing_model.control_holds(timing), holds)
                model = model_of(estimate=estimate)
                first = report_answer.lines(model)[0]
                self.assertEqual(first.subject.startswith("NOT TRUSTED"), not holds)
                if not holds:
                    self.assertIn("not to be trusted on this machine now", first.text)
                    self.assertIn("%.4fx" % timing["native"]["control"]["ratio"][
                        "point_estimate"], first.text)

    def test_the_same_slices_in_any_order_make_the_same_model(self):
        table = timing_slices.load(os.path.join(TABLES, "two_speeds.json"))
        first = timing_model.Section(timing_estimate.Estimate(table), TITLES).model()
        random.Random(3).shuffle(table.slices)
        again = timing_model.Section(timing_estimate.Estimate(table), TITLES).model()
        self.assertEqual(json.dumps(first, sort_keys=True), json.dumps(again, sort_keys=True))

    def test_a_code_that_never_met_the_reference_is_left_out(self):
        table = timing_slices.load(os.path.join(TABLES, "slow_placement.json"))
        for entry in table.slices:
            if entry["code"] == "clang-16-opt":
                entry["n"] += 1
        estimate = timing_estimate.Estimate(table)
        self.assertEqual(list(estimate.codes), ["gcc-12-opt"])
        self.assertEqual(estimate.ranking("native")["tied_with"], [])

    def test_the_made_tables_are_what_make_tables_writes(self):
        for name, table in make_tables.TABLES.items():
            with self.subTest(table=name):
                with open(os.path.join(TABLES, name + ".json")) as file:
                    self.assertEqual(json.load(file), json.loads(json.dumps(table)))

    def test_two_speeds_are_found_only_where_they_part(self):
        draw = random.Random(5)

        def noisy(ns, count):
            return [math.log(ns * (1 + draw.gauss(0, 0.005))) for _ in range(count)]
        cases = [  # log ns per call of the reference's slices, parted
            ("two speeds", noisy(0.29, 60) + noisy(0.53, 40), True),
            ("a drift", [math.log(0.29 * (1 + 0.3 * i / 99)) for i in range(100)], False),
            ("a few slowed slices", noisy(0.29, 95) + noisy(0.53, 5), False),
            ("close speeds", noisy(0.29, 50) + noisy(0.30, 50), False),
        ]
        for what, logs, parted in cases:
            with self.subTest(what):
                self.assertEqual(timing_estimate.split(logs) is not None, parted)


def sliced(processes, ratio=1.1, seed=9):
    """A slice table of a reference and one code x, from processes [(epoch, x's log offset in
    that process, pairs, log noise of a slice)]: each pair a slice of the reference and one of
    x at the same placement, one after the other."""
    draw = random.Random(seed)
    slices = []
    for number, (epoch, offset, pairs, noise) in enumerate(processes, 1):
        start = 0.0
        for pair in range(pairs):
            placement = (0, 16, 32, 48)[pair % 4]
            for code, factor in (("ref", 1.0), ("x", ratio * math.exp(offset))):
                ns = 0.3 * factor * math.exp(draw.gauss(0, noise))
                slices.append({"process": number, "round": epoch, "processor": number % 3,
                               "order": len([e for e in slices if e["process"] == number]),
                               "start": start, "code": code, "placement": placement, "n": 10,
                               "calls": 1000, "seconds": ns * 1000 * 177e-9})
                start += 0.002
    codes = {c: {"platform": "native", "size": 10, "sha256": c, "builds": [["t", c]],
                 "entry": {}} for c in ("ref", "x")}
    return timing_slices.Table(slices, codes, {"native": "ref"})


class Levels(unittest.TestCase):
    """The interval is drawn from the units that vary: epochs and processes, and blocks of a
    lone process's pairs."""

    def test_the_interval_holds_what_varies_between_processes_and_is_never_zero(self):
        draw = random.Random(4)
        cases = [  # what, processes, the least and the most half-width
            # Processes whose layouts differ by 2%, slices within them alike: the spread
            # between processes is the interval's, not the slices' none.
            ("processes differ, slices do not",
             [(1 + i // 2, 0.02 * (-1) ** i, 40, 0.0) for i in range(8)], 0.004, 0.05),
            # Sixty processes of two pairs each, noisy: a wide interval, not one of no width.
            ("two pairs a process", [(1 + i // 15, 0.0, 2, 0.3) for i in range(60)], 0.01, 0.4),
            ("epochs of one process each", [(i, draw.gauss(0, 0.01), 8, 0.002)
                                            for i in range(1, 7)], 0.002, 0.05),
            ("one process alone", [(1, 0.0, 40, 0.01)], 0.001, 0.05),
        ]
        for what, processes, least, most in cases:
            with self.subTest(what):
                estimate = timing_estimate.Estimate(sliced(processes))
                ratio = estimate.codes["x"].ratio
                self.assertGreater(ratio.half_width(), least)
                self.assertLess(ratio.half_width(), most)
                self.assertTrue(ratio.low < 1.1 < ratio.high, vars(ratio))
                timing = timing_model.Section(estimate, {}).platform("native")
                self.assertEqual(timing["zero_width"], 0)
                self.assertEqual(timing["codes"]["ref"]["ratio"]["estimator"], "by_construction")

    def test_the_units_resampled_are_the_highest_that_vary(self):
        cases = [  # processes, the level resampled, its units
            ([(1, 0.0, 8, 0.01), (2, 0.0, 8, 0.01), (3, 0.0, 8, 0.01)], "epoch", 3),
            ([(1, 0.0, 8, 0.01)] * 5, "process", 5),
            ([(1, 0.0, 8, 0.01)], "block of pairs", 0),
        ]
        for processes, top, count in cases:
            with self.subTest(top=top):
                draws = timing_estimate.Estimate(sliced(processes)).draws["native"]
                self.assertEqual((draws.top, draws.count), (top, count))
        # Few units widen the interval: two of them by Student's t over the normal's quantile.
        self.assertAlmostEqual(timing_estimate.widening(2), math.sqrt(2) * 12.706 / 1.96)
        self.assertGreater(timing_estimate.widening(5), timing_estimate.widening(30))
        self.assertEqual(timing_estimate.widening(1), 1.0)

    def test_the_thread_processor_time_is_the_clock_a_busy_machine_disturbs_least(self):
        """Slices preempted by another process: their wall time grows, the thread's processor
        time does not; the figure is read from the latter, and the model shows both spreads."""
        table = timing_slices.load(os.path.join(TABLES, "slow_placement.json"))
        draw = random.Random(2)
        for entry in table.slices:
            entry["cpu_seconds"] = entry["seconds"]
            if draw.random() < 0.2:
                entry["seconds"] *= 1.3
        estimate = timing_estimate.Estimate(table)
        self.assertAlmostEqual(estimate.codes["clang-16-opt"].ratio.point,
                               true_ratio("slow_placement", "clang-16-opt"), delta=0.005)
        timing = timing_model.Section(estimate, TITLES).platform("native")
        self.assertEqual(timing["clock"], "thread_cpu_time")
        clocks = timing["clocks"]
        self.assertLess(clocks["thread_cpu_time"]["spread"], clocks["wall"]["spread"])
        self.assertAlmostEqual(clocks["preempted_share"], 0.2, delta=0.05)
        self.assertEqual(timing_model.Section(made("slow_placement")[0], TITLES)
                         .platform("native")["clock"], "wall")


def model_of(name=None, estimate=None):
    """The parts of a report's model the time table reads, made from a made table or an
    estimate."""
    if estimate is None:
        estimate, section = made(name)
    else:
        section = timing_model.Section(estimate, TITLES, {"native": ("gcc-12", "opt")})
    trees = {}
    for code, data in estimate.table.codes.items():
        for tree, build in data["builds"]:
            trees.setdefault(tree, {"builds": {}, "platform": data["platform"]})
            trees[tree]["builds"][build] = {
                "label": TITLES.get((tree, build), tree + " " + build).split(" ", 1)[1],
                "program": None, "identical_code": build, "counts": None,
                "timing": section.build_timing((tree, build), code, None, {})}
    findings = [f for f in (section.fastest_finding(p, False) for p in timing_model.PLATFORMS)
                if f] + timing_model.noisy_findings(estimate, estimate.table)
    findings.append({"code": "programs", "platform": "native", "share_of_text_calls": None,
                     "opt": {"tree": "gcc-12", "build": "opt"}})
    return {"trees": trees, "settings": {"max_spread_cv": timing_estimate.MAX_CV},
            "findings": findings, "timing_run": timing_model.run_record(estimate),
            "timing": section.model()}


class Rendered(unittest.TestCase):
    """What the time table reads of a model made from slices is there."""

    def test_the_time_table_and_its_words_render_from_slices(self):
        model = model_of("two_speeds")
        table = report_time_table.timing_table(model)
        self.assertEqual(len(table.rows), 6)
        words = report_time_table.fastest(model)
        self.assertTrue(words.startswith(
            "The fastest fibonacci natively is a tie: gcc-12 -O3, gcc-11 -O2, the first 0.281 ns "
            "per call (95% interval 0.279 .. 0.282) at the faster of its two speeds"), words)
        self.assertIn("The fastest fibonacci for Windows: mingw-gcc-12 opt, ", words)
        answer = report_answer.terminal(model, "out/report.md", "out/report.log").splitlines()
        self.assertLessEqual(len(answer), 24)
        self.assertLessEqual(max(map(len, answer)), 80)
        shown = " ".join(" ".join(answer).split())
        for words in ("tie, native a tie of 2 codes: gcc-12 -O3, gcc-11 -O2",
                      "this machine ran at two speeds, 0.29 and 0.53 ns per call for gcc-12 -O2",
                      "the fastest: 0.281 ns per call at 0.29, 0.514 ns per call at 0.53",
                      "fastest, Windows mingw-gcc-12 opt, the reference, 1 by construction",
                      "layout band, Windows"):
            self.assertIn(words, shown)
        self.assertEqual(report_view.code_timing(model, ("gcc-11", "opt")),
                         report_view.timing(model, "native")["codes"]["gcc-12-opt"])
        self.assertIsNone(report_view.timing({"trees": {}}, "native"))  # version 1


class OneTie(unittest.TestCase):
    """The tie is decided once, in the model (timing_estimate.standing); every rendering takes
    each code's standing from there and none decides it again."""

    def test_every_rendering_names_a_code_at_the_edge_as_the_model_does(self):
        model = model_of("two_speeds")
        timing = model["timing"]["native"]
        ranking = timing["ranking"]
        # The model's word on clang-16 -O2, moved to the edge: each rendering follows it.
        edge = "clang-16-opt"
        ranking["at_edge"], ranking["next"] = [edge], None
        timing["codes"][edge]["standing"] = "at_edge"
        finding = next(f for f in model["findings"] if f["code"] == "fastest"
                       and f["platform"] == "native")
        finding["at_edge"], finding["runner_up"] = [{"tree": "clang-16", "build": "opt"}], None
        answer = " ".join(" ".join(report_answer.terminal(model, "o/report.md", "o/log").split())
                          .split())
        self.assertIn("at the tie's edge (%.3fx), neither in it nor out: clang-16 -O2"
                      % ranking["edge"], answer)
        table = report_time_table.timing_table(model)
        standing = table.header.index("standing")
        rows = {tuple(r[:2]): r for r in table.rows}
        self.assertEqual(rows[("clang-16", "-O2")][standing], "at the tie's edge")
        self.assertEqual(rows[("gcc-12", "-O3")][standing], "fastest")
        self.assertEqual(rows[("gcc-11", "-O2")][standing], "tied")
        self.assertIn("at the tie's edge, neither in it nor out: clang-16 -O2",
                      report_time_table.fastest(model))
        marks = report_html.ranked(model)
        self.assertEqual(marks["clang-16/opt"], "at_edge")
        self.assertEqual(marks["gcc-12/O3"], "tied")
        self.assertIn("at the tie's edge", report_html.rank_mark(marks, "clang-16/opt")[1])
        # The figures every rendering shows are the model's: the next's ratio in the answer is
        # its time over the fastest's in the codes' records.
        model = model_of("drift")
        ranking = model["timing"]["native"]["ranking"]
        over = model["timing"]["native"]["codes"][ranking["next"]]["over_fastest"]
        self.assertEqual(ranking["next_over_fastest"], over)
        point, low, high, _ = report_view.estimate(over)
        full = [line.full for line in report_answer.lines(model)
                if line.subject == "fastest, native"][0]
        self.assertIn("takes %.3fx as long (%.3fx .. %.3fx)" % (point, low, high), full)
        ratio = next(f for f in model["findings"] if f["code"] == "fastest")["runner_up"]["ratio"]
        self.assertEqual(report_view.estimate(ratio)[:3], (point, low, high))


class RecordedTable(unittest.TestCase):
    """A slice table recorded from a real machine (recorded_rounds.json: the gcc-12 builds of
    the snapshot of 2026-12-24, a round a process), its reference at two speeds."""

    def test_the_snapshots_rounds_rank_as_they_ran(self):
        """Recorded: its reference's rounds at two speeds, the virtual machine's processors
        running at about half speed now and then; -O3 ahead of -O2 as the report said."""
        table = timing_slices.load(os.path.join(TABLES, "recorded_rounds.json"))
        estimate = timing_estimate.Estimate(table)
        self.assertEqual([round(ns, 2) for ns in estimate.speeds["native"].ns], [0.31, 0.58])
        ranking = estimate.ranking("native")
        self.assertEqual(ranking["fastest"], "gcc-12-O3")
        self.assertEqual(ranking["next"], "gcc-12-opt")
        ahead = estimate.between("gcc-12-opt", "gcc-12-O3")
        self.assertGreater(ahead.low, 1.0)
        self.assertAlmostEqual(ahead.point, 1.058, delta=0.01)


class Models(unittest.TestCase):
    def test_models_of_every_version_read_and_none_newer(self):
        work = tempfile.mkdtemp(prefix="report-timing-")
        self.addCleanup(shutil.rmtree, work)
        # A model of version 1 as one was written, whose timing no later version holds.
        with open(os.path.join(support.HERE, "results", "report_v1.json")) as file:
            model = json.load(file)
        for version, reads in ((1, True), (report_model.SCHEMA_VERSION + 1, False)):
            with self.subTest(version=version):
                path = os.path.join(work, "report-%d.json" % version)
                with open(path, "w") as file:
                    json.dump(dict(model, schema_version=version), file)
                if reads:
                    self.assertEqual(report_model.load(path)["schema_version"], version)
                else:
                    with self.assertRaisesRegex(report_model.Unreadable, "reads versions 1, 2"):
                        report_model.load(path)
        # The snapshot's model, of version 3: read in this version's shape, its figures kept.
        path = os.path.join(support.HERE, "..", "docs", "report", report_model.NAME)
        with open(path) as file:
            older = json.load(file)["timing"]["native"]
        if older.get("method"):  # written by version 3
            model = report_model.load(path)
            self.assertEqual(model["schema_version"], report_model.SCHEMA_VERSION)
            timing = model["timing"]["native"]
            fastest = timing["ranking"]["fastest"]
            self.assertEqual(report_view.estimate(timing["codes"][fastest]["ratio"])[:3], tuple(
                older["codes"][fastest]["ratio"][k] for k in ("median", "low", "high")))
            self.assertEqual(timing["codes"][fastest]["standing"], "fastest")
            self.assertEqual([timing["codes"][c]["standing"] for c in older["ranking"][
                "tied_with"]], ["tied"] * len(older["ranking"]["tied_with"]))


    def test_older_models_read_in_this_versions_shape_field_for_field(self):
        """Models of versions 2, 3 and 4 as they were written: each build's figure, per n and
        speed-up and the findings' times read as estimates of the very same numbers, by the
        estimator its platform's timing names, every other field kept."""
        results = os.path.join(support.HERE, "results")
        with open(os.path.join(results, "report_v4.json")) as file:  # lab-b's, by version 4
            written = {4: json.load(file)}
        with open(os.path.join(results, "machines", "lab-b.json")) as file:
            written[3] = json.load(file)
        written[2] = dict(written[3], schema_version=2, provenance={  # before the defaults
            k: v for k, v in written[3]["provenance"].items() if k != "defaults"})
        work = tempfile.mkdtemp(prefix="report-versions-")
        self.addCleanup(shutil.rmtree, work)
        read = {}
        for version, model in written.items():
            path = os.path.join(work, "report-%d.json" % version)
            with open(path, "w") as file:
                json.dump(model, file)
            read[version] = report_model.load(path)
            self.assertEqual(read[version]["schema_version"], report_model.SCHEMA_VERSION)
        self.assertEqual(read[2], read[3])
        self.assertEqual(read[3], read[4])
        old, new = written[4], read[4]
        shape = ("point_estimate", "confidence_interval", "estimator")

        def same(was, now, estimator, confidence=None):
            self.assertEqual(report_view.estimate(now), (
                was["median"], was["low"], was["high"], was.get("coverage", confidence)))
            self.assertEqual(now["estimator"], was.get("estimator", estimator))
            self.assertEqual({k: v for k, v in now.items() if k not in shape},
                             {k: v for k, v in was.items() if k not in (
                                 "median", "low", "high", "coverage", "confidence",
                                 "estimator")})
        timed = 0
        for tree_name, tree in old["trees"].items():
            by = old["timing"][tree["platform"]]["estimator"]["name"]
            for name, build in tree["builds"].items():
                was, now = build["timing"], new["trees"][tree_name]["builds"][name]["timing"]
                with self.subTest(build=(tree_name, name)):
                    if was is None:
                        self.assertIsNone(now)
                        continue
                    timed += 1
                    same(was["figure"], now["figure"], by)
                    self.assertEqual(sorted(now["per_n"]), sorted(was["per_n"]))
                    for n, at in was["per_n"].items():
                        same(at, now["per_n"][n], by)
                    if was["speed_up"]:
                        same(was["speed_up"], now["speed_up"], by)
                    else:
                        self.assertIsNone(now["speed_up"])
                    self.assertEqual({k: v for k, v in now.items()
                                      if k not in ("figure", "per_n", "speed_up")},
                                     {k: v for k, v in was.items()
                                      if k not in ("figure", "per_n", "speed_up")})
        self.assertGreater(timed, 0)
        self.assertEqual([f["code"] for f in new["findings"]], [f["code"] for f in old["findings"]])
        for was, now in zip(old["findings"], new["findings"]):
            with self.subTest(finding=was["code"]):
                if was["code"] == "fastest":
                    by = old["timing"][was["platform"]]["estimator"]["name"]
                    runner, ratio = was["runner_up"], was["runner_up"]["ratio"]
                    same(dict(was, runner_up=None), dict(now, runner_up=None), by)
                    same(dict(runner, ratio=None), dict(now["runner_up"], ratio=None), by,
                         was["coverage"])
                    same(ratio, now["runner_up"]["ratio"], by)
                elif was["code"] == "programs" and was["speed_up"]:
                    same(was["speed_up"], now["speed_up"], None)
                    self.assertEqual(dict(now, speed_up=None), dict(was, speed_up=None))
                else:
                    self.assertEqual(now, was)


class Interleaving(unittest.TestCase):
    """The real scheduler on a fake timing harness: no time is measured, only where and in
    which order each code ran."""

    def test_each_process_is_pinned_and_interleaves_every_code_at_every_placement(self):
        work = tempfile.mkdtemp(prefix="report-timing-")
        self.addCleanup(shutil.rmtree, work)
        processors = core_processors.one_per_core()[:3]
        figures = {"native": {"n1": 1.0, "n2": 2.0, "n3": 3.0}, "windows": {"w1": 4.0, "w2": 5.0}}
        arguments, codes = {}, {}
        for platform, by_code in figures.items():
            for code_id, ns in by_code.items():
                path = os.path.join(work, code_id)
                with open(path, "w") as file:
                    file.write("ns=%g" % ns)
                arguments.setdefault(platform, []).append((code_id, path, "0"))
                codes[code_id] = timed_code.Code(platform, ("ns=%g" % ns).encode(), 0)
        fake = os.path.join(support.HERE, "fake_timing.py")
        rounds, slice_ms = 4, 2.0
        # Five codes, twenty variants: three passes of each platform's in each process.
        plan = report_timing.schedule({"native": 3, "windows": 2}, processors, rounds,
                                      rounds * 3 * 20 * slice_ms / 1000, 0.0)
        commands = []
        slices, ran, seconds = report_timing.run(
            plan, {"native": fake, "windows": fake}, arguments, 24, slice_ms, work,
            os.path.join(work, "errors"), commands.append)
        self.assertEqual(len(commands), rounds * len(processors) * 2)
        self.assertEqual(len(ran), len(commands))
        firsts = collections.defaultdict(set)  # {platform: {(round, processor) where it led}}
        for run in ran:
            with self.subTest(process=run["process"]):
                self.assertEqual(run["ran_on"], run["processor"])
                mine = [s for s in slices if s["process"] == run["process"]]
                variants = {(c, p) for c in figures[run["platform"]] for p in (0, 16, 32, 48)}
                passes = [mine[i:i + len(variants)] for i in range(0, len(mine), len(variants))]
                self.assertEqual(len(passes), 3)
                for one in passes:  # every variant once a pass, in an order of its own
                    self.assertEqual(sorted((s["code"], s["placement"]) for s in one),
                                     sorted(variants))
                self.assertEqual(len({tuple((s["code"], s["placement"]) for s in one)
                                      for one in passes}), 3)
                self.assertEqual([s["order"] for s in mine], list(range(len(mine))))
                for entry in mine:
                    self.assertEqual((entry["round"], entry["processor"], entry["n"]),
                                     (run["round"], run["processor"], 24))
                    self.assertAlmostEqual(entry["seconds"] * 1e9 / entry["calls"],
                                           figures[run["platform"]][entry["code"]])
                addresses = [a for by_placement in run["entries"].values()
                             for a in by_placement.values()]
                self.assertEqual(len(set(addresses)), len(variants))
                for by_placement in run["entries"].values():
                    self.assertEqual({p: a % 64 for p, a in by_placement.items()},
                                     {p: p for p in (0, 16, 32, 48)})
                earlier = [p for p in ran if p["round"] == run["round"]
                           and p["processor"] == run["processor"] and p["process"] < run["process"]]
                if not earlier:
                    firsts[run["platform"]].add((run["round"], run["processor"]))
        # Each platform leads on every processor, and on half the processors of each round.
        for platform in figures:
            with self.subTest(platform=platform):
                self.assertEqual({cpu for _, cpu in firsts[platform]}, set(processors))
                for number in range(1, rounds + 1):
                    self.assertIn(len([r for r, _ in firsts[platform] if r == number]), (1, 2))
        table = report_timing.table_of(codes, slices, ran, {"native": "n1"}, processors, rounds,
                                       seconds, slice_ms)
        data = json.loads(json.dumps(table.as_json()))
        self.assertEqual(data["references"], {"native": "n1"})
        self.assertEqual((data["run"]["processes"], data["run"]["slices"]),
                         (len(ran), len(slices)))
        self.assertEqual(data["codes"]["w2"]["platform"], "windows")
        self.assertEqual(sorted(data["codes"]["w2"]["entry"]), ["0", "16", "32", "48"])
        self.assertEqual(sorted(data["slices"][0]), sorted([
            "process", "round", "processor", "order", "start", "code", "placement", "n",
            "calls", "seconds", "cpu_seconds"]))
        self.assertEqual(os.listdir(work).count("errors"), 1)
        self.assertFalse([n for n in os.listdir(work) if n.startswith("process-")])

    def test_the_plan_shares_each_processor_by_the_codes_of_each_platform(self):
        plan = report_timing.schedule({"native": 3, "windows": 1}, [0, 2, 4], 2, 8.0, 0.25)
        self.assertEqual([p[0] for p in plan], list(range(12)))
        for cpu in (0, 2, 4):
            mine = [p for p in plan if p[2] == cpu]
            self.assertAlmostEqual(sum(p[4] for p in mine), 8.0 - 4 * 0.25)
            self.assertAlmostEqual(sum(p[4] for p in mine if p[3] == "native"), 6.0 - 2 * 0.25)
            self.assertEqual({p[1] for p in mine}, {1, 2})
        alone = report_timing.schedule({"native": 5}, [1], 3, 6.0, 0.0)
        # The whole budget on a few processors; on many, each its share of the most slices.
        self.assertEqual(report_timing.per_processor([0, 1], False), report_timing.WALL_BUDGET)
        many = list(range(15))
        self.assertAlmostEqual(report_timing.per_processor(many, False) * len(many) * 1000
                               / report_timing.SLICE_MS, report_timing.MOST_SLICES)
        self.assertEqual(report_timing.per_processor(many, True), report_timing.QUICK_SECONDS)
        self.assertEqual([(p[1], p[3], p[4]) for p in alone],
                         [(1, "native", 2.0), (2, "native", 2.0), (3, "native", 2.0)])

    def test_the_epochs_stop_once_the_stop_rule_says_enough(self):
        """A round of processes on every processor is an epoch; from the LEAST_ROUNDS-th the
        stop rule is asked after each, on the slices so far, and ends the timing early."""
        work = tempfile.mkdtemp(prefix="report-timing-")
        self.addCleanup(shutil.rmtree, work)
        path = os.path.join(work, "n1")
        with open(path, "w") as file:
            file.write("ns=1")
        fake = os.path.join(support.HERE, "fake_timing.py")
        processors = core_processors.one_per_core()[:2]
        plan = report_timing.schedule({"native": 1}, processors, 7, 7 * 8 * 2.0 / 1000, 0.0)
        cases = [  # the stop rule's answer from the n-th epoch on, the epochs run
            (None, 7), (report_timing.LEAST_ROUNDS, report_timing.LEAST_ROUNDS), (6, 6)]
        for yes_from, epochs in cases:
            with self.subTest(yes_from=yes_from):
                asked = []

                def enough(slices, ran, seconds):
                    asked.append(max(p["round"] for p in ran))
                    self.assertEqual({s["process"] for s in slices}, {p["process"] for p in ran})
                    return yes_from is not None and asked[-1] >= yes_from
                slices, ran, _ = report_timing.run(
                    plan, {"native": fake}, {"native": [("n1", path, "0")]}, 24, 2.0, work,
                    os.path.join(work, "errors"), lambda command: None, enough=enough)
                self.assertEqual({p["round"] for p in ran}, set(range(1, epochs + 1)))
                self.assertEqual(asked, list(range(report_timing.LEAST_ROUNDS,
                                                   min(epochs, 6) + 1)))

    def test_the_reference_gets_a_control_copy_that_stays_with_it(self):
        codes = {"ref": timed_code.Code("native", b"\xc3", 0),
                 "other": timed_code.Code("native", b"\x90\xc3", 1)}
        codes["ref"].builds.append(("gcc-12", "opt"))
        codes["other"].builds.append(("gcc-11", "opt"))
        controls = report_timing.with_controls(codes, {"native": "ref"})
        self.assertEqual(controls, {"native": "ref" + report_timing.CONTROL})
        copy = codes[controls["native"]]
        self.assertEqual((copy.code, copy.entry, copy.builds), (b"\xc3", 0, []))
        slices = [{"code": c, "n": 24} for c in codes]
        table = report_timing.table_of(codes, slices, [], {"native": "ref"}, [0], 1, 1.0,
                                       controls=controls)
        report_timing.leave_out(table, {"gcc-11"})  # the control stays with its reference
        self.assertEqual(sorted(table.codes), ["ref", "ref-control"])
        report_timing.leave_out(table, {"gcc-12"})
        self.assertEqual((table.codes, table.controls, table.slices), ({}, {}, []))

    def test_a_process_that_passes_its_deadline_is_ended_and_its_code_named(self):
        work = tempfile.mkdtemp(prefix="report-timing-")
        self.addCleanup(shutil.rmtree, work)
        pid_file = os.path.join(work, "hung.pids")
        arguments = []
        for code_id, content in (("fast", "ns=1"), ("hung", "hang=" + pid_file)):
            path = os.path.join(work, code_id)
            with open(path, "w") as file:
                file.write(content)
            arguments.append((code_id, path, "0"))
        fake = os.path.join(support.HERE, "fake_timing.py")
        plan = report_timing.schedule({"native": 2}, core_processors.one_per_core()[:1], 1, 0.1,
                                      0.0)
        blame = {"fast": ("fake", "fast"), "hung": ("fake", "hung")}
        with self.assertRaises(report_timing.Overdue) as raised:
            report_timing.run(plan, {"native": fake}, {"native": arguments}, 24, 2.0, work,
                              os.path.join(work, "errors"), lambda command: None,
                              overdue=(1, blame, 5))
        self.assertEqual(raised.exception.build_key, ("fake", "hung"))
        self.assertIn("passed its deadline of 1 s", str(raised.exception))
        with open(pid_file) as file:
            pids = [int(line) for line in file]
        # The process timed, and the code alone: given 5 s to start even on a busy machine.
        self.assertEqual(len(pids), 2)
        for pid in pids:
            self.assertFalse(support.alive(pid))


class FakeTree:
    """One native compiler's builds, by name, and its timing harness."""

    def __init__(self, names, timing_harness, name="gcc-12"):
        self.name, self.windows, self.timing_harness = name, False, timing_harness
        self.builds = [collections.namedtuple("Build", "name label")(n, "-" + n) for n in names]


class Failures(unittest.TestCase):
    """measure's failure paths, on the fake harness: codes whose content the fake takes (ns=,
    die=) stand for the builds' own, read as timed_code would read them."""

    def measure(self, contents, references=None):
        """measure's table of one tree's builds {name: the fake's code}, its report.log, and
        the folder it was written in."""
        out = os.path.join(tempfile.mkdtemp(prefix="report-timing-"), "report")
        self.addCleanup(shutil.rmtree, os.path.dirname(out))
        folder = report_folder.prepare(out)
        self.addCleanup(folder.lock.close)
        tree = FakeTree(list(contents), os.path.join(support.HERE, "fake_timing.py"))
        builds = report_builds.Builds.__new__(report_builds.Builds)
        builds.trees, builds.all = [tree], [(tree, b) for b in tree.builds]
        codes = {}
        for name, content in contents.items():
            code = timed_code.Code("native", content.encode(), 0)
            codes.setdefault(code.id, code).builds.append(("gcc-12", name))
        real = timed_code.distinct
        timed_code.distinct = lambda builds, kinds: (dict(codes), {})
        self.addCleanup(setattr, timed_code, "distinct", real)
        self.commands = []
        table = report_timing.measure(builds, folder, True, self.commands.append,
                                      references=references)
        with open(folder.log) as file:
            return table, file.read(), folder

    def test_a_harness_killed_by_a_signal_costs_only_its_own_build(self):
        table, log, folder = self.measure({"opt": "ns=1", "O3": "die=SIGSEGV", "noopt": "ns=3"},
                                          {"native": ("gcc-12", "opt")})
        self.assertEqual(sorted(b for c in table.codes.values() for _, b in c["builds"]),
                         ["noopt", "opt"])
        self.assertEqual({e["code"] for e in table.slices}, set(table.codes))
        self.assertEqual(len(table.run["refused"]), 1)
        key, why = table.run["refused"][0]
        self.assertEqual(key, ["gcc-12", "O3"])
        self.assertIn("the timing harness ended by SIGSEGV (Segmentation fault) with its code "
                      "alone", why)
        self.assertIn("timing: gcc-12 O3: %s; that build is not timed" % why, log)
        # The code files and the processes' output were kept in the report's folder, listed as
        # its own, so that the next run clears what a SIGKILL left there; now they are gone.
        scratch = os.path.join(folder.path, report_timing.SCRATCH)
        files = {c for command in self.commands for c in command if c.startswith(folder.path)}
        self.assertTrue(files)
        self.assertEqual({os.path.dirname(f) for f in files}, {scratch})
        with open(os.path.join(folder.path, report_folder.MARKER)) as file:
            listed = {os.path.join(folder.path, name) for name in file.read().splitlines()}
        self.assertLessEqual(files, listed)
        self.assertFalse(os.path.exists(scratch))

    def test_every_build_refused_or_the_reference_lost_leaves_a_table_said_so(self):
        table, log, _ = self.measure({"opt": "die=SIGABRT", "noopt": "ns=3"},
                                     {"native": ("gcc-12", "opt")})
        self.assertEqual(list(table.references.values()), list(table.codes))
        self.assertIn("timing: the reference, gcc-12 opt, is not timed; the native code is set "
                      "against gcc-12 noopt's instead", log)
        table, log, _ = self.measure({"opt": "die=SIGILL", "noopt": "die=SIGSEGV"},
                                     {"native": ("gcc-12", "opt")})
        self.assertEqual((table.slices, table.codes, table.references), ([], {}, {}))
        self.assertEqual(sorted(k[1] for k, _ in table.run["refused"]), ["noopt", "opt"])
        self.assertIsNone(report_model.timing_of(table, None, [], [])[0])


if __name__ == "__main__":
    support.main()
