#!/bin/bash
# The array routines side by side with numpy on this machine, on the same
# data (written once by array_bench.py into a scratch directory):
#   (a) SORT of 10^7 doubles without ties against numpy.argsort;
#   (b) HISTOGRAM of 10^7 bytes against numpy.bincount;
#   (c) the matrix product of two 1000 x 1000 doubles against numpy's BLAS
#       (numpy runs with the OpenBLAS tuning variables unset);
#   (d) MEDIAN, width 5, of a 2048 x 2048 byte image against
#       scipy.ndimage.median_filter;
#   (e) SMOOTH and (f) CONVOL, 7 x 7, of a 2048 x 2048 float image against
#       scipy.ndimage.uniform_filter and correlate.
# numpy times its operation alone, the best of REPS. The language side is
# timed as whole runs: the best run that does the operation INNER times,
# less the best run that only reads the data, divided by INNER.
#
#   bash bench/array_routines.sh [BUILD_DIR]     (default: build; make bench runs it)
#   BENCH_REPS=N                                 repetitions (default 5)
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
oriel=$build/host/oriel
bench=$root/bench
python=/usr/bin/python3
reps=${BENCH_REPS:-5}

if [ ! -x "$oriel" ]; then
    echo "bench: $oriel not found (build first: make build)" >&2
    exit 2
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$python" "$bench/array_bench.py" prepare "$data" || exit 2

run_oriel() { ORIEL_PATH=$bench timeout 600 "$oriel" <<<"$1" 2>&1; }
now() { echo "$EPOCHREALTIME"; }
result_of() { awk '$1 == "RESULT" { print $3; exit }'; }
check_of() { awk '$1 == "CHECK" { $1 = ""; sub(/^ +/, ""); print; exit }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
line() { printf '%-46s %10s %10s   %s\n' "$@"; }

# oriel_case NAME FILE N INNER: sets oriel_time and oriel_check.
oriel_case() {
    local name=$1 file=$2 n=$3 inner=$4 best=1e30 best0=1e30 t0 t1 k out=""
    for ((k = 0; k < reps; k++)); do
        t0=$(now); out=$(run_oriel "bench_$name, '$file', ${n}L, $inner"); t1=$(now)
        best=$(awk -v a="$best" -v x="$t0" -v y="$t1" 'BEGIN { b = y - x; print (b < a) ? b : a }')
        t0=$(now); run_oriel "bench_$name, '$file', ${n}L, 0" >/dev/null; t1=$(now)
        best0=$(awk -v a="$best0" -v x="$t0" -v y="$t1" 'BEGIN { b = y - x; print (b < a) ? b : a }')
    done
    oriel_check=$(check_of <<<"$out")
    if [ -z "$oriel_check" ]; then
        oriel_time=""
        echo "  oriel did not run bench_$name; its output began:"
        head -n 5 <<<"$out" | sed 's/^/    | /'
        return
    fi
    oriel_time=$(awk -v a="$best" -v b="$best0" -v k="$inner" \
        'BEGIN { d = (a - b) / k; printf "%.6f", (d > 0) ? d : 0 }')
}

# report LABEL CASE FILE N INNER GOAL (GOAL: the largest oriel/numpy ratio, or -)
report() {
    local label=$1 name=$2 file=$3 n=$4 inner=$5 goal=$6 py py_time r verdict=""
    py=$(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$python" "$bench/array_bench.py" "$name" "$data" "$reps" 2>&1)
    py_time=$(result_of <<<"$py")
    oriel_case "$name" "$data/$file" "$n" "$inner"
    if [ -n "$oriel_time" ]; then
        r=$(ratio "$oriel_time" "$py_time")
        if [ "$goal" != - ]; then
            verdict=$(awk -v r="$r" -v g="$goal" 'BEGIN { print (r <= g) ? "met" : "NOT met" }')
            verdict=" (goal <= ${goal}x: $verdict)"
        fi
        line "$label" "$oriel_time" "$py_time" "oriel/numpy ${r}x$verdict"
        echo "      check: oriel $oriel_check, numpy $(check_of <<<"$py")"
    else
        line "$label" "-" "$py_time" ""
    fi
}

echo "Array routines against numpy: best of $reps runs, seconds ($(nproc) CPUs, $(uname -m))"
echo
line "case" "oriel" "numpy" "ratio"
report "(a) SORT, 10^7 doubles (argsort)" sort sort.dat 10000000 1 1.2
report "(b) HISTOGRAM, 10^7 bytes (bincount)" histogram histogram.dat 10000000 20 1.5
report "(c) 1000 x 1000 double product (BLAS)" matrix_product matrix.dat 1000 5 -
report "(d) MEDIAN 5 x 5, 2048^2 bytes" median5 byte_image.dat 2048 3 1.5
report "(e) SMOOTH 7 x 7, 2048^2 floats" smooth7 float_image.dat 2048 5 1.5
report "(f) CONVOL 7 x 7, 2048^2 floats" convol7 float_image.dat 2048 3 1.5
exit 0
