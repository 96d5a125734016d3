#!/bin/bash
# Compiled routines saved by one process and restored by a fresh one:
# routines run before saving (so that their loops, calls and updates have
# run) give the same results after the restore, with their source files
# gone, and again after a second restore over themselves.
oriel=$(realpath "$1")
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/routines_across_processes/* "$work"/
cd "$work" || exit 2
ORIEL_PATH="$work" "$oriel" < first.in > first.out 2>&1 || { echo "the saving process failed" >&2; exit 1; }
diff -u first.expected first.out || { echo "the saving process: output differs" >&2; exit 1; }
# timestamp, version, the four routines, end
/usr/bin/python3 "$here/read_save_file.py" code.sav 10 14 12 12 12 12 6 > /dev/null || exit 1
rm -f ./*.pro
ORIEL_PATH="$work" "$oriel" < second.in > second.out 2>&1 || { echo "the restoring process failed" >&2; exit 1; }
diff -u second.expected second.out || { echo "the restoring process: output differs" >&2; exit 1; }
