#!/bin/sh
# A visitor's whole visit in a real window under Xvfb, driven by xdotool on the demo data set:
# move, click a name, click each rank field and type three digits, Esc. The ballot must hold
# exactly those digits and the window must show them; every frame the card showed is kept.
# Usage: visit_window.sh <quelp binary> <demo data directory> <work directory>
set -eu

quelp=$1
demo=$2
out=$3/visit_window
if [ -z "${VISIT_IN_XVFB:-}" ]; then
    export VISIT_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi
rm -rf "$out"
mkdir -p "$out"
cp -r "$demo" "$out/run"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
unset QUELP_INPUT QUELP_MOUSE QUELP_VIDEO QUELP_SCALE QUELP_FULLSCREEN

pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT INT TERM

fail() {
    echo "visit_window: $*" >&2
    exit 1
}

# Polls a condition for at most twenty seconds; the condition is a shell command.
wait_for() {
    tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        [ "$tries" -lt 400 ] || return 1
        sleep 0.05
    done
}

frames() {
    ls "$out/run/frames" | wc -l
}

ballot() {
    od -An -v -t u1 -N 9 "$out/run/quelp.vte" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}

int32() {
    od -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '
}

# The pointer onto frame pixel ($1, $2); the move re-shades the frame under the new light.
move_to() {
    n=$(frames)
    xdotool mousemove --window "$wid" $(($1 * scale + scale / 2)) $(($2 * scale + scale / 2))
    wait_for '[ "$(frames)" -gt "$n" ]' || fail "no frame after moving to $1,$2"
}

click_name() {
    n=$(frames)
    xdotool click 1
    wait_for '[ "$(frames)" -gt "$n" ]' || fail "no frame after clicking the name"
}

# The press shows the flat field, the entry the cleared one; typed digits show only at the end,
# with the ballot on disk, and the release then brings the relief back.
enter() {
    field=$1
    want=$3
    n=$(frames)
    xdotool click 1
    wait_for '[ "$(frames)" -ge $((n + 2)) ]' || fail "rank field $field: entry did not start"
    xdotool type "$2"
    wait_for '[ "$(ballot)" = "$want" ]' || fail "rank field $field: ballot holds $(ballot)"
    wait_for '[ "$(frames)" -ge $((n + 4)) ]' || fail "rank field $field: no frame with the digits"
}

(cd "$out/run" && QUELP_FRAMES=frames exec "$quelp" >stdout.txt 2>stderr.txt) &
pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" | head -n 1) || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$wid")"
scale=$((WIDTH / 320))
wait_for '[ -f "$out/run/frames/frame-00000.png" ]' || fail "no first frame"

x0=$(int32 "$demo/quelp.cmp" 4)
y0=$(int32 "$demo/quelp.cmp" 8)
move_to $((x0 + 4)) $((y0 + 4))
click_name
move_to 110 160
enter 0 123 "1 2 3 0 0 0 0 0 0"
move_to 110 182
enter 1 456 "1 2 3 4 5 6 0 0 0"
move_to 110 204
enter 2 789 "1 2 3 4 5 6 7 8 9"

import -window root "$out/visit_window.png"
last=$(ls "$out/run/frames" | tail -n 1)
cp "$out/run/frames/$last" "$out/visit_window_frame.png"
xdotool key Escape
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "exit status $rc: $(cat "$out/run/stderr.txt")"
[ "$(ballot)" = "1 2 3 4 5 6 7 8 9" ] || fail "ballot holds $(ballot) at the end"
head -n 1 "$out/run/stdout.txt" | grep -q '^(c) ' || fail "no credits"

# The window shows the card's last frame at its scale.
convert "$out/visit_window_frame.png" -scale "$((scale * 100))%" "$out/frame_scaled.png"
convert "$out/visit_window.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/window.png"
[ "$(compare -metric AE "$out/frame_scaled.png" "$out/window.png" null: 2>&1)" = 0 ] ||
    fail "the window does not show the last frame"

# The same visit replayed headless shows the same picture at the same point.
SDL_VIDEODRIVER=dummy VISIT_ONLY=1 sh "$(dirname "$0")/visit_replay.sh" "$quelp" "$demo" "$out" ||
    fail "the replayed visit failed"
same=
for f in "$out"/visit_replay/visit/frames/*.png; do
    if cmp -s "$f" "$out/visit_window_frame.png"; then
        same=$f
    fi
done
[ -n "$same" ] || fail "the replayed visit never showed the window's last frame"
echo "visit_window: ballot 1 2 3 4 5 6 7 8 9, shown in the window ($out/visit_window.png)"
