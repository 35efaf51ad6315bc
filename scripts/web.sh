#!/usr/bin/env bash
# Builds the game for the browser and the replay tool for node into
# $SKERROW_BUILD_DIR/web/, with Debian's emscripten and Debian's sources of the
# very library versions the desktop links. Nothing comes from anywhere but
# Debian's archive; the sources and the built libraries are kept in the build
# folder and used again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cache="$build/web-cache"
out="$build/web"

# The source packages, at the versions of the desktop's libsdl1.2-dev,
# libsdl-mixer1.2-dev, libfreetype-dev and libmikmod-dev.
SOURCES="libsdl1.2=1.2.15+dfsg2-8 sdl-mixer1.2=1.2.12-17 freetype=2.12.1+dfsg-5+deb12u4 libmikmod=3.3.11.1-7"
PACKAGES="emscripten nodejs dpkg-dev patch xz-utils libsdl-ttf2.0-dev libcli11-dev nlohmann-json3-dev cmake"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing="$missing $p"
done
src_list=/etc/apt/sources.list.d/skerrow-deb-src.sources
if [ ! -f "$src_list" ]; then
    # Debian's own archive, as debian.sources names it for the binaries.
    $sudo tee "$src_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    $sudo apt-get update -qq
fi
if [ -n "$missing" ]; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
fi

mkdir -p "$cache/src" "$out"
cd "$cache/src"
for s in $SOURCES; do
    name="${s%%=*}"
    version="${s#*=}"
    upstream="${version%-*}"
    upstream="${upstream#*:}"
    if ! ls -d "$name"-"$upstream"/ >/dev/null 2>&1; then
        # The archive's files are fetched as root: apt's own user may not write here.
        apt-get source -qq "$s" 2>&1 | grep -v 'unsandboxed' || true
        ls -d "$name"-"$upstream"/ >/dev/null 2>&1 || { echo "web: the source of $s could not be had"; exit 1; }
    fi
done
sdl="$cache/src/libsdl1.2-1.2.15+dfsg2"
for patch in "$root"/web/patches/libsdl1.2-*.patch; do
    stamp="$sdl/.applied-$(basename "$patch")"
    if [ ! -f "$stamp" ]; then
        patch -d "$sdl" -p1 -s -N <"$patch"
        touch "$stamp"
    fi
done

# The fonts, sounds, music and pictures come from the desktop build's generator.
if [ ! -f "$build/media/.stamp" ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j2 --target media
fi

# emcc runs under the machine's node, which finds acorn only in Debian's folder.
export NODE_PATH=/usr/share/nodejs
if [ ! -f "$cache/build/CMakeCache.txt" ]; then
    emcmake cmake -S "$root/web" -B "$cache/build" -DCMAKE_BUILD_TYPE=Release \
        -DWEB_SOURCES="$cache/src" -DWEB_MEDIA_DIR="$build/media" -DWEB_OUTPUT_DIR="$out" >/dev/null
fi
cmake --build "$cache/build" -j2
# What an older build left that this one no longer makes is served no more.
rm -f "$out/skerrow.data" "$out/watch.data"
cp "$root"/web/page/* "$out/"
# The libraries built into the page and the tool, each with its Debian
# copyright file: the sources' own, SDL_ttf's (whose part the text raster
# follows) and emscripten's (its C and C++ libraries and JavaScript runtime).
mkdir -p "$out/licenses"
for s in $SOURCES; do
    name="${s%%=*}"
    cp "$cache/src/$name"-*/debian/copyright "$out/licenses/$name.copyright"
done
cp /usr/share/doc/libsdl-ttf2.0-0/copyright "$out/licenses/sdl-ttf2.0.copyright"
cp /usr/share/doc/emscripten/copyright "$out/licenses/emscripten.copyright"
cp "$build/media/font/LICENSE.txt" "$out/licenses/font.txt"
echo "web: the page is $out/index.html; the replay tool is node $out/skerrow-replay.js"
