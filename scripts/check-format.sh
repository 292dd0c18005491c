#!/usr/bin/env bash
# Fails when a C++ file of the project's own differs from what clang-format makes of it, or
# when clang-tidy finds something on a line changed since the base (scripts/check-tidy.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <( { git ls-files -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
[ ${#files[@]} -eq 0 ] && exit 0
# A log of this run's own: a fixed name would be another user's file on a shared machine.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$log"; then
  grep -E '^[^ ].*: (error|warning):' "$log" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  echo "Run: clang-format -i <file> (the committed .clang-format)"
  exit 1
fi
echo "format: ${#files[@]} files clean"
# The naming rule and the bugprone checks, on what changed.
bash scripts/check-tidy.sh
