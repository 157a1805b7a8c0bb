#!/bin/sh
# Crash trials: kill -9 at 50 random moments of a replayed visit of many entries; each time the
# ballot holds what it held after a completed entry, with its tail. Random but reproducible: the
# seed is printed, and CRASH_SEED=N runs the same trials again.
# Usage: crash_trials.sh <quelp binary> <demo data directory> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
quelp=$1
demo=$2
out=$3/crash_trials
rm -rf "$out"
mkdir -p "$out"
headless

TRIALS=50
AT_ONCE=10
ENTRIES=30
GAP=80 # ms between the events of an entry: the pace of the visit, over which the kills spread
seed=${CRASH_SEED:-$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')}
echo "crash_trials: seed $seed (CRASH_SEED=$seed runs these trials again)"

# Every rank field of every competition, one after the other, the button held throughout: a
# move over a name selects it, a move over a rank field starts its entry, three digits end it.
# Entry k types (k+1)%10, (k+3)%10, (k+7)%10, never 000, so each changes the ballot. Nothing
# comes after the last entry: the terminal waits for its kill.
compos=$(int32 "$demo/quelp.cmp" 0)
# The names' places come from the list itself: x and y of record c at 4 + 24c.
{
    echo "100 move 300 20"
    echo "200 press left"
    k=0
    while [ "$k" -lt "$ENTRIES" ]; do
        c=$((k / 3 % compos))
        t=$((300 + 3 * GAP * k))
        echo "$t move $(($(int32 "$demo/quelp.cmp" $((4 + 24 * c))) + 4))" \
            "$(($(int32 "$demo/quelp.cmp" $((8 + 24 * c))) + 4))"
        echo "$((t + GAP)) move 110 $((160 + 22 * (k % 3)))"
        echo "$((t + 2 * GAP)) text $(((k + 1) % 10))$(((k + 3) % 10))$(((k + 7) % 10))"
        k=$((k + 1))
    done
} >"$out/visit.txt"

# The ballot file after each entry, tail included: state-K.bin after K entries. Entry e stands
# at 9 * (its competition) + 3 * (its rank).
at() {
    echo $((9 * ($1 / 3 % compos) + 3 * ($1 % 3)))
}
awk -v entries=$ENTRIES -v compos="$compos" 'BEGIN {
    for (i = 0; i < 288; i++) b[i] = 0
    for (k = 0; k <= entries; k++) {
        if (k > 0) {
            e = k - 1
            at = 9 * (int(e / 3) % compos) + 3 * (e % 3)
            b[at] = (e + 1) % 10; b[at + 1] = (e + 3) % 10; b[at + 2] = (e + 7) % 10
        }
        line = ""
        for (i = 0; i < 288; i++) line = line sprintf("\\%03o", b[i])
        print k, line "TAIL"
    }
}' | while read -r k escapes; do
    printf "$escapes" >"$out/state-$k.bin"
done

# Which state ballot $1 holds, counted in entries; nothing when it holds none of them.
state_of() {
    k=0
    while [ "$k" -le "$ENTRIES" ]; do
        if cmp -s "$1" "$out/state-$k.bin"; then
            echo "$k"
            return
        fi
        k=$((k + 1))
    done
}

# At least state $2 on ballot $1: the entries fill their fields in turn, so the digits of the
# state's last entry there mean that it and all before it are saved. The field's offset is $3.
reached() {
    [ "$2" -eq 0 ] || cmp -s -i "$3:$3" -n 3 "$1" "$out/state-$2.bin"
}

# One trial in folder $out/$1: the visit started, killed $3 ms after state $2 reached the
# disk, then the ballot judged. The verdict goes to $out/$1/verdict, "ok N" or what is wrong.
trial() {
    d=$out/$1
    rm -rf "$d"
    cp -r "$demo" "$d"
    printf 'TAIL' >>"$d/quelp.vte"
    (cd "$d" && QUELP_INPUT=../visit.txt exec "$quelp" >stdout.txt 2>stderr.txt) &
    pid=$!
    if ! wait_for "reached '$d/quelp.vte' $2 $(at $(($2 > 0 ? $2 - 1 : 0)))"; then
        echo "state $2 never reached the disk: $(bytes "$d/quelp.vte" 0 288)" >"$d/verdict"
        return
    fi
    sleep "$(($3 / 1000)).$(printf '%03d' $(($3 % 1000)))"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    s=$(state_of "$d/quelp.vte")
    if [ -n "$s" ] && [ "$s" -ge "$2" ]; then
        echo "ok $s" >"$d/verdict"
    elif [ -n "$s" ]; then
        echo "state $s, older than the state $2 seen before the kill" >"$d/verdict"
    elif [ "$(tail -c 4 "$d/quelp.vte")" != TAIL ]; then
        echo "tail lost: $(wc -c <"$d/quelp.vte") bytes, past 288: $(bytes "$d/quelp.vte" 288)" \
            >"$d/verdict"
    else
        echo "a ballot of no completed entry: $(bytes "$d/quelp.vte" 0 288)" >"$d/verdict"
    fi
}

# The trials' targets: a state from 0 (before the first entry, start-up included) to the last,
# and a delay within one entry's time.
awk -v seed="$seed" -v n=$TRIALS -v entries=$ENTRIES -v period=$((3 * GAP)) 'BEGIN {
    srand(seed)
    for (i = 1; i <= n; i++) printf "%d %d %d\n", i, int(rand() * (entries + 1)), int(rand() * period)
}' >"$out/plan.txt"

# AT_ONCE trials run side by side, each in a shell of its own that kills its terminal however
# it ends; this shell stops the trials still running if it ends first.
running=
stop_trials() {
    for p in $running; do
        kill -TERM "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
}
trap 'stop_trials; cleanup' EXIT
while read -r i target delay; do
    while [ "$(echo $running | wc -w)" -ge $AT_ONCE ]; do
        still=
        for p in $running; do
            if kill -0 "$p" 2>/dev/null; then
                still="$still $p"
            else
                wait "$p" || true
            fi
        done
        running=$still
        [ "$(echo $running | wc -w)" -lt $AT_ONCE ] || sleep 0.05
    done
    (
        trap 'cleanup' EXIT
        trap 'exit 143' TERM
        trial "t$i" "$target" "$delay"
    ) &
    running="$running $!"
done <"$out/plan.txt"
for p in $running; do
    wait "$p" || true
done
running=

failures=0
states=
while read -r i target delay; do
    verdict=$(cat "$out/t$i/verdict" 2>/dev/null || echo "no verdict")
    case $verdict in
    ok*) states="$states ${verdict#ok }" ;;
    *)
        echo "crash_trials: trial $i (state $target, +$delay ms): $verdict" >&2
        failures=$((failures + 1))
        ;;
    esac
done <"$out/plan.txt"
[ "$failures" -eq 0 ] || fail "$failures of $TRIALS trials failed (seed $seed)"
echo "crash_trials: $TRIALS kills, each ballot a completed entry's, tail kept; states after" \
    "the kills:$states"
