# bash completion for kavlen-cli: commands, options, anchor names, bit depths and file names.

# Files whose names end in one of the extensions in pattern (a|b|c, lower or upper case), and
# folders to walk into; any file when pattern is empty.
_kavlen_cli_files() {
  local cur=$1 pattern=$2
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  if [[ -n $pattern ]]; then
    COMPREPLY+=($(compgen -d -- "$cur"))
    local extglob_was_set=0
    shopt -q extglob && extglob_was_set=1
    shopt -s extglob
    COMPREPLY+=($(compgen -f -X "!*.@($pattern|${pattern^^})" -- "$cur"))
    ((extglob_was_set)) || shopt -u extglob
  else
    COMPREPLY+=($(compgen -f -- "$cur"))
  fi
}

_kavlen_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # --option=value arrives as "--option" "=" "value" when '=' breaks words.
  if [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=""
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()

  local images='png|jpg|jpeg|gif|tif|tiff|webp|heic|heif|avif|bmp|ppm|pgm|pbm|pnm'
  local key_options='--key --key-file --no-key'
  local command="" word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $word in
      protect | reveal | embed | extract | info | capacity | analyze | trace) command=$word; break ;;
    esac
  done

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W 'protect reveal embed extract info capacity analyze trace
      -h --help --version' -- "$cur"))
    return
  fi

  case $prev in
    --anchor)
      COMPREPLY=($(compgen -W 'top_left top_center top_right center_left center center_right
        bottom_left bottom_center bottom_right' -- "$cur"))
      return ;;
    --bits)
      local depths='1 2 3 4'
      [[ $command == reveal ]] && depths+=' auto'
      COMPREPLY=($(compgen -W "$depths" -- "$cur"))
      return ;;
    --max-dim)
      COMPREPLY=($(compgen -W '0 1024' -- "$cur"))
      return ;;
    --fill)
      COMPREPLY=($(compgen -W '25 50 100' -- "$cur"))
      return ;;
    --key | --author | --note | --mark-id)
      return ;;
    --key-file | --mark-key-file)
      [[ -z $cur || $cur == - ]] && COMPREPLY=(-)
      _kavlen_cli_files "$cur" ""
      return ;;
    --secret | --watermark)
      _kavlen_cli_files "$cur" "$images"
      return ;;
    -o | --output)
      if [[ $command == protect ]]; then
        _kavlen_cli_files "$cur" pdf
      else
        _kavlen_cli_files "$cur" png
      fi
      return ;;
  esac

  if [[ $cur == -* ]]; then
    local options='-h --help'
    local writing="-o --output $key_options -q --quiet -v --verbose"
    case $command in
      protect)
        options+=" $writing --secret --watermark --anchor --bits --no-auto-fit --no-gray
          --max-dim --author --note --allow-ai-training --verify --json --stealth --exact-secret
          --fill --mark --mark-id --mark-key-file" ;;
      reveal) options+=" $writing --bits --search --json" ;;
      embed) options+=" $writing --bits --fit --gray --stealth --exact-secret --fill --mark
        --mark-id --mark-key-file" ;;
      extract) options+=" $writing --bits" ;;
      info) options+=" --json" ;;
      capacity) options+=" --bits --max-dim --secret --no-gray --fill --json" ;;
      analyze) options+=" --json" ;;
      trace) options+=" $key_options --mark-key-file --json" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  case $command in
    reveal) _kavlen_cli_files "$cur" pdf ;;
    analyze | trace) _kavlen_cli_files "$cur" "pdf|$images" ;;
    *) _kavlen_cli_files "$cur" "$images" ;;
  esac
}

complete -F _kavlen_cli kavlen-cli
