#!/usr/bin/env bash
# The Debian package: built by CPack with its library dependencies found by dpkg-shlibdeps,
# holding exactly the installed files; its unpacked kavlen-cli hides a secret in a document and
# gives it back byte for byte.
#   deb_test.sh BUILD_DIR EXPECTED_FILE_LIST VERSION
set -euo pipefail
build=$1 expected=$2 version=$3
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/install-deps installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1
then
  cat "$work/cpack.log" >&2
  exit 1
fi
debs=("$work"/package/kavlen_"$version"_*.deb)
[ -f "${debs[0]}" ] || { echo "cpack made no kavlen_${version}_*.deb" >&2; exit 1; }
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || { echo "the section is not graphics" >&2; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for library in libvips42 libqpdf libqt6widgets6 libssl3 fonts-liberation; do
  grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends" >&2; exit 1; }
done
if ! diff -u "$expected" <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' |
                           sed 's|^\./||' | LC_ALL=C sort); then
  echo "the package's files differ from $expected (- expected, + packaged)" >&2
  exit 1
fi

dpkg-deb -x "$deb" "$work/root"
cli="$work/root/usr/bin/kavlen-cli"
"$cli" --version | grep -qF "$version" || { echo "kavlen-cli --version does not say $version" >&2; exit 1; }

mkdir "$work/images"
"$build/tools/demo_images/kavlen-demo-images" "$work/images"
key="a long passphrase for the package test"
"$cli" protect -o "$work/protected.pdf" --secret "$work/images/secret.png" --no-auto-fit \
  --key "$key" --bits 2 "$work/images/cover-portrait.png" >/dev/null
"$cli" reveal -o "$work/revealed.png" --key "$key" --bits 2 "$work/protected.pdf" >/dev/null
"$build/tools/demo_images/kavlen-demo-images" --same "$work/revealed.png" "$work/images/secret.png" ||
  { echo "the unpacked kavlen-cli revealed another secret" >&2; exit 1; }
echo "deb: $(basename "$deb") built, unpacked, and its kavlen-cli gave the secret back"
