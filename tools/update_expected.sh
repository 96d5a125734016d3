#!/bin/bash
# Reruns language tests through the host exactly as the test run does (by
# tests/lang/run_lang_test.sh) and rewrites their "expected" files with the
# output they give now, printing each difference for review. Read the diff
# before committing: the output becomes the reference.
#
#   tools/update_expected.sh [--build DIR] TEST...   the named tests
#   tools/update_expected.sh [--build DIR] --all     every language test
#
# A TEST is a test's directory (tests/lang/io/journal), its CTest name
# (lang.io.journal), its group and name (io.journal or io/journal), or its
# name alone when no other group has one of that name. The host is built
# first in DIR (default: build, as "make build" does); --host FILE runs the
# host FILE as it is instead.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
lang="$root/tests/lang"
build="$root/build"
oriel=""
all=0
names=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$(cd "$2" && pwd) || exit 2; shift 2 ;;
        --host) oriel="$2"; shift 2 ;;
        --all) all=1; shift ;;
        -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) names+=("$1"); shift ;;
    esac
done
if [ "$all" -eq 0 ] && [ ${#names[@]} -eq 0 ]; then
    echo "name the tests to rewrite, or give --all (see --help)" >&2
    exit 2
fi

# The directory of one test named in any of the forms above.
resolve() {
    local name="$1" found
    if [ -d "$name" ] && [ -f "$name/input" ]; then (cd "$name" && pwd); return; fi
    name="${name#lang.}"
    if [ -f "$lang/${name//.//}/input" ]; then echo "$lang/${name//.//}"; return; fi
    if [ -f "$lang/$name/input" ]; then echo "$lang/$name"; return; fi
    found=$(find "$lang" -mindepth 2 -type d -name "$name" -exec test -f '{}/input' ';' -print)
    if [ -z "$found" ]; then
        echo "no language test named $1" >&2
        return 1
    fi
    if [ "$(echo "$found" | wc -l)" -gt 1 ]; then
        echo "more than one language test named $1:" >&2
        echo "$found" | sed "s|^$root/|  |" >&2
        return 1
    fi
    echo "$found"
}

dirs=()
if [ "$all" -eq 1 ]; then
    while IFS= read -r input; do dirs+=("$(dirname "$input")"); done \
        < <(find "$lang" -name input -type f | sort)
fi
for name in "${names[@]}"; do
    dir=$(resolve "$name") || exit 2
    dirs+=("$dir")
done

if [ -z "$oriel" ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        echo "no build in $build: run \"make build\" first" >&2
        exit 2
    fi
    cmake --build "$build" --target oriel -j "$(nproc)" >/dev/null || exit 2
    oriel="$build/host/oriel"
fi
if [ ! -x "$oriel" ] || [ -d "$oriel" ]; then
    echo "no host program at $oriel" >&2
    exit 2
fi
oriel=$(realpath "$oriel")

rc=0
for dir in "${dirs[@]}"; do
    if ! bash "$lang/run_lang_test.sh" --update "$oriel" "$dir"; then
        echo "the run of ${dir#"$root"/} fails besides its output (see above)" >&2
        rc=1
    fi
done
exit $rc
