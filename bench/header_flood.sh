#!/usr/bin/env bash
# Header floods against the agent's HTTP service: REQUESTS requests (default 200), each on a new
# connection from 127.0.0.1, whose header block is 8 KB of the repeated line "a: b". Shown: how
# many lines and bytes the agent's log grew by (at its default level, INFO), and how long the
# flood took.
#
#   bench/header_flood.sh BUILD_DIR [BASELINE_BUILD_DIR]
#
# With a second build directory both agents meet the same flood and the figures are printed side
# by side. Builds nothing: each directory must hold bin/fotello-agent, bin/photolib and
# bin/fotelloctl (a baseline without bin/ is read in the older layout, see build_tree.sh). Runs in a private network namespace with only a loopback interface; the
# agents are stopped at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/agent_bench.sh"

builds=()
for dir in "${1:-build}" ${2:+"$2"}; do builds+=("$(cd "$dir" && pwd)"); done
requests=${REQUESTS:-200}

enter_private_netns "$@"
make_work_and_library "${builds[0]}" header-flood-bench

# Floods the agent of build $1 (data directory $2); prints "lines bytes milliseconds".
run_one() {
  local build=$1 home=$2 before_lines before_bytes
  start_agent "$build" "$home"
  before_lines=$(wc -l <"$home/agent.log")
  before_bytes=$(wc -c <"$home/agent.log")
  local took
  took=$(python3 - "$agent_port" "$requests" <<'PY'
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
headers = b""
while len(headers) < 8000:
    headers += b"a: b\r\n"
request = b"GET /iconimage HTTP/1.1\r\nX-QV-Version: 2\r\n" + headers + b"\r\n"
start = time.monotonic()
for _ in range(count):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request)
        s.shutdown(socket.SHUT_WR)  # the agent ends the connection once it has answered or refused
        try:
            while s.recv(65536):
                pass
        except OSError:
            pass
print(f"{1000 * (time.monotonic() - start):.0f}")
PY
)
  sleep 0.5  # the last lines reach the log
  echo "$(($(wc -l <"$home/agent.log") - before_lines)) $(($(wc -c <"$home/agent.log") - before_bytes)) $took"
  stop_agent
}

printf "== %d requests, each on its own connection, of 8 KB of repeated \"a: b\" header lines\n" "$requests"
printf "%-28s%16s%16s%16s\n" "" "log lines" "log bytes" "flood ms"
for ((i = ${#builds[@]} - 1; i >= 0; i--)); do
  read -r lines bytes ms <<<"$(run_one "${builds[$i]}" "$work/home$i")"
  printf "%-28s%16s%16s%16s\n" "${builds[$i]##*/}" "$lines" "$bytes" "$ms"
done
