#!/usr/bin/env bash
# Sets everything up and runs the whole test suite.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"

# The end-to-end test plays the real window under Xvfb.
bash "$root/scripts/setup.sh" xvfb xdotool imagemagick x11-utils
cd "$build"
ctest --output-on-failure -j"$(nproc)"

# The same suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan="${SKERROW_ASAN_BUILD_DIR:-$root/build-asan}"
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DSKERROW_SANITIZE=ON >/dev/null
cmake --build "$asan" -j"$(nproc)"
cd "$asan"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)"
