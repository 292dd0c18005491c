#!/usr/bin/env bash
# Runs shellcheck over every shell script of the tree: the .sh files and those whose first line
# names a shell (.ci/run, the package's maintainer scripts). Prints what it finds and fails
# on any finding. Sourced files are followed from the tree's root (source= paths).
set -euo pipefail
cd "$(dirname "$0")/.."

command -v shellcheck >/dev/null ||
  { echo "check-shell: shellcheck is not installed (bash scripts/install-deps.sh)" >&2; exit 1; }

files=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  case $file in
    *.sh) files+=("$file") ;;
    *) head -n1 "$file" | grep -qE '^#!.*\b(ba|da|)sh\b' && files+=("$file") ;;
  esac
done < <(git ls-files -z --cached --others --exclude-standard 2>/dev/null ||
         find . -path ./build -prune -o -type f -print0)
[ ${#files[@]} -gt 0 ] || { echo "check-shell: no shell scripts found" >&2; exit 1; }

if shellcheck --external-sources "${files[@]}"; then
  echo "shell: ${#files[@]} scripts clean"
else
  echo "shell: shellcheck found the above in the ${#files[@]} scripts" >&2
  exit 1
fi
