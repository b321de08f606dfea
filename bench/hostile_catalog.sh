#!/usr/bin/env bash
# Peak resident memory of `fotelloctl catalog fetch` against a peer on loopback that serves
# (a) a hostile catalog: 4,000,000 minimal photo records, about 10 MB of gzip that inflates to
#     about 500 MB (under the HTTP client's 512 MiB inflate cap), and
# (b) a legitimate catalog of 500,000 photos shaped as bench/CatalogBench.cpp shapes them,
# side by side with the inflated size of each body and the ratio of the two.
# With ADVERSARIAL=1 it adds the shapes that come closest to the peer limits: 1,000,000 photos
# (minimal, with two digests each, or out of key order with texts just within the memory limit),
# one album of 6,000,000 short keys, and 3,000,000 rolls.
# Usage: bench/hostile_catalog.sh [build-dir] [fotelloctl]
#   (HOSTILE_RECORDS and PHOTOS override the defaults; the peer listens on 127.0.0.1 only;
#   BENCH_DIR keeps the generated bodies there for the next run)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_tree.sh"

build=${1:-build}
ctl=${2:-$(built "$build" tools/fotelloctl)}
here=$(cd "$(dirname "$0")" && pwd)
records=${HOSTILE_RECORDS:-4000000}
photos=${PHOTOS:-500000}
[[ -x $ctl ]] || { echo "missing $ctl: build the project first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed (apt-get install time)" >&2; exit 1; }

dir=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/hostile-catalog.XXXXXX")}
mkdir -p "$dir"
server=""
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null || true
  [[ -n ${BENCH_DIR:-} ]] || rm -rf "$dir"
}
trap cleanup EXIT
export FOTELLO_HOME=$dir/home
mkdir -p "$FOTELLO_HOME"

# Generated once per BENCH_DIR: the inflated length is kept beside each body.
make_body() {  # kind file count
  [[ -s $2 && -s $2.len ]] || python3 "$here/hostile_catalog.py" "$1" "$2" "$3" >"$2.len"
}
make_body hostile "$dir/hostile.gz" "$records"
make_body legit "$dir/legit.gz" "$photos"
kinds="hostile legit"
if [[ ${ADVERSARIAL:-0} == 1 ]]; then
  make_body hostile "$dir/minimal.gz" 1000000
  make_body edited "$dir/edited.gz" 1000000
  make_body worst "$dir/worst.gz" 1000000
  make_body keys "$dir/keys.gz" 6000000
  make_body rolls "$dir/rolls.gz" 3000000
  kinds="$kinds minimal edited worst keys rolls"
fi

# One fetch: "peak_kb exit_status seconds first-line-of-stderr".
fetch() {  # body
  local portfile=$dir/port out
  rm -f "$portfile"
  python3 "$here/hostile_catalog.py" serve "$1" "$portfile" &
  server=$!
  for _ in $(seq 100); do [[ -s $portfile ]] && break; sleep 0.05; done
  out=$( { /usr/bin/time -f "TIME %M %x %e" "$ctl" catalog fetch "127.0.0.1:$(cat "$portfile")" >/dev/null; } 2>&1 || true)
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
  local stats message
  stats=$(grep '^TIME ' <<<"$out" | tail -1 | cut -d' ' -f2-)
  message=$(grep '^fotelloctl: ' <<<"$out" | head -1 | sed 's/^fotelloctl: [^ ]* //' | cut -c1-110 || true)
  echo "$stats|${message:-ok}"
}

mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }
printf "%-34s %12s %12s %12s %8s %8s  %s\n" "body" "gzip" "inflated" "peak RSS" "ratio" "seconds" "result"
for kind in $kinds; do
  body=$dir/$kind.gz
  inflated=$(cat "$body.len")
  IFS='|' read -r stats message <<<"$(fetch "$body")"
  read -r kb status seconds <<<"$stats"
  case $kind in
    hostile) label="(a) hostile, $records records" ;;
    legit) label="(b) legitimate, $photos photos" ;;
    minimal) label="(c) 1,000,000 minimal photos" ;;
    edited) label="(d) 1,000,000 photos, 2 digests" ;;
    worst) label="(e) 1,000,000 photos, unsorted" ;;
    keys) label="(f) album of 6,000,000 keys" ;;
    rolls) label="(g) 3,000,000 rolls" ;;
  esac
  printf "%-34s %12s %12s %12s %7sx %8s  exit %s: %s\n" "$label" "$(mb "$(stat -c %s "$body")")" "$(mb "$inflated")" \
    "$(mb $((kb * 1024)))" "$(awk -v a="$kb" -v b="$inflated" 'BEGIN { printf "%.2f", a * 1024 / b }')" "$seconds" \
    "$status" "$message"
done
