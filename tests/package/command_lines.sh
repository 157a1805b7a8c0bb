#!/bin/sh
# The programs' command lines read alike, as an organiser types them: -h, --help and --version
# anywhere on a line, answered on standard output with status 0; a value as --opt=VALUE, as
# --opt VALUE or, for a short option, as -oVALUE; "--" before operands that begin with a dash;
# and every refusal in one form (what is wrong, the usage, where the help is) with the
# program's own status. No command line here starts a kiosk: each one it gets ends at once.
# Usage: command_lines.sh <folder of the built programs> <demo data directory>
set -eu

. "$(dirname "$0")/lib.sh"
bin=$1
demo=$2
cd "$work"

# Runs $@, its status in rc, its output in out.txt and err.txt.
run() {
    rc=0
    "$@" >out.txt 2>err.txt || rc=$?
}

# Run $@ again: the same status and the same output as the run before.
same_as_before() {
    cp out.txt before.out
    cp err.txt before.err
    before=$rc
    run "$@"
    [ "$rc" = "$before" ] && cmp -s out.txt before.out && cmp -s err.txt before.err ||
        fail "$*: not as the line before it (status $before, then $rc): $(cat err.txt)"
}

# Each program, and where its help is; the words after each program's name that the line below
# puts before -h, --help or --version, and the status of a refused command line.
kiosk=$bin/quelp-kiosk
tally=$bin/quelp-tally
assets=$bin/quelp-assets
mkdir ballots
"$assets" votekeys 3 keys.txt >/dev/null
for program in \
    "quelp-kiosk|$kiosk --keys keys.txt --ballots ballots|3" \
    "quelp-tally|$tally -c $demo/quelp.cmp -f csv ballots|2" \
    "quelp-assets|$assets|2" \
    "quelp-assets show|$assets show $demo/quelp.vte --cmp $demo|2"; do
    help=${program%%|*}
    words=${program#*|}
    status=${words##*|}
    words=${words%|*}
    base=${help%% *}

    run $words --help
    [ "$rc" = 0 ] || fail "$help --help: status $rc: $(cat err.txt)"
    [ -s out.txt ] && [ ! -s err.txt ] || fail "$help --help: not on standard output alone"
    grep -qi "^usage: $help " out.txt || fail "$help --help: no usage: $(head -1 out.txt)"
    same_as_before $words -h
    run $words --version
    [ "$rc" = 0 ] && [ ! -s err.txt ] || fail "$help --version: status $rc: $(cat err.txt)"
    grep -qx "$base [0-9][0-9.]*\( (revision .*)\)\{0,1\}" out.txt ||
        fail "$help --version: $(cat out.txt)"

    # After --, --help is an operand, no option: the help is not shown.
    run $words -- --help
    ! grep -qi "^usage" out.txt || fail "$help -- --help: taken for --help"

    run $words --no-such-option
    [ "$rc" = "$status" ] || fail "$help --no-such-option: status $rc, not $status"
    [ ! -s out.txt ] || fail "$help --no-such-option: wrote on standard output"
    line1=$(sed -n 1p err.txt)
    case $help in
    *" "*) want="$base: ${help#* } takes no option --no-such-option" ;;
    *) want="$base: unknown option --no-such-option" ;;
    esac
    [ "$line1" = "$want" ] || fail "$help --no-such-option: \"$line1\", not \"$want\""
    grep -q "^usage: $help " err.txt || fail "$help --no-such-option: no usage line: $(cat err.txt)"
    [ "$(sed -n 3p err.txt)" = "Try '$help --help'." ] && [ "$(wc -l <err.txt)" = 3 ] ||
        fail "$help --no-such-option: not in the form of a refusal: $(cat err.txt)"
done

# A value given with = or apart, and a short option's glued to it, read alike.
run "$kiosk" --keys keys.txt --ballots ballots --idle 0
[ "$rc" = 3 ] && grep -q -- "--idle 0: minutes above 0" err.txt || fail "kiosk --idle 0: $(cat err.txt)"
same_as_before "$kiosk" --keys=keys.txt --ballots=ballots --idle=0
run "$tally" --keys keys.txt --compos "$demo/quelp.cmp" --format csv ballots
[ "$rc" = 0 ] && grep -q "^keys;;3$" out.txt || fail "tally --keys keys.txt: $(cat err.txt)"
same_as_before "$tally" --keys=keys.txt --compos="$demo/quelp.cmp" --format=csv ballots
same_as_before "$tally" --keys keys.txt "-c$demo/quelp.cmp" -fcsv ballots
run "$assets" show "$demo/quelp.vte" --cmp "$demo"
[ "$rc" = 0 ] && grep -q "PC DEMO" out.txt || fail "assets show --cmp DIR: $(cat err.txt)"
same_as_before "$assets" show "$demo/quelp.vte" --cmp="$demo"

# Operands that begin with a dash, after --.
mkdir -- -hall
cp "$demo/quelp.vte" -- -hall/one.vte
run "$tally" -c "$demo/quelp.cmp" -f csv -- -hall
[ "$rc" = 0 ] && grep -q "^ballots;;1$" out.txt || fail "tally -- -hall: $(cat err.txt)"
run "$assets" ballot -- -fresh.vte
[ "$rc" = 0 ] && [ "$(wc -c <./-fresh.vte)" = 288 ] || fail "assets ballot -- -fresh.vte: $(cat err.txt)"
echo "$name: -h, --help, --version, values, -- and refusals alike in every program"
