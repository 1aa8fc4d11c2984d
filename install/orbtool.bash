# bash completion for orbtool. The subcommands and options come from the program's own --help at
# each level, so the completion follows the orbtool it completes; other words complete as files.
_orbtool_subcommands() {
  sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p'
}

_orbtool_options() {
  sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n'
}

_orbtool() {
  local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]}
  local -a path=()
  local help word i
  help=$("$program" --help 2>/dev/null) || return 0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -* ]] && continue
    if _orbtool_subcommands <<<"$help" | grep -qxF -- "$word"; then
      path+=("$word")
      help=$("$program" "${path[@]}" --help 2>/dev/null) || return 0
    fi
  done
  local words
  if [[ ${COMP_WORDS[COMP_CWORD-1]} == --bank || ${COMP_WORDS[COMP_CWORD-1]} == --patches ]]; then
    # A bank or patch map is a file or the bundled one.
    COMPREPLY=($(compgen -W default -- "$cur") $(compgen -f -- "$cur"))
    return 0
  fi
  if [[ ${COMP_WORDS[COMP_CWORD-1]} == --out-dir ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
    return 0
  fi
  if [[ $cur == -* ]]; then
    words=$(_orbtool_options <<<"$help")
  else
    words=$(_orbtool_subcommands <<<"$help")
  fi
  # Nothing offered falls back to file names (complete -o default).
  COMPREPLY=($(compgen -W "$words" -- "$cur"))
}

complete -o default -F _orbtool orbtool
