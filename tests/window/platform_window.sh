#!/bin/sh
# The platform in a real window under Xvfb: pointer moves and clicks reach the mouse event
# routine in frame pixels, typed keys arrive as BIOS codes, F12 writes a screenshot and never
# reaches the program, resizing keeps the pointer on the frame's pixels, and
# SIGTERM asks the program to quit.
# Usage: platform_window.sh <platform_probe binary> <scratch directory>
set -eu

. "$(dirname "$0")/lib.sh"
probe=$1
work=$2/platform_window
in_xvfb 1280x1024x24
fail_log=$work/log

logged() {
    grep -qx "$1" "$work/log" 2>/dev/null
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
unset QUELP_INPUT QUELP_FRAMES QUELP_SCALE QUELP_FULLSCREEN QUELP_MOUSE QUELP_VIDEO
SDL_VIDEODRIVER=x11 "$probe" log "$work/log" &
pid=$!
wait_for 'logged ready' || fail "the probe did not start"
find_window
title=$(xdotool getwindowname "$wid")
[ "$title" = quelp ] || fail "window titled $title, not quelp"
[ "${WIDTH}x$HEIGHT" = "960x720" ] || fail "window is ${WIDTH}x$HEIGHT, not 960x720"

# Scale 3: window pixel (301, 152) is frame pixel (100, 50).
xdotool mousemove --window "$wid" 301 152
wait_for 'logged "mouse 1 0 100 50"' || fail "pointer move not seen at (100, 50)"
xdotool click --window "$wid" 1
wait_for 'logged "mouse 4 0 100 50"' || fail "left release not seen"
logged "mouse 2 1 100 50" || fail "left press not seen"
xdotool click --window "$wid" 3
wait_for 'logged "mouse 16 0 100 50"' || fail "right release not seen"
logged "mouse 8 2 100 50" || fail "right press not seen"

xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool type --window "$wid" --delay 30 'aZ7,'
for code in 97 90 55 44; do
    wait_for "logged 'key $code'" || fail "typed key $code not seen"
done
xdotool key --window "$wid" --delay 30 F1 Up Home Delete BackSpace Tab Return KP_5 F12
for code in 315 328 327 339 8 9 13 53; do
    wait_for "logged 'key $code'" || fail "key $code not seen"
done
wait_for '[ -f quelp-0001.png ]' || fail "F12 wrote no screenshot"
logged "key 390" && fail "F12 reached the program"

keys=$(grep -c '^key' "$work/log")
[ "$keys" -eq 12 ] || fail "$keys keys logged, 12 typed"

# A wider window letterboxes the frame: scale 3 again, 160 pixels of border on the left.
xdotool windowsize "$wid" 1280 720
wait_for '[ "$(xdotool getwindowgeometry "$wid" | sed -n "s/.*Geometry: //p")" = 1280x720 ]' ||
    fail "window not resized"
xdotool mousemove --window "$wid" $((160 + 3 * 200 + 1)) $((3 * 70 + 1))
wait_for 'logged "mouse 1 0 200 70"' || fail "pointer not on the frame after resizing"
xdotool mousemove --window "$wid" 100 100
wait_for 'logged "mouse 1 0 -20 33"' || fail "pointer left of the frame not unclamped"

# Full screen cannot be watched without a window manager; F11 must stay the platform's.
xdotool key --window "$wid" F11 F11 Escape
wait_for 'logged "key 27"' || fail "Escape after F11 not seen"
logged "key 389" && fail "F11 reached the program"
wait_exit || fail "the probe did not end after Escape"
[ "$rc" -eq 0 ] || fail "the probe failed"

# SIGTERM asks a waiting program to quit.
rm -f "$work/log"
SDL_VIDEODRIVER=x11 "$probe" log "$work/log" &
pid=$!
wait_for 'logged ready' || fail "the probe did not start again"
kill -TERM "$pid"
wait_for 'logged end' || fail "SIGTERM did not end the probe"
wait_exit || fail "the probe did not exit after SIGTERM"
[ "$rc" -eq 0 ] || fail "the probe failed after SIGTERM"
logged "key -1" || fail "SIGTERM gave no quit key"
echo "platform_window: ok"
