#!/usr/bin/env bash
# Builds minizip's reading half (contrib/minizip: unzip.c, ioapi.c) for mingw-w64 from Debian's own
# zlib source package, the same zlib release as libz-mingw-w64-dev, which it links against; the
# Windows layer reads packages' central directories with it. Prints the folder that holds include/
# (unzip.h, ioapi.h) and lib/libminizip.a. The result is kept in build/mingw-minizip-VERSION and
# reused. Nothing is fetched from anywhere but Debian's archive.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version=1:1.2.13.dfsg-1 # the main archive's source; the security archive's newer one is not served
out="$root/build/mingw-minizip-${version#*:}"
if [ -f "$out/lib/libminizip.a" ] && [ -f "$out/include/unzip.h" ]; then
    echo "$out"
    exit 0
fi

"$root/tools/setup-deps.sh" dpkg-dev gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev >&2
work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-mingw-minizip.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$root/tools/debian-source.sh" "zlib=$version" "$work/src"

# Reading only: zip.c (writing) is not needed. The system's zlib headers are mingw-w64's own.
minizip="$work/src/contrib/minizip"
for source in unzip ioapi; do
    x86_64-w64-mingw32-gcc-posix -O2 -c "$minizip/$source.c" -o "$work/$source.o" >&2
done
mkdir -p "$out.part/lib" "$out.part/include"
x86_64-w64-mingw32-ar rcs "$out.part/lib/libminizip.a" "$work/unzip.o" "$work/ioapi.o" >&2
cp "$minizip/unzip.h" "$minizip/ioapi.h" "$out.part/include/"
rm -rf "$out"
mv "$out.part" "$out"
echo "$out"
