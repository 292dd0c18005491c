# shellcheck shell=bash
# shellcheck disable=SC2154 # win, work, keys and log are the machine test's
# The Windows latency harness's scenario, sourced by tests/vm/windows_machine_test.sh (see
# bench/windows-latency.sh): padwise_windows_latency.exe with the plain pause and with the wait
# on the kit's raw input, the probe's key sink as the focused window. For each: whether Wine's
# QueryPerformanceCounter and system time run on the machine's CLOCK_MONOTONIC (or _RAW) and
# CLOCK_REALTIME; the time from each press's report (the kit program's CLOCK_REALTIME) to its
# key down in the sink (Wine's system time, which reads the same clock); how many quick hits
# were typed; the threads' wake-ups with the kit idle, from the machine's /proc. Last, what a
# reader of winmm every millisecond sees of the same hits.

bench_exe=$win/bench/padwise_windows_latency.exe
hits_latency=200
idle_seconds=60

# The key downs of "a" after the first N lines of the sink's log: their times.
key_times() { tail -n +"$(($1 + 1))" "$keys" | awk '$1 == "down" && $2 == 65 && $4 == "at" { print $5 }'; }
key_count() { key_times 0 | wc -l; }
more_keys() { [ "$(key_count)" -gt "$1" ]; }

# Waits until the count of key downs has not moved for a second (at most 15 s).
settled_count() {
  local last=-1 now n=0
  while [ "$n" -lt 150 ]; do
    now=$(key_count)
    [ "$now" = "$last" ] && { echo "$now"; return; }
    last=$now
    sleep 1
    n=$((n + 10))
  done
  echo "$now"
}

# Each press's time (file 1) paired with the first key down after it and before the next
# press (file 2): the latency in ms, one a line; the presses without a key on stderr.
pair_latencies() {
  awk 'NR == FNR { p[n++] = $1; next } { k[m++] = $1 }
       END {
         j = 0
         for (i = 0; i < n; i++) {
           while (j < m && k[j] < p[i]) j++
           if (j < m && (i + 1 == n || k[j] < p[i + 1])) { printf "%.3f\n", (k[j] - p[i]) / 1000; j++ }
           else missed++
         }
         printf "%d\n", missed > "/dev/stderr"
       }' "$1" "$2"
}
percentile() { sort -n | awk -v p="$1" '{ v[NR] = $1 } END { if (NR) print v[int(p * (NR - 1) + 0.5) + 1] }'; }

# Sends the harness command $2 through fd 4 and waits for its answer in log $1.
harness_says() {
  local n
  n=$(grep -c '^reads' "$1")
  echo "$2" >&4
  wait_for 10 more_reads "$1" "$n"
}
more_reads() { [ "$(grep -c '^reads' "$1")" -gt "$2" ]; }

# Where the time of each press goes: the kit's stamps (file 1), the harness's stages (file 2)
# and the sink's key downs (file 3), paired by their order, as p50, p99 and max of each step.
stage_breakdown() {
  local mode=$1 presses=$2 stages=$3 keys=$4 np ns nk
  np=$(wc -l <"$presses")
  ns=$(wc -l <"$stages")
  nk=$(wc -l <"$keys")
  if [ "$np" != "$ns" ] || [ "$np" != "$nk" ]; then
    echo "$mode: stages not paired: $np presses, $ns staged, $nk keys"
    return 0
  fi
  paste -d ' ' "$presses" "$stages" "$keys" | awk -v mode="$mode" '
    function pct(a, n, p,   i, j, t, s) {
      for (i = 1; i <= n; i++) s[i] = a[i]
      for (i = 2; i <= n; i++) { t = s[i]; for (j = i - 1; j >= 1 && s[j] > t; j--) s[j + 1] = s[j]; s[j + 1] = t }
      return s[int(p * (n - 1) + 0.5) + 1]
    }
    # $1 the report sent, $2..$7 the stages A..F, $8 the key down.
    { for (k = 2; k <= 7; k++) if ($k == 0) { unseen++; next }
      n++
      d[1, n] = $2 - $1; d[2, n] = $3 - $2; d[3, n] = $4 - $3; d[4, n] = $5 - $4
      d[5, n] = $6 - $5; d[6, n] = $7 - $6; d[7, n] = $8 - $6; d[8, n] = $8 - $1 }
    END {
      split("report sent to WM_INPUT|WM_INPUT to queued|queued to the wait returned|wait returned to taken|taken to keybd_event|keybd_event itself|keybd_event to key down|report sent to key down", name, "|")
      printf "%s: stages of %d presses (%d with a stage unseen), ms p50/p99/max:", mode, n, unseen
      for (s = 1; s <= 8; s++) {
        for (i = 1; i <= n; i++) a[i] = d[s, i] / 1000
        printf "%s %s %.3f/%.3f/%.3f", (s > 1 ? ";" : ""), name[s], pct(a, n, 0.5), pct(a, n, 0.99), pct(a, n, 1)
      }
      printf "\n" }'
}

# Context switches of every thread of process $1: "tid switches name" lines.
thread_switches() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" '/^Name:/ { name = $2 } /^voluntary_ctxt_switches/ { v = $2 }
      /^nonvoluntary_ctxt_switches/ { n = $2 } END { print tid, v + n, name }' "$t/status" 2>/dev/null
  done
}

# A row: plain or wait, and after a colon the harness's options, separated by commas; after
# an @, the tag of another build of the harness beside it (padwise_windows_latency-TAG.exe).
latency_row() {
  local mode=$1 exe=$bench_exe
  local out=$work/bench-${mode//[:,=@]/-} args=${mode%@*}
  local -a options=()
  [[ $mode == *@* ]] && exe=${bench_exe%.exe}-${mode##*@}.exe
  [[ $args == *:* ]] && IFS=, read -r -a options <<<"${args#*:}"
  : >"$out.log"
  rm -f "$out.in"
  mkfifo "$out.in"
  wine "$exe" "${args%%:*}" 10 "${options[@]}" <"$out.in" >>"$out.log" 2>>"$log" &
  exec 4>"$out.in"
  wait_for 60 grep -q '^ready' "$out.log" || { fail "the $mode harness did not start"; return 1; }
  local tries before
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    before=$(key_count)
    kit hit 1 30 || return 1
    wait_for 5 more_keys "$before" && break
  done
  [ "$tries" -lt 10 ] || { fail "the $mode harness typed nothing"; return 1; }

  # The clocks: Wine's counter and system time, read between two readings of the machine's
  # CLOCK_MONOTONIC, CLOCK_REALTIME and CLOCK_MONOTONIC_RAW.
  local before after wine
  kit clock && before=${reply#clock }
  wine=$(probe clock)
  kit clock && after=${reply#clock }
  awk -v mode="$mode" -v b="$before" -v w="$wine" -v a="$after" 'BEGIN {
    split(b, x, " "); split(w, y, " "); split(a, z, " ")
    printf "%s: QueryPerformanceCounter %s CLOCK_MONOTONIC (%+.1f ms from the middle of a %.1f ms bracket);", mode,
      (x[1] <= y[1] && y[1] <= z[1]) ? "within" : "outside", (y[1] - (x[1] + z[1]) / 2) / 1000, (z[1] - x[1]) / 1000
    printf " %s CLOCK_MONOTONIC_RAW (%+.1f ms);", (x[3] <= y[1] && y[1] <= z[3]) ? "within" : "outside",
      (y[1] - (x[3] + z[3]) / 2) / 1000
    printf " the system time %s CLOCK_REALTIME (%+.1f ms)\n",
      (x[2] <= y[2] && y[2] <= z[2]) ? "within" : "outside", (y[2] - (x[2] + z[2]) / 2) / 1000 }'

  # Hits of 30 ms at 40 to 80 ms apart.
  local lines
  lines=$(wc -l <"$keys")
  harness_says "$out.log" clear || fail "the $mode harness did not answer"
  local pid
  pid=$(pgrep -f 'padwise_windows_latency[^ ]*[.]exe' | head -n 1)
  [ -n "$pid" ] && thread_switches "$pid" >"$out.hits-before"
  kit hits 1 "$hits_latency" 30 40 80 || return 1
  settled_count >/dev/null
  if [ -n "$pid" ]; then
    # Which threads of the process each report wakes (a hit is two reports).
    thread_switches "$pid" >"$out.hits-after"
    echo "$mode: wake-ups a hit of each thread:" "$(awk -v n="$hits_latency" 'NR == FNR { b[$1] = $2; next }
      ($1 in b) { printf "%s%s %.2f", sep, $3, ($2 - b[$1]) / n; sep = ", " }' "$out.hits-before" "$out.hits-after")"
  fi
  kit stamps || return 1
  tr ' ' '\n' <<<"${reply#stamps }" | tail -n +2 >"$out.presses"
  key_times "$lines" >"$out.keys"
  pair_latencies "$out.presses" "$out.keys" >"$out.ms" 2>"$out.missed"
  echo "$mode: $(wc -l <"$out.ms") of $hits_latency hits of 30 ms typed;" \
    "report to key down p50 $(percentile 0.5 <"$out.ms") ms, p99 $(percentile 0.99 <"$out.ms") ms," \
    "max $(percentile 1 <"$out.ms") ms"
  if [[ $mode != plain* ]]; then
    local staged
    staged=$(grep -c '^stage ' "$out.log")
    harness_says "$out.log" stages || fail "the $mode harness did not answer"
    tail -n +"$((staged + 1))" <(grep '^stage ' "$out.log") | cut -d ' ' -f 3- >"$out.stages"
    stage_breakdown "$mode" "$out.presses" "$out.stages" "$out.keys"
  fi

  local ms n
  for ms in 5 2; do
    n=$(key_count)
    kit hits 1 100 "$ms" 20 40 || return 1
    echo "$mode: quick hits of $ms ms: $(($(settled_count) - n)) of 100 typed (kit: ${reply#ok })"
  done

  # The kit idle: every thread of the harness's process.
  if [ -n "$pid" ]; then
    # Whether Wine passes the threads' priorities on: their nice values.
    local t nices=""
    for t in /proc/"$pid"/task/*; do
      nices+=" $(sed 's/.*) //' "$t/stat" | awk '{ print $17 }')"
    done
    echo "$mode: the threads' nice values:$nices (RLIMIT_NICE $(ulimit -e))"
    echo r >&4
    thread_switches "$pid" >"$out.before"
    sleep "$idle_seconds"
    thread_switches "$pid" >"$out.after"
    echo r >&4
    sleep 1
    awk -v s="$idle_seconds" 'NR == FNR { b[$1] = $2; next } ($1 in b) { printf "%s %.2f\n", $1, ($2 - b[$1]) / s }' \
      "$out.before" "$out.after" | sort -k2 -nr >"$out.idle"
    echo "$mode: idle ${idle_seconds} s, wake-ups a second of the busiest threads (of $(wc -l <"$out.idle")):" \
      "$(head -n 3 "$out.idle" | awk '{ printf "%s%s/s", sep, $2; sep = ", " }');" \
      "worker reads $(grep '^reads' "$out.log" | tail -n 2 | awk 'NR == 1 { a = $2 } NR == 2 { printf "%.2f", ($2 - a) / s }' s="$idle_seconds")/s"
  else
    fail "no process of the $mode harness in /proc"
  fi
  echo quit >&4
  exec 4>&-
  wait_for 30 gone_harness || fail "the $mode harness did not end"
}
gone_harness() { ! pgrep -f 'padwise_windows_latency[^ ]*[.]exe' >/dev/null; }

# What winmm's state shows of the hits: a reader every millisecond counts the presses.
reader_row() {
  local out=$work/reader n ms
  : >"$out.log"
  wine "$probe_exe" read-presses 120000 >"$out.log" 2>>"$log" &
  local reader=$!
  wait_for 60 grep -q '^ready' "$out.log" || { fail "the reader did not read the kit"; return 1; }
  for ms in 30 5 2; do
    n=$(grep -c '^press' "$out.log")
    kit hits 1 100 "$ms" 20 40 || return 1
    sleep 2
    echo "read every millisecond: hits of $ms ms: $(($(grep -c '^press' "$out.log") - n)) of 100 seen (kit: ${reply#ok })"
  done
  kill "$reader" 2>/dev/null
  wait "$reader" 2>/dev/null
  return 0
}

scenario_latency() {
  kit plug kit || return 1
  listed "16/6" || return 1
  rm -f "$work/sink.in"
  mkfifo "$work/sink.in"
  wine "$probe_exe" keysink 3600000 timed <"$work/sink.in" >"$keys" 2>>"$log" &
  exec 9>"$work/sink.in"
  wait_for 60 grep -q '^ready' "$keys" || { fail "the key sink did not get the focus"; return 1; }
  local row
  for row in ${WINDOWS_LATENCY_ROWS:-plain wait reader}; do
    if [ "$row" = reader ]; then
      reader_row
    else
      latency_row "$row" || return 1
    fi
  done
}
