#!/usr/bin/env bash
# Both Debian packages installed by dpkg into a fresh system root: dpkg
# registers them with no file in both; the game from the package starts
# (into its main menu and out through Exit under X, when there is one); the
# board starts with its unit's own command line from the package's files,
# answers /healthz and makes a poster with the game package's replay tool and
# media; removing the board leaves the game whole.
# Usage: installed_packages.sh <build folder> <project version> <stored replays folder>
set -euo pipefail
unset SDL_VIDEODRIVER XDG_DATA_HOME
build="$1"
version="$2"
replays="$3"
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
board_pid=""
stop_board() {
    [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null || true
    board_pid=""
}
trap 'stop_board; cleanup' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
arch="$(dpkg --print-architecture)"
game_deb="$scratch/package/skerrow_${version}_$arch.deb"
board_deb="$scratch/package/skerrow-board_${version}_$arch.deb"

root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# dpkg_root ARGS: dpkg on the fresh root, whose database holds none of the
# system's libraries: those dependencies are forced, and only those.
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-depends "$@" >>"$scratch/dpkg.log" 2>&1; }

# The board alone lacks the game.
dpkg --root="$root" --log=/dev/null -i "$board_deb" >"$scratch/board-alone.log" 2>&1 && fail "the board installed without the game"
grep -q "skerrow-board depends on skerrow (= $version)" "$scratch/board-alone.log" ||
    fail "the board's missing game is not named: $(cat "$scratch/board-alone.log")"
dpkg --root="$root" --log=/dev/null --purge skerrow-board >/dev/null 2>&1 || true

dpkg_root -i "$game_deb" "$board_deb" || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
for package in skerrow skerrow-board; do
    [ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' "$package")" = "install ok installed $version" ] ||
        fail "$package is not installed: $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$package")"
done
# Every dependency dpkg had to force is a system library, never the game.
grep -o 'depends on [^;]*' "$scratch/dpkg.log" | grep -q 'depends on skerrow ' && fail "skerrow-board's game was not seen"

# The game from the package: with no video driver it stops after start-up,
# having linked the package's media into a fresh game folder.
mkdir -p "$scratch/elsewhere"
out="$(cd "$scratch/elsewhere" && HOME="$scratch/home" SDL_VIDEODRIVER=no-such-driver "$root/usr/bin/skerrow" 2>/dev/null)" && status=0 || status=$?
[ "$status" -eq 2 ] || fail "the packaged full-screen command: status $status"
[ "$out" = "$(printf 'Startup.\nSDL_SetVideoMode screen not initialised.')" ] || fail "the packaged full-screen command said: $out"
[ "$(readlink "$scratch/home/.local/share/skerrow/bscript/reef.lev")" = "$root/usr/share/skerrow/bscript/reef.lev" ] ||
    fail "the game folder does not link to the package's media"
# Under X, as a player: into the main menu and out through Exit.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null; then
    start_x 1280x1024
    (cd "$scratch/elsewhere" && HOME="$scratch/home" SDL_AUDIODRIVER=dummy exec "$root/usr/bin/skerrow-windowed") >"$scratch/game.log" 2>&1 &
    game_pid=$!
    find_window
    wait_for_main_menu "$build/metainfo-screenshots/main-menu.png" "$scratch/main-menu.png"
    choose_exit
    expect_clean_exit
    echo "the packaged game reached its main menu and left through Exit"
fi

# The board, started as its unit starts it, its state folder and port moved
# into the test: every option the unit gives must be one the board takes.
unit="$root/usr/lib/systemd/system/skerrow-board.service"
command_line="$(sed -n '/^ExecStart=/,/[^\\]$/p' "$unit" | sed 's/^ExecStart=//; s/\\$//' | tr '\n' ' ')"
read -r -a argv <<<"$command_line"
[ "${argv[0]}" = /usr/bin/skerrow-board ] || fail "the unit starts ${argv[0]}"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
mkdir "$scratch/state"
args=()
for ((i = 1; i < ${#argv[@]}; i++)); do
    case "${argv[i]}" in
        /var/lib/skerrow-board/*) args+=("$scratch/state/${argv[i]#/var/lib/skerrow-board/}") ;;
        8080) args+=("$port") ;;
        *) args+=("${argv[i]}") ;;
    esac
done
(cd "$scratch/elsewhere" && exec "$root${argv[0]}" "${args[@]}" --workers 1) 2>"$scratch/board.log" &
board_pid=$!
health=""
for _ in $(seq 150); do
    health="$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/healthz" || true)"
    [ "$health" = 200 ] && break
    kill -0 "$board_pid" 2>/dev/null || break
    sleep 0.1
done
[ "$health" = 200 ] || fail "the packaged board's /healthz: '$health'; $(cat "$scratch/board.log")"
[ -f "$scratch/state/board.sqlite" ] || fail "the board is not kept in its state folder"
# Its page icon is the game package's.
curl -s -o "$scratch/favicon.png" "http://127.0.0.1:$port/favicon.png"
cmp -s "$scratch/favicon.png" "$root/usr/share/icons/hicolor/32x32/apps/org.skerrow.Skerrow.png" ||
    fail "the board's icon is not the game package's"
# An upload through the packaged replay tool, verified, and its poster made
# by the packaged replay tool from the packaged media.
HOME="$scratch/home" "$root/usr/bin/skerrow-replay" upload --server "http://127.0.0.1:$port" \
    "$replays/classic-easy.replay" >"$scratch/upload.log" 2>&1 || fail "upload: $(cat "$scratch/upload.log")"
grep -q ': new, place 1' "$scratch/upload.log" || fail "upload: $(cat "$scratch/upload.log")"
id="$(sed -n 's/.*(entry \([0-9]*\))$/\1/p' "$scratch/upload.log")"
[ -n "$id" ] || fail "the upload is not on the board"
poster=""
for _ in $(seq 240); do
    poster="$(curl -s -o "$scratch/poster.png" -w '%{http_code}' "http://127.0.0.1:$port/replays/$id.png" || true)"
    [ "$poster" = 200 ] && break
    sleep 0.25
done
[ "$poster" = 200 ] || fail "no poster: $poster; $(tail -n 5 "$scratch/board.log")"
[ "$(identify -format '%wx%h %m' "$scratch/poster.png")" = "320x240 PNG" ] || fail "the poster is no 320x240 PNG"
# The browser game, from the package's files: its page names the engine under
# a content-named folder, served compressed and kept for a year.
if [ -f "$root/usr/share/skerrow/web/index.html" ]; then
    curl -sf -o "$scratch/play.html" "http://127.0.0.1:$port/play" || fail "no /play from the packaged board"
    prefix="$(grep -o '/web/[0-9a-f]*/' "$scratch/play.html" | head -n 1)"
    [ -n "$prefix" ] || fail "/play names no web folder"
    curl -s -D "$scratch/wasm.head" -H 'Accept-Encoding: gzip' -o "$scratch/skerrow.wasm.gz" \
        "http://127.0.0.1:$port${prefix}skerrow.wasm"
    grep -qi '^content-type: application/wasm' "$scratch/wasm.head" || fail "the engine: $(cat "$scratch/wasm.head")"
    grep -qi '^cache-control: .*immutable' "$scratch/wasm.head" || fail "the engine is not kept: $(cat "$scratch/wasm.head")"
    gunzip -c "$scratch/skerrow.wasm.gz" | cmp -s - "$root/usr/share/skerrow/web/skerrow.wasm" ||
        fail "the served engine is not the packaged one"
elif [ -f "$build/web/index.html" ]; then
    fail "the board package holds no browser game, though the build made one"
fi
kill "$board_pid"
status=0
wait "$board_pid" || status=$?
board_pid=""
[ "$status" -eq 0 ] && grep -q 'skerrow-board: stopped' "$scratch/board.log" || fail "the board did not stop cleanly: $status"

# Removing the board takes its files and leaves every file of the game.
dpkg-deb -c "$board_deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' >"$scratch/board.files"
dpkg_root -r skerrow-board || { cat "$scratch/dpkg.log"; fail "dpkg -r skerrow-board"; }
while read -r f; do [ ! -e "$root$f" ] || fail "$f is left after the board was removed"; done <"$scratch/board.files"
dpkg --root="$root" --verify skerrow || fail "the game's files changed when the board was removed"
dpkg_root -r skerrow || { cat "$scratch/dpkg.log"; fail "dpkg -r skerrow"; }
left="$(find "$root/usr" -type f 2>/dev/null || true)"
[ -z "$left" ] || fail "files left after both were removed: $left"
echo "PASS: both packages installed into $root, the game and the board started from them, and removed"
