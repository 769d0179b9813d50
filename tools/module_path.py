"""The tools' modules live in folders by the way the data goes (measure, model, render);
they import one another by bare name, so each command and the tests put the folders on the
path here, once."""

import os
import sys

TOOLS = os.path.dirname(os.path.realpath(__file__))
FOLDERS = ("measure", "model", "render")

for folder in FOLDERS:
    path = os.path.join(TOOLS, folder)
    if path not in sys.path:
        sys.path.insert(1, path)
