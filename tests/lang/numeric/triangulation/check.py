"""TRIANGULATE judged by outside readers: the planar triangles of random
points equal scipy.spatial.Delaunay's (as sets of vertex triples; random
floats have no cocircular quadruples) and the boundary equals the
counter-clockwise convex hull from the smallest point; on the sphere the
2n - 4 triangles of random nodes equal the faces of
scipy.spatial.ConvexHull of the unit vectors the structure holds, and a
cap of nodes gives the hull's faces whose outward side faces away from
the origin (the triangles of the cap), its boundary the rest."""
import sys

import numpy as np
from scipy.spatial import ConvexHull, Delaunay

NP, NS, NC = 2000, 500, 300


def operands():
    rng = np.random.default_rng(3)
    x = rng.uniform(-10, 10, NP).astype("f4")
    y = rng.uniform(0, 5, NP).astype("f4")
    v = rng.normal(size=(NS, 3))
    v /= np.linalg.norm(v, axis=1)[:, None]
    lon = np.degrees(np.arctan2(v[:, 1], v[:, 0])).astype("f4")
    lat = np.degrees(np.arcsin(v[:, 2])).astype("f4")
    clon = rng.uniform(-40, 60, NC).astype("f4")
    clat = rng.uniform(10, 70, NC).astype("f4")
    return x, y, lon, lat, clon, clat


def prepare():
    with open("operands.dat", "wb") as f:
        for a in operands():
            a.tofile(f)


def triples(t):
    return {tuple(sorted(r)) for r in np.asarray(t).reshape(-1, 3).tolist()}


def read(f, count, dtype):
    a = np.fromfile(f, dtype=dtype, count=count)
    if a.size != count:
        raise SystemExit("results.dat is short")
    return a


def verify():
    x, y, lon, lat, clon, clat = operands()
    bad = []
    with open("results.dat", "rb") as f:
        nt = int(read(f, 1, "=i4")[0])
        tri = read(f, 3 * nt, "=i4")
        nb = int(read(f, 1, "=i4")[0])
        bnd = read(f, nb, "=i4")
        ns = int(read(f, 1, "=i4")[0])
        stri = read(f, 3 * ns, "=i4")
        xyz = read(f, 3 * NS, "=f4").reshape(3, NS).T.astype(np.float64)
        nc = int(read(f, 1, "=i4")[0])
        ctri = read(f, 3 * nc, "=i4")
        ncb = int(read(f, 1, "=i4")[0])
        cbnd = read(f, ncb, "=i4")
        cxyz = read(f, 3 * NC, "=f4").reshape(3, NC).T.astype(np.float64)

    # the plane
    pts = np.column_stack([x, y]).astype(np.float64)
    d = Delaunay(pts)
    if triples(tri) != triples(d.simplices):
        bad.append("planar triangles differ from scipy's Delaunay")
    t = tri.reshape(-1, 3)
    a, b, c = pts[t[:, 0]], pts[t[:, 1]], pts[t[:, 2]]
    cross = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0])
    if not np.all(cross > 0):
        bad.append("a planar triangle is not counter-clockwise")
    hull = ConvexHull(pts).vertices.tolist()   # counter-clockwise
    start = min(hull, key=lambda i: (pts[i, 0], pts[i, 1]))
    k = hull.index(start)
    hull = hull[k:] + hull[:k]
    if bnd.tolist() != hull:
        bad.append("boundary differs from the convex hull: %s" % bnd.tolist()[:10])

    # the whole sphere
    if ns != 2 * NS - 4:
        bad.append("sphere: %d triangles, not 2n - 4" % ns)
    want = np.column_stack([np.cos(np.radians(lat)) * np.cos(np.radians(lon)),
                            np.cos(np.radians(lat)) * np.sin(np.radians(lon)),
                            np.sin(np.radians(lat))])
    if not np.allclose(np.sort(xyz, axis=0), np.sort(want, axis=0), atol=1e-6):
        bad.append("sphere: the structure's unit vectors are not the nodes")
    if triples(stri) != triples(ConvexHull(xyz).simplices):
        bad.append("sphere triangles differ from scipy's ConvexHull")

    # a cap: the hull faces that face away from the origin
    h = ConvexHull(cxyz)
    outward = h.equations[:, 3] < 0          # offset negative: origin inside the half-space
    if triples(ctri) != triples(h.simplices[outward]):
        bad.append("cap triangles differ from the hull's outer faces")
    if nc != 2 * NC - 2 - ncb:
        bad.append("cap: %d triangles with %d boundary nodes" % (nc, ncb))
    face_edges = {}
    for s in h.simplices[~outward]:
        for i in range(3):
            e = tuple(sorted((s[i], s[(i + 1) % 3])))
            face_edges[e] = face_edges.get(e, 0) + 1
    rim = set()
    for s in h.simplices[outward]:
        for i in range(3):
            if tuple(sorted((s[i], s[(i + 1) % 3]))) in face_edges:
                rim.update((s[i], s[(i + 1) % 3]))
    if set(cbnd.tolist()) != rim or len(cbnd) != len(rim):
        bad.append("cap boundary differs from the rim of the outer faces")
    for i in range(len(cbnd)):   # counter-clockwise seen from outside
        p, q = cxyz[cbnd[i]], cxyz[cbnd[(i + 1) % len(cbnd)]]
        centre = cxyz.mean(axis=0)
        if np.dot(np.cross(p, q), centre) <= 0:
            bad.append("cap boundary is not counter-clockwise")
            break

    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1] == "prepare":
        prepare()
    else:
        sys.exit(verify())
