#!/usr/bin/env bash
# A headless install (`--install-product`) of a package of about 500 MB in a few thousand files
# against the same work done by the reference tools: `openssl dgst -sha256` of the package,
# `bsdtar -x` into a staging folder beside the target, `mv` of it into place. Also the installer's
# peak memory for a package of half that size, which must not be lower by much.
#
# Usage: benchmarks/install.sh [BUILD_DIR]      (default: build/ in the repository)
# Environment: ROUNDS (default 3) alternating rounds, each timing both once; SIZE_MB (default 500).
# Goal: time ratio ours/reference <= 1.15; peak RSS independent of the package size.
#
# Both sides start from a page cache holding the package and an empty target, after a `sync` so
# neither pays for the other's write-back. The installer additionally flushes the new tree to disk
# before it swaps it in (the reference pipeline does not), writes its record, a shortcut and the
# document-type icons; all of that is in its time.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
rounds=${ROUNDS:-3}
size_mb=${SIZE_MB:-500}
file_kb=200

if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "install.sh: no configured build directory $build" >&2
    exit 2
fi
for tool in bsdtar openssl /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "install.sh: $tool is required" >&2
        exit 2
    fi
done
cmake --build "$build" --target orvane-suite >/dev/null
ours=$(find "$build/release" -maxdepth 2 -type f -name orvane-suite -perm -u+x | head -n 1)
if [[ -z $ours ]]; then
    echo "install.sh: orvane-suite not found below $build/release" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-install-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The installer's view of the machine stays inside the work folder.
env_root=$work/env
for dir in runtime tmp home data config cache state registry registry-machine LocalAppData ProgramData; do
    mkdir -p "$env_root/$dir"
done
chmod 700 "$env_root/runtime"
run_env=(env -u ProgramFiles -u ProgramW6432 -u "ProgramFiles(x86)"
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$env_root/runtime" TMPDIR="$env_root/tmp"
    HOME="$env_root/home" XDG_DATA_HOME="$env_root/data" XDG_CONFIG_HOME="$env_root/config"
    XDG_CACHE_HOME="$env_root/cache" XDG_STATE_HOME="$env_root/state"
    ORVANE_REGISTRY_DIR="$env_root/registry" ORVANE_REGISTRY_MACHINE_DIR="$env_root/registry-machine"
    LOCALAPPDATA="$env_root/LocalAppData" ProgramData="$env_root/ProgramData")

# make_package NAME MEGABYTES: a tree of incompressible files of $file_kb KiB in 16 folders, zipped
# without compression (deflating random bytes gains nothing), and a catalog for it.
make_package() {
    local name=$1 megabytes=$2
    local tree=$work/tree-$name
    mkdir -p "$tree/data"
    head -c $((megabytes * 1024 * 1024)) /dev/urandom | split -b $((file_kb * 1024)) -a 4 -d - "$tree/data/part-"
    local i=0 file
    for file in "$tree"/data/part-*; do
        mkdir -p "$tree/data/$((i % 16))"
        mv "$file" "$tree/data/$((i % 16))/"
        i=$((i + 1))
    done
    head -c 65536 /dev/urandom >"$tree/Orvane Motion.exe"
    echo "$name" >"$tree/VERSION.txt"
    (cd "$tree" && bsdtar --format zip --options zip:compression=store -cf "$work/$name.zip" .)
    rm -rf "$tree"
    local digest bytes
    digest=$(openssl dgst -sha256 -r "$work/$name.zip" | cut -d' ' -f1)
    bytes=$(stat -c %s "$work/$name.zip")
    cat >"$work/$name.json" <<EOF
{
  "schema": 2,
  "suiteVersion": "$name",
  "channel": "Benchmark",
  "products": [
    {
      "id": "motion-editor",
      "name": "Orvane Motion",
      "version": "$name",
      "package": "$work/$name.zip",
      "url": "",
      "sha256": "$digest",
      "size": $bytes,
      "installFolder": "Orvane Motion",
      "executable": "Orvane Motion.exe",
      "packageRoot": "",
      "kind": "application"
    }
  ]
}
EOF
    echo "  $name.zip: $((bytes / 1024 / 1024)) MiB in $((i + 2)) files"
}

half_mb=$((size_mb / 2))
echo "Writing packages of $size_mb and $half_mb MB in $work ..."
make_package full "$size_mb"
make_package half "$half_mb"

target=$work/apps/Orvane\ Motion
mkdir -p "$work/apps"

# Each run starts from an empty target, a synced disk and a cached package.
prepare() {
    rm -rf "$target" "$work/apps/staging"
    sync
    cat "$work/$1.zip" >/dev/null
}
# time_ours NAME OUTFILE: appends "seconds peak-KiB".
time_ours() {
    prepare "$1"
    /usr/bin/time -f '%e %M' -a -o "$2" "${run_env[@]}" "$ours" --install-product motion-editor \
        --target "$target" --manifest "$work/$1.json"
    [[ -f $target/Orvane\ Motion.exe ]] || { echo "install.sh: the install failed" >&2; exit 1; }
}
# time_reference NAME OUTFILE [durable]: with "durable", the pipeline also writes the new tree to
# disk (sync -f) as ours does before it gives up the old tree.
time_reference() {
    prepare "$1"
    local flush=true
    [[ ${3:-} == durable ]] && flush='sync -f "$3"'
    /usr/bin/time -f '%e %M' -a -o "$2" bash -c 'openssl dgst -sha256 "$1" >/dev/null &&
        mkdir "$2" && bsdtar -xf "$1" -C "$2" && mv "$2" "$3" && '"$flush" _ \
        "$work/$1.zip" "$work/apps/staging" "$target"
    [[ -f $target/Orvane\ Motion.exe ]] || { echo "install.sh: the reference failed" >&2; exit 1; }
}

times_ours=$work/ours.times
times_reference=$work/reference.times
times_durable=$work/durable.times
rss_half=$work/half.times
: >"$times_ours"
: >"$times_reference"
: >"$times_durable"
: >"$rss_half"

# A warm-up of each, not counted.
time_ours full /dev/null
time_reference full /dev/null
# Rounds alternate which side goes first.
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2 == 1)); then
        time_ours full "$times_ours"
        time_reference full "$times_reference"
        time_reference full "$times_durable" durable
    else
        time_reference full "$times_durable" durable
        time_reference full "$times_reference"
        time_ours full "$times_ours"
    fi
done
time_ours half "$rss_half"

median() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")

awk -v to="$(median "$times_ours" 1)" -v tr="$(median "$times_reference" 1)" -v n="$rounds" \
    -v td="$(median "$times_durable" 1)" \
    -v rss="$(median "$times_ours" 2)" -v rssh="$(median "$rss_half" 2)" -v rssr="$(median "$times_reference" 2)" \
    -v size="$size_mb" -v half="$half_mb" -v type="${build_type:-none}" 'BEGIN {
    printf "Install of a %d MB package, median of %d runs each (/usr/bin/time; build type %s)\n", size, n, type
    printf "  ours      (--install-product)             %7.2f s\n", to
    printf "  reference (openssl dgst, bsdtar -x, mv)   %7.2f s\n", tr
    ratio = to / tr
    printf "  time ratio ours/reference  %.3f  (goal <= 1.15: %s)\n", ratio, (ratio <= 1.15) ? "met" : "MISSED"
    printf "  reference made durable (+ sync -f)         %7.2f s\n", td
    printf "  time ratio ours/durable reference  %.3f\n", to / td
    printf "  peak RSS ours  %6.1f MiB at %d MB, %6.1f MiB at %d MB (growth %+.1f MiB)\n", rss / 1024, size, rssh / 1024, half, (rss - rssh) / 1024
    printf "  peak RSS reference (largest of its processes) %.1f MiB\n", rssr / 1024
}'
