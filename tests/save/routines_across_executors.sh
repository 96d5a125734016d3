#!/bin/bash
# Compiled routines saved by one process and restored by a fresh one, for
# each pair of executor forms (the decoded form and the byte code loop, in
# the saving and in the restoring process): routines run before saving (so
# that their loops, calls and updates have run) give the same results after
# the restore, with their source files gone, and again after a second
# restore over themselves.
oriel=$(realpath "$1")
here="$(cd "$(dirname "$0")" && pwd)"
rc=0
for saving in decoded bytecode; do
    for restoring in decoded bytecode; do
        work=$(mktemp -d)
        cp "$here"/routines_across_executors/* "$work"/
        (
            cd "$work" || exit 2
            ORIEL_EXECUTOR=$saving ORIEL_PATH="$work" "$oriel" < first.in > first.out 2>&1 ||
                { echo "saving with $saving failed" >&2; exit 1; }
            diff -u first.expected first.out || { echo "saving with $saving: output differs" >&2; exit 1; }
            # timestamp, version, the four routines, end
            /usr/bin/python3 "$here/read_save_file.py" code.sav 10 14 12 12 12 12 6 > /dev/null || exit 1
            rm -f ./*.pro
            ORIEL_EXECUTOR=$restoring ORIEL_PATH="$work" "$oriel" < second.in > second.out 2>&1 ||
                { echo "restoring with $restoring failed" >&2; exit 1; }
            diff -u second.expected second.out ||
                { echo "saved with $saving, restored with $restoring: output differs" >&2; exit 1; }
        ) || rc=1
        rm -rf "$work"
    done
done
exit $rc
