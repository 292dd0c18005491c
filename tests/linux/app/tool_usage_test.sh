#!/usr/bin/env bash
# The test tools answer a command they do not know with their usage line and exit code 2,
# before they reach for a display or a bus, and never abort.
#
#   tool_usage_test.sh SNI_HOST X11_PROBE
set -uo pipefail
sni_host=${1:?usage: tool_usage_test.sh SNI_HOST X11_PROBE}
x11_probe=${2:?usage: tool_usage_test.sh SNI_HOST X11_PROBE}
failed=0

expect_usage() {
  local err rc
  err=$(env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS "$@" 2>&1 >/dev/null)
  rc=$?
  if [ "$rc" != 2 ] || [[ $err != *usage:* ]]; then
    echo "FAIL: '${*:2}' gave exit $rc and '$err'"
    failed=1
  fi
}

expect_usage "$sni_host"
expect_usage "$sni_host" bogus
expect_usage "$sni_host" props
expect_usage "$sni_host" props item
expect_usage "$sni_host" activate "no such/item"
expect_usage "$sni_host" menu org.example.Item/bad-path
expect_usage "$sni_host" click item Adjust
expect_usage "$sni_host" serve --bogus
expect_usage "$x11_probe"
expect_usage "$x11_probe" bogus 1
expect_usage "$x11_probe" docked 1
expect_usage "$x11_probe" state 1 2
[ "$failed" = 0 ] && echo "every wrong command got the usage line"
exit "$failed"
