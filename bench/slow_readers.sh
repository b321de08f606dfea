#!/usr/bin/env bash
# Slow readers against the agent's HTTP service: one host (127.0.0.1) keeps up to 2,000 connections
# open, each with pipelined "/iconimage" requests whose answers it never reads, while a
# well-behaved peer on another address (127.0.0.2) asks for "/status" every 100 ms on a new
# connection. Shown: the peer's median and worst latency (target: every answer within 1 s), the
# connections (sockets) the agent holds, its threads and its resident memory, idle and at their
# peak during the attack.
#
#   bench/slow_readers.sh BUILD_DIR [BASELINE_BUILD_DIR]
#       (CONNECTIONS, DURATION, PIPELINED override 2000, 20 s, 4000)
#
# With a second build directory (e.g. one built from the code before a change) both agents meet
# the same attack, one after the other, and the figures are printed side by side. Builds nothing:
# each directory must hold bin/fotello-agent, bin/photolib and bin/fotelloctl (a baseline without
# bin/ is read in the older layout, agent/ and tools/, see build_tree.sh). Everything
# runs in a private network namespace with only a loopback interface and no system bus, so no
# packet and no service announcement leaves the machine; the agents are stopped at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/agent_bench.sh"

here=$(cd "$(dirname "$0")" && pwd)
builds=()
for dir in "${1:-build}" ${2:+"$2"}; do builds+=("$(cd "$dir" && pwd)"); done
connections=${CONNECTIONS:-2000}
seconds=${DURATION:-20}
pipelined=${PIPELINED:-4000}

enter_private_netns "$@"
# The attacker's 2,000 sockets and the agent's own limit (it fits its connections to this).
ulimit -n 8192

for build in "${builds[@]}"; do
  for program in agent/fotello-agent tools/photolib tools/fotelloctl; do
    [[ -x $(built "$build" "$program") ]] || { echo "missing $(built "$build" "$program"): build it first" >&2; exit 1; }
  done
done

# A small library with one photo, cataloged by each build's own tools before its agent starts.
make_work_and_library "${builds[0]}" slow-readers-bench

# Runs the attack against the agent of build $1 with data directory $2; the figures go to $3.
run_one() {
  local build=$1 home=$2 out=$3
  start_agent "$build" "$home" tzLogLevel info
  python3 "$here/slow_readers.py" "$agent_port" "$agent_pid" --connections "$connections" --seconds "$seconds" \
    --pipelined "$pipelined" >"$out"
  stop_agent
}

names=()
for i in "${!builds[@]}"; do
  run_one "${builds[$i]}" "$work/home$i" "$work/figures$i"
  names+=("${builds[$i]##*/}")
done

value() { sed -n "s/^$2 //p" "$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
echo "== $connections connections of one host (127.0.0.1), $pipelined pipelined /iconimage each, never read, for $seconds s;"
echo "   a peer on 127.0.0.2 asks for /status every 100 ms on a new connection"
# The last column is the first build's (the one under test), the baseline's before it.
order=()
for ((i = ${#builds[@]} - 1; i >= 0; i--)); do order+=("$i"); done
printf "%-44s" ""
for i in "${order[@]}"; do printf "%24s" "${names[$i]}"; done
echo
row() {
  local label=$1 key=$2 format=${3:-}
  printf "%-44s" "$label"
  for i in "${order[@]}"; do
    local v
    v=$(value "$work/figures$i" "$key")
    [[ $format == mib ]] && v=$(mib "$v")
    printf "%24s" "$v"
  done
  echo
}
row "peer /status requests" peer_requests
row "  answered" peer_answered
row "  failed (reset, closed or over 5 s)" peer_failed
row "  over 1 s (failures included)" peer_over_1s
row "  median latency, ms" peer_median_ms
row "  worst latency, ms (failed: one failed)" peer_worst_ms
row "  worst answered latency, ms" peer_worst_answered_ms
row "agent sockets, idle" idle_sockets
row "agent sockets, peak under attack" peak_sockets
row "agent threads, idle" idle_threads
row "agent threads, peak under attack" peak_threads
row "agent resident memory, idle" idle_rss_kib mib
row "agent resident memory, peak" peak_rss_kib mib
row "attacker connections made" attacker_opened
row "  of them closed by the agent" attacker_closed_by_agent
row "  connects failed or refused" attacker_failed_connects
for i in "${order[@]}"; do
  echo "${names[$i]}: late or failed peer requests (time into the attack: latency): $(value "$work/figures$i" peer_late_at)"
done
