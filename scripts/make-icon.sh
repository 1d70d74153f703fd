#!/usr/bin/env bash
# Draws Vantrel's icon (a printer, with a phone showing a pause mark) and writes
# src/app/resources/vantrel.png (32x32, full colour, for the desktop and the window) and
# src/app/resources/vantrel.ico (32x32 twice: 16 colours and 256 colours, for Windows).
# Needs ImageMagick 6 (convert). Usage: scripts/make-icon.sh [output-directory]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-src/app/resources}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The drawing, on a 32-unit grid; it is drawn at 256 x 256 and scaled down, so the edges are
# smoothed (and the 256-colour image has more than 16 colours to keep).
drawing='
scale 8,8
stroke-linejoin round
fill #ffffff stroke #55606c stroke-width 0.7
rectangle 8,2.5 20,12
stroke #9aa6b2 stroke-width 0.6
line 10,5.5 18,5.5
line 10,8 16,8
fill #7f8c99 stroke #2e3740 stroke-width 0.9
roundrectangle 2,10.5 27,23.5 2,2
fill #b9c3cc stroke none
roundrectangle 3.3,11.6 25.7,15.2 1.2,1.2
fill #2e3740 stroke none
rectangle 5,18.2 20,19.6
fill #33cc33 stroke #1d6e1d stroke-width 0.4
circle 23.5,13.4 24.6,13.4
fill #ffffff stroke #55606c stroke-width 0.7
rectangle 6,19 19,29.5
stroke #9aa6b2 stroke-width 0.6
line 8,22.5 17,22.5
line 8,25 15,25
line 8,27.5 16,27.5
fill #1e3c8c stroke #0d1b40 stroke-width 0.7
roundrectangle 20,13.5 30,31 1.6,1.6
fill #dcecff stroke none
rectangle 21,16 29,27
fill #d42020 stroke none
rectangle 22,18 24,25
rectangle 26,18 28,25
fill #dcecff stroke none
circle 25,29.1 25.8,29.1
'
# (Layers, back to front: the sheet in the feeder, the printer body and its top, the paper slot
# and the green lamp, the printed sheet, the phone with its screen, the pause bars, its button.)

convert -size 256x256 xc:none -draw "$drawing" -filter box -resize 32x32 -depth 8 "$tmp/full.png"

# Full colour with soft edges for the desktop; no time stamps, so a re-run changes nothing.
convert "$tmp/full.png" -strip -define png:exclude-chunks=date,time "$out/vantrel.png"

# An icon's colour images have a 1-bit mask, so the edge is cut at half transparency; without
# dithering the flat areas stay flat.
convert "$tmp/full.png" -channel A -threshold 50% +channel "$tmp/masked.png"
convert \( "$tmp/masked.png" +dither -colors 16 -type PaletteAlpha \) \
        \( "$tmp/masked.png" +dither -colors 256 -type PaletteAlpha \) "$out/vantrel.ico"

identify "$out/vantrel.png" "$out/vantrel.ico"
