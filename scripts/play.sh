#!/usr/bin/env bash
# Sets everything up and plays the windowed game the way the installed
# `skerrow-windowed` does: the launcher links the build's media into the
# player's game folder, where settings, replays and high scores survive
# rebuilds, and runs the game there.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"

# sdl12-compat gives a sharp 3x window; classic SDL 1.2 is used where it is missing.
compat_pkg=""
if apt-cache show libsdl1.2-compat >/dev/null 2>&1; then compat_pkg="libsdl1.2-compat"; fi
bash "$root/scripts/setup.sh" $compat_pkg

game_dir="${XDG_DATA_HOME:-$HOME/.local/share}/skerrow"
# Game folders from before the launcher hold copies of the media: those still
# the same as the build's go once, so that links take their place.
if [ -d "$game_dir" ] && [ ! -e "$game_dir/.skerrow-media-links" ]; then
    while read -r f; do
        if [ -f "$game_dir/$f" ] && [ ! -L "$game_dir/$f" ] && cmp -s "$build/media/$f" "$game_dir/$f"; then
            rm -f "$game_dir/$f"
        fi
    done < <(cd "$build/media" && find . -type f ! -name '.*' -printf '%P\n')
fi
echo "Game folder: $game_dir"
export SKERROW_MEDIA_DIR="$build/media"
export SKERROW_GAME_PROGRAM="$build/skerrow-windowed"
exec "$build/launcher/skerrow-windowed"
