#!/usr/bin/env bash
# Peak memory and time of "photolib thumbnails" against djpeg's scaled decoding (-scale 1/8, the
# scale a thumbnail decodes at) on the same photos, in the same run: a hostile one, a progressive
# JPEG of a few hundred bytes whose frame header claims 20000 x 20000 pixels, and a real
# 4000 x 3000 photo. Then the thumbnail run once more under an address-space limit.
#
#   bench/photolib_thumbnail_memory_vs_djpeg.sh BUILD_DIR [LIMIT_MIB]
#
# Builds nothing: BUILD_DIR must hold bin/photolib (see build_tree.sh). Needs cjpeg and djpeg (libjpeg-turbo-progs)
# and GNU time (/usr/bin/time). LIMIT_MIB (default 512) is the address-space limit of the last run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_tree.sh"

build=${1:?usage: photolib_thumbnail_memory_vs_djpeg.sh BUILD_DIR [LIMIT_MIB]}
limit_mib=${2:-512}
photolib="$(built "$build" tools/photolib)"
[[ -x $photolib ]] || { echo "no $photolib: build the photolib target first" >&2; exit 1; }
for tool in cjpeg djpeg /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/thumbnail-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"

# A flat 16 x 16 progressive JPEG whose frame header (SOF2: marker, length, precision, height,
# width) is made to claim 20000 x 20000.
{ printf 'P6\n16 16\n255\n'; head -c 768 /dev/zero | tr '\0' '\200'; } > "$work/flat.ppm"
cjpeg -progressive "$work/flat.ppm" > "$work/hostile.jpg"
sof=$(LC_ALL=C grep -obUaP '\xff\xc2' "$work/hostile.jpg" | head -1 | cut -d: -f1)
printf '\x4e\x20\x4e\x20' | dd of="$work/hostile.jpg" bs=1 seek=$((sof + 5)) conv=notrunc status=none
# A real photo's size (noise, which compresses least).
{ printf 'P6\n4000 3000\n255\n'; head -c $((4000 * 3000 * 3)) /dev/urandom; } > "$work/photo.ppm"
cjpeg -quality 90 "$work/photo.ppm" > "$work/photo.jpg"
rm "$work/flat.ppm" "$work/photo.ppm"

# One library per photo; the import makes the thumbnails itself (no run in the background), and
# each measured run removes them first.
library_of() { echo "$work/lib-$1"; }
for name in hostile photo; do
  mkdir "$work/src-$name"
  cp "$work/$name.jpg" "$work/src-$name/"
  "$photolib" create "$(library_of $name)" > /dev/null
  "$photolib" import --thumbnails=now "$(library_of $name)" "$work/src-$name" > /dev/null 2>&1
done

measure() {  # command...: prints "peak_kib seconds status"
  local out status
  status=0
  out=$(/usr/bin/time -f '%M %e' -o "$work/time" "$@" 2> /dev/null > /dev/null) || status=$?
  echo "$(cat "$work/time" | tail -1) $status"
}
thumbnails() {  # name [prefix command...]
  local name=$1
  shift
  rm -f "$(library_of "$name")"/Thumbnails/*.jpg
  measure "$@" "$photolib" thumbnails "$(library_of "$name")"
}
has_thumbnail() { compgen -G "$(library_of "$1")/Thumbnails/*.jpg" > /dev/null && echo yes || echo no; }

printf '%-30s %12s %8s   %12s %8s   %s\n' photo "photolib MiB" seconds "djpeg MiB" seconds "RSS ratio"
for name in hostile photo; do
  read -r p_kib p_s _ < <(thumbnails "$name")
  read -r d_kib d_s _ < <(measure djpeg -scale 1/8 -outfile /dev/null "$work/$name.jpg")
  label=$([[ $name == hostile ]] && echo "claims 20000x20000 (progr.)" || echo "4000x3000 photo")
  awk -v l="$label" -v pk="$p_kib" -v ps="$p_s" -v dk="$d_kib" -v ds="$d_s" \
    'BEGIN {printf "%-30s %12.1f %8.2f   %12.1f %8.2f   %.3fx\n", l, pk / 1024, ps, dk / 1024, ds, pk / dk}'
done
echo
echo "photolib thumbnails with its address space limited to $limit_mib MiB:"
for name in hostile photo; do
  read -r p_kib p_s status < <(thumbnails "$name" prlimit --as=$((limit_mib << 20)))
  printf '  %-8s exit status %s, thumbnail made: %s, peak %.1f MiB\n' "$name" "$status" "$(has_thumbnail "$name")" \
    "$(awk -v k="$p_kib" 'BEGIN {print k / 1024}')"
done
