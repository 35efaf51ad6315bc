#!/usr/bin/env bash
# Sets everything up and runs the whole test suite.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"

# The end-to-end tests play the real window under Xvfb, the installed
# full-screen game under a window manager with sdl12-compat, and read the score
# board's pages in headless chromium; the desktop files, manual pages and the
# Debian packages have their own checkers, and real nginx proxies to the board.
# The browser build is checked in node and in headless chromium driven by
# selenium, against the desktop programs; Python's cryptography checks the
# page's signatures, and feedparser reads the board's feeds as readers do.
bash "$root/scripts/setup.sh" xvfb xdotool imagemagick x11-utils openbox libsdl1.2-compat chromium \
    desktop-file-utils appstream man-db libxml2-utils dpkg-dev file nginx chromium-driver python3-selenium \
    python3-cryptography python3-feedparser
SKERROW_BUILD_DIR="$build" bash "$root/scripts/web.sh"
cd "$build"
ctest --output-on-failure -j"$(nproc)"

# The same suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan="${SKERROW_ASAN_BUILD_DIR:-$root/build-asan}"
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DSKERROW_SANITIZE=ON >/dev/null
cmake --build "$asan" -j"$(nproc)"
cd "$asan"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)"

# The readers of files a player can put beside the game, under libFuzzer with
# ASan and UBSan: each target over its seed corpus for a fixed number of runs.
# New inputs and crash files go to a scratch folder, never into the tree.
fuzz="${SKERROW_FUZZ_BUILD_DIR:-$root/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSKERROW_FUZZ=ON -DSKERROW_TESTS=OFF >/dev/null
cmake --build "$fuzz" -j"$(nproc)" --target fuzz_targets
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
passed=0
for src in "$root"/fuzz/*.cpp; do
    target="$(basename "$src" .cpp)"
    name="${target%_fuzz}"
    # A replay input plays up to 300 frames and a settings input starts a game
    # and flies it, so those get fewer runs; a board upload may play 3000.
    runs=2000
    [ "$name" = replay ] && runs=150
    [ "$name" = settings ] && runs=300
    [ "$name" = board_upload ] && runs=300
    mkdir -p "$scratch/$name"
    start=$SECONDS
    if ! UBSAN_OPTIONS=print_stacktrace=1 "$fuzz/$target" -runs=$runs -seed=1 \
            -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$scratch/$name-" \
            "$scratch/$name" "$root/fuzz/corpus/$name" >"$scratch/$name.log" 2>&1; then
        tail -n 80 "$scratch/$name.log"
        echo "fuzz: $target crashed; the input is in the log above"
        echo "fuzz: $passed passed, 1 failed"
        exit 1
    fi
    echo "fuzz: $target, $runs runs in $((SECONDS - start)) s: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$scratch/$name.log" | tail -n 1)"
    passed=$((passed + 1))
done
echo "fuzz: $passed passed, 0 failed"
