#!/usr/bin/env bash
# The format stage's filter of clang-tidy's findings (scripts/tidy_added_lines.py): in a
# scratch repository, only findings on lines added since the base are kept, and no findings
# at all are no failure.
#
#   tidy_filter_test.sh SOURCE_DIR
set -uo pipefail
source_dir=${1:?usage: tidy_filter_test.sh SOURCE_DIR}
# shellcheck source=tests/lib/scenario.sh
. "$source_dir/tests/lib/scenario.sh"

scratch=$(scratch_dir tidy-filter)
trap 'rm -rf "$scratch"' EXIT
failures=0
expect() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: got '$2', expected '$3'"
    failures=$((failures + 1))
  fi
}

cd "$scratch" || exit 1
git init -q . && git config user.email t@t && git config user.name t
printf 'int a;\nint b;\n' >old.cpp
git add old.cpp && git commit -qm base
printf 'int a;\nint added;\nint b;\n' >old.cpp
printf 'int n;\n' >new.cpp
filter() { python3 "$source_dir/scripts/tidy_added_lines.py" HEAD; }

out=$(printf '' | filter)
expect "no findings: exit" "$?" 0
expect "no findings: output" "$out" ""
out=$(filter <<<"")
expect "an empty line: exit" "$?" 0
expect "an empty line: output" "$out" ""
findings='old.cpp:1:5: warning: old line [x]
old.cpp:2:5: warning: added line [x]
old.cpp:3:5: warning: old line moved down [x]
new.cpp:1:5: warning: untracked file [x]'
out=$(filter <<<"$findings")
expect "the added lines' findings" "$out" "old.cpp:2:5: warning: added line [x]
new.cpp:1:5: warning: untracked file [x]"

[ "$failures" = 0 ] && echo "tidy filter: every check passed"
[ "$failures" = 0 ]
