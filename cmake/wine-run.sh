#!/usr/bin/env bash
# Runs a cross-built program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...].
# The prefix is the build folder's own (never ~/.wine); PADWISE_WINEPREFIX overrides it. The
# first run creates it, once, even when ctest starts many programs at the same time.
set -uo pipefail

prefix=${PADWISE_WINEPREFIX:-$1}
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The tests expect Windows-1252 as the ANSI code page; Wine derives it from the locale.
export LC_ALL=C.UTF-8

if [ ! -e "$WINEPREFIX/.padwise-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.padwise-ready" ]; then
      # Windows unmanaged by the X side: with no window manager on the test screen, Wine
      # would otherwise wait for one at every show and hide.
      # wineboot leaves services finishing the prefix for a while; a program started
      # meanwhile waits on them for tens of seconds.
      wineboot -i >/dev/null 2>&1 && wineserver -w &&
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 &&
        touch "$WINEPREFIX/.padwise-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# A client that starts just as an idle wineserver shuts down loses its connection ("wine
# client error"): tests/windows/run-all.sh keeps one server up for its whole run. Wine's own
# processes that a program starts (services, the desktop) then live on with that server and
# hold the program's output open: it goes to files, never to a pipe that would not end.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
rc=$?
# Windows programs end their lines with CR LF; ctest and gtest discovery read LF.
tr -d '\r' <"$out"
cat "$err" >&2
exit "$rc"
