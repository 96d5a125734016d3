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
oriel="$1"; dir="$2"; source_dir="$2"
scratch=""
if [ -f "$dir/check.py" ]; then
    scratch=$(mktemp -d)
    cp -r "$dir"/. "$scratch"/
    dir="$scratch"
fi
cd "$dir" || exit 2
rc=0
if [ -n "$scratch" ] && ! /usr/bin/python3 check.py prepare; then
    echo "check.py prepare failed for $source_dir" >&2
    rc=1
fi
actual=$(mktemp)
ORIEL_PATH="." "$oriel" < input > "$actual" 2>&1
status=$?
want=0
[ -f status ] && want=$(cat status)
if ! diff -u expected "$actual"; then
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
[ -n "$scratch" ] && rm -rf "$scratch"
exit $rc
