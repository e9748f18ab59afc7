#!/usr/bin/env bash
# `cmake --install` into a staging root puts exactly the expected files in place, the programs
# run from there, and the man pages render cleanly and carry every command's --help.
#   install_test.sh BUILD_DIR EXPECTED_FILE_LIST
set -euo pipefail
build=$1 expected=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
if ! diff -u "$expected" <(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
then
  echo "the installed files differ from $expected (- expected, + installed)" >&2
  exit 1
fi

cli="$stage/usr/bin/kavlen-cli"
"$cli" --version >/dev/null
[ -x "$stage/usr/bin/kavlen" ] || { echo "kavlen is not executable" >&2; exit 1; }

for page in "$stage"/usr/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | groff -k -man -ww -z 2>&1)
  [ -z "$warnings" ] || { echo "$(basename "$page") renders with warnings: $warnings" >&2; exit 1; }
done

# Each command listed by `kavlen-cli --help` has its own --help in the page, word for word.
page_text=$(zcat "$stage/usr/share/man/man1/kavlen-cli.1.gz" | groff -k -man -Tutf8 -P-cbou 2>/dev/null)
commands=$("$cli" --help | awk 'tolower($0) ~ /commands:[[:space:]]*$/ { list = 1; next }
  list && NF == 0 { list = 0 }
  list && /^  +[a-z]/ { print $1 }')
[ -n "$commands" ] || { echo "kavlen-cli --help lists no commands" >&2; exit 1; }
for command in $commands; do
  while IFS= read -r line; do
    [[ $line =~ [^[:space:]] ]] || continue
    grep -qF -- "$(echo "$line" | sed 's/^ *//; s/ *$//')" <<<"$page_text" ||
      { echo "kavlen-cli(1) lacks this line of '$command --help': $line" >&2; exit 1; }
  done < <("$cli" "$command" --help)
done
echo "install: $(wc -l <"$expected") files as expected; man pages clean and complete"
