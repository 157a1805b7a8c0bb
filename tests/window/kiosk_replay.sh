#!/bin/sh
# Kiosks replayed headless on the demo data set: two kiosks on one ballot folder with one key
# (the second is refused); the ballot folder gone during a visit and back (the ballot arrives,
# whole); kill -9 at random moments (every ballot on disk is as a completed entry left it, and
# the next start delivers it).
# Usage: kiosk_replay.sh <quelp-kiosk binary> <demo data directory> <work directory> [seed]
set -eu

. "$(dirname "$0")/lib.sh"
kiosk=$1
demo=$2
out=$3/kiosk_replay
seed=${4:-$(date +%s)}
rm -rf "$out"
mkdir -p "$out"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
unset QUELP_FRAMES QUELP_MOUSE QUELP_VIDEO QUELP_FULLSCREEN

cp -r "$demo" "$out/data"
rm -f "$out/data/quelp.vte"
printf 'ABCDE-FGHJK\nKMNPQ-RSTUV\n23456-789AB\nBCDEF-GHJKM\n' >"$out/keys.txt"
terminal_list "$out/keys.txt" "$out/terminal-keys.txt"
nx=$(($(int32 "$demo/quelp.cmp" 4) + 4))
ny=$(($(int32 "$demo/quelp.cmp" 8) + 4))

# Starts a kiosk named $1 on ballot folder $2 with the script $3, in the background.
start() {
    start_kiosk "$1" "$out/data" "$2" "$3"
}

# The ballots under folder $1: a ballot folder holds each terminal's in a folder of its own.
ballots() {
    find "$1" -name '*.vte' 2>/dev/null | wc -l
}

# What else is left under folder $1: no lock, no temporary file.
leftovers() {
    find "$1" -type f ! -name '*.vte'
}

# A visit by key $2 from time $1: first competition, rank field $3 given digits $4.
visit() {
    echo "$1 text $2"
    echo "$(($1 + 300)) key enter"
    echo "$(($1 + 700)) move $nx $ny"
    echo "$(($1 + 1000)) press left"
    echo "$(($1 + 1100)) release left"
    echo "$(($1 + 1400)) move 110 $((160 + 22 * $3))"
    echo "$(($1 + 1700)) press left"
    echo "$(($1 + 1800)) release left"
    echo "$(($1 + 2100)) text $4"
}

# Two kiosks, one key: t1's visit holds ABCDE-FGHJK; t2 is refused it, then votes with another.
mkdir "$out/folder"
visit 300 abcdefghjk 0 111 >"$out/t1.txt"
start t1 "$out/folder" "$out/t1.txt"
t1=$pid
trap 'kill -9 "$t1" 2>/dev/null || true; cleanup' EXIT
wait_for '[ "$(bytes "$out/spool-t1/visit/quelp.vte" 0 3 2>/dev/null)" = "1 1 1" ]' ||
    fail "t1's visit never stored its entry"
[ "$(ls "$out/folder"/*.lock | wc -l)" = 1 ] || fail "t1 holds no lock"
{
    echo "300 text ABCDE-FGHJK"
    echo "600 key enter"
    visit 1200 KMNPQ-RSTUV 1 222
    echo "3600 key esc"
    echo "4000 key space"
    echo "4400 quit"
} >"$out/t2.txt"
start t2 "$out/folder" "$out/t2.txt"
wait_exit || fail "t2 did not end"
[ "$rc" -eq 0 ] || fail "t2: exit status $rc"
grep -q 'a key in use at terminal t1 was refused' "$out/t2.err" || fail "t2 took t1's key"
[ "$(ballots "$out/folder")" = 1 ] || fail "t2 delivered $(ballots "$out/folder") ballots"
[ "$(bytes "$out"/folder/t2/*.vte 0 6)" = "0 0 0 2 2 2" ] || fail "t2's ballot is wrong"
pid=$t1
trap cleanup EXIT
kill -s TERM "$pid"
wait_exit || fail "SIGTERM did not end t1"
[ "$rc" -eq 0 ] || fail "t1: exit status $rc"
[ "$(ballots "$out/folder")" = 2 ] || fail "t1's ballot was not delivered at its end"
[ -z "$(leftovers "$out/folder" | grep -v '/terminals/')" ] ||
    fail "left in the folder: $(leftovers "$out/folder")"
# Beside the ballots, each kiosk's status alone, which says it stopped.
[ "$(ls -A "$out/folder/terminals" | tr '\n' ' ')" = "t1.status t2.status " ] ||
    fail "left in terminals: $(ls -A "$out/folder/terminals")"
grep -qx 'shows stopped' "$out/folder/terminals/t1.status" ||
    fail "t1's status: $(cat "$out/folder/terminals/t1.status")"

# The folder replaced by a file during a visit: the ballot waits in the spool, whole, and
# arrives once the folder is back. The kiosk is stopped while the folder goes, so its
# script cannot run on meanwhile.
mkdir "$out/share"
{
    visit 300 23456789AB 2 333
    echo "12000 key esc"
    echo "12400 key space"
} >"$out/t3.txt"
start t3 "$out/share" "$out/t3.txt"
wait_for '[ "$(bytes "$out/spool-t3/visit/quelp.vte" 6 3 2>/dev/null)" = "3 3 3" ]' ||
    fail "t3's visit never stored its entry"
kill -s STOP "$pid"
mv "$out/share" "$out/share.away"
echo "no folder" >"$out/share"
kill -s CONT "$pid"
wait_for '[ "$(ballots "$out/spool-t3")" = 1 ]' || fail "the ballot did not wait in the spool"
wait_for 'grep -q "the ballot folder cannot be written" "$out/t3.err"' || fail "the refusal was not said"
rm "$out/share"
mv "$out/share.away" "$out/share"
wait_for '[ "$(ballots "$out/share")" = 1 ]' || fail "the waiting ballot never arrived"
[ "$(ballots "$out/spool-t3")" = 0 ] || fail "the delivered ballot still waits"
b=$(ls "$out"/share/t3/*.vte)
[ "$(wc -c <"$b")" -eq 424 ] || fail "the delivered ballot has $(wc -c <"$b") bytes"
[ "$(bytes "$b" 0 9)" = "0 0 0 0 0 0 3 3 3" ] || fail "the delivered ballot holds $(bytes "$b" 0 9)"
[ "$(dd if="$b" bs=1 skip=288 count=8 2>/dev/null)" = QUELPVR1 ] || fail "no record"
kill -s TERM "$pid"
wait_exit || fail "SIGTERM did not end t3"

# kill -9 at random moments of visits with many entries: every ballot on disk holds one of
# the states that completed entries leave, and a kiosk started again delivers them all.
echo "kiosk_replay: seed $seed"
{
    t=300
    for key in ABCDEFGHJK KMNPQRSTUV 23456789AB BCDEFGHJKM; do
        visit $t $key 0 123
        echo "$((t + 2400)) move 110 182"
        echo "$((t + 2700)) press left"
        echo "$((t + 2800)) release left"
        echo "$((t + 3100)) text 456"
        echo "$((t + 3400)) key esc"
        echo "$((t + 3800)) key space"
        t=$((t + 4200))
    done
} >"$out/t4.txt"
valid=" 0 0 0 0 0 0 | 1 2 3 0 0 0 | 1 2 3 4 5 6 "
echo "500 quit" >"$out/quit.txt"
# The ballots of trial $1 (its folder, its spool), each as a completed entry left it, signed
# once its visit ended (the visit's own ballot is signed at its end, or at the next start when it
# was cut); what is wrong into $2, the trial's verdict.
check_ballots() {
    for f in "$out/kill-$1/k$1"/*.vte "$out/spool-k$1"/*.vte "$out/spool-k$1"/visit/quelp.vte; do
        [ -f "$f" ] || continue
        size=$(wc -c <"$f")
        [ "$size" -eq 424 ] || { [ "$size" -eq 360 ] && [ "${f##*/}" = quelp.vte ]; } ||
            { echo "$2: $f has $size bytes"; return; }
        state=$(bytes "$f" 0 6)
        case "$valid" in
        *" $state "*) ;;
        *)
            echo "$2: $f holds $state"
            return
            ;;
        esac
        [ -z "$(bytes "$f" 6 282 | tr -d ' 0')" ] || { echo "$2: $f holds more"; return; }
    done
}
# One trial, kiosk k$1 on folder kill-$1 of its own: killed $2 ms after its start, then
# started again to deliver. The verdict goes to $out/verdict-$1: "ok", or what is wrong.
trial() {
    v=$out/verdict-$1
    mkdir "$out/kill-$1"
    start "k$1" "$out/kill-$1" "$out/t4.txt"
    sleep "$(awk -v ms="$2" 'BEGIN { print ms / 1000 }')"
    kill -9 "$pid"
    wait_exit || { echo "the kiosk outlived kill -9" >"$v"; return; }
    wrong=$(check_ballots "$1" "after kill -9 at $2 ms")
    [ -z "$wrong" ] || { echo "$wrong" >"$v"; return; }
    start "k$1" "$out/kill-$1" "$out/quit.txt"
    wait_exit || { echo "the restarted kiosk did not end" >"$v"; return; }
    [ "$rc" -eq 0 ] || { echo "restart exit status $rc" >"$v"; return; }
    if [ "$(ballots "$out/spool-k$1")" != 0 ] || [ -f "$out/spool-k$1/visit/quelp.vte" ]; then
        echo "the restart left ballots undelivered" >"$v"
        return
    fi
    left=$(leftovers "$out/kill-$1" | grep -v '/terminals/' || true)
    [ -z "$left" ] || { echo "left $left" >"$v"; return; }
    status=$(ls -A "$out/kill-$1/terminals" 2>&1 || true)
    [ "$status" = "k$1.status" ] || { echo "left in terminals: $status" >"$v"; return; }
    wrong=$(check_ballots "$1" "after the restart")
    echo "${wrong:-ok}" >"$v"
}
# The trials run side by side, each in a shell of its own that kills its kiosk however it
# ends; this shell stops those still running if it ends first.
TRIALS=8
trials=
stop_trials() {
    for p in $trials; do
        kill -TERM "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
}
trap 'stop_trials; cleanup' EXIT
for trial in $(seq $TRIALS); do
    ms=$(awk -v s="$seed" -v t="$trial" 'BEGIN { srand(s * 10 + t); print int(300 + rand() * 16000) }')
    (
        trap 'cleanup' EXIT
        trap 'exit 143' TERM
        trial "$trial" "$ms"
    ) &
    trials="$trials $!"
done
for p in $trials; do
    wait "$p" || true
done
trials=
for trial in $(seq $TRIALS); do
    verdict=$(cat "$out/verdict-$trial" 2>/dev/null || echo "no verdict")
    fail_log=$out/k$trial.err
    [ "$verdict" = ok ] || fail "trial $trial: $verdict (seed $seed)"
done
echo "kiosk_replay: one key refused at a second kiosk, a ballot kept through a lost folder," \
    "$TRIALS kills"
