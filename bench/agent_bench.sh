# Sourced by the benchmarks that attack one agent at a time over loopback (header_flood.sh,
# slow_readers.sh): the private network namespace, a small cataloged library, and an agent
# started on it whose port is read from its log.
source "$(dirname "${BASH_SOURCE[0]}")/build_tree.sh"
source "$(dirname "${BASH_SOURCE[0]}")/private_netns.sh"

# Makes the work folder $work (mktemp template NAME), removed at exit with every agent in $pids,
# and in it the library $library with one small photo, indexed by the photolib of build $1.
make_work_and_library() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$2.XXXXXX")
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
        for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
        rm -rf "$work"' EXIT
  export XDG_CONFIG_HOME=$work/xdg
  library=$work/Pictures/Library
  mkdir -p "$library"
  head -c 2048 /dev/urandom >"$library/small.mov"
  "$(built "$1" tools/photolib)" index "$library" >/dev/null 2>&1
}

# Catalogs $library with the tools of build $1 into data directory $2, starts that build's agent on
# it (its standard error in $2/agent.log; extra "config set" pairs follow as KEY VALUE) and waits
# until it listens: sets agent_pid and agent_port.
start_agent() {
  local build=$1 home=$2
  shift 2
  mkdir -p "$home"
  FOTELLO_HOME=$home "$(built "$build" tools/fotelloctl)" scan "$library" >/dev/null 2>&1
  FOTELLO_HOME=$home "$(built "$build" tools/fotelloctl)" config init --library "$library" >/dev/null
  while (($# >= 2)); do
    FOTELLO_HOME=$home "$(built "$build" tools/fotelloctl)" config set "$1" "$2" >/dev/null
    shift 2
  done
  : >"$home/agent.log"  # there before the agent's own redirection, which runs in the background
  FOTELLO_HOME=$home "$(built "$build" agent/fotello-agent)" >/dev/null 2>>"$home/agent.log" &
  agent_pid=$!
  pids+=("$agent_pid")
  agent_port=
  for _ in $(seq 600); do
    agent_port=$(sed -n 's/.*bound at port \([0-9]*\).*/\1/p' "$home/agent.log" | head -1)
    [[ -n $agent_port ]] && break
    sleep 0.1
  done
  [[ -n $agent_port ]] || { echo "agent did not bind: $(cat "$home/agent.log")" >&2; exit 1; }
  sleep 1  # past the first scan's start
}

# Stops the agent that start_agent started.
stop_agent() {
  kill "$agent_pid" 2>/dev/null || true
  wait "$agent_pid" 2>/dev/null || true
}
