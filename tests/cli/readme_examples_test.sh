#!/usr/bin/env bash
# Every command-line example of the README runs as written: each ```sh block that uses kavlen-cli
# is run by bash, with the built programs first on PATH, in a folder holding the files the
# examples name (holiday/*.jpg, secret.png).
#   readme_examples_test.sh README.md BUILD
set -euo pipefail
readme=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tools/demo_images/kavlen-demo-images" "$work" >/dev/null
mkdir "$work/holiday"
cp "$work/cover-landscape.jpg" "$work/holiday/beach.jpg"
cp "$work/cover-landscape.jpg" "$work/holiday/hills.jpg"

# The sh blocks, each into a file of its own.
awk -v out="$work/block" '
  /^```sh$/ { n++; inside = 1; next }
  /^```/ { inside = 0; next }
  inside { print > (out "-" n ".sh") }' "$readme"

ran=0
for block in "$work"/block-*.sh; do
  grep -q 'kavlen-cli' "$block" || continue
  ran=$((ran + 1))
  # Away from any terminal: an example that would ask for a key fails instead of waiting.
  if ! (cd "$work" && PATH="$build/src/cli:$PATH" setsid -w bash -euo pipefail "$block" \
        </dev/null >"$work/output" 2>&1); then
    echo "this README example failed:" >&2
    cat "$block" "$work/output" >&2
    exit 1
  fi
done
[ "$ran" -gt 0 ] || { echo "no kavlen-cli example found in $readme" >&2; exit 1; }
echo "readme: $ran example block(s) ran"
