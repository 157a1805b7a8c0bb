#!/bin/sh
# The install under a prefix, as an organiser uses it: installed, the prefix moved, then with
# PATH at its bin/ alone the data tool makes a data set, the terminal takes a replayed visit on
# it headless and the tally counts the ballot. Every file any of them opens or looks for is
# traced: none lies in the source or build tree, or in another installation's share/quelp.
# Usage: install_prefix.sh <cmake> <build tree> <source tree> <project version>
set -eu

. "$(dirname "$0")/lib.sh"
cmake=$1
build=$(cd "$2" && pwd -P)
source=$(cd "$3" && pwd -P)
version=$4
# The trees as the build named them too, in case a link leads to them.
given_build=$(cd "$2" && pwd -L)
given_source=$(cd "$3" && pwd -L)
input=
strace=$(command -v strace) || fail "strace missing"

"$cmake" --install "$build" --prefix "$work/first" >"$work/install.txt" 2>&1 ||
    fail "install: $(cat "$work/install.txt")"
# A moved prefix still works: what the programs need is found from where they are.
mv "$work/first" "$work/prefix"
prefix=$work/prefix

for file in bin/quelp bin/quelp-assets bin/quelp-tally \
    share/man/man1/quelp.1.gz share/man/man1/quelp-assets.1.gz share/man/man1/quelp-tally.1.gz \
    share/doc/quelp/README.md share/doc/quelp/copyright share/doc/quelp/changelog.gz \
    share/quelp/assets/compos.txt share/quelp/assets/materials.txt \
    share/quelp/assets/layout.txt share/quelp/assets/charmap.txt share/quelp/assets/README.txt \
    share/quelp/demo/quelp.cmp share/quelp/demo/quelp.vte share/quelp/demo/quelp.gfx \
    share/quelp/demo/quelp.mat share/quelp/demo/quelp.bft share/quelp/demo/quelp.ft \
    share/quelp/demo/quelp.chr share/quelp/demo/injust2.s3m; do
    [ -s "$prefix/$file" ] || fail "the install lacks $file"
done
for program in quelp quelp-assets quelp-tally; do
    [ -x "$prefix/bin/$program" ] || fail "$program is not executable"
done
MANPATH=$prefix/share/man man -w quelp-tally >"$work/man.txt" 2>&1 &&
    [ "$(cat "$work/man.txt")" = "$prefix/share/man/man1/quelp-tally.1.gz" ] ||
    fail "man finds no page under the prefix: $(cat "$work/man.txt")"

# run NAME PROGRAM ARGUMENT...: in the current folder, with nothing of the caller's environment
# but what is given (QUELP_INPUT=$input when set, and the sanitizers' options of a sanitizer
# build), every file call traced into $work/trace-NAME; the status in rc.
run() {
    run_name=$1
    shift
    rc=0
    env -i HOME="$work/home" PATH="$prefix/bin" LC_ALL=C.UTF-8 SDL_VIDEODRIVER=dummy \
        SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null ${input:+QUELP_INPUT="$input"} \
        ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
        "$strace" -f -qq -s 4096 -e trace=%file -o "$work/trace-$run_name" "$@" \
        >"$work/$run_name.out" 2>"$work/$run_name.err" || rc=$?
}
messages() {
    cat "$work/$1.err"
}
mkdir "$work/home" "$work/empty" "$work/names"
cd "$work"

# --version: the project's version, with the revision when built from a git checkout.
for tool in quelp-assets quelp-tally; do
    run "$tool-version" "$tool" --version
    [ "$rc" -eq 0 ] || fail "$tool --version: status $rc"
    line=$(cat "$work/$tool-version.out")
    revision=$(echo "$line" | sed -n "s/^$tool $version (revision \([0-9a-f]\{12\}\)\(-dirty\)\{0,1\})\$/\1/p")
    if git -C "$source" rev-parse --show-toplevel >/dev/null 2>&1; then
        [ -n "$revision" ] && git -C "$source" cat-file -e "$revision^{commit}" ||
            fail "$tool --version: \"$line\" names no commit of the checkout"
    else
        [ "$line" = "$tool $version" ] || fail "$tool --version: \"$line\""
    fi
done

# Started where there is no data set, the terminal says which file is missing and how to get
# a data set.
cd "$work/empty"
run empty quelp
[ "$rc" -eq 2 ] || fail "no data set: status $rc: $(messages empty)"
messages empty | grep -q '^quelp: quelp.mat: No such file or directory (.*quelp-assets demo DIR' ||
    fail "no data set: $(messages empty)"

# The data tool's own sources are those installed with it.
cd "$work/names"
printf 'OUR DEMO\nWILD\n' >compos.txt
run compos quelp-assets compos compos.txt quelp.cmp
[ "$rc" -eq 0 ] || fail "compos: status $rc: $(messages compos)"
grep -qx "layout.txt: none in ., the tool's own: $prefix/share/quelp/assets/layout.txt" \
    "$work/compos.err" || fail "compos: $(messages compos)"
run new quelp-assets new party
[ "$rc" -eq 0 ] || fail "new: status $rc: $(messages new)"
for source_file in compos.txt materials.txt layout.txt charmap.txt README.txt; do
    cmp -s party/"$source_file" "$prefix/share/quelp/assets/$source_file" ||
        fail "new: $source_file is not the installed one"
done

# The demo set made by the installed tool, a visit on it, the ballot counted.
cd "$work"
run demo quelp-assets demo set
[ "$rc" -eq 0 ] || fail "demo: status $rc: $(messages demo)"
visit_script >visit.txt
cd "$work/set"
input=../visit.txt
run visit quelp
input=
[ "$rc" -eq 0 ] || fail "visit: status $rc: $(messages visit)"
[ -z "$(messages visit)" ] || fail "visit: $(messages visit)"
[ "$(bytes quelp.vte 0 9)" = "1 2 3 0 4 5 0 0 0" ] || fail "visit: the ballot holds $(bytes quelp.vte 0 9)"
cd "$work"
run tally quelp-tally -c set/quelp.cmp set/quelp.vte
[ "$rc" -eq 0 ] || fail "tally: status $rc: $(messages tally)"
sed -n '1,4p' "$work/tally.out" | tr -s ' ' >"$work/first.txt"
printf ' PC DEMO\n\n 1. #123 3 pts\n 2. #45 2 pts\n' | cmp -s - "$work/first.txt" ||
    fail "tally: $(cat "$work/tally.out")"

# The traces: the programs were traced, found their data in the prefix, and looked nowhere
# they must not.
grep -q "\"$prefix/share/quelp/assets/layout.txt\"" "$work/trace-demo" ||
    fail "demo did not read the installed layout.txt"
for place in "$source" "$build" "$given_source" "$given_build" /usr/share/quelp \
    /usr/local/share/quelp; do
    if grep -h -F "\"$place" "$work"/trace-* >"$work/reached.txt"; then
        fail "reached into $place: $(head -n 5 "$work/reached.txt")"
    fi
done

echo "$name: installed, moved, and a data set, a visit and a tally from the prefix alone"
