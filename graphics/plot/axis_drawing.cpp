// Axis lines, ticks, labels and titles.
#include "graphics/plot/axis_drawing.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/point_lists.h"
#include "graphics/plot/plot_snapshot.h"
#include "graphics/plot/plot_text.h"
#include "graphics/text/stroke_text.h"

namespace {

// Draws one axis in normal coordinates, taking its geometry from the table row of the requested
// side. Tick values pass through the axis' scale to positions along the line. Major ticks and
// their labels come first, then minor ticks, then the title, because the title is pushed out by
// the widest label drawn. The tick values, names, count and scale must already be settled by
// axis_setup, and plot_context.axes must point at records whose windows are set. The persistent
// axis_records are read only when a window has been collapsed to a point.
struct AxisSideRow {
    int8_t along;             // the axis the line runs along
    int8_t across;            // the axis ticks and labels are offset along
    // For side 2 this is {0,1}, {1,1}, {0,0}: x runs from its low to its high window end while y
    // stays at the high end.
    int8_t ends[3][2];        // per x, y, z: the window end of the start and of the end point
    int8_t direction;         // ticks point this way along the across axis
    int8_t text_axes;
    // The fraction of the text lying before the anchor: 0 starts there, 0.5 centres on it, 1 ends
    // there.
    float label_alignment;
    float label_offset;       // character sizes along the across axis
    float title_offset;
    int8_t title_width_factor;   // per widest label; negative: also back once per line break
    float title_orientation;
    float title_alignment;
};

const AxisSideRow side_rows[8] = {
    {0, 1, {{0, 1}, {0, 0}, {0, 0}}, 1, 0, 0.5f, -1.5f, -1.25f, 0, 0.0f, 0.5f},
    {1, 0, {{0, 0}, {0, 1}, {0, 0}}, 1, 0, 1.0f, -0.5f, -1.0f, -1, 90.0f, 0.5f},
    {0, 1, {{0, 1}, {1, 1}, {0, 0}}, -1, 0, 0.5f, 0.5f, 1.5f, 0, 0.0f, 0.5f},
    {1, 0, {{1, 1}, {0, 1}, {0, 0}}, -1, 0, 0.0f, 0.5f, 2.5f, 1, 90.0f, 0.5f},
    {2, 0, {{1, 1}, {0, 0}, {0, 1}}, -1, 0, 0.0f, 0.5f, 2.5f, 1, 90.0f, 0.5f},
    {2, 0, {{0, 0}, {0, 0}, {0, 1}}, 1, 0, 1.0f, -0.5f, -1.0f, -1, 90.0f, 0.5f},
    {2, 0, {{0, 0}, {1, 1}, {0, 1}}, 1, 0, 1.0f, -0.5f, -1.0f, -1, 90.0f, 0.5f},
    {2, 0, {{1, 1}, {1, 1}, {0, 1}}, -1, 0, 0.0f, 0.5f, 2.5f, 1, 90.0f, 0.5f},
};

// The axis along which a text of the text axes code runs and the one along
// which its lines advance.
const int8_t text_axis_pairs[8][2] = {{0, 1}, {1, 2}, {0, 2}, {1, 0}, {2, 1}, {2, 0}, {0, 1}, {0, 1}};

// Copies by length, so the text needs no terminator; a zero length or a null pointer gives an
// empty string.
std::string text_of(const StringDescriptor& s) {
    return s.length != 0 && s.text != nullptr ? std::string(s.text, s.length) : std::string();
}

void segment(const float* a, const float* b, const CoordContext* context) {
    draw_polyline(a, b, context, COORD_NORMAL);
}

}  // namespace

// The side picks the row, and signed offsets along the across axis place ticks, labels and title.
// With with_labels zero the line and ticks are still drawn but labels and title are left out, as
// on the far sides of a plot box.
void draw_axis(AxisRecord* axis, int32_t side, int32_t with_labels) {
    const DeviceDescriptor* device = require_device();
    const AxisSideRow& row = side_rows[side & 7];
    const PlotState& state = plot_snapshot.state;
    CoordContext context = plot_context;
    // Only this local copy loses its clip box. Outward ticks, labels and the title lie outside the
    // data window and would be cut by it.
    context.clip = nullptr;
    const float factor = axis->character_size > 0.0f ? axis->character_size : 1.0f;
    // The axis' own size multiplies the general one, and a size that is not positive counts as 1:
    // 2 and 1.5 give 3, 2 and 0 give 2.
    const float size = factor * (state.character_size > 0.0f ? state.character_size : 1.0f);
    TextAttributes text{state.font, row.text_axes, size, 0.0f, row.label_alignment};
    // Character sizes in normal units on each axis for this text axes code.
    float character[3] = {0.0f, 0.0f, 0.0f};
    const int8_t run = text_axis_pairs[row.text_axes & 7][0], advance = text_axis_pairs[row.text_axes & 7][1];
    // Only y is measured against the page height; x and z both use the width. A character 10 units
    // wide on a page of 1000 is 0.01.
    auto extent_of = [&](int32_t a) -> float {
        return a == 1 ? static_cast<float>(device->drawing_size_y) : static_cast<float>(device->drawing_size_x);
    };
    character[run] = static_cast<float>(device->character_width) * size / extent_of(run);
    character[advance] = static_cast<float>(device->character_height) * size / extent_of(advance);

    AxisRecord* const* axes = plot_context.axes;
    float start[4], end[4];
    for (int32_t i = 0; i < 3; ++i) {
        start[i] = axes[i]->window[row.ends[i][0]];
        end[i] = axes[i]->window[row.ends[i][1]];
    }
    start[3] = end[3] = 1.0f;
    if (axis->thickness > 0.0f) context.thickness = axis->thickness;
    segment(start, end, &context);

    const AxisRecord* across = axes[row.across];
    float extent = across->window[1] - across->window[0];
    // AXIS called with a position collapses the other windows to that point, which leaves no
    // extent to scale ticks by, so the stored window supplies it.
    if (extent == 0.0f) extent = axis_records[row.across].window[1] - axis_records[row.across].window[0];
    const double t = axis->tick_length != 0.0f ? axis->tick_length : state.tick_length;
    const double major = row.direction * extent * t;
    // With an extent of 0.8, direction -1 and t of 0.02 the major tick is -0.016 and the minor
    // -0.008. Grid lines would make half-length minors far too long, so those get a fixed short
    // length.
    const double minor_length = t < k_grid ? major * 0.5 : extent * row.direction * k_minor;
    double label_offset = row.label_offset * character[row.across];
    // The product is positive when tick and label lie on the same side, as with a negative tick
    // length on the bottom axis; the label then starts beyond the tick's tip. Inward ticks leave
    // it where it was.
    if (row.label_offset * t * row.direction >= 0.0) label_offset += major;

    const bool logarithmic = axis_is_logarithmic(axis);
    const int32_t count = std::max(axis->ticks, 0);
    // A count of n intervals has n + 1 ticks. The spare element lets the minor loop read
    // positions[1] even when the count is 0.
    std::vector<double> positions(static_cast<size_t>(count) + 2);
    for (int32_t i = 0; i <= count; ++i) {
        double v = axis->tick_values[i];
        // The scale of a logarithmic axis maps exponents, so the logarithm comes first; a value
        // that is not positive becomes exponent -12.
        if (logarithmic) v = std::log10(v > 0.0 ? v : k_zero);
        positions[static_cast<size_t>(i)] = axis->scale[0] + axis->scale[1] * v;
    }
    if (count == 0) positions[1] = positions[0];
    // The tolerance keeps end ticks that rounding has pushed slightly outside; min and max allow
    // for a window that runs backwards.
    const double low = std::min(start[row.along], end[row.along]) - k_end;
    const double high = std::max(start[row.along], end[row.along]) + k_end;

    CoordContext label_context = context;
    label_context.thickness = state.character_thickness;
    float widest = 0.0f;
    for (int32_t i = 0; i <= count; ++i) {
        const double p = positions[static_cast<size_t>(i)];
        // Written as a negated test so that a NaN position is skipped too.
        if (!(p >= low && p <= high)) continue;
        float a[4] = {start[0], start[1], start[2], 1.0f};
        a[row.along] = static_cast<float>(p);
        float b[4] = {a[0], a[1], a[2], 1.0f};
        b[row.across] = static_cast<float>(a[row.across] + major);
        context.line_style = axis->grid_style;
        segment(a, b, &context);
        // The grid style belongs to major ticks alone; the minor ticks below share this context
        // and must be solid.
        context.line_style = 0;
        if (!with_labels || axis->tick_names[i].length == 0) continue;
        float q[3] = {a[0], a[1], a[2]};
        q[row.across] = static_cast<float>(q[row.across] + label_offset);
        if (row.along == 1) {
            const double h = character[1];
            const double y = q[1] + k_center * h;
            const double top = end[1] + k_top * h;
            // With h = 0.02 and the axis from 0.1 to 0.9, a label at 0.9 moves down to 0.893,
            // while one at 0.1 would go to 0.093 and is held at 0.1.
            q[1] = static_cast<float>(std::max<double>(start[1], std::min(y, top)));
        }
        const std::string label = text_of(axis->tick_names[i]);
        if (row.along == 0 && run == 0) {
            // A label along the x axis is kept on the page: one at either
            // end of the axis would otherwise be cut at the page's edge.
            const double w = text_width(&label_context, &text, label.c_str());
            // A centred label 0.06 wide at 0.98 covers 0.95 to 1.01 and is moved to 0.97. One as
            // wide as the page cannot fit and stays put.
            const double left = q[0] - text.alignment * w, right = left + w;
            if (w < 1.0 && left < 0.0) q[0] = static_cast<float>(q[0] - left);
            if (w < 1.0 && right > 1.0) q[0] = static_cast<float>(q[0] - (right - 1.0));
        }
        widest = std::max(widest, draw_plot_text(q, &label_context, &text, label.c_str()));
    }

    // More minor marks than this in one interval could never be told apart;
    // a count of a billion would only keep the plot from ending.
    constexpr int32_t minor_limit = 1000;
    const int32_t minor = std::min(axis->minor, minor_limit);
    if (minor > 0) {
        // Intervals -1 and count are the stretches before the first and after the last tick,
        // extrapolated from their neighbours. An exact range can begin or end between ticks, and
        // its minor marks there would otherwise be missing.
        for (int32_t j = -1; j <= count; ++j) {
            double base, interval;
            if (j == -1) {
                interval = positions[1] - positions[0];
                base = positions[0] - interval;
            } else {
                interval = j < count ? positions[static_cast<size_t>(j) + 1] - positions[static_cast<size_t>(j)]
                                     : positions[static_cast<size_t>(count)] - positions[static_cast<size_t>(count > 0 ? count - 1 : 0)];
                base = positions[static_cast<size_t>(j)];
            }
            for (int32_t k = 1; k < minor; ++k) {
                double p;
                // Nine minors on a logarithmic axis mark 2 to 9 times the tick value, so k = 1 to
                // 8 after a tick at 10 gives 20 to 90. Before the first tick a tenth of its value
                // is used.
                if (logarithmic && minor == 9) {
                    const double value = j == -1 ? axis->tick_values[0] * 0.1 : axis->tick_values[j];
                    const double product = (k + 1) * value;
                    p = axis->scale[0] + axis->scale[1] * (product > 0.0 ? std::log10(product) : -6.0);
                } else {
                    // A minor count of 4 between 0.2 and 0.4 draws three marks, at 0.25, 0.3 and
                    // 0.35.
                    p = base + static_cast<double>(k) / minor * interval;
                }
                if (!(p > low && p < high)) continue;
                float a[4] = {start[0], start[1], start[2], 1.0f};
                a[row.along] = static_cast<float>(p);
                float b[4] = {a[0], a[1], a[2], 1.0f};
                b[row.across] = static_cast<float>(a[row.across] + minor_length);
                segment(a, b, &context);
            }
        }
    }

    const std::string title = text_of(axis->title);
    if (with_labels && !title.empty()) {
        float q[3];
        for (int32_t i = 0; i < 3; ++i) q[i] = 0.5f * (start[i] + end[i]);
        // On the left side with characters 0.01 wide and a widest label of 0.04, this is -0.01 -
        // 0.005 - 0.04 = -0.055, clear of the labels.
        double offset = row.title_offset * character[row.across] + label_offset + row.title_width_factor * widest;
        if (row.title_width_factor < 0)
            offset -= plot_text_line_breaks(title.c_str()) * static_cast<double>(character[row.along]);
        TextAttributes title_text{state.font, row.text_axes, size, row.title_orientation, row.title_alignment};
        // On such a device the title is turned the other way, 90 becoming -90, and shifted by one
        // character to compensate.
        if (title_text.orientation != 0.0f && !(device->capabilities & DEVICE_ROTATES_TEXT) && state.font >= 0) {
            title_text.orientation = -title_text.orientation;
            offset += character[row.across] * k_flip;
        }
        q[row.across] = static_cast<float>(q[row.across] + offset);
        draw_plot_text(q, &label_context, &title_text, title.c_str());
    }
}
