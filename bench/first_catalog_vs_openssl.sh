#!/usr/bin/env bash
# A first cataloging of a library of page-cached JPEG-shaped files (`fotelloctl scan`, the whole
# process: index parse, digests, catalog and digest set saves) against `openssl dgst -sha1` over
# the same files (through xargs, as many files per process as the command line holds).
# Usage: bench/first_catalog_vs_openssl.sh [build-dir]   (COUNT, SIZE and ROUNDS override the defaults;
#   BEFORE=other-build-dir times that build's fotelloctl too, in the same run, on the same files)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_tree.sh"

build=${1:-build}
bench=$(built "$build" bench/PhotoDigestBench)
ctl=$(built "$build" tools/fotelloctl)
count=${COUNT:-100000}
size=${SIZE:-16384}
rounds=${ROUNDS:-3}
for program in "$bench" "$ctl"; do
  [[ -x $program ]] || { echo "missing $program: build the project first" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/first-catalog-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
library=$dir/Library
mkdir -p "$library" "$dir/home"
export FOTELLO_HOME=$dir/home

echo "generating a library of $count files of $size bytes in $library"
"$bench" library "$library" "$count" "$size"
find "$library/Originals" -type f -print0 >"$dir/files"
xargs -0 cat <"$dir/files" >/dev/null  # warm the page cache

now() { date +%s%N; }
# Best wall time in nanoseconds of `$@` over the rounds; before each, the saved catalog is removed
# so that every round is a first cataloging.
best_of() {
  local best=0 start elapsed
  for ((r = 0; r < rounds; r++)); do
    rm -rf "$FOTELLO_HOME"/*
    start=$(now)
    "$@" >/dev/null 2>&1
    elapsed=$(($(now) - start))
    ((best == 0 || elapsed < best)) && best=$elapsed
  done
  echo "$best"
}

openssl_all() { xargs -0 openssl dgst -sha1 <"$dir/files"; }

ours=$(best_of "$ctl" scan "$library")
theirs=$(best_of openssl_all)
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
if [[ -n ${BEFORE:-} ]]; then
  before_ctl=$(built "$BEFORE" tools/fotelloctl)
  before=$(best_of "$before_ctl" scan "$library")
  echo "fotelloctl scan of $BEFORE:        $(seconds "$before") s"
  awk -v a="$before" -v b="$theirs" 'BEGIN { printf "time ratio of %s (before / openssl): %.3f\n", "'"$BEFORE"'", a / b }'
fi
echo "fotelloctl scan (first cataloging): $(seconds "$ours") s"
echo "openssl dgst -sha1:                 $(seconds "$theirs") s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "time ratio (ours / openssl): %.3f\n", a / b }'
