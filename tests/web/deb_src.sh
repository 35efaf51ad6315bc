#!/usr/bin/env bash
# scripts/web.sh takes its deb-src entries from the machine's own apt sources:
# a mirror's address, suites, components and keys carry over; other vendors'
# suites, disabled entries and entries that already serve sources do not.
set -euo pipefail
script="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
mkdir -p "$dir/sources.list.d"
cat >"$dir/sources.list" <<LIST
# a comment
deb [signed-by=/usr/share/keyrings/k.gpg arch=amd64] http://mirror.example.org/archive $release main contrib
deb http://mirror.example.org/security $release-security main
deb https://vendor.example.com/apt stable main
LIST
cat >"$dir/sources.list.d/mirror.sources" <<SOURCES
Types: deb
# a comment inside
URIs: http://mirror.example.org/archive
Suites: $release $release-updates vendor-$release
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://vendor.example.com/x
Suites: nodistro
Components: main

Types: deb deb-src
URIs: http://other.example.org/archive
Suites: $release
Components: main

Enabled: no
Types: deb
URIs: http://off.example.org/archive
Suites: $release
Components: main
SOURCES
cat >"$dir/expected" <<EXPECTED
Types: deb-src
URIs: http://mirror.example.org/archive
Suites: $release $release-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

--- skerrow-deb-src.list
deb-src [signed-by=/usr/share/keyrings/k.gpg arch=amd64] http://mirror.example.org/archive $release main contrib
deb-src http://mirror.example.org/security $release-security main
EXPECTED
SKERROW_APT_DIR="$dir" bash "$script" --deb-src >"$dir/got"
diff -u "$dir/expected" "$dir/got"
# Nothing the script writes may come out when there is nothing to derive.
rm "$dir/sources.list" "$dir/sources.list.d/mirror.sources"
[ "$(SKERROW_APT_DIR="$dir" bash "$script" --deb-src)" = "--- skerrow-deb-src.list" ]
echo "deb-src entries follow the machine's sources"
