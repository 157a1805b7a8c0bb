#!/bin/sh
# The house's seals, as the build alone cannot keep them.
# 1. Where the PC stand-in ends: the subsystems, the kiosk and the tools reach the PC through the
#    program-facing headers at the top of platform/ alone; SDL, SDL_image, SDL_ttf and libopenmpt
#    (under any spelling of their headers) and the machine behind those headers stay out of
#    them, and out of the headers themselves.
# 2. Contracts: a folder includes another folder's contract header, never its insides. The
#    contract of a folder X is X/X.h (app/app.h, render/render.h, kiosk/kiosk.h, ...); besides,
#    and named here as the only exceptions: every header at the top of platform/ (one per device
#    of the PC), every header of formats/ (the ground floor: layouts, reader, writer, rules),
#    render/scene.h (the scene that the subsystems share) and every header of tools/common/ (the
#    tools' shared library). Each tool under tools/ counts as a folder of its own.
# tests/, bench/ and fuzz/ reach the insides on purpose and are exempt, as are build folders.
# Usage: layering.sh SOURCE_DIR
set -eu
cd "$1"
folders=$(for d in */; do
    d=${d%/}
    case $d in tests | bench | fuzz | build*) ;; *) echo "$d" ;; esac
done)
sources=$(find $folders -name '*.cpp' -o -name '*.h' | sort)

machine_headers='#[[:space:]]*include[[:space:]]*[<"](SDL|SDL2/|libopenmpt)'
behind='#[[:space:]]*include[[:space:]]*"platform/machine/'
sealed=$(echo "$sources" | grep -vE '^(platform/machine|tools)/' || true)
found=$(grep -nE "$machine_headers|$behind" $sealed /dev/null || true)
if [ -n "$found" ]; then
    echo "past the PC's headers:"
    echo "$found"
    exit 1
fi

# The folder a path belongs to: its first component, or the first two under tools/.
folder_of() {
    case $1 in
    tools/*/*) echo "$1" | cut -d/ -f1-2 ;;
    *) echo "${1%%/*}" ;;
    esac
}

contract() {
    folder=$(folder_of "$1")
    case $1 in
    "$folder/${folder##*/}.h") true ;;
    platform/*/*) false ;;
    platform/*.h | formats/*.h | render/scene.h | tools/common/*.h) true ;;
    *) false ;;
    esac
}

insides=""
for file in $sources; do
    own=$(folder_of "$file")
    for header in $(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+\/[^"]+)".*/\1/p' "$file"); do
        [ -e "$header" ] || continue # generated, or a system header
        [ "$(folder_of "$header")" = "$own" ] && continue
        contract "$header" || insides="$insides$file: $header
"
    done
done
if [ -n "$insides" ]; then
    echo "another folder's insides instead of its contract header:"
    printf '%s' "$insides"
    exit 1
fi
