#!/usr/bin/env bash
# The installed desktop entry and AppStream metainfo pass the validators that desktops apply,
# without errors, warnings or hints, and hang together with each other and the installed icons.
#   validate_test.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
share="$stage/usr/share"

report=$(desktop-file-validate "$share/applications/app.kavlen.Kavlen.desktop" 2>&1) &&
  [ -z "$report" ] || { echo "desktop-file-validate: $report" >&2; exit 1; }

# The icon the entry names exists at every size the launchers ask for, and as SVG.
icon=$(sed -n 's/^Icon=//p' "$share/applications/app.kavlen.Kavlen.desktop")
for size in 16x16 24x24 32x32 48x48 64x64 128x128 256x256 512x512; do
  [ -f "$share/icons/hicolor/$size/apps/$icon.png" ] || { echo "no $size icon '$icon'" >&2; exit 1; }
done
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || { echo "no scalable icon '$icon'" >&2; exit 1; }

# appstreamcli reports errors, warnings and infos as E:, W: and I: lines; pedantic notes pass.
for check in "validate --no-net $share/metainfo/app.kavlen.Kavlen.metainfo.xml" \
             "validate-tree --no-net $stage"; do
  # shellcheck disable=SC2086
  if ! report=$(appstreamcli $check 2>&1) || grep -qE '^[EWI]: ' <<<"$report"; then
    echo "appstreamcli $check:" >&2
    echo "$report" >&2
    exit 1
  fi
done
echo "validate: desktop entry and metainfo clean"
