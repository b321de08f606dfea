# bash completion for photolib: its commands, each command's options, and file names.
_photolib() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="create import thumbnails index album edit remove open current"
  local command="" word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -- ]] && break
    case " $commands " in *" $word "*) command=$word; break ;; esac
  done
  case $prev in
    --thumbnails) COMPREPLY=($(compgen -W "now later" -- "$cur")); return ;;
    --wait) COMPREPLY=(); return ;;
  esac
  if [[ $cur == --thumbnails=* ]]; then
    COMPREPLY=($(compgen -W "now later" -- "${cur#--thumbnails=}"))
    return
  fi
  if [[ $cur == -* ]]; then
    local options="--help --version"
    case $command in
      import) options+=" --move --thumbnails= --wait= --allow-duplicates" ;;
      index) options+=" --allow-duplicates" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return
  fi
  case $command in
    current) COMPREPLY=() ;;
    *) COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null ;;
  esac
}
complete -F _photolib photolib
