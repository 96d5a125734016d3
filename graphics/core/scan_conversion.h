// Scan conversion of polygons with integer vertices into horizontal spans,
// and POLYFILLV, the subscripts of the pixels of an image inside a polygon.
#pragma once

#include <cstdint>

#include "include/builtin.h"

// The offset of a pixel's sample point from its lower-left corner.
constexpr float k_pixel_centre = 0.5f;

typedef void (*SpanFunction)(int32_t left, int32_t right, int32_t y, void* user);

// Calls span(left, right, y, user) for every span of the polygon, rows ymin
// .. ymax - 1 (the top row is never filled); only rows whose y is a
// multiple of step give spans. Fewer than 3 vertices: message -331.
// Rows outside first_row .. last_row are neither given nor walked, so a
// polygon far larger than its target costs only the target's rows.
void scan_convert_polygon(const int32_t* x, const int32_t* y, int32_t n, int32_t step, SpanFunction span,
                          void* user, int32_t first_row = INT32_MIN, int32_t last_row = INT32_MAX);

// POLYFILLV(x, y, columns, rows [, run_length])
VariableRecord* polygon_pixels_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable scan_conversion_functions;
