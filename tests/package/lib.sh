# What the install and package tests share: failing under the script's name, and a work folder
# outside the source and build trees that goes away however the test ends. Sourced (POSIX sh).

name=$(basename "$0" .sh)

fail() {
    echo "$name: $*" >&2
    exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quelp-$name.XXXXXX")
cleanup() {
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The bytes of file $1 as decimal numbers on one line: from offset $2, $3 of them.
bytes() {
    od -An -v -t u1 -j "$2" -N "$3" "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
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
