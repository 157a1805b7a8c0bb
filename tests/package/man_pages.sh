#!/bin/sh
# Every manual page as the linters read it (mandoc's lint, groff through man -l with its
# warnings, lexgrog's whatis entry), with every section a page of ours has; a page for every
# program, and every option a tool's --help names found in its page.
# Usage: man_pages.sh <folder of the built pages> <folder of the built programs>
set -eu

. "$(dirname "$0")/lib.sh"
pages=$1
bin=$2

count=0
for page in "$pages"/*.[1-8]; do
    [ -f "$page" ] || continue
    count=$((count + 1))
    base=$(basename "$page")
    # scdoc opens every section and closes every indented block with a paragraph macro that
    # mandoc skips there and says so; that alone is no fault of the page.
    mandoc -T lint -W warning "$page" >"$work/lint.txt" 2>&1 || true
    grep -v 'WARNING: skipping paragraph macro: PP \(empty\|after SH\)$' "$work/lint.txt" \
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
done
[ "$count" -gt 0 ] || fail "no manual pages in $pages"

for program in "$bin"/*; do
    [ -f "$pages/$(basename "$program").1" ] || fail "$(basename "$program"): no manual page"
done
echo "$name: $count pages, clean for mandoc, groff and lexgrog, each with its tool's options"
