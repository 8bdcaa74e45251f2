#!/usr/bin/env bash
# Renders the PNG icons kept beside quillvane.svg; run it after changing the SVG and commit
# the PNGs with it. Needs rsvg-convert (Debian package librsvg2-bin), which building does not.
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 128 256; do
  rsvg-convert --width "$size" --height "$size" quillvane.svg --output "quillvane-$size.png.tmp"
  mv "quillvane-$size.png.tmp" "quillvane-$size.png"
done
