#!/bin/sh
# The lock outage, on a share that goes read-only (share_fs): across the end of a visit at t1,
# the ballot waits in t1's spool and the key's lock stays; a visit of that key at t2 while the
# share is read-only runs without lock, never refused; once the share takes writes again, t1's
# lock goes within the second it promises and its ballot arrives, and the key votes at t2
# again, with a lock, on the newest of its copies (t2's own of the outage). At the end no lock
# and no temporary file are left, and the tally counts the newest copy of the key once.
# Usage: kiosk_outage.sh <quelp-kiosk> <demo data directory> <share_fs> <quelp-tally> <work dir>
set -eu

. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/share.sh"
kiosk=$1
demo=$2
tally=$4
out=$5/kiosk_outage
rm -rf "$out"
mkdir -p "$out"
headless
mount_share "$3" "$out"

cp -r "$demo" "$out/data"
rm -f "$out/data/quelp.vte"
printf 'ABCDE-FGHJK\nKMNPQ-RSTUV\n' >"$out/keys.txt"
terminal_list "$out/keys.txt" "$out/terminal-keys.txt"
nx=$(($(int32 "$demo/quelp.cmp" 4) + 4))
ny=$(($(int32 "$demo/quelp.cmp" 8) + 4))

# Starts a kiosk named $1 on the share with the script $2, in the background.
start() {
    start_kiosk "$1" "$out/data" "$share" "$2"
}

# A visit by key $2 from time $1: first competition, rank field $3 given digits $4.
visit() {
    echo "$1 text $2"
    echo "$(($1 + 300)) key enter"
    echo "$(($1 + 300)) move $nx $ny"
    echo "$(($1 + 600)) press left"
    echo "$(($1 + 700)) release left"
    echo "$(($1 + 1000)) move 110 $((160 + 22 * $3))"
    echo "$(($1 + 1300)) press left"
    echo "$(($1 + 1400)) release left"
    echo "$(($1 + 1700)) text $4"
}

lock_count() {
    find "$backing" -name '*.lock' | wc -l
}

# t1 votes 111 and stays on its key screen; the share goes read-only before its Esc.
{
    visit 300 ABCDEFGHJK 0 111
    echo "6000 key esc"
    echo "6400 key space"
} >"$out/t1.txt"
start t1 "$out/t1.txt"
t1=$pid
other_pid=$t1
wait_for '[ "$(bytes "$out/spool-t1/visit/quelp.vte" 0 3 2>/dev/null)" = "1 1 1" ]' ||
    fail "t1's visit never stored its entry"
[ "$(lock_count)" = 1 ] || fail "t1 holds no lock"
kill -s STOP "$t1"
share_mode readonly
kill -s CONT "$t1"
wait_for '[ -n "$(ls "$out/spool-t1"/*.vte 2>/dev/null)" ]' || fail "t1's ballot did not wait in its spool"
wait_for 'grep -q "the ballot folder cannot be written" "$out/t1.err"' || fail "the refusal was not said"
[ "$(lock_count)" = 1 ] || fail "the lock went while the share was read-only"

# t2 while the share is read-only: the key is not refused; the visit runs on the spool alone.
{
    visit 300 ABCDE-FGHJK 2 333
    echo "2600 key esc"
    echo "3000 quit"
} >"$out/t2a.txt"
start t2 "$out/t2a.txt"
wait_exit || fail "t2 did not end"
[ "$rc" -eq 0 ] || fail "t2: exit status $rc"
! grep -q "in use" "$out/t2.err" || fail "t2 was refused a key that no visit holds"
[ "$(bytes "$out"/spool-t2/*.vte 0 9)" = "0 0 0 0 0 0 3 3 3" ] || fail "t2's ballot does not wait"

# The share back: t1's lock goes within its promise, then its ballot arrives.
back=$(now_ms)
share_mode ok
wait_for '[ "$(lock_count)" = 0 ]' || fail "t1's lock stayed after the share came back"
took=$(($(now_ms) - back))
[ "$took" -le 3000 ] || fail "t1's lock went $took ms after the share came back"
wait_for '[ -f "$backing"/t1/*.vte ]' || fail "t1's ballot never arrived"

# The key at t2 again, now with a lock, on the newest of its copies: t2's of the outage, which
# t2's start delivered.
{
    visit 300 ABCDE-FGHJK 1 222
    echo "2600 key esc"
    echo "3000 quit"
} >"$out/t2b.txt"
start t2 "$out/t2b.txt"
wait_exit || fail "t2 did not end"
[ "$rc" -eq 0 ] || fail "t2: exit status $rc"
! grep -q "in use" "$out/t2.err" || fail "t2 was refused the key"
grep -q "a visit runs without its lock" "$out/t2.err" && fail "t2's second visit had no lock"
[ "$(bytes "$backing"/t2/*.vte 0 9)" = "0 0 0 2 2 2 3 3 3" ] ||
    fail "t2's second visit holds $(bytes "$backing"/t2/*.vte 0 9)"
pid=$t1
other_pid=
kill -s TERM "$pid"
wait_exit || fail "SIGTERM did not end t1"
[ "$rc" -eq 0 ] || fail "t1: exit status $rc"
# Every terminal's status stays, as it should: the organisers read it.
left=$(find "$backing" -type f ! -name '*.vte' ! -path "$backing/terminals/*.status")
[ -z "$left" ] || fail "left in the share: $left"
[ "$(find "$backing" -name '*.vte' | wc -l)" = 2 ] || fail "copies: $(find "$backing" -name '*.vte')"

# Two copies of one key: the tally counts the newest, t2's, once.
enrol "$backing" "$out/enrolled.txt"
"$tally" -c "$out/data/quelp.cmp" --keys "$out/keys.txt" --enrolled "$out/enrolled.txt" \
    --format csv -o "$out/results.csv" "$backing" 2>"$out/tally.err" || fail "the tally failed: $(cat "$out/tally.err")"
grep -q "t1/.*the same key's ballot as .*t2/.*older, not counted" "$out/tally.err" ||
    fail "the tally did not take the newer copy: $(cat "$out/tally.err")"
grep -q "^ballots;;1$" "$out/results.csv" && grep -q "^terminal;t2;1$" "$out/results.csv" ||
    fail "the tally did not count the key once: $(cat "$out/results.csv")"
echo "$name: lock gone $took ms after the share came back, the key voted on at two terminals"
