#!/bin/sh
# The results page in Chromium, written by tallies that watch the ballots. The turnout page
# (the default) shows the ballots, the votes per competition and the terminals (from status
# files: one live, one late, one on another list, warned of), and no place, point or entry.
# On the standings page (--standings), headless screenshots of the chart and of
# the prizegiving after three presses (#prizegiving=3) must show something and differ; in a
# real window under Xvfb the keys must reveal the places one by one (P and Shift+P alike), as
# the page title and a screenshot show; a ballot that arrives must reach the page on the
# screen by itself, and the watch must end cleanly on SIGTERM.
# Usage: tally_html.sh <quelp-tally binary> <directory for the fixtures and screenshots>
set -eu

. "$(dirname "$0")/lib.sh"

tally=$1
out=$2/tally_html
in_xvfb 1280x720x24

profile=
watcher=
turnout=
# Chromium runs in a process group of its own, so that its helper processes end with it
# before its profile folder is removed. The watching tallies end with the test as well.
cleanup() {
    kill_all $watcher $turnout
    watcher=
    turnout=
    if [ -n "$pid" ]; then
        kill -s TERM -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        wait_for '! kill -s 0 -- "-$pid" 2>/dev/null' || true
        kill -s KILL -- "-$pid" 2>/dev/null || true
        pid=
    fi
    [ -z "$profile" ] || rm -rf "$profile"
}

rm -rf "$out"
mkdir -p "$out/ballots"

# Fixtures: glyph codes of " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/", DEMO and MUSIC.
printf ' ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/\n' >"$out/quelp.chr"
{
    printf '\002\000\000\000'
    printf '\000\000\000\000\000\000\000\000\005\006\016\020'
    head -c 12 /dev/zero
    printf '\000\000\000\000\000\000\000\000\016\026\024\012\004'
    head -c 11 /dev/zero
} >"$out/quelp.cmp"

# ballot FILE N1 N2 N3 M1 M2 M3: first to third place of DEMO, then of MUSIC.
ballot() {
    file=$1
    shift
    {
        for n in "$@"; do
            printf "\\$(printf '%03o' $((n / 100)))\\$(printf '%03o' $((n / 10 % 10)))\\$(printf '%03o' $((n % 10)))"
        done
        head -c 270 /dev/zero
    } >"$out/ballots/$file"
}
ballot 1.vte 4 1 2 3 1 0
ballot 2.vte 1 4 5 3 2 1
ballot 3.vte 4 2 1 1 3 0
ballot 4.vte 5 4 3 2 3 1
ballot 5.vte 2 5 3 3 0 0
cat >"$out/entries.csv" <<'EOF'
competition,entry,title,author
1,1,Planet Groove,Aardbei
1,2,"Second Reality, Again",Future Crew
1,3,Lifeforce,ASD
1,4,fr-041: debris.,Farbrausch
1,5,Elevated,Rgba & TBC
MUSIC,1,Acidjazzed Evening,Vibrants
MUSIC,2,Stars,Purple Motion
MUSIC,3,Dope,Skaven
EOF

# Three kiosks' status files: hall-1 live, hall-2 cut off from the folder two minutes ago
# (late), hall-3 on another competition list.
list=$(b2sum -l 128 "$out/quelp.cmp" | cut -c 1-16)
# status NAME LIST WRITTEN: the file dated as a kiosk's write then dates it
status() {
    mkdir -p "$out/ballots/terminals"
    printf 'quelp-status 1\nterminal %s\nversion 1.0.0\nlist %s\ndata 0000000000000000\nwaiting 0\nlast_visit 0\nshows key-screen\nsince %s\nwritten %s\n' \
        "$1" "$2" "$3" "$3" >"$out/ballots/terminals/.$1.tmp"
    touch -d "@$3" "$out/ballots/terminals/.$1.tmp"
    mv "$out/ballots/terminals/.$1.tmp" "$out/ballots/terminals/$1.status"
}
now=$(date +%s)
status hall-1 "$list" "$now"
status hall-2 "$list" $((now - 125))
status hall-3 0123456789abcdef "$now"

# The tallies watch the ballots, looking every second; the pages reload themselves as often.
"$tally" -c "$out/quelp.cmp" -e "$out/entries.csv" --title "Tally Party 2026" --watch --every 1 \
    --standings --html "$out/results.html" -o "$out/results.txt" "$out/ballots" 2>"$out/watch.log" &
watcher=$!
"$tally" -c "$out/quelp.cmp" -e "$out/entries.csv" --title "Tally Party 2026" --watch --every 1 \
    --html "$out/turnout.html" "$out/ballots" 2>"$out/turnout.log" &
turnout=$!
wait_for '[ -s "$out/results.html" ] || ! kill -0 "$watcher" 2>/dev/null' &&
    kill -0 "$watcher" 2>/dev/null || fail "the watch did not start: $(cat "$out/watch.log")"
wait_for '[ -s "$out/turnout.html" ] || ! kill -0 "$turnout" 2>/dev/null' &&
    kill -0 "$turnout" 2>/dev/null || fail "the turnout watch did not start: $(cat "$out/turnout.log")"
page="file://$out/results.html"

sandbox=
[ "$(id -u)" != 0 ] || sandbox=--no-sandbox
quiet_flags="--disable-gpu --no-first-run --disable-background-networking --disable-component-update --disable-sync $sandbox"

# headless_shot NAME URL: a 1280x720 screenshot of the page into NAME.png.
headless_shot() {
    dir=$(mktemp -d)
    # shellcheck disable=SC2086
    timeout 90 chromium --headless $quiet_flags --user-data-dir="$dir" --hide-scrollbars \
        --window-size=1280,720 --screenshot="$out/$1.png" "$2" >"$out/$1.log" 2>&1 || true
    rm -rf "$dir"
    [ -s "$out/$1.png" ] || fail "$1: no screenshot: $(tail -n 3 "$out/$1.log")"
    colours=$(convert "$out/$1.png" -format '%k' info:)
    [ "$colours" -gt 50 ] || fail "$1: blank screenshot ($colours colours)"
}

# The page as the browser built it, its script run.
headless_dom() {
    dir=$(mktemp -d)
    # shellcheck disable=SC2086
    timeout 90 chromium --headless $quiet_flags --user-data-dir="$dir" --dump-dom "$2" \
        >"$out/$1.dom" 2>"$out/$1.dom.log" || true
    rm -rf "$dir"
    [ -s "$out/$1.dom" ] || fail "$1: no page: $(tail -n 3 "$out/$1.dom.log")"
}

# The turnout page: the figures and the terminals, and nothing of the standings. hall-1's
# status is made fresh, and the page taken once the watch has it live.
status hall-1 "$list" "$(date +%s)"
wait_for 'grep -q "<td>hall-1</td><td>live</td>" "$out/turnout.html"' ||
    fail "turnout: hall-1 is not live: $(grep hall-1 "$out/turnout.html")"
headless_dom turnout "file://$out/turnout.html"
headless_shot turnout "file://$out/turnout.html"
grep -q '<p class="warning">hall-3: runs another competition list: its ballots will not count</p>' \
    "$out/turnout.dom" || fail "turnout: no warning of hall-3's list"
grep -q '<tr class="late"><td>hall-2</td><td>late 2 min</td>' "$out/turnout.dom" ||
    fail "turnout: hall-2 is not late: $(grep hall-2 "$out/turnout.dom")"
grep -q '<tr class="live warned"><td>hall-3</td>' "$out/turnout.dom" ||
    fail "turnout: hall-3 is not warned of in the table"
grep -q 'hall-2 .*late 2 min' "$out/results.txt" || fail "results.txt: hall-2 is not late"
grep -q "5 ballots counted" "$out/turnout.dom" || fail "turnout: no ballot count"
grep -q "Votes per competition" "$out/turnout.dom" || fail "turnout: no votes per competition"
grep -q '<span class="label">MUSIC</span><span class="bar"></span><span class="n">5</span>' \
    "$out/turnout.dom" || fail "turnout: MUSIC's votes are not shown"
for standing in 'class="place"' 'class="pts"' 'class="row' ' pts' 'Planet Groove' 'Elevated' 'class="num"'; do
    if grep -q -F "$standing" "$out/turnout.dom"; then
        fail "turnout: the page shows the standings ($standing)"
    fi
done

headless_shot chart "$page"
headless_shot prizegiving_3 "$page#prizegiving=3"
headless_shot prizegiving_1 "$page#prizegiving=1"
compare -metric AE "$out/chart.png" "$out/prizegiving_3.png" null: 2>/dev/null &&
    fail "prizegiving looks like the chart"
# The warning of hall-3 stands above the chart, in its red, and never on a prizegiving slide.
red() { convert "$1" -format %c histogram:info:- | grep -q -i '#C8102E'; }
red "$out/chart.png" || fail "the chart shows no warning"
! red "$out/prizegiving_3.png" || fail "the prizegiving shows the warning"
compare -metric AE "$out/prizegiving_1.png" "$out/prizegiving_3.png" null: 2>/dev/null &&
    fail "the third press revealed nothing"

# A real window: P starts the prizegiving, each Right reveals a place, Left takes one back.
profile=$(mktemp -d)
# shellcheck disable=SC2086
setsid chromium $quiet_flags --user-data-dir="$profile" --window-position=0,0 --window-size=1280,720 \
    --app="$page" >"$out/window.log" 2>&1 &
pid=$!
wait_for 'wid=$(xdotool search --name "^Tally Party 2026" 2>/dev/null | head -n 1); [ -n "$wid" ]' ||
    fail "no window: $(tail -n 3 "$out/window.log")"
xdotool windowfocus "$wid" 2>/dev/null || true
titled() { xdotool getwindowname "$wid" | grep -q "^$1"; }
# The window may show its title before it takes keys: Shift+P again until the page answers.
wait_for 'xdotool key P; titled "DEMO: 0 of "' ||
    fail "Shift+P did not start the prizegiving: $(xdotool getwindowname "$wid")"
xdotool key Right Right Right
wait_for 'titled "DEMO: 3 of "' || fail "three presses: $(xdotool getwindowname "$wid")"
xdotool key Left
wait_for 'titled "DEMO: 2 of "' || fail "Left: $(xdotool getwindowname "$wid")"
xdotool key space
wait_for 'titled "DEMO: 3 of "' || fail "Space: $(xdotool getwindowname "$wid")"
# The bars grow for 0.8 s after a reveal; wait until two screenshots agree.
import -window root "$out/window_3.png"
wait_for 'import -window root "$out/window_now.png" && compare -metric AE "$out/window_3.png" "$out/window_now.png" null: 2>/dev/null || { mv "$out/window_now.png" "$out/window_3.png"; false; }' ||
    fail "the page never settled"
rm -f "$out/window_now.png"
xdotool key Escape
wait_for 'titled "Tally Party 2026"' || fail "Esc did not leave the prizegiving"
# The page reloads itself outside the prizegiving, and a key may come during a reload.
wait_for 'xdotool key p; titled "DEMO: 0 of "' ||
    fail "p did not start the prizegiving: $(xdotool getwindowname "$wid")"
xdotool key Escape
wait_for 'titled "Tally Party 2026"' || fail "Esc did not leave the prizegiving again"

# settled [FILE]: a new shot into shot_last.png; true when it equals the shot before it, and
# then, with FILE, when it differs from FILE.
settled() {
    import -window root "$out/shot_now.png" 2>/dev/null || return 1
    same=false
    if [ -f "$out/shot_last.png" ] &&
        compare -metric AE "$out/shot_last.png" "$out/shot_now.png" null: 2>/dev/null; then
        same=true
    fi
    mv "$out/shot_now.png" "$out/shot_last.png"
    $same || return 1
    [ -z "${1:-}" ] || ! compare -metric AE "$1" "$out/shot_last.png" null: 2>/dev/null
}
rm -f "$out/shot_last.png"
wait_for settled || fail "the chart never settled"
mv "$out/shot_last.png" "$out/watch_before.png"
# A sixth ballot: DEMO's and MUSIC's vote counts and bars change on the screen.
ballot 6.vte 3 2 1 2 1 3
wait_for 'grep -q "6 ballots counted" "$out/results.html"' ||
    fail "the watch did not write the new ballot: $(cat "$out/watch.log")"
wait_for 'settled "$out/watch_before.png"' || fail "the page did not reload by itself"
mv "$out/shot_last.png" "$out/watch_after.png"
grep -q "6 votes" "$out/results.html" || fail "the page does not count the sixth vote"
wait_for 'grep -q "6 ballots counted" "$out/turnout.html"' ||
    fail "the turnout watch did not write the new ballot: $(cat "$out/turnout.log")"

kill -s TERM "$watcher"
wait_for '! kill -0 "$watcher" 2>/dev/null' || fail "the watch did not end on SIGTERM"
rc=0
wait "$watcher" || rc=$?
watcher=
[ "$rc" = 0 ] || fail "the watch ended with status $rc: $(cat "$out/watch.log")"
echo "tally_html: turnout without standings; chart and prizegiving shown; Shift+P, p, Right, Left, Space and Esc work; a new ballot reached the page by itself"
