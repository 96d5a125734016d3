// PLOT, PLOT_IO, PLOT_OI, PLOT_OO, OPLOT and AXIS.
#include "graphics/plot/plot_builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "core/session/signals.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/point_lists.h"
#include "graphics/plot/axis_drawing.h"
#include "graphics/plot/axis_scaling.h"
#include "graphics/plot/plot_layout.h"
#include "graphics/plot/plot_snapshot.h"
#include "graphics/plot/plot_symbols.h"
#include "include/builtin_api.h"

// Runs the plotting procedures on a working copy of the graphics state. Phase 0 of
// plot_keyword_state copies the persistent records into plot_snapshot, argument processing writes
// keyword values into that copy, phase 1 builds plot_context over it, and phase 2 writes the axis
// mapping back. In between, plot_worker turns its arguments into private float arrays, settles the
// x range before the y range, then draws axes and data. These globals are shared by the
// procedures, so the phases must run in that order. A message that unwinds skips the write-back
// and leaves the stored axis mapping as it was.
PlotSnapshot plot_snapshot;
// Its axes point into plot_snapshot, so a scale computed by axis_setup is seen at once by the
// drawing that follows.
CoordContext plot_context;
// Reset by phase 0 before the KW_BIT keywords set their bits in it.
int32_t plot_call_flags = 0;
PlotKeywords plot_keywords;

// The minimum is inclusive and the maximum exclusive: with limits 0 and 10, the value 0 passes and
// 10 does not. NaN and infinities fail even when no limit was given.
bool passes_value_limits(double value, const ValueLimits& limits) {
    if (!std::isfinite(value)) return false;
    if (limits.minimum_given && value < limits.minimum) return false;
    if (limits.maximum_given && value >= limits.maximum) return false;
    return true;
}

namespace {

// A table row combines the callers that a keyword belongs to; the ArgumentRecord of each procedure
// names its own one.
constexpr uint16_t P = PLOT_CALLER_NEW, S = PLOT_CALLER_SURFACE, A = PLOT_CALLER_AXIS, O = PLOT_CALLER_OVERPLOT;

// The keyword table stores the addresses of these targets, so they must live as long as it does.
// Phase 1 reads back how many position values arrived.
KeywordArrayTarget clip_target = {plot_keywords.clip_box, 1, 6, 0};
KeywordArrayTarget position_target = {plot_keywords.position, 4, 6, 0};
struct AxisArrayTargets {
    KeywordArrayTarget margin, range, names, values;
};
AxisArrayTargets axis_targets[3];

// The x, y and z keywords of one axis field.
void add_axis_entries(std::vector<KeywordDescriptor>& table) {
    static const char* const letters[3] = {"X", "Y", "Z"};
    // A deque does not move its strings when it grows. In a vector the short names would be
    // relocated and the pointers already in the table would dangle.
    static std::deque<std::string> names;   // the keyword names live as long as the table
    constexpr uint16_t PAS = P | A | S;
    for (int32_t i = 0; i < 3; ++i) {
        // The addresses taken below lie in the snapshot, so a keyword changes this call's copy and
        // not axis_records.
        AxisRecord& axis = plot_snapshot.axes[i];
        AxisArrayTargets& t = axis_targets[i];
        t.margin = {axis.margin, 2, 2, 0};
        t.range = {axis.range, 2, 2, 0};
        t.names = {axis.tick_names, 1, AXIS_TICK_LIMIT, 0};
        t.values = {axis.tick_values, 1, AXIS_TICK_LIMIT, 0};
        auto name = [&](const char* field) {
            names.push_back(std::string(letters[i]) + field);
            return names.back().c_str();
        };
        table.push_back({name("CHARSIZE"), TYPE_FLOAT, PAS, 0, nullptr, &axis.character_size});
        table.push_back({name("GRIDSTYLE"), TYPE_INT32, PAS, 0, nullptr, &axis.grid_style});
        table.push_back({name("MARGIN"), TYPE_FLOAT, PAS, KW_ARRAY, nullptr, &t.margin});
        table.push_back({name("MINOR"), TYPE_INT32, PAS, 0, nullptr, &axis.minor});
        table.push_back({name("RANGE"), TYPE_FLOAT, PAS, KW_ARRAY, nullptr, &t.range});
        table.push_back({name("STYLE"), TYPE_INT32, PAS, 0, nullptr, &axis.style});
        table.push_back({name("THICK"), TYPE_FLOAT, PAS, 0, nullptr, &axis.thickness});
        table.push_back({name("TICKFORMAT"), TYPE_STRING, PAS, 0, nullptr, &axis.tick_format});
        table.push_back({name("TICKLEN"), TYPE_FLOAT, PAS, 0, nullptr, &axis.tick_length});
        table.push_back({name("TICKNAME"), TYPE_STRING, PAS, KW_ARRAY, nullptr, &t.names});
        table.push_back({name("TICKS"), TYPE_INT32, PAS, 0, nullptr, &axis.ticks});
        table.push_back({name("TICKV"), TYPE_FLOAT, PAS, KW_ARRAY, nullptr, &t.values});
        // The caller's variable is only noted here; axis_setup stores the tick values into it once
        // they are settled.
        table.push_back({name("TICK_GET"), TYPE_UNDEFINED, PAS, KW_BY_REFERENCE | KW_CLEAR, nullptr,
                         &plot_keywords.tick_output[i]});
        table.push_back({name("TITLE"), TYPE_STRING, PAS, 0, nullptr, &axis.title});
    }
}

// Collects the general entries and those of the three axes, sorts them by name and closes the
// table with a null name. A new entry can therefore be added at any place in the list.
std::vector<KeywordDescriptor> build_plot_keyword_table() {
    PlotState& s = plot_snapshot.state;
    PlotKeywords& k = plot_keywords;
    // A row ends with the flag that records that the keyword was given, if one is wanted, and the
    // destination. DATA, DEVICE and NORMAL share one destination and differ in the code they
    // store; XAXIS, YAXIS and ZAXIS share axis_value and are told apart by their flags.
    std::vector<KeywordDescriptor> table = {
        {"BACKGROUND", TYPE_INT32, P | S, 0, nullptr, &s.background},
        {"CHARSIZE", TYPE_FLOAT, P | A | S, 0, nullptr, &s.character_size},
        {"CHARTHICK", TYPE_FLOAT, P | A | S, 0, nullptr, &s.character_thickness},
        {"CLIP", TYPE_FLOAT, P | O | A | S, KW_ARRAY | KW_CLEAR, &k.clip_given, &clip_target},
        {"COLOR", TYPE_INT32, P | O | A | S, 0, nullptr, &s.color},
        {"DATA", TYPE_INT32, P | O | A | S, KW_SWITCH | COORD_DATA, nullptr, &k.system},
        {"DEVICE", TYPE_INT32, P | O | A | S, KW_SWITCH | COORD_DEVICE_FLOAT, nullptr, &k.system},
        {"FONT", TYPE_INT32, P | A | S, 0, nullptr, &s.font},
        {"LINESTYLE", TYPE_INT32, P | O | S, 0, nullptr, &s.line_style},
        {"MAX_VALUE", TYPE_DOUBLE, P | O | S, 0, &k.limits.maximum_given, &k.limits.maximum},
        {"MIN_VALUE", TYPE_DOUBLE, P | O | S, 0, &k.limits.minimum_given, &k.limits.minimum},
        {"NOCLIP", TYPE_INT32, P | O | A | S, KW_CLEAR, nullptr, &k.no_clip},
        {"NODATA", TYPE_INT32, P | S, KW_BIT | static_cast<int32_t>(PLOT_NO_DATA), nullptr, &plot_call_flags},
        {"NOERASE", TYPE_INT32, P | S, KW_BIT | static_cast<int32_t>(PLOT_NO_ERASE), nullptr, &plot_call_flags},
        {"NORMAL", TYPE_INT32, P | O | A | S, KW_SWITCH | COORD_NORMAL, nullptr, &k.system},
        {"NSUM", TYPE_INT32, P | O | S, 0, nullptr, &s.nsum},
        {"POLAR", TYPE_INT32, P | O, KW_BIT | static_cast<int32_t>(PLOT_POLAR), nullptr, &plot_call_flags},
        {"POSITION", TYPE_FLOAT, P | S, KW_ARRAY, &k.position_given, &position_target},
        {"PSYM", TYPE_INT32, P | O, 0, nullptr, &s.psym},
        {"SAVE", TYPE_INT32, A, KW_SWITCH | AXIS_SAVE, nullptr, &k.save_flags},
        {"SUBTITLE", TYPE_STRING, P | A | S, 0, nullptr, &s.subtitle},
        {"SYMSIZE", TYPE_FLOAT, P | O, 0, nullptr, &s.symbol_size},
        {"T3D", TYPE_INT32, P | O | A | S, 0, nullptr, &s.t3d},
        {"THICK", TYPE_FLOAT, P | O | S, 0, nullptr, &s.thickness},
        {"TICKLEN", TYPE_FLOAT, P | A | S, 0, nullptr, &s.tick_length},
        {"TITLE", TYPE_STRING, P | S, 0, nullptr, &s.title},
        {"XAXIS", TYPE_INT32, A, 0, &k.x_axis_given, &k.axis_value},
        {"XLOG", TYPE_INT32, P | A | S, 0, &k.x_log_given, &k.x_log},
        {"YAXIS", TYPE_INT32, A, 0, &k.y_axis_given, &k.axis_value},
        {"YLOG", TYPE_INT32, P | A | S, 0, &k.y_log_given, &k.y_log},
        {"YNOZERO", TYPE_INT32, P | A | S, 0, &k.y_no_zero_given, &k.y_no_zero},
        {"ZAXIS", TYPE_INT32, A, 0, &k.z_axis_given, &k.axis_value},
        {"ZVALUE", TYPE_FLOAT, P | O | A | S, 0, &plot_default_z_given, &plot_default_z},
    };
    add_axis_entries(table);
    // The end marker is added after sorting, as strcmp must not be handed its null name.
    std::sort(table.begin(), table.end(),
              [](const KeywordDescriptor& a, const KeywordDescriptor& b) { return std::strcmp(a.name, b.name) < 0; });
    table.push_back({nullptr, 0, 0, 0, nullptr, nullptr});
    return table;
}

// Runs body between phase 0 and the write-back or release; an unwinding
// message releases the clean-up mark and skips the write-back.
template <typename Body> void with_plot_state(int32_t new_plot, Body body) {
    plot_keyword_state(0, new_plot, 1);
    // Taken after phase 0 has pushed the mark, so it is the level at which that mark is on top.
    const int32_t level = cleanup_state.level;
    try {
        body();
    } catch (UnwindSignal&) {
        // The body may have released the mark itself before the message came; the comparison
        // avoids a second release, which would take a mark belonging to an outer call.
        if (cleanup_state.level == level) cleanup_stack(CLEANUP_RELEASE_MARK);
        throw;
    }
}

// The pointer must not be used after the guard that holds the array is gone.
float* new_float_vector(int32_t n, TemporaryGuard& held) {
    VariableRecord* t = nullptr;
    float* data = static_cast<float*>(make_array_data(TYPE_FLOAT, 1, &n, false, &t));
    held.hold(t);
    return data;
}

// A float copy of an array argument, held by the guard. Float data are
// copied too: a tick output (XTICK_GET=X) or a tick-label function may
// replace the variable while the plot is drawn.
const float* float_argument(VariableRecord* v, TemporaryGuard& held, int32_t* count) {
    if (!is_array(v)) raise_error_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
    require_numbers(v);
    // Conversion hands back the same variable when it is already float. Only then is a copy
    // needed, since a converted array is private to this call.
    VariableRecord* converted = convert_to_type(v, TYPE_FLOAT);
    if (converted != v) held.hold(converted);
    *count = converted->value.array.descriptor->element_count;
    const float* data = static_cast<const float*>(converted->value.array.descriptor->data);
    if (converted != v) return data;
    float* copy = new_float_vector(*count, held);
    std::copy(data, data + *count, copy);
    return copy;
}

// The minimum and maximum of the finite values, or false when none is.
bool finite_range(const float* v, int32_t n, float* low, float* high) {
    // The first finite value sets both ends, so the caller need not initialise them; when none is
    // found they are left untouched.
    bool found = false;
    for (int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) continue;
        if (!found || v[i] < *low) *low = v[i];
        if (!found || v[i] > *high) *high = v[i];
        found = true;
    }
    return found;
}

// Copies the bits so that the sign can be examined as an integer. Values with the sign bit clear,
// and -0 with 0x80000000, compare at or below 0x80000000; other negative values compare above it.
uint32_t float_bits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

// Built on the first call and reused, which works because the destinations are globals at fixed
// addresses.
KeywordDescriptor* plot_keyword_table() {
    static std::vector<KeywordDescriptor> table = build_plot_keyword_table();
    return table.data();
}

// Phase 0 opens a call, phase 1 follows argument processing and phase 2 closes the call with the
// write-back. Phase 0 pushes a clean-up mark that phase 2 releases, so a path that skips phase 2
// must release it itself.
void plot_keyword_state(int32_t phase, int32_t new_plot, int32_t open_window) {
    switch (phase) {
    case 0:
        plot_call_flags = plot_state.no_erase != 0 ? PLOT_NO_ERASE : 0;
        std::memcpy(static_cast<void*>(plot_snapshot.axes), axis_records, sizeof plot_snapshot.axes);
        arm_deferred_device_update();
        // Comes before plot_state is copied, so that anything the opening sets there is carried
        // into the snapshot.
        if (open_window) open_default_window_if_none();
        std::memcpy(static_cast<void*>(&plot_snapshot.state), &plot_state, sizeof plot_snapshot.state);
        // A new plot starts with linear x and y axes and z at 0. An overplot keeps the stored
        // types and scales, which is how its data land on the axes already drawn.
        if (new_plot) {
            plot_default_z = 0.0f;
            plot_snapshot.axes[AXIS_X].type = 0;
            plot_snapshot.axes[AXIS_Y].type = 0;
        }
        cleanup_stack(CLEANUP_PUSH_MARK);
        return;
    case 1:
        plot_keywords.position_count = position_target.count_received;
        init_coord_context(&plot_context, &plot_snapshot.state);
        // Axes are drawn with plain lines; draw_plot_data puts the caller's thickness and line
        // style in later.
        plot_context.thickness = 1.0f;
        plot_context.line_style = 0;
        for (int32_t i = 0; i < 3; ++i) plot_context.axes[i] = &plot_snapshot.axes[i];
        return;
    case 2:
        // Only the type, current range, scale, window and region go back. Titles, styles, tick
        // settings and other keyword values last for this one call.
        for (int32_t i = 0; i < 3; ++i) {
            const AxisRecord& from = plot_snapshot.axes[i];
            AxisRecord& to = axis_records[i];
            to.type = from.type;
            std::copy(from.crange, from.crange + 2, to.crange);
            std::copy(from.scale, from.scale + 2, to.scale);
            std::copy(from.window, from.window + 2, to.window);
            std::copy(from.region, from.region + 2, to.region);
        }
        cleanup_stack(CLEANUP_RELEASE_MARK);
        return;
    default:
        return;
    }
}

// The results point into y, so y must outlive them. Only points whose x lies between the ends of
// x_range, in either order, and whose y passes the value limits are compared.
void data_y_range(const float* y, const float* x, int32_t n, const float* x_range, const float** minimum,
                  const float** maximum) {
    *minimum = *maximum = nullptr;
    // Compared, not multiplied: an infinite range end must not make 0 x inf.
    // (A NaN end selects nothing out, as the product never exceeded 0.)
    const bool bounded = !std::isnan(x_range[0]) && !std::isnan(x_range[1]);
    const double low = std::fmin(x_range[0], x_range[1]), high = std::fmax(x_range[0], x_range[1]);
    for (int32_t i = 0; i < n; ++i) {
        // Without x values the index takes their place, as it does when the data are drawn.
        const double xi = x != nullptr ? x[i] : i;
        if (!std::isfinite(xi)) continue;
        if (bounded && (xi < low || xi > high)) continue;
        if (!passes_value_limits(y[i], plot_keywords.limits)) continue;
        if (*minimum == nullptr || y[i] < **minimum) *minimum = &y[i];
        if (*maximum == nullptr || y[i] > **maximum) *maximum = &y[i];
    }
    // When no point qualifies, the first finite y stands for both ends, so a plot whose points are
    // all excluded still gets axes. Only data without a finite value are an error.
    if (*minimum != nullptr) return;
    for (int32_t i = 0; i < n; ++i)
        if (std::isfinite(y[i])) {
            *minimum = *maximum = &y[i];
            return;
        }
    raise_error(MC_TOO_FEW_POINTS, MSG_ERROR);
}

// The angle is in radians. The value limits are tested on the angle and not on the radius, since
// the angle is the last argument of a polar plot.
void polar_to_xy(const float* radius, const float* angle, float* x, float* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double theta = angle[i], r = radius[i];
        const ValueLimits& limits = plot_keywords.limits;
        if ((limits.maximum_given && theta >= limits.maximum) || (limits.minimum_given && theta < limits.minimum)) {
            // A rejected point keeps its angle as y: it fails the same limits again in
            // draw_plot_data and is treated there as missing.
            x[i] = 0.0f;
            y[i] = static_cast<float>(theta);
        } else {
            x[i] = static_cast<float>(r * std::cos(theta));
            y[i] = static_cast<float>(r * std::sin(theta));
        }
    }
}

// Walks the data in groups of nsum points, reduces a group to its mean and joins or marks the
// results. A missing point ends the current line, and the next valid one starts a new line instead
// of bridging the gap.
void draw_plot_data(const float* x, const float* y, int32_t n) {
    const PlotState& s = plot_snapshot.state;
    // Zero and negative values of nsum mean no averaging.
    const int32_t group = std::max(s.nsum, 1);
    const double symbol_size = symbol_size_normal(s.symbol_size);
    plot_context.thickness = s.thickness;
    plot_context.line_style = s.line_style;
    const AxisRecord& z_axis = plot_snapshot.axes[AXIS_Z];
    const float z_factor = z_axis.scale[1] != 0.0f ? z_axis.scale[1] : 1.0f;
    // Points are drawn in data coordinates, so the z value is taken back through the z scale; a
    // zero factor is replaced by 1 to avoid dividing by it.
    const float z = (plot_default_z - z_axis.scale[0]) / z_factor;
    const bool x_log = axis_is_logarithmic(&plot_snapshot.axes[AXIS_X]);
    const bool y_log = axis_is_logarithmic(&plot_snapshot.axes[AXIS_Y]);
    const ValueLimits limits = plot_keywords.limits;
    const int32_t code = s.psym;

    bool in_line = false;
    float previous[4] = {0.0f, 0.0f, z, 1.0f};   // the last valid point, or the pen of a step line
    double previous_x = 0.0, previous_y = 0.0;   // the histogram's previous point
    int64_t groups = 0;
    for (int32_t i = 0; i < n; i += group, ++groups) {
        // An interrupt stops the drawing by leaving the loop, not by unwinding, so the caller
        // still writes the axis mapping back. It is polled at the first group and then after each
        // 4096.
        if (groups % 4096 == 0 && poll_interrupt(0)) break;
        // The last group may be shorter: 10 points in groups of 4 give 4, 4 and 2.
        const int32_t m = std::min(group, n - i);
        double px = 0.0, py = 0.0;
        bool missing;
        if (m == 1) {
            px = x != nullptr ? x[i] : i;
            py = y[i];
            missing = !passes_value_limits(py, limits) || !std::isfinite(px);
        } else {
            double sx = 0.0, sy = 0.0;
            int32_t survivors = 0;
            for (int32_t j = i; j < i + m; ++j) {
                double xj = x != nullptr ? x[j] : j, yj = y[j];
                if (!passes_value_limits(yj, limits) || !std::isfinite(xj)) continue;
                // On a logarithmic axis the mean is taken over logarithms: 10 and 1000 average to
                // 100. Values that are not positive have none and drop out of the group; the group
                // is missing only when no member is left.
                if (x_log) {
                    if (xj <= 0.0) continue;
                    xj = std::log(xj);
                }
                if (y_log) {
                    if (yj <= 0.0) continue;
                    yj = std::log(yj);
                }
                sx += xj;
                sy += yj;
                ++survivors;
            }
            missing = survivors == 0;
            if (!missing) {
                px = sx / survivors;
                py = sy / survivors;
                if (x_log) px = std::exp(px);
                if (y_log) py = std::exp(py);
            }
        }
        const float point[4] = {static_cast<float>(px), static_cast<float>(py), z, 1.0f};
        if (code == SYMBOL_HISTOGRAM) {
            // A step lies half way between neighbouring x values. From (0,1) to (1,3) the pen goes
            // right to (0.5,1), up to (0.5,3) and right to (1,3).
            double middle = px;
            if (groups > 0) {
                middle = 0.5 * (px + previous_x);
                // Replaces the previous x by the half-way point, from which a line restarting
                // after a gap begins; the end of the loop body sets it to px again.
                previous_x = middle;
                // The level run up to the step is drawn before the missing test, so the last valid
                // value keeps its half step before a gap.
                if (in_line) {
                    const float corner[4] = {static_cast<float>(middle), static_cast<float>(previous_y), z, 1.0f};
                    draw_polyline(previous, corner, &plot_context, COORD_DATA);
                    std::copy(corner, corner + 4, previous);
                }
            }
            if (missing) {
                in_line = false;
                previous_x = px;
                continue;
            }
            if (!in_line) {
                const float begin[4] = {static_cast<float>(groups > 0 ? previous_x : px), point[1], z, 1.0f};
                std::copy(begin, begin + 4, previous);
                in_line = true;
            } else {
                const float riser[4] = {static_cast<float>(middle), point[1], z, 1.0f};
                draw_polyline(previous, riser, &plot_context, COORD_DATA);
                draw_polyline(riser, point, &plot_context, COORD_DATA);
                std::copy(point, point + 4, previous);
            }
            previous_x = px;
            previous_y = py;
            continue;
        }
        if (missing) {
            in_line = false;
            continue;
        }
        // Code 0 draws lines only, a positive code symbols only, and a negative one both.
        if (code != 0) draw_plot_symbol(point, code, symbol_size, COORD_DATA, &plot_context);
        if (code <= 0) {
            // The first point after a gap only becomes the start of the next segment.
            if (in_line) draw_polyline(previous, point, &plot_context, COORD_DATA);
            std::copy(point, point + 4, previous);
            in_line = true;
        }
    }
}

// One routine serves the four PLOT forms and OPLOT. x_log and y_log are the defaults of the form
// called; with new_plot zero they are not used, and layout, titles and axes are skipped.
void plot_worker(int32_t argc, VariableRecord** argv, const char* keywords, int32_t x_log, int32_t y_log,
                 int32_t new_plot) {
    with_plot_state(new_plot, [&] {
        VariableRecord* positional[MAX_CALL_ARGUMENTS];
        ArgumentRecord record{argc,       argv, keywords, plot_keyword_table(),
                              positional, new_plot ? PLOT_CALLER_NEW : PLOT_CALLER_OVERPLOT};
        const int32_t count = process_arguments(&record);
        if (count < 1 || count > 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
        // Must follow argument processing, because the context is built from the snapshot that the
        // keywords have just changed.
        plot_keyword_state(1, new_plot, 1);
        TemporaryGuard held;
        const float* x = nullptr;
        int32_t x_count = 0, n = 0;
        // A single argument is y against its index; two are x and y, or radius and angle. A polar
        // plot cannot do without the radius.
        if (count == 2)
            x = float_argument(positional[0], held, &x_count);
        else if (plot_call_flags & PLOT_POLAR)
            raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
        const float* y = float_argument(positional[count - 1], held, &n);
        // Of two arrays of different length the shorter decides: 10 x values and 8 y values plot 8
        // points.
        if (x != nullptr) n = std::min(n, x_count);
        if (plot_call_flags & PLOT_POLAR) {
            float* px = new_float_vector(n, held);
            float* py = new_float_vector(n, held);
            polar_to_xy(x, y, px, py, n);
            x = px;
            y = py;
        }
        AxisRecord* ax = &plot_snapshot.axes[AXIS_X];
        AxisRecord* ay = &plot_snapshot.axes[AXIS_Y];
        if (new_plot) {
            // The keyword overrides the form called, so PLOT_OO with XLOG=0 has a linear x axis.
            // Only the lowest bit counts.
            if (plot_keywords.x_log_given) x_log = plot_keywords.x_log & 1;
            if (plot_keywords.y_log_given) y_log = plot_keywords.y_log & 1;
            ax->type = x_log ? 1 : 0;
            ay->type = y_log ? 1 : 0;
            plot_layout();
            plot_titles(0);
            std::copy(ax->range, ax->range + 2, ax->crange);
            std::copy(ay->range, ay->range + 2, ay->crange);
            // Equal range ends mean that no range was set and the data choose it; without x values
            // five points run from 0 to 4.
            if (ax->range[0] == ax->range[1]) {
                if (x != nullptr) {
                    if (!finite_range(x, n, &ax->crange[0], &ax->crange[1])) raise_error(MC_TOO_FEW_POINTS, MSG_ERROR);
                } else {
                    ax->crange[0] = 0.0f;
                    ax->crange[1] = static_cast<float>(n - 1);
                }
            }
            if (plot_keywords.y_no_zero_given) {
                if (plot_keywords.y_no_zero)
                    ay->style |= AXIS_NO_ZERO;
                else
                    ay->style &= ~AXIS_NO_ZERO;
            }
            // Must come after the x range is chosen and before axis_setup handles x. data_y_range
            // compares x values with ax->crange in data units, and axis_setup replaces those by
            // exponents on a logarithmic axis.
            if (ay->range[0] == ay->range[1]) {
                const float* low = nullptr;
                const float* high = nullptr;
                data_y_range(y, x, n, ax->crange, &low, &high);
                ay->crange[0] = *low;
                ay->crange[1] = *high;
                // Positive data on a linear axis are shown from zero: 3 to 10 becomes 0 to 10. The
                // bit test fails for negative minimums, which keep their own start.
                if (!y_log && !(ay->style & AXIS_NO_ZERO) && ay->range[0] == 0.0f && float_bits(*low) <= 0x80000000u &&
                    !(ay->style & AXIS_EXACT))
                    ay->crange[0] = 0.0f;
            }
            // Runs even when the axis is not drawn, because the data need its scale.
            axis_setup(ax, AXIS_X, 0);
            if (!(ax->style & AXIS_NONE)) {
                draw_axis(ax, SIDE_BOTTOM, 1);
                // The far side of the box repeats the ticks without labels or title.
                if (!(ax->style & AXIS_NO_BOX)) draw_axis(ax, SIDE_TOP, 0);
            }
            axis_setup(ay, AXIS_Y, 0);
            if (!(ay->style & AXIS_NONE)) {
                draw_axis(ay, SIDE_LEFT, 1);
                if (!(ay->style & AXIS_NO_BOX)) draw_axis(ay, SIDE_RIGHT, 0);
            }
        }
        // Set once the axes are done, so that the clip box applies to the data alone.
        set_device_clip(plot_keywords.no_clip, plot_keywords.clip_given, plot_keywords.clip_box, plot_keywords.system,
                        &plot_context);
        if (!(plot_call_flags & PLOT_NO_DATA)) draw_plot_data(x, y, n);
        // The last step inside the body, so an error anywhere above leaves the stored mapping
        // unchanged.
        plot_keyword_state(2, new_plot, 1);
    });
}

VariableRecord* plot_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    plot_worker(argc, argv, keywords, 0, 0, 1);
    return nullptr;
}
// The three trailing arguments of plot_worker are x_log, y_log and new_plot; the other forms
// differ only in these.
VariableRecord* plot_log_y_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    plot_worker(argc, argv, keywords, 0, 1, 1);
    return nullptr;
}
VariableRecord* plot_log_x_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    plot_worker(argc, argv, keywords, 1, 0, 1);
    return nullptr;
}
VariableRecord* plot_log_log_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    plot_worker(argc, argv, keywords, 1, 1, 1);
    return nullptr;
}
// Draws on the existing axes: the stored types, ranges and scales stay in force.
VariableRecord* overplot_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    plot_worker(argc, argv, keywords, 0, 0, 0);
    return nullptr;
}

// Adds one axis to an existing plot, either at a window side or through a given position. The
// stored types and mapping are the starting point, and the result is kept only when SAVE asks for
// it.
VariableRecord* axis_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    with_plot_state(0, [&] {
        VariableRecord* positional[MAX_CALL_ARGUMENTS];
        ArgumentRecord record{argc, argv, keywords, plot_keyword_table(), positional, PLOT_CALLER_AXIS};
        const int32_t count = process_arguments(&record);
        if (count > 3) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
        plot_keyword_state(1, 0, 1);
        PlotState& s = plot_snapshot.state;
        AxisRecord* axes = plot_snapshot.axes;
        if (plot_keywords.x_log_given) axes[AXIS_X].type = plot_keywords.x_log & 1;
        if (plot_keywords.y_log_given) axes[AXIS_Y].type = plot_keywords.y_log & 1;
        float position[3] = {0.0f, 0.0f, plot_default_z};
        for (int32_t i = 0; i < count; ++i) position[i] = static_cast<float>(scalar_as_double(positional[i]));
        plot_context.clip = nullptr;
        if (count > 0) {
            CoordPoint p{{position[0], position[1], position[2], 1.0f}};
            // The position is converted through the existing mapping, before axis_setup below
            // gives the new axis its own scale.
            convert_coordinates(&p, plot_keywords.system, &p, COORD_NORMAL, &plot_context);
            std::copy(p.f, p.f + 3, position);
        }
        if (s.character_size <= 0.0f) s.character_size = 1.0f;
        // More than two plots in either direction of the page halve the characters.
        if (s.multi[1] > 2 || s.multi[2] > 2) s.character_size *= 0.5f;
        int32_t a, side;
        // YAXIS is tested before ZAXIS, and x is the default. YAXIS=1 gives side 3, ZAXIS=2 side 6
        // and XAXIS=1 side 2.
        if (plot_keywords.y_axis_given) {
            a = AXIS_Y;
            side = 1 + 2 * (plot_keywords.axis_value & 1);
        } else if (plot_keywords.z_axis_given) {
            a = AXIS_Z;
            side = 4 + (plot_keywords.axis_value & 3);
        } else {
            a = AXIS_X;
            side = 2 * (plot_keywords.axis_value & 1);
        }
        // Collapsing the other two windows to the position makes both of their ends the same
        // point, so the line passes through it whichever side was chosen.
        if (count > 0)
            for (int32_t o = 0; o < 3; ++o)
                if (o != a) axes[o].window[0] = axes[o].window[1] = position[o];
        AxisRecord* axis = &axes[a];
        // A given range wins. Otherwise the current range is reused, and on a logarithmic axis its
        // exponents are turned back into values first, since axis_setup takes logarithms again: 0
        // to 3 becomes 1 to 1000.
        if (axis->range[0] != axis->range[1]) {
            std::copy(axis->range, axis->range + 2, axis->crange);
        } else if (axis_is_logarithmic(axis)) {
            axis->crange[0] = static_cast<float>(std::pow(10.0, axis->crange[0]));
            axis->crange[1] = static_cast<float>(std::pow(10.0, axis->crange[1]));
        }
        axis_setup(axis, a, 1);
        draw_axis(axis, side, 1);
        // The windows collapsed for a position are restored before the write-back; otherwise later
        // plots would find the other axes without any extent.
        if (plot_keywords.save_flags & AXIS_SAVE) {
            for (int32_t o = 0; o < 3; ++o)
                if (o != a) std::copy(axis_records[o].window, axis_records[o].window + 2, axes[o].window);
            plot_keyword_state(2, 0, 1);
        } else {
            // Without SAVE nothing is written back, but the mark pushed by phase 0 still has to be
            // released.
            cleanup_stack(CLEANUP_RELEASE_MARK);
        }
    });
    return nullptr;
}

namespace {
// The two numbers after a name are the smallest and largest argument counts, matching the checks
// in the procedures; AXIS may be called without a position.
const BuiltinEntry procedures[] = {
    {plot_builtin, "PLOT", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {plot_log_y_builtin, "PLOT_IO", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {plot_log_x_builtin, "PLOT_OI", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {plot_log_log_builtin, "PLOT_OO", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {overplot_builtin, "OPLOT", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {axis_builtin, "AXIS", 0, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

// The count must be changed together with the rows above.
const BuiltinTable plot_builtin_procedures = {procedures, 6};
