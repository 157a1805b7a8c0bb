#!/bin/sh
# Every C++ file of the tree as the repository's .clang-format has it, and braces always.
# .clang-format stays readable by clang-format 14, the one most machines have; the braces are
# checked with InsertBraces, which clang-format 15 and later know. Usage: format.sh CLANG_FORMAT
# SOURCE_DIR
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
version=$("$clang_format" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
if [ "${version:-0}" -ge 15 ]; then
    braces=$(mktemp)
    trap 'rm -f "$braces"' EXIT
    { cat .clang-format; echo 'InsertBraces: true'; } >"$braces"
    # shellcheck disable=SC2086
    "$clang_format" --dry-run --Werror --style="file:$braces" $files
fi
