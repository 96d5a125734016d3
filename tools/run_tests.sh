#!/bin/bash
# Runs CTest in each build directory given and ends with one summary line.
# Every test runs headless; the screen tests start a screen of their own.
unset DISPLAY
passed=0; failed=0; skipped=0
for dir in "$@"; do
    echo "== tests in $dir"
    log=$(mktemp)
    (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 300) 2>&1 | tee "$log"
    # "NN% tests passed, F tests failed out of T"
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
    if [ -n "$line" ]; then
        f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
        t=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/')
        s=$(grep -cE '\*\*\*Skipped|Not Run' "$log" || true)
        passed=$((passed + t - f - s)); failed=$((failed + f)); skipped=$((skipped + s))
    else
        echo "no test results in $dir" >&2
        failed=$((failed + 1))
    fi
    rm -f "$log"
done
echo
if [ "$skipped" -gt 0 ]; then
    echo "$passed passed, $failed failed, $skipped skipped"
else
    echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
