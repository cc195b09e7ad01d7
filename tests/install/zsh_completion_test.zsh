#!/bin/zsh -f
# The zsh completion of vorn, in a real interactive zsh under a pseudo-terminal: compinit finds
# _vorn in the completion's directory, a line is typed and completed with Tab, and the matches
# that the completion adds are compared. Run as: zsh -f zsh_completion_test.zsh COMPLETION_DIR
emulate -L zsh
setopt extendedglob

completion_dir=${1:a}
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-zsh-completion.XXXXXX") || exit 1
trap 'zpty -d vz 2>/dev/null; rm -rf $work' EXIT
cd $work || exit 1
mkdir beta
touch alpha.log 'alpha two.log' -- -dash k=v.txt
[[ -f $completion_dir/_vorn ]] || { print "FAIL: no _vorn in $completion_dir"; exit 1 }

zmodload zsh/zpty || { print "FAIL: zsh/zpty cannot be loaded"; exit 1 }
# Every match the completion adds is printed between markers as well as added, and so is the
# text shown for it where it has one of its own (-d).
zpty vz "TERM=xterm HOME=$work ZDOTDIR=$work zsh -f -i"
zpty -w vz "PS1='' PS2='' RPS1=''; unsetopt zle_bracketed_paste 2>/dev/null; fpath=($completion_dir \$fpath)"
zpty -w vz "autoload -Uz compinit && compinit -u -D"
zpty -w vz 'compadd() { if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi; local -a m; builtin compadd -O m "$@"; local x; for x in $m; print -r -- "<m>$x</m>"; local d=${@[(i)-d]}; if (( d < $# )); then for x in ${(P)@[d+1]}; print -r -- "<d>$x</d>"; fi; builtin compadd "$@"; }'
# No listing, no menu and no question: the matches are read from the markers alone.
zpty -w vz "unsetopt auto_list auto_menu list_beep beep; zstyle ':completion:*' menu no"
# Tab completes, then prints the line as completed and an end mark: the line is cleared only once
# the completion is over, since keys typed ahead of a slow completion can cut it short.
zpty -w vz '_vt_tab() { zle complete-word; print -r -- "<b>$BUFFER</b><e>completed-$((40 + 2))</e>"; }; zle -N _vt_tab; bindkey "^I" _vt_tab'

failures=0
cases=0
serial=0

# complete LINE: sets reply to the matches for the end of LINE, sorted, shown to the texts shown
# for them, and line to the line as completed.
complete_line() {
    serial=$((serial + 1))
    local mark=$((1000 + serial))
    zpty -w -n vz "$1"$'\t'
    local out
    zpty -r vz out "*<e>completed-42</e>*"
    # Clears the line, then prints a mark that its own echo does not contain. CTest's time limit
    # ends a shell that never gets there.
    zpty -w -n vz $'\x15'
    zpty -w vz "print done-\$(($mark - 1))-\$((1 + 1))"
    local rest
    zpty -r vz rest "*done-$((mark - 1))-2*"
    reply=(${(ou)${(M)${(f)out}:#*<m>*}//(#b)*<m>(*)<\/m>*/$match[1]})
    shown=(${(M)${(f)out}:#*<d>*})
    shown=(${shown//(#b)*<d>(*)<\/d>*/$match[1]})
    line=${${(M)${(f)out}:#*<b>*}[-1]}
    line=${${line#*<b>}%%</b>*}
}

# check EXPECTED LINE: EXPECTED lists the matches, separated by "|"; "" expects none.
check() {
    cases=$((cases + 1))
    complete_line "$2"
    local got=${(F)reply}
    local want=${(F)${(ou)${(s:|:)1}}}
    if [[ $got != $want ]]; then
        print -r -- "FAIL: completing [$2]"
        print -r -- "  expected: ${(j:|:)${(f)want}}"
        print -r -- "  got:      ${(j:|:)${(f)got}}"
        failures=$((failures + 1))
    fi
}

# check_pids LINE: process IDs, among them the interactive shell's own, and nothing else; each
# shown with its command name, as zsh's own completion of process IDs shows them.
check_pids() {
    cases=$((cases + 1))
    complete_line "$1"
    local -a pids=($reply)
    if (( ! $#pids )) || [[ -n ${(M)pids:#^[0-9]##} ]] || (( ! ${pids[(I)$shell_pid]} )); then
        print -r -- "FAIL: completing [$1]: expected process IDs with $shell_pid, got: ${(j:|:)pids}"
        failures=$((failures + 1))
    elif (( ! ${shown[(I)*zsh*]} )); then
        print -r -- "FAIL: completing [$1]: no process is shown with its command (zsh, the shell's own), among ${#shown} texts shown"
        failures=$((failures + 1))
    fi
}

# check_line EXPECTED LINE: the line once LINE is completed.
check_line() {
    cases=$((cases + 1))
    complete_line "$2"
    if [[ $line != "$1" ]]; then
        print -r -- "FAIL: completing [$2]: expected the line [$1], got [$line]"
        failures=$((failures + 1))
    fi
}

# The PID of the shell under the terminal, which the completion must offer.
zpty -w vz 'print shell-pid-$$-$((2 + 3))'
zpty -r vz line '*shell-pid-<->-5*'
[[ $line == (#b)*shell-pid-(<->)-5* ]] && shell_pid=$match[1]

check '--follow' 'vorn --fol'
check 'descriptor|name' 'vorn --follow='
check 'name' 'vorn --follow=n'
check '' 'vorn --follow=x'
check 'alpha.log|alpha\ two.log' 'vorn --follow al'
check 'alpha.log|alpha\ two.log' 'vorn al'
check 'alpha.log|alpha\ two.log' 'vorn -n 5 al'
check 'alpha.log|alpha\ two.log' 'vorn -f -s 0.5 al'
check 'alpha.log|alpha\ two.log' 'vorn --retry al'
check 'beta' 'vorn be'
check '-dash' 'vorn -- -d'
check '' 'vorn -n '
check '' 'vorn -c '
check '' 'vorn -s '
check '' 'vorn --lines='
check '' 'vorn --bytes '
check '' 'vorn --sleep-interval='
check '' 'vorn --max-unchanged-stats='
check '--silent|--sleep-interval' 'vorn --s'
check '--verbose|--version' 'vorn --ver'
check '--with-filename' 'vorn --wi'
check 'alpha.log|alpha\ two.log' 'vorn -H al'
check '--retry' 'vorn -f --re'
check '' 'vorn ---d'
# A pattern of --glob starts as a file name does, joined with "=" or as the next word, also
# after an abbreviation; after the pattern come operands.
check '--glob' 'vorn --gl'
check 'alpha.log|alpha\ two.log' 'vorn --glob=al'
check 'alpha.log|alpha\ two.log' 'vorn --glob al'
check 'alpha.log|alpha\ two.log' 'vorn --gl=al'
check 'alpha.log|alpha\ two.log' 'vorn -F --gl al'
check 'beta' 'vorn --glob=be'
check 'alpha.log|alpha\ two.log' 'vorn --glob=\*.log al'
check_pids 'vorn --pid='
check_pids 'vorn --pid '
check_pids 'vorn -f --pid='
# An abbreviated option is known by its argument, as vorn knows it.
check '' 'vorn --lin '
check '' 'vorn --sl '
check '' 'vorn --lin='
check 'alpha.log|alpha\ two.log' 'vorn --lin 5 al'
check 'alpha.log|alpha\ two.log' 'vorn --max 3 --fol al'
check 'name' 'vorn --fo=n'
check_pids 'vorn --pi '
check_pids 'vorn --pi='
# --follow takes its keyword only after "=": alone it is ended with a blank like any option
# without an argument; an option whose argument may be the next word ends in "=".
check_line 'vorn --follow ' 'vorn --fol'
check_line 'vorn --follow=name ' 'vorn --follow=n'
check_line 'vorn --retry ' 'vorn --ret'
check_line 'vorn --lines=' 'vorn --lin'
check_line 'vorn --glob=' 'vorn --gl'
check_line 'vorn --glob=alpha.log ' 'vorn --glob=alpha.'

print "$((cases - failures)) passed, $failures failed"
(( failures == 0 ))
