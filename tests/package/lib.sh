# What the install and package tests add to what they share with the window tests (name, fail,
# bytes, the traps): a work folder outside the source and build trees that goes away however the
# test ends. Sourced (POSIX sh).

. "$(dirname "$0")/../window/lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelp-$name.XXXXXX")
# In place of the window tests' own, for the trap on every way out.
cleanup() {
    rm -rf "$work"
}

# A visit on the first competition, replayed: 123 into its first rank, 045 into its second.
visit_script() {
    cat <<END
200 move 163 61
400 press left
500 release left
700 move 110 160
900 press left
1000 release left
1200 text 123
1400 move 110 182
1600 press left
1700 release left
1900 text 045
2200 key esc
END
}
