#!/bin/bash
# Runs one language test: the host reads DIR/input in batch mode, with DIR as
# the working directory and the routine search path, and its console output
# must equal DIR/expected. A file DIR/status, when present, holds the exit
# status the run must end with (0 otherwise).
oriel="$1"; dir="$2"
cd "$dir" || exit 2
actual=$(mktemp)
ORIEL_PATH="$dir" "$oriel" < input > "$actual" 2>&1
status=$?
want=0
[ -f status ] && want=$(cat status)
rc=0
if ! diff -u expected "$actual"; then
    echo "output differs from $dir/expected" >&2
    rc=1
fi
if [ "$status" -ne "$want" ]; then
    echo "exit status $status, expected $want" >&2
    rc=1
fi
rm -f "$actual"
exit $rc
