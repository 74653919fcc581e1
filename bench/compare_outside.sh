#!/bin/bash
# The project's messenger load bench beside an outside driver, for the same settings: runs
# bench_messenger_load and bench/outside_driver.py (against bench_messenger_load --serve-only:
# the same seeded users and contacts, a fresh server each run) in alternating runs and prints
# the medians side by side: server CPU per delivered message, latency p50 and p99, p99 above
# the 40 ms pacing floor, logins per second, and each driver's own CPU while sending.
#
#   bench/compare_outside.sh [--runs N] [--build DIR] [--set USERS:RATE]... [--messages M]
#                            [--processes P] [--quiet CORES] [--precise] [--logs DIR]
#
# Sets default to 2000:10000 and 8000:20000 (users : messages per second over all users),
# archive on, M = 25 messages per user on average. Every run's output stays in the logs folder.
# On a shared machine each run waits (up to 10 minutes) until the others keep fewer than
# CORES cores busy (default 1.5; 0: no wait), and the cores busy during each run are shown.
# --precise adds runs of the bench with --precise-pacing (its senders' sleeps to the
# nanosecond, not on millisecond timer ticks as an outside driver's), in a third column.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build"
runs=3
messages=25
processes=6
quiet=1.5
precise=0
sets=()
logs=""

usage() {
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --set) sets+=("$2"); shift 2 ;;
    --messages) messages=$2; shift 2 ;;
    --processes) processes=$2; shift 2 ;;
    --quiet) quiet=$2; shift 2 ;;
    --precise) precise=1; shift ;;
    --logs) logs=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ ${#sets[@]} -gt 0 ] || sets=(2000:10000 8000:20000)
bench="$build/bench/bench_messenger_load"
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 1; }
[ -n "$logs" ] || logs=$(mktemp -d /tmp/compare-outside.XXXXXX)
mkdir -p "$logs"

others=$(pgrep -c -x vyksvc || true)
[ "$others" = "0" ] || echo "note: $others vyksvc process(es) already running on this machine; figures may suffer"
echo "logs in $logs; load average now: $(cut -d' ' -f1-3 /proc/loadavg)"

# Busy jiffies of the whole machine so far.
busy_jiffies() {
  awk '/^cpu /{print $2 + $3 + $4 + $7 + $8 + $9}' /proc/stat
}

# Waits until the machine is quiet enough (at most 10 minutes).
wait_quiet() {
  [ "$quiet" != "0" ] || return 0
  local hz b0 b1 cores
  hz=$(getconf CLK_TCK)
  for ((w = 0; w < 300; ++w)); do
    b0=$(busy_jiffies)
    sleep 2
    b1=$(busy_jiffies)
    cores=$(awk -v d=$((b1 - b0)) -v hz="$hz" 'BEGIN{printf "%.2f", d / hz / 2}')
    awk -v c="$cores" -v q="$quiet" 'BEGIN{exit !(c < q)}' && return 0
    ((w % 15)) || echo "  waiting for a quieter machine ($cores cores busy)"
  done
  echo "  the machine stayed busy ($cores cores); running anyway"
}

# One run of the project's bench.
run_bench() {  # users rate out
  "$bench" --users "$1" --rate "$2" --messages "$messages" >"$3" 2>&1 || true
}

# The same with the senders' sleeps to the nanosecond.
run_precise() {  # users rate out
  "$bench" --users "$1" --rate "$2" --messages "$messages" --precise-pacing >"$3" 2>&1 || true
}

# One run of the outside driver against a freshly seeded server that serves until its
# standard input closes.
run_outside() {  # users rate out
  local users=$1 rate=$2 out=$3 line port pid
  coproc SERVE { exec "$bench" --users "$users" --in-flight 400 --serve-only 2>&1; }
  local serve_pid=$SERVE_PID
  line=""
  while IFS= read -r -u "${SERVE[0]}" l; do
    echo "$l" >>"$out.server"
    case "$l" in serving:*) line=$l; break ;; esac
  done
  if [ -z "$line" ]; then
    echo "the seeded server did not start (see $out.server)" | tee "$out"
    wait "$serve_pid" || true
    return
  fi
  port=$(echo "$line" | sed -E 's/.*serving: port ([0-9]+).*/\1/')
  pid=$(echo "$line" | sed -E 's/.* pid ([0-9]+).*/\1/')
  python3 "$here/outside_driver.py" --port "$port" --pid "$pid" --users "$users" --rate "$rate" \
    --messages "$messages" --processes "$processes" >"$out" 2>&1 || true
  exec {SERVE[1]}>&-  # the server stops when this closes
  cat <&"${SERVE[0]}" >>"$out.server" || true
  wait "$serve_pid" || echo "the seeded server did not stop cleanly (see $out.server)"
}

for set in "${sets[@]}"; do
  users=${set%%:*}
  rate=${set##*:}
  echo "== $users users, $rate messages/s, $messages messages per user, archive on, $runs runs each"
  for ((i = 1; i <= runs; ++i)); do
    # The order alternates, so that a drift of the machine weighs on both alike.
    if ((i % 2)); then order="bench outside"; else order="outside bench"; fi
    ((precise == 0)) || order="$order precise"
    for who in $order; do
      out="$logs/$users-$rate-$who-$i.txt"
      wait_quiet
      b0=$(busy_jiffies)
      t0=$(date +%s.%N)
      "run_$who" "$users" "$rate" "$out"
      machine=$(awk -v d=$(($(busy_jiffies) - b0)) -v hz="$(getconf CLK_TCK)" -v t="$(date +%s.%N)" -v t0="$t0" \
        'BEGIN{printf "%.1f", d / hz / (t - t0)}')
      echo "machine: $machine cores busy during the run" >>"$out"
      echo "  $who run $i: $(grep -E 'server CPU per delivered' "$out" | sed -E 's/;.*//' || echo 'no figures');" \
        "machine $machine cores busy"
    done
  done
  python3 - "$logs" "$users" "$rate" "$runs" "$precise" <<'EOF'
import re, statistics, sys
logs, users, rate, runs, precise = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == "1"
figures = [
    ("server CPU per delivered message (us)", r"server CPU per delivered message: ([0-9.]+) us", "%.1f"),
    ("latency p50 (ms)", r"p50 ([0-9.]+) ms", "%.2f"),
    ("latency p99 (ms)", r"p99 ([0-9.]+) ms", "%.1f"),
    ("p99 above the 40 ms floor (ms)", r"p99 above the floor: ([-+0-9.]+) ms", "%+.1f"),
    ("logins/s", r"\(([0-9]+) logins/s", "%.0f"),
    ("driver CPU while sending (% of a core)", r"s while sending \(([0-9]+)% of one core\)", "%.0f"),
    ("delivered of sent (%)", r"delivered ([0-9]+) of ([0-9]+)", "%.2f"),
    ("machine busy during the run (cores)", r"machine: ([0-9.]+) cores busy", "%.1f"),
    ("other programs while sending (cores)", r"of which other programs ([0-9.]+)", "%.1f"),
    ("TCP segments per delivered message", r"([0-9.]+) TCP segments per delivered", "%.2f"),
]
def values(who):
    out = {}
    for i in range(1, runs + 1):
        try:
            text = open("%s/%s-%s-%s-%d.txt" % (logs, users, rate, who, i)).read()
        except OSError:
            continue
        for name, pattern, _ in figures:
            m = re.search(pattern, text)
            if not m:
                continue
            v = 100.0 * float(m.group(1)) / float(m.group(2)) if m.lastindex == 2 else float(m.group(1))
            out.setdefault(name, []).append(v)
    return out
bench, outside, exact = values("bench"), values("outside"), values("precise")
def med(d, name):
    return statistics.median(d[name]) if d.get(name) else None
head = "  %-40s %14s %14s %14s" % ("median of %d runs" % runs, "project bench", "outside", "outside/bench")
print(head + (" %16s" % "precise pacing" if precise else ""))
for name, _, fmt in figures:
    mb, mo, mp = med(bench, name), med(outside, name), med(exact, name)
    ratio = "%+.0f %%" % (100 * (mo / mb - 1)) if mb and mo and "floor" not in name else ""
    line = "  %-40s %14s %14s %14s" % (name, fmt % mb if mb is not None else "-", fmt % mo if mo is not None else "-", ratio)
    if precise:
        line += " %16s" % (fmt % mp if mp is not None else "-")
    print(line)
cpu = "server CPU per delivered message (us)"
for label, d in (("bench", bench), ("outside", outside), ("precise pacing", exact)):
    if d.get(cpu):
        print("  each run, %s, %s: %s" % (cpu, label, " ".join("%.1f" % v for v in d[cpu])))
EOF
done
