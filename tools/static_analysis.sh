#!/usr/bin/env bash
# The style and static checks over the project's own sources, with the
# configurations kept in the repository: clang-format (.clang-format),
# clang-tidy (.clang-tidy) and cppcheck (tools/cppcheck-suppressions.txt).
# Any finding fails.
# Usage: tools/static_analysis.sh [BUILD_DIR]   (default: build, which must
# hold compile_commands.json: cmake --preset default)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] ||
    { echo "no $build/compile_commands.json: configure with cmake --preset default"; exit 2; }

# The tools read standard input where given no file: never let them wait.
exec </dev/null
command -v git >/dev/null || { echo "git is not installed: it lists the sources"; exit 2; }
git ls-files --error-unmatch CMakeLists.txt >/dev/null 2>&1 ||
    { echo "not a git work tree: git lists the sources"; exit 2; }
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
mapfile -t units < <(git ls-files '*.c' '*.cpp')
if [ ${#sources[@]} -eq 0 ] || [ ${#units[@]} -eq 0 ]; then
    echo "git lists no sources"
    exit 2
fi
status=0

echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}" || status=1

# clang-tidy needs each unit's flags: it checks what this build compiles (a
# build without the real library's source leaves out the tests against it).
compiled=()
for unit in "${units[@]}"; do
    if grep -qF "\"file\": \"$PWD/$unit\"" "$build/compile_commands.json"; then
        compiled+=("$unit")
    else
        echo "clang-tidy: not compiled in $build, not checked: $unit"
    fi
done
echo "clang-tidy: ${#compiled[@]} files"
printf '%s\n' "${compiled[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null ||
    status=1

echo "cppcheck"
include_dirs=()
for dir in $(git ls-files '*.h' | xargs -n 1 dirname | sort -u); do
    include_dirs+=(-I "$dir")
done
cppcheck --quiet --std=c++17 --library=googletest --library=posix --library=gnu \
    --enable=warning,style,performance,portability --inline-suppr \
    --error-exitcode=1 --suppress=missingIncludeSystem \
    --suppressions-list=tools/cppcheck-suppressions.txt \
    "${include_dirs[@]}" -I "$build/tests" \
    $(git ls-files '*.c' '*.cpp' | xargs -n 1 dirname | sort -u) || status=1

[ $status -eq 0 ] && echo "static analysis: no findings"
exit $status
