#!/usr/bin/env bash
# Renders the README's screenshots into docs/ with the installer's own --screenshot mode, from the
# demo release, in a private settings and install folder, and the dialogs with their own code:
#   docs/dashboard.png          nothing installed
#   docs/dashboard-update.png   Orvane Encoder installed from the catalog, Orvane Motion from an
#                               older build (its install record names the previous version)
#   docs/about-dialog.png       the About dialog
#   docs/update-dialog.png      the installer update offer
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$root/build}"

"$root/tools/setup-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target orvane-suite orvane-dialog-shots
installer="$build/release/Orvane Suite/orvane-suite"
catalog="$build/release/Orvane Suite/manifest.json"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-screenshots.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime" "$work/local" "$work/programdata"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_RUNTIME_DIR=$work/runtime LOCALAPPDATA=$work/local ProgramData=$work/programdata
export QT_QPA_PLATFORM=offscreen

"$installer" --screenshot "$root/docs/dashboard.png" -m "$catalog"

apps="$LOCALAPPDATA/Orvane Suite"
"$installer" --install-product encoder --target "$apps/Orvane Encoder"
"$installer" --install-product motion-editor --target "$apps/Orvane Motion"
previous=$(sed -n 's/.*"fromVersion": *"\([^"]*\)".*/\1/p' "$catalog" | head -n 1)
sed -i "s/\"version\": *\"[^\"]*\"/\"version\": \"$previous\"/" "$apps/Orvane Motion/.orvane-install.json"
"$installer" --screenshot "$root/docs/dashboard-update.png" -m "$catalog"
"$build/tools/orvane-dialog-shots/orvane-dialog-shots" "$root/docs/about-dialog.png" \
    "$root/docs/update-dialog.png" "2026 - v0.9.0-alpha"
echo "Wrote docs/dashboard.png, docs/dashboard-update.png, docs/about-dialog.png and docs/update-dialog.png"
