#!/usr/bin/env bash
# The Debian package cpack makes: its files lie under /usr as a distribution
# lays them out, its dependencies are computed from the libraries the
# programs use, its version is the project's, and it has no maintainer scripts.
# Usage: debian_package.sh <build folder> <project version>
set -euo pipefail
build="$1"
version="$2"
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/package/skerrow_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single skerrow_*.deb"
deb="${debs[0]}"
echo "package: $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = skerrow ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
depends_names=" $(sed 's/ ([^)]*)//g; s/,//g' <<<"$depends") "
# Each shared library a packaged program needs comes from a package it depends on.
mkdir "$scratch/unpacked"
dpkg-deb -x "$deb" "$scratch/unpacked"
ldconfig -p >"$scratch/ldconfig"
for program in "$scratch"/unpacked/usr/bin/* "$scratch"/unpacked/usr/libexec/skerrow/*; do
    for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path="$(awk -v n="$soname" '$1 == n && /x86-64|x86_64|64bit/ {print $NF; exit}' "$scratch/ldconfig")"
        [ -n "$path" ] || path="$(awk -v n="$soname" '$1 == n {print $NF; exit}' "$scratch/ldconfig")"
        # dpkg knows a file by the path its package gives, before or after /lib merged into /usr/lib.
        owner="$( (dpkg -S "$path" || dpkg -S "$(readlink -f "$path")") 2>/dev/null | head -n 1 | cut -d: -f1 || true)"
        [ -n "$owner" ] || fail "$(basename "$program") needs $soname, which no package holds"
        [[ "$depends_names" == *" $owner "* ]] || fail "$(basename "$program") needs $soname of $owner, not in Depends"
    done
done
# Computed, so versioned as the libraries' symbols ask.
grep -Eq 'libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "libc6 carries no version"
[ "$(dpkg-deb -f "$deb" Recommends)" = libsdl1.2-compat ] || fail "Recommends"

# Only control and checksums: no maintainer scripts.
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
[ "$(ls "$scratch/control" | tr '\n' ' ')" = "control md5sums " ] || fail "control files: $(ls "$scratch/control")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#; s#/$##' | sort >"$scratch/files"
outside="$(grep -v -e '^/usr' -e '^$' "$scratch/files" || true)"
[ -z "$outside" ] || fail "files outside /usr: $outside"
for f in /usr/bin/skerrow /usr/bin/skerrow-windowed /usr/bin/skerrow-replay \
         /usr/libexec/skerrow/skerrow /usr/libexec/skerrow/skerrow-windowed \
         /usr/share/skerrow/font/Digirtu_.ttf /usr/share/skerrow/font/LICENSE.txt \
         /usr/share/skerrow/bscript/reef.lev /usr/share/skerrow/Images/Title.bmp \
         /usr/share/skerrow/sounds/engines.wav /usr/share/skerrow/music/skerrow.mod \
         /usr/share/applications/org.skerrow.Skerrow.desktop /usr/share/metainfo/org.skerrow.Skerrow.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/org.skerrow.Skerrow.svg \
         /usr/share/icons/hicolor/16x16/apps/org.skerrow.Skerrow.png \
         /usr/share/icons/hicolor/256x256/apps/org.skerrow.Skerrow.png \
         /usr/share/man/man6/skerrow.6.gz /usr/share/man/man1/skerrow-replay.1.gz \
         /usr/share/doc/skerrow/README.md /usr/share/doc/skerrow/licenses/fonts-dejavu-core.copyright; do
    grep -qx "$f" "$scratch/files" || fail "the package lacks $f"
done
grep -q '/\.stamp$' "$scratch/files" && fail "a build stamp is packaged"
# The same files as an install: nothing left out of the package.
install_into "$build" "$scratch/dest" /usr
diff <(cd "$scratch/dest" && find . -type f | sed 's#^\.##' | sort) <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\.##' | sort) ||
    fail "the package and an install differ"
echo "PASS: $(basename "$deb"), $(wc -l <"$scratch/files") entries"
