// ERASE, EMPTY, TVCRS, CURSOR, DEVICE, WINDOW, WDELETE, WSHOW, WSET, WMENU.
#include "graphics/core/device_builtins.h"

#include <cmath>

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "core/runtime/messages.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/point_lists.h"
#include "include/builtin_api.h"

// Carries out the erase, flush, cursor, device-setting and window calls by handing them to
// operations of the current device. The cursor calls parse keywords into the shared
// cursor_keywords and fill the shared cursor_context, which position_to_device then reads, so
// cursor_call_start has to run first. The window calls pass their arguments on as they come, apart
// from a default for WSET. The tables at the end bind the builtin names to these functions.
CursorImageKeywords cursor_keywords;
CoordContext cursor_context;

// Indexed by the optional third argument of CURSOR, 0 to 4. The codes are the ones that NOWAIT,
// WAIT, CHANGE, DOWN and UP carry in the keyword table, in that order.
const int32_t cursor_wait_codes[5] = {6, 7, 2, 3, 8};

namespace {
KeywordArrayTarget cursor_clip_target = {cursor_keywords.clip_box, 1, 6, 0};
constexpr uint16_t SET_AND_IMAGE = CURSOR_SET | IMAGE_DISPLAY;
constexpr uint16_t ALL_CURSOR = CURSOR_READ | CURSOR_SET | IMAGE_DISPLAY;
}  // namespace

// One table serves three calls, told apart by the mask in the third field. Keywords that share a
// variable differ in the number beside their flag: CENTIMETERS gives unit 1, INCHES unit 3. The
// null name ends the table.
KeywordDescriptor cursor_image_table[] = {
    {"CENTIMETERS", TYPE_INT32, SET_AND_IMAGE, KW_SWITCH | 1, nullptr, &cursor_keywords.unit},
    {"CHANGE", TYPE_INT32, CURSOR_READ, KW_BIT | 2, nullptr, &cursor_keywords.device_mode},
    {"CLIP", TYPE_FLOAT, SET_AND_IMAGE, KW_ARRAY, &cursor_keywords.clip_given, &cursor_clip_target},
    {"DATA", TYPE_INT32, ALL_CURSOR, KW_BIT | COORD_DATA, &cursor_keywords.system_given, &cursor_keywords.system},
    {"DEVICE", TYPE_INT32, ALL_CURSOR, KW_BIT | COORD_DEVICE, &cursor_keywords.system_given, &cursor_keywords.system},
    {"DOWN", TYPE_INT32, CURSOR_READ, KW_BIT | 3, nullptr, &cursor_keywords.device_mode},
    {"HIDE_CURSOR", TYPE_INT32, CURSOR_SET, KW_SWITCH | 1, nullptr, &cursor_keywords.hide_cursor},
    {"INCHES", TYPE_INT32, SET_AND_IMAGE, KW_BIT | 3, nullptr, &cursor_keywords.unit},
    {"NOCLIP", TYPE_INT32, SET_AND_IMAGE, KW_CLEAR, nullptr, &cursor_keywords.no_clip},
    {"NORMAL", TYPE_INT32, ALL_CURSOR, KW_BIT | COORD_NORMAL, &cursor_keywords.system_given, &cursor_keywords.system},
    {"NOWAIT", TYPE_INT32, CURSOR_READ, KW_BIT | 6, nullptr, &cursor_keywords.device_mode},
    {"ORDER", TYPE_INT32, IMAGE_DISPLAY, 0, &cursor_keywords.order_given, &cursor_keywords.order},
    {"T3D", TYPE_INT32, ALL_CURSOR, KW_CLEAR, &cursor_keywords.t3d_given, &cursor_keywords.t3d},
    {"TOP", TYPE_FLOAT, IMAGE_DISPLAY, KW_CLEAR, &cursor_keywords.top_given, &cursor_keywords.top},
    {"TRUE", TYPE_INT32, IMAGE_DISPLAY, KW_CLEAR, nullptr, &cursor_keywords.interleave},
    {"UP", TYPE_INT32, CURSOR_READ, KW_BIT | 8, nullptr, &cursor_keywords.device_mode},
    {"WAIT", TYPE_INT32, CURSOR_READ, KW_BIT | 7, nullptr, &cursor_keywords.device_mode},
    {"WORDS", TYPE_INT32, IMAGE_DISPLAY, KW_CLEAR, nullptr, &cursor_keywords.words},
    {"XSIZE", TYPE_FLOAT, IMAGE_DISPLAY, KW_CLEAR, &cursor_keywords.x_size_given, &cursor_keywords.x_size},
    {"YSIZE", TYPE_FLOAT, IMAGE_DISPLAY, KW_CLEAR, &cursor_keywords.y_size_given, &cursor_keywords.y_size},
    {"Z", TYPE_FLOAT, ALL_CURSOR, KW_CLEAR, &cursor_keywords.z_given, &cursor_keywords.z},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Turns a position or, with position 0, a size into device units. A coordinate-system keyword
// comes first, then a length unit; with neither, the numbers are taken as device units.
void position_to_device(double x, double y, int32_t position, int32_t* out_x, int32_t* out_y) {
    const CursorImageKeywords& k = cursor_keywords;
    DeviceDescriptor* device = require_device();
    if (k.system_given) {
        if (k.system == COORD_DEVICE) {
            *out_x = device_integer(x);
            *out_y = device_integer(y);
            return;
        }
        const float z = k.z_given ? k.z : plot_default_z;
        CoordPoint p{{static_cast<float>(x), static_cast<float>(y), z, 1.0f}}, q;
        convert_coordinates(&p, k.system, &q, COORD_DEVICE, &cursor_context);
        // A size in data units is the distance from the data origin: if 0 lands on 64 and x = 50
        // on 384, the width is 384 - 64 = 320. A position keeps the offset.
        if (!position && k.system == COORD_DATA) {
            CoordPoint origin{{0.0f, 0.0f, z, 1.0f}}, o;
            convert_coordinates(&origin, COORD_DATA, &o, COORD_DEVICE, &cursor_context);
            q.device.x -= o.device.x;
            q.device.y -= o.device.y;
        }
        *out_x = q.device.x;
        *out_y = q.device.y;
        return;
    }
    if (k.unit != 0) {
        // At 40 units per centimetre, 2 inches give 40 * 2 * 2.54 = 203.2, truncated to 203.
        const double f = k.unit == 3 ? 2.54 : 1.0;
        *out_x = device_integer(device->units_per_cm_x * x * f);
        *out_y = device_integer(device->units_per_cm_y * y * f);
        return;
    }
    *out_x = device_integer(x);
    *out_y = device_integer(y);
}

// The colour is the positional argument if there is one, else the colour keyword, else the plot
// background. The context is local, so setting its colour leaves plot_state alone.
VariableRecord* erase_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    DeviceDescriptor* device = require_device();
    CoordContext context{};
    init_coord_context(&context, &plot_state);
    context.colour = plot_state.background;
    context.channel = plot_state.channel;
    arm_deferred_device_update();
    open_default_window_if_none();
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, point_table, positional, POINTS_ERASE};
    const int32_t count = process_arguments(&record);
    if (count > 0)
        context.colour = scalar_as_int32(positional[0]);
    else if (point_keywords.colour != nullptr)
        context.colour = scalar_as_int32(point_keywords.colour);
    require_operation(device->operations.erase)(&context);
    return nullptr;
}

// Does nothing to the device when none is current or it has no flush operation, and raises no
// error for either.
VariableRecord* flush_graphics_builtin(int32_t, VariableRecord**, const char*) {
    arm_deferred_device_update();
    if (current_device != nullptr && current_device->operations.flush) current_device->operations.flush();
    return nullptr;
}

namespace {
// The context is filled from plot_state before the keywords are read. system goes back to data
// because the shared record may still hold the last call's choice. positional needs room for
// MAX_CALL_ARGUMENTS entries.
void cursor_call_start(int32_t argc, VariableRecord** argv, const char* keywords, int32_t caller,
                       VariableRecord** positional, int32_t* count) {
    init_coord_context(&cursor_context, &plot_state);
    cursor_keywords.system = COORD_DATA;
    ArgumentRecord record{argc, argv, keywords, cursor_image_table, positional, caller};
    *count = process_arguments(&record);
}
}  // namespace

VariableRecord* set_cursor_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    DeviceDescriptor* device = require_device();
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t count = 0;
    cursor_call_start(argc, argv, keywords, CURSOR_SET, positional, &count);
    const CursorImageKeywords& k = cursor_keywords;
    // Must come before position_to_device, which converts through cursor_context and so needs the
    // T3D and clip choices in place.
    apply_clip_keywords(&cursor_context, k.t3d, k.t3d_given, k.no_clip, k.clip_given, k.clip_box, k.system);
    arm_deferred_device_update();
    open_default_window_if_none();
    auto cursor = require_operation(device->operations.cursor);
    CursorState state{0, 0, 0};
    // No argument, or a single false one, sends code 9 if the device has a cursor and HIDE_CURSOR
    // is off, else 4. The count is tested first so that positional[0] is read only when it exists.
    if (count == 0 || (count == 1 && !is_true(positional[0]))) {
        cursor((device->capabilities & DEVICE_HAS_CURSOR) && !k.hide_cursor ? 9 : 4, &state);
    } else if (count == 1) {
        cursor(5, &state);
    } else if (count == 2) {
        position_to_device(scalar_as_double(positional[0]), scalar_as_double(positional[1]), 1, &state.x, &state.y);
        cursor(1, &state);
    }
    return nullptr;
}

VariableRecord* read_cursor_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    DeviceDescriptor* device = require_device();
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t count = 0;
    // Cleared because a mode keyword from an earlier CURSOR call could otherwise remain in the
    // shared record and win below.
    cursor_keywords.device_mode = 0;
    cursor_call_start(argc, argv, keywords, CURSOR_READ, positional, &count);
    const CursorImageKeywords k = cursor_keywords;
    // A mode keyword wins over the third argument, and 3, the DOWN code, is the default. A wait of
    // 0 becomes 6, while -1 or 7 is outside the table and leaves 3.
    int32_t mode = 3;
    if (k.device_mode != 0) {
        mode = k.device_mode;
    } else if (count >= 3) {
        const int32_t wait = scalar_as_int32(positional[2]);
        if (wait >= 0 && wait <= 4) mode = cursor_wait_codes[wait];
    }
    arm_deferred_device_update();
    open_default_window_if_none();
    auto cursor = require_operation(device->operations.cursor);
    CursorState state{0, 0, 0};
    cursor(mode, &state);
    // The button is stored before the conversion, so it is kept even if missing axes raise an
    // error there.
    last_message_state.status = state.button;
    if (k.system == COORD_DEVICE) {
        copy_variable(new_int32_temporary(state.x), positional[0]);
        copy_variable(new_int32_temporary(state.y), positional[1]);
        return nullptr;
    }
    // The reading is in integer device units, so the point is built through the device member.
    // Data is the default target and needs the axes set up.
    CoordPoint p, q;
    p.device = DevicePoint{state.x, state.y, k.z_given ? k.z : plot_default_z, 1.0f};
    convert_coordinates(&p, COORD_DEVICE, &q, k.system, &cursor_context);
    copy_variable(new_scalar_temporary(TYPE_FLOAT, &q.f[0]), positional[0]);
    copy_variable(new_scalar_temporary(TYPE_FLOAT, &q.f[1]), positional[1]);
    return nullptr;
}

VariableRecord* device_settings_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (current_device == nullptr) raise_error(MC_NO_CURRENT_DEVICE, MSG_ERROR);
    if (current_device->operations.device_keywords == nullptr) return nullptr;
    arm_deferred_device_update();
    // Keyword texts converted from other types (FILENAME=5) are the call's
    // own: released with its mark, however the call ends.
    cleanup_stack(CLEANUP_PUSH_MARK);
    // Read after the mark is pushed. If the stack has already been unwound past it, the levels
    // differ and the guard does nothing, so it doesn't release another call's mark.
    const int32_t level = cleanup_state.level;
    ScopeGuard release([level] {
        if (cleanup_state.level == level) cleanup_stack(CLEANUP_RELEASE_MARK);
    });
    return current_device->operations.device_keywords(argc, argv, keywords);
}

VariableRecord* open_window_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    DeviceDescriptor* device = require_device();
    auto open = require_operation(device->operations.open_window);
    arm_deferred_device_update();
    return open(argc, argv, keywords);
}

namespace {

VariableRecord* delete_window_builtin(int32_t argc, VariableRecord** argv, const char*) {
    auto op = require_operation(require_device()->operations.operation1);
    arm_deferred_device_update();
    return op(argc, argv);
}

VariableRecord* show_window_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    auto op = require_operation(require_device()->operations.operation2);
    arm_deferred_device_update();
    return op(argc, argv, keywords);
}

VariableRecord* set_window_builtin(int32_t argc, VariableRecord** argv, const char*) {
    auto op = require_operation(require_device()->operations.operation3);
    arm_deferred_device_update();
    // The operation receives one argument in both cases. The default record is static and built
    // once, on the first WSET without arguments.
    if (argc == 0) {
        // The fixed default: window 0.
        static VariableRecord default_window = [] {
            VariableRecord v{};
            v.type = TYPE_INT32;
            v.flags = VAR_CONSTANT;
            v.value.int32_value = 0;
            return v;
        }();
        VariableRecord* vector[1] = {&default_window};
        return op(1, vector);
    }
    return op(argc, argv);
}

VariableRecord* window_menu_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    auto op = require_operation(require_device()->operations.operation4);
    arm_deferred_device_update();
    return op(argc, argv, keywords);
}

const BuiltinEntry functions[] = {
    {window_menu_builtin, "WMENU", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
// The two numbers after a name are the fewest and most positional arguments. The minimum of 2 for
// CURSOR lets read_cursor_builtin use positional[0] and positional[1] without a count test.
const BuiltinEntry procedures[] = {
    {erase_builtin, "ERASE", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {flush_graphics_builtin, "EMPTY", 0, 0, 0, 0},
    {set_cursor_builtin, "TVCRS", 0, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {read_cursor_builtin, "CURSOR", 2, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {device_settings_builtin, "DEVICE", 0, 0, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {open_window_builtin, "WINDOW", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {delete_window_builtin, "WDELETE", 0, 63, 0, 0},
    {show_window_builtin, "WSHOW", 0, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {set_window_builtin, "WSET", 0, 1, 0, 0},
};
}  // namespace

// The counts are written by hand and must follow the arrays when an entry is added or removed.
const BuiltinTable device_builtin_functions = {functions, 1};
const BuiltinTable device_builtin_procedures = {procedures, 9};
