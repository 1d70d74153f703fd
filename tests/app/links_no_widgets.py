#!/usr/bin/env python3
"""Fails when a program needs Qt Widgets or Qt Gui: the controller and its tests run without a
window, so a widget that creeps into them shows here first."""
import subprocess
import sys

needed = [
    line.split('[', 1)[1].rstrip(']')
    for line in subprocess.run(['readelf', '-d', sys.argv[1]], check=True, capture_output=True,
                               text=True).stdout.splitlines()
    if '(NEEDED)' in line
]
window = [lib for lib in needed if lib.startswith(('libQt6Widgets', 'libQt6Gui'))]
print('needs:', ' '.join(needed))
if window:
    print('a program without a window needs', ' '.join(window), file=sys.stderr)
    sys.exit(1)
