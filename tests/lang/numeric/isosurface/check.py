"""The isosurfaces of a sphere of radius 8 (distance volume, value 8):
every polygon edge is shared by exactly two polygons, once in each
direction (a closed surface wound one way), the low side winds every
polygon the other way, and the area is within 2 percent of 4 pi r^2."""
import sys

import numpy as np


def prepare():
    pass


def surfaces(f):
    while True:
        head = np.fromfile(f, "<i4", 2)
        if head.size == 0:
            return
        nv, length = head
        vertices = np.fromfile(f, "<f4", 3 * nv).reshape(nv, 3).astype(float)
        flat = np.fromfile(f, "<i4", length)
        polygons, i = [], 0
        while i < length:
            k = flat[i]
            polygons.append(list(flat[i + 1:i + 1 + k]))
            i += k + 1
        yield vertices, polygons


def verify():
    with open("sphere.dat", "rb") as f:
        found = list(surfaces(f))
    if len(found) != 4:
        sys.exit("expected four surfaces, found %d" % len(found))
    windings = []
    for number, (vertices, polygons) in enumerate(found):
        directed = {}
        area = np.zeros(3)
        for p in polygons:
            if len(p) < 3 or len(set(p)) != len(p):
                sys.exit("surface %d: a degenerate polygon %r" % (number, p))
            for a, b in zip(p, p[1:] + p[:1]):
                directed[(a, b)] = directed.get((a, b), 0) + 1
            total = np.zeros(3)
            for a, b in zip(p[1:-1], p[2:]):
                total += np.cross(vertices[a] - vertices[p[0]], vertices[b] - vertices[p[0]]) / 2
            area[0] += np.linalg.norm(total)
            centre = vertices[p].mean(axis=0) - 11.5
            area[1] += np.sign(np.dot(total, centre))
        for (a, b), count in directed.items():
            if count != 1 or directed.get((b, a)) != 1:
                sys.exit("surface %d: edge %d-%d is not shared by two polygons wound apart" % (number, a, b))
        exact = 4 * np.pi * 64
        if abs(area[0] - exact) > 0.02 * exact:
            sys.exit("surface %d: area %.2f, exact %.2f" % (number, area[0], exact))
        if abs(area[1]) != len(polygons):
            sys.exit("surface %d: polygons wound both ways" % number)
        windings.append(np.sign(area[1]))
    if windings[0] != -windings[1] or windings[0] != windings[2] or windings[0] != windings[3]:
        sys.exit("windings %r: the low side must reverse them" % windings)


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
