#!/usr/bin/env bash
# Runs clang-tidy (the committed .clang-tidy: the naming rule and some bugprone checks) on the
# C++ files changed since a base and fails on what it finds on the lines the change added:
# old code is held to it once it is changed. The base is PADWISE_TIDY_BASE, else where HEAD
# left origin/main (or main); the change is all since then, committed or not.
#
#   bash scripts/check-tidy.sh          (the changed lines)
#   bash scripts/check-tidy.sh --all    (every file, and a count by check; never fails)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

all=""
base=""
[ "${1:-}" = --all ] && all=1

if [ -n "$all" ]; then
  mapfile -t changed < <(git ls-files -- '*.cpp' '*.h')
else
  base=${PADWISE_TIDY_BASE:-}
  if [ -z "$base" ]; then
    for ref in origin/main main; do
      if git rev-parse -q --verify "$ref" >/dev/null; then
        base=$(git merge-base HEAD "$ref")
        break
      fi
    done
  fi
  [ -n "$base" ] || { echo "tidy: no base (set PADWISE_TIDY_BASE): nothing checked"; exit 0; }
  mapfile -t changed < <({
    git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.h'
    git ls-files --others --exclude-standard -- '*.cpp' '*.h'
  } | sort -u)
  if [ ${#changed[@]} -eq 0 ]; then
    echo "tidy: no C++ file changed since ${base:0:12}"
    exit 0
  fi
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The compilation databases: the linux preset's, and the windows preset's where mingw-w64 is
# there (the Win32 backend builds only in it). A preset not configured yet is configured in
# a folder of this run's own: the test command builds the presets meanwhile in theirs.
mingw=i686-w64-mingw32-g++-posix
database() {
  if [ -f "build/$1/compile_commands.json" ]; then
    echo "build/$1"
  elif cmake --preset "$1" -B "$scratch/$1" >"$scratch/$1.log" 2>&1; then
    echo "$scratch/$1"
  else
    cat "$scratch/$1.log" >&2
    echo "tidy: the $1 preset does not configure" >&2
    return 1
  fi
}
linux_db=$(database linux)
windows_db=""
if command -v "$mingw" >/dev/null; then
  windows_db=$(database windows) || echo "tidy: the Win32 sources are not read"
else
  echo "tidy: no $mingw: the Win32 sources are not read"
fi

# The sources a database compiles, relative to the root.
sources_of() {
  [ -n "$1" ] || return 0
  python3 - "$1/compile_commands.json" "$root" <<'EOF'
import json, os, sys
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), sys.argv[2])
    if not path.startswith(("build/", "..")):
        print(path)
EOF
}
mapfile -t linux_sources < <(sources_of "$linux_db" | sort -u)
mapfile -t windows_sources < <(sources_of "$windows_db" | sort -u)

# A changed header is read inside a source that includes it: its own .cpp, else the first
# that names it.
in_list() {
  local want=$1 item
  shift
  for item in "$@"; do [ "$item" = "$want" ] && return 0; done
  return 1
}
linux_units=()
windows_units=()
add_unit() {
  if in_list "$1" "${linux_sources[@]}"; then
    in_list "$1" "${linux_units[@]}" || linux_units+=("$1")
  elif in_list "$1" "${windows_sources[@]}"; then
    in_list "$1" "${windows_units[@]}" || windows_units+=("$1")
  else
    return 1
  fi
}
for file in "${changed[@]}"; do
  case $file in
    *.h)
      add_unit "${file%.h}.cpp" && continue
      for unit in "${linux_sources[@]}" "${windows_sources[@]}"; do
        grep -qF "#include \"$file\"" "$unit" 2>/dev/null && add_unit "$unit" && break
      done
      ;;
    *) add_unit "$file" || true ;;
  esac
done

# clang finds mingw's own headers only when told where they are.
windows_args=(--extra-arg=--target=i686-w64-mingw32 --extra-arg=-nostdinc++)
if [ -n "$windows_db" ]; then
  while read -r dir; do windows_args+=("--extra-arg=-isystem$dir"); done < <(
    echo | "$mingw" -E -x c++ - -v 2>&1 |
      sed -n '/#include <...> search starts here:/,/End of search list/p' | sed -n 's/^ //p')
fi

# The compiler's own warnings are the build's (-w): only the checks speak here.
filter=$(printf '%s\n' "${changed[@]}" | sed 's/[.]/\\./g' | paste -sd'|')
log=$scratch/tidy.log
tidy() {
  local db=$1
  shift
  printf '%s\n' "$@" | xargs -r -P "$(nproc)" -n 4 clang-tidy -p "$db" --quiet \
    --header-filter="^$root/($filter)\$" --extra-arg=-w "${extra[@]}" >>"$log" 2>/dev/null || true
}
extra=()
tidy "$linux_db" "${linux_units[@]}"
extra=("${windows_args[@]}")
[ -z "$windows_db" ] || tidy "$windows_db" "${windows_units[@]}"

# Each finding once (a header is read by several sources), only in the changed files; a moc
# file is the build's, not there before it.
findings=$(grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): ' "$log" | sed "s|^$root/||" |
  grep -E "^($filter):" | grep -v "[.]moc' file not found" | sort -u || true)
units=$((${#linux_units[@]} + ${#windows_units[@]}))
if [ -n "$all" ]; then
  [ -z "$findings" ] || echo "$findings"
  echo "tidy: every file ($units sources read), findings by check:"
  [ -z "$findings" ] ||
    sed -E 's/.*\[([a-z0-9.-]+)(,-warnings-as-errors)?\]$/\1/' <<<"$findings" | sort | uniq -c | sort -rn
  exit 0
fi
findings=$(python3 scripts/tidy_added_lines.py "$base" <<<"$findings")
if [ -n "$findings" ]; then
  echo "$findings"
  echo "tidy: $(wc -l <<<"$findings") findings on lines changed since ${base:0:12} (bash scripts/check-tidy.sh)"
  exit 1
fi
echo "tidy: ${#changed[@]} changed files clean ($units sources read)"
