#!/bin/sh
# The ballot on a disk that cannot take it, headless on the demo set: refused at start-up on a
# full tmpfs unless it is whole (then written in place), and said at once, with status 4 at the
# end, when the disk starts refusing writes during the visit.
# Usage: full_disk.sh <quelp binary> <demo data directory> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
quelp=$1
demo=$2
out=$3/full_disk

# The tmpfs is mounted in a mount namespace of the test's own, so it goes when the test does,
# however it ends: as root, or as the root of a user namespace of its own.
if [ "${QUELP_FULL_DISK_NS:-}" != 1 ]; then
    export QUELP_FULL_DISK_NS=1
    for how in -m -rm; do
        if unshare $how true 2>/dev/null; then
            exec unshare $how sh "$here/$name.sh" "$@"
        fi
    done
    echo "$name: no mount namespace can be made here" >&2
    exit 77
fi

headless
rm -rf "$out"
mkdir -p "$out"
err=$out/stderr.txt

# A name clicked, its first rank field given 123; Esc when $1 says so.
x0=$(int32 "$demo/quelp.cmp" 4)
y0=$(int32 "$demo/quelp.cmp" 8)
entry() {
    cat <<EOF
200 move $((x0 + 4)) $((y0 + 4))
400 press left
500 release left
700 move 110 160
900 press left
1000 release left
1200 text 123
EOF
    [ "$1" != esc ] || echo "1500 key esc"
}
entry esc >"$out/visit.txt"
entry stay >"$out/stay.txt"

# A folder $1 holding links to the demo's data files, so the disk's room goes to the ballot.
linked() {
    mkdir -p "$1"
    for f in quelp.cmp quelp.gfx quelp.mat quelp.bft quelp.ft injust2.s3m; do
        ln -s "$demo/$f" "$1/$f"
    done
}

# Every name in folder $1 with its size, blocks and checksum; links as links.
listing() {
    (cd "$1" && for f in $(ls -A); do
        if [ -L "$f" ]; then
            echo "$f -> $(readlink "$f")"
        else
            echo "$f $(stat -c '%s %b' "$f") $(cksum <"$f")"
        fi
    done)
}

# The visit in folder $1; status in rc, standard error in $err.
visit() {
    rc=0
    (cd "$1" && QUELP_INPUT="$out/visit.txt" exec timeout 60 "$quelp") >/dev/null 2>"$err" ||
        rc=$?
}

# Each start-up that cannot keep a whole ballot, visited twice: status 2 both times, one line
# naming the ballot, and the folder as it was before.
refused() {
    before=$(listing "$1")
    for attempt in 1 2; do
        visit "$1"
        [ "$rc" -eq 2 ] || fail "$2, visit $attempt: exit status $rc: $(cat "$err")"
        [ "$(wc -l <"$err")" -eq 1 ] && grep -q '^quelp: quelp.vte: ' "$err" ||
            fail "$2, visit $attempt: $(cat "$err")"
        [ "$(listing "$1")" = "$before" ] || fail "$2, visit $attempt: the folder changed"
    done
}

# The logs stay outside the tmpfs, which has no room for them.
disk=$out/tmpfs
mkdir -p "$disk"
mount -t tmpfs -o size=256k tmpfs "$disk"
linked "$disk/none"
linked "$disk/empty"
: >"$disk/empty/quelp.vte"
linked "$disk/sparse"
truncate -s 288 "$disk/sparse/quelp.vte"
linked "$disk/whole"
head -c 288 /dev/zero >"$disk/whole/quelp.vte"
printf 'TAIL' >>"$disk/whole/quelp.vte"
head -c 1048576 /dev/zero >"$disk/filler" 2>/dev/null || true
[ "$(df -P "$disk" | awk 'NR == 2 { print $4 }')" -eq 0 ] || fail "the tmpfs is not full"

refused "$disk/none" "no ballot"
refused "$disk/empty" "an empty ballot"
refused "$disk/sparse" "a sparse ballot"
visit "$disk/whole"
[ "$rc" -eq 0 ] || fail "a whole ballot: exit status $rc: $(cat "$err")"
[ "$(bytes "$disk/whole/quelp.vte" 0 3)" = "1 2 3" ] || fail "a whole ballot: vote not saved"
[ "$(tail -c 4 "$disk/whole/quelp.vte")" = TAIL ] || fail "a whole ballot: tail lost"

# Once the entry is on the disk, no write past a file's first byte goes through. What the
# terminal prints goes through a pipe, which the limit does not bind, and the limit's signal is
# ignored so that the write's failure is all the terminal sees. SIGTERM ends the visit as Esc.
linked "$out/failing"
head -c 288 /dev/zero >"$out/failing/quelp.vte"
mkfifo "$out/output.fifo"
cat "$out/output.fifo" >"$err" &
reader=$!
trap 'cleanup; kill "$reader" 2>/dev/null || true' EXIT
(cd "$out/failing" && trap '' XFSZ && QUELP_INPUT="$out/stay.txt" exec "$quelp") \
    >"$out/output.fifo" 2>&1 &
pid=$!
wait_for '[ "$(bytes "$out/failing/quelp.vte" 0 3)" = "1 2 3" ]' || fail "failing: entry never saved"
prlimit --pid "$pid" --fsize=0
kill -s TERM "$pid"
wait_exit || fail "failing: SIGTERM did not end the terminal"
wait "$reader"
[ "$rc" -eq 4 ] || fail "failing: exit status $rc: $(cat "$err")"
grep -q '^quelp: quelp.vte: ballot not saved: File too large' "$err" || fail "failing: $(cat "$err")"
grep -q '^(c) ' "$err" || fail "failing: no credits: $(cat "$err")"
[ "$(bytes "$out/failing/quelp.vte" 0 3)" = "1 2 3" ] || fail "failing: the saved entry changed"

echo "full_disk: no, empty and sparse ballots refused on a full disk, whole ones kept in place;" \
    "a save that fails is said and ends the visit with status 4"
