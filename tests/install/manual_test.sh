#!/bin/bash
# The manual against the program: every option of the option table in src/vorn/options.cpp
# (short letters and long names, the hidden ones included) has an entry in the options node of
# doc/ombrak.texi and appears in the OPTIONS section of the man page; and the suffix table of
# the counts node lists exactly the suffixes that the built vorn accepts, which are found by
# asking vorn about every candidate: each letter, and each accepted letter followed by a letter
# or by "i" and a letter.
# Run as: bash manual_test.sh SOURCE_DIR VORN MAN_PAGE
set -u

source_dir=$1
vorn=$2
page=$3
failures=0
checks=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

texi=$source_dir/doc/ombrak.texi
options_cpp=$source_dir/src/vorn/options.cpp
for f in "$texi" "$options_cpp" "$vorn" "$page"; do
    [[ -e $f ]] || { echo "FAIL: $f is missing"; exit 1; }
done

# The text of one node of the manual, up to the next node.
node() {
    awk -v name="$1" '$0 == "@node " name { on = 1; next } /^@node / { on = 0 } on' "$texi"
}

# The option table: the long names of long_options and the letters of short_options, less the
# digits, which are no options but the error "option used in invalid context".
long_names=$(sed -n '/^const option long_options\[\] = {/,/^};/p' "$options_cpp" |
    sed -n 's/^ *{"\([^"]*\)",.*/\1/p')
short_letters=$(sed -n 's/^constexpr const char short_options\[\] = "\(.*\)";/\1/p' "$options_cpp" |
    tr -d ':0-9' | fold -w1)
# The table must have been read: it holds every option that --help lists.
help_longs=$("$vorn" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
for name in $help_longs; do
    checks=$((checks + 1))
    grep -qx -- "${name#--}" <<<"$long_names" ||
        fail "--help lists $name, which the option table as read here lacks"
done
checks=$((checks + 1))
[[ $(wc -w <<<"$short_letters") -ge 5 ]] || fail "no short options read from $options_cpp"

options_node=$(node 'vorn options')
man_options=$(MANWIDTH=200 MANPAGER=cat PAGER=cat man -l "$page" 2>/dev/null |
    awk '/^OPTIONS$/ { on = 1; next } /^[A-Z]/ { on = 0 } on')
checks=$((checks + 1))
[[ -n $man_options ]] || fail "the man page has no OPTIONS section"
for name in $long_names; do
    checks=$((checks + 2))
    grep -Eq -- "^@itemx? --$name( |=|\[|$)" <<<"$options_node" ||
        fail "the manual's options node has no entry for --$name"
    grep -q -- "--$name" <<<"$man_options" || fail "the man page's OPTIONS section lacks --$name"
done
for letter in $short_letters; do
    checks=$((checks + 2))
    grep -Eq -- "^@itemx? -$letter( |$)" <<<"$options_node" ||
        fail "the manual's options node has no entry for -$letter"
    grep -Eq -- "(^| )-$letter(,| |$)" <<<"$man_options" ||
        fail "the man page's OPTIONS section lacks -$letter"
done

# The suffixes vorn accepts. A count of 0 is never too large, and without -f it ends the run
# at once, so that the status says only whether the count was valid.
accepts() {
    "$vorn" -c "0$1" /dev/null >/dev/null 2>&1
}
letters=$(printf '%s\n' {A..Z} {a..z})
accepted=()
for a in $letters; do
    accepts "$a" || continue
    accepted+=("$a")
    for b in $letters; do
        accepts "$a$b" && accepted+=("$a$b")
        accepts "${a}i$b" && accepted+=("${a}i$b")
    done
done
checks=$((checks + 1))
[[ ${#accepted[@]} -gt 0 ]] || fail "vorn accepts no suffix at all"

# The suffixes of the table: every @samp on the rows of its multitable.
listed=$(node 'vorn counts' | awk '/^@multitable/ { on = 1; next } /^@end multitable/ { on = 0 }
    on && /^@item / { print }' | grep -o '@samp{[^}]*}' | sed 's/@samp{\(.*\)}/\1/' | sort -u)
for suffix in "${accepted[@]}"; do
    checks=$((checks + 1))
    grep -qx -- "$suffix" <<<"$listed" || fail "vorn accepts the suffix $suffix; the manual's table lacks it"
done
for suffix in $listed; do
    checks=$((checks + 1))
    accepts "$suffix" || fail "the manual's table lists the suffix $suffix, which vorn refuses"
done

echo "$checks checks, $failures failed (${#accepted[@]} suffixes accepted)"
[[ $failures -eq 0 ]]
