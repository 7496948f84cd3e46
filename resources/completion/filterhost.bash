# bash completion for filterhost, the command-line host of the Tallowmere filters.
_filterhost() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -n = || return
  else
    cur="${COMP_WORDS[COMP_CWORD]}"; prev="${COMP_WORDS[COMP_CWORD-1]}"
    words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD
  fi
  local commands="apply batch info preset dialog catalogue about convert version help"
  if [ "$cword" -eq 1 ]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command="${words[1]}"

  # Values of the options that take one.
  case "$prev" in
    --plugin)
      COMPREPLY=($(compgen -W "velvet-hue grain-wreck" -- "$cur"))
      local IFS=$'\n'
      COMPREPLY+=($(compgen -f -X '!*.@(so|8bf)' -- "$cur") $(compgen -d -- "$cur"))
      return ;;
    --in|--out|--mask|--script|--presets|--out-dir|--screenshot|--box-screenshot)
      local IFS=$'\n'
      if [ "$prev" = --out-dir ] || [ "$prev" = --presets ]; then
        COMPREPLY=($(compgen -d -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      return ;;
    --preset)
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -X '!*.@(q04|q06|Q04|Q06)' -- "$cur") $(compgen -d -- "$cur"))
      return ;;
    --depth) COMPREPLY=($(compgen -W "8 16 32" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "png jpg tif pam" -- "$cur")); return ;;
    --compress) COMPREPLY=($(compgen -W "none deflate lzw" -- "$cur")); return ;;
    --param)
      COMPREPLY=($(compgen -W "gamma= hue= saturation= luminance= vibrance= colors= radius= coarseness= range= sharpen=" -- "$cur"))
      compopt -o nospace 2>/dev/null
      return ;;
    --glue)
      COMPREPLY=($(compgen -W "normal difference lighten darken add subtract multiply screen overlay exclusion color luminance saturation hue dodge burn" -- "$cur"))
      return ;;
    --quality|--jobs) return ;;
  esac

  local options=""
  case "$command" in
    apply) options="--plugin --in --out --preset --param --glue --mask --gray --depth --last
      --force --compress --uncompressed --quality --strip --format --json --quiet --help" ;;
    batch) options="--plugin --out-dir --jobs --format --skip-existing --recursive --preset
      --param --glue --gray --depth --quality --strip --compress --force --quiet --help" ;;
    info) options="--json --help" ;;
    preset)
      if [ "$cword" -eq 2 ]; then
        COMPREPLY=($(compgen -W "show thumbnail" -- "$cur")); return
      fi
      options="--json --help" ;;
    dialog) options="--plugin --in --script --out --gray --depth --json --host-lacks --help" ;;
    catalogue) options="--plugin --presets --out --json --help" ;;
    convert) options="--depth --gray --rgb --compress --uncompressed --help" ;;
    about) options="--help" ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -F _filterhost filterhost
