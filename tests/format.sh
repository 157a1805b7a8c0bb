#!/bin/sh
# Every C++ file of the tree as the repository's .clang-format has it: braces always, the
# house's layout. Usage: format.sh CLANG_FORMAT SOURCE_DIR
set -eu
clang_format=$1
cd "$2"
if [ -d .git ] || [ -f .git ]; then
    files=$(git ls-files '*.cpp' '*.h')
else
    files=$(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
# shellcheck disable=SC2086
"$clang_format" --dry-run --Werror $files
