#!/usr/bin/env bash
# Publishing a release: `orvane-publish release` on a 500 MB tree of 2,562 files against
# `bsdtar --format zip` at the same deflate level (6) on the same tree, plus orvane-publish's peak
# memory. The tree is half incompressible and half text-like data, in a few large files and many
# small ones, like a product build. Both read it from the page cache.
#
# Usage: benchmarks/publish.sh [BUILD_DIR]      (default: build/ in the repository)
# Environment: ROUNDS (default 3) alternating rounds, each timing both tools once.
# Goal: time ratio ours/bsdtar <= 1.0; peak memory under 64 MiB (packages are streamed); the package,
# flushed every 64 KiB for block updates, at most 1.03 times bsdtar's plain deflate. The synthetic
# tree compresses either very well or not at all, which hides the flushes' cost; so the size ratio
# is also taken on a real compiled program of 99 MB, a registry package fetched with
# `npm pack @oven/bun-linux-x64@1.2.1` into BUILD_DIR/bench-packages (kept out of the repository).
# Exits 3 when a goal is missed (every figure is still printed), other non-zero on errors.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
rounds=${ROUNDS:-3}
publish=$build/tools/orvane-publish/orvane-publish

if [[ ! -d $build ]]; then
    echo "publish.sh: no build directory $build" >&2
    exit 2
fi
cmake --build "$build" --target orvane-publish >/dev/null
for tool in bsdtar /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "publish.sh: $tool is required" >&2
        exit 2
    fi
done

# The real program, fetched once.
source "$repo/benchmarks/real-packages.sh"
real_folder=$build/bench-packages/bun-1.2.1
fetch_real_package "$real_folder" @oven/bun-linux-x64 1.2.1 bin/bun

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-publish-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree

echo "Writing a 500 MB tree of 2,562 files in $work ..."
# head ends the base64 pipes early on purpose.
set +o pipefail
# 12 large files of 25 MB (300 MB) and 2,550 small ones spread over 50 folders (200 MB in all).
mkdir -p "$tree/bin"
for ((i = 0; i < 12; i++)); do
    if ((i % 2 == 0)); then
        head -c 25000000 /dev/urandom >"$tree/bin/module-$i.dll"
    else
        head -c 18750000 /dev/urandom | base64 -w 120 | head -c 25000000 >"$tree/bin/module-$i.dat"
    fi
done
seed=$work/seed
head -c 40000000 /dev/urandom >"$seed.random"
base64 -w 100 "$seed.random" | head -c 40000000 >"$seed.text"
for ((set = 0; set < 50; set++)); do
    folder=$tree/data/set-$set
    mkdir -p "$folder"
    if ((set % 2 == 0)); then source=$seed.random; else source=$seed.text; fi
    # 51 files of 78,431 bytes each, from a different place in the seed for every folder.
    tail -c +$((set * 600000 + 1)) "$source" | head -c $((51 * 78431)) | split -b 78431 -d -a 2 - "$folder/item-"
done
rm -f "$seed.random" "$seed.text"
set -o pipefail
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)

"$publish" keygen "$work/key.pem" "$work/anchor.json" >/dev/null
cat >"$work/release.json" <<JSON
{
  "suiteVersion": "1.0.0", "channel": "Bench", "validityDays": 30, "signingKey": "$work/key.pem",
  "products": [{"id": "bench", "name": "Orvane Bench", "version": "1.0.0", "kind": "application",
                "installFolder": "Orvane Bench", "executable": "bin/module-0.dll", "folder": "$tree"}]
}
JSON

# Warm the page cache so both tools read the tree from memory.
cat $(find "$tree" -type f) >/dev/null

times_ours=$work/ours.times
times_bsdtar=$work/bsdtar.times
rss_ours=$work/ours.rss
: >"$times_ours"
: >"$times_bsdtar"
: >"$rss_ours"
run_ours() {
    rm -rf "$work/out"
    /usr/bin/time -f "%e %M" -o "$work/one" "$publish" release "$work/release.json" "$work/out" </dev/null
    cut -d' ' -f1 "$work/one" >>"$times_ours"
    cut -d' ' -f2 "$work/one" >>"$rss_ours"
}
run_bsdtar() {
    rm -f "$work/bsdtar.zip"
    /usr/bin/time -f %e -a -o "$times_bsdtar" \
        bsdtar --format zip --options zip:compression-level=6 -cf "$work/bsdtar.zip" -C "$tree" . </dev/null
}
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2 == 1)); then run_ours; run_bsdtar; else run_bsdtar; run_ours; fi
done

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
package=$(find "$work/out" -name '*.zip')
map=$(find "$work/out" -name '*.blockmap.json')
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
status=0
awk -v to="$(median "$times_ours")" -v tb="$(median "$times_bsdtar")" -v n="$rounds" \
    -v rss="$(sort -g "$rss_ours" | tail -1)" -v files="$files" -v bytes="$bytes" \
    -v zo="$(stat -c %s "$package")" -v zb="$(stat -c %s "$work/bsdtar.zip")" -v zm="$(stat -c %s "$map")" -v type="${build_type:-none}" 'BEGIN {
    mb = 1000 * 1000
    printf "Publishing %d files, %.1f MB, deflate level 6, median of %d runs each (build type %s)\n", files, bytes / mb, n, type
    printf "  ours   (orvane-publish release, with catalog, digest and signature)  %7.2f s  package %.1f MB\n", to, zo / mb
    printf "  bsdtar (--format zip, compression-level=6)                           %7.2f s  package %.1f MB\n", tb, zb / mb
    ratio = to / tb
    printf "  time ratio ours/bsdtar  %.3f  (goal <= 1.0: %s)\n", ratio, (ratio <= 1.0) ? "met" : "MISSED"
    sizes = zo / zb
    printf "  size ratio ours/bsdtar  %.4f  (chained 64 KiB blocks; goal <= 1.03: %s)\n", sizes, (sizes <= 1.03) ? "met" : "MISSED"
    printf "  block map %.1f KB, %.3f %% of the package\n", zm / 1000, 100 * zm / zo
    printf "  peak RSS ours  %.1f MiB  (goal < 64 MiB: %s)\n", rss / 1024, (rss / 1024 < 64) ? "met" : "MISSED"
    exit (ratio <= 1.0 && sizes <= 1.03 && rss / 1024 < 64) ? 0 : 3
}' || status=$?

# The real program alone: the package against bsdtar's plain deflate of the same file.
mkdir -p "$work/real/bin"
cp "$real_folder/bin/bun" "$work/real/bin/orvane-real"
sed -e "s|\"folder\": \"$tree\"|\"folder\": \"$work/real\"|" -e 's|bin/module-0.dll|bin/orvane-real|' \
    "$work/release.json" >"$work/real.json"
rm -rf "$work/out"
"$publish" release "$work/real.json" "$work/out" </dev/null >/dev/null
bsdtar --format zip --options zip:compression-level=6 -cf "$work/real.zip" -C "$work/real" . </dev/null
awk -v zo="$(stat -c %s "$(find "$work/out" -name '*.zip')")" -v zb="$(stat -c %s "$work/real.zip")" \
    -v size="$(stat -c %s "$work/real/bin/orvane-real")" 'BEGIN {
    sizes = zo / zb
    printf "A real compiled program of %.1f MB: package %.2f MB, bsdtar %.2f MB\n", size / 1e6, zo / 1e6, zb / 1e6
    printf "  size ratio ours/bsdtar  %.4f  (chained 64 KiB blocks; goal <= 1.03: %s)\n", sizes, (sizes <= 1.03) ? "met" : "MISSED"
    exit (sizes <= 1.03) ? 0 : 3
}' || status=$?
exit "$status"
