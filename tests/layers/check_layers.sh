#!/usr/bin/env bash
# Fails, naming the file and the include, when a source file under SRC includes
# a header of a folder that SRC/LAYERS puts above its own, or when a folder is
# missing from that list.
# Usage: check_layers.sh [SRC]   (default: the src folder of this tree)
set -uo pipefail

src="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../src" && pwd)}"
layers="$src/LAYERS"
if [ ! -f "$layers" ]; then
    echo "check_layers: $layers: no such file" >&2
    exit 2
fi

declare -A level
n=0
while read -r line; do
    line="${line%%#*}"
    for folder in $line; do
        level[$folder]=$n
    done
    [ -n "${line// /}" ] && n=$((n + 1))
done <"$layers"

status=0
for dir in "$src"/*/; do
    folder="$(basename "$dir")"
    if [ -z "${level[$folder]+set}" ]; then
        echo "$layers: folder src/$folder is not listed"
        status=1
    fi
done

while IFS= read -r -d '' file; do
    rel="${file#"$src"/}"
    own="${rel%%/*}"
    [ -n "${level[$own]+set}" ] || continue
    lineno=0
    while IFS= read -r text; do
        lineno=$((lineno + 1))
        [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^/\"]+)/[^\"]*\" ]] || continue
        target="${BASH_REMATCH[1]}"
        [ -n "${level[$target]+set}" ] || continue
        if [ "${level[$target]}" -gt "${level[$own]}" ]; then
            echo "src/$rel:$lineno: includes \"${text#*\"}: $target is above $own in src/LAYERS"
            status=1
        fi
    done <"$file"
done < <(find "$src" -mindepth 2 \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

[ $status -eq 0 ] && echo "check_layers: every include goes down the layers of $layers"
exit $status
