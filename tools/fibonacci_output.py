"""What the benchmark must print, and how to read what it did print.

The reference values come from a plain loop, independent of the recursion
under test.
"""

import math
import re

from printable import shown

LAST_INDEX = 50  # the programs compute F(0) .. F(LAST_INDEX)
TIME_LINE = re.compile(
    r"It took (-?[0-9]+\.[0-9]{6}) seconds to finish the program from 0 to 50\.")


# Where 32 bits run out: F(46) is the last below 2^31, F(47) has the top bit set,
# F(48) .. F(50) are reduced. Written out to guard the loop below.
KNOWN_VALUES = {46: 1836311903, 47: 2971215073, 48: 4807526976 - 2**32,
                49: 7778742049 - 2**32, 50: 12586269025 - 2 * 2**32}


def fibonacci_numbers(last):
    """The true F(0) .. F(last), by a plain loop."""
    values = [0, 1]
    while len(values) <= last:
        values.append(values[-1] + values[-2])
    return values[: last + 1]


def reference_values():
    """F(0) .. F(50), each reduced modulo 2^32."""
    values = [value % 2**32 for value in fibonacci_numbers(LAST_INDEX)]
    assert all(values[n] == v for n, v in KNOWN_VALUES.items())
    return values


def parse_output(data, newline="\n"):
    """Check a whole run's standard output; return the time figure as text.

    Raises ValueError naming the first line that is not what it must be.
    """
    text = data.decode("utf-8", errors="surrogateescape")  # every byte kept, to be shown
    if not text.endswith(newline):
        raise ValueError("output does not end with a line end %r" % newline)
    lines = text[: -len(newline)].split(newline)
    for number, line in enumerate(lines, start=1):
        if "\r" in line or "\n" in line:
            raise ValueError("line %d has a stray line-end byte: '%s'" % (number, shown(line)))
    expected = [str(v) for v in reference_values()]
    if len(lines) != len(expected) + 1:
        raise ValueError("%d lines, expected %d" % (len(lines), len(expected) + 1))
    for number, (line, want) in enumerate(zip(lines, expected), start=1):
        if line != want:
            raise ValueError("line %d is '%s', expected '%s' (F(%d))" % (number, shown(line), want,
                                                                      number - 1))
    match = TIME_LINE.fullmatch(lines[-1])
    if not match:
        raise ValueError("time line is '%s'" % shown(lines[-1][:200]))
    if not math.isfinite(float(match.group(1))):
        raise ValueError("the time line's figure has %d digits: no clock reaches it"
                         % len(match.group(1)))
    return match.group(1)
