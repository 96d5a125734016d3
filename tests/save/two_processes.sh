#!/bin/bash
# One oriel process saves variables, common blocks, heap variables, a system
# variable and compiled routines; an independent reader checks the records
# of the files; a second process, with the source files gone, restores them
# and runs the routines (one routine is restored from a save file found along
# the routine search path when it is first called).
oriel="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/two_processes/* "$work"/
cd "$work" || exit 2
rc=0

ORIEL_PATH="$work" "$oriel" < first.in > first.out 2>&1 || { echo "first process failed" >&2; rc=1; }
if ! diff -u first.expected first.out; then echo "first process output differs" >&2; rc=1; fi

# timestamp, version, the common block, the heap index, two heap variables,
# the seven main-level variables (the two of the common block among them), end
/usr/bin/python3 "$here/read_save_file.py" state.sav 10 14 1 15 16 16 2 2 2 2 2 2 2 6 > /dev/null || rc=1
# the system variables that are not read-only, !TP_SETTING among them
/usr/bin/python3 "$here/read_save_file.py" settings.sav > settings.records || rc=1
grep -q '^3 ' settings.records || { echo "settings.sav holds no system variable" >&2; rc=1; }
/usr/bin/python3 "$here/read_save_file.py" code.sav 10 14 12 6 > /dev/null || rc=1
/usr/bin/python3 "$here/read_save_file.py" tp_scale.sav 10 14 12 6 > /dev/null || rc=1

# The second process sees no source file: TP_SCALE comes from lib/tp_scale.sav.
rm -f ./*.pro
mkdir lib && mv tp_scale.sav lib/
ORIEL_PATH="$work/lib" "$oriel" < second.in > second.out 2>&1 || { echo "second process failed" >&2; rc=1; }
if ! diff -u second.expected second.out; then echo "second process output differs" >&2; rc=1; fi
exit $rc
