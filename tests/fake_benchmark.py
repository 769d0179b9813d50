#!/usr/bin/env python3
"""Stands in for a benchmark program in the runner's tests: prints F(0) .. F(50)
(or a wrong value where asked), pausing before the line of one index, then the
time line. It refuses to run unless its standard output is a terminal, or
FAKE_ON_A_PIPE is set (a whole run's pipe).

    fake_benchmark.py PAUSED_INDEX SECONDS [WRONG_INDEX]

FAKE_PAUSED_INDEX, FAKE_SECONDS and FAKE_WRONG_INDEX may stand for the arguments.
Its figure is the processor time it used, as glibc's clock() gives it, so that
it agrees with what the runner reads from /proc. Where FAKE_RUN_LOG names a
file, each run appends its own name to it and, with N the runs the file then
lists, burns processor time up to N tenths of a second and reports exactly
that as its figure: 0.1, 0.2, 0.3, ...
More, each from the environment:

    FAKE_BURN=geometric:BASE:RATIO  index i >= 40 burns BASE * RATIO^(i - 40) s of
    FAKE_BURN=linear:BASE           processor time, or BASE * (i + 1) s for every i;
                                    the figure is then the processor time used
    FAKE_SLOW_RUN=N                 pauses only in the N-th run that FAKE_RUN_LOG lists
    FAKE_PID_FILE=FILE              writes its process id to FILE first
    FAKE_IGNORE_SIGINT=1            ignores SIGINT, as a careless program may
    FAKE_STATUS=N                   exits with status N after its output
    FAKE_CRASH_AT=I                 ends itself by SIGSEGV before the line of index I
    FAKE_SILENT=1                   prints nothing at all
    FAKE_STDERR=TEXT                writes TEXT to standard error before F(45)
    FAKE_BACKGROUND=FILE            starts a process that outlives it, its id in FILE
    FAKE_ESCAPE=FILE                before F(45), leaves its session as a daemon does (a
                                    child that calls setsid and forks again); that
                                    grandchild, named "escapee", writes its id to FILE,
                                    burns FAKE_ESCAPE_BURN s of processor time (0.3) before
                                    F(45) is printed, then sleeps
    FAKE_NAME=HEX                   takes the name whose bytes HEX spells (PR_SET_NAME)
    FAKE_FLOOD=1                    prints without end after F(10)
    FAKE_FIGURE=SECONDS             reports SECONDS as its figure, every digit of it: a lie
    FAKE_BEFORE_20=HEX              writes the bytes HEX spells just before F(20)'s line
    FAKE_COUNTED_SLEEP=SECONDS      sleeps that long first where its standard output is not a
                                    terminal, as under callgrind's counts
"""

import ctypes
import decimal
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
import fibonacci_output  # noqa: E402


RUN_UNIT = 0.1  # processor seconds a run burns for each run logged before it, itself included


def burn(seconds):
    until = time.process_time() + seconds
    while time.process_time() < until:
        pass


def set_name(name):
    ctypes.CDLL(None).prctl(15, ctypes.c_char_p(name), 0, 0, 0)  # PR_SET_NAME


def escape(pid_file, seconds):
    """A grandchild in a session of its own, burning seconds of processor time before this
    process goes on, then sleeping: its parent, the child, ends at once."""
    ready, done = os.pipe()
    child = os.fork()
    if child == 0:
        os.setsid()
        if os.fork():
            os._exit(0)
        set_name(b"escapee")
        with open(pid_file, "w") as file:
            file.write("%d\n" % os.getpid())
        burn(seconds)
        os.write(done, b"x")
        time.sleep(300)
        os._exit(0)
    os.close(done)
    os.waitpid(child, 0)
    os.read(ready, 1)
    os.close(ready)


def cost(kind, index):
    """Processor seconds that index burns under FAKE_BURN's kind."""
    shape, *numbers = kind.split(":")
    if shape == "geometric":
        base, ratio = map(float, numbers)
        return base * ratio ** (index - 40) if index >= 40 else 0.0
    return float(numbers[0]) * (index + 1)


if not os.isatty(1) and not os.environ.get("FAKE_ON_A_PIPE"):
    time.sleep(float(os.environ.get("FAKE_COUNTED_SLEEP", "0")))
    sys.exit("fake_benchmark: standard output is not a terminal")
if "FAKE_NAME" in os.environ:
    set_name(bytes.fromhex(os.environ["FAKE_NAME"]))
if "FAKE_PID_FILE" in os.environ:
    with open(os.environ["FAKE_PID_FILE"], "w") as pid_file:
        pid_file.write("%d\n" % os.getpid())
if os.environ.get("FAKE_IGNORE_SIGINT"):
    signal.signal(signal.SIGINT, signal.SIG_IGN)
if os.environ.get("FAKE_SILENT"):
    sys.exit(0)
paused = int(os.environ.get("FAKE_PAUSED_INDEX", sys.argv[1] if len(sys.argv) > 1 else "0"))
seconds = float(os.environ.get("FAKE_SECONDS", sys.argv[2] if len(sys.argv) > 2 else "0"))
wrong = int(os.environ.get("FAKE_WRONG_INDEX", sys.argv[3] if len(sys.argv) > 3 else "-1"))
crash = int(os.environ.get("FAKE_CRASH_AT", "-1"))
burning = os.environ.get("FAKE_BURN")
figure = None
if "FAKE_RUN_LOG" in os.environ:
    with open(os.environ["FAKE_RUN_LOG"], "a+") as log:
        log.write(os.path.basename(sys.argv[0]) + "\n")
        log.seek(0)
        logged = len(log.readlines())
    if logged != int(os.environ.get("FAKE_SLOW_RUN", logged)):
        seconds = 0.0
    figure = RUN_UNIT * logged
    burn(figure - time.process_time())
if "FAKE_BACKGROUND" in os.environ:
    left = subprocess.Popen(["sleep", "300"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.environ["FAKE_BACKGROUND"], "w") as pid_file:
        pid_file.write("%d\n" % left.pid)
for index, value in enumerate(fibonacci_output.reference_values()):
    if index == 20 and "FAKE_BEFORE_20" in os.environ:
        sys.stdout.flush()
        os.write(1, bytes.fromhex(os.environ["FAKE_BEFORE_20"]))
    if index == 45 and "FAKE_STDERR" in os.environ:
        sys.stderr.write(os.environ["FAKE_STDERR"] + "\n")
        sys.stderr.flush()
    if index == 11 and os.environ.get("FAKE_FLOOD"):
        while True:
            sys.stdout.write("1" * 4095 + "\n")
    if index == 45 and "FAKE_ESCAPE" in os.environ:
        escape(os.environ["FAKE_ESCAPE"], float(os.environ.get("FAKE_ESCAPE_BURN", "0.3")))
    if index == paused:
        time.sleep(seconds)
    if index == crash:
        sys.stdout.flush()
        os.kill(os.getpid(), signal.SIGSEGV)
    if burning:
        burn(cost(burning, index))
    print(value + 1 if index == wrong else value)  # line buffered on a terminal
if figure is None:
    figure = time.process_time()
figure = decimal.Decimal(os.environ.get("FAKE_FIGURE", repr(figure)))
print("It took %s seconds to finish the program from 0 to 50." % format(figure, ".6f"))
sys.exit(int(os.environ.get("FAKE_STATUS", "0")))
