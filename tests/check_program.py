#!/usr/bin/env python3
"""Runs one benchmark program once and checks everything it does.

By default: the exact output on a pipe, nothing on standard error, exit
status 0, with command-line arguments, environment and standard input that
must change nothing. Options set up a failing destination or a fake clock and
say what must come of it instead.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import fibonacci_output  # noqa: E402

# Things a careless program might read: wildcards, options, a number.
ARGUMENTS = ["*", "*.*", "--help", "-n", "10", "/?"]
ENVIRONMENT = {"LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8", "TZ": "Asia/Kolkata",
               "POSIXLY_CORRECT": "1", "FIBONACCI_LIMIT": "10"}
STANDARD_INPUT = b"10\n20\nq\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("program", nargs="+", help="the program, after any emulator")
    parser.add_argument("--crlf", action="store_true", help="lines end in CR LF")
    parser.add_argument("--clock-rate", type=int, default=0,
                        help="ticks per second: the figure is a whole number of ticks")
    parser.add_argument("--stdout", choices=["pipe", "full", "closed"], default="pipe")
    parser.add_argument("--count-writes", action="store_true",
                        help="unbuffered, under strace: every line must be attempted, and what "
                             "was attempted is checked as the output")
    parser.add_argument("--fake-clock", metavar="LIBRARY", help="preload this clock")
    parser.add_argument("--clock-readings", default="", help="what the fake clock returns")
    parser.add_argument("--figure", help="the figure the time line must show")
    parser.add_argument("--stderr", action="append", default=[],
                        help="regular expression for a line of standard error, in order; "
                             "given for each line expected")
    parser.add_argument("--status", type=int, default=0, help="the exit status expected")
    options = parser.parse_args()

    command = options.program + ARGUMENTS
    env = dict(os.environ, **ENVIRONMENT)
    if options.fake_clock:
        env["LD_PRELOAD"] = options.fake_clock
        env["FAKE_CLOCK_READINGS"] = options.clock_readings
    with tempfile.TemporaryDirectory() as scratch:
        trace = os.path.join(scratch, "writes")
        close_stdout = options.stdout == "closed"
        if options.count_writes:
            # Every byte written shown in hex. The shell closes standard output in the traced
            # process itself: strace's own file must not take its place.
            if close_stdout:
                command = ["sh", "-c", 'exec "$@" >&-', "sh"] + command
                close_stdout = False
            command = ["strace", "-f", "-qq", "-xx", "-s", "4096", "-e", "trace=write",
                       "-o", trace, "stdbuf", "-o0"] + command
        full = open("/dev/full", "wb") if options.stdout == "full" else None
        stdout = {"pipe": subprocess.PIPE, "full": full, "closed": None}[options.stdout]
        started = time.monotonic()
        result = subprocess.run(command, input=STANDARD_INPUT, stdout=stdout,
                                stderr=subprocess.PIPE, env=env,
                                preexec_fn=(lambda: os.close(1)) if close_stdout else None)
        wall = time.monotonic() - started
        if full:
            full.close()
        writes = ""
        if options.count_writes:
            with open(trace) as file:
                writes = file.read()

    failures = []
    if result.returncode != options.status:
        failures.append("exit status %d, expected %d" % (result.returncode, options.status))
    error_text = result.stderr.decode(errors="replace")
    expected = "".join(line + r"\r?\n" for line in options.stderr)
    if not re.fullmatch(expected, error_text):
        failures.append("standard error is %r, expected /%s/" % (error_text, expected)
                        if expected else "standard error is not empty: %r" % error_text)

    output = result.stdout
    if options.count_writes:
        # 51 number lines and the time line, each tried, one write each, and each refused
        # where standard output is not a pipe.
        attempts = re.findall(r'^\d+ +write\(1, "((?:\\x[0-9a-f]{2})*)", \d+\)\s+= (-1 E)?',
                              writes, re.MULTILINE)
        if options.stdout != "pipe":
            refused = sum(1 for _, error in attempts if error)
            if refused != 52:
                failures.append("%d writes to standard output were refused, expected 52" % refused)
            output = b"".join(bytes.fromhex(data.replace("\\x", "")) for data, _ in attempts)
    if output is not None:
        try:
            figure = fibonacci_output.parse_output(output, "\r\n" if options.crlf else "\n")
        except ValueError as error:
            failures.append("standard output%s: %s"
                            % (" as attempted" if result.stdout is None else "", error))
        else:
            print("figure %s s, wall time %.3f s" % (figure, wall))
            failures += check_figure(figure, wall, options)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


def check_figure(figure, wall, options):
    failures = []
    if options.figure is not None:
        if figure != options.figure:
            failures.append("figure %s, expected %s" % (figure, options.figure))
        return failures
    seconds = float(figure)
    # Processor time of one thread, or the runtime's clock since start: never more than the
    # time the run was seen to take, allowing for the clock's grain.
    if not 0 <= seconds <= wall + 0.5:
        failures.append("figure %s s is outside 0 .. %.3f s, the wall time seen" % (figure, wall))
    if options.clock_rate:
        ticks = round(seconds * options.clock_rate)
        if f"{ticks / options.clock_rate:.6f}" != figure:
            failures.append("figure %s is not a whole number of 1/%d s ticks"
                            % (figure, options.clock_rate))
    return failures


if __name__ == "__main__":
    sys.exit(main())
