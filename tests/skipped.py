#!/usr/bin/env python3
"""Stands in for a test that cannot run here: says why, and exits with the status that
ctest shows as skipped."""

import sys

from support import SKIPPED

print("skipped: %s" % sys.argv[1])
sys.exit(SKIPPED)
