// Polygons on a map: a ring given in longitude and latitude is cut by the
// map pipeline's steps (split at the map's edge, clipped to the kept side
// of circles, projected, clipped to a box of the projected plane), the
// missing boundary rebuilt along each cutting circle, and every surviving
// ring handed to a callback.
#pragma once

#include <cstdint>

#include "include/device.h"

struct SpherePoint;

// Receives each ring in device integers, with the fill record (a device's
// fill operation or the software fill).
typedef void (*MapPolygonFiller)(int32_t* x, int32_t* y, int32_t count, PolygonFill* fill);
// Receives each ring in u, v, with its values when values were given.
typedef void (*MapPolygonEmit)(float* u, float* v, float* values, int32_t count);

// Fills the polygon in the fill's context: the rings are converted to
// device integers, and in the per-vertex colour mode the fill's colours are
// the ring's interpolated values. z points at the polygon's z.
void map_polygon_fill(const float* longitudes, const float* latitudes, const float* z, int32_t count,
                      PolygonFill* fill, MapPolygonFiller filler);
// Cuts the polygon and hands each ring over in projected u, v.
void map_polygon_lonlat(const float* longitudes, const float* latitudes, const float* values, int32_t count,
                        MapPolygonEmit emit);

// Ring primitives: insert record after another (none: a ring of one);
// unlink it, returning its successor or none, releasing it to the free list
// when asked.
void ring_insert_after(SpherePoint* record, SpherePoint* after);
SpherePoint* ring_unlink(SpherePoint* record, int32_t release);
