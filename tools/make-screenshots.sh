#!/usr/bin/env bash
# Renders the README's screenshots into docs/ with the installer's own --screenshot mode, from the
# demo release, in a private settings and install folder, and the dialogs with their own code:
#   docs/dashboard.png          nothing installed
#   docs/dashboard-update.png   Orvane Encoder installed from the catalog, Orvane Motion from an
#                               older build (its install record names the previous version)
#   docs/dashboard-batch.png    Install All with the first app installing, the others queued
#   docs/dashboard-failure.png  a failed install (a package that does not match its digest)
#   docs/product-menu.png       the product menu of Orvane Encoder, installed
#   docs/changelog-dialog.png   the changelog of Orvane Encoder
#   docs/uninstall-dialog.png   the uninstall confirmation
#   docs/about-dialog.png       the About dialog
#   docs/update-dialog.png      the installer update offer
#   docs/scope-dialog.png       the installation scope dialog, with an example apps folder
# and, for high-density screens, the second dashboard and the dialogs at device pixel ratios 1.5 and 2
# (docs/*-1.5x.png, docs/*-2x.png).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$root/build}"

"$root/tools/setup-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target orvane-suite orvane-dialog-shots orvane-dashboard-shots
installer="$build/release/Orvane Suite/orvane-suite"
catalog="$build/release/Orvane Suite/manifest.json"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-screenshots.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime" "$work/local" "$work/programdata"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_RUNTIME_DIR=$work/runtime LOCALAPPDATA=$work/local ProgramData=$work/programdata
export QT_QPA_PLATFORM=offscreen

shots="$build/tools/orvane-dashboard-shots/orvane-dashboard-shots"

"$installer" --screenshot "$root/docs/dashboard.png" -m "$catalog"
"$installer" --screenshot-uninstall-dialog "$root/docs/uninstall-dialog.png" -m "$catalog"
"$shots" batch "$catalog" "$root/docs/dashboard-batch.png"
rm -rf "$LOCALAPPDATA/Orvane Suite"
# A copy of the release whose catalog names a digest the encoder's package does not have.
cp -r "$build/release" "$work/release"
tampered="$work/release/Orvane Suite/tampered.json"
sed '0,/"sha256": *"[0-9a-f]*"/s//"sha256": "'"$(printf '0%.0s' {1..64})"'"/' "$catalog" >"$tampered"
"$shots" failure "$tampered" "$root/docs/dashboard-failure.png"

apps="$LOCALAPPDATA/Orvane Suite"
"$installer" --install-product encoder --target "$apps/Orvane Encoder"
"$installer" --install-product motion-editor --target "$apps/Orvane Motion"
previous=$(sed -n 's/.*"fromVersion": *"\([^"]*\)".*/\1/p' "$catalog" | head -n 1)
sed -i "s/\"version\": *\"[^\"]*\"/\"version\": \"$previous\"/" "$apps/Orvane Motion/.orvane-install.json"
"$shots" menu "$catalog" "$root/docs/product-menu.png"
"$shots" changelog "$catalog" "$root/docs/changelog-dialog.png"
dialogs="$build/tools/orvane-dialog-shots/orvane-dialog-shots"
for ratio in 1 1.5 2; do
    suffix=""
    [ "$ratio" = 1 ] || suffix="-${ratio}x"
    export QT_SCALE_FACTOR=$ratio
    "$installer" --screenshot "$root/docs/dashboard-update$suffix.png" -m "$catalog"
    "$dialogs" "$root/docs/about-dialog$suffix.png" "$root/docs/update-dialog$suffix.png" "2026 - v0.9.0-alpha" \
        "$root/docs/scope-dialog$suffix.png"
done
echo "Wrote the screenshots in docs/"
