#!/bin/bash
# Instructions per iteration of the executor's loop workloads, with Lua 5.4's
# and CPython's beside Oriel's: each case runs under callgrind at two loop
# lengths, and the difference of the whole runs' instruction counts divided
# by the difference of the lengths is the cost of one iteration (start-up
# and set-up cancel). fib is counted per call (fib(n) makes 2 fib(n+1) - 1).
#
#   bash bench/executor_callgrind.sh [BUILD_DIR] [CASE...]   (default: build, every case)
#   CALLGRIND_PEERS=0    Oriel's column alone (for a quick A/B)
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
shift || true
oriel=$build/host/oriel
here=$root/bench/executor
python=/usr/bin/python3
lua=$(command -v lua5.4 || true)
if ! command -v valgrind >/dev/null; then
    echo "bench: valgrind is not installed" >&2
    exit 2
fi
if [ ! -x "$oriel" ]; then
    echo "bench: $oriel not found (build first: make build)" >&2
    exit 2
fi

all="scalar_double scalar_float if_mod while element tag fib keyword_call concat"
cases=${*:-$all}
short=100000
long=200000

instructions() {   # command...: the instruction count of the whole run
    local out
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1
    awk '/^summary:|^totals:/ { print $2; exit }' "$out"
    rm -f "$out"
}

run() {   # tool case n
    case $1 in
    oriel) ORIEL_PATH=$here instructions "$oriel" <<<"exec_$2, ${3}L" ;;
    python) instructions "$python" "$here/executor_bench.py" "$2" "$3" ;;
    lua) [ -n "$lua" ] && instructions "$lua" "$here/executor_bench.lua" "$2" "$3" ;;
    esac
}

fib_calls() { awk -v n="$1" 'BEGIN { a = 0; b = 1; for (i = 0; i < n + 1; i++) { t = a + b; a = b; b = t } print 2 * a - 1 }'; }

printf '%-14s %10s %10s %10s\n' case oriel lua cpython
for c in $cases; do
    n1=$short n2=$long
    [ "$c" = fib ] && n1=18 n2=20
    row=""
    tools="oriel lua python"
    [ "${CALLGRIND_PEERS:-1}" = 0 ] && tools=oriel
    for tool in $tools; do
        a=$(run $tool "$c" $n1)
        b=$(run $tool "$c" $n2)
        if [ "$c" = fib ]; then
            d=$(( $(fib_calls $n2) - $(fib_calls $n1) ))
        else
            d=$((n2 - n1))
        fi
        row="$row $(awk -v a="${a:-0}" -v b="${b:-0}" -v d="$d" 'BEGIN { if (a > 0 && b > 0) printf "%10.0f", (b - a) / d; else printf "%10s", "-" }')"
    done
    printf '%-14s%s\n' "$c" "$row"
done
