#!/bin/bash
# Runs one language test: the host reads DIR/input in batch mode, with DIR as
# the working directory and the routine search path, and its console output
# must equal DIR/expected. The search path is "." (DIR itself), so that the
# file names of routines in tracebacks and listings do not depend on where
# the tests run. A file DIR/status, when present, holds the exit
# status the run must end with (0 otherwise).
#
# A test with a DIR/check.py is judged by an outside reader as well: it runs
# in a scratch copy of DIR, where "python3 check.py prepare" first writes the
# files the program reads, and "python3 check.py verify" afterwards checks
# the files the program wrote (a non-zero exit fails the test).
#
# The preferences file goes into a configuration directory of the run's
# own (in the scratch copy for check.py, at .config/oriel/oriel.ini), never
# into the user's.
#
# With --update first, the output is not compared: it replaces DIR/expected,
# and the difference from the old one is printed for review (the exit status
# and check.py still judge the run). tools/update_expected.sh runs it so.
update=0
if [ "$1" = "--update" ]; then update=1; shift; fi
oriel="$1"; dir=$(cd "$2" && pwd) || exit 2; source_dir="$dir"
scratch=""
if [ -f "$dir/check.py" ]; then
    scratch=$(mktemp -d)
    cp -r "$dir"/. "$scratch"/
    dir="$scratch"
fi
cd "$dir" || exit 2
if [ -n "$scratch" ]; then
    config="$scratch/.config"
else
    config=$(mktemp -d)
fi
rc=0
if [ -n "$scratch" ] && ! /usr/bin/python3 check.py prepare; then
    echo "check.py prepare failed for $source_dir" >&2
    rc=1
fi
actual=$(mktemp)
XDG_CONFIG_HOME="$config" ORIEL_PATH="." "$oriel" < input > "$actual" 2>&1
status=$?
want=0
[ -f status ] && want=$(cat status)
if [ "$update" -eq 1 ]; then
    if [ -f "$source_dir/expected" ] && cmp -s "$source_dir/expected" "$actual"; then
        echo "unchanged: $source_dir/expected"
    else
        old="$source_dir/expected"
        [ -f "$old" ] || old=/dev/null
        diff -u --label "$source_dir/expected (old)" --label "$source_dir/expected (new)" "$old" "$actual"
        cp "$actual" "$source_dir/expected"
        echo "rewritten: $source_dir/expected"
    fi
elif ! diff -u expected "$actual"; then
    echo "output differs from $source_dir/expected" >&2
    rc=1
fi
if [ "$status" -ne "$want" ]; then
    echo "exit status $status, expected $want" >&2
    rc=1
fi
if [ -n "$scratch" ] && ! /usr/bin/python3 check.py verify; then
    echo "check.py verify failed for $source_dir" >&2
    rc=1
fi
rm -f "$actual"
[ -z "$scratch" ] && rm -rf "$config"
[ -n "$scratch" ] && rm -rf "$scratch"
exit $rc
