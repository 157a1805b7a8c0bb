#!/bin/sh
# What the kiosk asks of the file system for a visit, traced with strace: the key's lock is
# written and synced under a temporary name and published with link(), never created empty;
# the ballot is delivered under a temporary name, written, fsynced, renamed and its folder
# fsynced before the spool's copy goes, and a delivered ballot is never opened for writing.
# Usage: kiosk_trace.sh <quelp-kiosk binary> <demo data directory> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
kiosk=$1
demo=$2
out=$3/kiosk_trace
rm -rf "$out"
mkdir -p "$out/folder"
headless
command -v strace >/dev/null || { echo "$name: no strace: skipped"; exit 77; }

cp -r "$demo" "$out/data"
rm -f "$out/data/quelp.vte"
printf 'ABCDE-FGHJK\n' >"$out/keys.txt"
terminal_list "$out/keys.txt" "$out/terminal-keys.txt"
nx=$(($(int32 "$demo/quelp.cmp" 4) + 4))
ny=$(($(int32 "$demo/quelp.cmp" 8) + 4))
cat >"$out/script.txt" <<SCRIPT
100 text ABCDEFGHJK
200 key enter
300 move $nx $ny
400 press left
500 release left
600 move 110 160
700 press left
800 release left
900 text 123
1000 key esc
1100 quit
SCRIPT
fail_log=$out/kiosk.err
# LeakSanitizer cannot work under ptrace: in the sanitizer build the traced kiosk runs without it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# A trace of each process apart (the kiosk's jobs run in processes of their own), so that no
# call is cut in two by another's.
(cd "$out/data" && QUELP_INPUT="$out/script.txt" exec strace -ff -y -qq -o "$out/trace" \
    -e trace=openat,write,pwrite64,fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat \
    "$kiosk" --keys ../terminal-keys.txt --ballots "$out/folder" --spool "$out/spool" --name t1 \
    --windowed >"$out/kiosk.out" 2>"$out/kiosk.err") &
pid=$!
wait_exit || fail "the kiosk did not end"
[ "$rc" -eq 0 ] || fail "exit status $rc"
ballot=$(cd "$out/folder" && ls t1/*.vte) || fail "nothing delivered"
[ "$(bytes "$out/folder/$ballot" 0 3)" = "1 2 3" ] || fail "the ballot holds $(bytes "$out/folder/$ballot" 0 3)"
hash=$(basename "$ballot" .vte)

# The number of the first line of the trace $trace after line $1 that matches the pattern $2;
# fails the test with the message $3 when there is none.
line_after() {
    n=$(tail -n "+$(($1 + 1))" "$trace" | grep -n -m 1 -e "$2" | cut -d: -f1)
    [ -n "$n" ] || fail "$3"
    echo $(($1 + n))
}

# The trace of the process that opened a file matching the pattern $1 for writing.
trace_of() {
    grep -l -e "open[^(]*(.*$1\", O_WRONLY" "$out"/trace.* | head -n 1
}
# The delivery works from the terminal's own folder's descriptor (no link on the way is followed).
own="[0-9]*<[^>]*/folder/t1>"
tmp="/t1/\.$hash\.vte\.tmp"
trace=$(grep -l -e "openat($own, \"\.$hash\.vte\.tmp\", O_WRONLY" "$out"/trace.* | head -n 1)
[ -n "$trace" ] || fail "no process wrote a temporary copy of the ballot"
written=$(line_after 0 "write[^(]*([0-9]*<[^>]*$tmp>.* = 424$" "the delivery wrote no temporary copy")
synced=$(line_after "$written" "^[0-9]* *fsync([0-9]*<[^>]*$tmp>) = 0" "no fsync of the temporary copy")
renamed=$(line_after "$synced" "renameat[^(]*($own, \"\.$hash\.vte\.tmp\", $own, \"$hash\.vte\") = 0" \
    "no rename of the synced copy")
line_after "$renamed" "^[0-9]* *fsync([0-9]*<[^>]*/folder/t1>) = 0" "no fsync of the folder after the rename" >/dev/null
gone=$(grep -n "unlink[^(]*(.*/spool/$hash\.vte\") = 0" "$trace" | cut -d: -f1)
[ -n "$gone" ] || fail "the spool's copy never went"
[ "$gone" -gt "$renamed" ] || fail "the spool's copy went before the delivery was whole"
! grep -q "open[^(]*(\(.*/t1/\|$own, \"\)$hash\.vte\", O_[A-Z_|]*\(WRONLY\|RDWR\)" "$out"/trace.* ||
    fail "the delivered ballot was opened for writing: $(grep -h "$hash\.vte\", O_" "$out"/trace.*)"

lock="/$hash\.lock"
ltmp="/\.$hash\.lock\.t1\.tmp"
trace=$(trace_of "$ltmp")
[ -n "$trace" ] || fail "no process wrote the lock's temporary"
written=$(line_after 0 "write[^(]*([0-9]*<[^>]*$ltmp>, \"t1\\\\n[0-9a-f]*\\\\n\", 20.* = 20$" \
    "the lock's name and run were not written")
synced=$(line_after "$written" "^[0-9]* *fsync([0-9]*<[^>]*$ltmp>) = 0" "no fsync of the lock's temporary")
line_after "$synced" "link[^(]*(.*\"[^\"]*$ltmp\", .*\"[^\"]*$lock\") = 0" "the lock was not published by link()" >/dev/null
! grep -q "open[^(]*(.*$lock\", [A-Z_|]*O_CREAT" "$out"/trace.* || fail "the lock was created in place"
left=$(find "$out/folder" -type f ! -name '*.vte' ! -path "$out/folder/terminals/*.status")
[ -z "$left" ] || fail "left: $left"
echo "$name: lock linked whole, ballot written, fsynced, renamed, folder fsynced, then unspooled"
