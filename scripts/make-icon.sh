#!/usr/bin/env bash
# Renders Vantrel's icon from its one source, src/app/resources/vantrel.svg (a printer, with a
# phone showing a pause mark), and writes
# src/app/resources/vantrel.png (32x32, full colour, for the desktop and the window) and
# src/app/resources/vantrel.ico (32x32 twice: 16 colours and 256 colours, for Windows).
# Needs rsvg-convert (librsvg2-bin) and ImageMagick 6 (convert). The installed hicolor sizes are
# rendered from the same SVG at build time (src/app/CMakeLists.txt).
# Usage: scripts/make-icon.sh [output-directory]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-src/app/resources}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Rendered at 256 x 256 and scaled down, so the edges are smoothed (and the 256-colour image has
# more than 16 colours to keep).
rsvg-convert -w 256 -h 256 -o "$tmp/256.png" src/app/resources/vantrel.svg
convert "$tmp/256.png" -filter box -resize 32x32 -depth 8 "$tmp/full.png"

# Full colour with soft edges for the desktop; no time stamps, so a re-run changes nothing.
convert "$tmp/full.png" -strip -define png:exclude-chunks=date,time "$out/vantrel.png"

# An icon's colour images have a 1-bit mask, so the edge is cut at half transparency; without
# dithering the flat areas stay flat.
convert "$tmp/full.png" -channel A -threshold 50% +channel "$tmp/masked.png"
convert \( "$tmp/masked.png" +dither -colors 16 -type PaletteAlpha \) \
        \( "$tmp/masked.png" +dither -colors 256 -type PaletteAlpha \) "$out/vantrel.ico"

identify "$out/vantrel.png" "$out/vantrel.ico"
