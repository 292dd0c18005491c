# shellcheck shell=bash
# shellcheck disable=SC2154 # pid, build and the helpers are the machine test's
# The hot-plug soak's scenario, sourced by tests/vm/machine_test.sh (see bench/linux-soak.sh):
# padwise plays the uinput kit while a uinput game pad is plugged in and pulled out
# SOAK_PLUGS times; every SOAK_EVERY pairs the kit strikes a pad. The program's resident
# memory, threads and descriptors (from /proc) at the start, along the way and at the end,
# and how many of the strikes were typed.

soak_sample() {
  local rss threads fds
  rss=$(awk '/^VmRSS:/ { print $2 }' /proc/"$pid"/status)
  threads=$(awk '/^Threads:/ { print $2 }' /proc/"$pid"/status)
  fds=$(find /proc/"$pid"/fd -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  echo "soak: after $1 plugs: RSS $rss kB, $threads threads, $fds descriptors"
}

scenario_soak() {
  local plugs=${SOAK_PLUGS:-3000} every=${SOAK_EVERY:-10} i struck=0 start
  store_keys '1234567890'
  start_kit
  plug kit || return 1
  start_padwise || return 1
  warm_up 1 KEY_1 || return 1
  soak_sample 0
  start=$SECONDS
  for ((i = 1; i <= plugs; i++)); do
    kit plug pad || return 1
    kit unplug pad || return 1
    if ((i % every == 0)); then
      kit hit $((2 + i / every % 8)) 30 || return 1
      struck=$((struck + 1))
    fi
    ((i % 500 == 0)) && soak_sample "$i"
    kill -0 "$pid" || { fail "the program ended after $i plugs"; return 1; }
  done
  local elapsed=$((SECONDS - start))
  wait_for 15 count_is $((base + struck))
  echo "soak: $plugs plugs and pulls in $elapsed s; $struck strikes of 30 ms, $(($(chords | wc -l) - base)) typed"
  ! chords | grep -q BAD || fail "$(chords | grep BAD | head -n 3)"
  soak_sample "$plugs"
  kill "$pid"
}
