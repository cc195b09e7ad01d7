#!/usr/bin/env bash
# Checks the call structure of the built program from its object files: no group of source files
# calls each other in a circle, and the support library calls nothing of the utility.
# Usage: check-calls.sh DIR...   (the object directories of the support library and the utility)
set -euo pipefail

mapfile -t objects < <(find "$@" -name '*.o' | sort)
[ "${#objects[@]}" -gt 0 ] || { echo "no object files under $*" >&2; exit 1; }
set -- "${objects[@]}"

declare -A defined_in
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

name_of() {
    local o=$1
    o=${o##*.dir/}
    echo "${o%.o}"
}

for obj in "$@"; do
    src=$(name_of "$obj")
    while read -r sym; do
        defined_in[$sym]=$src
    done < <(nm --defined-only --extern-only "$obj" | awk 'NF == 3 && $2 != "V" && $2 != "W" { print $3 }')
done

status=0
for obj in "$@"; do
    src=$(name_of "$obj")
    echo "$src $src" >> "$edges"
    while read -r sym; do
        to=${defined_in[$sym]:-}
        [ -n "$to" ] && [ "$to" != "$src" ] || continue
        echo "$src $to" >> "$edges"
        case "$src $to" in
        lib/*" src/"*)
            echo "the support library calls the utility: $src -> $to ($sym)" >&2
            status=1
            ;;
        esac
    done < <(nm --undefined-only "$obj" | awk '{ print $NF }')
done

if ! sort -u "$edges" | tsort > /dev/null 2> "$edges.loops"; then
    echo "source files that call each other in a circle:" >&2
    grep -v '^tsort: -: input contains a loop:$' "$edges.loops" | sed 's/^tsort: /  /' >&2
    status=1
fi
rm -f "$edges.loops"
[ "$status" -eq 0 ] && echo "calls run one way: $(sort -u "$edges" | awk '$1 != $2' | wc -l) edges between $# objects"
exit "$status"
