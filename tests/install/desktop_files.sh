#!/usr/bin/env bash
# The installed desktop entry, AppStream metainfo, icons and manual pages:
# each passes its validator, and they name only what is installed.
# Usage: desktop_files.sh <build folder>
set -euo pipefail
build="$1"
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_into "$build" "$scratch/dest" /usr
share="$scratch/dest/usr/share"
id=org.skerrow.Skerrow
desktop="$share/applications/$id.desktop"
metainfo="$share/metainfo/$id.metainfo.xml"

desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo launches no $id.desktop"

# Every command the entry runs is an installed program.
grep '^Exec=' "$desktop" | cut -d= -f2- | while read -r command; do
    [ -x "$scratch/dest/usr/bin/$command" ] || fail "Exec=$command is not an installed program"
done
[ "$(grep -c '^Exec=' "$desktop")" -eq 2 ] || fail "the entry should run skerrow and, as an action, skerrow-windowed"

# The icon at every size, of that size, and the scalable one.
icon="$(grep '^Icon=' "$desktop" | cut -d= -f2)"
[ "$icon" = "$id" ] || fail "Icon=$icon"
for size in 16 32 48 64 128 256; do
    png="$share/icons/hicolor/${size}x${size}/apps/$icon.png"
    [ "$(identify -format '%wx%h %m' "$png")" = "${size}x${size} PNG" ] || fail "$png is not a ${size}-pixel PNG"
done
xmllint --noout "$share/icons/hicolor/scalable/apps/$icon.svg" || fail "no well-formed scalable icon"

# Manual pages render without a warning; the windowed one is the same page.
cd "$share/man"
for page in man6/skerrow.6.gz man6/skerrow-windowed.6.gz man1/skerrow-replay.1.gz man1/skerrow-board.1.gz; do
    [ -f "$page" ] || fail "no manual page $page"
    warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$page: $warnings"
done
cmp -s <(MANWIDTH=80 man -l man6/skerrow.6.gz) <(MANWIDTH=80 man -l man6/skerrow-windowed.6.gz) ||
    fail "skerrow-windowed(6) is not the page of skerrow(6)"
MANWIDTH=80 man -l man1/skerrow-replay.1.gz | grep -q 'EXIT STATUS' || fail "skerrow-replay(1) has no exit statuses"
# The board's page names every option a board behind a proxy needs, as the program spells it.
for option in --db --host --port --trust-proxy --connections-per-address --workers --media --replay-tool --public-url; do
    MANWIDTH=200 man -l man1/skerrow-board.1.gz | grep -E -q -- "^ *$option( |,|$)" || fail "skerrow-board(1) does not describe $option"
    "$build/skerrow-board" --help | grep -q -- " $option" || fail "skerrow-board(1) describes $option, which the board lacks"
done
echo "PASS: desktop entry, metainfo, icons and manual pages"
