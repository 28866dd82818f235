#!/usr/bin/env bash
# Prints the Debian mirror this machine's apt uses for a Debian release's
# main component, from its own sources (one-line or deb822 format). Every
# current release is on the same mirror, whichever one the machine runs.
set -euo pipefail
shopt -s nullglob

# A suite of Debian itself: not -updates, -security or a third party's.
debian_suite() {
    case $1 in
    oldstable | stable | testing | unstable | bullseye | bookworm | trixie | forky | sid) return 0 ;;
    esac
    return 1
}

one_line() {
    local words uri
    while read -r -a words; do
        [ "${words[0]:-}" = deb ] || continue
        words=("${words[@]:1}")
        # [options]
        if [[ ${words[0]:-} == \[* ]]; then
            while [ ${#words[@]} -gt 0 ] && [[ ${words[0]} != *\] ]]; do words=("${words[@]:1}"); done
            words=("${words[@]:1}")
        fi
        uri=${words[0]:-}
        if debian_suite "${words[1]:-}" && [[ " ${words[*]:2} " == *" main "* ]]; then
            echo "$uri"
            return 0
        fi
    done <"$1"
    return 1
}

# deb822: stanzas of "Field: value" lines, separated by blank lines.
stanzas() {
    local types="" uris="" suites="" comps="" line suite
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
        Types:*) types=${line#Types:} ;;
        URIs:*) uris=${line#URIs:} ;;
        Suites:*) suites=${line#Suites:} ;;
        Components:*) comps=${line#Components:} ;;
        esac
        if [[ -z ${line// /} ]]; then
            if [[ " $types " == *" deb "* && " $comps " == *" main "* ]]; then
                for suite in $suites; do
                    if debian_suite "$suite"; then
                        read -r -a uris <<<"$uris"
                        echo "${uris[0]}"
                        return 0
                    fi
                done
            fi
            types="" uris="" suites="" comps=""
        fi
    done < <(cat "$1"; echo)
    return 1
}

for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && one_line "$file" && exit 0
done
for file in /etc/apt/sources.list.d/*.sources; do
    stanzas "$file" && exit 0
done
echo "no Debian main source in apt's sources" >&2
exit 1
