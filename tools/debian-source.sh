#!/usr/bin/env bash
# Fetches Debian's source package SOURCE=VERSION from the archive apt is set up for and unpacks it,
# with Debian's patches applied, into the empty or missing folder DIR. Used by the scripts that
# build a library for mingw-w64 from Debian's own sources.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE=VERSION DIR" >&2; exit 2; }
wanted=$1
out=$2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
apt_get=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 -q)

work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-debian-source.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! "${apt_get[@]}" source --download-only "$wanted" >"$work/source.log" 2>&1; then
    # Source entries beside the binary ones, same archive and suites.
    sources=/etc/apt/sources.list.d/debian.sources
    if [ -f "$sources" ] && ! grep -q '^Types: deb-src' "$sources" /etc/apt/sources.list.d/*.sources 2>/dev/null; then
        sed 's/^Types: deb$/Types: deb-src/' "$sources" |
            "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/orvane-deb-src.sources >/dev/null
    fi
    "${apt_get[@]}" update >&2
    "${apt_get[@]}" source --download-only "$wanted" >&2
fi
dpkg-source --no-check -x ./*.dsc src >&2
rm -rf "$out"
mv src "$out"
