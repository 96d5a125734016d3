#!/bin/bash
# tools/update_expected.sh on a scratch language test: a wrong expected file
# is rewritten with the host's output and the difference is printed; a second
# run finds nothing to change; a run that ends with the wrong exit status is
# reported as failing although its output is written.
oriel=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
tool="$root/tools/update_expected.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$scratch/sums"
printf 'print, 1 + 1\nprint, strupcase("ok")\n' > "$scratch/sums/input"
printf 'stale\n' > "$scratch/sums/expected"
out=$("$tool" --host "$oriel" "$scratch/sums") || fail "first run failed: $out"
printf '       2\nOK\n' | cmp -s - "$scratch/sums/expected" || fail "expected not rewritten: $(cat "$scratch/sums/expected")"
grep -q '^-stale$' <<< "$out" || fail "no difference printed: $out"
grep -q '^rewritten: ' <<< "$out" || fail "no rewritten line: $out"
bash "$root/tests/lang/run_lang_test.sh" "$oriel" "$scratch/sums" > /dev/null || fail "the runner rejects the rewritten file"
out=$("$tool" --host "$oriel" "$scratch/sums") || fail "second run failed: $out"
grep -q '^unchanged: ' <<< "$out" || fail "second run changed the file: $out"

mkdir "$scratch/status"
printf 'print, 3\n' > "$scratch/status/input"
printf '7\n' > "$scratch/status/status"
if "$tool" --host "$oriel" "$scratch/status" > /dev/null 2>&1; then fail "a wrong exit status passed"; fi
printf '       3\n' | cmp -s - "$scratch/status/expected" || fail "the output of a failing run was not written"

"$tool" --host "$oriel" no_such_test_anywhere > /dev/null 2>&1 && fail "an unknown name was accepted"
echo "update_expected: ok"
