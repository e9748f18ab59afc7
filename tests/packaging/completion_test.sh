#!/usr/bin/env bash
# The bash completion keeps up with kavlen-cli: it offers exactly the commands that
# `kavlen-cli --help` lists, and for each command exactly the options that its --help names.
#   completion_test.sh COMPLETION KAVLEN_CLI
set -euo pipefail
completion=$1 cli=$2
# shellcheck source=/dev/null
source "$completion"

complete_words() {
  COMP_WORDS=(kavlen-cli "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _kavlen_cli
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u
}

listed=$("$cli" --help | awk 'tolower($0) ~ /commands:[[:space:]]*$/ { list = 1; next }
  list && NF == 0 { list = 0 }
  list && /^  +[a-z]/ { print $1 }' | LC_ALL=C sort)
offered=$(complete_words "" | grep -v '^-')
[ "$listed" = "$offered" ] || { echo "commands: --help lists [$listed], completion offers [$offered]" >&2; exit 1; }

for command in $listed; do
  options=$(complete_words "$command" -)
  named=$("$cli" "$command" --help | { grep -oE -- '(^|[^[:alnum:]-])--?[a-z][a-z-]*' || true; } |
          sed 's/^[^-]*//' | LC_ALL=C sort -u)
  missing=$(LC_ALL=C comm -23 <(echo "$named") <(echo "$options"))
  [ -z "$missing" ] || { echo "completion of '$command' lacks: $missing" >&2; exit 1; }
  extra=$(LC_ALL=C comm -13 <(echo "$named") <(echo "$options"))
  [ -z "$extra" ] || { echo "completion of '$command' offers what it does not take: $extra" >&2; exit 1; }
done
echo "completion: commands and options in step with --help"
