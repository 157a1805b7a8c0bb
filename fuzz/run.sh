#!/bin/sh
# Runs the fuzz targets side by side, each for SECONDS, from its seeds and the corpus earlier
# runs left in the build folder, and prints per target the inputs run, time, corpus and
# coverage. Fails when any target finds a fault; its input is kept in BUILD/fuzz/findings.
# BUILD is a build folder configured for fuzzing (cmake -C fuzz/settings.cmake); JOBS builds.
# Usage: run.sh BUILD SECONDS [TARGET...]   (all targets when none is named)
set -eu
build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/fuzz
# What runs is built first, from the sources as they are: the targets named, or all of them,
# and the seed corpora.
targets=$*
if [ -n "$targets" ]; then
    cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz_seed_corpora \
        $(for target in $targets; do echo "fuzz_$target"; done)
else
    cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzzers
    targets=$(cd "$bin" && ls fuzz_* | sed -n 's/^fuzz_//p' | grep -v '^seeds$')
fi
mkdir -p "$bin/corpus" "$bin/findings" "$bin/logs"

# Inputs larger than the seeds for the targets that take many files or long texts.
max_len() {
    case $1 in
    tally) echo 16384 ;;
    input_script | tally_entries | key_list | terminal_files | assets_*) echo 8192 ;;
    *) echo 0 ;;
    esac
}

# One target, its log and exit status in logs/.
run_target() {
    target=$1
    mkdir -p "$bin/corpus/$target"
    set -- -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=4096 \
        -artifact_prefix="$bin/findings/$target-"
    if [ -f "$here/dicts/$target.dict" ]; then
        set -- "$@" -dict="$here/dicts/$target.dict"
    fi
    if [ "$(max_len "$target")" -gt 0 ]; then
        set -- "$@" -max_len="$(max_len "$target")"
    fi
    status=0
    "$bin/fuzz_$target" "$@" "$bin/corpus/$target" "$bin/seeds/$target" \
        >"$bin/logs/$target.log" 2>&1 || status=$?
    echo "$status" >"$bin/logs/$target.status"
}

for target in $targets; do
    rm -f "$bin/logs/$target.status"
    run_target "$target" &
done
wait

# The figures of a target's run, from the last lines libFuzzer wrote.
summary() {
    log=$bin/logs/$1.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    last=$(grep -E '^#[0-9]+.* cov: ' "$log" | tail -n 1 || true)
    cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    corpus=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p')
    printf '%-17s %12s %8s %9s %16s %6s %7s' "$1" "${runs:--}" "${took:--}" "${rate:--}" \
        "${corpus:--}" "${cov:--}" "${ft:--}"
}

failed=0
printf '%-17s %12s %8s %9s %16s %6s %7s  %s\n' target inputs seconds inputs/s \
    'corpus units/size' cov ft result
for target in $targets; do
    summary "$target"
    if [ "$(cat "$bin/logs/$target.status" 2>/dev/null || echo 1)" = 0 ]; then
        echo "  ok"
    else
        echo "  FAULT: $bin/logs/$target.log"
        failed=1
    fi
done
exit $failed
