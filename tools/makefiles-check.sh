#!/usr/bin/env bash
# The build with CMake's default generator (Makefiles) under -j2, where a custom command attached
# to two targets runs twice at once: configures build-make/, checks that the demo release's command
# belongs to one target only, and builds the targets that make and embed the demo release
# (orvane-publish, the demo release, the resources) twice over from a clean release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$root/build-make}"

"$root/tools/setup-deps.sh"
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVANE_WARNINGS_AS_ERRORS=ON -DORVANE_SANITIZE=OFF >/dev/null

# Every generated makefile that would run the demo release's command.
owners="$(grep -l -r --include=build.make "MakeDemoRelease.cmake" "$build" | sort)"
count="$(printf '%s\n' "$owners" | grep -c . || true)"
if [ "$count" -ne 1 ]; then
    echo "The demo release's command is built by $count targets (one expected):" >&2
    printf '%s\n' "$owners" >&2
    exit 1
fi

for round in 1 2; do
    rm -rf "$build/resources/demo/published" "$build/resources/manifest.json"
    cmake --build "$build" -j2 --target orvane_resources
done
echo "Makefiles build: the demo release is made by one target; built twice with -j2."
