#!/bin/sh
# The kiosk full screen under Xvfb on a ballot folder that hangs (share_fs holding every call):
# each key typed on the key screen shows at once, a valid key starts its visit, Esc shows "vote
# saved" and Ctrl+Alt+End ends the kiosk, each within the two seconds quelp-kiosk(1) promises,
# timed by this test's clock; the ballot stays in the spool and the next start, the share
# answering again, delivers it and leaves nothing else in the folder; a start while the share
# hangs shows its key screen.
# Usage: kiosk_hung.sh <quelp-kiosk binary> <demo data directory> <share_fs> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/share.sh"
kiosk=$1
demo=$2
out=$4/kiosk_hung
in_xvfb 1280x1024x24
shot=$out/shot.png
rm -rf "$out"
mkdir -p "$out"
mount_share "$3" "$out"
cp -r "$demo" "$out/data"
rm -f "$out/data/quelp.vte"
printf 'ABCDE-FGHJK\n' >"$out/keys.txt"
terminal_list "$out/keys.txt" "$out/terminal-keys.txt"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
unset QUELP_INPUT QUELP_MOUSE QUELP_VIDEO QUELP_SCALE QUELP_FULLSCREEN QUELP_DISPLAY
bound=2000

visit_ballot=$out/spool/visit/quelp.vte
frames() {
    ls "$out/data/frames" 2>/dev/null | wc -l
}

# Fails unless the time since $1 (now_ms) is within the bound; $2 says what took it.
within_bound() {
    took=$(($(now_ms) - $1))
    [ "$took" -le "$bound" ] || fail "$2 took $took ms with the share hung (bound $bound ms)"
    longest=$((took > longest ? took : longest))
}
longest=0

(cd "$out/data" && QUELP_FRAMES=frames exec "$kiosk" --keys ../terminal-keys.txt --ballots "$share" \
    --spool ../spool --name hall-1 >stdout.txt 2>stderr.txt) &
pid=$!
find_window "$out/data/stderr.txt"
fail_log=$out/data/stderr.txt
# The key screen's blue at the left edge of the full screen; no frame of it is recorded.
wait_for 'has_colour 0 128 8 8 0000AA' || fail "no key screen"
share_mode hang

for c in a b c d e f g h j k; do
    screen_changed || :
    start=$(now_ms)
    xdotool type "$c"
    wait_for screen_changed || fail "the key $c never showed"
    within_bound "$start" "the echo of $c"
done
[ "$(frames)" = 0 ] || fail "frames of the key screen were recorded"
shoot
cp "$shot" "$out/key_screen.png"

n=$(frames)
start=$(now_ms)
xdotool key Return
wait_for '[ -f "$visit_ballot" ]' || fail "no visit after Enter"
within_bound "$start" "the visit's start"
grep -q "the ballot folder did not answer in time" "$out/data/stderr.txt" ||
    fail "the visit's start did not say it went on without the folder"
wait_for '[ "$(frames)" -gt "$n" ]' || fail "no scene"
x0=$(int32 "$demo/quelp.cmp" 4)
y0=$(int32 "$demo/quelp.cmp" 8)
click_frame $((x0 + 4)) $((y0 + 4))
n=$(frames)
click_frame 110 160
wait_for '[ "$(frames)" -ge $((n + 2)) ]' || fail "the rank field's entry did not start"
xdotool type 123
wait_for '[ "$(bytes "$visit_ballot" 0 3)" = "1 2 3" ]' || fail "the entry never reached the ballot"

# "SAVED" in green block letters on the screen, after the visit's scene.
start=$(now_ms)
xdotool key Escape
wait_for 'has_colour 340 200 600 200 55FF55' || fail "no green SAVED on the saved screen"
within_bound "$start" "\"vote saved\""
cp "$shot" "$out/saved.png"
[ "$(ls "$out/spool"/*.vte | wc -l)" = 1 ] || fail "the ballot does not wait in the spool"
screen_changed || :
xdotool key space
wait_for screen_changed || fail "no key screen after the visit"
shoot
cp "$shot" "$out/waiting.png"

start=$(now_ms)
xdotool key ctrl+alt+End
wait_exit || fail "Ctrl+Alt+End did not end the kiosk"
within_bound "$start" "Ctrl+Alt+End"
[ "$rc" -eq 0 ] || fail "exit status $rc"
grep -q "does not answer: 1 ballots wait in" "$out/data/stderr.txt" || fail "the end did not say what waits"
ballot=$(ls "$out/spool"/*.vte) || fail "the ballot left the spool"
[ "$(bytes "$ballot" 0 3)" = "1 2 3" ] || fail "the spool holds $(bytes "$ballot" 0 3)"

# The share answers again: the next start delivers the ballot and clears what the hung calls
# of the last left behind.
share_mode ok
echo "500 quit" >"$out/quit.txt"
(cd "$out/data" && SDL_VIDEODRIVER=dummy QUELP_INPUT="$out/quit.txt" exec "$kiosk" \
    --keys ../terminal-keys.txt --ballots "$share" --spool ../spool --name hall-1 --windowed \
    >>stdout.txt 2>>stderr.txt) &
pid=$!
wait_exit || fail "the next start did not end"
[ "$rc" -eq 0 ] || fail "the next start: exit status $rc"
[ "$(bytes "$backing"/hall-1/*.vte 0 3)" = "1 2 3" ] || fail "the ballot was not delivered"
[ -z "$(ls "$out/spool"/*.vte 2>/dev/null)" ] || fail "the ballot still waits"
# Every terminal's status stays, as it should: the organisers read it. The first kiosk's
# visit start, held by the share past that kiosk's end, goes on once the share answers and
# takes its lock for nobody: it removes that lock itself, maybe after the next start's look.
leftovers() {
    left=$(find "$backing" -type f ! -name '*.vte' ! -path "$backing/terminals/*.status")
}
wait_for 'leftovers; [ -z "$left" ]' || fail "left in the share: $left"
# A kiosk that starts while the share hangs (a terminal booted during an outage) shows its key
# screen all the same, and ends when asked.
share_mode hang
only_scene_frames "$out/data/frames"
rm -rf "$out/data/frames"
echo "8000 quit" >"$out/quit.txt"
(cd "$out/data" && QUELP_FRAMES=frames QUELP_INPUT="$out/quit.txt" \
    exec "$kiosk" --keys ../terminal-keys.txt --ballots "$share" --spool ../spool --name hall-1 \
    >>stdout.txt 2>>stderr.txt) &
pid=$!
wait_for 'has_colour 0 128 8 8 0000AA' || fail "no key screen at a start on the hung share"
wait_exit || fail "the start on the hung share did not end"
[ "$rc" -eq 0 ] || fail "the start on the hung share: exit status $rc"
echo "$name: the longest wait on the hung share was $longest ms (bound $bound ms); ballot delivered at the next start; a start on the hung share shows its key screen"
