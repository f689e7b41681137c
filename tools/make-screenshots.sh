#!/usr/bin/env bash
# Renders the README's dashboard screenshots into docs/ with the installer's own --screenshot mode,
# from the demo release, in a private settings and install folder:
#   docs/dashboard.png          nothing installed
#   docs/dashboard-update.png   Orvane Encoder installed from the catalog, Orvane Motion from an
#                               older build (its install record names the previous version)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$root/build}"

"$root/tools/setup-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target orvane-suite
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
echo "Wrote docs/dashboard.png and docs/dashboard-update.png"
