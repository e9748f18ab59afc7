#!/usr/bin/env bash
# The Debian package: built from debian/ by scripts/package (dpkg-buildpackage, then lintian with
# nothing to report), holding exactly the expected files, its library dependencies found by
# dpkg-shlibdeps; unpacked into a root, its kavlen-cli hides a secret in a document and gives it
# back byte for byte.
#   deb_test.sh SOURCE_DIR BUILD_DIR EXPECTED_FILE_LIST VERSION
set -euo pipefail
source=$1 build=$2 expected=$3 version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$source/scripts/package" "$work/package" >"$work/package.log" 2>&1; then
  tail -n 60 "$work/package.log" >&2
  exit 1
fi
debs=("$work"/package/kavlen_"$version"_*.deb)
[ -f "${debs[0]}" ] || { echo "the build made no kavlen_${version}_*.deb" >&2; exit 1; }
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || { echo "the section is not graphics" >&2; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for package in libvips42 libqpdf libqt6widgets6 libssl3 fonts-liberation qt6-qpa-plugins; do
  grep -q "$package" <<<"$depends" || { echo "Depends lacks $package: $depends" >&2; exit 1; }
done
if ! diff -u "$expected" <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' |
                           sed 's|^\./||' | LC_ALL=C sort); then
  echo "the package's files differ from $expected (- expected, + packaged)" >&2
  exit 1
fi

dpkg-deb -x "$deb" "$work/root"
cli="$work/root/usr/bin/kavlen-cli"
for program in kavlen-cli kavlen; do
  env -i "$work/root/usr/bin/$program" --version | grep -qF "$version" ||
    { echo "$program --version does not say $version" >&2; exit 1; }
done

mkdir "$work/images"
"$build/tools/demo_images/kavlen-demo-images" "$work/images"
key="a long passphrase for the package test"
"$cli" protect -o "$work/protected.pdf" --secret "$work/images/secret.png" --no-auto-fit \
  --key "$key" --bits 2 "$work/images/cover-portrait.png" >/dev/null
"$cli" reveal -o "$work/revealed.png" --key "$key" --bits 2 "$work/protected.pdf" >/dev/null
"$build/tools/demo_images/kavlen-demo-images" --same "$work/revealed.png" "$work/images/secret.png" ||
  { echo "the unpacked kavlen-cli revealed another secret" >&2; exit 1; }
echo "deb: $(basename "$deb") built, clean to lintian, unpacked; its kavlen-cli gave the secret back"
