#!/usr/bin/env bash
# Sets everything up and plays the windowed game in the player's game folder,
# where settings, replays and high scores survive rebuilds.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"

# sdl12-compat gives a sharp 3x window; classic SDL 1.2 is used where it is missing.
compat_pkg=""
if apt-cache show libsdl1.2-compat >/dev/null 2>&1; then compat_pkg="libsdl1.2-compat"; fi
bash "$root/scripts/setup.sh" $compat_pkg

game_dir="${SKERROW_GAME_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/skerrow}"
mkdir -p "$game_dir"
# Media are refreshed on every run; the player's own files are left alone.
cp -R "$build/media/." "$game_dir/"
rm -f "$game_dir/.stamp"

compat_lib="$(dpkg -L libsdl1.2-compat 2>/dev/null | grep '/libSDL-1.2.so.0$' | head -n 1 || true)"
cd "$game_dir"
echo "Game folder: $game_dir"
if [ -n "$compat_lib" ]; then
    export LD_PRELOAD="$compat_lib"
    export SDL12COMPAT_WINDOW_SCALING=3
    export SDL12COMPAT_SCALE_METHOD=nearest
fi
exec "$build/skerrow-windowed"
