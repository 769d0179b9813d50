#!/usr/bin/env python3
"""Writes the made slice tables beside it, the same each time: a process on each
processor in each of three epochs, each timing every (code, placement) in slices of about 5 ms in random order, on
a machine that runs at two speeds, drifts, has one slow processor, or times one
code slower at one placement, or with a copy of the reference's bytes. Each code's time per call is the machine's speed
of the moment times its factor at that placement, with 0.4% noise a slice.

    make_tables.py            (rewrites tests/timing/*.json)"""

import hashlib
import json
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from model.recurrence_fit import text_calls as calls_of  # noqa: E402
HERE = os.path.dirname(os.path.abspath(__file__))
PLACEMENTS = (0, 16, 32, 48)
N = 27
SLICE = 0.005  # seconds a slice aims at
NOISE = 0.004
EPOCHS = 3  # moments of the machine, a round of processes each


def code(platform, builds, size=64, bytes_of=None):
    """A code record; bytes_of: the builds whose bytes it repeats, a copy listed apart."""
    digest = hashlib.sha256(str(bytes_of or builds).encode()).hexdigest()
    entry = {str(p): 0x401000 + 0x1000 * i + p for i, p in enumerate(PLACEMENTS)}
    return {"platform": platform, "size": size, "sha256": digest, "builds": builds,
            "entry": entry}


def made(codes, factors, references, speed, processors=(1, 2), rounds=12, slow=None, seed=1,
         epochs=EPOCHS):
    """factors: {code: {placement: its time over the reference's at placement 0}}; speed(t):
    the reference's ns per call at t seconds into a process; slow: {processor: its factor}.
    A process on each processor in each of epochs, each of rounds / epochs passes (at least
    4)."""
    draw = random.Random(seed)
    slices = []
    variants = [(c, p) for c in factors for p in PLACEMENTS]
    plan = [(epoch, cpu) for epoch in range(1, epochs + 1) for cpu in processors]
    for process, (epoch, cpu) in enumerate(plan, 1):
        clock, order = 0.0, 0
        for _ in range(max(4, rounds // epochs)):
            draw.shuffle(variants)
            for name, placement in variants:
                ns = speed(clock) * factors[name][placement] * (slow or {}).get(cpu, 1.0)
                ns *= 1 + draw.gauss(0, NOISE)
                calls = max(1, round(SLICE / (ns * 1e-9 * calls_of(N))))
                seconds = calls * calls_of(N) * ns * 1e-9
                slices.append({"process": process, "round": epoch, "processor": cpu,
                               "order": order, "start": round(clock, 6), "code": name,
                               "placement": placement, "n": N, "calls": calls,
                               "seconds": round(seconds, 9)})
                clock += seconds + 0.0002
                order += 1
    return {"slices": slices, "codes": codes, "references": references, "run": None}


def flat(value, **at):
    return {p: at.get("p%d" % p, value) for p in PLACEMENTS}


REFERENCE = flat(1.0, p16=1.01, p48=1.02)
NATIVE = {"native": "gcc-12-opt"}


def two_speeds(t):
    """0.29 ns per call, 0.53 between 0.3 s and 0.7 s of a process."""
    return 0.53 if 0.3 <= t < 0.7 else 0.29


CASES = {
    # gcc-11 and gcc-12 -O2 the very same bytes; -O3 ahead at three placements, level at 0;
    # clang-16 -O2 a quarter slower; Windows ranked apart.
    "two_speeds": dict(
        codes={"gcc-12-opt": code("native", [["gcc-11", "opt"], ["gcc-12", "opt"]]),
               "gcc-12-O3": code("native", [["gcc-12", "O3"]]),
               "clang-16-opt": code("native", [["clang-16", "opt"]]),
               "mingw-gcc-12-opt": code("windows", [["mingw-gcc-12", "opt"]]),
               "mingw-gcc-12-O3": code("windows", [["mingw-gcc-12", "O3"]])},
        factors={"gcc-12-opt": REFERENCE, "gcc-12-O3": flat(0.96, p0=1.0, p32=0.955),
                 "clang-16-opt": flat(1.25, p16=1.26), "mingw-gcc-12-opt": flat(1.1),
                 "mingw-gcc-12-O3": flat(1.2)},
        references={"native": "gcc-12-opt", "windows": "mingw-gcc-12-opt"}, speed=two_speeds),
    # 30% slower by the end of each process; one code 8% ahead everywhere, one a tie: other
    # bytes, the same time.
    "drift": dict(
        codes={"gcc-12-opt": code("native", [["gcc-12", "opt"]]),
               "gcc-12-O3": code("native", [["gcc-12", "O3"]]),
               "gcc-12-native": code("native", [["gcc-12", "native"]])},
        factors={"gcc-12-opt": REFERENCE, "gcc-12-O3": flat(0.92), "gcc-12-native": REFERENCE},
        references=NATIVE, speed=lambda t: 0.29 * (1 + 0.3 * t / 0.7), rounds=10, seed=2),
    # clang-16 -O2 7% ahead at three placements, level with the reference at 48.
    "slow_placement": dict(
        codes={"gcc-12-opt": code("native", [["gcc-12", "opt"]]),
               "clang-16-opt": code("native", [["clang-16", "opt"]])},
        factors={"gcc-12-opt": flat(1.0), "clang-16-opt": flat(0.93, p48=1.0)},
        references=NATIVE, speed=lambda t: 0.29, seed=3),
    # Three processes, the one on processor 5 40% slower throughout; -O3 10% ahead.
    "slow_processor": dict(
        codes={"gcc-12-opt": code("native", [["gcc-12", "opt"]]),
               "gcc-12-O3": code("native", [["gcc-12", "O3"]])},
        factors={"gcc-12-opt": flat(1.0), "gcc-12-O3": flat(0.9)},
        references=NATIVE, speed=lambda t: 0.29, processors=(2, 5, 9), rounds=8, slow={5: 1.4},
        seed=4),
    # The harness's control: the reference's very bytes again, at other addresses, listed
    # apart; one code, whose copy at each placement is the reference's there.
    "identical_bytes": dict(
        codes={"gcc-12-opt": code("native", [["gcc-12", "opt"]]),
               "gcc-12-opt-copy": code("native", [["gcc-12", "O2-copy"]],
                                       bytes_of=[["gcc-12", "opt"]]),
               "gcc-12-O3": code("native", [["gcc-12", "O3"]])},
        factors={"gcc-12-opt": REFERENCE, "gcc-12-opt-copy": REFERENCE,
                 "gcc-12-O3": flat(0.99)},
        references=NATIVE, speed=lambda t: 0.29, rounds=10, seed=5),
}
TABLES = {name: made(**case) for name, case in CASES.items()}
TABLES_FACTORS = {name: case["factors"] for name, case in CASES.items()}


if __name__ == "__main__":
    for name, table in TABLES.items():
        with open(os.path.join(HERE, name + ".json"), "w") as file:
            json.dump(table, file, separators=(",", ":"))
            file.write("\n")
