#!/usr/bin/env bash
# Plays the delivered windowed game in a real X window with real key presses,
# then checks from outside what the player's files hold.
# Usage: play_through.sh <skerrow-windowed> <media folder> <artefact folder>
set -euo pipefail
unset SDL_VIDEODRIVER

game="$1"
media="$2"
shots="$3"
rm -rf "$shots"
mkdir -p "$shots"
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

cd "$folder"
program_output="$shots/stdout.txt"
SDL_AUDIODRIVER=dummy "$game" > "$program_output" 2>&1 &
pid=$!

find_window '^Skerrow$'

n=0
previous=""
shot() {
    n=$((n + 1))
    local file
    file="$(printf '%s/%02d-%s.png' "$shots" "$n" "$1")"
    import -window "$window" "$file"
    if [ -n "$previous" ] && cmp -s <(convert "$previous" rgb:-) <(convert "$file" rgb:-); then
        fail "screen did not change between $(basename "$previous") and $(basename "$file")"
    fi
    previous="$file"
}
# Hold a key for a time: the game samples held keys once per 25 ms frame.
press() { xdotool keydown --window "$window" "$1"; sleep "${2:-0.15}"; xdotool keyup --window "$window" "$1"; sleep 0.15; }

sleep 1
shot intro
sleep 3.5                      # the intro lasts 125 frames
shot main-menu
press x                        # "Start Game"
shot start-menu
press x                        # "Classic"
sleep 0.5
shot classic-game
# Turn a quarter to the right, then thrust until the ship leaves the screen.
press Right 0.25
xdotool keydown --window "$window" x
sleep 2.5
xdotool keyup --window "$window" x
shot ship-lost
sleep 6                        # the explosion burns out, the game ends
[ -f HiScore/cle01 ] || fail "no high score entry after the game"
shot high-scores
press space                    # back to the main menu
for _ in 1 2 3 4; do press Down; done
press x                        # "Replay Game", slot 0
sleep 1
shot replay
press space                    # leave the replay
sleep 0.3
shot back-in-menu
press Up                       # wraps to "Exit"
# The window closes on the key-down, so the key-up may find no window.
xdotool keydown --window "$window" x
sleep 0.15
xdotool keyup --window "$window" x 2>/dev/null || true

for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the game did not exit"
set +e
wait "$pid"
status=$?
set -e
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"

# The player's files.
[ "$(stat -c %s Skerrow.cfg)" -eq 100 ] || fail "Skerrow.cfg is not 100 bytes"
le32() { od -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '; }
le16() { od -An -t d2 -j "$2" -N 2 "$1" | tr -d ' '; }
[ "$(le16 Skerrow.cfg 44)" -eq 64 ] || fail "sfx volume is not the default"
[ "$(le16 Skerrow.cfg 46)" -eq 64 ] || fail "music volume is not the default"
[ "$(le32 Skerrow.cfg 40)" -eq 0 ] || fail "skill is not Easy"
[ "$(le32 Skerrow.cfg 52)" -eq 0 ] || fail "record slot is not 0"
[ "$(le32 Skerrow.cfg 48)" -eq 1 ] || fail "play mode is not live"
[ "$(le32 Skerrow.cfg 76)" -eq 2621 ] || fail "particle gravity is not the default"
[ "$(le32 Skerrow.cfg 84)" -eq 3276 ] || fail "ship gravity is not the default"
[ -f replay0 ] || fail "no replay0"
size=$(stat -c %s replay0)
[ "$size" -ge 1052 ] && [ $(( (size - 52) % 1000 )) -eq 0 ] || fail "replay0 has size $size"
[ "$(le32 replay0 0)" -eq 1 ] || fail "replay0 format"
[ "$(le32 replay0 24)" -eq 1 ] || fail "replay0 is not a Classic game"
[ "$(le32 replay0 28)" -eq 0 ] || fail "replay0 is not Easy"
score=$(le32 replay0 8)
lines=$(le32 replay0 12)
cfg_score=$(le32 Skerrow.cfg 28)
[ "$score" -eq "$cfg_score" ] || fail "replay0 score $score differs from the game's $cfg_score"
[ "$lines" -ge 0 ] || fail "replay0 lines $lines"
cmp -s replay0 HiScore/cle01 || fail "HiScore/cle01 differs from replay0"
echo "PASS: score $score, lines $lines, replay0 $size bytes, $n screenshots in $shots"
