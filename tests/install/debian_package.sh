#!/usr/bin/env bash
# The Debian packages cpack makes, skerrow for players and skerrow-board for
# a board's operator: their files lie under /usr as a distribution lays them
# out, between them they hold exactly an install, their dependencies are
# computed from the libraries the programs use (the game's free of the board's
# database, web and sandbox libraries), their version is the project's, and
# they have no maintainer scripts. The board's unit names the program where
# the package puts it and passes systemd's own checks.
# Usage: debian_package.sh <build folder> <project version>
set -euo pipefail
build="$1"
version="$2"
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
all_debs="$(cd "$scratch/package" && ls -- *.deb | tr '\n' ' ')"
arch="$(dpkg --print-architecture)"
[ "$all_debs" = "skerrow-board_${version}_$arch.deb skerrow_${version}_$arch.deb " ] || fail "packages made: $all_debs"
ldconfig -p >"$scratch/ldconfig"

# check_package NAME SECTION: the checks each package passes; leaves its
# Depends in `depends_names` and its file list in $scratch/NAME.files.
check_package() {
    local name="$1" deb="$scratch/package/${1}_${version}_$arch.deb"
    echo "package: $(basename "$deb")"
    [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$name: package name $(dpkg-deb -f "$deb" Package)"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$name: version $(dpkg-deb -f "$deb" Version), not $version"
    [ "$(dpkg-deb -f "$deb" Section)" = "$2" ] || fail "$name: section $(dpkg-deb -f "$deb" Section), not $2"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$name: architecture"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$name: no maintainer"
    # A one-line summary and a long description under it.
    local description
    description="$(dpkg-deb -f "$deb" Description)"
    [ "$(wc -l <<<"$description")" -ge 3 ] || fail "$name: description without a long part: $description"
    [ "${#description}" -gt 0 ] && [ "$(head -n 1 <<<"$description" | wc -c)" -le 81 ] || fail "$name: summary too long"

    depends="$(dpkg-deb -f "$deb" Depends)"
    echo "$name Depends: $depends"
    depends_names=" $(sed 's/ ([^)]*)//g; s/,//g' <<<"$depends") "
    # Each shared library a packaged program needs comes from a package it depends on.
    mkdir "$scratch/$name"
    dpkg-deb -x "$deb" "$scratch/$name"
    local program soname path owner
    for program in $(find "$scratch/$name/usr/bin" "$scratch/$name/usr/libexec" -type f 2>/dev/null); do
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
    grep -Eq 'libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "$name: libc6 carries no version"

    # Only control and checksums: no maintainer scripts.
    mkdir "$scratch/$name.control"
    dpkg-deb -e "$deb" "$scratch/$name.control"
    [ "$(ls "$scratch/$name.control" | tr '\n' ' ')" = "control md5sums " ] ||
        fail "$name: control files: $(ls "$scratch/$name.control")"

    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#; s#/$##' | sort >"$scratch/$name.files"
    local outside
    outside="$(grep -v -e '^/usr' -e '^$' "$scratch/$name.files" || true)"
    [ -z "$outside" ] || fail "$name: files outside /usr: $outside"
    grep -q '/\.stamp$' "$scratch/$name.files" && fail "$name: a build stamp is packaged"
    # Owned by root, readable by all; programs executable, nothing else.
    dpkg-deb -c "$deb" | awk '$2 != "root/root" {print "owner " $0} $1 ~ /^-/ && $1 !~ /^-rw[-x]r-[-x]r-[-x]$/ {print "mode " $0}' >"$scratch/$name.modes"
    [ ! -s "$scratch/$name.modes" ] || fail "$name: $(cat "$scratch/$name.modes")"
    # Every manual page in the package is gzipped, as Debian keeps them.
    grep '^/usr/share/man/man[0-9]/.' "$scratch/$name.files" | grep -v '\.gz$' && fail "$name: an uncompressed manual page"
    return 0
}

# The game: everything a player needs, nothing of the board.
check_package skerrow games
game_depends="$depends_names"
for library in libpq5 libmicrohttpd12 libseccomp2 libsqlite3-0 libxml2; do
    [[ "$game_depends" == *" $library "* ]] && fail "the game depends on $library"
done
# skerrow-replay's videos: libavformat and libavcodec, and only what they bring.
for library in libavcodec59 libavformat59; do
    [[ "$game_depends" == *" $library "* ]] || fail "the game does not depend on $library"
done
for library in libavfilter8 libavdevice59 libswscale6 libpostproc56; do
    [[ "$game_depends" == *" $library "* ]] && fail "the game depends on $library"
done
[ "$(dpkg-deb -f "$scratch/package/skerrow_${version}_$arch.deb" Recommends)" = libsdl1.2-compat ] || fail "Recommends"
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
    grep -qx "$f" "$scratch/skerrow.files" || fail "skerrow lacks $f"
done

# The board: its program, manual page, unit and proxy example, and what it links.
check_package skerrow-board web
board_deb="$scratch/package/skerrow-board_${version}_$arch.deb"
for library in libpq5 libmicrohttpd12 libseccomp2 libsqlite3-0 libxml2; do
    [[ "$depends_names" == *" $library "* ]] || fail "skerrow-board does not depend on $library"
done
# It runs the game package's skerrow-replay on its media, of this very version.
grep -q "skerrow (= $version)" <<<"$(dpkg-deb -f "$board_deb" Depends)" || fail "skerrow-board does not depend on skerrow $version"
for f in /usr/bin/skerrow-board /usr/share/man/man1/skerrow-board.1.gz /usr/lib/systemd/system/skerrow-board.service \
         /usr/share/doc/skerrow-board/examples/nginx-skerrow-board.conf; do
    grep -qx "$f" "$scratch/skerrow-board.files" || fail "skerrow-board lacks $f"
done

# No file in both: either installs alone, and both together.
dpkg-deb -c "$scratch/package/skerrow_${version}_$arch.deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$scratch/game.plain"
dpkg-deb -c "$board_deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$scratch/board.plain"
shared="$(comm -12 "$scratch/game.plain" "$scratch/board.plain")"
[ -z "$shared" ] || fail "files in both packages: $shared"
# The same files as an install: nothing left out of the packages.
install_into "$build" "$scratch/dest" /usr
diff <(cd "$scratch/dest" && find . -type f | sed 's#^\.##' | sort) \
     <(cat "$scratch/game.plain" "$scratch/board.plain" | sed 's#^\.##' | sort) ||
    fail "the packages and an install differ"

# The unit starts the packaged program, keeps its board in its state folder,
# and keeps the hardening the verifiers' sandbox works under.
unit="$scratch/skerrow-board/usr/lib/systemd/system/skerrow-board.service"
exec_start="$(grep '^ExecStart=' "$unit" | cut -d= -f2- | cut -d' ' -f1)"
[ "$exec_start" = /usr/bin/skerrow-board ] || fail "the unit starts $exec_start"
grep -q -- '--db /var/lib/skerrow-board/board.sqlite' "$unit" || fail "the unit's board is not under /var/lib/skerrow-board"
grep -q -- '--host 127.0.0.1 ' "$unit" && grep -q -- '--trust-proxy' "$unit" || fail "the unit's board is not on loopback behind a proxy"
for key in DynamicUser=yes StateDirectory=skerrow-board NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
           ProtectHome=yes PrivateDevices=yes 'SystemCallFilter=@system-service seccomp'; do
    grep -qx "$key" "$unit" || fail "the unit lacks $key"
done
grep -q '@[A-Z_]*@' "$unit" && fail "the unit keeps a placeholder: $(grep '@[A-Z_]*@' "$unit")"
# Written for the prefix it is installed under, not the one configured.
DESTDIR="$scratch/opt" cmake --install "$build" --prefix /opt/skerrow --component board >"$scratch/opt.log" 2>&1 ||
    { cat "$scratch/opt.log"; fail "cmake --install --component board"; }
grep -q '^ExecStart=/opt/skerrow/bin/skerrow-board ' "$scratch/opt/opt/skerrow/lib/systemd/system/skerrow-board.service" ||
    fail "the unit under /opt/skerrow starts $(grep '^ExecStart=' "$scratch/opt/opt/skerrow/lib/systemd/system/skerrow-board.service")"
[ ! -e "$scratch/opt/opt/skerrow/bin/skerrow" ] || fail "the board's component installs the game"
if command -v systemd-analyze >/dev/null; then
    # systemd reads it from the unpacked package as from a system root, with
    # systemd's own targets beside it: its keys and values, that the program
    # it starts is there, and that its manual page is.
    sysroot="$scratch/sysroot"
    cp -a "$scratch/skerrow-board" "$sysroot"
    cp -n /usr/lib/systemd/system/*.target "$sysroot/usr/lib/systemd/system/" 2>/dev/null || true
    out="$(MANPATH="$sysroot/usr/share/man" SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --root="$sysroot" \
        /usr/lib/systemd/system/skerrow-board.service 2>&1)" || fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
    exposure="$(systemd-analyze security --offline=yes --root="$sysroot" skerrow-board.service 2>/dev/null |
        sed -n 's/.*Overall exposure level for skerrow-board.service: \([0-9.]*\).*/\1/p')"
    echo "systemd exposure: $exposure"
    [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN {exit !(e <= 3.0)}' || fail "the unit's exposure is $exposure, over 3.0"
fi
echo "PASS: $all_debs$(wc -l <"$scratch/skerrow.files") and $(wc -l <"$scratch/skerrow-board.files") entries"
