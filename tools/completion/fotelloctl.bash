# bash completion for fotelloctl: its commands, their subcommands and options, and file names.
_fotelloctl() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="config hash catalog password peers scan auto wanted get status"
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]} subcommand=${COMP_WORDS[2]:-}
  local subcommands="" options=""
  case $command in
    config) subcommands="init show set"
            case $subcommand in init) options="--library" ;; esac ;;
    hash) options="--plain" ;;
    catalog) subcommands="show fetch"
             case $subcommand in show) options="--json" ;; fetch) options="--json --password --uuid" ;; esac ;;
    password) subcommands="set-local clear-local set clear" ;;
    peers) options="--watch --wait --decode" ;;
    scan) options="--sax" ;;
    auto) subcommands="list add remove"
          case $subcommand in add) options="--selection --album" ;; esac ;;
    wanted) options="--json" ;;
    get) options="--password --uuid -o" ;;
    status) options="--password --uuid" ;;
  esac
  if ((COMP_CWORD == 2)) && [[ -n $subcommands ]]; then
    COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
    return
  fi
  if [[ $command == config && $subcommand == set ]] && ((COMP_CWORD == 3)); then
    COMPREPLY=($(compgen -W "iPhotoLibraryPath tzLogLevel statusItemVisible autoLaunchIPhoto minFreeDiskSpaceGB
                              passwordRequired readTimeoutSeconds useSAXParser" -- "$cur"))
    return
  fi
  case $prev in
    --library|-o) COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
    --password|--uuid|--wait|--selection|--album|--decode) COMPREPLY=(); return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  case $command in
    hash|catalog|scan) COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null ;;
    *) COMPREPLY=() ;;
  esac
}
complete -F _fotelloctl fotelloctl
