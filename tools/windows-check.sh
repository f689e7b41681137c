#!/usr/bin/env bash
# Windows build fidelity without a Windows machine or a Windows Qt:
#  1. cross-compiles every platform/*_win.cpp with mingw-w64 and the project's warning flags as
#     errors (no Qt on the include path, so none of them may need it),
#  2. compiles resources/windows/orvane-suite.rc with windres,
#  3. builds tests/windows/tst_windows_layer.exe from those objects and runs it under Wine in a
#     fresh, headless prefix: registry, CNG signature checks, process wait, child lifetime,
#     PowerShell commands, the block codec on zlib, the delta codec on libzstd (built for mingw-w64
#     from Debian's source package by tools/mingw-libzstd.sh), the ZIP checks on minizip (built
#     from Debian's zlib source package by tools/mingw-minizip.sh) and the executable's resources.
# Installs the Debian packages it needs when missing. Ends with "N passed, M failed"; exits
# non-zero on any failure.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
started=$SECONDS

# wine64 alone runs 64-bit programs; its bcrypt reaches ECDSA through GnuTLS, only recommended.
"$root/tools/setup-deps.sh" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
    libz-mingw-w64-dev wine64 libgnutls30 >/dev/null || exit 1

zstd_root="$("$root/tools/mingw-libzstd.sh")" || exit 1
minizip_root="$("$root/tools/mingw-minizip.sh")" || exit 1

cxx=x86_64-w64-mingw32-g++-posix
windres=x86_64-w64-mingw32-windres
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || wine="$(command -v wine64 || true)"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || true)"

work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-windows-check.XXXXXX")"
export WINEPREFIX="$work/prefix"
cleanup() {
    # Only the server of this prefix is stopped.
    [ -n "$wineserver" ] && [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { # fail NAME [LOG]
    failed=$((failed + 1))
    echo "FAIL $1"
    [ -n "${2:-}" ] && [ -f "$2" ] && sed 's/^/    /' "$2"
}

# The project's version, which the resource script must carry too.
version_text="$(sed -n 's/^set(ORVANE_VERSION_TEXT "\(.*\)")$/\1/p' "$root/CMakeLists.txt")"
version="$(sed -n 's/^project(OrvaneSuite VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\).*/\1,\2,\3/p' "$root/CMakeLists.txt")"

# The compile settings of the shared settings target, as a Windows build gets them.
flags=(-std=c++20 -O2 -I"$root" -isystem "$zstd_root/include" -isystem "$minizip_root/include"
    -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Werror
    -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN)
test_flags=("-DORVANE_EXPECTED_VERSION_TEXT=L\"$version_text\"" "-DORVANE_EXPECTED_VERSION=$version")

# Every translation unit is compiled on its own, as many at once as there are cores; an object
# that compiled gets a ".ok" marker beside its log.
compile() { # compile SOURCE OBJECT [EXTRA FLAGS...]
    local source=$1 object=$2
    shift 2
    "$cxx" "${flags[@]}" "$@" -c "$source" -o "$object" >"$object.log" 2>&1 && touch "$object.ok"
}
throttle() { while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n; done; }

# Plain C++ outside platform/ that the Windows build compiles as it is.
platform_sources=("$root"/platform/*_win.cpp "$root/platform/zipdirectory.cpp" "$root/transport/blockcodec.cpp" "$root/transport/deltacodec.cpp")
test_sources=(tst_windows_layer.cpp blockcodeccases.cpp deltacodeccases.cpp childlifetimecases.cpp layercheck.cpp processwaitcases.cpp registrycases.cpp signaturecases.cpp zipcheckcases.cpp)
mkdir -p "$work/platform" "$work/test"
for source in "${platform_sources[@]}"; do
    throttle
    compile "$source" "$work/platform/$(basename "$source" .cpp).o" &
done
for source in "${test_sources[@]}"; do
    throttle
    compile "$root/tests/windows/$source" "$work/test/${source%.cpp}.o" "${test_flags[@]}" &
done
rc_dir="$root/resources/windows"
"$windres" -I"$rc_dir" -O coff "$rc_dir/orvane-suite.rc" -o "$work/rc.o" >"$work/rc.o.log" 2>&1 &&
    touch "$work/rc.o.ok"
wait

objects=()
for source in "${platform_sources[@]}"; do
    object="$work/platform/$(basename "$source" .cpp).o"
    if [ -e "$object.ok" ]; then pass "build: $(basename "$source")"; else fail "build: $(basename "$source")" "$object.log"; fi
    objects+=("$object")
done
if [ -e "$work/rc.o.ok" ]; then pass "build: orvane-suite.rc"; else fail "build: orvane-suite.rc" "$work/rc.o.log"; fi
objects+=("$work/rc.o")

test_exe="$work/tst_windows_layer.exe"
built=true
for source in "${test_sources[@]}"; do
    object="$work/test/${source%.cpp}.o"
    [ -e "$object.ok" ] || { built=false; fail "build: tests/windows/$source" "$object.log"; }
    objects+=("$object")
done
if $built; then
    if "$cxx" "${objects[@]}" -static -o "$test_exe" -lbcrypt -ladvapi32 -lshell32 -luser32 -lversion "$minizip_root/lib/libminizip.a" -lz "$zstd_root/lib/libzstd.a" \
        >"$work/link.log" 2>&1; then
        pass "build: tst_windows_layer.exe"
    else
        fail "build: tst_windows_layer.exe" "$work/link.log"
    fi
fi
echo "build: $((SECONDS - started)) s"

if [ -f "$test_exe" ]; then
    # Headless: console programs need no display; mono and gecko are not wanted in the prefix.
    unset DISPLAY WAYLAND_DISPLAY
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    prefix_started=$SECONDS
    if timeout 300 "$wine" wineboot --init >"$work/wineboot.log" 2>&1; then
        pass "wine: fresh prefix"
    else
        fail "wine: fresh prefix" "$work/wineboot.log"
    fi
    echo "wine prefix: $((SECONDS - prefix_started)) s"

    run_started=$SECONDS
    timeout 300 "$wine" "$test_exe" 2>"$work/test.err" | tr -d '\r' >"$work/test.log"
    status=${PIPESTATUS[0]}
    cat "$work/test.log"
    echo "wine run: $((SECONDS - run_started)) s, exit code $status"
    summary="$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/test.log" | tail -1)"
    run_failed=0
    if [ -n "$summary" ]; then
        passed=$((passed + ${summary%% passed*}))
        run_failed="$(echo "$summary" | sed 's/.*, \([0-9]*\) failed/\1/')"
        failed=$((failed + run_failed))
    fi
    # A crash, a hang or a run without its closing line fails on its own.
    if [ -z "$summary" ] || { [ "$status" -ne 0 ] && [ "$run_failed" -eq 0 ]; }; then
        fail "wine: tst_windows_layer.exe ended with code $status" "$work/test.err"
    fi
fi

echo "total: $((SECONDS - started)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
