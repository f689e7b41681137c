#!/usr/bin/env bash
# Builds the installer and runs it from the demo release, with the embedded catalog as its default.
# Every argument is passed to the installer, e.g. tools/run.sh --validate-manifest
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$root/build}"

"$root/tools/setup-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target orvane-suite
exec "$build/release/Orvane Suite/orvane-suite" "$@"
