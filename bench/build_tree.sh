# Sourced by the benchmark scripts: where a build tree keeps a program.
# A build puts every executable into BUILD_DIR/bin; a tree built from an older commit (without
# bin/) kept each one in its target's folder (agent/, tools/, bench/), and the scripts that compare
# against such a baseline take either.
#   built BUILD_DIR FOLDER/NAME   prints BUILD_DIR/bin/NAME, or BUILD_DIR/FOLDER/NAME without bin/
built() {
  if [[ -d $1/bin ]]; then
    printf '%s\n' "$1/bin/${2##*/}"
  else
    printf '%s\n' "$1/$2"
  fi
}
