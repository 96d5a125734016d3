// The one door through which the plot layer draws and measures text: plot
// titles, tick labels and axis titles all pass here.
#pragma once

#include <cstdint>

#include "include/device.h"

// Draws the text (which may hold line breaks) at a position in normal
// coordinates (x, y, z); returns the widest line's width in normal units.
float draw_plot_text(const float* position, const CoordContext* context, const TextAttributes* attributes,
                     const char* text);

// The number of line breaks ("!C", not after a "!") in a text.
int32_t plot_text_line_breaks(const char* text);
