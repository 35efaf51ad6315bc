# Shared by the install tests: a scratch folder, an install into a DESTDIR,
# an X server, and a listing of a tree to compare before and after a run.
# Source it; it sets `scratch` and cleans up on exit.

scratch="$(mktemp -d /tmp/skerrow-install-test-XXXXXX)"
xvfb=""
game_pid=""
wm_pid=""
cleanup() {
    # The game goes before its X server, which it would not outlive quietly.
    if [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null; then
        for _ in $(seq 20); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$game_pid" 2>/dev/null || true
    fi
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# install_into BUILD DESTDIR PREFIX
install_into() {
    DESTDIR="$2" cmake --install "$1" --prefix "$3" >"$scratch/install.log" 2>&1 ||
        { cat "$scratch/install.log"; fail "cmake --install"; }
}

# Every entry with its type, size, mode, time and link target: any write shows.
listing() { find "$@" -printf '%p %y %s %m %T@ %l\n' | sort; }

# start_x WIDTHxHEIGHT: Xvfb on a free display it picks itself; exports DISPLAY.
start_x() {
    Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$scratch/.display" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$scratch/.display" ] && break; sleep 0.1; done
    [ -s "$scratch/.display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(head -n 1 "$scratch/.display")"
    rm -f "$scratch/.display"
}

# Waits for the game's window; sets `window`.
find_window() {
    window=""
    for _ in $(seq 150); do
        window="$(xdotool search --name '^Skerrow$' 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && return 0
        kill -0 "$game_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "no game window"
}

# Holds a key long enough for the game's 25 ms frames to see it.
press() { xdotool keydown --window "$window" "$1"; sleep 0.15; xdotool keyup --window "$window" "$1" 2>/dev/null || true; sleep 0.15; }

# wait_for_main_menu REFERENCE SHOT [AREA]: waits until the window (or the
# AREA of it, as WxH+X+Y) shows the main menu of REFERENCE (a few moving dots
# and the turning cursor may differ), keeping the last look in SHOT. A loaded
# machine may take far longer than the intro's 125 frames.
wait_for_main_menu() {
    convert "$1" -sample 320x240 "$scratch/menu-reference.png"
    local differ=""
    for _ in $(seq 120); do
        import -window "$window" "$2" 2>/dev/null || true
        if [ -s "$2" ]; then
            convert "$2" ${3:+-crop "$3" +repage} -sample 320x240 "$scratch/menu-look.png"
            differ="$(compare -metric AE -fuzz 8% "$scratch/menu-look.png" "$scratch/menu-reference.png" null: 2>&1 || true)"
            [[ "$differ" =~ ^[0-9]+$ ]] && [ "$differ" -lt 2000 ] && return 0
        fi
        sleep 0.25
    done
    fail "no main menu on the screen ($differ pixels differ, last look in $2)"
}

# Main menu rows: Start Game, Options, Controls, High Scores, Replay Game,
# Credits, How To Play, Exit. Down seven times, then X.
choose_exit() {
    for _ in 1 2 3 4 5 6 7; do press Down; done
    xdotool keydown --window "$window" x
    sleep 0.15
    xdotool keyup --window "$window" x 2>/dev/null || true
}

# Waits for the game to end; fails unless it ended with status 0.
expect_clean_exit() {
    for _ in $(seq 50); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$game_pid" 2>/dev/null && fail "the game did not exit"
    local status=0
    wait "$game_pid" || status=$?
    game_pid=""
    [ "$status" -eq 0 ] || fail "exit status $status"
}
