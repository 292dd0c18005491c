#!/usr/bin/env bash
# Runs one test case as a user who cannot write everywhere: as root, as nobody (uid and gid
# 65534, no groups, so no capabilities either), from a scratch folder of that user's own;
# as anyone else, as that user. The case must run and pass there: a skip, or no case at
# all, is a failure.
#
#   run-unprivileged.sh TEST_PROGRAM CASE
set -uo pipefail

program=${1:?usage: run-unprivileged.sh TEST_PROGRAM CASE}
case=${2:?usage: run-unprivileged.sh TEST_PROGRAM CASE}

as=()
if [ "$(id -u)" = 0 ]; then
  nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  # Under TMPDIR where that user may enter it (not a private one, such as mktemp -d makes),
  # else under /tmp.
  tmp=${TMPDIR:-/tmp}
  "${nobody[@]}" test -x "$tmp" || tmp=/tmp
  scratch=$(mktemp -d "$tmp/padwise-unprivileged.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  chown 65534:65534 "$scratch"
  cd "$scratch" || exit 1
  as=("${nobody[@]}" env HOME="$scratch" TMPDIR="$scratch")
  "${as[@]}" test -x "$program" ||
    { echo "FAIL: uid 65534 cannot run $program (a folder on its way is closed to others)" >&2; exit 1; }
fi

out=$("${as[@]}" "$program" --gtest_filter="$case" 2>&1)
rc=$?
printf '%s\n' "$out"
echo "ran as $("${as[@]}" id -un)"
[ "$rc" = 0 ] || exit 1
if grep -q '^\[  SKIPPED \]' <<<"$out"; then
  echo "FAIL: $case skipped, here where it must run" >&2
  exit 1
fi
grep -qx '\[  PASSED  \] 1 test\.' <<<"$out" || { echo "FAIL: no case ran for $case" >&2; exit 1; }
