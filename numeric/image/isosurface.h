// Isosurfaces: the surface on which a volume takes a value, as vertices
// and polygons, by a marching-cubes style polygonisation.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// SHADE_VOLUME, volume, value, vertices, polygons, keywords LOW, SHADES,
// VERBOSE, XRANGE, YRANGE, ZRANGE. The vertices become a 3 by nv float
// array in the volume's index coordinates, the polygons a 32-bit vector of
// each polygon's vertex count followed by its 0-based vertex indices.
VariableRecord* isosurface_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable isosurface_builtin_procedures;
