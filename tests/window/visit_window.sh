#!/bin/sh
# A visitor's whole visit in a real window under Xvfb, driven by xdotool on the demo data set:
# move, click a name, click each rank field and type three digits, Esc. The ballot must hold
# exactly those digits and the window must show them; every frame the card showed is kept.
# Usage: visit_window.sh <quelp binary> <demo data directory> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
quelp=$1
demo=$2
out=$3/visit_window
in_xvfb 1280x1024x24
shot=$out/visit_window.png
rm -rf "$out"
mkdir -p "$out"
cp -r "$demo" "$out/run"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
unset QUELP_INPUT QUELP_MOUSE QUELP_VIDEO QUELP_SCALE QUELP_FULLSCREEN

frames() {
    ls "$out/run/frames" | wc -l
}

ballot() {
    bytes "$out/run/quelp.vte" 0 9
}

# The pointer onto frame pixel ($1, $2); the move re-shades the frame under the new light.
move_shading() {
    n=$(frames)
    move_to "$1" "$2"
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
find_window "$out/run/stderr.txt"
wait_for '[ -f "$out/run/frames/frame-00000.png" ]' || fail "no first frame"

x0=$(int32 "$demo/quelp.cmp" 4)
y0=$(int32 "$demo/quelp.cmp" 8)
move_shading $((x0 + 4)) $((y0 + 4))
click_name
move_shading 110 160
enter 0 123 "1 2 3 0 0 0 0 0 0"
move_shading 110 182
enter 1 456 "1 2 3 4 5 6 0 0 0"
move_shading 110 204
enter 2 789 "1 2 3 4 5 6 7 8 9"

# The window shows the card's last frame at its scale, once that frame's file is written whole
# and the frame is on the screen.
shows_last() {
    last=$(ls "$out/run/frames" | tail -n 1)
    cp "$out/run/frames/$last" "$out/visit_window_frame.png" &&
        convert "$out/visit_window_frame.png" -scale "$((scale * 100))%" "$out/frame_scaled.png" \
            2>/dev/null && shoot && keep_window "$out/window.png" &&
        [ "$(compare -metric AE "$out/frame_scaled.png" "$out/window.png" null: 2>&1)" = 0 ]
}
wait_for shows_last || fail "the window does not show the last frame"
xdotool key Escape
wait_exit || fail "Esc did not end the terminal"
[ "$rc" -eq 0 ] || fail "exit status $rc: $(cat "$out/run/stderr.txt")"
[ "$(ballot)" = "1 2 3 4 5 6 7 8 9" ] || fail "ballot holds $(ballot) at the end"
head -n 1 "$out/run/stdout.txt" | grep -q '^(c) ' || fail "no credits"


# The same visit replayed headless shows the same picture at the same point.
SDL_VIDEODRIVER=dummy VISIT_ONLY=1 sh "$here/visit_replay.sh" "$quelp" "$demo" "$out" ||
    fail "the replayed visit failed"
same=
for f in "$out"/visit_replay/visit/frames/*.png; do
    if cmp -s "$f" "$out/visit_window_frame.png"; then
        same=$f
    fi
done
[ -n "$same" ] || fail "the replayed visit never showed the window's last frame"
echo "visit_window: ballot 1 2 3 4 5 6 7 8 9, shown in the window ($out/visit_window.png)"
