#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, as a packager would, and checks what lands there:
# the four programs (stripped), the agent's systemd user unit and autostart entry naming the agent
# under that prefix (checked with systemd-analyze verify and desktop-file-validate), the
# desktop application's entry, the manual pages and the bash completions.
#   tests/install/check-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; fail "cmake --install"; }
rm -f "$prefix.log"

for program in fotello-agent fotelloctl photolib fotello; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is not installed"
  if readelf -S "$prefix/bin/$program" | grep -qE '\.(debug_info|symtab)'; then
    fail "bin/$program is not stripped"
  fi
done

unit=$prefix/lib/systemd/user/fotello-agent.service
autostart=$prefix/share/fotello/fotello-agent.desktop
grep -qx "ExecStart=$prefix/bin/fotello-agent" "$unit" || fail "the unit does not start $prefix/bin/fotello-agent: $(cat "$unit")"
grep -qx "Exec=$prefix/bin/fotello-agent" "$autostart" || fail "the autostart entry does not run $prefix/bin/fotello-agent"
grep -q "$prefix/share/doc/" "$unit" || fail "the unit's documentation is not under the prefix"
# verify checks the unit's keys and that the program it starts exists and is executable; a user
# manager's checks need a runtime directory, which a test run may not have.
mkdir "$prefix/runtime"
if ! XDG_RUNTIME_DIR=$prefix/runtime systemd-analyze verify --user "$unit" 2>"$prefix/verify" ||
   [[ -s $prefix/verify ]]; then
  cat "$prefix/verify" >&2
  fail "systemd-analyze verify $unit"
fi
for entry in "$autostart" "$prefix/share/applications/fotello.desktop"; do
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
done

for page in photolib fotelloctl fotello-agent; do
  file=$prefix/share/man/man1/$page.1
  [[ -s $file ]] || fail "no manual page $file"
  grep -q '^\.SH DESCRIPTION' "$file" || fail "$file has no description"
done
grep -q 'allow\\-duplicates' "$prefix/share/man/man1/photolib.1" || fail "photolib.1 does not list the options"

completions=$prefix/share/bash-completion/completions
# Completes the words as bash would for the command line "WORD... CURRENT" and prints the candidates.
complete_words() {
  local script=$1 function=$2
  shift 2
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '"$function"'; echo "${COMPREPLY[*]}"' \
    _ "$script" "$@"
}
expect_completion() {
  local expected=$1 got
  shift
  got=$(complete_words "$@")
  [[ $got == "$expected" ]] || fail "completing '${*:3}': got '$got', expected '$expected'"
}
expect_completion "import index" "$completions/photolib" _photolib photolib i
expect_completion "--move" "$completions/photolib" _photolib photolib import --mo
expect_completion "later" "$completions/photolib" _photolib photolib import --thumbnails l
expect_completion "" "$completions/photolib" _photolib photolib create --mo
expect_completion "config catalog" "$completions/fotelloctl" _fotelloctl fotelloctl c
expect_completion "list add remove" "$completions/fotelloctl" _fotelloctl fotelloctl auto ""
expect_completion "--selection --album" "$completions/fotelloctl" _fotelloctl fotelloctl auto add PEER --
echo "installed and checked under $prefix"
