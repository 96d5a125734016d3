// Plot symbols and the user symbol.
#include "graphics/plot/plot_symbols.h"

#include <cmath>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/point_lists.h"
#include "graphics/core/polygon_clip.h"
#include "graphics/core/wide_lines.h"
#include "include/builtin_api.h"

// Draws plot markers from built-in vertex lists or from a shape the user defines. user_symbol
// stores that shape with its colour, fill and thickness in the shared record here, where it stays
// until the next call, and draw_plot_symbol reads it when the code selects the user symbol. The
// marker's centre is converted to normal coordinates, vertices are offset from it there and then
// taken to device coordinates, so the marker's size does not depend on the data scale.
UserSymbol user_symbol_record = {0, 0, -1, 1.0f, {}, {}};

namespace {

// The shapes as open polylines in units of the symbol size: a closed
// outline repeats its first vertex. Shape k uses the vertices from
// symbol_starts[k - 1] to symbol_starts[k] - 1.
const int16_t symbol_vertices[][2] = {
    // 1 plus
    {-1, 0}, {1, 0}, {0, 0}, {0, 1}, {0, -1},
    // 2 asterisk
    {-1, 0}, {1, 0}, {0, 0}, {0, 1}, {0, -1}, {0, 0}, {-1, -1}, {1, 1}, {0, 0}, {-1, 1}, {1, -1},
    // 3 dot
    {0, 0}, {0, 0},
    // 4 diamond
    {-1, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 0},
    // 5 triangle
    {-1, -1}, {0, 1}, {1, -1}, {-1, -1},
    // 6 square
    {-1, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1},
    // 7 cross
    {-1, -1}, {1, 1}, {0, 0}, {-1, 1}, {1, -1},
};
// Eight entries for seven shapes, the last being the end of shape 7. A vertex added to one shape
// moves the starts of all later shapes.
const uint16_t symbol_starts[8] = {0, 5, 16, 18, 23, 27, 32, 37};
static_assert(sizeof symbol_vertices / sizeof symbol_vertices[0] == 37);

// The marker's size in normal units per symbol size unit.
constexpr double k_symbol_factor = 0.5;

DevicePoint vertex_to_device(const CoordPoint& centre, double dx, double dy, const CoordContext* context) {
    CoordPoint p{{static_cast<float>(centre.f[0] + dx), static_cast<float>(centre.f[1] + dy), centre.f[2], 1.0f}};
    convert_coordinates(&p, COORD_NORMAL, &p, COORD_DEVICE, context);
    return p.device;
}

// The rows point straight at the fields of user_symbol_record, so a keyword that is left out keeps
// the default set before the arguments are processed.
KeywordDescriptor user_symbol_table[] = {
    {"COLOR", TYPE_INT32, 1, 0, nullptr, &user_symbol_record.colour},
    {"FILL", TYPE_INT32, 1, 0, nullptr, &user_symbol_record.fill},
    {"THICK", TYPE_FLOAT, 1, 0, nullptr, &user_symbol_record.thickness},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

double symbol_size_normal(float symbol_size) {
    const DeviceDescriptor* device = require_device();
    if (symbol_size == 0.0f) symbol_size = 1.0f;
    // The cast comes first to keep the division in floating point. A character width of 10 on a
    // drawing 1000 wide gives 0.01 x 2 x 0.5 = 0.01 for symbol size 2.
    return static_cast<double>(device->character_width) / device->drawing_size_x * symbol_size * k_symbol_factor;
}

void draw_plot_symbol(const float* point, int32_t code, double size, int32_t system, const CoordContext* context) {
    const int32_t k = code < 0 ? -code : code;
    if (k == 0) return;
    CoordPoint centre{{point[0], point[1], point[2], 1.0f}};
    // Device input is read as integers, so the float values are replaced by converted ones first.
    if (system == COORD_DEVICE) {
        centre.device.x = device_integer(point[0]);
        centre.device.y = device_integer(point[1]);
    }
    // A point that cannot be converted is skipped silently, even when its symbol code is invalid,
    // as the code is checked afterwards.
    if (!convert_coordinates(&centre, system, &centre, COORD_NORMAL, context)) return;
    if (k > SYMBOL_USER) raise_error(MC_BAD_SYMBOL_CODE, MSG_ERROR);
    const DeviceDescriptor* device = require_device();
    // A normal unit can cover different lengths in x and y, and the aspect ratio evens this out.
    // With a ratio of 2 on a 1000 by 500 drawing, size 0.01 gives 10 device units both ways.
    const double sx = size, sy = size * device->aspect_ratio;
    // Style, thickness and colour are changed on a copy, which leaves the caller's context as it
    // was.
    CoordContext marker = *context;
    marker.line_style = 0;
    if (k == SYMBOL_USER) {
        const UserSymbol& u = user_symbol_record;
        if (u.count == 0) raise_error(MC_USER_SYMBOL_UNDEFINED, MSG_ERROR);
        marker.thickness = u.thickness;
        if (u.colour != -1) marker.colour = u.colour;
        std::vector<DevicePoint> vertices(static_cast<size_t>(u.count));
        for (int32_t i = 0; i < u.count; ++i)
            vertices[static_cast<size_t>(i)] = vertex_to_device(centre, sx * u.x[i], sy * u.y[i], &marker);
        if (u.fill) {
            // The filler takes all x values followed by all y values: 4 vertices put x at 0 to 3
            // and y at 4 to 7.
            std::vector<int32_t> xy(2 * static_cast<size_t>(u.count));
            for (int32_t i = 0; i < u.count; ++i) {
                xy[static_cast<size_t>(i)] = vertices[static_cast<size_t>(i)].x;
                xy[static_cast<size_t>(u.count + i)] = vertices[static_cast<size_t>(i)].y;
            }
            int32_t m = u.count;
            int32_t* corners = xy.data();
            VariableRecord* clipped = nullptr;
            ScopeGuard release([&] { release_if_temporary(clipped); });
            // Clipping can change both the corner count and the array, so the y values are located
            // with the new m afterwards. The guard releases the clipped array on each way out.
            if (marker.clip != nullptr) clip_polygon_to_rect(&m, &clipped, &corners, marker.clip);
            if (m < 3) return;
            PolygonFill fill{};
            fill.mode = FILL_FLAT;
            fill.context = &marker;
            DeviceDescriptor* current = require_device();
            PolygonFiller filler = current->operations.fill_polygon != nullptr ? current->operations.fill_polygon
                                                                                : software_fill_polygon;
            filler(corners, corners + m, m, &fill);
            return;
        }
        // The outline is not closed automatically; a closed shape has to repeat its first vertex.
        for (int32_t i = 0; i + 1 < u.count; ++i)
            draw_device_segment(&vertices[static_cast<size_t>(i)], &vertices[static_cast<size_t>(i + 1)], &marker);
        return;
    }
    DevicePoint previous{};
    for (uint16_t i = symbol_starts[k - 1]; i < symbol_starts[k]; ++i) {
        const DevicePoint p = vertex_to_device(centre, sx * symbol_vertices[i][0], sy * symbol_vertices[i][1], &marker);
        if (i != symbol_starts[k - 1]) draw_device_segment(&previous, &p, &marker);
        previous = p;
    }
}

VariableRecord* user_symbol(int32_t argc, VariableRecord** argv, const char* keywords) {
    UserSymbol& u = user_symbol_record;
    // The count is cleared first and set again only after the vertices are stored, so a call that
    // fails leaves the user symbol undefined rather than half changed.
    u.count = 0;
    u.fill = 0;
    u.colour = -1;
    u.thickness = 1.0f;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, user_symbol_table, positional, 1};
    const int32_t count = process_arguments(&record);
    if (count < 1 || count > 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    TemporaryGuard held;
    const float* xs = nullptr;
    const float* ys = nullptr;
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) require_array(positional[i]);
    if (count == 1) {
        const ArrayDescriptor* d = positional[0]->value.array.descriptor;
        if (d->dimension_count != 2 || d->dimensions[0] != 2) raise_error(MC_USER_SYMBOL_SHAPE, MSG_ERROR);
        VariableRecord* values = convert_to_type(positional[0], TYPE_FLOAT);
        if (values != positional[0]) held.hold(values);
        const float* data = static_cast<const float*>(values->value.array.descriptor->data);
        n = d->dimensions[1];
        xs = data;
        ys = data + 1;
        // Checked before copying, because the record's vertex arrays have a fixed size.
        if (n < 2 || n > USER_SYMBOL_MOST_VERTICES) raise_error(MC_USER_SYMBOL_VERTICES, MSG_ERROR);
        for (int32_t i = 0; i < n; ++i) {
            u.x[i] = xs[2 * i];
            u.y[i] = ys[2 * i];
        }
    } else {
        VariableRecord* x = convert_to_type(positional[0], TYPE_FLOAT);
        // Held before the second conversion starts, so that an error there still releases this
        // temporary.
        if (x != positional[0]) held.hold(x);
        VariableRecord* y = convert_to_type(positional[1], TYPE_FLOAT);
        if (y != positional[1]) held.hold(y);
        n = x->value.array.descriptor->element_count;
        // Only the element counts have to agree: a 2 by 3 array pairs with a vector of 6.
        if (n != y->value.array.descriptor->element_count) raise_error(MC_VERTEX_COUNTS_DIFFER, MSG_ERROR);
        if (n < 2 || n > USER_SYMBOL_MOST_VERTICES) raise_error(MC_USER_SYMBOL_VERTICES, MSG_ERROR);
        xs = static_cast<const float*>(x->value.array.descriptor->data);
        ys = static_cast<const float*>(y->value.array.descriptor->data);
        for (int32_t i = 0; i < n; ++i) {
            u.x[i] = xs[i];
            u.y[i] = ys[i];
        }
    }
    u.count = n;
    return nullptr;
}

namespace {
const BuiltinEntry procedures[] = {
    {user_symbol, "USERSYM", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

// The 1 is the number of entries in procedures and has to grow with it.
const BuiltinTable plot_symbol_procedures = {procedures, 1};
