#!/usr/bin/env bash
# Checks the manual pages and shell completions that the build wrote from
# the programs' help tables: the bash scripts parse and complete commands,
# options, choices and files; the zsh and fish ones parse (when the shells
# are installed) and fish completes; the manual page names every command and
# option that --help names, and man renders it without a warning.
#   tests/help_formats_test.sh VARKESTROLIUM_C BUILD_FOLDER
set -euo pipefail
companion=$(realpath "$1")
build=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "help_formats_test: $*" >&2; exit 1; }
skipped=()

for program in varkestrolium_c varkestrolium_d; do
  for file in "$build/man/$program.1" "$build/completions/bash/$program" \
              "$build/completions/zsh/_$program" "$build/completions/fish/$program.fish"; do
    [ -s "$file" ] || fail "$file is missing or empty"
  done
  bash -n "$build/completions/bash/$program" || fail "$program's bash completion does not parse"
  if command -v zsh >/dev/null; then
    zsh -n "$build/completions/zsh/_$program" || fail "$program's zsh completion does not parse"
  fi
  if command -v fish >/dev/null; then
    fish -n "$build/completions/fish/$program.fish" || fail "$program's fish completion does not parse"
  fi
done
command -v zsh >/dev/null || skipped+=("zsh (not installed)")
command -v fish >/dev/null || skipped+=("fish (not installed)")

# Completion with bash, in a folder holding one file.
cd "$work"
touch rom.smc
bash_completes() {  # bash_completes PROGRAM LINE: the words offered at its end
  bash -c '
    source "$1"
    COMP_LINE=$2 COMP_POINT=${#2}
    read -r -a COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "_$3"
    echo "${COMPREPLY[*]}"' _ "$build/completions/bash/$1" "$2" "$1"
}
check_bash() {  # check_bash PROGRAM LINE EXPECTED
  local got
  got=$(bash_completes "$1" "$2")
  [ "$got" = "$3" ] || fail "bash: '$2<TAB>' offers '$got', not '$3'"
}
check_bash varkestrolium_c "varkestrolium_c ti" "tiles"
check_bash varkestrolium_c "varkestrolium_c text " "dump insert find"
check_bash varkestrolium_c "varkestrolium_c text insert --gr" "--greedy"
check_bash varkestrolium_c "varkestrolium_c text dump r" "rom.smc"
check_bash varkestrolium_c "varkestrolium_c tiles --b" "--bpp"
check_bash varkestrolium_c "varkestrolium_c tiles --bpp " "1 2 4 8 m7"
check_bash varkestrolium_c "varkestrolium_c insert -f --map " "lorom hirom exlorom exhirom"
check_bash varkestrolium_c "varkestrolium_c info --copier-header " "yes no"
check_bash varkestrolium_c "varkestrolium_c tiles r" "rom.smc"
check_bash varkestrolium_c "varkestrolium_c tiles rom.smc " ""              # ADDRESS
check_bash varkestrolium_c "varkestrolium_c tiles rom.smc \$C2:DBA3 --width 8 r" "rom.smc"
check_bash varkestrolium_c "varkestrolium_c scan --range 0 end r" "rom.smc"
check_bash varkestrolium_c "varkestrolium_c tiles --palette r" "rom.smc"
check_bash varkestrolium_c "varkestrolium_c te" "text"                      # a command of two words
check_bash varkestrolium_c "varkestrolium_c text f" "find"
check_bash varkestrolium_c "varkestrolium_c text find --wr" "--write-table"
check_bash varkestrolium_c "varkestrolium_c text find r" "rom.smc"
check_bash varkestrolium_c "varkestrolium_c text find rom.smc " ""          # WORD
check_bash varkestrolium_d "varkestrolium_d r" "rom.smc"
check_bash varkestrolium_d "varkestrolium_d rom.smc out.bin " ""

if command -v fish >/dev/null; then
  fish_completes() {  # the words fish offers at the end of LINE, sorted, without descriptions
    fish -c 'source $argv[1]; complete -C $argv[2]' "$build/completions/fish/$1.fish" "$2" |
      cut -f1 | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
  }
  [ "$(fish_completes varkestrolium_c "varkestrolium_c ti")" = tiles ] || fail "fish does not complete 'ti'"
  [ "$(fish_completes varkestrolium_c "varkestrolium_c tiles --b")" = --bpp ] || fail "fish does not complete '--b'"
  [ "$(fish_completes varkestrolium_c "varkestrolium_c text insert --gr")" = --greedy ] ||
    fail "fish does not complete a two-word command's options"
  [ "$(fish_completes varkestrolium_c "varkestrolium_c tiles --map ")" = "exhirom exlorom hirom lorom" ] ||
    fail "fish does not complete --map's choices"
  [ "$(fish_completes varkestrolium_c "varkestrolium_c text ")" = "dump find insert" ] || fail "fish does not complete 'text '"
  [ "$(fish_completes varkestrolium_c "varkestrolium_c text find --wr")" = --write-table ] ||
    fail "fish does not complete 'text find --wr'"
fi

# The manual page names every command and option that --help names.
man_page=$build/man/varkestrolium_c.1
# A name is the first 12 columns after the indent: "text dump" is one.
commands=$("$companion" --help | awk '/^commands:/ { listed = 1; next }
  listed && /^  [a-z]/ { name = substr($0, 3, 12); sub(/ +$/, "", name); sub(/ /, "_", name); print name }')
[ -n "$commands" ] || fail "varkestrolium_c --help lists no commands"
in_man() { grep -qF -- "$1" "$man_page"; }
roff_option() { printf '\\fB%s\\fR' "$(printf '%s' "$1" | sed 's/-/\\-/g')"; }
for command in $commands; do
  command=${command/_/ }
  in_man ".SS $(printf '%s' "$command" | sed 's/-/\\-/g')" || fail "the manual page has no section for $command"
  # shellcheck disable=SC2086 # a two-word command is two arguments
  options=$("$companion" $command --help |
            awk '/^options:/ { listed = 1; next } listed' | grep -oE '^ +(-[a-z], )?--[a-z0-9-]+' |
            grep -oE -- '-[a-z]\b|--[a-z0-9-]+') || fail "varkestrolium_c $command --help lists no options"
  for option in $options; do
    in_man "$(roff_option "$option")" || fail "the manual page does not name $command's $option"
  done
done
for option in --help --version; do
  in_man "$(roff_option "$option")" || fail "the manual page does not name $option"
done

if command -v man >/dev/null && command -v groff >/dev/null; then
  for program in varkestrolium_c varkestrolium_d; do
    warnings=$(man --warnings -l "$build/man/$program.1" 2>&1 >/dev/null) ||
      fail "man cannot render $program.1: $warnings"
    [ -z "$warnings" ] || fail "man warns about $program.1: $warnings"
  done
else
  skipped+=("rendering with man (man or groff not installed)")
fi

if [ ${#skipped[@]} -gt 0 ]; then
  echo "help_formats_test: manual pages and completions work; not checked: ${skipped[*]}"
else
  echo "help_formats_test: manual pages and bash, zsh and fish completions work"
fi
