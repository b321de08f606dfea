#!/usr/bin/env bash
# Cataloging at library scale, each step a whole process, for libraries of N photos whose files are
# 16 KiB JPEG-shaped files (every seventh photo edited, so with a second file):
#   - the first cataloging (`fotelloctl scan`, the default configuration) against
#     `openssl dgst -sha1` over the same files;
#   - a rescan of the unchanged library with the default reader and with the event parser
#     (`fotelloctl scan --sax`) against `xmllint --stream --noout` over the same index;
#   - the agent: its peak RSS (VmHWM) and RSS once its rescan of the library is over, and the RSS of
#     an agent restarted on the saved catalog;
#   - the costs per photo.
# The files are written under ${TMPDIR:-/tmp} (a disk, not memory: a library of 500,000 photos is
# about 9 GB) and removed at the end. Everything but the agents' loopback stays off the network:
# the script runs itself in a private network namespace (root).
# Usage: bench/cataloging_at_scale.sh [build-dir]
#   SIZES       the libraries' photo counts (default "10000 100000 500000")
#   FILE_BYTES  each file's size (default 16384)
#   GENERATOR   the AlbumXMLScanBench that writes the libraries (default the build's own; a build
#               of an older commit cannot size the files, so give it a newer one's)
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/agent_bench.sh"
enter_private_netns "$@"

build=${1:-build}
ctl=$(built "$build" tools/fotelloctl)
agent=$(built "$build" agent/fotello-agent)
generator=${GENERATOR:-$(built "$build" bench/AlbumXMLScanBench)}
sizes=${SIZES:-10000 100000 500000}
file_bytes=${FILE_BYTES:-16384}
for program in "$ctl" "$agent" "$generator"; do
  [[ -x $program ]] || { echo "missing $program: build the project first" >&2; exit 1; }
done
command -v xmllint >/dev/null || { echo "xmllint is not installed" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/cataloging-at-scale.XXXXXX")
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
      for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
      rm -rf "$work"' EXIT
if [[ $(stat -f -c %T "$work") == tmpfs ]]; then
  echo "warning: $work is in memory (tmpfs); set TMPDIR to a folder on disk" >&2
fi

# "seconds max_rss_kb" of the command `$@`, whose output is dropped.
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cat "$work/time"
}
# A "Vm...:" figure of the process in kB.
vm() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
# Waits (up to 30 minutes) until the agent's log in $1 has a line with the text $2.
wait_for_log() {
  for _ in $(seq 18000); do
    grep -q "$2" "$1" && return 0
    kill -0 "$agent_pid" 2>/dev/null || { echo "the agent ended: $(tail -5 "$1")" >&2; exit 1; }
    sleep 0.1
  done
  echo "timed out waiting for '$2' in $1" >&2
  exit 1
}
# Starts the build's agent on the library of data directory $1 (its log $1/agent.log); sets
# agent_pid.
run_agent() {
  : >"$1/agent.log"
  FOTELLO_HOME=$1 "$agent" >/dev/null 2>>"$1/agent.log" &
  agent_pid=$!
  pids+=("$agent_pid")
}

mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
per_photo_us() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f us", s * 1e6 / n }'; }
per_photo_bytes() { awk -v k="$1" -v n="$2" 'BEGIN { printf "%.0f B", k * 1024 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f x", (b > 0 ? a / b : 0) }'; }
row() {  # name seconds kb photos [reference seconds]
  printf "  %-40s %8.2f s %11s %11s/photo %9s\n" "$1" "$2" "$(mb "$3")" "$(per_photo_us "$2" "$4")" \
    "${5:+$(ratio "$2" "$5")}"
}

for photos in $sizes; do
  dir=$work/$photos
  mkdir -p "$dir"
  export FOTELLO_HOME=$dir/home XDG_CONFIG_HOME=$dir/xdg
  library=$dir/Library
  index=$library/AlbumData.xml
  "$generator" generate "$dir" "$photos" "$file_bytes" >/dev/null
  files=$(find "$library/Originals" "$library/Modified" -type f | wc -l)
  echo "== $photos photos: $files files of $file_bytes bytes, index of $(stat -c %s "$index") bytes (page-cached)"
  printf "  %-40s %10s %11s %16s %9s\n" "" "wall" "peak RSS" "per photo" "ratio"

  read -r ssl_s ssl_kb <<<"$(timed sh -c "find '$library/Originals' '$library/Modified' -type f -print0 |
                                           xargs -0 openssl dgst -sha1")"
  read -r first_s first_kb <<<"$(timed "$ctl" scan "$library")"
  row "openssl dgst -sha1 over the files" "$ssl_s" "$ssl_kb" "$photos"
  row "first cataloging (fotelloctl scan)" "$first_s" "$first_kb" "$photos" "$ssl_s"

  read -r lint_s lint_kb <<<"$(timed xmllint --stream --noout "$index")"
  read -r doc_s doc_kb <<<"$(timed "$ctl" scan "$library")"
  read -r sax_s sax_kb <<<"$(timed "$ctl" scan "$library" --sax)"
  row "xmllint --stream --noout" "$lint_s" "$lint_kb" "$photos"
  row "rescan, default reader" "$doc_s" "$doc_kb" "$photos" "$lint_s"
  row "rescan, event parser" "$sax_s" "$sax_kb" "$photos" "$lint_s"
  "$ctl" scan "$library" >/dev/null 2>&1  # the saved catalog is the default reader's again

  # The agent: started on the saved catalog with the index newer than it, so it loads the catalog
  # and rescans; its memory is read once the scan's pass is over.
  "$ctl" config init --library "$library" >/dev/null
  touch -d "@$(($(date +%s) + 2))" "$index"  # newer than the catalog saved this very second
  run_agent "$FOTELLO_HOME"
  wait_for_log "$FOTELLO_HOME/agent.log" "Finished cataloging photos"
  sleep 2
  agent_hwm=$(vm "$agent_pid" VmHWM)
  agent_rss=$(vm "$agent_pid" VmRSS)
  stop_agent
  run_agent "$FOTELLO_HOME"
  wait_for_log "$FOTELLO_HOME/agent.log" "bound at port"
  sleep 2
  restarted_rss=$(vm "$agent_pid" VmRSS)
  stop_agent
  printf "  %-40s %11s %11s\n" "agent" "memory" "per photo"
  printf "  %-40s %11s %11s\n" "peak RSS (VmHWM), load and rescan" "$(mb "$agent_hwm")" \
    "$(per_photo_bytes "$agent_hwm" "$photos")"
  printf "  %-40s %11s %11s\n" "RSS after the rescan" "$(mb "$agent_rss")" "$(per_photo_bytes "$agent_rss" "$photos")"
  printf "  %-40s %11s %11s\n" "RSS restarted on the saved catalog" "$(mb "$restarted_rss")" \
    "$(per_photo_bytes "$restarted_rss" "$photos")"
  rm -rf "$dir"
done
