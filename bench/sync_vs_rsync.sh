#!/usr/bin/env bash
# Automatic sync from one agent to another against rsync, in the same run:
#   1. PHOTOS distinct JPEG photos of about PHOTO_MB MiB each (default 500 of 3) go from agent A to
#      agent B: B marks A automatic (fotelloctl auto add) and the clock runs from B's first pull of
#      the pass (its "pulling photo 0 of" line) until B's retrieval log has a line for every photo,
#      that is, until they are downloaded, checked and imported into B's photolib library;
#   2. one video file of VIDEO_MB MiB (default 2048) the same way.
# Each is compared with `rsync -a` of the same files from A's library into an empty folder through
# an rsync daemon on 127.0.0.1, run once before and once after the agents' transfer (the better of
# the two counts, so rsync gets the benefit of any burst of load). Prints the wall and CPU times
# (A, B with its photolib import, rsync client and daemon), the throughput ratio ours / rsync
# (target: at least 0.5) and the same ratio per CPU-second, which depends much less on what else
# the machine runs, B's peak RSS (VmHWM, read before B ends; target: under 100 MB), and where B's
# time went: the pull (download and digest check of each file), the import, and the rescan of B's
# library after it, which the clock does not include, nor the thumbnails the import leaves to a
# run in the background (the time until they are done is printed too).
#
#   bench/sync_vs_rsync.sh [BUILD_DIR]     (PHOTOS, PHOTO_MB, VIDEO_MB override 500, 3, 2048;
#                                            0 photos or 0 MiB skips that case)
#
# Builds nothing: BUILD_DIR (default build) must hold bin/fotello-agent, bin/fotelloctl and
# bin/photolib (a tree without bin/ is read in the older layout, see build_tree.sh). Needs root, rsync and libjpeg-turbo's cjpeg/djpeg. Everything runs inside
# tests/netns/with-avahi: the agents find each other through the namespace's own avahi-daemon and
# talk to each other's addresses in that namespace, which the kernel routes over loopback, like
# rsync's 127.0.0.1. The agent lowers itself to the lowest scheduling priority, so rsync runs at
# nice 19 as well. The data lives in a folder on disk (under TMPDIR or /tmp, else /var/tmp when
# that is RAM-backed), one case at a time, and is removed at the end, also after a failure.
#
# The photos are derived from one JPEG of smoothed noise encoded with a restart marker every few
# MCUs: swapping two restart intervals whose markers carry the same number leaves a valid JPEG
# whose image data, and so whose photo digest, differs. Each photo swaps a different pair.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_tree.sh"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")

# ---------------------------------------------------------------- outside the namespace
if [[ ${1:-} != --inside ]]; then
  build=$(cd "${1:-$root/build}" && pwd)
  [[ $(id -u) -eq 0 ]] || { echo "must run as root (it runs in a private network namespace)" >&2; exit 1; }
  for tool in rsync cjpeg djpeg; do
    command -v $tool >/dev/null || { echo "$tool is not installed (scripts/bootstrap)" >&2; exit 1; }
  done
  for program in agent/fotello-agent tools/photolib tools/fotelloctl; do
    [[ -x $(built "$build" "$program") ]] || { echo "missing $(built "$build" "$program"): build it first" >&2; exit 1; }
  done
  parent=${TMPDIR:-/tmp}
  if [[ $(findmnt -no FSTYPE -T "$parent") == tmpfs ]]; then parent=/var/tmp; fi
  [[ $(findmnt -no FSTYPE -T "$parent") != tmpfs ]] || { echo "no disk-backed folder for the data (set TMPDIR)" >&2; exit 1; }
  work=$(mktemp -d "$parent/sync-vs-rsync.XXXXXX")
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  unset DISPLAY WAYLAND_DISPLAY
  status=0
  "$root/tests/netns/with-avahi" "$0" --inside "$build" "$work" || status=$?
  exit "$status"
fi

# ---------------------------------------------------------------- inside the namespace
build=$2
work=$3
photos=${PHOTOS:-500}
photo_mb=${PHOTO_MB:-3}
video_mb=${VIDEO_MB:-2048}
ctl=$(built "$build" tools/fotelloctl)
photolib=$(built "$build" tools/photolib)
export FOTELLO_PHOTOLIB=$photolib

pids=()
rsync_pid=""
stop_all() {
  local pid
  for pid in "${pids[@]}" $rsync_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" $rsync_pid; do wait "$pid" 2>/dev/null || true; done
  pids=() rsync_pid=""
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# Waits up to $1 seconds (polling every 0.1 s) for the command after it to succeed.
wait_for() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
# CPU seconds (user + system, with the children it waited for) used so far by the processes $@.
cpu_seconds() {
  local ticks=0 pid
  for pid in "$@"; do
    ticks=$((ticks + $(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $12 + $13 + $14 + $15 }' || echo 0)))
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}
lines_of() { [[ -f $1 ]] && wc -l <"$1" || echo 0; }
# The time stamp of the first line of the stamped log $1 matching $2 (after line $3, default 0).
stamp_of() { awk -v from="${3:-0}" -v pattern="$2" 'NR > from && $0 ~ pattern { print $1; exit }' "$1"; }

# ---------------------------------------------------------------- photos
# Writes $1 distinct photos of about $2 MiB as photo-NNNN.jpg into folder $3.
make_photos() {
  local count=$1 mib=$2 folder=$3 tmp=$work/jpeg
  mkdir -p "$folder" "$tmp"
  # Smoothed noise: random pixels at half the size, encoded and decoded at twice the size. It
  # compresses to about 0.4 bytes per pixel at quality 75; the second round corrects the size.
  local pixels width height base=$tmp/base.jpg
  pixels=$(awk -v m="$mib" 'BEGIN { printf "%d", m * 1048576 / 0.4 }')
  for round in 1 2; do
    height=$(awk -v p="$pixels" 'BEGIN { h = int(sqrt(p * 3 / 4) / 16) * 16; print (h < 64 ? 64 : h) }')
    width=$((height / 3 * 4 / 16 * 16))
    { printf 'P6\n%d %d\n255\n' $((width / 2)) $((height / 2)); head -c $((width / 2 * height / 2 * 3)) /dev/urandom; } |
      cjpeg -quality 90 | djpeg -scale 2/1 | cjpeg -quality 75 -restart 16B >"$base"
    pixels=$(awk -v p="$pixels" -v want="$mib" -v got="$(stat -c %s "$base")" 'BEGIN { printf "%d", p * want * 1048576 / got }')
  done

  # The intervals: the first starts after the start-of-scan header, each ends at its marker
  # (the last at the end-of-image marker).
  local size sos header
  size=$(stat -c %s "$base")
  sos=$(LC_ALL=C grep -obUaP '\xff\xda' "$base" | head -1 | cut -d: -f1)
  header=$(od -An -tu1 -j $((sos + 2)) -N2 "$base" | awk '{ print $1 * 256 + $2 }')
  local -a markers starts ends
  mapfile -t markers < <(LC_ALL=C grep -obUaP '\xff[\xd0-\xd7]' "$base" | cut -d: -f1)
  local n=${#markers[@]} r
  starts[0]=$((sos + 2 + header))
  for ((r = 0; r < n; r++)); do
    ends[r]=${markers[r]}
    starts[r + 1]=$((markers[r] + 2))
  done
  # Pairs of intervals 8k apart (same marker number), the last interval (maybe shorter) left out.
  local -a pairs
  mapfile -t pairs < <(awk -v n="$n" 'BEGIN { for (d = 8; d < n; d += 8) for (a = 0; a + d < n; a++) print a, a + d }')
  if ((count - 1 > ${#pairs[@]})); then
    echo "PHOTO_MB=$mib gives only $((${#pairs[@]} + 1)) distinct photos; use fewer or larger ones" >&2
    exit 1
  fi
  range() { dd if="$base" iflag=skip_bytes,count_bytes skip="$1" count=$(($2 - $1)) bs=1M status=none; }
  cp "$base" "$folder/photo-0001.jpg"
  local i a b
  for ((i = 1; i < count; i++)); do
    read -r a b <<<"${pairs[i - 1]}"
    {
      range 0 "${starts[a]}"
      range "${starts[b]}" "${ends[b]}"
      range "${ends[a]}" "${starts[b]}"
      range "${starts[a]}" "${ends[a]}"
      range "${ends[b]}" "$size"
    } >"$folder/$(printf 'photo-%04d.jpg' $((i + 1)))"
  done
  # The derived files must decode as cleanly as the base (djpeg warns about corrupt data).
  local check
  for check in "$folder/photo-0002.jpg" "$folder/$(printf 'photo-%04d.jpg' "$count")"; do
    [[ -z $(djpeg -scale 1/8 "$check" 2>&1 >/dev/null) ]] || { echo "$check does not decode cleanly" >&2; exit 1; }
  done
  rm -rf "$tmp"
}

# ---------------------------------------------------------------- agents
# Starts the agent of data directory $1 (with XDG_CONFIG_HOME $1/xdg) on library $2 at log level
# $3; its standard error, each line prefixed with the time it arrived, goes to $1/agent.log.
start_agent() {
  local home=$1 library=$2 level=$3
  export FOTELLO_HOME=$home XDG_CONFIG_HOME=$home/xdg
  "$photolib" open "$library" >/dev/null
  "$ctl" config init --library "$library" >/dev/null
  "$ctl" config set tzLogLevel "$level" >/dev/null
  "$(built "$build" agent/fotello-agent)" 2> >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$home/agent.log") &
  pids+=($!)
  agent_pid=$!
  if ! wait_for 120 sh -c "grep -q netServiceDidPublish '$home/agent.log' && grep -q 'Finished cataloging photos' '$home/agent.log'"; then
    tail -n 30 "$home/agent.log" >&2
    echo "the agent of $home did not catalog and publish" >&2
    exit 1
  fi
  agent_port=$(sed -n 's/.*bound at port \([0-9]*\).*/\1/p' "$home/agent.log" | head -1)
}

# ---------------------------------------------------------------- rsync
rsync_port=0
start_rsync_daemon() {  # module "src" = folder $1
  local dir=$work/rsyncd
  mkdir -p "$dir"
  # The namespace is new: any port no agent took is free.
  rsync_port=$((20000 + RANDOM % 10000))
  while ss -Htln "sport = :$rsync_port" | grep -q .; do rsync_port=$((rsync_port + 1)); done
  cat >"$dir/rsyncd.conf" <<EOF
pid file = $dir/rsyncd.pid
use chroot = no
[src]
  path = $1
  read only = yes
  uid = root
  gid = root
EOF
  nice -n 19 rsync --daemon --no-detach --address=127.0.0.1 --port="$rsync_port" --config="$dir/rsyncd.conf" &
  rsync_pid=$!
  wait_for 10 rsync "rsync://127.0.0.1:$rsync_port/" || { echo "the rsync daemon does not answer" >&2; exit 1; }
}
# One rsync -a of the module into an empty folder $1; prints "wall cpu" (client and daemon).
run_rsync() {
  local dest=$1 before t0 t1
  rm -rf "$dest"
  sync
  before=$(cpu_seconds "$rsync_pid")
  t0=$(now)
  /usr/bin/time -f '%U %S' -o "$work/rsync.time" nice -n 19 rsync -a "rsync://127.0.0.1:$rsync_port/src/" "$dest/"
  t1=$(now)
  sleep 0.2  # the daemon reaps its connection's process
  awk -v w="$(elapsed "$t0" "$t1")" -v a="$before" -v b="$(cpu_seconds "$rsync_pid")" \
    '{ printf "%s %.2f\n", w, $1 + $2 + b - a }' "$work/rsync.time"
}
stop_rsync_daemon() {
  kill "$rsync_pid" 2>/dev/null || true
  wait "$rsync_pid" 2>/dev/null || true
  rsync_pid=""
}

# ---------------------------------------------------------------- one case
# Syncs the library $work/a/Library (its files in the folder $1 below it, $2 of them, $3 MiB in
# all) from agent A to agent B and rsync, and prints the figures.
run_case() {
  local roll=$1 count=$2 total_mib=$3
  local a=$work/a b=$work/b
  rm -rf "$b"
  XDG_CONFIG_HOME=$a/xdg "$photolib" index "$a/Library" >/dev/null
  mkdir -p "$b"
  XDG_CONFIG_HOME=$b/xdg "$photolib" create "$b/Library" >/dev/null

  start_agent "$a" "$a/Library" info
  local a_pid=$agent_pid a_port=$agent_port
  start_agent "$b" "$b/Library" debug
  local b_pid=$agent_pid
  local uuid
  uuid=$("$ctl" status "127.0.0.1:$a_port" | sed -n 's/.*"uuid": "\([^"]*\)".*/\1/p')

  start_rsync_daemon "$a/Library/$roll"
  local r1_wall r1_cpu r2_wall r2_cpu
  read -r r1_wall r1_cpu <<<"$(run_rsync "$work/rsync-copy")"
  rm -rf "$work/rsync-copy"

  # --- the agents
  local log=$b/log/retrieval_log.txt blog=$b/agent.log
  local scans_before a_cpu0 b_cpu0 t0 t1 a_cpu1 b_cpu1
  scans_before=$(grep -c 'Finished cataloging photos' "$blog")
  sync
  a_cpu0=$(cpu_seconds "$a_pid") b_cpu0=$(cpu_seconds "$b_pid")
  t0=$(now)
  FOTELLO_HOME=$b XDG_CONFIG_HOME=$b/xdg "$ctl" auto add "$uuid" >/dev/null
  local limit  # seconds; far above what a healthy run takes
  limit=$(awk -v n="$count" -v m="$total_mib" 'BEGIN { printf "%d", 120 + n / 2 + m / 20 }')
  # B's own CPU when its import starts: the pull's share (photolib's counts once B has waited for it).
  local b_cpu_pulled=""
  wait_for "$limit" grep -q 'script: import' "$blog" && b_cpu_pulled=$(cpu_seconds "$b_pid")
  if ! wait_for "$limit" sh -c "[ \$(wc -l <'$log' 2>/dev/null || echo 0) -ge $count ]"; then
    tail -n 40 "$blog" >&2
    echo "B's retrieval log has $(lines_of "$log") of $count lines after $limit s" >&2
    exit 1
  fi
  t1=$(now)
  a_cpu1=$(cpu_seconds "$a_pid") b_cpu1=$(cpu_seconds "$b_pid")
  # The import leaves the thumbnails to a run in the background; a run from here waits for it.
  rm -f "$work/thumbnails.done"
  (XDG_CONFIG_HOME=$b/xdg "$photolib" thumbnails "$b/Library" >/dev/null 2>&1; now >"$work/thumbnails.done") &
  local thumbs_pid=$!
  # The rescan that the import sets off, and the pass's end.
  wait_for 300 sh -c "[ \$(grep -c 'Finished cataloging photos' '$blog') -gt $scans_before ]" ||
    echo "(B did not finish its rescan within 300 s)" >&2
  wait_for 60 grep -q 'pulled [0-9]* items from' "$blog" || true
  local b_cpu2 hwm
  b_cpu2=$(cpu_seconds "$b_pid")
  hwm=$(awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$b_pid/status")
  wait "$thumbs_pid" || true
  local pulled
  pulled=$(find "$b/Library/Originals" -type f | wc -l)
  [[ $pulled -eq $count ]] || { echo "B's library holds $pulled files instead of $count" >&2; exit 1; }

  read -r r2_wall r2_cpu <<<"$(run_rsync "$work/rsync-copy")"
  rm -rf "$work/rsync-copy"
  stop_rsync_daemon

  # B's log: first pull, the import's start (its "script:" line) and the pass's end.
  local t_first t_import imports
  t_first=$(stamp_of "$blog" 'pulling photo 0 of')
  t_import=$(stamp_of "$blog" 'script: import')
  imports=$(grep -c 'script: import' "$blog" || true)
  # The polls above see the last retrieval line up to 0.1 s late; the pass logs its "pulled"
  # line right after writing them, so when that line came just before the poll, it is the end.
  t1=$(awk -v poll="$t1" '/pulled [0-9]+ items from/ && $1 <= poll { last = $1 }
    END { print (last != "" && poll - last < 0.15 ? last : poll) }' "$blog")
  local rsync_wall rsync_cpu ours
  if awk -v a="$r1_wall" -v b="$r2_wall" 'BEGIN { exit !(a <= b) }'; then
    rsync_wall=$r1_wall rsync_cpu=$r1_cpu
  else
    rsync_wall=$r2_wall rsync_cpu=$r2_cpu
  fi
  ours=$(elapsed "$t_first" "$t1")
  echo "rsync -a through its daemon: ${r1_wall} s before, ${r2_wall} s after (CPU ${r1_cpu} s, ${r2_cpu} s)"
  echo "agent A -> agent B: $ours s from B's first pull, $(elapsed "$t0" "$t1") s from auto add;" \
    "CPU A $(elapsed "$a_cpu0" "$a_cpu1") s, B $(elapsed "$b_cpu0" "$b_cpu1") s (with photolib)"
  awk -v r="$rsync_wall" -v o="$ours" -v mib="$total_mib" -v rc="$rsync_cpu" \
      -v oc="$(awk -v a="$(elapsed "$a_cpu0" "$a_cpu1")" -v b="$(elapsed "$b_cpu0" "$b_cpu1")" 'BEGIN { print a + b }')" 'BEGIN {
    printf "throughput: ours %.0f MiB/s, rsync %.0f MiB/s, ratio %.2f (target 0.5)\n", mib / o, mib / r, r / o
    printf "per CPU-second (A and B against rsync'"'"'s client and daemon): ours %.0f MiB, rsync %.0f MiB, ratio %.2f\n",
      mib / oc, mib / rc, rc / oc }'
  echo "B's time: pull (download + digest check) $(elapsed "$t_first" "$t_import") s wall," \
    "$(elapsed "$b_cpu0" "${b_cpu_pulled:-$b_cpu0}") s CPU; import (photolib) $(elapsed "$t_import" "$t1") s wall," \
    "$(elapsed "${b_cpu_pulled:-$b_cpu0}" "$b_cpu1") s CPU; the rescan after it $(elapsed "$b_cpu1" "$b_cpu2") s CPU"
  ((imports == 1)) || echo "(a restart split the pass: B imported $imports times; \"import\" counts from the first)"
  echo "B's peak RSS (VmHWM): $hwm MB (target under 100 MB)"
  echo "thumbnails (in the background, alongside the rescan): done $(elapsed "$t1" "$(cat "$work/thumbnails.done")") s after the import"

  stop_all
  rm -rf "$a" "$b"
}

cd "$work"
echo "data in $work ($(findmnt -no FSTYPE -T "$work")); $(nproc) processors"
if ((photos > 0)) && awk -v m="$photo_mb" 'BEGIN { exit !(m > 0) }'; then
  t=$(now)
  make_photos "$photos" "$photo_mb" "$work/a/Library/Trip"
  bytes=$(du -sb "$work/a/Library/Trip" | cut -f1)
  echo
  echo "== $photos photos, $(awk -v b="$bytes" -v n="$photos" 'BEGIN { printf "%.2f MiB each, %.0f MiB in all", b / n / 1048576, b / 1048576 }') (made in $(elapsed "$t" "$(now)") s)"
  run_case Trip "$photos" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')"
fi
if ((video_mb > 0)); then
  mkdir -p "$work/a/Library/Clips"
  head -c $((video_mb * 1048576)) /dev/urandom >"$work/a/Library/Clips/clip.mov"
  echo
  echo "== one video of $video_mb MiB"
  run_case Clips 1 "$video_mb"
fi
