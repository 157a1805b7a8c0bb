#!/bin/sh
# Every manual page as the linters read it (mandoc's lint, groff through man -l with its
# warnings, lexgrog's whatis entry), with every section a page of ours has; a page for every
# program, every option a tool's --help names found in its page, and the options its --help
# lists (for the data tool, each command's) those its page lists, each one taken by the tool.
# Usage: man_pages.sh <folder of the built pages> <folder of the built programs>
set -eu

. "$(dirname "$0")/lib.sh"
pages=$1
bin=$2

# The options that the text on standard input names: its words that begin with a dash and a
# letter, one a line, sorted.
dash_words() {
    grep -oE -- '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z-]*' | sed 's/^[^-]*//' | sort -u
}

# The options a help lists, one an entry: the heads of its indented lines, "  -c, --compos
# FILE  ..." giving -c and --compos.
help_entries() {
    sed -nE 's/^ +(-[A-Za-z]), (--[A-Za-z][A-Za-z-]*).*/\1\n\2/p; t; s/^ +(--?[A-Za-z][A-Za-z-]*).*/\1/p' |
        sort -u
}

# The terms of section $1 of the page text on standard input (laid out 250 columns wide, so
# that no term wraps): its lines indented by seven columns.
section_terms() {
    sed -n "/^$1\$/,/^[A-Z]/p" | grep -E '^ {7}[^ ]' || true
}

# $1's options as two lists name them, $2 (the help's) and $3 (the page's): the same, and each
# one taken by the program with --help before it ($4..., the program and its command), which
# then shows its help whatever the option; one it does not take is refused.
same_options() {
    what=$1 listed=$2 paged=$3
    shift 3
    [ "$listed" = "$paged" ] || fail "$what: the help lists $(echo $listed), the page $(echo $paged)"
    for option in $listed; do
        "$@" --help "$option" x >/dev/null 2>"$work/taken.txt" ||
            fail "$what: $option, which help and page list, is not taken: $(cat "$work/taken.txt")"
    done
    ! "$@" --help --no-such-option x >/dev/null 2>&1 || fail "$what: --no-such-option taken"
}

count=0
for page in "$pages"/*.[1-8]; do
    [ -f "$page" ] || continue
    count=$((count + 1))
    base=$(basename "$page")
    # scdoc opens every section and subsection and closes every indented block with a
    # paragraph macro that mandoc skips there and says so; that alone is no fault of the page.
    mandoc -T lint -W warning "$page" >"$work/lint.txt" 2>&1 || true
    grep -v 'WARNING: skipping paragraph macro: PP \(empty\|after S[HS]\)$' "$work/lint.txt" \
        >"$work/faults.txt" || true
    [ ! -s "$work/faults.txt" ] || fail "$base: mandoc: $(cat "$work/faults.txt")"
    MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$work/page.txt" 2>"$work/groff.txt" ||
        fail "$base: man -l: $(cat "$work/groff.txt")"
    [ ! -s "$work/groff.txt" ] || fail "$base: groff: $(cat "$work/groff.txt")"
    lexgrog "$page" >"$work/whatis.txt" 2>&1 || fail "$base: lexgrog: $(cat "$work/whatis.txt")"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES \
        "SEE ALSO"; do
        grep -qx "$section" "$work/page.txt" || fail "$base: no $section section"
    done

    # A tool's options in its page; the terminal's command line has none (any argument shows
    # the sound setup), so it has no --help to compare with.
    program=${base%.*}
    [ "$program" != quelp ] || continue
    [ -x "$bin/$program" ] || fail "$base: no program $program in $bin"
    "$bin/$program" --help >"$work/help.txt" || fail "$program --help: status $?"
    options=$(grep -oE -- '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z-]*' "$work/help.txt" |
        sed 's/^[^-]*//' | sort -u)
    [ -n "$options" ] || fail "$program --help names no options"
    for option in $options; do
        grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)" "$work/page.txt" ||
            fail "$base: $option, which $program --help names, is not in the page"
    done

    MANWIDTH=250 LC_ALL=C.UTF-8 man -l "$page" >"$work/wide.txt" 2>/dev/null
    if [ "$program" != quelp-assets ]; then
        same_options "$program" "$(help_entries <"$work/help.txt")" \
            "$(section_terms OPTIONS <"$work/wide.txt" | dash_words)" "$bin/$program"
        continue
    fi
    # The data tool: each command's options in its help and with it under COMMANDS, and all of
    # them, with the tool's own, in --help and in the page.
    for command in $(section_terms COMMANDS <"$work/wide.txt" | awk '{ print $1 }' | sort -u); do
        [ "$command" != help ] || continue
        "$bin/$program" help "$command" >"$work/command.txt" ||
            fail "$program help $command: status $?"
        same_options "$program $command" \
            "$( (sed -n 1p "$work/command.txt" | dash_words; help_entries <"$work/command.txt") |
                sort -u)" \
            "$(section_terms COMMANDS <"$work/wide.txt" | awk -v c="$command" '$1 == c' |
                dash_words)" "$bin/$program" "$command"
    done
    paged=$( (section_terms COMMANDS <"$work/wide.txt"; section_terms OPTIONS <"$work/wide.txt") |
        dash_words)
    [ "$(dash_words <"$work/help.txt")" = "$paged" ] ||
        fail "$program: --help names $(dash_words <"$work/help.txt" | xargs), the page $(echo $paged)"
done
[ "$count" -gt 0 ] || fail "no manual pages in $pages"

for program in "$bin"/*; do
    [ -f "$pages/$(basename "$program").1" ] || fail "$(basename "$program"): no manual page"
done
echo "$name: $count pages, clean for mandoc, groff and lexgrog, each with its tool's options"
