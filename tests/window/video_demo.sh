#!/bin/sh
# Runs the video demo under Xvfb with each driver: the light marker must follow the pointer,
# and the tweaked mode must show its red, green and blue lines where the VBE mode shows white.
# Usage: video_demo.sh <video_demo binary> <directory for the screenshots>
set -eu

. "$(dirname "$0")/lib.sh"
demo=$1
out=$2
in_xvfb 1280x1024x24
shot=$out/shot.png

# Channel maxima and minima (0..255) of a small area around frame pixel ($1, $2).
sample() {
    sample_square "$1" "$2" 3 '%[fx:int(255*maxima.r)] %[fx:int(255*maxima.g)] %[fx:int(255*maxima.b)] %[fx:int(255*minima.r)] %[fx:int(255*minima.g)] %[fx:int(255*minima.b)]'
}

# The marker is pale yellow: all three channels light somewhere in the area.
marker_at() {
    set -- $(sample "$1" "$2") || return 1
    [ "$1" -gt 180 ] && [ "$2" -gt 180 ] && [ "$3" -gt 150 ]
}

no_marker_at() {
    set -- $(sample "$1" "$2") || return 1
    [ "$1" -lt 60 ] && [ "$2" -lt 60 ]
}

run_mode() {
    mode=$1
    log="$out/video_demo_$mode.log"
    video=
    [ "$mode" = vesa ] || video=vga
    # A plain window at the default scale, whatever the caller's environment says.
    env -u QUELP_SCALE -u QUELP_FULLSCREEN -u QUELP_MOUSE -u QUELP_INPUT -u QUELP_FRAMES \
        SDL_VIDEODRIVER=x11 QUELP_VIDEO="$video" "$demo" >"$log" 2>&1 &
    pid=$!
    find_window "$log"
    wait_for 'grep -q "driver: $mode" "$log"' || fail "$mode: wrong driver: $(cat "$log")"

    # On the black bar the marker is the only light thing; then it must leave with the pointer.
    move_to 300 40
    wait_for 'marker_at 300 40' || fail "$mode: no marker under the pointer at 300,40"
    move_to 260 80
    wait_for 'marker_at 260 80 && no_marker_at 300 40' || fail "$mode: marker did not follow"
    keep_window "$out/video_demo_$mode.png"

    # The sweeping square keeps the picture changing: frames keep coming through the driver.
    wait_for 'shoot && keep_window "$out/now.png" && ! compare -metric AE "$out/now.png" "$out/video_demo_$mode.png" null: 2>/dev/null' ||
        fail "$mode: the picture stands still"

    # The white bar: plain white in VBE, separate red, green and blue lines in the tweaked mode.
    set -- $(sample 20 40)
    if [ "$mode" = vga ]; then
        [ "$4" -lt 60 ] && [ "$5" -lt 60 ] && [ "$6" -lt 60 ] || fail "vga: white bar not split: $*"
    else
        [ "$4" -gt 200 ] && [ "$5" -gt 200 ] && [ "$6" -gt 200 ] || fail "vesa: white bar not white: $*"
    fi

    # Through the keyboard, not to the window: the window is gone before a key's release.
    xdotool key Escape
    wait_exit || fail "$mode: Esc did not end the demo"
    [ "$rc" -eq 0 ] || fail "$mode: exit status $rc"
}

run_mode vesa
run_mode vga
echo "video_demo: both drivers shown, marker follows the pointer"
