#!/usr/bin/env python3
"""The callgrind reader against a fixture whose answers are known by hand, the
recurrences that project the counts to a whole run, and the check of what the
counting harness printed."""

import os
import unittest

import support
from support import HERE
from measure import callgrind
from measure import harness_counts
from model import recurrence_fit

FIXTURE = os.path.join(HERE, "callgrind_fixture.out")


class Reader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = callgrind.read(FIXTURE)

    def test_self_cost_leaves_out_the_calls(self):
        self.assertEqual(self.profile.events, ["Ir"])
        self.assertEqual(self.profile.totals, {"Ir": 124})
        own = {name: f.self_cost.get("Ir", 0) for name, f in self.profile.functions.items()}
        self.assertEqual(own, {"main": 5, "leaf(int)": 100, "helper()": 5, "walk(int)": 14})
        self.assertEqual(sum(own.values()), self.profile.totals["Ir"])

    def test_calls_from_several_callers_add_up(self):
        leaf = self.profile.functions["leaf(int)"]
        self.assertEqual(leaf.calls, 5)
        self.assertEqual(leaf.callers, {"main": 2, "helper()": 3})
        self.assertEqual(self.profile.functions["main"].calls, 0)

    def test_recursion_contexts_are_one_function(self):
        walk = self.profile.functions["walk(int)"]
        self.assertNotIn("walk(int)'2", self.profile.functions)
        self.assertEqual(walk.calls, 3)  # once from main, twice from itself
        self.assertEqual(walk.callers, {"main": 1, "walk(int)": 2})
        self.assertEqual(walk.cost_at, {(40,): 11, (41,): 3})
        self.assertEqual(walk.calls_at, {(41,): {"walk(int)": 2}})

    def test_compressed_positions_place_the_call_sites(self):
        main = self.profile.functions["main"]
        self.assertEqual(main.cost_at, {(10,): 3, (12,): 2})
        self.assertEqual(main.calls_at, {(11,): {"leaf(int)": 2}, (12,): {"helper()": 1},
                                         (13,): {"walk(int)": 1}})

    def test_a_name_used_before_it_is_defined_is_an_error(self):
        with self.assertRaises(ValueError):
            callgrind.parse(["events: Ir", "fn=(9)", "1 1"])


def sequence(rule, first_values, last=27):
    values = list(first_values)
    while len(values) <= last:
        values.append(rule(values))
    return dict(enumerate(values))


def loop_nest_counts(depth, last=27):
    """The calls of a recursion whose second call is a loop and whose first call is
    expanded depth - 1 times in place: a real call for n runs the nest, and makes a
    real call wherever the nest reaches its depth with n >= 2 left."""
    memo = {}

    def calls(n):
        if n not in memo:
            memo[n] = 1 + nest(n, depth)
        return memo[n]

    def nest(n, levels):  # the calls made below one loop level for n
        total = 0
        while n >= 2:
            total += calls(n - 1) if levels == 1 else nest(n - 1, levels - 1)
            n -= 2
        return total

    return {n: calls(n) for n in range(last + 1)}


class Recurrences(unittest.TestCase):
    def test_the_recurrence_found_is_checked_on_held_out_counts(self):
        cases = [
            ("plain recursion: calls", sequence(lambda v: v[-1] + v[-2] + 1, [1, 1]), [1, 1], 1),
            ("instructions", sequence(lambda v: v[-1] + v[-2] + 21, [12, 14]), [1, 1], 21),
            ("one call a loop", sequence(lambda v: v[-1] + v[-2], [1, 1]), [1, 1], 0),
            ("first order", sequence(lambda v: 3 * v[-1] - 2, [5]), [3], -2),
        ]
        for name, values, coefficients, constant in cases:
            with self.subTest(name):
                recurrence = recurrence_fit.fit_recurrence(values)
                self.assertEqual(recurrence.coefficients, coefficients)
                self.assertEqual(recurrence.constant, constant)
                self.assertEqual(recurrence.checked, (24, 27))
                self.assertLess(recurrence.fitted[1], recurrence.checked[0])

    def test_an_expansion_in_place_is_found_as_its_loop_nest(self):
        for depth in (4, 6):  # recurrences of order 9 and 13: too long to fit freely
            with self.subTest(depth=depth):
                recurrence = recurrence_fit.fit_recurrence(loop_nest_counts(depth))
                self.assertEqual(len(recurrence.coefficients), 2 * depth + 1)
                self.assertIn("loops %d deep" % depth, recurrence.describe("c"))

    def test_counts_that_follow_no_recurrence_get_none(self):
        self.assertIsNone(recurrence_fit.fit_recurrence(
            {n: n ** 5 + (n * 7919) % 13 for n in range(28)}))

    def test_the_text_projects_to_its_known_whole_run(self):
        # Indices 0 to 50 make 2 F(53) - 53 calls in the text.
        values = {n: recurrence_fit.text_calls(n) for n in range(28)}
        self.assertEqual(recurrence_fit.project(values, recurrence_fit.fit_recurrence(values)),
                         106632582293)
        changed = dict(values)
        changed[27] += 1
        self.assertIsNone(recurrence_fit.fit_recurrence(changed))


class HarnessOutput(unittest.TestCase):
    def test_the_first_wrong_line_is_named_with_its_n(self):
        right = ["%d %d" % (n, value) for n, value in
                 enumerate([0, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55])]
        cases = [  # lines printed for n = 3 .. 10, what is said
            (right[3:], None),
            (right[3:7] + ["7 14"] + right[8:], "fibonacci(7) gave 14, not 13"),
            (right[3:6], "it printed nothing for fibonacci(6) and on"),
            (right[3:] + ["11 89"], "it printed more than the 8 lines of n = 3 .. 10"),
            (right[3:5] + ["Segmentation fault"], "fibonacci(5) printed 'Segmentation fault', "
             "not '5 5'"),
        ]
        for lines, words in cases:
            with self.subTest(words=words):
                self.assertEqual(harness_counts.wrong_value("\n".join(lines) + "\n", 3, 10),
                                 words)


if __name__ == "__main__":
    support.main()
