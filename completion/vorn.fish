# Fish completion for vorn, as the bash one does it: its options, the keywords of --follow (only
# joined with "="), the running processes' IDs with their command names for --pid, file names
# for operands, and nothing
# where a count or an interval is expected. Long options may be abbreviated, as vorn allows.
# Installed as share/fish/vendor_completions.d/vorn.fish, where fish looks for it.

# The IDs of the running processes, each with its command name as its description, as fish's own
# completion of process IDs gives them: from ps, or from /proc where there is no ps.
function __vorn_pids
    if command -q ps
        ps -A -o pid= -o comm= 2>/dev/null | string trim | string replace -r '^(\d+)\s+' '$1\t'
        return
    end
    for pid in (string replace -rf '^/proc/([0-9]+)$' '$1' /proc/*)
        set -l name
        # A process that has just ended has no name left to read.
        test -r /proc/$pid/comm; and read name </proc/$pid/comm
        printf '%s\t%s\n' $pid $name
    end
end

# The long option that a word names, in full or as a unique abbreviation; nothing otherwise.
function __vorn_long_option
    set -l names bytes follow glob lines max-unchanged-stats pid quiet retry silent \
        sleep-interval verbose with-filename help version
    string match -qr -- '^--[^-]' $argv[1]; or return 1
    set -l word (string replace -r '^--' '' -- $argv[1])
    set -l found
    for name in $names
        if test "$name" = "$word"
            echo $name
            return 0
        end
        string match -q -- "$word*" $name; and set -a found $name
    end
    test (count $found) -eq 1; and echo $found
end

# True when the word being completed is the argument of the option $argv[1] (the full name),
# joined with "=" (then the option's part is printed) or, when $argv[2] is "next", the word
# after it.
function __vorn_argument_of
    set -l token (commandline -ct)
    if string match -qr -- '^--[^=]+=' $token
        set -l option (string split -m1 = -- $token)[1]
        set -l name (__vorn_long_option $option)
        test "$name" = $argv[1]; and echo $option; and return 0
        return 1
    end
    test "$argv[2]" = next; or return 1
    set -l words (commandline -opc)
    test (count $words) -ge 2; or return 1
    set -l name (__vorn_long_option $words[-1])
    test "$name" = $argv[1]
end

# The argument of --follow is optional and taken only after "=": a separate word is a file.
function __vorn_follow_keywords
    set -l option (__vorn_argument_of follow)
    printf '%s\n' $option=descriptor $option=name
end

function __vorn_pid_candidates
    set -l option (__vorn_argument_of pid next)
    if test -n "$option"
        printf "$option=%s\n" (__vorn_pids)
    else
        __vorn_pids
    end
end

complete -c vorn -s c -l bytes -x -d 'Output the last K bytes, or from the Kth with +K'
complete -c vorn -s f -d 'Output appended data as the file grows'
complete -c vorn -l follow -d 'Output appended data as the file grows'
complete -c vorn -f -n '__vorn_argument_of follow' -a '(__vorn_follow_keywords)' \
    -d 'How to follow'
complete -c vorn -s F -d 'Same as --follow=name --retry'
complete -c vorn -l glob -r -F -d 'Also take the files whose names match PATTERN, and later ones'
complete -c vorn -s n -l lines -x -d 'Output the last K lines, or from the Kth with +K'
complete -c vorn -l max-unchanged-stats -x \
    -d 'With --follow=name, reopen a file unchanged after N polls'
complete -c vorn -l pid -x -a '(__vorn_pids)' -d 'With -f, end after process PID has ended'
# fish itself knows only the full name; these are the abbreviations.
complete -c vorn -f -n '__vorn_argument_of pid next' -a '(__vorn_pid_candidates)' \
    -d 'Process ID'
complete -c vorn -s q -l quiet -d 'Never output headers giving file names'
complete -c vorn -l silent -d 'Never output headers giving file names'
complete -c vorn -l retry -d 'Keep trying to open a file if it is inaccessible'
complete -c vorn -s s -l sleep-interval -x -d 'With -f, wait about N seconds between polls'
complete -c vorn -s v -l verbose -d 'Always output headers giving file names'
complete -c vorn -s H -l with-filename -d 'Start every output line with the name of its file'
complete -c vorn -l help -d 'Display the help and exit'
complete -c vorn -l version -d 'Output version information and exit'
# Counts and intervals after an abbreviated option: nothing, not file names.
for option in bytes lines max-unchanged-stats sleep-interval
    complete -c vorn -f -n "__vorn_argument_of $option next"
end
