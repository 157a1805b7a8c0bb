#!/bin/sh
# A party replayed headless with three kiosks on one ballot folder: hall-1 and hall-2 on the
# demo data set, hall-3 in a data folder of its own with another competition list. hall-2's
# folder is cut for a while (its path a symbolic link switched away and back, as a share that
# drops off leaves the path unreachable): its ballot waits, the tally says it is late, and
# both arrive once the folder is back. hall-1 ends and shows as stopped. The terminals table
# is checked in text and on the page (headless Chromium). Then voting is closed with
# quelp-tally --close while hall-1 runs a visit: the visit goes on, ends after the close and
# is delivered; a key typed after it is refused at the closed key screen; every kiosk says it
# is closed; the tally counts that visit within the margin and, with --margin 0, leaves out
# exactly its ballot and says so for hall-1.
# Screenshots and the tallies are kept in <work directory>/party_hall.
# Usage: party_hall.sh <quelp-kiosk> <quelp-tally> <quelp-assets> <demo data directory>
#                      <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
kiosk=$1
tally=$2
assets=$3
demo=$4
out=$5/party_hall
rm -rf "$out"
mkdir -p "$out/ballots"
headless

# The kiosks, and the Chromium of the moment, never outlive the test.
browser=
cleanup() {
    kill_all $kiosks $browser
    kiosks=
    browser=
}

cp -r "$demo" "$out/data"
rm -f "$out/data/quelp.vte"
# hall-3's data set: the party's own, one competition renamed, so another list.
"$assets" new "$out/other" >/dev/null
sed -i 's/^PC DEMO$/DEMO/' "$out/other/compos.txt"
"$assets" build "$out/other" >"$out/other.log" 2>&1 || fail "quelp-assets build: $(cat "$out/other.log")"
rm -f "$out/other/quelp.vte"
cmp -s "$out/data/quelp.cmp" "$out/other/quelp.cmp" && fail "hall-3's list is the demo's"
# Keys without look-alike characters, so that each is typed as listed.
k1=ACDEFHJKMN k3=PQRTWXY347 k4=CDEFHJKMNP k5=QRTWXY3479 k6=DEFHJKMNPQ k7=EFHJKMNPQR
for k in $k1 $k3 $k4 $k5 $k6 $k7; do
    echo "$k"
done >"$out/keys.txt"
terminal_list "$out/keys.txt" "$out/terminal-keys.txt"

# Starts kiosk $1 in data folder $2 on ballot folder $3 with the script $4, in the background;
# its process in pid, stopped with the others on the way out.
start() {
    start_kiosk "$@"
    kiosks="$kiosks $pid"
}

waiting() {
    find "$out/spool-$1" -maxdepth 1 -name '*.vte' 2>/dev/null | wc -l
}

# The tally in text of the ballot folder, its arguments first, into $out/$name.txt (the name
# the first argument), its messages into $out/$name.err.
tally_text() {
    t=$1
    shift
    enrol "$out/ballots" "$out/enrolled.txt"
    "$tally" -c "$out/data/quelp.cmp" --keys "$out/keys.txt" --enrolled "$out/enrolled.txt" \
        --title "Hall Party" "$@" \
        "$out/ballots" >"$out/$t.txt" 2>"$out/$t.err" || fail "quelp-tally: $(cat "$out/$t.err")"
}
# The line of terminal $2 in the terminals table of tally output $1.
row() {
    sed -n '/^Terminals:/,/^$/p' "$out/$1.txt" | grep "^  $2 "
}
# True when the row of terminal $2 in output $1 matches the extended regex $3: the terminal,
# then its state, ballots, waiting, last visit and what it shows.
row_is() {
    row "$1" "$2" | grep -Eq "^  $2 +$3"
}

# Three kiosks: hall-2 reaches the folder through a link that can be switched away.
ln -s "$out/ballots" "$out/reach-hall-2"
first_place_visit 300 $k1 "$out/data" 101 2700 >"$out/hall-1.txt"
start hall-1 "$out/data" "$out/ballots" "$out/hall-1.txt"
hall1=$pid
{
    first_place_visit 300 $k4 "$out/data" 303 2700
    first_place_visit 18000 $k5 "$out/data" 404 20400
} >"$out/hall-2.txt"
start hall-2 "$out/data" "$out/reach-hall-2" "$out/hall-2.txt"
hall2=$pid
first_place_visit 300 $k3 "$out/other" 555 2700 >"$out/hall-3.txt"
start hall-3 "$out/other" "$out/ballots" "$out/hall-3.txt"
hall3=$pid
for t in hall-1 hall-2 hall-3; do
    fail_log=$out/$t.err
    wait_for '[ "$(delivered $t)" = 1 ]' || fail "$t's first visit was not delivered"
done

# The cut: hall-2's path leads nowhere while its second visit ends; the ballot waits. It
# comes once hall-2's status says its first visit ended and its ballot is out of the spool (a
# status written during that visit says waiting 0 as well), so that the status
# the tally keeps seeing through the cut is that one.
fail_log=$out/hall-2.err
after_first_visit() {
    s=$(status_of hall-2)
    echo "$s" | grep -qx "waiting 0" && ! echo "$s" | grep -qx "last_visit 0"
}
wait_for after_first_visit || fail "hall-2's status: $(status_of hall-2)"
ln -s "$out/nowhere" "$out/reach.new"
mv -T "$out/reach.new" "$out/reach-hall-2"
wait_for '[ "$(waiting hall-2)" = 1 ]' || fail "hall-2's second ballot did not wait in its spool"
wait_for 'grep -q "the ballot folder cannot be written" "$out/hall-2.err"' ||
    fail "hall-2 did not say its folder refused the ballot"
[ "$(delivered hall-2)" = 1 ] || fail "hall-2 delivered through the cut"
# hall-1 ends as an organiser ends it; hall-3 stays at its key screen.
stop "$hall1"
fail_log=
shows hall-1 stopped || fail "hall-1's status: $(status_of hall-1)"
# The table once hall-2's status is old enough to be late (20 seconds); both its ballots are
# hall-2's to count, but the one that waits has not arrived, and the stale status says none wait.
wait_for 'tally_text cut && row_is cut hall-2 "late [0-9]+ (s|min)"' ||
    fail "hall-2 never late: $(row cut hall-2)"
row_is cut hall-1 "stopped +1 +0 +[0-9:]{5} +stopped$" || fail "hall-1: $(row cut hall-1)"
row_is cut hall-2 "late [0-9]+ (s|min) +1 +0 +[0-9:]{5} +(key screen|visit|vote saved)$" || fail "hall-2: $(row cut hall-2)"
row_is cut hall-3 "live +0 +0 +[0-9:]{5} +key screen$" || fail "hall-3: $(row cut hall-3)"
grep -qx '!! WARNING hall-3: runs another competition list: its ballots will not count' \
    "$out/cut.txt" || fail "no warning of hall-3's list: $(cat "$out/cut.txt")"
grep -q 'hall-3.*another competition list' "$out/cut.err" || fail "standard error: $(cat "$out/cut.err")"
grep -q '^2 ballots counted' "$out/cut.txt" || fail "counted: $(grep counted "$out/cut.txt")"

# The same on the page, as the browser shows it.
tally_text cut_page --html "$out/cut.html"
sandbox=
[ "$(id -u)" != 0 ] || sandbox=--no-sandbox
quiet_flags="--disable-gpu --no-first-run --disable-background-networking --disable-component-update --disable-sync $sandbox"
# chromium_run NAME FLAG...: headless Chromium with a profile of its own, its output in NAME.
chromium_run() {
    run=$1
    shift
    dir=$(mktemp -d)
    # shellcheck disable=SC2086
    timeout 90 chromium --headless $quiet_flags --user-data-dir="$dir" "$@" \
        >"$out/$run" 2>"$out/$run.log" &
    browser=$!
    wait "$browser" || true
    browser=
    rm -rf "$dir"
}
chromium_run cut.dom --dump-dom "file://$out/cut.html"
[ -s "$out/cut.dom" ] || fail "no page: $(tail -n 3 "$out/cut.dom.log")"
grep -q '<p class="warning">hall-3: runs another competition list: its ballots will not count</p>' \
    "$out/cut.dom" || fail "page: no warning of hall-3's list"
grep -q '<tr class="stopped"><td>hall-1</td><td>stopped</td><td>1</td><td>0</td>' "$out/cut.dom" ||
    fail "page: hall-1 is not stopped: $(grep -o '<tr[^>]*><td>hall-1<.*' "$out/cut.dom")"
grep -Eq '<tr class="late"><td>hall-2</td><td>late [0-9]+ (s|min)</td><td>1</td><td>0</td>' "$out/cut.dom" ||
    fail "page: hall-2 is not late: $(grep -o '<tr[^>]*><td>hall-2<.*' "$out/cut.dom")"
grep -q '<tr class="live warned"><td>hall-3</td><td>live</td><td>0</td><td>0</td>' "$out/cut.dom" ||
    fail "page: hall-3 is not warned of: $(grep -o '<tr[^>]*><td>hall-3<.*' "$out/cut.dom")"
chromium_run cut.shot.out --hide-scrollbars --window-size=1280,2600 --screenshot="$out/cut.png" \
    "file://$out/cut.html"
[ -s "$out/cut.png" ] || fail "no screenshot: $(tail -n 3 "$out/cut.shot.out.log")"
convert "$out/cut.png" -format %c histogram:info:- | grep -q -i '#C8102E' ||
    fail "the page shows no warning in red"

# The folder back: the waiting ballot arrives, and hall-2 is live again with none waiting.
ln -s "$out/ballots" "$out/reach.new"
mv -T "$out/reach.new" "$out/reach-hall-2"
fail_log=$out/hall-2.err
wait_for '[ "$(delivered hall-2)" = 2 ] && [ "$(waiting hall-2)" = 0 ]' ||
    fail "hall-2's waiting ballot never arrived"
wait_for 'tally_text back && row_is back hall-2 "live +2 +0 "' || fail "hall-2: $(row back hall-2)"
grep -q '^3 ballots counted' "$out/back.txt" || fail "counted: $(grep counted "$out/back.txt")"

# hall-1 again, its frames recorded: a visit that the close comes during, ended late by Esc,
# then a key typed at the closed key screen.
{
    first_place_visit 300 $k6 "$out/data" 222 20000
    echo "21500 text $k7"
    echo "21800 key enter"
    echo "23000 quit"
} >"$out/hall-1b.txt"
mkdir "$out/frames"
QUELP_FRAMES=$out/frames start hall-1 "$out/data" "$out/ballots" "$out/hall-1b.txt"
hall1=$pid
fail_log=$out/hall-1.err
visit_ballot=$out/spool-hall-1/visit/quelp.vte
wait_for '[ "$(bytes "$visit_ballot" 0 3 2>/dev/null)" = "2 2 2" ]' ||
    fail "hall-1's visit never stored its entry"
"$tally" --close now "$out/ballots" >"$out/close.out" 2>&1 || fail "--close: $(cat "$out/close.out")"
closes=$(sed -n 's/^closes //p' "$out/ballots/voting-closed")
[ -f "$visit_ballot" ] && [ "$(delivered hall-1)" = 1 ] ||
    fail "hall-1's visit ended before the close: the script's Esc came too soon"
# Taken during the visit, which goes on.
wait_for 'status_of hall-1 | grep -qx "closes $closes"' || fail "hall-1 never took the close"
shows hall-1 visit || fail "the close cut hall-1's visit: $(status_of hall-1)"
for t in hall-2 hall-3; do
    wait_for "shows $t closed" || fail "$t's key screen did not close: $(status_of $t)"
done
wait_exit || fail "hall-1 did not end"
[ "$rc" -eq 0 ] || fail "hall-1: exit status $rc"
forget_kiosk "$hall1"
# The visit delivered, ended after the close by its record; the key after it started nothing.
[ "$(delivered hall-1)" = 2 ] || fail "hall-1 delivered $(delivered hall-1) ballots"
late=
for b in "$out"/ballots/hall-1/*.vte; do
    [ "$(bytes "$b" 0 3)" != "2 2 2" ] || late=$b
done
[ -n "$late" ] || fail "the late visit's ballot is not in the folder"
ended=$(od -An -t d8 -j 296 -N 8 "$late" | tr -d ' ')
[ "$ended" -gt "$closes" ] || fail "the late visit ended at $ended, the close is $closes"
[ "$(waiting hall-1)" = 0 ] && [ ! -e "$visit_ballot" ] || fail "a visit of the key after the close"
grep -q 'cannot\|refused' "$out/hall-1.err" && fail "hall-1 said: $(cat "$out/hall-1.err")"
# The frames: the visit's scene only, nothing of "vote saved" or the closed key screen where the
# key after it was typed.
[ -n "$(ls "$out"/frames/*.png)" ] || fail "no frame of the visit's scene"
only_scene_frames "$out/frames"

# The tally: within the default margin the late visit counts; with none it is left out, it
# alone, and said so for hall-1.
tally_text closed --html "$out/closed.html"
grep -q "left out" "$out/closed.html" && fail "the page says a ballot within the margin was left out"
grep -q '^4 ballots counted' "$out/closed.txt" || fail "counted: $(grep counted "$out/closed.txt")"
grep -q '#222' "$out/closed.txt" || fail "the visit within the margin does not count"
grep -q '^Voting closed at [0-9:]*; ballots recorded after [0-9:]* do not count\.$' \
    "$out/closed.txt" || fail "no close said: $(grep -i voting "$out/closed.txt")"
for t in hall-1 hall-2 hall-3; do
    row_is closed $t "(live|stopped) +[0-9]+ +0 +[0-9:]{5} +(closed|stopped)$" ||
        fail "after the close, $t: $(row closed $t)"
done
tally_text margin0 --margin 0 --html "$out/margin0.html"
grep -q '^<p>Voting closed at [0-9:]*; ballots recorded after [0-9:]* do not count\. 1 ballot left out: hall-1 1\.</p>$' \
    "$out/margin0.html" || fail "margin 0: the page does not say what it left out"
grep -q '^3 ballots counted' "$out/margin0.txt" || fail "margin 0: $(grep counted "$out/margin0.txt")"
grep -q '#222' "$out/margin0.txt" && fail "margin 0: the late visit counts"
for n in '#101' '#303' '#404'; do
    grep -q "$n" "$out/margin0.txt" || fail "margin 0: $n left out"
done
grep -q 'do not count\. 1 ballot left out: hall-1 1\.$' "$out/margin0.txt" ||
    fail "margin 0: $(grep -i voting "$out/margin0.txt")"
row_is margin0 hall-1 "stopped +1 " || fail "margin 0, hall-1: $(row margin0 hall-1)"
row_is margin0 hall-2 "live +2 " || fail "margin 0, hall-2: $(row margin0 hall-2)"
grep -q 'hall-1' "$out/margin0.err" && grep -qi 'left out' "$out/margin0.err" ||
    fail "margin 0, standard error: $(cat "$out/margin0.err")"

stop "$hall2"
stop "$hall3"
echo "party_hall: live, late, stopped and another list in text and on the page; the close" \
    "took no key, let the visit end and deliver, and the tally left out its ballot alone ($out)"
