#!/bin/bash
# Configuring a build tree for the Debian package (the prefix /usr) from a copy of the sources
# without .git, as a source package is unpacked: it stops with an error when there is no date
# for the package's files or no dpkg-shlibdeps, takes the date from SOURCE_DATE_EPOCH or from
# the file source-date-epoch, and a tree for another prefix checks nothing.
# Run as: bash package_config_test.sh SOURCE_DIR CMAKE
set -u

source_dir=$1
cmake=$2
failures=0
checks=0

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-package-config.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The tracked files, or every file of a tree that is no checkout.
src=$work/src
mkdir "$src"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$source_dir" ls-files -z | (cd "$source_dir" && xargs -0 cp --parents -t "$src")
else
    (cd "$source_dir" && tar cf - --exclude='./build*' .) | tar xf - -C "$src"
fi
rm -f "$src/source-date-epoch"

# configure NAME EXPECTED_STATUS TEXT ARGS...: configures a new tree; the status must be the
# expected one and the output must hold TEXT.
configure() {
    local name=$1 want=$2 text=$3
    shift 3
    checks=$((checks + 1))
    # No repository above the copy may lend it a date.
    env -u SOURCE_DATE_EPOCH GIT_CEILING_DIRECTORIES="$work" \
        "$cmake" -S "$src" -B "$work/$name" -DVORN_BUILD_TESTS=OFF "$@" >"$work/$name.log" 2>&1
    local got=$?
    [[ $got -ne 0 ]] && got=1
    if [[ $got -ne $want ]] || ! grep -qF -- "$text" "$work/$name.log"; then
        fail "$name: expected status $want and \"$text\", got $got:"
        sed 's/^/    /' "$work/$name.log"
    fi
}

configure no-date 1 'The Debian package needs a fixed date' -DCMAKE_INSTALL_PREFIX=/usr
configure no-date-no-package 0 'Generating done' -DCMAKE_INSTALL_PREFIX=/usr \
    -DVORN_DEB_PACKAGE=OFF
configure local-prefix 0 'Generating done' -DCMAKE_INSTALL_PREFIX=/usr/local
configure no-shlibdeps 1 'dpkg-shlibdeps (Debian: dpkg-dev) is needed' \
    -DCMAKE_INSTALL_PREFIX=/usr -DVORN_DPKG_SHLIBDEPS=/nonexistent/dpkg-shlibdeps
echo 1700000000 >"$src/source-date-epoch"
configure dated 0 'Generating done' -DCMAKE_INSTALL_PREFIX=/usr \
    -DVORN_DPKG_SHLIBDEPS=/bin/sh
checks=$((checks + 1))
grep -q 'CPACK_VORN_SOURCE_DATE_EPOCH "1700000000"' "$work/dated/CPackConfig.cmake" ||
    fail "the source package's date is not the package's: $(grep SOURCE_DATE "$work/dated/CPackConfig.cmake")"

echo "$checks checks, $failures failed"
[[ $failures -eq 0 ]]
