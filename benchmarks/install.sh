#!/usr/bin/env bash
# A headless install (`--install-product`) of a package of about 500 MB in a few thousand files
# against the same work done by the reference tools: `openssl dgst -sha256` of the package,
# `bsdtar -x` into a staging folder beside the target, `mv` of it into place; and against that
# pipeline made durable (`sync -f` after the move, as the installer flushes before its swap). Also
# an update over an installed tree (the previous release installed and files of the user added to
# it, so the walk for the user's files and their carrying over are in its time) against a first
# install; the bytes the installer reads per byte it installs; and its peak memory for a package
# of half the size, which must not be lower by much. A second package holds real compiled programs,
# deflated (two registry packages fetched once with `npm pack` into BUILD_DIR/bench-packages): the
# first-install goals apply to it too.
#
# Usage: benchmarks/install.sh [BUILD_DIR]      (default: build/ in the repository)
# Environment: ROUNDS (default 3) alternating rounds, each timing every row once; SIZE_MB (default 500);
# REAL=0 leaves out the real programs (no network); TMPDIR the folder (and file system) it runs in.
# Goals: ours/reference <= 1.15; ours/durable reference <= 0.9; update/first install <= 1.2;
# bytes read per byte installed <= 1.1; peak RSS growth from half to full size < 16 MiB.
# Exits 1 after printing every figure when any goal is missed, 2 when it cannot run.
#
# Every timed run starts from a page cache holding the package and a synced disk, so none pays
# for another's write-back. The installer writes its record, a shortcut and the document-type
# icons as well; all of that is in its time.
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
real=${REAL:-1}
if [[ $real == 1 ]]; then
    source "$repo/benchmarks/real-packages.sh"
    packages=$build/bench-packages
    fetch_real_package "$packages/bun-1.2.1" @oven/bun-linux-x64 1.2.1 bin/bun
    fetch_real_package "$packages/esbuild-0.25.1" @esbuild/linux-x64 0.25.1 bin/esbuild
fi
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
    if [[ -n ${3:-} ]]; then
        # The previous release: the same layout, another executable and version.
        head -c 65536 /dev/urandom >"$tree/Orvane Motion.exe"
        echo "$3" >"$tree/VERSION.txt"
        (cd "$tree" && bsdtar --format zip --options zip:compression=store -cf "$work/$3.zip" .)
        write_catalog "$3"
    fi
    rm -rf "$tree"
    write_catalog "$name"
    echo "  $name.zip: $(($(stat -c %s "$work/$name.zip") / 1024 / 1024)) MiB in $((i + 2)) files"
}

# write_catalog NAME: the catalog of $work/NAME.zip.
write_catalog() {
    local name=$1 digest bytes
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
}

# make_real_package: two real programs and a third as the executable, deflated as archivers do.
make_real_package() {
    local tree=$work/tree-real
    mkdir -p "$tree"
    cp -r "$packages/bun-1.2.1" "$tree/bun"
    cp -r "$packages/esbuild-0.25.1" "$tree/esbuild"
    cp "$packages/esbuild-0.25.1/bin/esbuild" "$tree/Orvane Motion.exe"
    echo real >"$tree/VERSION.txt"
    (cd "$tree" && bsdtar --format zip -cf "$work/real.zip" .)
    echo "  real.zip: $(($(stat -c %s "$work/real.zip") / 1024 / 1024)) MiB for $(du -sm "$tree" | cut -f1) MiB in $(find "$tree" -type f | wc -l) files"
    rm -rf "$tree"
    write_catalog real
}

half_mb=$((size_mb / 2))
echo "Writing packages of $size_mb and $half_mb MB in $work ..."
make_package full "$size_mb" previous
make_package half "$half_mb"
[[ $real != 1 ]] || make_real_package
# Where freed blocks are discarded at once, every removed file waits for the device: the update's
# removal of the replaced release pays that, a first install does not.
mount_options=$(findmnt -no OPTIONS -T "$work" 2>/dev/null || true)
file_system="$(findmnt -no FSTYPE,SOURCE -T "$work" 2>/dev/null | tr -s ' ') ($mount_options)"
discards=0
[[ ,$mount_options, == *,discard,* ]] && discards=1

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

# user_files: what a user adds to an installation: documents in a folder of their own and
# beside the package's files.
user_files() {
    local dir
    for dir in "$target/My projects" "$target/data/0"; do
        mkdir -p "$dir"
        for ((n = 0; n < 50; n++)); do head -c 65536 /dev/urandom >"$dir/user-$n.ovmt"; done
    done
}
# time_update OUTFILE: the previous release installed, the user's files added, then the update timed.
time_update() {
    rm -rf "$target" "$work/apps/staging"
    "${run_env[@]}" "$ours" --install-product motion-editor --target "$target" --manifest "$work/previous.json"
    user_files
    sync
    cat "$work/full.zip" >/dev/null
    /usr/bin/time -f '%e %M' -a -o "$1" "${run_env[@]}" "$ours" --install-product motion-editor \
        --target "$target" --manifest "$work/full.json"
    [[ -f $target/My\ projects/user-49.ovmt && -f $target/data/0/user-49.ovmt && $(cat "$target/VERSION.txt") == full ]] ||
        { echo "install.sh: the update failed or lost the user's files" >&2; exit 1; }
}
# bytes_read NAME: the bytes the installer reads (every read call, page cache or not) in one
# install of NAME, and the bytes of the files it installs.
bytes_read() {
    prepare "$1"
    "${run_env[@]}" bash -c 'before=$(awk "/^rchar/ { print \$2 }" /proc/$$/io)
        "$@" || exit 1
        after=$(awk "/^rchar/ { print \$2 }" /proc/$$/io)
        echo $((after - before))' _ "$ours" --install-product motion-editor --target "$target" \
        --manifest "$work/$1.json"
    find "$target" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }'
}

times_ours=$work/ours.times
times_reference=$work/reference.times
times_durable=$work/durable.times
times_update=$work/update.times
times_real_ours=$work/real-ours.times
times_real_reference=$work/real-reference.times
times_real_durable=$work/real-durable.times
rss_half=$work/half.times
: >"$times_ours"
: >"$times_reference"
: >"$times_durable"
: >"$times_update"
: >"$times_real_ours"
: >"$times_real_reference"
: >"$times_real_durable"
: >"$rss_half"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# A warm-up of each, not counted.
time_ours full /dev/null
time_reference full /dev/null
# Rounds alternate which side goes first.
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2 == 1)); then
        time_ours full "$times_ours"
        time_reference full "$times_reference"
        time_reference full "$times_durable" durable
        time_update "$times_update"
        if [[ $real == 1 ]]; then
            time_ours real "$times_real_ours"
            time_reference real "$times_real_reference"
            time_reference real "$times_real_durable" durable
        fi
    else
        if [[ $real == 1 ]]; then
            time_reference real "$times_real_durable" durable
            time_reference real "$times_real_reference"
            time_ours real "$times_real_ours"
        fi
        time_update "$times_update"
        time_reference full "$times_durable" durable
        time_reference full "$times_reference"
        time_ours full "$times_ours"
    fi
done
time_ours half "$rss_half"
read -r read_bytes installed_bytes < <(bytes_read full | paste -sd' ')
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# middle: the median of the numbers on standard input, one a line.
middle() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# median FILE FIELD: of that field over the runs in FILE; 0 when there were none.
median() { [[ -s $1 ]] || { echo 0; return; }; cut -d' ' -f"$2" "$1" | middle; }
# Ratios pair by pair (the runs of one round), so a machine whose speed drifts compares like with like.
paired() { [[ -s $1 ]] || { echo 0; return; }; paste -d' ' <(cut -d' ' -f1 "$1") <(cut -d' ' -f1 "$2") | awk '{ print $1 / $2 }' | middle; }
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")

awk -v to="$(median "$times_ours" 1)" -v tr="$(median "$times_reference" 1)" -v n="$rounds" \
    -v td="$(median "$times_durable" 1)" -v tu="$(median "$times_update" 1)" \
    -v pr="$(paired "$times_ours" "$times_reference")" -v pd="$(paired "$times_ours" "$times_durable")" \
    -v pu="$(paired "$times_update" "$times_ours")" \
    -v readb="$read_bytes" -v inst="$installed_bytes" -v lb="$load_before" -v la="$load_after" \
    -v rss="$(median "$times_ours" 2)" -v rssh="$(median "$rss_half" 2)" -v rssr="$(median "$times_reference" 2)" \
    -v rto="$(median "$times_real_ours" 1)" -v rtr="$(median "$times_real_reference" 1)" \
    -v rtd="$(median "$times_real_durable" 1)" -v rpr="$(paired "$times_real_ours" "$times_real_reference")" \
    -v rpd="$(paired "$times_real_ours" "$times_real_durable")" -v real="$real" \
    -v fs="$file_system" -v discards="$discards" \
    -v size="$size_mb" -v half="$half_mb" -v type="${build_type:-none}" '
function goal(ok) { if (!ok) missed++; return ok ? "met" : "MISSED" }
BEGIN {
    printf "Install of a %d MB package, median of %d runs each (/usr/bin/time; build type %s)\n", size, n, type
    printf "  load average before: %s  after: %s\n", lb, la
    printf "  file system: %s\n", fs
    printf "  ours      (--install-product)             %7.2f s\n", to
    printf "  reference (openssl dgst, bsdtar -x, mv)   %7.2f s\n", tr
    printf "  reference made durable (+ sync -f)        %7.2f s\n", td
    printf "  ours, update over an installed tree       %7.2f s\n", tu
    printf "  time ratio ours/reference          %.3f (pairs %.3f)  goal <= 1.15: %s\n", to / tr, pr, goal(to / tr <= 1.15)
    printf "  time ratio ours/durable reference  %.3f (pairs %.3f)  goal <= 0.9: %s\n", to / td, pd, goal(to / td <= 0.9)
    printf "  time ratio update/first install    %.3f (pairs %.3f)  goal <= 1.2: %s\n", tu / to, pu, goal(tu / to <= 1.2)
    if (discards)
        printf "    (the file system discards freed blocks at once: removing the replaced release waits for the device)\n"
    perbyte = (inst > 0) ? readb / inst : 99
    printf "  bytes read per byte installed  %.3f (%.1f MiB read, %.1f MiB installed)  goal <= 1.1: %s\n", perbyte, readb / 1048576, inst / 1048576, goal(perbyte <= 1.1)
    growth = (rss - rssh) / 1024
    printf "  peak RSS ours  %6.1f MiB at %d MB, %6.1f MiB at %d MB (growth %+.1f MiB)  goal growth < 16 MiB: %s\n", rss / 1024, size, rssh / 1024, half, growth, goal(growth < 16)
    printf "  peak RSS reference (largest of its processes) %.1f MiB\n", rssr / 1024
    if (real == 1) {
        printf "Real programs, deflated (real.zip), median of %d runs each\n", n
        printf "  ours %.2f s, reference %.2f s, durable reference %.2f s\n", rto, rtr, rtd
        printf "  time ratio ours/reference          %.3f (pairs %.3f)  goal <= 1.15: %s\n", rto / rtr, rpr, goal(rto / rtr <= 1.15)
        printf "  time ratio ours/durable reference  %.3f (pairs %.3f)  goal <= 0.9: %s\n", rto / rtd, rpd, goal(rto / rtd <= 0.9)
    }
    if (missed) printf "%d goal(s) MISSED\n", missed
    else printf "all goals met\n"
    exit missed ? 1 : 0
}'
