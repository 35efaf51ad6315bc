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
sleep 4.5                      # the game is drawing its intro or menu
import -window root "$shots/full-screen.png"
geometry="$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')"
[ "$geometry" = "1920x1080" ] || fail "the window is $geometry, not the whole display"
# The picture: what is not black, cut to its bounding box.
picture="$(convert "$shots/full-screen.png" -fuzz 2% -trim -format '%wx%h%X%Y' info:)"
[ "$picture" = "1440x1080+240+0" ] || fail "the picture is at $picture, not 1440x1080+240+0"
# Sharp: every game pixel is a block of one colour, so a 320x240 picture
# enlarged back by the same nearest-neighbour steps is the screenshot.
convert "$shots/full-screen.png" -crop 1440x1080+240+0 +repage -sample 320x240 "$scratch/small.png"
convert "$scratch/small.png" -sample 1440x1080 "$scratch/again.png"
convert "$shots/full-screen.png" -crop 1440x1080+240+0 +repage "$scratch/cut.png"
differ="$(compare -metric AE "$scratch/cut.png" "$scratch/again.png" null: 2>&1 || true)"
[ "$differ" -eq 0 ] || fail "the picture is not made of whole game pixels ($differ pixels differ)"
choose_exit
expect_clean_exit
echo "PASS: full screen 1920x1080, picture 1440x1080 at x 240, screenshot $shots/full-screen.png"
