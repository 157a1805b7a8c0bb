#!/bin/sh
# The build as a machine with only the run packages has it: configured and built with every
# package the tests and the Debian package add out of sight (GoogleTest, Google Benchmark and
# each tool a CMakeLists.txt looks for, but gzip and git, which every Debian machine has), then
# its terminal takes a replayed visit on its own demo set, headless, where `make run` plays; a
# build after it goes through, and the demo set installed holds a fresh ballot. A configure step
# that only works with the test packages fails here, as it would for a newcomer's `make run`.
# Usage: lean_build.sh <cmake> <source tree>
set -eu

. "$(dirname "$0")/lib.sh"
cmake=$1
source=$(cd "$2" && pwd)

# Every find_package but pkg-config's disabled, every find_program but gzip's and git's told
# that there is no such program, so a new one in any CMakeLists.txt is hidden as well.
set --
for package in $(cat $(find "$source" -name CMakeLists.txt -o -name '*.cmake' | grep -v /build) |
    sed -n 's/.*find_package(\([A-Za-z0-9_]*\).*/\1/p' | sort -u); do
    [ "$package" = PkgConfig ] || set -- "$@" "-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON"
done
for program in $(cat $(find "$source" -name CMakeLists.txt -o -name '*.cmake' | grep -v /build) |
    sed -n 's/.*find_program(\([A-Za-z0-9_]*\).*/\1/p' | sort -u); do
    case $program in
    GZIP | GIT) ;;
    *) set -- "$@" "-D$program=OFF" ;;
    esac
done

"$cmake" -S "$source" -B "$work/build" "$@" >"$work/configure.txt" 2>&1 ||
    fail "configure: $(cat "$work/configure.txt")"
for left_out in "GoogleTest missing" "Google Benchmark missing" "scdoc missing" \
    "clang-format missing" "Xvfb, xauth, xdotool or import missing"; do
    grep -q "$left_out" "$work/configure.txt" || fail "configure found what it should not: no \"$left_out\""
done
"$cmake" --build "$work/build" -j 4 >"$work/build.txt" 2>&1 ||
    fail "build: $(tail -n 30 "$work/build.txt")"

headless
visit_script >"$work/visit.txt"
(cd "$work/build/demo" && QUELP_INPUT="$work/visit.txt" ../bin/quelp >"$work/out.txt" \
    2>"$work/err.txt") || fail "the terminal: $(cat "$work/err.txt")"
[ "$(bytes "$work/build/demo/quelp.vte" 0 6)" = "1 2 3 0 4 5" ] ||
    fail "the visit's ballot: $(bytes "$work/build/demo/quelp.vte" 0 6)"

# That visit, where make run plays, is the player's own: a later build that makes the demo set
# anew (here after a change of the data tool) goes through and keeps it, and the demo set that
# is installed holds a fresh ballot.
touch "$work/build/bin/quelp-assets"
"$cmake" --build "$work/build" -j 4 >"$work/rebuild.txt" 2>&1 ||
    fail "the build after the visit: $(tail -n 30 "$work/rebuild.txt")"
grep -q "Generating the demo data set" "$work/rebuild.txt" || fail "the demo set was not made anew"
[ "$(bytes "$work/build/demo/quelp.vte" 0 6)" = "1 2 3 0 4 5" ] ||
    fail "the visit's ballot after the build: $(bytes "$work/build/demo/quelp.vte" 0 6)"
"$cmake" --install "$work/build" --prefix "$work/prefix" >"$work/install.txt" 2>&1 ||
    fail "install: $(cat "$work/install.txt")"
fresh=$(head -c 288 /dev/zero | od -An -v -t u1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
[ "$(bytes "$work/prefix/share/quelp/demo/quelp.vte")" = "$fresh" ] ||
    fail "the installed demo set's ballot: $(bytes "$work/prefix/share/quelp/demo/quelp.vte")"
echo "$name: configured and built without the test packages; a visit on its demo set, kept" \
    "by the next build; the installed demo set's ballot fresh"
