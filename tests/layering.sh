#!/bin/sh
# Where the PC stand-in ends: the terminal's subsystems and the kiosk reach the PC through the
# program-facing headers at the top of platform/ alone; SDL, SDL_image, SDL_ttf and libopenmpt
# (under any spelling of their headers) and the machine behind those headers stay out of them,
# and out of the headers themselves. Usage: layering.sh SOURCE_DIR
set -eu
cd "$1"
subsystems="app render font video mouse formats kiosk"
machine_headers='#[[:space:]]*include[[:space:]]*[<"](SDL|SDL2/|libopenmpt)'
behind='#[[:space:]]*include[[:space:]]*"platform/machine/'
found=$(grep -rnE "$machine_headers|$behind" --include='*.cpp' --include='*.h' \
    $subsystems platform/*.h || true)
if [ -n "$found" ]; then
    echo "past the PC's headers:"
    echo "$found"
    exit 1
fi
