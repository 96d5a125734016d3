#!/bin/bash
# End-to-end speed of the language, side by side with Python on this machine:
#   (a) the scalar loop s = s + i * 0.5, 10 million iterations, against
#       plain Python;
#   (b) c = a + b * 2.0 on 10-million-element double arrays, against numpy;
#   (c) the element loop b[i] = a[i] over 10 million elements, against a
#       plain Python list (and, on fewer elements, a numpy array).
# Each time is the best of REPS runs of the loop or expression alone, without
# start-up. The language side times itself with SYSTIME(1) when the engine has
# it; otherwise each run is timed as a whole process, less the same program
# with the measured part left out. The language's array expression is short
# beside its timer's resolution, so each run evaluates it ten times and the
# time of one evaluation is shown. Afterwards the element-kernel benchmark
# runs when it was built, and the Z-buffer benchmark (10^4 filled triangles
# and 10^6 line segments on a 1024 x 1024 frame, time per primitive).
#
#   bash bench/run.sh [BUILD_DIR]     (default: build; make bench runs it)
#   BENCH_REPS=N                      repetitions (default 5)
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
oriel=$build/host/oriel
bench=$root/bench
python=/usr/bin/python3
reps=${BENCH_REPS:-5}
n=10000000
numpy_loop_n=1000000

if [ ! -x "$oriel" ]; then
    echo "bench: $oriel not found (build first: make build)" >&2
    exit 2
fi
if [ ! -x "$python" ]; then
    echo "bench: $python not found" >&2
    exit 2
fi

# Statements on standard input, in batch mode, with bench/ as the routine path.
run_oriel() {
    ORIEL_PATH=$bench timeout 600 "$oriel" <<<"$1" 2>&1
}

# numpy runs with the OpenBLAS tuning variables unset (they slow it down).
run_numpy() {
    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$python" "$bench/python_bench.py" "$@" 2>&1
}

run_python() {
    "$python" "$bench/python_bench.py" "$@" 2>&1
}

result_of() { awk '$1 == "RESULT" { print $3; exit }'; }
check_of() { awk '$1 == "CHECK" { $1 = ""; sub(/^ +/, ""); print; exit }'; }

now() { echo "$EPOCHREALTIME"; }

# Best whole-run time of a statement that runs the measured part inner
# times, less the best of its baseline, per run of the measured part: sets
# process_seconds, and last_output to the output of the measured statement.
process_time() {
    local measured=$1 baseline=$2 inner=$3 best=1e30 best0=1e30 t0 t1 k out
    for ((k = 0; k < reps; k++)); do
        t0=$(now); out=$(run_oriel "$measured"); t1=$(now)
        best=$(awk -v a="$best" -v x="$t0" -v y="$t1" 'BEGIN { b = y - x; print (b < a) ? b : a }')
        last_output=$out
        t0=$(now); run_oriel "$baseline" >/dev/null; t1=$(now)
        best0=$(awk -v a="$best0" -v x="$t0" -v y="$t1" 'BEGIN { b = y - x; print (b < a) ? b : a }')
    done
    process_seconds=$(awk -v a="$best" -v b="$best0" -v k="$inner" \
        'BEGIN { d = (a - b) / k; printf "%.6f", (d > 0) ? d : 0 }')
}

# Runs bench_NAME with count elements; sets oriel_time and oriel_check (empty
# time when it did not run). inner is the number of times one run of the
# routine does the measured part (default 1).
last_output=""
run_oriel_case() {
    local name=$1 count=$2 inner=${3:-1} out
    oriel_time=""; oriel_check=""
    if [ "$timer" = 1 ]; then
        out=$(run_oriel "bench_$name, ${count}L, $reps, 1")
        oriel_time=$(result_of <<<"$out")
    else
        process_time "bench_$name, ${count}L, 1, 0" "bench_$name, ${count}L, 0, 0" "$inner"
        oriel_time=$process_seconds
        out=$last_output
        grep -q '^ *CHECK' <<<"$out" || oriel_time=""
    fi
    oriel_check=$(check_of <<<"$out")
    if [ -z "$oriel_time" ]; then
        echo "  oriel did not run bench_$name; its output began:"
        head -n 5 <<<"$out" | sed 's/^/    | /'
    fi
}

line() { printf '%-44s %12s %12s   %s\n' "$@"; }

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

echo "Oriel end-to-end benchmarks: best of $reps runs, seconds ($(nproc) CPUs, $(uname -m))"

probe=$(run_oriel 'print, 1 + 1')
if [ "$(tr -d ' \n' <<<"$probe")" != 2 ]; then
    echo "The language does not run yet ('print, 1 + 1' gave: $(head -n 1 <<<"$probe"))."
    echo "Python side only:"
    language=0
else
    language=1
fi
timer=0
if [ "$language" = 1 ]; then
    probe=$(run_oriel 'print, systime(1) gt 1d9')
    if [ "$(tr -d ' \n' <<<"$probe")" = 1 ]; then
        timer=1
        echo "Language times: SYSTIME(1) inside the program."
    else
        echo "Language times: whole runs less a run without the measured part (no SYSTIME(1))."
    fi
fi
echo
line "case" "oriel" "python" "ratio"

# (a) the scalar loop
py=$(run_python scalar_loop $n "$reps")
py_time=$(result_of <<<"$py")
if [ "$language" = 1 ]; then
    run_oriel_case scalar_loop $n
else
    oriel_time=""
fi
if [ -n "$oriel_time" ]; then
    r=$(ratio "$py_time" "$oriel_time")
    goal=$(awk -v r="$r" 'BEGIN { print (r >= 3) ? "met" : "NOT met" }')
    line "(a) scalar loop, 10M iterations" "$oriel_time" "$py_time" "python/oriel ${r}x (goal >= 3x: $goal)"
    echo "      check: oriel $oriel_check, python $(check_of <<<"$py")"
else
    line "(a) scalar loop, 10M iterations" "-" "$py_time" ""
fi

# (b) the array expression against numpy
py=$(run_numpy array_expression $n "$reps")
py_time=$(result_of <<<"$py")
if [ "$language" = 1 ]; then
    run_oriel_case array_expression $n 10
else
    oriel_time=""
fi
if [ -n "$oriel_time" ]; then
    r=$(ratio "$oriel_time" "$py_time")
    goal=$(awk -v r="$r" 'BEGIN { print (r <= 1.3) ? "met" : "NOT met" }')
    line "(b) c = a + b * 2.0, 10M doubles (numpy)" "$oriel_time" "$py_time" "oriel/numpy ${r}x (goal <= 1.3x: $goal)"
    echo "      check: oriel $oriel_check, numpy $(check_of <<<"$py")"
else
    line "(b) c = a + b * 2.0, 10M doubles (numpy)" "-" "$py_time" ""
fi

# (c) the element loop against a list, and a numpy array on fewer elements
py=$(run_python element_loop_list $n "$reps")
py_time=$(result_of <<<"$py")
if [ "$language" = 1 ]; then
    run_oriel_case element_loop $n
else
    oriel_time=""
fi
if [ -n "$oriel_time" ]; then
    r=$(ratio "$py_time" "$oriel_time")
    line "(c) b[i] = a[i], 10M doubles (list)" "$oriel_time" "$py_time" "python/oriel ${r}x"
    echo "      check: oriel $oriel_check, python $(check_of <<<"$py")"
else
    line "(c) b[i] = a[i], 10M doubles (list)" "-" "$py_time" ""
fi
py=$(run_numpy element_loop_numpy $numpy_loop_n "$reps")
np_time=$(result_of <<<"$py")
np_scaled=$(awk -v t="$np_time" -v a="$numpy_loop_n" -v b="$n" 'BEGIN { printf "%.6f", t * b / a }')
if [ -n "$oriel_time" ]; then
    r=$(ratio "$np_scaled" "$oriel_time")
    line "    numpy array, 1M (x10: $np_scaled)" "" "$np_time" "numpy(x10)/oriel ${r}x"
else
    line "    numpy array, 1M (x10: $np_scaled)" "" "$np_time" ""
fi

# The Z-buffer: filled triangles and line segments, time per primitive.
graphics=$build/bench/graphics_bench
if [ -x "$graphics" ]; then
    echo
    "$graphics" "$reps" 2>&1
fi

# The window system's line drawing (the PRINTER device, graphics windows),
# time per pixel step.
lines=$build/bench/line_drawing_bench
if [ -x "$lines" ]; then
    echo
    "$lines" 1000000 "$reps" 2>&1
fi

# The element kernels on their own.
kernels=$build/bench/kernels_bench
if [ -x "$kernels" ]; then
    echo
    echo "Element kernels:"
    "$kernels" --benchmark_min_time=0.2 2>&1 | grep -v '^\*\*\*'
fi
exit 0
