#!/usr/bin/env bash
# The installed windowed game, as a player starts it: installed into a
# DESTDIR, run from an unrelated folder with a fresh HOME, played into the
# main menu and left through Exit, twice. Only the player's game folder may
# change; the player's files survive; a changed installed media file shows.
# A second install under another prefix starts the full-screen command.
# Usage: installed_game.sh <build folder> <artefact folder>
set -euo pipefail
unset SDL_VIDEODRIVER XDG_DATA_HOME
build="$1"
shots="$2"
rm -rf "$shots"
mkdir -p "$shots"
. "$(dirname "${BASH_SOURCE[0]}")/../install/common.sh"

dest="$scratch/dest"
install_into "$build" "$dest" /usr
media="$dest/usr/share/skerrow"
export HOME="$scratch/home"
mkdir -p "$HOME" "$scratch/elsewhere"
echo "not the game's" >"$scratch/elsewhere/notes.txt"
game="$HOME/.local/share/skerrow"

start_x 1280x1024

# play <name> [file]: one start from the unrelated folder, into the main menu
# and out; file is a media file the player has replaced by one of their own.
play() {
    listing "$dest" "$scratch/elsewhere" >"$scratch/before"
    (cd "$scratch/elsewhere" && SDL_AUDIODRIVER=dummy exec "$dest/usr/bin/skerrow-windowed") >"$shots/$1.log" 2>&1 &
    game_pid=$!
    find_window
    sleep 0.8
    import -window "$window" "$shots/$1-intro.png"
    wait_for_main_menu "$build/metainfo-screenshots/main-menu.png" "$shots/$1-main-menu.png"
    choose_exit
    expect_clean_exit
    listing "$dest" "$scratch/elsewhere" >"$scratch/after"
    diff "$scratch/before" "$scratch/after" || fail "$1: the install or the working folder changed"
    [ -f "$game/Skerrow.cfg" ] || fail "$1: no Skerrow.cfg in $game"
    [ "$(stat -c %s "$game/Skerrow.cfg")" -eq 100 ] || fail "$1: Skerrow.cfg is not 100 bytes"
    # Nothing in HOME but the game folder and the folders above it.
    extra="$(find "$HOME" -mindepth 1 | grep -v -x -e "$HOME/.local" -e "$HOME/.local/share" | grep -v "^$game\(/\|$\)" || true)"
    [ -z "$extra" ] || fail "$1: written outside the game folder: $extra"
    # Every installed media file is linked, but for the one the player replaced.
    while read -r f; do
        [ "$f" = "${2:-}" ] || [ "$(readlink "$game/$f")" = "$media/$f" ] || fail "$1: $f is not linked to the install"
    done < <(cd "$media" && find . -type f -printf '%P\n')
}

play first
[ -f "$game/.skerrow-media-links" ] || fail "no manifest of the links"

# The player's own level style and music folder choice, and a picture the
# player replaced; and a new version of an installed picture.
cp "$media/bscript/reef.lev" "$game/bscript/mine.lev"
echo "# my own" >>"$game/bscript/mine.lev"
echo "music" >"$game/musicdir.cfg"
rm "$game/Images/keyok.bmp"
cp "$media/Images/keyback.bmp" "$game/Images/keyok.bmp"
sha256sum "$game/bscript/mine.lev" "$game/musicdir.cfg" "$game/Images/keyok.bmp" >"$scratch/player-files"
convert -size 320x240 xc:'#ff00ff' -type TrueColor BMP3:"$media/Images/Title.bmp"

play second Images/keyok.bmp
sha256sum -c --quiet "$scratch/player-files" || fail "the player's files changed"
[ -L "$game/Images/keyok.bmp" ] && fail "the player's picture was replaced by a link"
# The intro shows the title picture: the new one, magenta, fills most of it.
magenta="$(convert "$shots/second-intro.png" -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
    -format '%[fx:int(mean*100)]' info:)"
[ "$magenta" -ge 50 ] || fail "the changed title picture does not show ($magenta% magenta)"

# Another prefix, without rebuilding: the full-screen command finds its game
# program and media there. With no video driver the game stops after start-up.
other="$scratch/any/folder"
install_into "$build" "" "$other"
out="$(cd "$scratch/elsewhere" && HOME="$scratch/home2" SDL_VIDEODRIVER=no-such-driver "$other/bin/skerrow" 2>/dev/null)" && status=0 || status=$?
[ "$status" -eq 2 ] || fail "full-screen command from $other: status $status"
[ "$out" = "$(printf 'Startup.\nSDL_SetVideoMode screen not initialised.')" ] || fail "full-screen command said: $out"
[ "$(readlink "$scratch/home2/.local/share/skerrow/font/Digirtu_.ttf")" = "$other/share/skerrow/font/Digirtu_.ttf" ] ||
    fail "the game folder does not link to the media under $other"
# Without its media the command says so and makes no game folder.
status=0
SKERROW_MEDIA_DIR="$scratch/no-media" HOME="$scratch/home3" "$other/bin/skerrow-windowed" 2>"$scratch/err" || status=$?
[ "$status" -eq 1 ] && grep -q "media are missing" "$scratch/err" || fail "no media: status $status, $(cat "$scratch/err")"
[ ! -e "$scratch/home3" ] || fail "a game folder was made without media"
echo "PASS: two starts from $scratch/elsewhere, game folder $game, screenshots in $shots"
