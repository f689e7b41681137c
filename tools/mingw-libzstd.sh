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
apt_get=(apt-get -o DPkg::Lock::Timeout=600 -q)
[ "$(id -u)" -eq 0 ] || apt_get=(sudo "${apt_get[@]}")

work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-mingw-zstd.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! "${apt_get[@]}" source --download-only "libzstd=$version" >"$work/source.log" 2>&1; then
    # Source entries beside the binary ones, same archive and suites.
    sources=/etc/apt/sources.list.d/debian.sources
    if [ -f "$sources" ] && ! grep -q '^Types: deb-src' "$sources" /etc/apt/sources.list.d/*.sources 2>/dev/null; then
        sed 's/^Types: deb$/Types: deb-src/' "$sources" |
            ${SUDO:+sudo} tee /etc/apt/sources.list.d/orvane-deb-src.sources >/dev/null
    fi
    "${apt_get[@]}" update >&2
    "${apt_get[@]}" source --download-only "libzstd=$version" >&2
fi
dpkg-source --no-check -x libzstd_*.dsc src >&2

# The static library alone, single-threaded; the C sources need nothing but the compiler.
make -C src/lib -j2 libzstd.a CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    ZSTD_LEGACY_SUPPORT=0 >&2
mkdir -p "$out.part/lib" "$out.part/include"
cp src/lib/libzstd.a "$out.part/lib/"
cp src/lib/zstd.h src/lib/zstd_errors.h "$out.part/include/"
rm -rf "$out"
mv "$out.part" "$out"
echo "$out"
