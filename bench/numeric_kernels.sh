#!/bin/bash
# The numeric kernels side by side with numpy in one run: FFT of 2^20 and of
# 1,000,003 points and of lengths made of 3, 5 and 7, LU solution and
# inversion of 1000 x 1000 matrices. The
# last column is our time over numpy's. numpy runs with OPENBLAS_CORETYPE
# and OPENBLAS_L2_SIZE unset, so that its library picks its own kernels.
#
#   bash bench/numeric_kernels.sh [BUILD_DIR]     (default: build)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
ours=$build/bench/numeric_kernels_bench
if [ ! -x "$ours" ]; then
    echo "bench: $ours not found (build first: make build)" >&2
    exit 2
fi
mine=$(mktemp) theirs=$(mktemp)
"$ours" > "$mine" || exit 1
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 "$root/bench/numeric_kernels.py" > "$theirs" || exit 1
printf '%-22s %12s %12s %8s\n' case oriel numpy ratio
join "$mine" "$theirs" | while read -r name a b; do
    printf '%-22s %12.4f %12.4f %8.2f\n' "$name" "$a" "$b" "$(echo "$a / $b" | bc -l)"
done
rm -f "$mine" "$theirs"
