#!/usr/bin/env bash
# The include graph only points down: each file includes its own layer or the layers below.
# The portable layers (seam, UI classes, components, app) include nothing but the standard
# library and the project's own headers. Run from anywhere; exits 1 on a violation.
set -euo pipefail
cd "$(dirname "$0")/.."

# Rank and name of the layer a path belongs to; nothing for files outside the layers.
layer_of() {
  case $1 in
    platform/*) echo "0 seam" ;;
    ui/*) echo "1 ui" ;;
    components/*) echo "2 components" ;;
    app/*) echo "3 app" ;;
    backends/sim/*) echo "4 sim" ;;
    backends/linux/*) echo "4 linux" ;;
    backends/qt/*) echo "4 qt" ;;
    backends/win32/*) echo "4 win32" ;;
    programs/*) echo "5 programs" ;;
  esac
}

# A backend uses the layers below it and, besides itself, only these backends.
backend_may_use() {
  case "$1:$2" in
    qt:linux) return 0 ;;
  esac
  return 1
}

# The C++20 standard library and the C headers in their <c...> form.
std_headers=" algorithm any array atomic barrier bit bitset charconv chrono codecvt compare
  complex concepts condition_variable coroutine deque exception execution filesystem format
  forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
  iterator latch limits list locale map memory memory_resource mutex new numbers numeric
  optional ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
  source_location span sstream stack stdexcept stop_token streambuf string string_view
  syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
  unordered_set utility valarray variant vector version cassert cctype cerrno cfenv cfloat
  cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib
  cstring ctime cuchar cwchar cwctype "
std_headers=$(tr '\n' ' ' <<<"$std_headers")

violations=0
fail() {
  echo "$1: $2"
  violations=$((violations + 1))
}

# shellcheck disable=SC2094  # fail names the file it reports on; it writes to stdout only
while IFS= read -r file; do
  read -r rank name <<<"$(layer_of "$file")"
  [ -n "${rank:-}" ] || continue
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      # Generated or relative headers are not the project's layered files.
      [ -f "$target" ] || continue
      read -r trank tname <<<"$(layer_of "$target")"
      [ -n "${trank:-}" ] || { fail "$file" "includes $target, which belongs to no layer"; continue; }
      if [ "$trank" -gt "$rank" ]; then
        fail "$file" "($name) includes $target ($tname), a layer above it"
      elif [ "$trank" -eq "$rank" ] && [ "$tname" != "$name" ] && [ "$rank" -ne 5 ] &&
        ! backend_may_use "$name" "$tname"; then
        fail "$file" "($name) includes $target ($tname), a sibling it may not use"
      fi
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if [ "$rank" -le 3 ] && [[ $std_headers != *" $header "* ]]; then
        fail "$file" "($name) includes <$header>, which is not the standard library"
      fi
    fi
  done <"$file"
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' | sort)

if [ "$violations" -gt 0 ]; then
  echo "layers: $violations include(s) break the layering rules (docs/internal.md)"
  exit 1
fi
echo "layers: every include points down"
