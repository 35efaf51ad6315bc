#!/usr/bin/env bash
# The installed full-screen command on a 1920x1080 display under a window
# manager, as on a desktop: the game keeps the display's mode and fills its
# height with sharp pixels at 4:3, bars at the sides. Needs sdl12-compat,
# which does the scaling, and a window manager; skips (77) without them.
# Usage: installed_full_screen.sh <build folder> <artefact folder> <sdl12-compat library>
set -euo pipefail
unset SDL_VIDEODRIVER XDG_DATA_HOME
build="$1"
shots="$2"
compat="$3"
[ -r "$compat" ] || { echo "SKIP: no sdl12-compat at $compat"; exit 77; }
command -v openbox >/dev/null || { echo "SKIP: no window manager (openbox)"; exit 77; }
rm -rf "$shots"
mkdir -p "$shots"
. "$(dirname "${BASH_SOURCE[0]}")/../install/common.sh"

install_into "$build" "$scratch/dest" /usr
export HOME="$scratch/home"
mkdir -p "$HOME"
start_x 1920x1080
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

(cd "$scratch" && SDL_AUDIODRIVER=dummy exec "$scratch/dest/usr/bin/skerrow") >"$shots/stdout.txt" 2>&1 &
game_pid=$!
find_window
wait_for_main_menu "$build/metainfo-screenshots/main-menu.png" "$scratch/menu.png" 1440x1080+240+0
import -window root "$shots/full-screen.png"
geometry="$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')"
[ "$geometry" = "1920x1080" ] || fail "the window is $geometry, not the whole display"
# The picture: what is not black, cut to its bounding box.
picture="$(convert "$shots/full-screen.png" -fuzz 2% -trim -format '%wx%h%X%Y' info:)"
[ "$picture" = "1440x1080+240+0" ] || fail "the picture is at $picture, not 1440x1080+240+0"
# Sharp: the picture changes only where one game pixel meets the next, so a
# column (row) differs from its neighbour at most 320 (240) times; a smoothed
# picture changes almost everywhere.
convert "$shots/full-screen.png" -crop 1440x1080+240+0 +repage "$scratch/cut.png"
changes() {  # changes <roll> <scale>: lines that differ from the one before
    convert "$scratch/cut.png" \( +clone -roll "$1" \) -compose difference -composite -threshold 0 \
        -scale "$2" txt:- | grep -v '^#' | grep -vc 'gray(0)\|#000000\|black' || true
}
columns="$(changes +1+0 '1440x1!')"
rows="$(changes +0+1 '1x1080!')"
[ "$columns" -gt 100 ] && [ "$columns" -le 321 ] || fail "$columns column changes: not whole game pixels"
[ "$rows" -gt 100 ] && [ "$rows" -le 241 ] || fail "$rows row changes: not whole game pixels"
choose_exit
expect_clean_exit
echo "PASS: full screen 1920x1080, picture 1440x1080 at x 240 changing at $columns columns and $rows rows, screenshot $shots/full-screen.png"
