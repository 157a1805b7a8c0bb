#!/bin/sh
# A visitor's whole visit, replayed headless on the demo data set: a name clicked, each rank
# field clicked and given three digits, Esc. Then the ways of leaving: a quit in the middle of an
# entry, the signals, kill -9 after a completed entry, and the start-ups that must not go on.
# Usage: visit_replay.sh <quelp binary> <demo data directory> <work directory>
# With VISIT_ONLY=1 only the visit runs, its frames left in <work directory>/visit_replay/visit.
set -eu

. "$(dirname "$0")/lib.sh"
quelp=$1
demo=$2
out=$3/visit_replay
rm -rf "$out"
mkdir -p "$out"
headless

# A fresh copy of the demo data set, with a ballot tail that must survive.
fresh() {
    rm -rf "$out/$1"
    cp -r "$demo" "$out/$1"
    printf 'TAIL' >>"$out/$1/quelp.vte"
}

# Runs quelp in directory $1 with the rest as its environment; status in $rc.
run() {
    d=$1
    shift
    rc=0
    (cd "$out/$d" && env "$@" timeout 60 "$quelp" >stdout.txt 2>stderr.txt) || rc=$?
}

credits_printed() {
    head -n 1 "$out/$1/stdout.txt" | grep -q '^(c) ' &&
        [ "$(wc -l <"$out/$1/stdout.txt")" -eq 3 ] &&
        [ "$(tail -c 1 "$out/$1/stdout.txt" | od -An -t u1 | tr -d ' ')" != 10 ]
}

# Where the first name stands: its top-left pixel, then a point well inside it.
x0=$(int32 "$demo/quelp.cmp" 4)
y0=$(int32 "$demo/quelp.cmp" 8)
nx=$((x0 + 4))
ny=$((y0 + 4))

# The replay's times count from the program's first look at the keyboard, which comes once
# start-up is over; every event gets a poll of its own.
cat >"$out/visit.txt" <<EOF
200 move $nx $ny
400 press left
500 release left
700 move 110 160
900 press left
1000 release left
1200 text 123
1500 move 110 182
1700 press left
1800 release left
2000 text 456
2300 move 110 204
2500 press left
2600 release left
2800 text 789
3100 move 200 120
3400 key esc
EOF

fresh visit
before=$(bytes "$out/visit/quelp.vte" 9)
run visit QUELP_INPUT=../visit.txt QUELP_FRAMES=frames
[ "$rc" -eq 0 ] || fail "visit: exit status $rc: $(cat "$out/visit/stderr.txt")"
[ "$(bytes "$out/visit/quelp.vte" 0 9)" = "1 2 3 4 5 6 7 8 9" ] ||
    fail "visit: ballot holds $(bytes "$out/visit/quelp.vte" 0 9)"
[ "$(bytes "$out/visit/quelp.vte" 9)" = "$before" ] || fail "visit: the rest of the ballot changed"
credits_printed visit || fail "visit: no credits: $(cat "$out/visit/stdout.txt")"
grep -q 'injust2.s3m' "$out/visit/stderr.txt" && fail "visit: music missing"
[ -f "$out/visit/frames/frame-00010.png" ] || fail "visit: too few frames shown"
if [ -n "${VISIT_ONLY:-}" ]; then
    exit 0
fi

# Leaving in the middle of an entry stores nothing of it; the end is a normal one.
cat >"$out/half.txt" <<EOF
200 move $nx $((ny + 17))
400 press left
500 release left
700 move 110 182
900 press left
1000 release left
1200 text 45
1500 quit
EOF
fresh half
before=$(bytes "$out/half/quelp.vte")
run half QUELP_INPUT=../half.txt
[ "$rc" -eq 0 ] || fail "half: exit status $rc"
[ "$(bytes "$out/half/quelp.vte")" = "$before" ] || fail "half: a half-typed entry was stored"
credits_printed half || fail "half: no credits"

# A signal while the entry waits for its keys: the entry is dropped, the end a normal one.
head -n 6 "$out/half.txt" >"$out/waiting.txt"
fresh waiting
before=$(bytes "$out/waiting/quelp.vte")
(cd "$out/waiting" && QUELP_INPUT=../waiting.txt QUELP_FRAMES=frames exec "$quelp" >stdout.txt \
    2>stderr.txt) &
pid=$!
# First frame, the move, the name, the move, the flat field, the cleared field.
wait_for '[ -f "$out/waiting/frames/frame-00005.png" ]' || fail "waiting: entry never started"
kill -s TERM "$pid"
wait_exit || fail "waiting: SIGTERM did not end the terminal"
[ "$rc" -eq 0 ] || fail "waiting: exit status $rc"
[ "$(bytes "$out/waiting/quelp.vte")" = "$before" ] || fail "waiting: the ballot changed"
credits_printed waiting || fail "waiting: no credits"

# The signals end the program as Esc does.
for sig in TERM INT HUP; do
    fresh "sig$sig"
    rm "$out/sig$sig/quelp.vte"
    (cd "$out/sig$sig" && QUELP_FRAMES=frames exec "$quelp" >stdout.txt 2>stderr.txt) &
    pid=$!
    wait_for '[ -f "$out/sig$sig/frames/frame-00000.png" ]' || fail "$sig: no first frame"
    kill -s "$sig" "$pid"
    wait_exit || fail "$sig: the signal did not end the terminal"
    [ "$rc" -eq 0 ] || fail "$sig: exit status $rc"
    credits_printed "sig$sig" || fail "$sig: no credits"
    [ "$(wc -c <"$out/sig$sig/quelp.vte")" -eq 288 ] || fail "$sig: fresh ballot not 288 bytes"
done

# kill -9 right after a completed entry: the entry is on the disk already.
head -n 7 "$out/visit.txt" >"$out/kill.txt"
fresh kill
(cd "$out/kill" && QUELP_INPUT=../kill.txt exec "$quelp" >stdout.txt 2>stderr.txt) &
pid=$!
wait_for '[ "$(bytes "$out/kill/quelp.vte" 0 3)" = "1 2 3" ]' || fail "kill: entry never saved"
kill -9 "$pid"
wait_exit || fail "kill: the terminal outlived kill -9"
[ "$(bytes "$out/kill/quelp.vte" 0 3)" = "1 2 3" ] || fail "kill: entry lost"
[ "$(tail -c 4 "$out/kill/quelp.vte")" = TAIL ] || fail "kill: ballot tail lost"

# Start-ups that cannot go on: one line naming the file after the program's name, exit status
# 2; a missing file also says how to get a data set, and only a missing one does. Nothing in
# place of a file may hold the start-up up: a FIFO is refused at once, as a folder is.
for file in quelp.gfx quelp.mat quelp.bft quelp.ft quelp.cmp; do
    for fault in missing short folder fifo; do
        fresh bad
        rm "$out/bad/$file"
        case $fault in
        short) head -c 7 "$demo/$file" >"$out/bad/$file" ;;
        folder) mkdir "$out/bad/$file" ;;
        fifo) mkfifo "$out/bad/$file" ;;
        esac
        run bad
        [ "$rc" -eq 2 ] || fail "$file $fault: exit status $rc"
        [ "$(wc -l <"$out/bad/stderr.txt")" -eq 1 ] &&
            grep -q "^quelp: $file: " "$out/bad/stderr.txt" ||
            fail "$file $fault: $(cat "$out/bad/stderr.txt")"
        hint=no
        grep -q 'quelp-assets demo DIR' "$out/bad/stderr.txt" && hint=yes
        [ "$hint" = "$([ $fault = missing ] && echo yes || echo no)" ] ||
            fail "$file $fault: the way to a data set: $hint"
        [ ! -s "$out/bad/stdout.txt" ] || fail "$file $fault: credits printed"
    done
done

# A ballot link that leads nowhere is said to be one.
fresh bad
rm "$out/bad/quelp.vte"
ln -s ../gone/quelp.vte "$out/bad/quelp.vte"
run bad
[ "$rc" -eq 2 ] || fail "dangling ballot link: exit status $rc"
[ "$(cat "$out/bad/stderr.txt")" = \
    "quelp: quelp.vte: a link to ../gone/quelp.vte, which does not exist" ] ||
    fail "dangling ballot link: $(cat "$out/bad/stderr.txt")"

# No music to play (none, a FIFO, a folder): the terminal runs silent and says so at the end.
echo "1000 key esc" >"$out/esc.txt"
for fault in missing fifo folder; do
    fresh silent
    rm "$out/silent/injust2.s3m"
    case $fault in
    fifo) mkfifo "$out/silent/injust2.s3m" ;;
    folder) mkdir "$out/silent/injust2.s3m" ;;
    esac
    run silent QUELP_INPUT=../esc.txt
    [ "$rc" -eq 0 ] || fail "silent $fault: exit status $rc"
    grep -q '^quelp: injust2.s3m: ' "$out/silent/stderr.txt" || fail "silent $fault: not reported"
    credits_printed silent || fail "silent $fault: no credits"
done

# An input script that cannot be used is a malformed setting, exit status 3, with one line
# naming it (and the line at fault): none, a folder, a FIFO, a word it does not know, a pointer
# the mouse driver cannot carry.
mkdir -p "$out/scripts/folder"
mkfifo "$out/scripts/fifo"
echo "100 wiggle" >"$out/scripts/word"
echo "100 move 65699 61" >"$out/scripts/far"
for script in none folder fifo word far; do
    fresh badscript
    run badscript QUELP_INPUT="$out/scripts/$script"
    [ "$rc" -eq 3 ] || fail "script $script: exit status $rc"
    [ "$(wc -l <"$out/badscript/stderr.txt")" -eq 1 ] &&
        grep -q "^quelp: .*$out/scripts/$script" "$out/badscript/stderr.txt" ||
        fail "script $script: $(cat "$out/badscript/stderr.txt")"
    [ ! -s "$out/badscript/stdout.txt" ] || fail "script $script: credits printed"
done
grep -q "scripts/far:1: move: " "$out/badscript/stderr.txt" ||
    fail "script far: $(cat "$out/badscript/stderr.txt")"

# No mouse driver: the message and exit status 10 before anything else.
fresh nomouse
run nomouse QUELP_MOUSE=0
[ "$rc" -eq 10 ] || fail "nomouse: exit status $rc"
[ "$(cat "$out/nomouse/stderr.txt")" = "Where's the mouse ?!" ] ||
    fail "nomouse: $(cat "$out/nomouse/stderr.txt")"

# An argument asks for the sound setup; Esc there cancels: exit status 20, no message.
fresh cancel
rc=0
(cd "$out/cancel" && QUELP_INPUT=../esc.txt timeout 60 "$quelp" setup >stdout.txt 2>stderr.txt) ||
    rc=$?
[ "$rc" -eq 20 ] || fail "cancel: exit status $rc"
[ ! -s "$out/cancel/stderr.txt" ] || fail "cancel: a message"

echo "visit_replay: visit stored 123 456 789; quit, signals, kill -9, bad start-ups and bad" \
    "scripts hold"
