#!/bin/sh
# The votekey slips as a browser prints them: Chromium prints the sheet of quelp-assets to PDF,
# 24 slips to an A4 page, so 24 keys fill one page and 25 take two; a screenshot of the sheet
# shows ink, not a blank page.
# Usage: slips_print.sh <quelp-assets binary> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
assets=$1
out=$2/slips_print
rm -rf "$out"
mkdir -p "$out"

sandbox=
[ "$(id -u)" != 0 ] || sandbox=--no-sandbox
flags="--headless --disable-gpu --no-first-run --disable-background-networking \
--disable-component-update --disable-sync $sandbox"

# chromium NAME ARGS...: Chromium headless with a profile of its own, its log in NAME.log.
chromium_run() {
    log=$out/$1.log
    shift
    profile=$(mktemp -d)
    # shellcheck disable=SC2086
    timeout 90 chromium $flags --user-data-dir="$profile" "$@" >"$log" 2>&1 || true
    rm -rf "$profile"
}

for n in 24 25; do
    "$assets" votekeys "$n" "$out/keys-$n.txt" --sheet "$out/slips-$n.html" \
        --title "Print Party" >"$out/votekeys-$n.txt" 2>&1 ||
        fail "votekeys $n: $(cat "$out/votekeys-$n.txt")"
    chromium_run "print-$n" --no-pdf-header-footer --print-to-pdf="$out/slips-$n.pdf" \
        "file://$out/slips-$n.html"
    [ -s "$out/slips-$n.pdf" ] || fail "$n keys: no PDF: $(tail -n 3 "$out/print-$n.log")"
    pages=$(grep -a -o '/Type */Pages*' "$out/slips-$n.pdf" | grep -c -v Pages || true)
    [ "$pages" -eq $(((n + 23) / 24)) ] || fail "$n keys printed on $pages pages"
done

chromium_run shot --hide-scrollbars --window-size=900,1300 --screenshot="$out/slips.png" \
    "file://$out/slips-25.html"
[ -s "$out/slips.png" ] || fail "no screenshot: $(tail -n 3 "$out/shot.log")"
dark=$(convert "$out/slips.png" -colorspace gray -threshold 50% -negate \
    -format '%[fx:int(1000*mean)]' info:)
[ "$dark" -gt 10 ] || fail "the sheet shows no keys ($dark per mille of dark pixels)"
echo "slips_print: 24 slips on one page, 25 on two; screenshot in $out/slips.png"
