#!/bin/sh
# A party's own data set as an organiser makes it, then a vote on it: quelp-assets new, the
# sources edited, build, check, and the terminal headless on the result with a replayed visit
# that selects the party's own competition and votes. A build after the visit keeps the votes.
# Usage: party_visit.sh <quelp-assets binary> <quelp binary> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
assets=$1
quelp=$2
out=$3/party_visit
party=$out/party
rm -rf "$out"
mkdir -p "$out"
headless

"$assets" new "$party" >"$out/new.txt" 2>&1 || fail "new: $(cat "$out/new.txt")"

# Six competitions of the party, the last set by hand low in the name well; the names' glyphs
# in a warmer colour.
cat >"$party/compos.txt" <<EOF
# Revision of the party: ballot order
OUR DEMO
OUR INTRO
EXECUTABLE GFX
GAME
WILD
STREET ART @ 165 205
EOF
sed 's/^ *20 .*$/ 20    250 200 120   0.26 0.5 0.6 5   # name glyphs, warmer/' \
    "$party/materials.txt" >"$out/materials.txt"
mv "$out/materials.txt" "$party/materials.txt"

rc=0
"$assets" build "$party" >"$out/build.txt" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "build: status $rc: $(cat "$out/build.txt")"
[ "$(tail -n 1 "$out/build.txt")" = "$party: ready for the terminal" ] ||
    fail "build: $(cat "$out/build.txt")"
rc=0
"$assets" check "$party" >"$out/check.txt" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && [ "$(cat "$out/check.txt")" = "$party: ready for the terminal" ] ||
    fail "check: status $rc: $(cat "$out/check.txt")"
[ "$(int32 "$party/quelp.cmp" 0)" -eq 6 ] || fail "the list holds $(int32 "$party/quelp.cmp" 0)"

# The sixth name, then the first and second rank fields, Esc.
cat >"$out/visit.txt" <<EOF
200 move 170 210
400 press left
500 release left
700 move 110 160
900 press left
1000 release left
1200 text 042
1500 move 110 182
1700 press left
1800 release left
2000 text 007
2300 key esc
EOF
rc=0
(cd "$party" && QUELP_INPUT="$out/visit.txt" timeout 60 "$quelp" >"$out/stdout.txt" \
    2>"$out/stderr.txt") || rc=$?
[ "$rc" -eq 0 ] || fail "visit: exit status $rc: $(cat "$out/stderr.txt")"
grep -q 'injust2.s3m' "$out/stderr.txt" && fail "visit: the music did not play"
[ "$(bytes "$party/quelp.vte" 45 9)" = "0 4 2 0 0 7 0 0 0" ] ||
    fail "visit: the sixth competition holds $(bytes "$party/quelp.vte" 45 9)"
[ "$(bytes "$party/quelp.vte" 0 45 | tr -d ' 0')" = "" ] || fail "visit: votes elsewhere"

# Building again leaves the ballot as the visit left it, and check says it holds votes.
before=$(bytes "$party/quelp.vte")
rc=0
"$assets" build "$party" >"$out/rebuild.txt" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "build again: status $rc: $(cat "$out/rebuild.txt")"
[ "$(bytes "$party/quelp.vte")" = "$before" ] || fail "build again changed the ballot"
grep -q "^warning: $party/quelp.vte: holds votes (competition 6)" "$out/rebuild.txt" ||
    fail "build again: $(cat "$out/rebuild.txt")"

echo "party_visit: new, build, check and a visit on the party's own set; the vote kept"
