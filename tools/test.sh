#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite through CTest.
#   tools/test.sh             the normal build, in build/
#   tools/test.sh --sanitize  the AddressSanitizer + UndefinedBehaviorSanitizer build, in build-asan/
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$root/build}"
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then
    sanitize=ON
    build="${ORVANE_BUILD_DIR:-$root/build-asan}"
fi

"$root/tools/setup-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVANE_WARNINGS_AS_ERRORS=ON -DORVANE_SANITIZE="$sanitize" >/dev/null
cmake --build "$build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
