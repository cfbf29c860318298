#!/usr/bin/env bash
# Renders every picture source in assets/pictures/src/*.svg to the PNG of the
# same name in assets/pictures/, and the Roku channel's pictures from
# assets/channel/src/ into channel/images/ at the sizes the set asks for. A
# developer tool: the build and the channel package use the committed PNGs
# and never run this. Needs rsvg-convert (librsvg2-bin) and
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

# The channel's pictures: output name, source, width and height. One source
# serves every size of the same picture.
channel_src="$root/assets/channel/src"
channel_out="$root/channel/images"
channel_pictures=(
  "icon_focus_fhd icon-focus 540 405"
  "icon_focus_hd icon-focus 290 218"
  "icon_side_hd icon-side 108 69"
  "splash_fhd splash 1920 1080"
  "splash_hd splash 1280 720"
  "logo_mark logo-mark 144 144"
  "badge_play badge-play 64 64"
  "backdrop_glow backdrop-glow 960 540"
  "tile_photo tile-photo 402 226"
  "tile_video tile-video 402 226"
  "tile_album tile-album 402 226"
  "tile_search tile-search 402 226"
  "tile_years tile-years 402 226"
)
mkdir -p "$channel_out"
for entry in "${channel_pictures[@]}"; do
  read -r name source width height <<<"$entry"
  rsvg-convert --format=png --width="$width" --height="$height" \
    --output="$channel_out/$name.png.tmp" "$channel_src/$source.svg"
  mv -f "$channel_out/$name.png.tmp" "$channel_out/$name.png"
  echo "channel/images/$name.png"
done
