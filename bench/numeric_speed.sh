#!/bin/bash
# The dense linear algebra, complex products, FFT and CONVOL side by side
# with numpy and scipy on this machine, on the same data: SVDC of 500 x 500,
# INVERT of 1000 x 1000, complex and double complex products of
# 1000 x 1000, FFT of lengths made of 2, 3, 5 and 7 (double complex), and
# CONVOL 7 x 7 of a 2048 x 2048 float image. The two sides run in turns,
# case by case, ROUNDS times (the machine may be shared and noisy); each line gives the
# median over the rounds of each side and their ratio, against the goal.
# numpy runs with the OpenBLAS tuning variables unset, so that its library
# picks its own kernel; the first line says which BLAS and kernel it ran.
#
#   bash bench/numeric_speed.sh [BUILD_DIR]     (default: build)
#   BENCH_ROUNDS=N                              rounds (default 5)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
oriel=$build/host/oriel
bench=$root/bench
python=/usr/bin/python3
rounds=${BENCH_ROUNDS:-5}
if [ ! -x "$oriel" ]; then
    echo "bench: $oriel not found (build first: make build)" >&2
    exit 2
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$python" "$bench/numeric_speed.py" prepare "$data" || exit 2
numpy() { env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$python" "$bench/numeric_speed.py" "$@"; }

echo "Numeric kernels against numpy and scipy: medians of $rounds rounds, seconds ($(nproc) CPUs, $(uname -m))"
echo "$(numpy blas)"
: > "$data/oriel.times"
: > "$data/numpy.times"
cases="svdc_500 invert_1000 cproduct_1000 zproduct_1000 fft_3^12 fft_5^8 fft_7^7 fft_2^6*3^4*5^2*7 fft_2^20
convol_7x7_2048"
# Each round runs every case on one side and then on the other, so that a
# change of the machine's load falls on both.
for ((r = 0; r < rounds; r++)); do
    for c in $cases; do
        ORIEL_PATH=$bench timeout 600 "$oriel" <<<"bench_numeric_speed, '$data', '$c'" 2>&1 |
            awk '$1 == "RESULT" { print $2, $3 }' >> "$data/oriel.times"
        numpy run "$data" "$c" 2>&1 | awk '$1 == "RESULT" { print $2, $3 }' >> "$data/numpy.times"
    done
done

median() { awk -v name="$1" '$1 == name { print $2 }' "$2" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-24s %10s %10s %8s   %s\n' case oriel numpy ratio goal
while read -r name goal; do
    a=$(median "$name" "$data/oriel.times")
    b=$(median "$name" "$data/numpy.times")
    awk -v n="$name" -v a="$a" -v b="$b" -v g="$goal" 'BEGIN {
        if (a == "-" || b == "-" || b <= 0) { printf "%-24s %10s %10s %8s   <= %sx\n", n, a, b, "-", g; exit }
        r = a / b
        printf "%-24s %10.4f %10.4f %8.2f   <= %sx %s\n", n, a, b, r, g, (r <= g) ? "met" : "NOT met" }'
done <<'CASES'
svdc_500 8
invert_1000 1.5
cproduct_1000 1.5
zproduct_1000 1.5
fft_3^12 1.2
fft_5^8 1.2
fft_7^7 1.2
fft_2^6*3^4*5^2*7 1.2
fft_2^20 1.2
convol_7x7_2048 1.2
CASES
