#!/usr/bin/env bash
# Rescan of an unchanged large library with the event parser, against `xmllint --stream --noout`
# over the same index in the same run; also the whole-document reader. Times are the best of the
# rounds (wall clock, processor time of all threads, and of the scanning thread alone); memory is
# each process's peak resident set.
# Usage: bench/album_xml_scan_vs_xmllint.sh [build-dir]   (PHOTOS and ROUNDS override the defaults)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_tree.sh"

build=${1:-build}
bench=$(built "$build" bench/AlbumXMLScanBench)
photos=${PHOTOS:-100000}
rounds=${ROUNDS:-3}
[[ -x $bench ]] || { echo "missing $bench: build the project first" >&2; exit 1; }
command -v xmllint >/dev/null || { echo "xmllint is not installed" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/album-xml-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export FOTELLO_HOME=$dir/home
library=$dir/Library
index=$library/AlbumData.xml

"$bench" generate "$dir" "$photos"
echo "first scan (hashes every file): $("$bench" prepare "$library")"
cat "$index" >/dev/null  # warm the page cache

field() { sed -n "s/.*\<$1=\([0-9.]*\).*/\1/p"; }
# Best (by wall-clock time) of the rounds of `$@`: "seconds cpu thread_cpu maxrss_kb", from the
# command's own report. The machine may be shared: the processor times say what the wall-clock
# times cannot when other work competes for the processors.
best_of() {
  local best="" best_s="" line s
  for ((r = 0; r < rounds; r++)); do
    line=$("$@")
    s=$(field seconds <<<"$line")
    if [[ -z $best ]] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best_s=$s
      best="$s $(field cpu <<<"$line") $(field thread_cpu <<<"$line") $(field maxrss_kb <<<"$line")"
    fi
  done
  echo "$best"
}
xmllint_run() {
  /usr/bin/time -f "seconds=%e cpu=%U+%S maxrss_kb=%M" xmllint --stream --noout "$index" 2>&1 >/dev/null | tail -1 |
    awk '{ split($2, c, "[=+]"); printf "%s cpu=%.2f thread_cpu=%.2f %s\n", $1, c[2] + c[3], c[2] + c[3], $3 }'
}

read -r lint_s lint_cpu _ lint_kb <<<"$(best_of xmllint_run)"
read -r sax_s sax_cpu sax_thread sax_kb <<<"$(best_of "$bench" rescan "$library" sax)"
read -r doc_s doc_cpu doc_thread doc_kb <<<"$(best_of "$bench" rescan "$library" document)"
read -r _ _ _ hold_kb <<<"$(best_of "$bench" hold "$library")"
catalog_bytes=$(stat -c %s "$FOTELLO_HOME"/Data.noindex/datfiles"$library"/albumData.dat)

mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() {  # name seconds cpu thread_cpu kb
  printf "%-32s %7.2f s %7.2f s %7.2f s %10s   %5s x\n" "$1" "$2" "$3" "$4" "$(mb "$5")" "$(ratio "$2" "$lint_s")"
}
echo "index: $(stat -c %s "$index") bytes, $photos photos; catalog file: $catalog_bytes bytes; best of $rounds"
printf "%-32s %9s %9s %9s %10s   %s\n" "" "wall" "cpu" "scan cpu" "peak RSS" "wall / xmllint"
row "xmllint --stream --noout" "$lint_s" "$lint_cpu" "$lint_cpu" "$lint_kb"
row "rescan, event parser" "$sax_s" "$sax_cpu" "$sax_thread" "$sax_kb"
row "rescan, whole-document reader" "$doc_s" "$doc_cpu" "$doc_thread" "$doc_kb"
echo "the two catalogs alone (no parse): peak $(mb "$hold_kb")"
awk -v a="$sax_s" -v b="$lint_s" 'BEGIN { printf "time ratio (event rescan / xmllint): %.2f (target 1.5)\n", a / b }'
awk -v a="$sax_thread" -v b="$lint_cpu" \
  'BEGIN { printf "scanning thread cpu / xmllint cpu: %.2f (the ratio when the helper thread has a processor of its own)\n", a / b }'
awk -v p="$sax_kb" -v h="$hold_kb" 'BEGIN { printf "event rescan memory above the two catalogs: %.1f MB (target 32)\n", (p - h) / 1024 }'
