#!/bin/bash
# Installs the build tree into staging directories with DESTDIR, as configured and with
# --prefix, and checks the result: each file in its place and nothing else but message
# catalogues, the installed vorn runs, the man page renders without warnings and has its
# sections, the info manual opens at the node "vorn invocation" (also through the info
# directory, as "info ombrak 'vorn invocation'"), the HTML manual and the licence are in place, and
# bash-completion, zsh and fish find their completions.
# Run as: bash install_test.sh BUILD_DIR, with the VORN_* variables set by CTest.
set -u

build=$1
prefix=$VORN_INSTALL_PREFIX
failures=0
checks=0

stage=$(mktemp -d "${TMPDIR:-/tmp}/vorn-install.XXXXXX") || exit 1
trap 'rm -rf "$stage"' EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# check DESCRIPTION COMMAND...: the command must succeed.
check() {
    local what=$1
    shift
    checks=$((checks + 1))
    "$@" || fail "$what"
}

require_tool() {
    command -v "$1" >/dev/null 2>&1 ||
        { echo "FAIL: $1 is needed by this test (Debian package: $2)"; exit 1; }
}
require_tool groff groff-base
require_tool man man-db
require_tool info info
require_tool install-info install-info
[[ -n ${VORN_MAN_PAGE:-} ]] ||
    { echo "FAIL: the man page is not built: help2man was not found when the build was configured"; exit 1; }
[[ -n ${VORN_INFO_FILE:-} ]] ||
    { echo "FAIL: the info manual is not built: makeinfo (texinfo) was not found when the build was configured"; exit 1; }

# install DESTDIR [cmake --install options...]
install_into() {
    local dest=$1
    shift
    if ! DESTDIR=$dest "$VORN_CMAKE" --install "$build" "$@" >"$stage/install.log" 2>&1; then
        cat "$stage/install.log"
        fail "cmake --install $* into $dest"
        return 1
    fi
}

# expect_files ROOT PREFIX: exactly the files of the package under ROOT/PREFIX, apart from
# message catalogues, and with the right modes.
expect_files() {
    local root=$1 p=$2
    local -a expected=(
        "$p/$VORN_INSTALL_BINDIR/vorn"
        "$p/$VORN_INSTALL_MANDIR/man1/vorn.1"
        "$p/$VORN_INSTALL_INFODIR/ombrak.info"
        "$p/$VORN_INSTALL_INFODIR/dir"
        "$p/$VORN_INSTALL_DATADIR/bash-completion/completions/vorn"
        "$p/$VORN_INSTALL_ZSHDIR/_vorn"
        "$p/$VORN_INSTALL_DATADIR/fish/vendor_completions.d/vorn.fish"
        "$p/$VORN_INSTALL_DATADIR/doc/ombrak/COPYING"
        "$p/$VORN_INSTALL_DATADIR/doc/ombrak/ombrak.html"
    )
    local f
    for f in "${expected[@]}"; do
        check "$f is installed" test -f "$root$f"
    done
    check "bin/vorn is executable" test -x "$root$p/$VORN_INSTALL_BINDIR/vorn"
    local -A known=()
    for f in "${expected[@]}"; do known[$f]=1; done
    while IFS= read -r f; do
        f=${f#"$root"}
        [[ -n ${known[$f]:-} ]] && continue
        [[ $f == "$p/share/locale/"*.mo ]] && continue
        fail "unexpected file installed: $f"
    done < <(find "$root" ! -type d)
}

# 1. As configured, into a staging directory, by someone whose umask lets the group write: the
# modes are those of a package all the same.
a=$stage/a
(umask 002 && install_into "$a") || exit 1
root=$a$prefix
expect_files "$a" "$prefix"
odd_modes=$(find "$root" \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0644 ! -perm 0755 \))
checks=$((checks + 1))
[[ -z $odd_modes ]] || fail "installed with modes that follow the umask: $odd_modes"

vorn=$root/$VORN_INSTALL_BINDIR/vorn
check "the installed vorn prints its version" \
    test "$("$vorn" --version | head -n 1)" = "vorn (ombrak) $VORN_VERSION"
check "the installed vorn writes the last lines" \
    test "$(printf 'one\ntwo\nthree\n' | "$vorn" -n 2)" = $'two\nthree'
check "the installed completion is the source file" \
    cmp -s "$root/$VORN_INSTALL_DATADIR/bash-completion/completions/vorn" "$VORN_COMPLETION"
check "the installed zsh completion is the source file" \
    cmp -s "$root/$VORN_INSTALL_ZSHDIR/_vorn" "$VORN_ZSH_COMPLETION"
check "the installed fish completion is the source file" \
    cmp -s "$root/$VORN_INSTALL_DATADIR/fish/vendor_completions.d/vorn.fish" "$VORN_FISH_COMPLETION"
check "the installed licence is COPYING" \
    cmp -s "$root/$VORN_INSTALL_DATADIR/doc/ombrak/COPYING" "$VORN_COPYING"
check "the installed HTML manual is the built one" \
    cmp -s "$root/$VORN_INSTALL_DATADIR/doc/ombrak/ombrak.html" "$VORN_HTML_FILE"
# The HTML manual holds the node that --help names, and the option table.
check "the HTML manual has the node 'vorn invocation'" \
    grep -q 'id="vorn-invocation"' "$VORN_HTML_FILE"
check "the HTML manual lists --max-unchanged-stats" \
    grep -q -- '--max-unchanged-stats' "$VORN_HTML_FILE"

# The man page renders without a warning and shows its sections.
page=$root/$VORN_INSTALL_MANDIR/man1/vorn.1
groff -man -Tutf8 -ww "$page" >"$stage/groff.out" 2>"$stage/groff.err"
check "groff -man -Tutf8 -ww renders the man page" test $? -eq 0
check "groff gives no warning" test ! -s "$stage/groff.err"
cat "$stage/groff.err"
MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" >"$stage/man.out" 2>"$stage/man.err"
check "man -l shows the page" test $? -eq 0
for section in NAME SYNOPSIS DESCRIPTION EXAMPLES 'EXIT STATUS' ENVIRONMENT 'REPORTING BUGS' \
    'SEE ALSO'; do
    check "man -l shows the section $section" grep -qx "$section" "$stage/man.out"
done
# Each option's description is one paragraph under its tag: in the source, every .TP is
# followed by a bold tag, and no description is cut by a bare .IP.
misparsed=$(awk 'tp && !/^(\\fB|\.B)/ { print FNR ": " $0 } { tp = ($0 == ".TP") }
                 $0 == ".IP" { print FNR ": .IP" }' "$page")
checks=$((checks + 1))
[[ -z $misparsed ]] || fail "paragraphs of the man page cut apart at: $misparsed"
# Paragraphs compared without line breaks or hyphenation.
flat=$(groff -man -Tutf8 -rLL=200n -rHY=0 -P-cbou "$page" 2>/dev/null | tr -s ' \n' '  ')
for text in \
    'with --follow=name, reopen a FILE which has not changed size after N (default 5) iterations' \
    'output appended data as the file grows; an absent option argument means' \
    'Report bugs to <https://ombrak.example.org/bugs/>, and translation bugs to <https://ombrak.example.org/translations/>.' \
    'Home page and online help of ombrak: <https://ombrak.example.org/>' \
    'Following by descriptor and by name' \
    'has been replaced; following end of new file' \
    "info ombrak 'vorn invocation'" \
    'vorn -c 100 - or vorn --bytes=100'; do
    checks=$((checks + 1))
    [[ $flat == *"$text"* ]] || fail "the man page lacks: $text"
done

# The closing lines of --help are said by REPORTING BUGS and SEE ALSO, not left in the
# description's last subsection.
description=$(awk '/^DESCRIPTION$/ { on = 1; next } /^[A-Z][A-Z ]*$/ { on = 0 } on' "$stage/man.out")
for text in 'online help:' 'For complete documentation' 'translation bugs'; do
    checks=$((checks + 1))
    [[ $description != *"$text"* ]] || fail "the man page's DESCRIPTION holds: $text"
done

# The info manual: the built file and the installed one open at the node, and the info
# directory leads "info ombrak 'vorn invocation'" there.
node_first_line='File: ombrak.info,  Node: vorn invocation,'
for manual in "$VORN_INFO_FILE" "$root/$VORN_INSTALL_INFODIR/ombrak.info"; do
    first=$(info --file "$manual" 'vorn invocation' --output=- 2>/dev/null | head -n 1)
    check "info --file $manual finds the node 'vorn invocation'" \
        test "${first#"$node_first_line"}" != "$first"
done
first=$(INFOPATH=$root/$VORN_INSTALL_INFODIR info ombrak 'vorn invocation' --output=- \
            2>/dev/null | head -n 1)
check "info ombrak 'vorn invocation' opens the node after installation" \
    test "${first#"$node_first_line"}" != "$first"
check "the info directory lists vorn" \
    grep -q '^\* vorn: (ombrak)vorn invocation\.' "$root/$VORN_INSTALL_INFODIR/dir"

# bash-completion loads the completion on demand from the installed data directory.
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    loaded=$(HOME=$stage XDG_DATA_DIRS=$root/$VORN_INSTALL_DATADIR bash --norc -c '
        source /usr/share/bash-completion/bash_completion
        __load_completion vorn && complete -p vorn' 2>&1)
    check "bash-completion loads the installed completion (got: $loaded)" \
        test "$loaded" = 'complete -F _vorn vorn'
else
    fail "bash-completion is needed by this test (Debian package: bash-completion)"
fi

# zsh and fish find the completion where they look for vendors' completions.
if command -v zsh >/dev/null 2>&1; then
    found=$(HOME=$stage zsh -f -c 'fpath=($1 $fpath); autoload -Uz compinit; compinit -u -D
        print -r -- ${_comps[vorn]}' zsh "$root/$VORN_INSTALL_ZSHDIR" 2>&1)
    check "zsh's compinit registers the installed completion (got: $found)" test "$found" = _vorn
else
    fail "zsh is needed by this test (Debian package: zsh)"
fi
if command -v fish >/dev/null 2>&1; then
    # fish loads the completion of a command only when the command is there to be run.
    found=$(HOME=$stage XDG_CONFIG_HOME=$stage XDG_DATA_DIRS=$root/$VORN_INSTALL_DATADIR \
        PATH=$root/$VORN_INSTALL_BINDIR:$PATH fish -c 'complete -C "vorn --follow="' 2>&1 | cut -f1 | sort | tr '\n' ' ')
    check "fish loads the installed completion (got: $found)" \
        test "$found" = "--follow=descriptor --follow=name "
else
    fail "fish is needed by this test (Debian package: fish)"
fi

# 2. With --prefix at install time.
b=$stage/b
if install_into "$b" --prefix /opt/ombrak; then
    expect_files "$b" /opt/ombrak
    check "the vorn installed with --prefix runs" test "$("$b/opt/ombrak/$VORN_INSTALL_BINDIR/vorn" --version | head -n 1)" = "vorn (ombrak) $VORN_VERSION"
fi

# 3. Uninstalled as the README says, from the list of the last install: the entry leaves the
# info directory and no installed file is left.
if [[ -f $b/opt/ombrak/$VORN_INSTALL_BINDIR/vorn ]]; then
    info_dir=$b/opt/ombrak/$VORN_INSTALL_INFODIR
    install-info --delete --info-dir="$info_dir" "$info_dir/ombrak.info" >/dev/null 2>&1
    sed "s|^|$b|" "$build/install_manifest.txt" | xargs -d '\n' rm -f --
    left=$(find "$b" -type f ! -path "$info_dir/dir")
    checks=$((checks + 1))
    [[ -z $left ]] || fail "files left after uninstalling: $left"
    checks=$((checks + 1))
    ! grep -q 'vorn' "$info_dir/dir" 2>/dev/null || fail "the info directory still lists vorn"
fi

echo "$checks checks, $failures failed"
[[ $failures -eq 0 ]]
