#!/usr/bin/env bash
# The day's climb as a player meets it: chosen in the real window's start menu,
# flown into the rock, and its replay sent to a real board, whose daily page
# then lists it.
# Usage: daily_climb.sh <skerrow-windowed> <skerrow-replay> <skerrow-board> <media folder> <artefact folder>
set -euo pipefail
unset SDL_VIDEODRIVER

game="$1"
tool="$2"
board="$3"
media="$4"
shots="$5"
rm -rf "$shots"
mkdir -p "$shots"
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$board" --db "$folder/.board.sqlite" --port "$port" --workers 1 2>"$shots/board.log" &
board_pid=$!
trap 'kill "$board_pid" 2>/dev/null || true; cleanup' EXIT

cd "$folder"
SDL_AUDIODRIVER=dummy "$game" > "$shots/stdout.txt" 2>&1 &
pid=$!
find_window '^Skerrow$'
shot() { import -window "$window" "$shots/$1.png"; }
press() { xdotool keydown --window "$window" "$1"; sleep "${2:-0.15}"; xdotool keyup --window "$window" "$1"; sleep 0.15; }

sleep 4.5                      # through the intro
press x                        # "Start Game"
for _ in 1 2 3; do press Down; done
today="$(date -u +%F)"
shot start-menu-daily
press x                        # "Daily Climb"
sleep 0.5
shot daily-game
press Right 0.25
xdotool keydown --window "$window" x
sleep 2.5
xdotool keyup --window "$window" x
sleep 6                        # the explosion burns out, the game ends
shot after-the-game
[ -f replay0 ] || fail "the daily game left no replay"
cp replay0 "$shots/daily.replay"

# The replay is the day's course, as Classic at the player's skill.
info="$("$tool" info --json replay0)"
echo "$info" > "$shots/info.json"
python3 - "$info" "$today" <<'PY' || fail "the replay is not the day's course: $info"
import json, sys
j = json.loads(sys.argv[1])
assert j["daily"] == sys.argv[2], j
assert j["variant"] == "Classic", j
PY

for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
XDG_DATA_HOME="$shots/data" "$tool" upload --server "http://127.0.0.1:$port" replay0 > "$shots/upload.txt" 2>&1 || fail "upload: $(cat "$shots/upload.txt")"
grep -q "daily climb of $today" "$shots/upload.txt" || fail "the upload did not say it entered the day's board: $(cat "$shots/upload.txt")"

curl -sf "http://127.0.0.1:$port/api/daily/$today" > "$shots/daily.json" || fail "no daily board for $today"
python3 - "$shots/daily.json" "$today" <<'PY' || fail "the day's board does not list the game: $(cat "$shots/daily.json")"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["date"] == sys.argv[2], j
entries = j["boards"]["easy"] + j["boards"]["hard"]
assert len(entries) == 1 and entries[0]["daily"]["rank"] == 1, j
PY
curl -sf "http://127.0.0.1:$port/daily" > "$shots/daily.html" || fail "no /daily page"
grep -q "$today" "$shots/daily.html" || fail "/daily does not show today's board"
grep -q '/watch/1"' "$shots/daily.html" || fail "/daily does not link the game"
curl -sf "http://127.0.0.1:$port/watch/1" > "$shots/watch.html" || fail "no watch page"
grep -q "daily climb of $today" "$shots/watch.html" || fail "the watch page does not name the game's day"

press Escape 2>/dev/null || true
kill "$pid" 2>/dev/null || true
echo "daily climb: played, recorded as $today's course, listed on the day's board"
