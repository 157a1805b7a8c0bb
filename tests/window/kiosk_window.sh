#!/bin/sh
# The kiosk in a real window under Xvfb without a window manager: full screen covers the whole
# screen with the picture scaled for it, the key screen takes a key typed by xdotool, a visit
# votes, "vote saved" follows, Ctrl+Alt+End ends it. No key a visitor presses leaves full screen
# (F11, Alt+Enter) or writes a picture of the key screen (F12), and with QUELP_FRAMES set no frame
# of a text screen is recorded; F12 during a visit writes the scene into the organiser's
# --screenshots folder alone, whole (no half-written picture to see).
# Screenshots of each screen are kept in <work directory>/kiosk_window.
# Usage: kiosk_window.sh <quelp-kiosk binary> <demo data directory> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
kiosk=$1
demo=$2
out=$3/kiosk_window
in_xvfb 1280x1024x24
shot=$out/shot.png
rm -rf "$out"
mkdir -p "$out/folder" "$out/shots"
cp -r "$demo" "$out/data"
rm -f "$out/data/quelp.vte"
printf 'ABCDE-FGHJK\n' >"$out/keys.txt"
terminal_list "$out/keys.txt" "$out/terminal-keys.txt"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
unset QUELP_INPUT QUELP_MOUSE QUELP_VIDEO QUELP_SCALE QUELP_FULLSCREEN QUELP_DISPLAY

visit_ballot=$out/spool/visit/quelp.vte
frames() {
    ls "$out/data/frames" 2>/dev/null | wc -l
}

# The colour of screen pixel ($1, $2) in a new shot, as ImageMagick writes it.
pixel() {
    shoot || return 1
    convert "$shot" -format "%[hex:p{$1,$2}]" info:
}

(cd "$out/data" && QUELP_FRAMES=frames exec "$kiosk" --keys ../terminal-keys.txt --ballots ../folder \
    --spool ../spool --name window-1 --screenshots ../shots >stdout.txt 2>stderr.txt) &
pid=$!
find_window "$out/data/stderr.txt"
fail_log=$out/data/stderr.txt
wait_for 'eval "$(xdotool getwindowgeometry --shell "$wid")"; [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 1024 ]' ||
    fail "full screen is a ${WIDTH}x${HEIGHT} window"
[ "$X" = 0 ] && [ "$Y" = 0 ] || fail "full screen window at $X,$Y"

# The key screen, scaled for the screen: the desktop's blue at the picture's left edge, black
# in the letterbox above it.
wait_for '[ "$(pixel 4 128)" = 0000AA ]' || fail "no desktop at the left edge: $(pixel 4 128)"
[ "$(pixel 640 10)" = 000000 ] || fail "letterbox not black: $(pixel 640 10)"
# Each of the window's keys comes alone before a part of the typing, so that two toggles never
# cancel out: once that part shows, the key has been taken, and the window must be as it was.
full_screen() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$X" = 0 ] && [ "$Y" = 0 ] && [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 1024 ]
}
xdotool key F11
xdotool type "abcde"
# The fifth block letter, E, left of the middle.
wait_for 'has_colour 520 300 60 40 FFFFFF || ! full_screen' || fail "the key's first letters never showed"
full_screen || fail "F11 left a ${WIDTH}x${HEIGHT} window at $X,$Y"
xdotool key alt+Return F12
xdotool type " fghjk"
xdotool key F12
# The last block letter, K, right of the middle: white where nothing was before.
wait_for 'has_colour 1000 290 140 140 FFFFFF || ! full_screen' || fail "the typed key never showed"
full_screen || fail "Alt+Enter left a ${WIDTH}x${HEIGHT} window at $X,$Y"
cp "$shot" "$out/key_screen.png"
pictures() {
    find "$out" -name 'quelp-*.png' | sort
}
[ -z "$(pictures)" ] || fail "F12 on the key screen wrote $(pictures)"
# QUELP_FRAMES is set, yet no frame of the key screen, where the key is typed.
[ "$(frames)" = 0 ] || fail "$(frames) frames of the key screen were recorded"

# Counted before Enter: a loaded machine may show the scene before the visit's ballot is seen.
n=$(frames)
xdotool key Return
wait_for '[ -f "$visit_ballot" ]' || fail "no visit after Enter"
wait_for '[ "$(frames)" -ge $((n + 1)) ] && [ "$(pixel 4 128)" != 0000AA ]' || fail "no scene"
x0=$(int32 "$demo/quelp.cmp" 4)
y0=$(int32 "$demo/quelp.cmp" 8)
click_frame $((x0 + 4)) $((y0 + 4))
n=$(frames)
click_frame 110 160
wait_for '[ "$(frames)" -ge $((n + 2)) ]' || fail "the rank field's entry did not start"
xdotool type 123
wait_for '[ "$(bytes "$visit_ballot" 0 3)" = "1 2 3" ]' || fail "the entry never reached the ballot"
wait_for '[ "$(frames)" -ge $((n + 3)) ]' || fail "no frame with the digits"
shoot
cp "$shot" "$out/visit.png"
# F12 in the visit: the scene, 320x240, in the organiser's folder and nowhere else.
xdotool key F12
wait_for '[ -s "$out/shots/quelp-0001.png" ]' || fail "F12 in the visit wrote no picture"
[ "$(pictures)" = "$out/shots/quelp-0001.png" ] || fail "pictures: $(pictures)"
[ "$(ls -A "$out/shots")" = quelp-0001.png ] || fail "beside the picture: $(ls -A "$out/shots")"
[ "$(identify -format %wx%h "$out/shots/quelp-0001.png")" = 320x240 ] || fail "not the scene"

xdotool key Escape
wait_for '[ ! -f "$visit_ballot" ] && [ "$(ls "$out/folder"/*/*.vte 2>/dev/null | wc -l)" = 1 ]' ||
    fail "the ballot was not delivered"
[ "$(bytes "$out"/folder/*/*.vte 0 3)" = "1 2 3" ] || fail "delivered $(bytes "$out"/folder/*/*.vte 0 3)"
# "SAVED" in green block letters.
wait_for 'has_colour 340 200 600 200 55FF55' || fail "no green SAVED on the saved screen"
cp "$shot" "$out/saved.png"

xdotool key ctrl+alt+End
wait_exit || fail "Ctrl+Alt+End did not end the kiosk"
[ "$rc" -eq 0 ] || fail "exit status $rc"
# The visit's scene recorded, and nothing of the saved screen or the key screens.
only_scene_frames "$out/data/frames"
echo "kiosk_window: full screen, key screen, visit 1 2 3 delivered, saved screen ($out/*.png)"
