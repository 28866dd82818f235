#!/usr/bin/env bash
# What the README's Quick start tells a new user to run, read from the
# README itself, so that the checks that use it cannot drift from it:
#   packages  the packages of its one apt-get install line, one a line
#   commands  the commands it runs after that, one a line
# SECTION, a heading of the README as it is written there ("### ..."), is
# another section read the same way: its first code block.
# Fails, saying why, where the section does not have that shape.
# Usage: tools/quickstart.sh packages|commands [README [SECTION]]
set -euo pipefail
what=${1:-} readme=${2:-$(dirname "${BASH_SOURCE[0]}")/../README.md}
section=${3:-"## Quick start"}
case $what in
packages | commands) ;;
*) echo "usage: $0 packages|commands [README [SECTION]]" >&2; exit 2 ;;
esac

# The section's first code block, a line ending in a backslash joined to the
# next.
mapfile -t lines < <(awk -v section="$section" '
    !code && /^#+ / { inside = ($0 == section) }
    inside && /^```/ { code = !code; if (!code) inside = 0; next }
    inside && code {
        if (sub(/\\$/, "")) { held = held $0; next }
        print held $0; held = ""
    }' "$readme")
[ ${#lines[@]} -gt 0 ] || { echo "$readme: no section '$section' with commands" >&2; exit 1; }

installs=() commands=()
for line in "${lines[@]}"; do
    line=${line%%#*}
    read -r -a words <<<"$line"
    [ ${#words[@]} -gt 0 ] || continue
    [ "${words[0]}" = sudo ] && words=("${words[@]:1}")
    if [ "${words[0]:-}" = apt-get ] && [ "${words[1]:-}" = install ]; then
        installs+=("${words[*]:2}")
    else
        commands+=("${words[*]}")
    fi
done

if [ "$what" = packages ]; then
    [ ${#installs[@]} -eq 1 ] ||
        { echo "$readme: '$section' has ${#installs[@]} apt-get install lines, not one" >&2; exit 1; }
    for word in ${installs[0]}; do
        [[ $word == -* ]] || echo "$word"
    done
else
    [ ${#commands[@]} -gt 0 ] || { echo "$readme: '$section' runs no command" >&2; exit 1; }
    printf '%s\n' "${commands[@]}"
fi
