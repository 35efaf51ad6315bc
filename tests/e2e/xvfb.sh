# Sourced by the window tests: a private X server on a display it picks itself,
# a scratch folder holding a copy of the media, and cleanup of both on exit.
# Needs: $media. Sets: $folder, $DISPLAY; fail() and stop_app (kills $pid).
# Reads, when set: $pid and $program_output (the file the program writes to).

folder="$(mktemp -d /tmp/skerrow-e2e-XXXXXX)"
cp -R "$media/." "$folder/"
rm -f "$folder/.stamp"

# Xvfb picks a free display itself and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$folder/.display" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$folder"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$folder/.display" ] && break; sleep 0.1; done
[ -s "$folder/.display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$folder/.display")"
rm -f "$folder/.display"

fail() { echo "FAIL: $*"; exit 1; }

# The first window whose name matches, once it is mapped; focused. A machine
# busy with other tests may take a while to start a program: 30 s at most.
find_window() {
    window=""
    for _ in $(seq 300); do
        window="$(xdotool search --name "$1" 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && break
        [ -n "${pid:-}" ] && ! kill -0 "$pid" 2>/dev/null && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        # What the program said, where its test keeps it.
        [ -n "${program_output:-}" ] && [ -f "$program_output" ] && tail -n 5 "$program_output"
        if [ -n "${pid:-}" ] && ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null && status=0 || status=$?
            fail "no window named $1: the program ended with status $status"
        fi
        fail "no window named $1"
    fi
    xdotool windowfocus --sync "$window" 2>/dev/null || true
}
