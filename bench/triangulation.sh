#!/bin/bash
# Planar Delaunay triangulation of 10^5 random points side by side with
# scipy.spatial.Delaunay in one run: the same float points, the best of
# three runs each; the last column is our time over scipy's.
#
#   bash bench/triangulation.sh [BUILD_DIR] [POINTS]     (defaults: build, 100000)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
n=${2:-100000}
case $build in /*) ;; *) build=$root/$build ;; esac
oriel=$build/host/oriel
if [ ! -x "$oriel" ]; then
    echo "bench: $oriel not found (build first: make build)" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
/usr/bin/python3 - "$n" <<'PY' || exit 1
import sys, numpy as np
n = int(sys.argv[1])
rng = np.random.default_rng(1)
rng.uniform(0, 1, (2, n)).astype("f4").tofile("points.dat")
PY
cat > run.pro <<PRO
x = fltarr($n) & y = x
openr, 1, 'points.dat' & readu, 1, x, y & close, 1
best = 1e30
for i = 0, 2 do begin & t0 = systime(1) & triangulate, x, y, tr & best = best < (systime(1) - t0) & end
print, format='(f0.4)', best
print, n_elements(tr) / 3
PRO
ours=$(ORIEL_PATH=. "$oriel" < run.pro) || exit 1
theirs=$(/usr/bin/python3 - "$n" <<'PY'
import sys, time, numpy as np
from scipy.spatial import Delaunay
n = int(sys.argv[1])
xy = np.fromfile("points.dat", dtype="f4").reshape(2, n).T.astype(np.float64)
best = 1e30
for _ in range(3):
    t0 = time.perf_counter()
    d = Delaunay(xy)
    best = min(best, time.perf_counter() - t0)
print("%.4f" % best)
print(len(d.simplices))
PY
) || exit 1
read -r a na <<<"$(echo $ours)"
read -r b nb <<<"$(echo $theirs)"
printf '%-28s %10s %10s %8s\n' case oriel scipy ratio
printf '%-28s %10.4f %10.4f %8.2f\n' "delaunay $n points" "$a" "$b" "$(echo "$a / $b" | bc -l)"
printf '%-28s %10s %10s\n' "triangles" "$na" "$nb"
