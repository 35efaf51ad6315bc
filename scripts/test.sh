#!/usr/bin/env bash
# Sets everything up and runs the whole test suite.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"

# The end-to-end test plays the real window under Xvfb.
bash "$root/scripts/setup.sh" xvfb xdotool imagemagick x11-utils
cd "$build"
ctest --output-on-failure -j"$(nproc)"
