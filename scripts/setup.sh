#!/usr/bin/env bash
# Installs the Debian packages the game needs (only those missing), then
# configures, builds and generates the media. Extra package names may be given.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"

packages=(g++ make cmake pkg-config libsdl1.2-dev libsdl-ttf2.0-dev libsdl-mixer1.2-dev
          libgtest-dev fonts-dejavu-core
          libcli11-dev nlohmann-json3-dev libgif-dev libpng-dev  # the replay tool, the contact sheet
          libavcodec-dev libavformat-dev  # the replay tool's videos
          ffmpeg  # the video tests read the videos back with ffprobe and ffmpeg
          libcpp-httplib-dev libsqlite3-dev libpq-dev libssl-dev libmicrohttpd-dev libxml2-dev  # the score board
          libseccomp-dev  # the board's verifiers run in a sandbox
          postgresql  # the board's storage tests start a server of their own
          clang libclang-rt-14-dev  # the fuzz targets: clang with libFuzzer
          "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${SKERROW_BUILD_TYPE:-RelWithDebInfo}" ${SKERROW_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
