#!/bin/bash
# The executor's workloads side by side with CPython (loops inside a
# function), Lua 5.4 and, where installed, Octave; the array cases beside
# numpy. Every tool times the work alone with a wall clock inside its own
# process (Oriel SYSTIME(1), Python time.perf_counter, Lua date(1) less one
# reading, Octave tic/toc). Rounds are interleaved (each round runs every
# tool on every case once) and the median of the rounds is shown, with the
# ratio peer time / Oriel time: above 1 means Oriel is faster.
#
# Like with like: the FLOAT-constant loop is set against the peers' float
# (double) work; MAX with its position against numpy's one-pass argmax and
# a read at the index; FFT of real input against numpy's rfft. Allocation:
# numpy allocates a new result (and a temporary for b * 2) on every array
# expression, where Oriel reuses the temporary of b * 2d as the result and
# takes freed blocks back from its own allocator.
#
#   bash bench/executor.sh [BUILD_DIR]     (default: build)
#   BENCH_ROUNDS=N                         rounds (default 5)
#   BENCH_SCALE=F                          multiplies every length (default 1)
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
oriel=$build/host/oriel
here=$root/bench/executor
python=/usr/bin/python3
lua=$(command -v lua5.4 || true)
octave=$(command -v octave-cli || command -v octave || true)
rounds=${BENCH_ROUNDS:-5}
scale=${BENCH_SCALE:-1}

if [ ! -x "$oriel" ]; then
    echo "bench: $oriel not found (build first: make build)" >&2
    exit 2
fi

# case, length, kind (loop: CPython, Lua, Octave; array: numpy)
cases="scalar_double:10000000:loop scalar_float:10000000:loop if_mod:10000000:loop
while:10000000:loop element:10000000:loop tag:1000000:loop fib:25:loop
keyword_call:1000000:loop concat:1000000:loop array_expression:10000000:array
max_position:10000000:array fft_real:1048576:array fill_bytes:100000000:array"

length_of() {
    local n=$2
    [ "$1" = fib ] || n=$(awk -v n="$n" -v s="$scale" 'BEGIN { printf "%d", n * s }')
    echo "$n"
}
result_of() { awk '$1 == "RESULT" { print $2; exit }'; }
check_of() { awk '$1 == "CHECK" { $1 = ""; sub(/^ +/, ""); print; exit }'; }

run_tool() {   # tool case n: prints the seconds, or nothing
    local tool=$1 c=$2 n=$3
    case $tool in
    oriel) ORIEL_PATH=$here timeout 600 "$oriel" <<<"exec_$c, ${n}L" 2>&1 | result_of ;;
    python) "$python" "$here/executor_bench.py" "$c" "$n" 2>&1 | result_of ;;
    numpy)
        # numpy with the OpenBLAS tuning variables unset in this command only.
        env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$python" "$here/executor_bench.py" "$c" "$n" 2>&1 | result_of ;;
    lua) [ -n "$lua" ] && "$lua" "$here/executor_bench.lua" "$c" "$n" 2>&1 | result_of ;;
    octave)
        [ -n "$octave" ] && (cd "$here" && timeout 600 "$octave" --no-gui -q --eval "executor_bench('$c', $n)") 2>&1 | result_of ;;
    esac
}

tools_of() { [ "$1" = loop ] && echo "oriel python lua octave" || echo "oriel numpy"; }

declare -A times
for ((r = 0; r < rounds; r++)); do
    for entry in $cases; do
        IFS=: read -r c n kind <<<"$entry"
        n=$(length_of "$c" "$n")
        for tool in $(tools_of "$kind"); do
            t=$(run_tool "$tool" "$c" "$n")
            times[$c.$tool]="${times[$c.$tool]:-} $t"
        done
    done
done

median() { tr ' ' '\n' | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { if (p != "" && o > 0) printf "%.2f", p / o; else print "-" }'; }

echo "Executor workloads: median of $rounds interleaved rounds, seconds ($(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg))"
echo "(ratio = peer / Oriel: above 1 means Oriel is faster)"
[ -n "$octave" ] || echo "(Octave is not installed: its column is empty)"
printf '%-18s %11s %11s %11s %11s %9s %9s %9s\n' case n oriel "python|np" lua python/o lua/o octave/o
for entry in $cases; do
    IFS=: read -r c n kind <<<"$entry"
    n=$(length_of "$c" "$n")
    o=$(median <<<"${times[$c.oriel]:-}")
    if [ "$kind" = loop ]; then
        p=$(median <<<"${times[$c.python]:-}")
        l=$(median <<<"${times[$c.lua]:-}")
        v=$(median <<<"${times[$c.octave]:-}")
    else
        p=$(median <<<"${times[$c.numpy]:-}"); l=""; v=""
    fi
    printf '%-18s %11s %11s %11s %11s %9s %9s %9s\n' "$c" "$n" "${o:--}" "${p:--}" "${l:--}" \
        "$(ratio "$p" "$o")" "$(ratio "$l" "$o")" "$(ratio "$v" "$o")"
done
if [ -x "$python" ]; then
    kernel=$(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$python" -c '
try:
    import threadpoolctl, numpy
    info = [i for i in threadpoolctl.threadpool_info() if i.get("internal_api") == "openblas"]
    print(info[0].get("architecture", "?") if info else "no OpenBLAS")
except Exception as e:
    print("threadpoolctl not available")' 2>/dev/null)
    echo "(numpy's OpenBLAS kernel with the tuning variables unset: $kernel)"
fi
exit 0
