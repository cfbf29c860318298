#!/usr/bin/env bash
# Renders every picture source in assets/pictures/src/*.svg to the PNG of the
# same name in assets/pictures/. A developer tool: the build embeds the
# committed PNGs and never runs this. Needs rsvg-convert (librsvg2-bin) and
# the DejaVu Sans font (fonts-dejavu-core) for the lettering.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="$root/assets/pictures/src"
out="$root/assets/pictures"

command -v rsvg-convert >/dev/null || { echo "rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }

shopt -s nullglob
sources=("$src"/*.svg)
if [ "${#sources[@]}" -eq 0 ]; then
  echo "no picture sources in $src" >&2
  exit 1
fi

for svg in "${sources[@]}"; do
  name="$(basename "$svg" .svg)"
  # The SVG's own width and height are the picture's pixel size.
  rsvg-convert --format=png --output="$out/$name.png.tmp" "$svg"
  mv -f "$out/$name.png.tmp" "$out/$name.png"
  echo "$name.png"
done
