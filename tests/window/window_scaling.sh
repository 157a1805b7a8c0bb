#!/bin/sh
# The terminal's window under Xvfb shows exactly the frame, widened by the whole factor and
# letterboxed in black, wherever the light goes and whatever the window's size: first where the
# X server widens it (RENDER), then where quelp widens it itself: on a server without RENDER, and
# (as root) on one that cannot reach quelp's shared memory, as a server on another machine
# cannot. Every pixel of the window is checked against an F12 screenshot of the frame.
# Usage: window_scaling.sh <quelp binary> <demo set directory> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
quelp=$(realpath "$1")
demo=$(realpath "$2")
work=$(realpath -m "$3")/window_scaling
shot=$work/shot.png
fail_log=$work/stderr.txt

# Whether the X server has a shared segment of the size of the 320x240 hicolor frame attached,
# 153600 bytes in whole pages: the one quelp sends the server its frames in.
frame_segment_attached() {
    page=$(getconf PAGESIZE)
    grep ' /SYSV' "/proc/$xvfb_pid/maps" | while IFS=' -' read -r from to _; do
        [ $((0x$to - 0x$from)) -ne $(((153600 + page - 1) / page * page)) ] || echo yes
    done | grep -q yes
}

# An F12 screenshot, then whether the window shows it: the frame at the largest whole factor
# that fits, centred, black around it. False if the screenshot did not come within a second.
shots=0
window_shows_frame() {
    shots=$((shots + 1))
    png=$(printf 'quelp-%04d.png' "$shots")
    xdotool key F12
    tries=0
    until [ -f "$png" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 20 ] || return 1
        sleep 0.05
    done
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    factor=$((WIDTH / 320 < HEIGHT / 240 ? WIDTH / 320 : HEIGHT / 240))
    shoot || return 1
    keep_window "$work/window.png"
    convert -size "${WIDTH}x$HEIGHT" xc:black \( "$png" -sample "$((factor * 100))%" \) \
        -geometry "+$(((WIDTH - 320 * factor) / 2))+$(((HEIGHT - 240 * factor) / 2))" -composite \
        "$work/expected.png"
    compare -metric AE "$work/window.png" "$work/expected.png" null: 2>/dev/null
}

# The light moved to frame pixel ($1, $2) (at the window's factor when it started), and the
# window showing the frame.
light_at() {
    move_to "$1" "$2"
    wait_for window_shows_frame || fail "$3: the window does not show the frame with the light at ($1, $2)"
}

# The window to the screen's top left corner (so that all of it is on the screen) at $1x$2.
resize_to() {
    xdotool windowmove "$wid" 0 0 windowsize "$wid" "$1" "$2"
    wait_for "[ \"\$(xdotool getwindowgeometry \"$wid\" | sed -n 's/.*Geometry: //p')\" = $1x$2 ]" ||
        fail "window not resized to $1x$2"
}

# The terminal on the server that in_xvfb started, until the window shows the frame.
start_terminal() {
    rm -rf "$work"
    mkdir -p "$work"
    cp "$demo"/* "$work"/
    cd "$work"
    # The disk driver counts as a sound card, so the terminal starts without its setup screen.
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$quelp" >"$work/stdout.txt" \
        2>"$work/stderr.txt" &
    pid=$!
    find_window "$work/stderr.txt"
    shots=0
}

unset QUELP_INPUT QUELP_FRAMES QUELP_SCALE QUELP_FULLSCREEN QUELP_MOUSE QUELP_VIDEO
in_xvfb 1280x1024x24
start_terminal
light_at 40 135 "RENDER, 960x720"
light_at 290 66 "RENDER, 960x720"
frame_segment_attached || fail "RENDER: the X server holds no frame of quelp's"
resize_to 1280 720
light_at 60 100 "RENDER, 1280x720"
resize_to 1000 800
light_at 100 40 "RENDER, 1000x800"
light_at 20 200 "RENDER, 1000x800"
cleanup
stop_xvfb

in_xvfb 1280x1024x24 -extension RENDER
start_terminal
light_at 40 135 "no RENDER, 960x720"
light_at 290 66 "no RENDER, 960x720"
frame_segment_attached && fail "no RENDER: the X server was sent frames to widen"
resize_to 1280 720
light_at 60 100 "no RENDER, 1280x720"
[ ! -s "$work/stderr.txt" ] || fail "no RENDER: standard error: $(cat "$work/stderr.txt")"
cleanup
stop_xvfb

if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "window_scaling: ok (the server without the shared segment needs root and setpriv)"
    exit 0
fi
# nobody: quelp's shared segment (its owner's only) is closed to the server, so attaching fails.
xvfb_user=65534
in_xvfb 1280x1024x24
start_terminal
light_at 40 135 "no shared segment, 960x720"
light_at 290 66 "no shared segment, 960x720"
frame_segment_attached && fail "no shared segment: the X server has quelp's frame segment"
[ ! -s "$work/stderr.txt" ] || fail "no shared segment: standard error: $(cat "$work/stderr.txt")"
echo "window_scaling: ok"
