#!/bin/bash
# The bash completion of vorn, in a real bash: load the completion file, set COMP_WORDS and
# COMP_CWORD as bash would, call the completion function and compare COMPREPLY.
# Run as: bash --norc completion_test.sh COMPLETION_FILE
set -u

completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
failures=0
cases=0

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-completion.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir beta
touch alpha.log 'alpha two.log' -- -dash k=v.txt

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: cannot load $completion"; exit 1; }

cases=$((cases + 1))
registered=$(complete -p vorn 2>&1)
if [[ $registered != 'complete -F _vorn vorn' ]]; then
    echo "FAIL: vorn is registered as: $registered"
    failures=$((failures + 1))
fi

# compopt records what the completion asks for, as bash would apply it to the line.
compopt_calls=
compopt() { compopt_calls+=" $*"; }

# check EXPECTED WORD...: completes the last WORD of the command line made of the WORDs.
# EXPECTED lists the candidates, separated by "|", in any order; "" expects none.
check() {
    local expected=$1
    shift
    cases=$((cases + 1))
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    local err
    err=$(_vorn 2>&1 >/dev/null)
    _vorn 2>/dev/null
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
    want=$(tr '|' '\n' <<<"$expected" | LC_ALL=C sort)
    if [[ $got != "$want" || -n $err ]]; then
        echo "FAIL: completing [$*] (COMP_WORDBREAKS has '=': $splits)"
        echo "  expected: $(tr '\n' '|' <<<"$want")"
        echo "  got:      $(tr '\n' '|' <<<"$got")"
        [[ -n $err ]] && echo "  stderr:   $err"
        failures=$((failures + 1))
    fi
}

# check_pids BEFORE WORD...: completing the last WORD must offer process IDs, each after the
# text BEFORE, among them this shell's own, and nothing else; every candidate must begin with
# the text of the last WORD that it replaces.
check_pids() {
    local before=$1
    shift
    cases=$((cases + 1))
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _vorn 2>/dev/null
    # A lone "=" is a word of its own, of which nothing is replaced.
    local reply own=no bad= last=${!#}
    [[ $last == = ]] && last=
    for reply in "${COMPREPLY[@]}"; do
        [[ $reply == "$before$$" ]] && own=yes
        [[ $reply == "$before"+([0-9]) && $reply == "$last"* ]] || bad+=" [$reply]"
    done
    if [[ $own != yes || -n $bad ]]; then
        echo "FAIL: completing [$*] (COMP_WORDBREAKS has '=': $splits)"
        echo "  expected the process IDs after '$before', among them $$"
        echo "  got ${#COMPREPLY[@]} candidates; not process IDs:${bad:- none}"
        failures=$((failures + 1))
    fi
}
shopt -s extglob
first_digit=${$:0:1}

# By default "=" breaks words: bash hands "--follow=n" over as "--follow", "=", "n" and
# replaces only the "n".
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
splits=yes
check '--follow' vorn --fol
check '--follow' vorn --follow
check 'name' vorn --follow = n
check 'descriptor|name' vorn --follow =
check 'descriptor' vorn -q --follow = de
check '' vorn --follow = x
check '' vorn --follow = N
check 'v.txt' vorn k = v
check 'name' vorn --fol = na
check 'descriptor|name' vorn --f =

# A pattern of --glob starts as a file name does, joined with "=" or as the next word, also
# after an abbreviation; after the pattern come operands.
check 'alpha.log|alpha two.log' vorn --glob = al
check 'alpha.log|alpha two.log|beta|-dash|k=v.txt' vorn --glob =
check 'beta' vorn --gl = be
check 'v.txt' vorn --glob = k = v
check 'alpha.log|alpha two.log' vorn --glob al
check 'alpha.log|alpha two.log' vorn -F --gl al
check 'alpha.log|alpha two.log|beta|-dash|k=v.txt' vorn --glob ''
check 'alpha.log|alpha two.log' vorn --glob '*.log' al
check 'alpha.log|alpha two.log' vorn --glob = '*.log' al

# Options that take a number: nothing, whether the number is joined with "=" or follows.
check '' vorn --lines =
check '' vorn --lines = 1
check '' vorn --bytes =
check_pids '' vorn --pid =
check_pids '' vorn --pid = "$first_digit"
check_pids '' vorn --p = "$first_digit"
check '' vorn --sleep-interval = 0.
check '' vorn --max-unchanged-stats =
check '' vorn -n ''
check '' vorn -n al
check '' vorn -c ''
check '' vorn -s ''
check '' vorn -fn ''
check '' vorn -qvc ''
check '' vorn -Hn ''
check '' vorn alpha.log --lines ''
check '' vorn --bytes ''
check_pids '' vorn --pid ''
check_pids '' vorn -f --pid "$first_digit"
check '' vorn --sleep-interval ''
check '' vorn --max-unchanged-stats ''
check '' vorn --lin ''
check '' vorn --sl ''
check '' vorn --max ''
check_pids '' vorn --p "$first_digit"
check '' vorn --pid 1x

# File operands, also after options whose argument is in the same word, after --follow
# without "=" (whose argument is optional), and after "--".
check 'alpha.log|alpha two.log' vorn al
check 'alpha.log|alpha two.log' vorn -n 5 al
check 'alpha.log|alpha two.log' vorn -n5 al
check 'alpha.log|alpha two.log' vorn --follow al
check 'alpha.log|alpha two.log' vorn --fol al
check 'alpha.log|alpha two.log' vorn --retry al
check 'alpha.log|alpha two.log' vorn --s al
check 'alpha.log|alpha two.log' vorn -f -s 0.5 al
check 'alpha.log|alpha two.log' vorn -20 al
check 'alpha.log|alpha two.log|beta|-dash|k=v.txt' vorn ''
check 'beta' vorn be
check '-dash' vorn -- -d
check '-dash' vorn -n 3 -- -
check '' vorn nosuch

# Short options, one at a time.
check '-c|-f|-F|-H|-n|-q|-s|-v' vorn -
check '-H' vorn -H
check '-F' vorn -F
check '-f' vorn -q -f
check '' vorn -fn

# Long options, with "=" for those that take an argument; the two hidden ones are not offered.
check '--bytes=|--follow|--glob=|--lines=|--max-unchanged-stats=|--pid=|--quiet|--retry|--silent|--sleep-interval=|--verbose|--with-filename|--help|--version' vorn --
check '--glob=' vorn --g
check '--lines=' vorn --l
check '--silent|--sleep-interval=' vorn --s
check '--verbose|--version' vorn --ver
check '--with-filename' vorn --w
check '' vorn -Hn
check '--retry' vorn -f --re
check '' vorn ---d

# A lone candidate that ends in "=" gets no blank after it; --follow, whose argument is
# optional and taken only after "=", gets one.
# check_nospace YES_OR_NO WORD...: whether completing the last WORD asks for no blank.
check_nospace() {
    local want=$1
    shift
    cases=$((cases + 1))
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    compopt_calls=
    _vorn 2>/dev/null
    local got=no
    [[ $compopt_calls == *'-o nospace'* ]] && got=yes
    if [[ $got != "$want" ]]; then
        echo "FAIL: completing [$*]: no blank after it: expected $want, got $got (${COMPREPLY[*]})"
        failures=$((failures + 1))
    fi
}
check_nospace yes vorn --l
check_nospace yes vorn --pi
check_nospace yes vorn --gl
check_nospace no vorn --fo
check_nospace no vorn --follow
check_nospace no vorn --ret

# Without "=" in COMP_WORDBREAKS the whole word is handed over and replaced.
COMP_WORDBREAKS=$' \t\n"\'><;|&(:'
splits=no
check '--follow=name' vorn --follow=n
check '--follow=descriptor|--follow=name' vorn --follow=
check '' vorn --follow=x
check '' vorn --lines=
check_pids '--pid=' vorn --pid="$first_digit"
check_pids '--pid=' vorn --pid=
check_pids '--pi=' vorn --pi=
check '' vorn --sleep-interval=
check 'k=v.txt' vorn k=v
check '--glob=alpha.log|--glob=alpha two.log' vorn --glob=al
check '--gl=beta' vorn --gl=be
check '--glob=k=v.txt' vorn --glob=k=v
check '' vorn --glob=nosuch
check '--fo=descriptor' vorn --fo=d
check '--follow' vorn --fol

echo "$((cases - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
