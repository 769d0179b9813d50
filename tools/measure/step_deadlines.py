"""How long each step of the report may take, in seconds: for one compiler's tree
(configuring, building, training, checking) or one run of one build (timing,
counting, annotating). Each is far beyond what the step takes on a machine kept
busy by other jobs, so that only a build that hangs passes its deadline; it is
then ended and left out of the report, which goes on with the rest."""

SECONDS = {"configuring": 900, "building": 1800, "training": 60, "checking": 60,
           "timing": 600, "counting": 900, "annotating": 900}


def passed(step):
    """What a build that passed step's deadline is left out for."""
    return "%s passed its deadline of %d s" % (step, SECONDS[step])
