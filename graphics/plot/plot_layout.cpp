// Plot layout, titles and the page grid.
#include "graphics/plot/plot_layout.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/runtime/front_end_services.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/plot/plot_snapshot.h"
#include "graphics/plot/plot_text.h"
#include "include/builtin_api.h"

// Turns grid settings, margins and position values into the window, region and clip box of one
// plot, then writes the title and subtitle around that window. plot_layout picks the plot's cell
// from a page counter that counts down, erases when a page starts unless the call forbids it, and
// converts margins with the character size kept here. plot_titles reads the windows, this size and
// plot_default_z, so it has to run after plot_layout.
float plot_character_size[3];

namespace {

float clamp_normal(float v) {
    if (v < 0.0f) return 0.0f;
    if (v > k_upper_clamp) return k_upper_clamp;
    return v;
}

std::string text_of(const StringDescriptor& s) {
    return s.length != 0 && s.text != nullptr ? std::string(s.text, s.length) : std::string();
}

}  // namespace

void plot_layout() {
    DeviceDescriptor* device = require_device();
    PlotState& s = plot_snapshot.state;
    AxisRecord* axes = plot_snapshot.axes;
    // Counts below 1 become 1, since they serve as divisors and moduli below.
    for (int32_t i = 1; i <= 3; ++i) s.multi[i] = std::max(s.multi[i], 1);
    const int32_t columns = s.multi[1], rows = s.multi[2], layers = s.multi[3];
    const int64_t cells = static_cast<int64_t>(columns) * rows * layers;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(cells, INT32_MAX));
    const bool no_erase = (plot_call_flags & PLOT_NO_ERASE) != 0;
    // The live counter holds the cells still free on the page; a value outside 1 to n starts a new
    // page. On a 2 by 2 grid a counter of 0 becomes 4 and is left at 3, so the next plot takes the
    // second cell.
    if (plot_state.multi[0] <= 0 || plot_state.multi[0] > n) {
        s.multi[0] = n;
        // A no-erase plot takes the first cell but leaves the live counter
        // alone, so that the next plain plot still starts a new page.
        if (!no_erase) {
            CoordContext erase_context = plot_context;
            erase_context.colour = s.background;
            erase_context.channel = s.channel;
            require_operation(device->operations.erase)(&erase_context);
            plot_state.multi[0] = n;
        }
    } else {
        s.multi[0] = plot_state.multi[0];
    }
    if (!no_erase) plot_state.multi[0] -= 1;

    if (s.character_size <= 0.0f) s.character_size = 1.0f;
    // Halved before the character sizes are worked out, so that margins shrink along with the text
    // on larger grids.
    if (columns > 2 || rows > 2) s.character_size *= 0.5f;
    const float width = static_cast<float>(device->drawing_size_x);
    const float height = static_cast<float>(device->drawing_size_y);
    plot_character_size[0] = static_cast<float>(device->character_width) * s.character_size / width;
    plot_character_size[1] = static_cast<float>(device->character_height) * s.character_size / height;
    plot_character_size[2] = 0.0f;
    const float* cs = plot_character_size;

    float values[6];
    int32_t count = 0;
    // An explicit position wins over the snapshot's position, and that over its region; equal
    // first and third values mark either as not set. With none of them count stays 0 and the page
    // grid decides.
    if (plot_keywords.position_given) {
        count = std::clamp(plot_keywords.position_count, 4, 6);
        std::copy(plot_keywords.position, plot_keywords.position + count, values);
    } else if (s.position[2] != s.position[0]) {
        count = 4;
        std::copy(s.position, s.position + 4, values);
    } else if (s.region[2] != s.region[0]) {
        count = 4;
        values[0] = s.region[0] + axes[0].margin[0] * cs[0];
        values[1] = s.region[1] + axes[1].margin[0] * cs[1];
        values[2] = s.region[2] - axes[0].margin[1] * cs[0];
        values[3] = s.region[3] - axes[1].margin[1] * cs[1];
    }
    if (count > 0) {
        if (plot_keywords.system == COORD_DEVICE_FLOAT) {
            values[0] /= width;
            values[2] /= width;
            values[1] /= height;
            values[3] /= height;
        }
        if (count < 5) values[4] = plot_default_z_given ? plot_default_z : 0.0f;
        if (count < 6) values[5] = plot_default_z_given ? plot_default_z : 1.0f;
        // The values run x0, y0, x1, y1, z0, z1, hence the uneven index pairs. The region is then
        // built outwards from the window by the margins.
        const int32_t ends[3][2] = {{0, 2}, {1, 3}, {4, 5}};
        for (int32_t i = 0; i < 3; ++i) {
            AxisRecord& axis = axes[i];
            axis.window[0] = values[ends[i][0]];
            axis.window[1] = values[ends[i][1]];
            axis.region[0] = axis.window[0] - axis.margin[0] * cs[i];
            axis.region[1] = axis.window[1] + axis.margin[1] * cs[i];
        }
    } else {
        const int32_t counts[3] = {columns, rows, layers};
        double start[3], cell[3];
        for (int32_t i = 0; i < 3; ++i) {
            const AxisRecord& axis = axes[i];
            start[i] = axis.outer_margin[0] * cs[i];
            // Outer margins come off the page once, before it is split: if they add up to 0.1 of
            // the width, each of 3 columns is 0.3 wide.
            cell[i] = (1.0 - (static_cast<double>(axis.outer_margin[0]) + axis.outer_margin[1]) * cs[i]) / counts[i];
        }
        // The cells already passed on this page. With 2 columns and 3 rows, p = 3 means column 1,
        // row 1 when filling along rows, but column 1, row 0 when filling down columns.
        const int32_t p = n - s.multi[0];
        int32_t column, row;
        if (s.multi[4] == 0) {
            column = p % columns;
            row = (p / columns) % rows;
        } else {
            row = p % rows;
            column = (p / rows) % columns;
        }
        const int32_t layer = static_cast<int32_t>(p / (static_cast<int64_t>(columns) * rows));
        start[0] += column * cell[0];
        // Row 0 is the top row while y grows upwards, so the row index is reversed.
        start[1] += (rows - row - 1) * cell[1];
        start[2] += layer * cell[2];
        // Only layers after the first have a nonzero z start, because the z character size is 0.
        // That start is added to plot_default_z, from which 2-D titles take their z.
        if (start[2] != 0.0)
            plot_default_z += static_cast<float>(start[2]);
        else
            start[2] = plot_default_z;
        for (int32_t i = 0; i < 3; ++i) {
            AxisRecord& axis = axes[i];
            const double e = i < 2 ? axis_epsilon : 0.0;
            axis.region[0] = static_cast<float>(start[i]);
            axis.region[1] = static_cast<float>(start[i] + cell[i]);
            axis.window[0] = static_cast<float>(axis.region[0] + axis.margin[0] * cs[i] + e);
            axis.window[1] = static_cast<float>(axis.region[1] - axis.margin[1] * cs[i] + e);
        }
    }
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t k = 0; k < 2; ++k) {
            axes[i].region[k] = clamp_normal(axes[i].region[k]);
            axes[i].window[k] = clamp_normal(axes[i].window[k]);
        }
    // Built from the clamped windows: low x, low y, high x, high y in device units, then the z
    // ends in thousandths.
    const int32_t clip[6] = {
        device_integer(axes[0].window[0] * width), device_integer(axes[1].window[0] * height),
        device_integer(axes[0].window[1] * width), device_integer(axes[1].window[1] * height),
        device_integer(axes[2].window[0] * 1000.0), device_integer(axes[2].window[1] * 1000.0),
    };
    std::copy(clip, clip + 6, s.clip);
    std::copy(clip, clip + 6, plot_state.clip);
}

void plot_titles(int32_t three_d) {
    const PlotState& s = plot_snapshot.state;
    const AxisRecord* axes = plot_snapshot.axes;
    // Titles lie outside the plot window, which the context clips to.
    CoordContext context = plot_context;
    context.clip = nullptr;
    context.thickness = s.character_thickness;
    TextAttributes attributes{s.font, three_d, s.character_size, 0.0f, 0.5f};
    const float height = plot_character_size[1];
    float position[3] = {0.5f * (axes[0].window[0] + axes[0].window[1]), 0.0f,
                         three_d ? 1.0f : plot_default_z};
    const std::string title = text_of(s.title);
    if (!title.empty()) {
        // Without line breaks the baseline sits 0.5 x 1.25 = 0.625 character heights above the
        // window; each break raises it by another 1.25 to make room.
        position[1] = (plot_text_line_breaks(title.c_str()) + k_title_lines) * height * k_title_step +
                      axes[1].window[1];
        attributes.size = s.character_size * k_title_size;
        draw_plot_text(position, &context, &attributes, title.c_str());
    }
    const std::string subtitle = text_of(s.subtitle);
    if (!subtitle.empty()) {
        position[1] = height * k_subtitle_lines + axes[1].window[0];
        const std::string x_title = text_of(axes[0].title);
        // Each line break in the x axis title pushes the subtitle one character height lower,
        // clear of the extra line.
        if (!x_title.empty()) position[1] -= plot_text_line_breaks(x_title.c_str()) * height;
        if (three_d) position[2] = 0.0f;
        // Undoes the enlargement that drawing a title leaves in the shared attributes.
        attributes.size = s.character_size;
        draw_plot_text(position, &context, &attributes, subtitle.c_str());
    }
}
