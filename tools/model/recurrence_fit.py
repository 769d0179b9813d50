"""The recurrences that callgrind's exact counts of fibonacci follow in n: the
calls the text makes, a linear recurrence found from the counts and checked
against counts it was not fitted on, and the projection it makes of them to
the whole run of a program: indices 0 to 50."""

import fractions
import functools

from fibonacci_output import LAST_INDEX, fibonacci_numbers

MAX_ORDER = 6
HELD_OUT = 4  # the highest n, kept out of the fit to check it
MAX_DEPTH = 12
MIN_HOLDING = 3


@functools.lru_cache(maxsize=None)  # the timing asks it for every slice
def text_calls(n):
    """The calls that the text makes for fibonacci(n), itself included: 2 F(n + 1) - 1."""
    return 2 * fibonacci_numbers(n + 1)[n + 1] - 1


def _solve(rows):
    """Solves the square system rows (each [coefficients..., right side]) in fractions."""
    size = len(rows)
    rows = [[fractions.Fraction(x) for x in row] for row in rows]
    for column in range(size):
        pivot = next((r for r in range(column, size) if rows[r][column] != 0), None)
        if pivot is None:
            return None
        rows[column], rows[pivot] = rows[pivot], rows[column]
        for r in range(size):
            if r != column and rows[r][column] != 0:
                factor = rows[r][column] / rows[column][column]
                rows[r] = [a - factor * b for a, b in zip(rows[r], rows[column])]
    return [rows[i][size] / rows[i][i] for i in range(size)]


class Recurrence:
    """v(n) = coefficients[0] v(n-1) + ... + coefficients[k-1] v(n-k) + constant."""

    def __init__(self, coefficients, constant, fitted, checked, holds_from):
        self.coefficients = coefficients
        self.constant = constant
        self.fitted = fitted  # (first n, last n) of the equations solved
        self.checked = checked  # (first n, last n) predicted and found exact
        self.holds_from = holds_from  # lowest n from which every measured value obeys it
        self.depth = None  # of the loop nest, for a loop_nest recurrence
        self.outermost_in_caller = False  # a loop nest's: its outermost loop is the caller's

    @property
    def name(self):
        """A loop nest's short description, where the terms are too many to write out: made
        from its depth and order, never stored."""
        if self.depth is None:
            return None
        where = ", the outermost in the caller: (1 - x^2)" if self.outermost_in_caller else ": "
        return "loops %d deep%s(1 - x)((1 - x^2)^%d - x^%d), order %d" % (
            self.depth, where, self.depth, self.depth, len(self.coefficients))

    def as_json(self):
        """The recurrence as the report's model keeps it: every coefficient a whole number, or
        [numerator, denominator] where it is not one."""
        def number(value):
            value = fractions.Fraction(value)
            return value.numerator if value.denominator == 1 else [value.numerator,
                                                                   value.denominator]
        return {"coefficients": [number(c) for c in self.coefficients],
                "constant": number(self.constant), "loop_depth": self.depth,
                "fitted": list(self.fitted), "checked": list(self.checked),
                "holds_from": self.holds_from}

    @classmethod
    def from_json(cls, data):
        def number(value):
            return fractions.Fraction(*value) if isinstance(value, list) else value
        recurrence = cls([number(c) for c in data["coefficients"]], number(data["constant"]),
                         tuple(data["fitted"]), tuple(data["checked"]), data["holds_from"])
        recurrence.depth = data["loop_depth"]  # an older model's "name" is made again from it
        return recurrence

    def next_value(self, history):
        value = self.constant
        for coefficient, earlier in zip(self.coefficients, reversed(history)):
            value += coefficient * earlier
        return value

    def describe(self, symbol):
        if self.name:
            return self.name
        terms = []
        for i, coefficient in enumerate(self.coefficients, start=1):
            if coefficient == 0:
                continue
            term = "%s(n-%d)" % (symbol, i)
            if coefficient == 1:
                terms.append(("+", term))
            elif coefficient == -1:
                terms.append(("-", term))
            else:
                terms.append(("-" if coefficient < 0 else "+", "%s %s" % (abs(coefficient), term)))
        if self.constant:
            terms.append(("-" if self.constant < 0 else "+", str(abs(self.constant))))
        text = " ".join("%s %s" % term for term in terms).lstrip("+ ")
        if text.startswith("- "):
            text = "-" + text[2:]
        return "%s(n) = %s" % (symbol, text)


def _check(recurrence, values, last_fitted, order):
    """Whether recurrence predicts every value after last_fitted exactly; sets holds_from."""
    ns = sorted(values)
    history = [values[n] for n in range(last_fitted - order + 1, last_fitted + 1)]
    for n in range(last_fitted + 1, ns[-1] + 1):
        predicted = recurrence.next_value(history)
        if predicted != values[n]:
            return False
        history = history[1:] + [predicted]
    holds_from = ns[-1]
    while holds_from - 1 - order >= ns[0]:
        n = holds_from - 1
        if recurrence.next_value([values[n - i] for i in range(order, 0, -1)]) != values[n]:
            break
        holds_from = n
    recurrence.holds_from = holds_from
    return True


def _polynomial_product(p, q):
    product = [0] * (len(p) + len(q) - 1)
    for i, a in enumerate(p):
        for j, b in enumerate(q):
            product[i + j] += a * b
    return product


def loop_nest(depth, outermost_in_caller=False):
    """The recurrence of a recursion whose second call became a loop and whose
    first call was expanded in place depth - 1 times: each real call runs loops
    nested depth deep, and its characteristic polynomial is
    (1 - x)((1 - x^2)^depth - x^depth). Depth 1 is the plain recursion.

    outermost_in_caller: the caller (main, in a whole program) runs the
    outermost of those loops itself, so that what it counts for n is the sum
    of the function's counts for n - 1, n - 3, ...: one factor (1 - x^2) more."""
    polynomial = [1]
    for _ in range(depth):
        polynomial = _polynomial_product(polynomial, [1, 0, -1])
    polynomial[depth] -= 1
    polynomial = _polynomial_product(polynomial, [1, -1])
    if outermost_in_caller:
        polynomial = _polynomial_product(polynomial, [1, 0, -1])
    recurrence = Recurrence([-a for a in polynomial[1:]], 0, None, None, None)
    recurrence.depth, recurrence.outermost_in_caller = depth, outermost_in_caller
    return recurrence


def fit_recurrence(values, held_out=HELD_OUT, max_order=MAX_ORDER, max_depth=MAX_DEPTH):
    """A linear recurrence that the counts obey, checked on counts it was not fitted on.

    values: {n: count} for consecutive n; the last held_out of them are kept
    out of the fit and must then be predicted exactly. First the lowest order,
    up to max_order, of v(n) = a1 v(n-1) + ... + ak v(n-k) + b, solved exactly
    on the highest n short of the held-out ones; then, for a build that expanded
    the recursion in place, the loop nests of depth 2 to max_depth, whose
    recurrence is known but long: one of them must hold on at least MIN_HOLDING
    fitted n. Returns a Recurrence, or None.
    """
    ns = sorted(values)
    last_fitted = ns[-1] - held_out
    for order in range(1, max_order + 1):
        equations = list(range(last_fitted - order, last_fitted + 1))
        if equations[0] - order < ns[0]:
            break
        rows = [[values[n - i] for i in range(1, order + 1)] + [1, values[n]] for n in equations]
        solution = _solve(rows)
        if solution is None:
            continue
        recurrence = Recurrence(solution[:order], solution[order],
                                (equations[0], equations[-1]), (last_fitted + 1, ns[-1]), None)
        if _check(recurrence, values, last_fitted, order):
            return recurrence
    nests = [(depth, False) for depth in range(2, max_depth + 1)]
    nests += [(depth, True) for depth in range(1, max_depth + 1)]
    for depth, outermost_in_caller in nests:
        recurrence = loop_nest(depth, outermost_in_caller)
        order = len(recurrence.coefficients)
        holding = [n for n in range(ns[0] + order, last_fitted + 1)
                   if recurrence.next_value([values[n - i] for i in range(order, 0, -1)]) == values[n]]
        first = last_fitted + 1
        while first - 1 in holding:
            first -= 1
        if last_fitted + 1 - first < MIN_HOLDING:
            continue
        recurrence.fitted = (first, last_fitted)
        recurrence.checked = (last_fitted + 1, ns[-1])
        if _check(recurrence, values, last_fitted, order):
            return recurrence
    return None


def extend(values, recurrence, last=LAST_INDEX):
    """The counts for n = 0 .. last: measured where there is a count, then by the recurrence."""
    ns = sorted(values)
    if ns[0] != 0:
        raise ValueError("the counts must start at n = 0")
    series = [values[n] for n in ns]
    order = len(recurrence.coefficients)
    while len(series) <= last:
        series.append(recurrence.next_value(series[-order:]))
    whole = [fractions.Fraction(v) for v in series[: last + 1]]
    if any(v.denominator != 1 for v in whole):
        raise ValueError("the projected counts are not whole numbers")
    return [int(v) for v in whole]


def project(values, recurrence, last=LAST_INDEX):
    """The sum of the counts over n = 0 .. last, measured where there is a count, else by the recurrence."""
    return sum(extend(values, recurrence, last))


class Projection:
    """The one projection of counts, a function's per n or a whole program's per index: for
    each series ({series: {n: count}}, calls and instructions) the recurrence it obeys,
    checked, the series extended to LAST_INDEX, and its whole run; None where no recurrence
    holds."""

    def __init__(self, series):
        self.recurrences, self.per_index, self.whole_run = {}, {}, {}
        for key, values in series.items():
            recurrence = fit_recurrence(values)
            self.recurrences[key] = recurrence
            self.per_index[key] = extend(values, recurrence) if recurrence else None
            self.whole_run[key] = sum(self.per_index[key]) if recurrence else None

    def depth(self):
        """The depth of the loop nest the optimiser made, or None where there is none."""
        for recurrence in self.recurrences.values():
            if recurrence is not None and recurrence.depth:
                return recurrence.depth
        return None
