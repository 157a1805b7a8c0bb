#!/bin/sh
# Input from the first frame: the terminal in a real window under Xvfb, the pointer over the
# first competition's name before the scene is there. As soon as the first frame of the scene
# is shown, a click selects the name (an entry typed into a rank field then reaches the ballot);
# in another start, Esc pressed as soon as it is shown ends the visit. Each three times; the
# time from the window to the scene is printed.
# Usage: first_frame.sh <quelp binary> <demo data directory> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
quelp=$1
demo=$2
out=$3/first_frame
in_xvfb 1280x1024x24
rm -rf "$out"
mkdir -p "$out"
# The disk driver counts as a card: no setup screen before the scene.
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
unset QUELP_INPUT QUELP_MOUSE QUELP_VIDEO QUELP_SCALE QUELP_FULLSCREEN
x0=$(int32 "$demo/quelp.cmp" 4)
y0=$(int32 "$demo/quelp.cmp" 8)

frames() {
    ls "$out/run/frames" 2>/dev/null | wc -l
}

# The terminal started in a fresh copy of the demo set, the pointer put over the first name as
# soon as its window is there; returns once the first frame of the scene is shown, with the
# time from the window to that frame in shown_after (milliseconds).
start() {
    rm -rf "$out/run"
    cp -r "$demo" "$out/run"
    rm -f "$out/run/quelp.vte"
    (cd "$out/run" && QUELP_FRAMES=frames exec "$quelp" >stdout.txt 2>stderr.txt) &
    pid=$!
    fail_log=$out/run/stderr.txt
    find_window "$out/run/stderr.txt"
    window_at=$(now_ms)
    move_to $((x0 + 4)) $((y0 + 4))
    wait_for scene_shown || fail "no frame of the scene"
    shown_after=$(($(now_ms) - window_at))
}

# The last frame shown is the scene: the video mode's own first frame, before the scene is
# drawn into it, is black.
scene_shown() {
    last=$(ls "$out/run/frames" 2>/dev/null | tail -n 1)
    [ -n "$last" ] &&
        [ "$(convert "$out/run/frames/$last" -format '%[fx:mean>0.02]' info:)" = 1 ]
}

# Esc, the end of the visit, and its status.
ends_with_esc() {
    xdotool key Escape
    wait_exit || fail "$1: Esc did not end the terminal"
    [ "$rc" -eq 0 ] || fail "$1: exit status $rc: $(cat "$out/run/stderr.txt")"
    head -n 1 "$out/run/stdout.txt" | grep -q '^(c) ' || fail "$1: no credits"
}

# A click at once on the name under the pointer, then the entry that shows it was selected:
# once the rank field's entry has begun (its press and the cleared field shown), 123 typed
# into it is kept only if the name was selected.
click_counts() {
    xdotool click 1
    move_to 110 160
    n=$(frames)
    xdotool click 1
    wait_for '[ "$(frames)" -ge $((n + 2)) ]' || fail "$1: the rank field showed nothing"
    xdotool type 123
    ends_with_esc "$1"
    ballot=$(bytes "$out/run/quelp.vte" 0 3)
    [ "$ballot" = "1 2 3" ] || fail "$1: the first frame's click selected nothing (ballot $ballot)"
}

gaps=
for try in 1 2 3; do
    start
    gaps="$gaps $shown_after"
    click_counts "click $try"
    start
    gaps="$gaps $shown_after"
    ends_with_esc "key $try"
done
echo "$name: a click and Esc at the scene's first frame counted, three times each; the scene" \
    "came after the window in$gaps ms"
