// The triangulation builtin: Delaunay triangulation of scattered points in
// the plane (x, y) or on the sphere (longitude, latitude), with the
// boundary, duplicate pairs, neighbour lists and the spherical
// triangulation structure on request.
#pragma once

#include <cstdint>

#include "include/types.h"

// TRIANGULATE, x, y [, triangles [, boundary]]
VariableRecord* triangulate_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
