"""File safety, for every stage: whole files written in one step and JSON read
within bounds, the one lock, and the one answer to "may a tool write here?"
(never over what it did not make, never through a link). It imports only the
modules of tools/ itself, never measure/, model/, render/ or terminal/."""
