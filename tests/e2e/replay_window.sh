#!/usr/bin/env bash
# Watches a stored replay with `skerrow-replay play` in a real X window, driven
# by real key presses: it plays, pauses, steps, seeks and quits on Escape.
# Usage: replay_window.sh <skerrow-replay> <media folder> <replay file> <artefact folder>
set -euo pipefail
unset SDL_VIDEODRIVER

tool="$1"
media="$2"
replay="$3"
shots="$4"
rm -rf "$shots"
mkdir -p "$shots"
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

before="$(cd "$folder" && find . -type f -print0 | sort -z | xargs -0 md5sum)"
SDL_AUDIODRIVER=dummy "$tool" play --game-folder "$folder" --from 10 "$replay" >"$shots/stdout.txt" 2>&1 &
pid=$!
find_window '^Skerrow replay'

shot() { import -window "$window" "$shots/$1.png"; }
same() { cmp -s <(convert "$shots/$1.png" rgb:-) <(convert "$shots/$2.png" rgb:-); }
# The key that quits may find the window gone when it is let go.
press() { xdotool keydown --window "$window" "$1"; sleep 0.1; xdotool keyup --window "$window" "$1" 2>/dev/null || true; sleep 0.3; }

sleep 0.5
shot 01-playing
sleep 0.5
shot 02-later
same 01-playing 02-later && fail "the replay does not move"
press space
shot 03-paused
sleep 0.5
shot 04-still-paused
same 03-paused 04-still-paused || fail "the replay moves while paused"
press period
shot 05-one-frame-on
same 04-still-paused 05-one-frame-on && fail "'.' did not step a frame"
press Left
shot 06-back-10s
same 05-one-frame-on 06-back-10s && fail "Left did not seek back"
press Right
shot 07-forward-10s
same 06-back-10s 07-forward-10s && fail "Right did not seek forward"
press Up
press Up
press space
sleep 0.5
shot 08-fast
press Escape
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Escape did not quit"
wait "$pid" || fail "the tool exited with status $?"
pid=""
after="$(cd "$folder" && find . -type f -print0 | sort -z | xargs -0 md5sum)"
[ "$before" = "$after" ] || fail "the game folder changed"
[ -s "$shots/stdout.txt" ] && fail "the tool printed: $(head -c 300 "$shots/stdout.txt")"
echo "replay window: played, paused, stepped, sought back and forth, quit; the game folder untouched"
