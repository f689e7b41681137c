#!/usr/bin/env bash
# File SHA-256 throughput of the installer (orvane-bench-sha256) against `openssl dgst -sha256` on the
# same 1 GiB file, read from the page cache, plus the installer's peak memory.
#
# Usage: benchmarks/digest.sh [BUILD_DIR]      (default: build/ in the repository)
# Environment: ROUNDS (default 5) alternating rounds, each timing both tools twice;
# TIMER=time uses /usr/bin/time even where hyperfine is installed.
# Goal: throughput ratio ours/openssl >= 0.9; peak memory about one 4 MiB read unit above an empty file's.
# Exits 1 after printing every figure when the throughput goal is missed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
rounds=${ROUNDS:-5}
ours=$build/benchmarks/orvane-bench-sha256
size=$((1024 * 1024 * 1024))

if [[ ! -d $build ]]; then
    echo "digest.sh: no build directory $build" >&2
    exit 2
fi
cmake --build "$build" --target orvane-bench-sha256 >/dev/null
for tool in openssl /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "digest.sh: $tool is required" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-digest.XXXXXX")
trap 'rm -rf "$work"' EXIT
data=$work/data.bin
empty=$work/empty.bin

echo "Writing a 1 GiB file in $work ..."
head -c "$size" /dev/urandom >"$data"
: >"$empty"
# Warm the page cache so both tools hash from memory, not from the disk.
cat "$data" >/dev/null
cat "$data" >/dev/null

# Both must agree, or the timings compare different work.
ours_digest=$("$ours" "$data" | cut -d' ' -f1)
openssl_digest=$(openssl dgst -sha256 -r "$data" | cut -d' ' -f1)
if [[ $ours_digest != "$openssl_digest" ]]; then
    echo "digest.sh: digests differ: ours $ours_digest, openssl $openssl_digest" >&2
    exit 1
fi

times_ours=$work/ours.times
times_openssl=$work/openssl.times
: >"$times_ours"
: >"$times_openssl"

# Rounds alternate which tool goes first, so neither always runs on a cooler or warmer machine.
if [[ ${TIMER:-} != time ]] && command -v hyperfine >/dev/null; then
    timer="hyperfine"
    # hyperfine splits commands like a shell does, so the paths go in quoted.
    printf -v cmd_ours '%q %q' "$ours" "$data"
    printf -v cmd_openssl 'openssl dgst -sha256 %q' "$data"
    for ((round = 1; round <= rounds; round++)); do
        commands=("$cmd_ours" "$cmd_openssl")
        if ((round % 2 == 0)); then
            commands=("${commands[1]}" "${commands[0]}")
        fi
        hyperfine -N --style none --warmup 1 --runs 2 --export-json "$work/round.json" \
            "${commands[@]}" >/dev/null
        jq -r --arg c "$cmd_ours" '.results[] | select(.command == $c) | .times[]' \
            "$work/round.json" >>"$times_ours"
        jq -r --arg c "$cmd_ours" '.results[] | select(.command != $c) | .times[]' \
            "$work/round.json" >>"$times_openssl"
    done
else
    timer="/usr/bin/time (10 ms resolution)"
    run_ours() { /usr/bin/time -f %e -a -o "$times_ours" "$ours" "$data" >/dev/null; }
    run_openssl() { /usr/bin/time -f %e -a -o "$times_openssl" openssl dgst -sha256 "$data" >/dev/null; }
    for ((round = 1; round <= rounds; round++)); do
        if ((round % 2 == 1)); then
            run_ours; run_openssl; run_ours; run_openssl
        else
            run_openssl; run_ours; run_openssl; run_ours
        fi
    done
fi

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'; }

t_ours=$(median "$times_ours")
t_openssl=$(median "$times_openssl")
rss_ours=$(peak_kib "$ours" "$data")
rss_ours_empty=$(peak_kib "$ours" "$empty")
rss_openssl=$(peak_kib openssl dgst -sha256 "$data")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)

awk -v size="$size" -v to="$t_ours" -v tr="$t_openssl" -v n="$(wc -l <"$times_ours")" \
    -v rss="$rss_ours" -v rss0="$rss_ours_empty" -v rssr="$rss_openssl" \
    -v timer="$timer" -v type="${build_type:-none}" 'BEGIN {
    mib = 1024 * 1024
    printf "SHA-256 of a 1 GiB file from the page cache, median of %d runs each (%s; build type %s)\n", n, timer, type
    printf "  ours    (orvane-bench-sha256)  %7.3f s  %8.1f MiB/s\n", to, size / mib / to
    printf "  openssl (dgst -sha256)         %7.3f s  %8.1f MiB/s\n", tr, size / mib / tr
    ratio = tr / to
    printf "  throughput ratio ours/openssl  %.3f  (goal >= 0.9: %s)\n", ratio, (ratio >= 0.9) ? "met" : "MISSED"
    printf "  peak RSS ours   %6.1f MiB (%.1f MiB on an empty file: %.1f MiB for the data; read unit 4 MiB)\n", rss / 1024, rss0 / 1024, (rss - rss0) / 1024
    printf "  peak RSS openssl %5.1f MiB\n", rssr / 1024
    exit (ratio >= 0.9) ? 0 : 1
}'
