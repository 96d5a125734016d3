"""PROJ judges the map projections: the forward transform of a grid of
points and the inverse transform of the projected points, for every
projection, within what single-precision coordinates allow.

The map transforms work on the unit sphere (the transverse Mercator on an
ellipsoid in its own units), and scale some projections differently from
PROJ: the stereographic radius is tan(c/2) (PROJ's k_0 = 0.5). The
map rotation r turns (u, v) into (u cos r + v sin r, v cos r - u sin r)
after the projection; PROJ has none, so its output is turned here.
"""
import math
import struct
import sys

import numpy as np
import pyproj

# projection, centre longitude, latitude, rotation, then four values (see
# map_setup.pro), and the PROJ string of the same map.
CONFIGS = [
    ((1, 20, 40, 0), "+proj=stere +lon_0=20 +lat_0=40 +k_0=0.5"),
    ((1, -100, -90, 30), "+proj=stere +lon_0=-100 +lat_0=-90 +k_0=0.5"),
    ((2, 10, 50, 0), "+proj=ortho +lon_0=10 +lat_0=50"),
    ((2, 0, 0, 15), "+proj=ortho +lon_0=0 +lat_0=0"),
    ((3, -96, 23, 0, 33, 45), "+proj=lcc +lon_0=-96 +lat_0=23 +lat_1=33 +lat_2=45"),
    ((3, 130, -30, 0, -20, -40), "+proj=lcc +lon_0=130 +lat_0=-30 +lat_1=-20 +lat_2=-40"),
    ((3, 10, 50, 0, 50, 50), "+proj=lcc +lon_0=10 +lat_0=50 +lat_1=50 +lat_2=50"),
    ((4, 10, 52, 0), "+proj=laea +lon_0=10 +lat_0=52"),
    ((4, 0, 90, 40), "+proj=laea +lon_0=0 +lat_0=90"),
    ((5, 30, 30, 0), "+proj=gnom +lon_0=30 +lat_0=30"),
    ((6, -40, 60, 20), "+proj=aeqd +lon_0=-40 +lat_0=60"),
    ((7, 0, 45, 0, 3.0, 0), "+proj=nsper +lon_0=0 +lat_0=45 +h=2"),
    ((7, 10, 40, 0, 4.0, 30), "+proj=tpers +lon_0=10 +lat_0=40 +h=3 +tilt=30 +azi=0"),
    ((8, 15, 0, 0, 0), "+proj=eqc +lon_0=15"),
    ((8, 0, 0, 0, 1, 30, 50, 20), "+proj=ob_tran +o_proj=eqc +lon_0=-150 +o_lat_p=50 +o_lon_p=70"),
    ((9, 20, 0, 0, 0), "+proj=merc +lon_0=20"),
    ((9, 0, 0, 10, 1, -60, 40, 0), "+proj=ob_tran +o_proj=merc +lon_0=120 +o_lat_p=40 +o_lon_p=90"),
    ((10, 0, 0, 0, 0), "+proj=moll +lon_0=0"),
    ((10, -90, 0, 0, 0), "+proj=moll +lon_0=-90"),
    ((11, 30, 0, 0, 0), "+proj=sinu +lon_0=30"),
    ((11, 0, 0, 0, 1, 0, 60, 0), "+proj=ob_tran +o_proj=sinu +lon_0=-180 +o_lat_p=60 +o_lon_p=90"),
    ((12, 0, 0, 0), "+proj=aitoff +lon_0=0"),
    ((12, 30, 0, 0), "+proj=aitoff +lon_0=30"),
    ((13, 0, 0, 0), "+proj=hammer +lon_0=0"),
    ((13, -45, 0, 0), "+proj=hammer +lon_0=-45"),
    ((14, -96, 23, 0, 29.5, 45.5), "+proj=aea +lon_0=-96 +lat_0=23 +lat_1=29.5 +lat_2=45.5"),
    ((14, 25, -20, 0, -15, -35), "+proj=aea +lon_0=25 +lat_0=-20 +lat_1=-15 +lat_2=-35"),
    ((15, 9, 0, 0, 0.9996, 6378137.0, 298.257223563),
     "+proj=tmerc +approx +lon_0=9 +lat_0=0 +k_0=0.9996 +a=6378137 +rf=298.257223563"),
    ((15, -75, 30, 0, 1.0, 6378206.4, 294.9786982),
     "+proj=tmerc +approx +lon_0=-75 +lat_0=30 +k_0=1 +a=6378206.4 +rf=294.9786982"),
    ((16, 0, 0, 0, 0), "+proj=mill +lon_0=0"),
    ((16, 0, 0, 0, 1, 100, 45, 30), "+proj=ob_tran +o_proj=mill +lon_0=-80 +o_lat_p=45 +o_lon_p=60"),
    ((17, 0, 0, 0, 0), "+proj=robin +lon_0=0"),
    ((17, 150, 0, 0, 0), "+proj=robin +lon_0=150"),
]

LON = np.arange(-175, 180, 25, dtype="f4")
LAT = np.arange(-85, 90, 10, dtype="f4")


def grid(values):
    """15 by 18 points: the whole sphere at 25 and 10 degrees (latitudes on
    the Robinson table's 5-degree nodes), or, for the transverse Mercator,
    whose series hold near the central meridian, a band of 8 degrees either
    side of it."""
    if values[0] == 15:
        lon, lat = np.meshgrid(values[1] + np.linspace(-8, 8, 15), values[2] + np.arange(-42.5, 45, 5))
    else:
        lon, lat = np.meshgrid(LON, LAT)
    return lon.ravel().astype("f4"), lat.ravel().astype("f4")


def prepare():
    with open("configs.dat", "wb") as f:
        f.write(struct.pack("=i", len(CONFIGS)))
        f.write(struct.pack("=i", LON.size * LAT.size))
        for values, _ in CONFIGS:
            row = list(values) + [0.0] * (8 - len(values))
            f.write(struct.pack("=8d", *row))
            lon, lat = grid(values)
            f.write(lon.astype("=f4").tobytes())
            f.write(lat.astype("=f4").tobytes())


def expected_visible(values, lon, lat):
    """The grid points every correct transform must accept."""
    p, lon0, lat0 = values[0], math.radians(values[1]), math.radians(values[2])
    la, ph = np.radians(lon.astype("f8")), np.radians(lat.astype("f8"))
    cos_c = math.sin(lat0) * np.sin(ph) + math.cos(lat0) * np.cos(ph) * np.cos(la - lon0)
    dlon = (lon.astype("f8") - values[1] + 180) % 360 - 180
    if p in (1, 6):
        return cos_c > -0.99
    if p == 2:
        return cos_c > 1e-3
    if p == 5:
        return cos_c > 0.2
    if p == 7:
        return cos_c > 1 / values[4] + 0.05
    if p == 15:
        # the series hold near the central meridian; |u|, |v| above the
        # semi-major axis are rejected
        return (np.abs(dlon) < 30) & (np.abs(lat - values[2]) < 50)
    if p in (9, 16) and values[4]:
        # the poles of an oblique frame are rejected
        plon, plat = math.radians(values[5]), math.radians(values[6])
        cos_p = math.sin(plat) * np.sin(ph) + math.cos(plat) * np.cos(ph) * np.cos(la - plon)
        return np.abs(cos_p) < 0.999
    return np.ones(lon.shape, bool)


def invertible(values, u, v):
    """The projected points every correct inverse must take back."""
    if values[0] == 1:
        return np.hypot(u, v) < 0.999
    if values[0] == 5:
        return (np.abs(u) < 2) & (np.abs(v) < 2)
    return np.ones(u.shape, bool)


def scale_of(values):
    return values[5] if values[0] == 15 else 1.0


def verify():
    np.seterr(all="ignore")
    m = LON.size * LAT.size
    raw = np.fromfile("results.dat", dtype="=f4")
    assert raw.size == 4 * m * len(CONFIGS), raw.size
    raw = raw.reshape(len(CONFIGS), 2, m, 2)
    sphere = pyproj.CRS.from_proj4("+proj=lonlat +R=1 +no_defs")
    failures = []
    for k, (values, text) in enumerate(CONFIGS):
        lon, lat = grid(values)
        ellipsoidal = values[0] == 15
        target = pyproj.CRS.from_proj4(text + ("" if ellipsoidal else " +R=1") + " +no_defs")
        source = pyproj.CRS.from_proj4(
            "+proj=lonlat +a=%r +rf=%r +no_defs" % (values[5], values[6])) if ellipsoidal else sphere
        forward = pyproj.Transformer.from_crs(source, target, always_xy=True)
        u, v = raw[k, 0, :, 0].astype("f8"), raw[k, 0, :, 1].astype("f8")
        back_lon, back_lat = raw[k, 1, :, 0].astype("f8"), raw[k, 1, :, 1].astype("f8")
        pu, pv = forward.transform(lon.astype("f8"), lat.astype("f8"))
        pu, pv = np.asarray(pu), np.asarray(pv)
        r = math.radians(values[3])
        pu, pv = pu * math.cos(r) + pv * math.sin(r), pv * math.cos(r) - pu * math.sin(r)
        seen = np.isfinite(u) & np.isfinite(v)
        must = expected_visible(values, lon, lat) & np.isfinite(pu) & np.isfinite(pv)
        if (must & ~seen).any():
            failures.append("%s: %d points rejected that PROJ projects, e.g. %s" % (
                text, (must & ~seen).sum(), list(zip(lon[must & ~seen][:3], lat[must & ~seen][:3]))))
        both = seen & np.isfinite(pu)
        if both.sum() < 10:
            failures.append("%s: only %d points compared" % (text, both.sum()))
        # single-precision outputs of values up to a few map units
        size = np.maximum(1.0, np.hypot(pu, pv) / scale_of(values))
        tolerance = 4e-7 * size * scale_of(values)
        if values[0] == 15:
            # the map's own series against PROJ's: about a millimetre on the
            # grid, well below single precision at these distances
            tolerance = tolerance + 0.01
        error = np.hypot(u - pu, v - pv)
        bad = both & ~(error <= tolerance)
        if bad.any():
            i = np.argmax(np.where(bad, error / tolerance, 0))
            failures.append("%s forward: %d points off, worst at %s %s: %r %r against %r %r" % (
                text, bad.sum(), lon[i], lat[i], u[i], v[i], pu[i], pv[i]))
        # The inverse of the projected points, against PROJ's inverse of the
        # same single-precision u, v, and against the grid itself.
        ru = u * math.cos(r) - v * math.sin(r)
        rv = v * math.cos(r) + u * math.sin(r)
        il, ib = forward.transform(ru, rv, direction="INVERSE")
        il, ib = np.asarray(il), np.asarray(ib)
        back = seen & np.isfinite(back_lon)
        ok = back & np.isfinite(il)

        def distance(a_lon, a_lat, b_lon, b_lat):
            dl = np.radians((a_lon - b_lon + 180) % 360 - 180)
            return np.degrees(np.hypot(dl * np.cos(np.radians(b_lat)), np.radians(a_lat - b_lat)))
        # single-precision degrees, and the inverse's sensitivity to u, v
        # rounded to single precision
        limit = 3e-5 + (3e-4 if values[0] in (5, 7) else 0.0)
        if values[0] == 15:
            limit = 1e-5
        d = distance(back_lon, back_lat, il, ib)
        bad = ok & ~(d <= limit)
        if bad.any():
            i = np.argmax(np.where(bad, d, 0))
            failures.append("%s inverse: %d points off, worst at %s %s: %r %r against %r %r" % (
                text, bad.sum(), lon[i], lat[i], back_lon[i], back_lat[i], il[i], ib[i]))
        # the round trip also carries the rounding of u, v, which the
        # inverse magnifies where the map is compressed
        d = distance(back_lon, back_lat, lon.astype("f8"), lat.astype("f8"))
        bad = back & must & ~(d <= 2e-3)
        if bad.any():
            i = np.argmax(np.where(bad, d, 0))
            failures.append("%s round trip: %d points off, worst at %s %s: %r %r" % (
                text, bad.sum(), lon[i], lat[i], back_lon[i], back_lat[i]))
        lost = seen & must & invertible(values, u, v) & ~np.isfinite(back_lon)
        if lost.any():
            failures.append("%s: %d projected points not inverted, e.g. %s" % (
                text, lost.sum(), list(zip(lon[lost][:3], lat[lost][:3]))))
        if (np.abs(back_lon[back]) > 180).any():
            failures.append("%s: inverse longitude outside -180..180" % text)
    for f in failures:
        print(f)
    assert not failures, "%d failures" % len(failures)


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
