"""Whether the machine was busy over a program's runs, from each run's readings
(machine_readings): the worst of each reading over the runs it judges, and the
words that say so, busy or not, from those same figures."""

# A program that got less than this share of a processor waited for one.
WHOLE_PROCESSOR = 0.9
# Other processes keeping more than this share of the other processors busy shared the
# machine's caches, memory and clock with the program.
OTHERS_BUSY = 0.5
# A shorter run's readings are mostly its start.
SHORTEST_RUN = 1.0


def left_out(run):
    """Why a run's readings do not count towards the verdict, in words, or None where they do."""
    if not run.get("machine"):
        return "no readings"
    if run["problem"]:
        return "not sound"
    if run["machine"]["wall"] < SHORTEST_RUN:
        return "shorter than %g s" % SHORTEST_RUN
    return None


def program_readings(runs):
    """A program's readings over its runs: the worst of each, and whether the machine was busy.
    runs: the runs' records, each with its "machine" readings or None."""
    readings = [run["machine"] for run in runs if left_out(run) is None]
    if not readings:
        return None
    shares = [reading["own_share"] for reading in readings if reading["own_share"] is not None]
    processors = readings[0]["processors"]
    others = max(reading["others"] for reading in readings)
    load = max(max(reading["load"]) for reading in readings)
    own_share = min(shares) if shares else None
    waited = own_share is not None and own_share < WHOLE_PROCESSOR
    crowded = others > OTHERS_BUSY * max(processors - 1, 1)
    busy = waited or crowded
    words = "the machine was %s: other work kept %.1f of %d processors busy (load %.1f)" % (
        "busy" if busy else "not busy", others, processors, load)
    if not crowded:
        words += ", no more than half of the other %d" % max(processors - 1, 1)
    if own_share is not None:
        words += "; it got %.2f of a processor" % own_share
    if len(readings) > 1:
        words += ", at worst over %d runs" % len(readings)
    return {"busy": busy, "runs": len(readings), "processors": processors,
            "others": others, "load": load, "own_share": own_share, "words": words}
