#!/usr/bin/env bash
# Runs a command on a private session bus of its own (dbus-run-session) on which
# padwise_sni_host is the StatusNotifierItem watcher with a host registered and the
# notification server, as a desktop's panel is; a Qt program there makes its tray icons
# StatusNotifierItems. The bus and the host go when the command ends.
#
#   with-sni-host.sh SNI_HOST [SERVE_OPTION...] -- command args...
#
# SERVE_OPTIONs go to padwise_sni_host serve (--no-notifications: a panel without a
# notification server).
# PADWISE_SNI_HOST_LOG names, for the command, the file the host writes what it sees to.
set -euo pipefail

if [ "${1:-}" != --on-bus ]; then
  [ $# -ge 3 ] || { echo "usage: with-sni-host.sh SNI_HOST [SERVE_OPTION...] -- command..." >&2; exit 2; }
  # dbus-daemon's note that it may not raise its descriptor limit is no news.
  set +e
  dbus-run-session -- "$0" --on-bus "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi
shift
host=$1
shift
serve=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  serve+=("$1")
  shift
done
[ $# -gt 1 ] || { echo "usage: with-sni-host.sh SNI_HOST [SERVE_OPTION...] -- command..." >&2; exit 2; }
shift

scratch=$(mktemp -d "${TMPDIR:-/tmp}/padwise-sni-host.XXXXXX")
export PADWISE_SNI_HOST_LOG="$scratch/host.log"
: >"$PADWISE_SNI_HOST_LOG"
"$host" serve "${serve[@]}" >>"$PADWISE_SNI_HOST_LOG" 2>&1 &
host_pid=$!
cleanup() {
  local rc=$?
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  rm -rf "$scratch"
  exit $rc
}
trap cleanup EXIT INT TERM

deadline=$((SECONDS + 10))
until grep -qx ready "$PADWISE_SNI_HOST_LOG"; do
  if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$host_pid" 2>/dev/null; then
    echo "with-sni-host.sh: the host did not start" >&2
    cat "$PADWISE_SNI_HOST_LOG" >&2
    exit 1
  fi
  sleep 0.05
done

set +e
"$@"
