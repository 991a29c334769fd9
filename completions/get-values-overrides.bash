# bash completion for get-values-overrides                                  -*- shell-script -*-
#
# The candidates come from the program itself: "get-values-overrides __completeNoDesc WORDS..."
# prints one per line, then ":" and a directive number (bits: 1 error, 2 no space after the word,
# 4 no file names, 8 filter by extension, 16 directories only, 32 keep the order).
# Installed as share/bash-completion/completions/get-values-overrides; or source it from ~/.bashrc.

# Sets words and cword like COMP_WORDS and COMP_CWORD, but with the words that bash split at "="
# or ":" (both are in COMP_WORDBREAKS) joined again, so that "--chart=we" stays one word.
__get_values_overrides_words() {
  local line=${COMP_LINE:0:COMP_POINT} word rest i glued
  words=()
  cword=0
  for ((i = 0; i <= COMP_CWORD && i < ${#COMP_WORDS[@]}; i++)); do
    word=${COMP_WORDS[i]}
    rest=${line#"${line%%[![:space:]]*}"}
    glued=0
    if ((i > 0)) && [[ ${#rest} -eq ${#line} ]]; then
      [[ $word == [=:] || ${words[cword]} == *[=:] ]] && glued=1
    fi
    line=${rest#"$word"}
    if ((glued)); then
      words[cword]+=$word
    else
      ((i > 0)) && ((cword++))
      words[cword]=$word
    fi
  done
  # The cursor after a blank starts a new, empty word.
  ((COMP_CWORD >= ${#COMP_WORDS[@]})) && words[++cword]=
  return 0
}

_get_values_overrides() {
  local words cword cur value prefix program out directive line
  local -a candidates=()
  COMPREPLY=()
  __get_values_overrides_words
  cur=${words[cword]}

  program=${words[0]}
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  out=$("$program" __completeNoDesc "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0
  directive=${out##*:}
  out=${out%:*}
  [[ $directive =~ ^[0-9]+$ ]] || return 0
  ((directive & 1)) && return 0
  while IFS= read -r line; do
    [[ -n $line ]] && candidates+=("$line")
  done <<<"$out"

  # After "--chart=" or "-c=" the program answers with values alone; else with whole words.
  value=$cur
  [[ $cur == -*=* ]] && value=${cur#*=}
  # Bash replaces only the part after the last "=" or ":" of the word, so that much of the
  # candidates goes.
  prefix=
  [[ $value == *[=:]* ]] && prefix=${value%"${value##*[=:]}"}

  if ((directive & 16)); then
    compopt -o filenames 2>/dev/null || true
    local dir
    while IFS= read -r dir; do
      COMPREPLY+=("${dir#"$prefix"}")
    done < <(compgen -d -- "$value")
    return 0
  fi
  if ((directive & 8)); then
    local ext
    compopt -o filenames 2>/dev/null || true
    for ext in "${candidates[@]}"; do
      while IFS= read -r line; do
        COMPREPLY+=("${line#"$prefix"}")
      done < <(compgen -f -X "!*.$ext" -- "$value")
    done
    return 0
  fi
  ((directive & 2)) && { compopt -o nospace 2>/dev/null || true; }
  ((directive & 32)) && { compopt -o nosort 2>/dev/null || true; }

  # Matched by hand and quoted with printf %q: the names come from the file system, and compgen -W
  # would expand them.
  local candidate quoted
  for candidate in "${candidates[@]}"; do
    [[ $candidate == "$value"* ]] || continue
    candidate=${candidate#"$prefix"}
    printf -v quoted '%q' "$candidate"
    COMPREPLY+=("$quoted")
  done
  if ((${#COMPREPLY[@]} == 0 && (directive & 4) == 0)); then
    compopt -o filenames 2>/dev/null || true
    while IFS= read -r line; do
      COMPREPLY+=("${line#"$prefix"}")
    done < <(compgen -f -- "$value")
  fi
  return 0
}

complete -F _get_values_overrides get-values-overrides
