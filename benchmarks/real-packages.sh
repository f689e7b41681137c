# Sourced by the benchmarks that need real releases of compiled programs: registry packages
# fetched once with `npm pack NAME@VERSION` into BUILD_DIR/bench-packages, kept out of the
# repository. Needs $repo.

# fetch_real_package FOLDER PACKAGE VERSION FILE: PACKAGE@VERSION unpacked into FOLDER, unless
# FOLDER/FILE is there already.
fetch_real_package() {
    local folder=$1 package=$2 version=$3 file=$4 parent tarball
    [[ -f $folder/$file ]] && return 0
    command -v npm >/dev/null || "$repo/tools/setup-deps.sh" npm >/dev/null
    parent=$(dirname "$folder")
    mkdir -p "$parent"
    tarball=$(cd "$parent" && npm pack --silent "$package@$version" | tail -1)
    rm -rf "$folder" && mkdir -p "$folder"
    tar -xzf "$parent/$tarball" -C "$folder" --strip-components=1
    rm -f "$parent/$tarball"
}
