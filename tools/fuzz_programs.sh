#!/bin/bash
# A long run of the program fuzzer, for hand use:
#
#     tools/fuzz_programs.sh [SECONDS] [SEED] [FINDINGS_DIRECTORY]
#
# Mutated language tests run in the sanitizer build (built first when it is
# missing) for SECONDS (default 1800) from SEED (default: from the clock,
# printed so that the run can be repeated). Each crash, hang or compiled
# routine refused by the code verifier is written to FINDINGS_DIRECTORY
# (default fuzz-findings/) as NAME.case (the typed lines and the routine
# files, the format of tests/data/fuzz_corpus) with NAME.report (the
# sanitizer's report). Once fixed, copy the .case file into
# tests/data/fuzz_corpus/ so that the unit tests replay it.
#
# ORIEL_FUZZ_ONLY=REGEX aims the run at the seeds whose origin (a test's
# directory or a file under tests/) matches the extended regular expression,
# e.g. ORIEL_FUZZ_ONLY='fuzz_seeds/calls|vm/call' for calls of user
# routines. ORIEL_FUZZ_BUILD=build runs the optimised build instead.
set -u
cd "$(dirname "$0")/.." || exit 2
seconds=${1:-1800}
seed=${2:-$(date +%s)}
findings=${3:-fuzz-findings}
build=${ORIEL_FUZZ_BUILD:-build-asan}
if [ ! -x "$build/unit_tests" ]; then
    make build-asan || exit 2
fi
mkdir -p "$findings"
findings=$(cd "$findings" && pwd)
echo "fuzzing for $seconds s with seed $seed; findings in $findings/"
ORIEL_SOURCE_DIR="$PWD" ORIEL_FUZZ_SECONDS="$seconds" ORIEL_FUZZ_SEED="$seed" \
    ORIEL_FUZZ_CASES="${ORIEL_FUZZ_CASES:-1000000000}" \
    ORIEL_FUZZ_FINDINGS="$findings" \
    "$build/unit_tests" --gtest_filter=ProgramFuzzTest.SeededMutationsOfTheLanguageTestsRunClean \
    | grep -E '^fuzz:|^\[  (PASSED|FAILED)'
status=${PIPESTATUS[0]}
ls "$findings"/*.case 2>/dev/null
exit "$status"
