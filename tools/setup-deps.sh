#!/usr/bin/env bash
# Installs the Debian packages the build, the installer and the tests need, when any is missing.
# Extra package names given as arguments are installed the same way.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev libssl-dev openssl zlib1g-dev libminizip-dev libisal-dev libzstd-dev libdivsufsort-dev
    libarchive-tools desktop-file-utils icoutils
    xvfb openbox xdotool x11-utils
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
