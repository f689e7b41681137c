#!/usr/bin/env bash
# Updates of compiled programs by per-file deltas, over HTTPS from nginx, side by side with the
# reference differs.
#
# Usage: benchmarks/delta.sh [BUILD_DIR]   (default: build/ in the repository; run as root)
# Environment: RATE (default 100mbit) of the tbf-shaped link the updates run over; PAIRS (default
# "esbuild bun synthetic") the pairs to run, by name: PAIRS=synthetic needs no registry package.
#
# Pairs: real consecutive releases of compiled programs, fetched as registry packages with
# `npm pack NAME@VERSION` into BUILD_DIR/bench-packages (kept out of the repository): a 10 MB and
# a 99 MB executable; and one synthetic pair made by the driver. For each pair it publishes v1,
# then v2 on top of it (deltas included), installs v1 from the served release, updates it to v2
# and prints:
#  - bytes nginx sent for the update / the v2 full package (goal <= 0.25; the blocks alone, printed
#    beside it, give about 1.0 on compiled programs);
#  - the published deltas of the changed files / the best of bsdiff, xdelta3 -9 and
#    zstd --patch-from -19 --long on the same files (goal <= 1.2, stretch <= 1.0);
#  - the time the publisher spends on deltas (a release with --previous less one without) / bsdiff's
#    time on the same files (goal <= 1.0), and the peak memory of both;
#  - the update's time and the client's peak memory against the largest changed file + 64 MiB
#    (goal: below it);
#  - whether the updated tree equals a full install of v2, byte for byte (goal: always).
# Exits 3 when a goal is missed (the run goes on), other non-zero on errors.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
driver=$build/benchmarks/orvane-bench-delta
certs=$build/tests/support/certs
key=$repo/tests/fixtures/test-signing-key.pem
packages=$build/bench-packages
rate=${RATE:-100mbit}
# name, registry package, old version, new version, executable inside the package
known_pairs=(
    "esbuild @esbuild/linux-x64 0.25.0 0.25.1 bin/esbuild"
    "bun @oven/bun-linux-x64 1.2.0 1.2.1 bin/bun"
)
chosen=" ${PAIRS:-esbuild bun synthetic} "
pairs=()
for pair in "${known_pairs[@]}"; do
    [[ $chosen == *" ${pair%% *} "* ]] && pairs+=("$pair")
done

# shellcheck source=update-host.sh
source "$repo/benchmarks/update-host.sh"
if [[ ${ORVANE_BENCH_NS:-} != 1 ]]; then
    missing=()
    for tool in nginx:nginx-light bsdiff:bsdiff xdelta3:xdelta3 zstd:zstd npm:npm; do
        command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
    done
    ((${#missing[@]} == 0)) || "$repo/tools/setup-deps.sh" "${missing[@]}" >/dev/null
    # The registry packages, once; the namespace has no network.
    source "$repo/benchmarks/real-packages.sh"
    for pair in "${pairs[@]}"; do
        read -r name package old new exe <<<"$pair"
        for version in "$old" "$new"; do
            fetch_real_package "$packages/$name-$version" "$package" "$version" "$exe"
        done
    done
fi
enter_bench_namespace delta.sh "$build" orvane-bench-delta "tc cmp"
open_bench_namespace delta "$build"
mkdir -p "$work/www/orvane-suite/bench" "$work/rel" "$work/ref"
chmod 755 "$work/www/orvane-suite/bench"
www=$work/www/orvane-suite/bench
start_update_host

# Seconds and peak kilobytes of a command, into the named variables.
timed() { # timed SECONDS_VAR KB_VAR COMMAND...
    local -n seconds_out=$1 kb_out=$2
    shift 2
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>&1 || { cat "$work/out" >&2; return 1; }
    read -r seconds_out kb_out <"$work/time"
}
log_bytes() { awk '{sum += $3} END {print sum + 0}' "$work/logs/access.log"; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$driver" synthetic "$work/synthetic-1.0.0" "$work/synthetic-2.0.0"
all_pairs=("${pairs[@]}")
[[ $chosen == *" synthetic "* ]] && all_pairs+=("synthetic - 1.0.0 2.0.0 bin/orvane-synthetic")
failed=0
for pair in "${all_pairs[@]}"; do
    read -r name _ old new exe <<<"$pair"
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    if [[ $name == synthetic ]]; then
        old_tree=$work/synthetic-$old new_tree=$work/synthetic-$new
    else
        old_tree=$packages/$name-$old new_tree=$packages/$name-$new
    fi
    url=https://$host/orvane-suite/bench/$name/
    "$driver" publish "$old_tree" "$old" "$exe" "$url" "$key" "$work/rel/$name-one"
    timed plain_s plain_kb "$driver" publish "$new_tree" "$new" "$exe" "$url" "$key" "$work/rel/$name-plain"
    timed publish_s publish_kb "$driver" publish "$new_tree" "$new" "$exe" "$url" "$key" "$www/$name" \
        "$work/rel/$name-one/windows-x64/manifest.json"
    chmod -R a+rX "$www/$name"

    # The reference differs on the files that changed.
    bsdiff_s=0 bsdiff_kb=0 bsdiff_bytes=0 xdelta_bytes=0 zstd_bytes=0 largest=0
    while IFS= read -r -d '' file; do
        relative=${file#"$new_tree"/}
        [[ -f $old_tree/$relative ]] && ! cmp -s "$old_tree/$relative" "$file" || continue
        size=$(stat -c %s "$file")
        ((size > largest)) && largest=$size
        timed s kb bsdiff "$old_tree/$relative" "$file" "$work/ref/patch"
        bsdiff_s=$(awk -v a="$bsdiff_s" -v b="$s" 'BEGIN {print a + b}')
        ((kb > bsdiff_kb)) && bsdiff_kb=$kb
        bsdiff_bytes=$((bsdiff_bytes + $(stat -c %s "$work/ref/patch")))
        xdelta3 -9 -e -f -s "$old_tree/$relative" "$file" "$work/ref/patch"
        xdelta_bytes=$((xdelta_bytes + $(stat -c %s "$work/ref/patch")))
        window=$(awk -v n="$size" 'BEGIN {w = 10; while (2 ^ w < n) w++; print w}')
        zstd -q -f --single-thread -19 --long="$window" --patch-from="$old_tree/$relative" "$file" -o "$work/ref/patch" 2>/dev/null
        zstd_bytes=$((zstd_bytes + $(stat -c %s "$work/ref/patch")))
    done < <(find "$new_tree" -type f -print0)
    ours=$(cat "$www/$name"/windows-x64/packages/*.deltas 2>/dev/null | wc -c)
    package=$(stat -c %s "$www/$name"/windows-x64/packages/*_"$new"_windows-x64.zip)

    "$driver" install "$certs/test-ca.pem" "$www/$name" "$url" old "$work/installed-$name" >/dev/null
    cp -a "$work/installed-$name" "$work/blocks-$name"
    shape_loopback "$rate"
    sleep 0.3
    before=$(log_bytes)
    timed update_s update_kb "$driver" install "$certs/test-ca.pem" "$www/$name" "$url" new "$work/installed-$name"
    update_message=$(cat "$work/out")
    sleep 0.3
    wire=$(($(log_bytes) - before))
    before=$(log_bytes)
    timed blocks_s _ "$driver" install "$certs/test-ca.pem" "$www/$name" "$url" blocks "$work/blocks-$name"
    sleep 0.3
    blocks_wire=$(($(log_bytes) - before))
    unshape_loopback
    "$driver" install "$certs/test-ca.pem" "$www/$name" "$url" new "$work/fresh-$name" >/dev/null
    identical=no
    diff -r -q -x '.orvane-*' "$work/installed-$name" "$work/fresh-$name" >/dev/null && identical=yes

    awk -v n="$name" -v wire="$wire" -v bw="$blocks_wire" -v pkg="$package" -v ours="$ours" \
        -v bsd="$bsdiff_bytes" -v xd="$xdelta_bytes" -v zs="$zstd_bytes" -v pub="$publish_s" \
        -v plain="$plain_s" -v pubkb="$publish_kb" -v bs="$bsdiff_s" -v bkb="$bsdiff_kb" \
        -v up="$update_s" -v blocks="$blocks_s" -v ukb="$update_kb" -v largest="$largest" -v same="$identical" \
        -v message="$update_message" -v load="$load" -v load_after="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
        best = bsd; if (xd < best) best = xd; if (zs < best) best = zs
        deltas = pub - plain; if (deltas < 0.01) deltas = 0.01
        limit = largest / 1024 + 65536
        w = wire / pkg; s = ours / best; t = deltas / bs; m = ukb / limit
        printf "%s: v2 package %.1f MB, largest changed file %.1f MB (load average %s before the pair, %s after)\n", n, pkg / 1e6, largest / 1e6, load, load_after
        printf "  wire %.2f MB / package = %.3f (goal <= 0.25); blocks alone %.3f\n", wire / 1e6, w, bw / pkg
        printf "  deltas %.3f MB; bsdiff %.3f MB, xdelta3 -9 %.3f MB, zstd --patch-from -19 --long %.3f MB; ours / best = %.3f (goal <= 1.2, stretch <= 1.0)\n", ours / 1e6, bsd / 1e6, xd / 1e6, zs / 1e6, s
        printf "  publishing: deltas %.1f s (release %.1f s less %.1f s without --previous), peak %.0f MB; bsdiff %.1f s, peak %.0f MB; time ratio %.3f (goal <= 1.0)\n", deltas, pub, plain, pubkb / 1024, bs, bkb / 1024, t
        printf "  update %.1f s (blocks alone %.1f s), client peak %.0f MB / (largest changed file + 64 MiB) = %.3f (goal <= 1.0)\n", up, blocks, ukb / 1024, m
        printf "  updated tree identical to a full install: %s\n  %s\n", same, message
        exit (w <= 0.25 && s <= 1.2 && t <= 1.0 && m <= 1.0 && same == "yes") ? 0 : 3 }' || failed=1
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
((failed == 0)) || exit 3
