# Sourced by the benchmarks that run agents: keeps their traffic inside the machine.

# Re-runs the calling script in a private network namespace with only a loopback interface and no
# system bus, so no packet and no service announcement leaves the machine. Call with "$@".
enter_private_netns() {
  if [[ -z ${FOTELLO_BENCH_NETNS:-} ]]; then
    [[ $(id -u) -eq 0 ]] || { echo "must run as root (it runs in a private network namespace)" >&2; exit 1; }
    export FOTELLO_BENCH_NETNS=1
    exec unshare --net -- "$0" "$@"
  fi
  ip link set lo up
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/fotello-bench
  unset DISPLAY WAYLAND_DISPLAY
}
