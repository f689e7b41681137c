#!/bin/sh
# Regenerates resources/windows/orvane-suite.ico, the executable's icon group,
# from the suite logo: seven 32-bit RGBA images (16 to 256 px), each stored
# PNG-compressed to keep the file small.
#
# Needs rsvg-convert and icotool, from the Debian packages librsvg2-bin and
# icoutils:  apt-get install -y librsvg2-bin icoutils
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
svg="$root/resources/icons/orvane-suite.svg"
ico="$root/resources/windows/orvane-suite.ico"

for tool in rsvg-convert icotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make-windows-icon.sh: $tool not found (apt-get install -y librsvg2-bin icoutils)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

set --
for size in 16 24 32 48 64 128 256; do
    png="$work/orvane-suite-$size.png"
    rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio \
        --format png --output "$png" "$svg"
    # --raw keeps the PNG stream as it is instead of expanding it to a bitmap.
    set -- "$@" --raw="$png"
done

# Write beside the target first so a failed run never leaves a half-written icon.
icotool --create --output="$work/orvane-suite.ico" "$@"
mv -f "$work/orvane-suite.ico" "$ico"
echo "wrote $ico"
