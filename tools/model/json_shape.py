"""The shapes a field of a saved file may take, and the one check of a value
against a shape, which names the first field that is wrong. A shape is a type,
[shape] for a list of it, a dict of required fields, or one of the classes
here."""

import math

WHOLE_LIMIT = 2 ** 63  # no count or figure comes near it; beyond it arithmetic would overflow
TYPE_NAMES = {str: "text", bool: "true or false", dict: "an object"}


class Invalid(ValueError):
    pass


class Number:
    """A finite number, at least low (above it, without low_allowed) where low is given."""

    def __init__(self, low=None, low_allowed=True):
        self.low, self.low_allowed = low, low_allowed

    def check(self, value, where):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise Invalid("%s is not a number" % where)
        if isinstance(value, int) and abs(value) > WHOLE_LIMIT or not math.isfinite(value):
            raise Invalid("%s is not a finite number" % where)
        if self.low is not None and (value < self.low or value == self.low
                                     and not self.low_allowed):
            raise Invalid("%s is %r, not a number %s %g" % (
                where, value, "of at least" if self.low_allowed else "above", self.low))


    def all_fit(self, values):
        """Whether every one of values is such a number, told at once for a long list: False
        sends it to the check of each, which names the first that is not."""
        try:
            if not all(type(v) in (int, float) for v in values) \
                    or not all(map(math.isfinite, values)):
                return False
        except OverflowError:  # an int beyond any float
            return False
        if not values:
            return True
        least, most = min(values), max(values)
        if most > WHOLE_LIMIT or least < -WHOLE_LIMIT:
            return False
        return self.low is None or least > self.low or least == self.low and self.low_allowed


class Whole:
    """A whole number (true and false are none), at least low where low is given."""

    def __init__(self, low=None):
        self.low = low

    def check(self, value, where):
        if isinstance(value, bool) or not isinstance(value, int):
            raise Invalid("%s is not a whole number" % where)
        if abs(value) > WHOLE_LIMIT:
            raise Invalid("%s is a whole number beyond 2^63" % where)
        if self.low is not None and value < self.low:
            raise Invalid("%s is %d, not a whole number of at least %d" % (where, value, self.low))


ANY_NUMBER = Number()
WHOLE = Whole()
COUNT = Whole(0)  # a count: none, or some
POSITIVE_COUNT = Whole(1)  # a count that something divides by
TIME = Number(0, low_allowed=False)  # a time or a ratio of times: finite and above 0
SHARE = Number(0)  # a share or a spread: finite and not negative


class Choice:
    def __init__(self, *values):
        self.values = values

    def check(self, value, where):
        if value not in self.values:
            raise Invalid("%s is %r, not one of %s" % (where, value, ", ".join(self.values)))


class Names:
    """An object whose fields are names, each holding shape."""

    def __init__(self, shape):
        self.shape = shape

    def check(self, value, where):
        if not isinstance(value, dict):
            raise Invalid("%s is not an object" % where)
        for name, item in value.items():
            check(item, self.shape, "%s.%s" % (where, name))


class Nullable:
    def __init__(self, shape):
        self.shape = shape

    def check(self, value, where):
        if value is not None:
            check(value, self.shape, where)


def check(value, shape, where):
    """Raises Invalid, naming the field, unless value has shape."""
    if isinstance(shape, type):
        if shape in TYPE_NAMES and isinstance(value, shape):
            return
        if shape in TYPE_NAMES:
            raise Invalid("%s is not %s" % (where, TYPE_NAMES[shape]))
        shape.check(value, where)
    elif isinstance(shape, list):
        if not isinstance(value, list):
            raise Invalid("%s is not a list" % where)
        if type(shape[0]) is Number and shape[0].all_fit(value):
            return
        for index, item in enumerate(value):
            check(item, shape[0], "%s[%d]" % (where, index))
    elif isinstance(shape, dict):
        if not isinstance(value, dict):
            raise Invalid("%s is not an object" % where)
        for field, inner in shape.items():
            if field not in value:
                raise Invalid("%s has no field %r" % (where or "the file", field))
            check(value[field], inner, "%s.%s" % (where, field) if where else field)
    else:
        shape.check(value, where)
