// XYOUTS: strings at positions, or at the current text position.
#include "graphics/text/text_builtins.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/runtime/graphics_state.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/point_lists.h"
#include "graphics/text/stroke_text.h"
#include "include/builtin_api.h"

// Draws one or more strings in a single call. Defaults from the plot state are put into the shared
// keyword record and context before the arguments are processed, then both are copied to locals
// for the rest of the call. Each string either has its x and y converted to normal coordinates and
// stored in text_position, or starts where text_position already stands; after drawing, that
// position moves along the text, so a later call without coordinates carries on from there.
VariableRecord* draw_text_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    point_keywords.font = plot_state.font;
    point_keywords.size = plot_state.character_size;
    point_keywords.no_clip = 1;
    point_keywords.input_system = COORD_DATA;
    arm_deferred_device_update();
    DeviceDescriptor* device = require_device();
    open_default_window_if_none();
    init_coord_context(&point_context, &plot_state);
    point_context.thickness = plot_state.character_thickness;
    point_keywords.z = plot_default_z;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, point_table, positional, POINTS_TEXT};
    const int32_t count = process_arguments(&record);
    const PointKeywords k = point_keywords;
    CoordContext context = point_context;
    TemporaryGuard held;
    ColourVector colours;
    apply_colour_keyword(&context, k.colour, &colours);
    held.hold(colours.converted);
    apply_clip_keywords(&context, k.t3d, k.t3d_given, k.no_clip, k.clip_given, k.clip_box, k.input_system);
    // One argument is the text alone and three are x, y and text; two would give coordinates with
    // nothing to draw.
    if (count == 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);

    TextAttributes attributes{k.font, k.text_axes, k.size == 0.0f ? 1.0f : k.size, k.orientation, k.alignment};
    const bool positioned = count >= 3;
    VariableRecord* text_argument = positional[positioned ? 2 : 0];
    // A converted copy is held; the caller's argument is never released here.
    auto converted = [&](VariableRecord* v, int32_t type) {
        VariableRecord* c = convert_to_type(v, type);
        return c == v ? c : held.hold(c);
    };
    VariableRecord* texts = converted(text_argument, TYPE_STRING);
    const ElementView strings = element_view(texts, false);
    int32_t n = strings.count;
    ElementView xs{}, ys{};
    if (positioned) {
        xs = element_view(converted(positional[0], TYPE_FLOAT), true);
        ys = element_view(converted(positional[1], TYPE_FLOAT), true);
        // Scalars apply to every string; arrays cut the count to the shortest.
        if (xs.is_array) n = std::min(n, xs.count);
        // With 5 strings, 3 x values and a scalar y, n becomes 3 and the last two strings are not
        // drawn.
        if (ys.is_array) n = std::min(n, ys.count);
        if (!strings.is_array && (xs.is_array || ys.is_array)) n = 1;
    }
    // Checked against the reduced n and before the loop, so a short colour array stops the call
    // before any string is drawn.
    if (colours.colours != nullptr && colours.count < n) raise_error_var(MC_TOO_FEW_ELEMENTS, k.colour, MSG_ERROR);

    double dx = 1.0, dy = 0.0;
    // The sine is scaled by the aspect ratio because the step is taken in normal units: at 30
    // degrees with a ratio of 1.2, dx is about 0.87 and dy is 0.6.
    if (attributes.orientation != 0.0f) {
        const double theta = attributes.orientation * 3.14159265358979323846 / 180.0;
        const double aspect = device->aspect_ratio > 0.0f ? device->aspect_ratio : 1.0;
        dx = std::cos(theta);
        dy = std::sin(theta) * aspect;
    }
    float width = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        if (colours.colours != nullptr) context.colour = colours.colours[i];
        const StringDescriptor& s = strings.at<StringDescriptor>(i);
        // A skipped string leaves text_position and width as the previous string set them.
        if (s.length == 0 || s.text == nullptr) continue;
        if (positioned) {
            CoordPoint p{{xs.at<float>(xs.is_array ? i : 0), ys.at<float>(ys.is_array ? i : 0), k.z, 1.0f}}, q;
            if (!convert_coordinates(&p, k.input_system, &q, COORD_NORMAL, &context)) continue;
            for (int32_t c = 0; c < 4; ++c) text_position[c] = q.f[c];
        }
        width = draw_text_lines(text_position, &context, &attributes, s.text);
        // Alignment 0 advances by the full width, 0.5 by half and 1 not at all.
        text_position[0] += static_cast<float>((1.0 - attributes.alignment) * width * dx);
        text_position[1] += static_cast<float>((1.0 - attributes.alignment) * width * dy);
    }
    // This is the width of the last string drawn, not a sum, and 0 when none was drawn.
    if (k.width_output != nullptr) copy_variable(new_scalar_temporary(TYPE_FLOAT, &width), k.width_output);
    return nullptr;
}

namespace {
const BuiltinEntry procedures[] = {
    {draw_text_builtin, "XYOUTS", 1, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

// The count must be kept equal to the number of entries in procedures.
const BuiltinTable text_builtin_procedures = {procedures, 1};
