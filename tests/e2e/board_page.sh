#!/usr/bin/env bash
# The score board's front and watch pages as a browser renders them: a real
# board with a few uploaded games, read by headless chromium; the rendered DOM
# is checked, the link previews' picture fetched, the browser's console read
# for errors, and screenshots kept.
# Usage: board_page.sh <skerrow-board> <skerrow-replay> <stored replays folder> <artefact folder>
set -euo pipefail

board="$1"
tool="$2"
replays="$3"
shots="$4"
rm -rf "$shots"
mkdir -p "$shots"
work="$(mktemp -d /tmp/skerrow-board-page-XXXXXX)"
cleanup() {
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
    [ -n "${layout_pid:-}" ] && kill "$layout_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
# The pages of a board without the browser game: pictures only (the game's own
# pages are checked by the browser build's tests).
"$board" --db "$work/board.sqlite" --port "$port" --workers 1 --public-url "http://127.0.0.1:$port" \
    --web "$work/no-browser-game" 2>"$shots/board.log" &
pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done

# Two stored games, and the third under a player name that holds markup,
# quotes and unprintable bytes: the name does not change the game, so it
# verifies (and the board keeps one entry a game, whatever its name).
python3 - "$replays/arcade-hard.replay" "$work/named.replay" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[16:24] = b'<b>"\x01\xff&' + b"'"
assert len(data) == len(open(sys.argv[1], "rb").read())
open(sys.argv[2], "wb").write(bytes(data))
PY
XDG_DATA_HOME="$shots/data" "$tool" upload --server "http://127.0.0.1:$port" "$replays/classic-easy.replay" "$replays/adrenaline-easy.replay" \
    "$work/named.replay" >"$shots/upload.txt" 2>&1 || fail "upload: $(cat "$shots/upload.txt")"
grep -c ': new, place' "$shots/upload.txt" | grep -qx 3 || fail "not every game was taken: $(cat "$shots/upload.txt")"

browse() {
    chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="${profile:-$work/profile}" "$@" 2>/dev/null
}
browse --dump-dom "http://127.0.0.1:$port/" >"$shots/front.html" || fail "chromium could not load the page"
boards="$(grep -o '<section class="board"' "$shots/front.html" | wc -l)"
[ "$boards" -eq 6 ] || fail "$boards boards on the page, not 6"
for score in 1718 556 1275; do
    grep -q "<td class=\"number\">$score</td>" "$shots/front.html" || fail "score $score is not on the page"
done
# The name arrives as text: its markup escaped, its unprintable bytes spelt out.
grep -qF '&lt;b&gt;"\x01\xFF&amp;'"'"'</a></td>' "$shots/front.html" || fail "the unsafe name is not shown as text"
grep -q '<b>"' "$shots/front.html" && fail "the name's markup reached the page"
[ "$(grep -o '<script' "$shots/front.html" | wc -l)" -eq 0 ] || fail "the page holds a script"

# Everything fits its window at a desktop and a phone width: a long escaped
# name must not push a board's last column out of sight. The measuring page
# comes from a second origin, so that browser runs without web security.
layout_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
mkdir "$work/layout"
cp "$(dirname "$0")/board_layout.html" "$work/layout/"
python3 -m http.server "$layout_port" --bind 127.0.0.1 --directory "$work/layout" >/dev/null 2>&1 &
layout_pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$layout_port/board_layout.html" && break
    sleep 0.1
done
profile="$work/layout-profile" browse --disable-web-security --disable-site-isolation-trials --virtual-time-budget=10000 \
    --dump-dom "http://127.0.0.1:$layout_port/board_layout.html#http://127.0.0.1:$port/" >"$work/layout.html"
python3 -c 'import html, re, sys; m = re.search(r"<pre id=\"result\">(.*?)</pre>", open(sys.argv[1]).read(), re.S); print(html.unescape(m.group(1)) if m else "no result")' \
    "$work/layout.html" >"$shots/layout.txt"
[ "$(grep -c ', too wide: none$' "$shots/layout.txt")" -eq 2 ] || fail "the page does not fit: $(tr '\n' ' ' <"$shots/layout.txt")"
grep -q '^desktop: boards 6,' "$shots/layout.txt" || fail "the layout page saw no boards: $(tr '\n' ' ' <"$shots/layout.txt")"

browse --screenshot="$shots/front-desktop.png" --window-size=1280,1400 "http://127.0.0.1:$port/" >/dev/null
browse --screenshot="$shots/front-phone.png" --window-size=390,1600 "http://127.0.0.1:$port/" >/dev/null
id="$(grep -o 'href="/watch/[0-9]*"' "$shots/front.html" | head -n 1 | grep -o '[0-9]*')"
# The game as an animation, made by the replay tool's export on the board
# when first asked for: until then the board answers 503 with Retry-After.
for _ in $(seq 240); do
    curl -s -o "$shots/game.gif" -w '%{http_code} %{content_type}\n' "http://127.0.0.1:$port/replays/$id.gif" >"$shots/gif.txt"
    grep -q '^503 ' "$shots/gif.txt" || break
    sleep 0.5
done
grep -q '^200 image/gif' "$shots/gif.txt" || fail "no animation: $(cat "$shots/gif.txt")"
frames="$(identify "$shots/game.gif" | wc -l)"
[ "$frames" -gt 2000 ] || fail "the animation has $frames frames"
browse --dump-dom "http://127.0.0.1:$port/watch/$id" >"$shots/watch.html"
grep -q "<img class=\"game\" src=\"/replays/$id.gif\"" "$shots/watch.html" || fail "the watch page shows no game"
grep -q '<dt>Score</dt>' "$shots/watch.html" || fail "the watch page shows no figures"

# Link previews: the tags as a link preview reads them, naming a poster that
# loads as a 320x240 PNG once the board has made it.
meta() { python3 -c 'import html, re, sys
page = open(sys.argv[1]).read()
m = re.search(r"<meta (?:property|name)=\"" + re.escape(sys.argv[2]) + r"\" content=\"([^\"]*)\"", page)
print(html.unescape(m.group(1)) if m else "")' "$shots/watch.html" "$1"; }
for tag in og:title og:description og:image og:url og:video twitter:card twitter:image description; do
    [ -n "$(meta "$tag")" ] || fail "the watch page has no $tag"
done
[ "$(meta twitter:card)" = summary_large_image ] || fail "twitter:card is $(meta twitter:card)"
[ "$(meta og:url)" = "http://127.0.0.1:$port/watch/$id" ] || fail "og:url is $(meta og:url)"
image="$(meta og:image)"
[ "$image" = "$(meta twitter:image)" ] || fail "og:image and twitter:image differ"
[[ "$image" == "http://127.0.0.1:$port/"* ]] || fail "og:image is not absolute: $image"
[ "$(meta og:video)" = "http://127.0.0.1:$port/replays/$id.mp4" ] || fail "og:video is $(meta og:video)"
[ "$(meta og:video:type) $(meta og:video:width)x$(meta og:video:height)" = "video/mp4 640x480" ] ||
    fail "og:video is said to be $(meta og:video:type) $(meta og:video:width)x$(meta og:video:height)"
grep -q "<a class=\"video\" href=\"/replays/$id.mp4\"" "$shots/watch.html" || fail "the watch page offers no video"
title="$(meta og:title)"
for part in 1718 Classic Easy; do [[ "$title" == *"$part"* ]] || fail "og:title lacks $part: $title"; done
for _ in $(seq 240); do
    curl -s -o "$shots/poster.png" -w '%{http_code} %{content_type}\n' "$image" >"$shots/poster.txt"
    grep -q '^503 ' "$shots/poster.txt" || break
    sleep 0.5
done
grep -q '^200 image/png' "$shots/poster.txt" || fail "the poster does not load: $(cat "$shots/poster.txt")"
[ "$(identify -format '%wx%h %m' "$shots/poster.png")" = "320x240 PNG" ] || fail "the poster is $(identify "$shots/poster.png")"
[ "$(identify -format '%k' "$shots/poster.png")" -gt 8 ] || fail "the poster is blank"
curl -s -o "$work/icon.png" -w '%{http_code} %{content_type}\n' "http://127.0.0.1:$port/favicon.png" | grep -q '^200 image/png' ||
    fail "no favicon"
[ "$(identify -format '%wx%h' "$work/icon.png")" = 32x32 ] || fail "the favicon is not 32x32"

# No page logs a message in the browser's console (a refused style or
# picture under the pages' policy, a script error): chromium's log names
# each one. Failed loads do not show there, so every resource the watch
# page names is fetched above and here, each answering 200.
curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/style.css" | grep -qx 200 || fail "no style sheet"
for path in / "/watch/$id" /no-such-page; do
    chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --user-data-dir="$work/console-profile" --enable-logging=stderr --v=0 \
        --virtual-time-budget=5000 --dump-dom "http://127.0.0.1:$port$path" >/dev/null 2>"$work/console.log" || true
    errors="$(grep -E 'CONSOLE|Failed to load|Refused to' "$work/console.log" | grep -v 'status of 404' || true)"
    [ "$path" = /no-such-page ] || errors="$(grep -E 'CONSOLE|Failed to load|Refused to' "$work/console.log" || true)"
    [ -z "$errors" ] || fail "the console of $path: $errors"
done
browse --screenshot="$shots/watch.png" --window-size=1000,900 "http://127.0.0.1:$port/watch/$id" >/dev/null

for shot in front-desktop front-phone watch; do
    [ -s "$shots/$shot.png" ] || fail "no screenshot $shot"
    colours="$(identify -format '%k' "$shots/$shot.png")"
    [ "$colours" -gt 8 ] || fail "screenshot $shot is blank ($colours colours)"
done
[ "$(identify -format '%w' "$shots/front-phone.png")" -eq 390 ] || fail "the phone screenshot is not 390 wide"
echo "board page: 6 boards, 3 games, the unsafe name shown as text, a $frames-frame animation, link previews with a 320x240 poster, a clean console; screenshots in $shots"
