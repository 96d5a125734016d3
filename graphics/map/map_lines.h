// Lines on a map: segments drawn as great-circle arcs through the map
// pipeline (split at the map's edge, clipped to the visible sphere and to a
// box of the projected plane), and whole polylines whose surviving pieces
// are handed to a callback in projected coordinates.
#pragma once

#include <cstdint>

#include "include/device.h"

// One segment between two points of three floats (longitude, latitude in
// degrees, z), drawn in the context. 1, or 0 when on the direct path (no
// steps, no resolution) an end cannot be projected.
int32_t map_great_circle_segment(const float* first, const float* second, const CoordContext* context);

// Receives each surviving piece of at least two points: u, v and the count.
typedef void (*MapPolylineEmit)(float* u, float* v, int32_t count);

// The polyline of count points (degrees). On the direct path each piece is
// written over the start of the caller's two arrays (u over the longitudes,
// v over the latitudes); on the pipeline path into a buffer of the map
// layer's own. The context's x axis is linear while the callback runs.
void map_polyline(float* longitudes, float* latitudes, int32_t count, MapPolylineEmit emit,
                  const CoordContext* context);
