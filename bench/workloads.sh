#!/bin/bash
# Where users' programs spend their time, side by side on this machine with
# CPython (loops inside a function), Lua 5.4 (the same loop) and numpy
# (whole-array work):
#   scalar loops with a DOUBLE and a FLOAT constant, the element loop
#   b[i] = a[i] * 2, recursive fib(25), a structure tag read-modify-write
#   loop (against the same loop on a variable), a[*] = 1b on 10^8 bytes, the
#   transcendental functions on 10^7 doubles, and MAX with its position.
# The language side is timed as whole runs: the best run that does the
# measured part INNER times, less the best run that does only the set-up,
# divided by INNER; measured and set-up runs alternate so that load on the
# machine falls on both. The other tools time their loop alone (best of REPS).
#
#   bash bench/workloads.sh [BUILD_DIR]     (default: build; make bench runs it)
#   BENCH_REPS=N                            repetitions (default 5)
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
oriel=$build/host/oriel
bench=$root/bench
python=/usr/bin/python3
lua=$(command -v lua5.4 || true)
reps=${BENCH_REPS:-5}

if [ ! -x "$oriel" ]; then
    echo "bench: $oriel not found (build first: make build)" >&2
    exit 2
fi

run_oriel() { ORIEL_PATH=$bench timeout 600 "$oriel" <<<"$1" 2>&1; }
# numpy runs with the OpenBLAS tuning variables unset (they slow it down).
run_numpy() { env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$python" "$bench/python_bench.py" "$@" 2>&1; }
run_python() { "$python" "$bench/python_bench.py" "$@" 2>&1; }
run_lua() { [ -n "$lua" ] && "$lua" "$bench/lua_bench.lua" "$@" 2>&1; }

result_of() { awk '$1 == "RESULT" { print $3; exit }'; }
check_of() { awk '$1 == "CHECK" { $1 = ""; sub(/^ +/, ""); print; exit }'; }
now() { echo "$EPOCHREALTIME"; }
min_of() { awk -v a="$1" -v x="$2" -v y="$3" 'BEGIN { b = y - x; print (b < a) ? b : a }'; }

# oriel_time CALL ARGS INNER: best of reps runs of "CALL, ARGS, INNER, 0" less
# the best of "CALL, ARGS, 0, 0", per repetition; sets t and check.
oriel_time() {
    local call=$1 args=$2 inner=$3 extra=${4:-} best=1e30 best0=1e30 t0 t1 k out=""
    for ((k = 0; k < reps; k++)); do
        t0=$(now); out=$(run_oriel "$call, $args, $inner, 0$extra"); t1=$(now)
        best=$(min_of "$best" "$t0" "$t1")
        t0=$(now); run_oriel "$call, $args, 0, 0$extra" >/dev/null; t1=$(now)
        best0=$(min_of "$best0" "$t0" "$t1")
    done
    check=$(check_of <<<"$out")
    if [ -z "$check" ]; then
        t=""
        echo "  oriel did not run $call; its output began:"
        head -n 5 <<<"$out" | sed 's/^/    | /'
        return
    fi
    t=$(awk -v a="$best" -v b="$best0" -v k="$inner" 'BEGIN { d = (a - b) / k; printf "%.6f", (d > 0) ? d : 0 }')
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else print "-" }'; }
line() { printf '%-34s %10s %10s %10s   %s\n' "$@"; }

# row LABEL ORIEL_TIME PYTHON_TIME LUA_TIME
row() {
    local o=$2 p=$3 l=$4 text=""
    [ -n "$p" ] && text="oriel/python $(ratio "$o" "$p")"
    [ -n "$l" ] && text="$text  oriel/lua $(ratio "$o" "$l")"
    line "$1" "${o:--}" "${p:--}" "${l:--}" "$text"
}

n=10000000
echo "Oriel workloads: best of $reps runs, seconds ($(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg))"
echo "(oriel/X below 1 means Oriel is faster)"
echo
line "loop case" "oriel" "python" "lua" ""
p=$(run_python scalar_loop $n "$reps" | result_of)
l=$(run_lua scalar_loop $n "$reps" | result_of)
oriel_time bench_scalar_loop "${n}L" 1
row "s = s + i * 0.5d, 10^7" "$t" "$p" "$l"
oriel_time bench_scalar_loop_float "${n}L" 1
row "s = s + i * 0.5, 10^7" "$t" "$p" "$l"
p=$(run_python element_times2_list $n "$reps" | result_of)
l=$(run_lua element_times2 $n "$reps" | result_of)
oriel_time bench_element_times2 "${n}L" 1
row "b[i] = a[i] * 2, 10^7" "$t" "$p" "$l"
p=$(run_python fib 25 "$reps" | result_of)
l=$(run_lua fib 25 "$reps" | result_of)
oriel_time bench_fib 25 3
row "fib(25)" "$t" "$p" "$l"
p=$(run_python attribute_loop $n "$reps" | result_of)
l=$(run_lua field_loop $n "$reps" | result_of)
oriel_time bench_variable_loop "${n}L" 1
tv=$t
oriel_time bench_tag_loop "${n}L" 1
row "st.x = st.x + 1d, 10^7" "$t" "$p" "$l"
line "x = x + 1d, 10^7" "${tv:--}" "" "" "tag/variable $(ratio "$t" "$tv")"

echo
line "array case" "oriel" "numpy" "" ""
nb=100000000
p=$(run_numpy fill_bytes $nb "$reps" | result_of)
oriel_time bench_fill_bytes "${nb}L" 10
line "a[*] = 1b, 10^8 bytes" "${t:--}" "$p" "" "oriel/numpy $(ratio "$t" "$p")"
which=0
for f in sin cos exp alog sqrt alog10; do
    p=$(run_numpy math_$f $n "$reps" | result_of)
    oriel_time bench_math "${n}L" 5 ", $which"
    line "$f, 10^7 doubles" "${t:--}" "$p" "" "oriel/numpy $(ratio "$t" "$p")"
    which=$((which + 1))
done
p=$(run_numpy max_argmax $n "$reps" | result_of)
oriel_time bench_max "${n}L" 10
line "max with position, 10^7 doubles" "${t:--}" "$p" "" "oriel/numpy $(ratio "$t" "$p")"
exit 0
