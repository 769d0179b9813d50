"""gdb script: follows the first calls of a run of the unoptimised program.

Records the argument and nesting depth of every call of fibonacci for the
indices 0 to 10, then checks them against the call tree of the plain double
recursion: n calls n - 1, then n - 2; 0 and 1 call nothing.

    gdb -nx -batch -x trace_recursion.py --args fibonacci_noopt
"""

import gdb

LAST_TRACED = 10


def call_tree(n, depth=1):
    """The calls that fibonacci(n) makes, itself first, as (argument, depth)."""
    calls = [(n, depth)]
    if n >= 2:
        calls += call_tree(n - 1, depth + 1) + call_tree(n - 2, depth + 1)
    return calls


class CallRecorder(gdb.Breakpoint):
    def __init__(self):
        super().__init__("fibonacci", internal=True)
        self.calls = []

    def stop(self):
        frame = gdb.selected_frame()
        n = int(frame.read_var("n"))
        depth = 0
        while frame is not None and frame.name() == "fibonacci":
            depth += 1
            frame = frame.older()
        if depth == 1 and n > LAST_TRACED:
            return True  # the traced indices are done
        self.calls.append((n, depth))
        return False


def main():
    gdb.execute("set pagination off")
    recorder = CallRecorder()
    gdb.execute("run > /dev/null")
    gdb.execute("kill")

    by_index, failures = [], []
    for n, depth in recorder.calls:
        if depth == 1:
            by_index.append([])
        by_index[-1].append((n, depth))
    if len(by_index) != LAST_TRACED + 1:
        failures.append("%d top-level calls traced, expected %d" % (len(by_index), LAST_TRACED + 1))
    for index, calls in enumerate(by_index):
        expected = call_tree(index)
        if calls != expected:
            failures.append("index %d: calls %s, expected %s" % (index, calls[:20], expected[:20]))
        else:
            print("index %2d: %3d calls, %2d deep" % (index, len(calls), max(d for _, d in calls)))
    # The figures a reader can check by hand.
    if by_index[2:3] != [[(2, 1), (1, 2), (0, 2)]]:
        failures.append("index 2 did not call 1, then 0")
    if len(by_index) > 10 and (len(by_index[10]) != 177 or max(d for _, d in by_index[10]) != 10):
        failures.append("index 10 did not make 177 calls, 10 deep")
    for failure in failures:
        print("FAIL:", failure)
    gdb.execute("quit %d" % (1 if failures else 0))


main()
