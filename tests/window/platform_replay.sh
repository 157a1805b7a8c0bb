#!/bin/sh
# Replayed input, headless: a script's keys, moves and clicks reach the probe as they would
# from the window, every changed picture is recorded, SIGINT and SIGHUP ask a waiting
# program to quit, and a broken script or a missing display ends with one line on standard
# error and a failing status.
# Usage: platform_replay.sh <platform_probe binary> <scratch directory>
set -eu

. "$(dirname "$0")/lib.sh"
probe=$1
work=$2/platform_replay
fail_log=$work/log

rm -rf "$work"
mkdir -p "$work"
cd "$work"
cat > script.txt <<'SCRIPT'
# move, click, type, leave
100 move 40 30
150 press left
150 release left
200 move -7 250
300 text q7
300 key f1
400 key esc
SCRIPT
SDL_VIDEODRIVER=dummy QUELP_INPUT=script.txt QUELP_FRAMES=frames \
    "$probe" log log 2> stderr || fail "replay run failed: $(cat stderr)"
cat > expected <<'LOG'
ready
mouse 1 0 40 30
mouse 2 1 40 30
mouse 4 0 40 30
mouse 1 0 -7 250
key 113
key 55
key 315
key 27
end
LOG
cmp -s expected log || { diff expected log >&2; fail "log differs"; }
frames=$(ls frames | grep -c '^frame-[0-9]*\.png$')
[ "$frames" -ge 2 ] || fail "$frames frames recorded"

echo "# nothing happens" > quiet.txt
for signal in INT HUP; do
    rm -f log
    SDL_VIDEODRIVER=dummy QUELP_INPUT=quiet.txt "$probe" log log &
    pid=$!
    wait_for 'grep -qx ready log 2>/dev/null' || fail "probe not ready"
    kill -"$signal" "$pid"
    wait_for 'grep -qx end log' || fail "SIG$signal did not end the probe"
    wait_exit || fail "the probe did not exit after SIG$signal"
    [ "$rc" -eq 0 ] || fail "the probe failed after SIG$signal"
    grep -qx 'key -1' log || fail "SIG$signal gave no quit key"
done

printf '0 key esc\n10 wiggle\n' > bad.txt
if SDL_VIDEODRIVER=dummy QUELP_INPUT=bad.txt "$probe" log log 2> stderr; then
    fail "a broken script was accepted"
fi
[ "$(wc -l < stderr)" -eq 1 ] && grep -q 'bad.txt:2:' stderr || fail "broken script: $(cat stderr)"

if SDL_VIDEODRIVER=x11 DISPLAY=:none "$probe" log log 2> stderr; then
    fail "started without a display"
fi
[ "$(wc -l < stderr)" -eq 1 ] || fail "no display: $(cat stderr)"
echo "platform_replay: ok"
