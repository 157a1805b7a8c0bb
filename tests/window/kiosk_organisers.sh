#!/bin/sh
# The organisers' exit and what the kiosk holds, under Xvfb without a window manager. Full
# screen, no other client can take the keyboard or the pointer (as a window manager's keys and
# menus would), while a window of --windowed leaves them free. With QUELP_ORGANISER_CODE set,
# Ctrl+Alt+End asks for the code: a wrong one is refused and the kiosk goes on, Esc goes back to
# the key screen as it was, the right one ends the kiosk with status 0; during a visit it ends the
# visit as Esc does, the ballot delivered, and asks; with the code set empty the exit is refused.
# Screenshots of each screen are kept in <work directory>/kiosk_organisers.
# Usage: kiosk_organisers.sh <quelp-kiosk> <x_grab_probe> <demo data directory> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
kiosk=$1
probe=$2
demo=$3
out=$4/kiosk_organisers
in_xvfb 1280x1024x24
shot=$out/shot.png
rm -rf "$out"
mkdir -p "$out/folder"
cp -r "$demo" "$out/data"
printf 'ABCDE-FGHJK\n' >"$out/keys.txt"
terminal_list "$out/keys.txt" "$out/terminal-keys.txt"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
unset QUELP_INPUT QUELP_MOUSE QUELP_VIDEO QUELP_SCALE QUELP_FULLSCREEN QUELP_DISPLAY QUELP_FRAMES

# The kiosk with the organisers' code $1 and the further options $2...; its messages in
# $out/run-N.err.
runs=0
start() {
    runs=$((runs + 1))
    code=$1
    shift
    (cd "$out/data" && QUELP_ORGANISER_CODE=$code exec "$kiosk" --keys ../terminal-keys.txt \
        --ballots ../folder --spool ../spool --name org-1 "$@" >../run-$runs.out 2>../run-$runs.err) &
    pid=$!
    fail_log=$out/run-$runs.err
    find_window "$fail_log"
}
key_screen_shown() {
    wait_for 'has_colour 0 300 8 8 0000AA' || fail "no key screen"
}
same_as() {
    shoot && [ "$(compare -metric AE "$shot" "$1" null: 2>&1)" = 0 ]
}
held() {
    [ "$("$probe")" = "keyboard held
pointer held" ]
}

start secret9
key_screen_shown
wait_for held || fail "full screen leaves the input to others: $("$probe")"
shoot
cp "$shot" "$out/key_screen.png"

# A wrong code: refused, the kiosk goes on; Esc: the key screen as it was.
xdotool key ctrl+alt+End
wait_for '! same_as "$out/key_screen.png"' || fail "Ctrl+Alt+End asked for nothing"
cp "$shot" "$out/asked.png"
xdotool type wrong1
xdotool key Return
wait_for 'grep -q "a wrong organisers. code was typed" "$fail_log"' || fail "no wrong code said"
wait_for '! same_as "$out/asked.png"' || fail "the wrong code is not shown refused"
cp "$shot" "$out/wrong_code.png"
kill -0 "$pid" || fail "a wrong code ended the kiosk"
xdotool key Escape
wait_for 'same_as "$out/key_screen.png"' || fail "Esc did not go back to the key screen"

# The right code, in the other case: the end, status 0.
xdotool key ctrl+alt+End
wait_for '! same_as "$out/key_screen.png"' || fail "Ctrl+Alt+End asked for nothing the second time"
xdotool type SECRET9
xdotool key Return
wait_exit || fail "the right code did not end the kiosk"
[ "$rc" = 0 ] || fail "the organisers' exit: status $rc"
grep -q "the organisers' code was typed: the kiosk ends" "$fail_log" || fail "the end not said"

# During a visit: the visit ends as Esc ends it, delivered, and the code is asked.
start secret9
key_screen_shown
xdotool type abcdefghjk
xdotool key Return
wait_for '! has_colour 0 300 8 8 0000AA' || fail "no visit"
x0=$(int32 "$demo/quelp.cmp" 4)
y0=$(int32 "$demo/quelp.cmp" 8)
sleep 1
click_frame $((x0 + 4)) $((y0 + 4))
sleep 0.5
click_frame 110 160
sleep 0.5
xdotool type 123
wait_for '[ "$(bytes "$out/spool/visit/quelp.vte" 0 3)" = "1 2 3" ]' || fail "no entry in the visit"
xdotool key ctrl+alt+End
ballot() {
    ls "$out"/folder/org-1/*.vte 2>/dev/null
}
wait_for '[ -n "$(ballot)" ]' || fail "the visit ended by Ctrl+Alt+End was not delivered"
[ "$(bytes "$(ballot)" 0 3)" = "1 2 3" ] || fail "the delivered ballot: $(bytes "$(ballot)" 0 3)"
wait_for 'has_colour 0 300 8 8 0000AA && ! same_as "$out/key_screen.png"' ||
    fail "no organisers' screen after the visit"
cp "$shot" "$out/asked_after_visit.png"
xdotool key Escape
wait_for 'same_as "$out/key_screen.png"' || fail "Esc after the visit did not give the key screen"
kill -TERM "$pid"
wait_exit || fail "SIGTERM did not end the kiosk"
[ "$rc" = 0 ] || fail "SIGTERM: status $rc"

# No code set: the exit is refused, whatever is typed.
start ""
key_screen_shown
xdotool key ctrl+alt+End
wait_for '! same_as "$out/key_screen.png"' || fail "Ctrl+Alt+End without a code showed nothing"
cp "$shot" "$out/no_exit.png"
xdotool key Return
wait_for 'same_as "$out/key_screen.png"' || fail "the refusal did not go back to the key screen"
kill -0 "$pid" || fail "Ctrl+Alt+End without a code ended the kiosk"
kill -TERM "$pid"
wait_exit || fail "SIGTERM did not end the kiosk"

# A window for trials holds nothing.
start secret9 --windowed
[ "$("$probe")" = "keyboard free
pointer free" ] || fail "--windowed holds the input: $("$probe")"
kill -TERM "$pid"
wait_exit || fail "SIGTERM did not end the kiosk"
echo "$name: the organisers' exit and the held input as they should be"
