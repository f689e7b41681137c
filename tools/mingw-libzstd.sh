#!/usr/bin/env bash
# Builds libzstd for mingw-w64 from Debian's own source package (the Windows layer applies update
# deltas with it) and prints the folder that holds include/ and lib/libzstd.a. The result is kept
# in build/mingw-libzstd-VERSION and reused. Nothing is fetched from anywhere but Debian's archive.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version=1.5.4+dfsg2-5 # the main archive's source; the security archive's newer one is not served
out="$root/build/mingw-libzstd-$version"
if [ -f "$out/lib/libzstd.a" ] && [ -f "$out/include/zstd.h" ]; then
    echo "$out"
    exit 0
fi

"$root/tools/setup-deps.sh" dpkg-dev gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 >&2
work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-mingw-zstd.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$root/tools/debian-source.sh" "libzstd=$version" "$work/src"

# The static library alone, single-threaded; the C sources need nothing but the compiler.
make -C "$work/src/lib" -j2 libzstd.a CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    ZSTD_LEGACY_SUPPORT=0 >&2
mkdir -p "$out.part/lib" "$out.part/include"
cp "$work/src/lib/libzstd.a" "$out.part/lib/"
cp "$work/src/lib/zstd.h" "$work/src/lib/zstd_errors.h" "$out.part/include/"
rm -rf "$out"
mv "$out.part" "$out"
echo "$out"
