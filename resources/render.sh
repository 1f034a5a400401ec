#!/bin/sh
# Regenerates the committed images from their SVG sources. The build does not run this:
# it needs librsvg2-bin (rsvg-convert) and ImageMagick (convert), which a builder may lack.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Window icon, 16 colours. A free quantiser drops the small red ribbon into brown, so the
# palette is fixed: the drawing's own colours plus the blends its anti-aliased edges need.
rsvg-convert -w 32 -h 32 icon.svg -o "$tmp/icon32.png"
rsvg-convert -w 16 -h 16 icon.svg -o "$tmp/icon16.png"
convert -size 1x1 xc:none \
    xc:'#4e2608' xc:'#ec8a2e' xc:'#9b4a17' xc:'#fff3d6' xc:'#d81818' xc:'#5e0808' \
    xc:'#c46a24' xc:'#9d5a1b' xc:'#a68c6f' xc:'#f6bf80' xc:'#763810' xc:'#931010' \
    xc:'#e0c8a8' xc:'#c0782a' xc:'#7a3a10' +append "$tmp/palette.png"
for size in 32 16; do
    convert "$tmp/icon$size.png" +dither -remap "$tmp/palette.png" PNG8:"icon$size.png"
done
convert icon16.png icon32.png sorvik.ico

# Button pictures keep their alpha: the button's own colour shows through.
rsvg-convert -w 32 -h 28 new.svg -o "$tmp/new.png"
for name in open about exit; do
    rsvg-convert -w 32 -h 32 "$name.svg" -o "$tmp/$name.png"
done
for name in new open about exit; do
    convert "$tmp/$name.png" -strip PNG32:"$name.png"
done

# About picture: one opaque GIF frame, so no viewer ever shows a transparent hole.
rsvg-convert -w 123 -h 157 about_picture.svg -o "$tmp/about_picture.png"
convert "$tmp/about_picture.png" -background '#f9dfb4' -flatten -alpha off \
    +dither -colors 256 -strip GIF:about_picture.gif
