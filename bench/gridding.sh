#!/bin/bash
# TRIGRID of 10^4 random nodes onto a 500 x 500 grid, on this machine,
# beside scipy.interpolate on the same nodes and triangles (scipy's Delaunay
# triangles are handed to both): linear gridding against
# LinearNDInterpolator, quintic patches against CloughTocher2DInterpolator
# (a cubic C1 scheme: the nearest scipy has), and the quintic grid with
# extrapolation beyond the hull; then 10^4 nodes on the sphere, triangulated
# and gridded once. Each side times its own calls, best of REPS.
#
#   bash bench/gridding.sh [BUILD_DIR]     (default: build; make bench runs it)
#   BENCH_REPS=N                           repetitions (default 5)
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

scipy_side=$("$python" - "$data/nodes.dat" "$reps" <<'PY'
import sys, time
import numpy as np
from scipy.interpolate import CloughTocher2DInterpolator, LinearNDInterpolator
from scipy.spatial import ConvexHull, Delaunay
path, reps = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(1)
p = rng.uniform(0, 1, (10000, 2)).astype("f4")
z = (np.sin(6 * p[:, 0]) * np.cos(4 * p[:, 1])).astype("f4")
tri = Delaunay(p.astype("f8"))
hull = ConvexHull(p.astype("f8")).vertices
with open(path, "wb") as f:
    np.array([len(p), len(tri.simplices), len(hull)], "=i4").tofile(f)
    p[:, 0].tofile(f); p[:, 1].tofile(f); z.tofile(f)
    tri.simplices.astype("=i4").tofile(f); hull.astype("=i4").tofile(f)
g = np.linspace(0, 1, 500)
X, Y = np.meshgrid(g, g)
def best(make):
    b = 1e30
    for _ in range(reps):
        t0 = time.perf_counter(); make()(X, Y); b = min(b, time.perf_counter() - t0)
    return b
print("linear %.6f" % best(lambda: LinearNDInterpolator(tri, z)))
print("cubic %.6f" % best(lambda: CloughTocher2DInterpolator(tri, z)))
PY
) || exit 2
out=$(ORIEL_PATH=$bench timeout 600 "$oriel" <<<"bench_gridding, '$data/nodes.dat', $reps" 2>&1)
result() { awk -v k="$1" '$1 == "RESULT" && $2 == k { print $3; exit }' <<<"$out"; }
scipy() { awk -v k="$1" '$1 == k { print $2; exit }' <<<"$scipy_side"; }
if [ -z "$(result linear)" ]; then
    echo "  oriel did not run bench_gridding; its output began:"
    head -n 5 <<<"$out" | sed 's/^/    | /'
    exit 1
fi
line() { printf '%-52s %10s %10s\n' "$@"; }
echo "Gridding 10^4 nodes onto 500 x 500: best of $reps calls, seconds ($(nproc) CPUs, $(uname -m))"
echo
line "case" "oriel" "scipy"
line "linear (LinearNDInterpolator)" "$(result linear)" "$(scipy linear)"
line "quintic patches (CloughTocher2DInterpolator)" "$(result quintic)" "$(scipy cubic)"
line "quintic with extrapolation beyond the hull" "$(result extrapolate)" "-"
# On the sphere: nodes triangulated by TRIANGULATE, gridded in longitude
# and latitude (the seed picks nodes whose gridding runs through).
sphere=$(ORIEL_PATH=$bench timeout 600 "$oriel" <<<"bench_gridding_sphere, ${BENCH_SPHERE_SEED:-5}L" 2>&1)
sphere_result() { awk -v k="$1" '$1 == "RESULT" && $2 == k { print $3; exit }' <<<"$sphere"; }
if [ -n "$(sphere_result sphere)" ]; then
    line "sphere: TRIANGULATE of the nodes" "$(sphere_result triangulate)" "-"
    line "sphere: smooth gridding (500 x 500)" "$(sphere_result sphere)" "-"
else
    echo "  the sphere run failed; its output began:"
    head -n 5 <<<"$sphere" | sed 's/^/    | /'
fi
echo "      check: $(awk '$1 == "CHECK"' <<<"$out")"
exit 0
