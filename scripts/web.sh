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
PACKAGES="emscripten nodejs dpkg-dev patch xz-utils fonttools zopfli libsdl-ttf2.0-dev libcli11-dev nlohmann-json3-dev cmake"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing="$missing $p"
done
# apt-get source needs deb-src entries: made from the machine's own binary
# entries of its release (same archive or mirror, suites, components and
# keys), so nothing here names an archive. Entries of other vendors are left
# alone: they may serve no sources. Written again only when they change.
apt_dir="${SKERROW_APT_DIR:-/etc/apt}"
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[ -n "$codename" ] || { echo "web: /etc/os-release names no release"; exit 1; }
own_suite() {  # true for the release's suites: bookworm, bookworm-updates, bookworm/updates
    case "$1" in "$codename" | "$codename"-* | "$codename"/*) return 0 ;; esac
    return 1
}
derived_sources() {  # deb822 files: each deb paragraph of the release, as deb-src
    local f
    for f in "$apt_dir"/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case "$f" in */skerrow-deb-src.sources) continue ;; esac
        # Paragraphs are split on blank lines; comments go; continuation lines stay.
        awk -v RS= -v ORS='\n\n' '
            {
                n = split($0, line, "\n"); types = ""; suites = ""; enabled = "yes"; out = ""
                for (i = 1; i <= n; i++) {
                    if (line[i] ~ /^#/) continue
                    if (tolower(line[i]) ~ /^types:/) { types = " " substr(line[i], 7) " "; continue }
                    if (tolower(line[i]) ~ /^suites:/) suites = substr(line[i], 8)
                    if (tolower(line[i]) ~ /^enabled:/) enabled = tolower(substr(line[i], 9))
                    out = out line[i] "\n"
                }
                gsub(/[ \t]/, "", enabled)
                if (types ~ /[ \t]deb[ \t]/ && types !~ /deb-src/ && enabled != "no")
                    printf "Types: deb-src\n%s\037%s\036", out, suites
            }' "$f"
    done | while IFS= read -r -d $'\036' entry; do
        local suites keep=""
        suites="${entry##*$'\037'}"
        for s in $suites; do own_suite "$s" && keep="$keep $s"; done
        [ -n "$keep" ] || continue
        # Only the release's suites: a third-party suite beside them may serve no sources.
        printf '%s\n' "${entry%$'\037'*}" | sed "s|^[Ss]uites:.*|Suites:$keep|"
    done
}
derived_list() {  # one-line files: deb [options] URI suite components...
    local f
    for f in "$apt_dir"/sources.list "$apt_dir"/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        case "$f" in */skerrow-deb-src.list) continue ;; esac
        while read -r type rest; do
            [ "$type" = deb ] || continue
            local words=($rest) opts="" i=0
            if [ "${words[0]:0:1}" = "[" ]; then
                while [ "$i" -lt "${#words[@]}" ]; do
                    opts="$opts ${words[$i]}"
                    case "${words[$i]}" in *"]") i=$((i + 1)); break ;; esac
                    i=$((i + 1))
                done
            fi
            own_suite "${words[$((i + 1))]:-}" || continue
            echo "deb-src$opts ${words[*]:$i}"
        done <"$f"
    done
}
if [ "${1:-}" = --deb-src ]; then  # shows what would be written, and nothing more
    derived_sources
    echo "--- skerrow-deb-src.list"
    derived_list
    exit 0
fi
changed=""
for kind in sources list; do
    target="$apt_dir/sources.list.d/skerrow-deb-src.$kind"
    wanted="$(derived_$kind)"
    if [ -z "$wanted" ]; then
        [ ! -f "$target" ] || { $sudo rm -f "$target"; changed=1; }
    elif [ ! -f "$target" ] || [ "$(cat "$target")" != "$wanted" ]; then
        printf '%s\n' "$wanted" | $sudo tee "$target" >/dev/null
        changed=1
    fi
done
[ -n "$changed" ] || [ -f "$apt_dir/sources.list.d/skerrow-deb-src.sources" ] ||
    [ -f "$apt_dir/sources.list.d/skerrow-deb-src.list" ] ||
    { echo "web: the machine's apt sources name no entry of $codename to take sources from"; exit 1; }
[ -z "$changed" ] || $sudo apt-get update -qq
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
# So do the app icons of the web manifest.
if [ ! -f "$build/media/.stamp" ] || [ ! -f "$build/icons/web/icon-512.png" ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j2 --target media icons
fi

# emcc runs under the machine's node, which finds acorn only in Debian's folder.
export NODE_PATH=/usr/share/nodejs
# A build folder copied or moved from another tree still builds that tree:
# made afresh for this one.
if [ -f "$cache/build/CMakeCache.txt" ] &&
    ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root/web" "$cache/build/CMakeCache.txt"; then
    rm -rf "$cache/build"
fi
if [ ! -f "$cache/build/CMakeCache.txt" ]; then
    emcmake cmake -S "$root/web" -B "$cache/build" -DCMAKE_BUILD_TYPE=Release \
        -DWEB_SOURCES="$cache/src" -DWEB_MEDIA_DIR="$build/media" -DWEB_OUTPUT_DIR="$out" >/dev/null
fi
cmake --build "$cache/build" -j2
for f in skerrow.js skerrow.wasm media.data skerrow-replay.js; do
    [ -s "$out/$f" ] || { echo "web: the build made no $out/$f"; exit 1; }
done
# What an older build left that this one no longer makes is served no more.
rm -f "$out/skerrow.data" "$out/watch.data" "$out/watch.js" "$out/watch.wasm"
cp "$root"/web/page/* "$build/icons/web/"*.png "$out/"
# The service worker's cache is named from every other file's content, so a
# new build is a new cache, and lists the files it keeps for playing offline.
files=""
for f in $(cd "$out" && ls *.html *.js *.css *.wasm *.data *.png *.webmanifest | grep -v -x -e sw.js -e skerrow-replay.js); do
    files="$files${files:+, }'$f'"
done
version="$(cd "$out" && sha256sum $(echo "$files" | tr -d "',") | sha256sum | cut -c1-16)"
sed -e "s/@VERSION@/$version/" -e "s|/\*FILES\*/|$files|" "$root/web/page/sw.js" >"$out/sw.js"
# Each served file's gzip form, made once with Zopfli: some 5% smaller than a
# server's own gzip, and the board sends it when it holds the file's very bytes.
for f in "$out"/*.html "$out"/*.js "$out"/*.css "$out"/*.wasm "$out"/*.data "$out"/*.webmanifest; do
    case "$f" in */skerrow-replay.js) continue ;; esac
    if [ ! -f "$f.gz" ] || ! cmp -s <(gzip -dc "$f.gz") "$f"; then zopfli --gzip "$f"; fi
done
for z in "$out"/*.gz; do [ -f "${z%.gz}" ] || rm -f "$z"; done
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
