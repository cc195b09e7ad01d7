#!/bin/bash
# The fish completion of vorn, in a real fish: the completion file is loaded and fish's own
# "complete -C" lists the candidates for a command line, which are compared without their
# descriptions. Run as: bash fish_completion_test.sh COMPLETION_FILE
set -u

completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
failures=0
cases=0

command -v fish >/dev/null 2>&1 || { echo "FAIL: fish is needed by this test (Debian package: fish)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-fish-completion.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir beta
touch alpha.log 'alpha two.log' -- -dash k=v.txt

# The candidates fish offers for the command line $1, one a line, sorted.
candidates() {
    HOME=$work XDG_CONFIG_HOME=$work fish --no-config -c \
        'source $argv[1]; and complete -C $argv[2]' "$completion" "$1" 2>"$work/stderr" |
        cut -f1 | LC_ALL=C sort
}

# The candidates for the command line $1 with their descriptions, as fish prints them.
described() {
    HOME=$work XDG_CONFIG_HOME=$work fish --no-config -c \
        'source $argv[1]; and complete -C $argv[2]' "$completion" "$1" 2>"$work/stderr"
}

# check EXPECTED LINE: EXPECTED lists the candidates, separated by "|"; "" expects none.
check() {
    cases=$((cases + 1))
    local got want
    got=$(candidates "$2")
    want=$(tr '|' '\n' <<<"$1" | LC_ALL=C sort)
    if [[ $got != "$want" || -s $work/stderr ]]; then
        echo "FAIL: completing [$2]"
        echo "  expected: $(tr '\n' '|' <<<"$want")"
        echo "  got:      $(tr '\n' '|' <<<"$got")"
        [[ -s $work/stderr ]] && echo "  stderr:   $(cat "$work/stderr")"
        failures=$((failures + 1))
    fi
}

# check_pids BEFORE LINE: process IDs, each after the text BEFORE, among them the PID of a
# process started for the test, described by its command name as fish's own completion of
# process IDs describes it, and nothing else.
sleep 300 &
sleeper=$!
trap 'kill $sleeper 2>/dev/null; rm -rf "$work"' EXIT
check_pids() {
    cases=$((cases + 1))
    local got own=no bad= c
    got=$(candidates "$2")
    while IFS= read -r c; do
        [[ $c == "$1$sleeper" ]] && own=yes
        [[ $c =~ ^"$1"[0-9]+$ ]] || bad+=" [$c]"
    done <<<"$got"
    local name
    name=$(described "$2" | awk -F '\t' -v c="$1$sleeper" '$1 == c { print $2 }')
    if [[ $own != yes || -n $bad || $name != sleep || -s $work/stderr ]]; then
        echo "FAIL: completing [$2]: expected process IDs after '$1', among them $sleeper (sleep)"
        echo "  not process IDs:${bad:- none}; $sleeper is described as '$name'"
        [[ -s $work/stderr ]] && echo "  stderr:   $(cat "$work/stderr")"
        failures=$((failures + 1))
    fi
}

check '--follow' 'vorn --fol'
check '--follow=descriptor|--follow=name' 'vorn --follow='
check '--follow=name' 'vorn --follow=n'
check '--fo=descriptor' 'vorn --fo=d'
check '' 'vorn --follow=x'
check 'alpha.log|alpha two.log' 'vorn --follow al'
check 'alpha.log|alpha two.log' 'vorn al'
check 'alpha.log|alpha two.log' 'vorn -n 5 al'
check 'alpha.log|alpha two.log' 'vorn -f -s 0.5 al'
check 'alpha.log|alpha two.log' 'vorn --retry al'
check 'alpha.log|alpha two.log' 'vorn --s al'
check 'beta/' 'vorn be'
check '-dash' 'vorn -- -d'
check '' 'vorn -n '
check '' 'vorn -c '
check '' 'vorn -s '
check '' 'vorn --lines='
check '' 'vorn --bytes '
check '' 'vorn --lin '
check '' 'vorn --sleep-interval='
check '' 'vorn --max '
check '--silent|--sleep-interval' 'vorn --s'
check '--verbose|--version' 'vorn --ver'
check '--with-filename' 'vorn --wi'
check 'alpha.log|alpha two.log' 'vorn -H --with-filename al'
check '--retry' 'vorn -f --re'
# A pattern of --glob starts as a file name does, joined with "=" or as the next word, also
# after an abbreviation; after the pattern come operands.
check '--glob' 'vorn --gl'
check '--glob=alpha.log|--glob=alpha two.log' 'vorn --glob=al'
check '--glob=-dash' 'vorn --glob=-'
check '--gl=alpha.log|--gl=alpha two.log' 'vorn --gl=al'
check 'alpha.log|alpha two.log' 'vorn --glob al'
check 'alpha.log|alpha two.log' 'vorn -F --gl al'
check 'beta/' 'vorn --glob be'
check 'alpha.log|alpha two.log' 'vorn --glob "*.log" al'
check '--pid' 'vorn --pi'
check '' 'vorn ---d'
check_pids '--pid=' 'vorn --pid='
check_pids '' 'vorn --pid '
check_pids '' 'vorn --p '
check_pids '--pi=' 'vorn -f --pi='

echo "$((cases - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
