// Clipping of a polygon in device units against a rectangle, by successive
// half-planes (the four edges of the rectangle, one pass each).
#pragma once

#include <cstdint>

#include "include/device.h"

// Clips the polygon x[0..n-1], y[0..n-1] held in one array (n x values then
// n y values) in place. *count is n on entry and the output count m on
// return (0 when nothing remains). When m <= n the output overwrites the
// array (x values then y values at stride m); when m > n a scratch
// temporary of 2m integers is made in *output_slot (releasing a temporary it
// already held) and receives the output: the caller then reads the vertices
// from that temporary's data, which *vertices is pointed at.
void clip_polygon_to_rect(int32_t* count, VariableRecord** output_slot, int32_t** vertices,
                          const ClipRectangle* rectangle);

// The side of point p against the edge a -> b: -1, 0 (on the line, inside) or 1.
// Computed in 64 bits, so that no coordinate within the 32-bit range overflows.
int32_t rect_edge_side(int32_t px, int32_t py, int32_t ax, int32_t ay, int32_t bx, int32_t by);
