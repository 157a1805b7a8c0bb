#!/bin/sh
# Terminals whose clocks are off (libfaketime; the files' times stay the kernel's, as a share's
# are the server's): kiosks headless on one ballot folder, and the tally. A key voted at a
# terminal an hour fast, then changed at one that is right, counts as changed; a terminal two
# minutes fast does not take a live visit's lock; one an hour slow takes a dead terminal's lock
# once it is stale; both close at the close, the fast one not before it, the slow one not an
# hour after; the tally says their clocks are off, a fast terminal killed is late and a slow
# one running is live.
# Usage: hall_clocks.sh <quelp-kiosk> <quelp-tally> <demo data directory> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
kiosk=$1
tally=$2
demo=$3
out=$4/hall_clocks
rm -rf "$out"
mkdir -p "$out/ballots"
headless

faketime=
for lib in /usr/lib/*/faketime/libfaketimeMT.so.1; do
    [ -f "$lib" ] && faketime=$lib
done
if [ -z "$faketime" ]; then
    echo "$name: skipped: no libfaketime (Debian's faketime)"
    exit 77
fi

cleanup() {
    kill_all $kiosks
    kiosks=
}

cp -r "$demo" "$out/data"
rm -f "$out/data/quelp.vte"
k1=ACDEFHJKMN k2=PQRTWXY347 k3=CDEFHJKMNP
printf '%s\n' $k1 $k2 $k3 >"$out/keys.txt"
terminal_list "$out/keys.txt" "$out/terminal-keys.txt"

# Starts kiosk $1 with its clock $2 seconds off (0: the machine's) on the script $3.
start() {
    kiosk_env=
    [ "$2" = 0 ] ||
        kiosk_env="env LD_PRELOAD=$faketime FAKETIME=$2 NO_FAKE_STAT=1 FAKETIME_DONT_FAKE_MONOTONIC=1"
    start_kiosk "$1" "$out/data" "$out/ballots" "$3"
    kiosks="$kiosks $pid"
}

# The record's time of the ballot file $1.
recorded() {
    od -An -t d8 -j 296 -N 8 "$1" | tr -d ' '
}

# The tally on the terminals enrolled so far, into $out/$1.txt.
tally_text() {
    t=$1
    enrol "$out/ballots" "$out/enrolled.txt"
    "$tally" -c "$out/data/quelp.cmp" --keys "$out/keys.txt" --enrolled "$out/enrolled.txt" \
        "$out/ballots" >"$out/$t.txt" 2>"$out/$t.err" || fail "quelp-tally: $(cat "$out/$t.err")"
}
row_is() {
    sed -n '/^Terminals:/,/^$/p' "$out/$1.txt" | grep -Eq "^  $2 +$3"
}

# An hour fast, then right: the change counts, and the fast terminal's record is on the
# folder's clock.
before=$(date +%s)
first_place_visit 300 $k1 "$out/data" 111 2700 >"$out/fast-1.txt"
start fast +3600 "$out/fast-1.txt"
wait_for '[ "$(delivered fast)" = 1 ]' || fail "the fast terminal's visit was not delivered"
stop "$pid"
at=$(recorded "$out"/ballots/fast/*.vte)
[ "$at" -ge $((before - 5)) ] && [ "$at" -le $(($(date +%s) + 5)) ] ||
    fail "the fast terminal recorded its visit at $at, the folder's clock said $before"
grep -q "this terminal's clock is 3600 s ahead of the ballot folder's" "$out/fast.err" ||
    fail "the fast terminal did not say its clock is off"
first_place_visit 300 $k1 "$out/data" 222 2700 >"$out/right-1.txt"
start right 0 "$out/right-1.txt"
wait_for '[ "$(delivered right)" = 1 ]' || fail "the right terminal's visit was not delivered"
stop "$pid"
tally_text changed
grep -q '#222' "$out/changed.txt" && ! grep -q '#111' "$out/changed.txt" ||
    fail "the change made after the fast terminal's visit does not count: $(cat "$out/changed.txt")"

# Two minutes fast, a key in a live visit at another terminal: refused, not taken over.
first_place_visit 300 $k2 "$out/data" 444 60000 >"$out/right-2.txt"
start right 0 "$out/right-2.txt"
right=$pid
wait_for 'shows right visit' || fail "the right terminal's visit did not start"
printf '300 text %s\n600 key enter\n2500 quit\n' $k2 >"$out/fast-2.txt"
start fast2 +120 "$out/fast-2.txt"
fast2=$pid
wait_exit || fail "the terminal two minutes fast did not end"
forget_kiosk "$fast2"
grep -q "a key in use at terminal right was refused" "$out/fast2.err" ||
    fail "the terminal two minutes fast took a live visit's key"
[ "$(delivered fast2)" = 0 ] || fail "the terminal two minutes fast delivered a ballot"
stop "$right"

# A dead terminal's lock, 100 seconds old by the folder's clock: stale at a terminal an hour
# slow.
first_place_visit 300 $k3 "$out/data" 555 60000 >"$out/dead.txt"
start dead 0 "$out/dead.txt"
dead=$pid
wait_for 'shows dead visit && [ -n "$(find "$out/ballots" -maxdepth 1 -name "*.lock")" ]' ||
    fail "the dead terminal's visit took no lock"
kill_kiosk "$dead"
lock=$(find "$out/ballots" -maxdepth 1 -name '*.lock')
touch -d "@$(($(date +%s) - 100))" "$lock"
first_place_visit 300 $k3 "$out/data" 666 2700 >"$out/slow-1.txt"
start slow -3600 "$out/slow-1.txt"
wait_for '[ "$(delivered slow)" = 1 ]' ||
    fail "the terminal an hour slow did not take the stale lock: $(cat "$out/slow.err")"
stop "$pid"

# The close, twenty seconds on by the folder's clock: the fast terminal's key screen stays open
# until then, the slow one's closes then.
closes=$(($(date +%s) + 20))
echo "closes $closes" >"$out/ballots/voting-closed"
echo "60000 quit" >"$out/idle.txt"
start fast +3600 "$out/idle.txt"
fast=$pid
start slow -3600 "$out/idle.txt"
slow=$pid
wait_for 'status_of fast | grep -qx "closes $closes"' || fail "the fast terminal never read the close"
if [ "$(date +%s)" -lt $((closes - 1)) ]; then
    shows fast key-screen || fail "the fast terminal closed before the close: $(status_of fast)"
else
    echo "$name: the fast terminal started too late to see it open before the close"
fi
wait_for 'shows slow closed && shows fast closed' ||
    fail "the terminals did not close at the close: $(status_of slow)"

# The table: both clocks said; the fast terminal killed is late within half a minute, the slow
# one running is live.
tally_text table
grep -q 'WARNING fast: its clock is 3600 s ahead of the ballot folder' "$out/table.txt" ||
    fail "the tally did not say the fast terminal's clock is off: $(cat "$out/table.txt")"
grep -q 'WARNING slow: its clock is 3600 s behind the ballot folder' "$out/table.txt" ||
    fail "the tally did not say the slow terminal's clock is off"
row_is table slow "live " || fail "the slow terminal is not live: $(cat "$out/table.txt")"
kill_kiosk "$fast"
late() {
    tally_text late && row_is late fast "late [0-9]+ s"
}
wait_for late || wait_for late || fail "the fast terminal killed is not late: $(cat "$out/late.txt")"
row_is late slow "live " || fail "the slow terminal is not live: $(cat "$out/late.txt")"
stop "$slow"
echo "$name: clocks an hour off changed nothing: the newer visit counted, locks and the close" \
    "went by the folder's clock, and the tally said which clocks are off ($out)"
