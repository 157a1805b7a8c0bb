#!/bin/sh
# The layering test tried on includes planted in a copy of the tree: each insides or machine
# include planted in a folder must fail it, naming the file, and each include it allows (a
# contract header, a named exception, an exempt folder) must not.
# Usage: layering_trial.sh SOURCE_DIR
set -eu
source_dir=$(cd "$1" && pwd)
tree=$(mktemp -d "${TMPDIR:-/tmp}/quelp-layering-XXXXXX")
trap 'rm -rf "$tree"' EXIT INT TERM
for d in "$source_dir"/*/; do
    d=$(basename "$d")
    case $d in build*) ;; *) cp -R "$source_dir/$d" "$tree/" ;; esac
done

failures=0
# try FILE LINE OUTCOME: plants LINE as FILE, runs the test, and removes it again.
try() {
    printf '%s\n' "$2" >"$tree/$1"
    if out=$(sh "$source_dir/tests/layering.sh" "$tree" 2>&1); then got=pass; else got=fail; fi
    if [ "$got" != "$3" ]; then
        echo "layering_trial: $1 with '$2': the test should $3 and did not"
        failures=$((failures + 1))
    elif [ "$got" = fail ] && ! printf '%s' "$out" | grep -q "$1"; then
        echo "layering_trial: $1 with '$2': the refusal does not name the file: $out"
        failures=$((failures + 1))
    fi
    rm "$tree/$1"
}

try kiosk/planted.cpp '#include "app/terminal.h"' fail
try kiosk/planted.cpp '  #  include   "app/terminal.h"' fail
try tools/quelp-tally/planted.cpp '#include "tools/quelp-assets/check.h"' fail
try app/planted.h '#include "kiosk/store.h"' fail
try app/planted.cpp '#include "platform/machine/machine.h"' fail
try render/planted.h '#include <SDL2/SDL.h>' fail
try platform/planted.h '#include "SDL.h"' fail
try kiosk/planted.cpp '#include "app/app.h"' pass
try kiosk/planted.cpp '#include "render/scene.h"' pass
try kiosk/planted.cpp '#include "platform/text_mode.h"' pass
try tools/quelp-tally/planted.cpp '#include "tools/common/files.h"' pass
try tools/quelp-tally/planted.cpp '#include "formats/durable_file.h"' pass
try tests/planted.cpp '#include "app/terminal.h"' pass
try fuzz/planted.cpp '#include "kiosk/store.h"' pass
if [ "$failures" -ne 0 ]; then
    exit 1
fi
sh "$source_dir/tests/layering.sh" "$tree"
echo "layering_trial: every planted include judged as it should be"
