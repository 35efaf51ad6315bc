#!/usr/bin/env bash
# The replay tool built for node says what the desktop tool says, with the same
# exit status: every golden replay's per-frame digests, the verdicts and
# headers of all of them, and the answers to a missing file, a file that is no
# replay and a bad command line.
# Usage: replay_tool.sh <build/web/skerrow-replay.js> <desktop skerrow-replay> <replays folder>
set -uo pipefail

web="$1"
desktop="$2"
replays="$3"
if [ ! -f "$web" ]; then
    echo "FAIL: no replay tool for node at $web: run scripts/web.sh"
    exit 1
fi
work="$(mktemp -d /tmp/skerrow-web-replay-XXXXXX)"
trap 'rm -rf "$work"' EXIT
head -c 300 /dev/urandom >"$work/noise.replay"
failed=0

same() {
    local what="$1"
    shift
    node "$web" "$@" >"$work/web.out" 2>"$work/web.err"
    local web_status=$?
    "$desktop" "$@" >"$work/desktop.out" 2>"$work/desktop.err"
    local desktop_status=$?
    if [ "$web_status" != "$desktop_status" ]; then
        echo "FAIL: $what: exit status $web_status under node, $desktop_status on the desktop"
        failed=1
    fi
    for stream in out err; do
        if ! cmp -s "$work/web.$stream" "$work/desktop.$stream"; then
            echo "FAIL: $what: standard $stream differs from the desktop's:"
            diff "$work/desktop.$stream" "$work/web.$stream" | head -n 6
            failed=1
        fi
    done
    [ "$failed" = 0 ] && echo "ok: $what ($(wc -l <"$work/desktop.out") lines, exit status $desktop_status)"
}

for replay in "$replays"/*.replay; do
    same "verify --digest $(basename "$replay")" verify --digest "$replay"
done
same "verify of every golden replay" verify "$replays"/*.replay
same "verify --json" verify --json "$replays"/*.replay
same "info --json" info --json "$replays"/*.replay
same "a missing file" verify "$work/missing.replay"
same "a file that is no replay" verify --digest "$work/noise.replay"
same "a folder" info "$work"
# A game folder with two high score entries, named by --scores's argument
# and found through XDG_DATA_HOME as the player's own.
mkdir -p "$work/data/skerrow/HiScore"
cp "$replays/classic-easy.replay" "$work/data/skerrow/HiScore/cle01"
cp "$replays/arcade-hard.replay" "$work/data/skerrow/HiScore/arh01"
same "scores --verify of a game folder" scores --verify "$work/data/skerrow"
export XDG_DATA_HOME="$work/data"
same "scores --json of the player's folder" scores --json
export XDG_DATA_HOME="$work/nowhere"
same "scores with no game folder" scores
unset XDG_DATA_HOME
same "no subcommand" 
same "an unknown option" verify --fast "$replays/classic-easy.replay"
exit "$failed"
