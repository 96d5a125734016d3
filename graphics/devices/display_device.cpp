// The display device.
#include "graphics/devices/display_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/device_registry.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/wide_lines.h"
#include "graphics/devices/builtin_devices.h"
#include "graphics/devices/display_device_pointer.h"
#include "include/builtin_api.h"
#include "platform/dialogs_clipboard.h"
#include "platform/frame_windows.h"
#include "platform/gdi_drawing.h"
#include "platform/menus.h"

// Draws lines, fills, images and colour tables into graphics windows, and answers the commands
// that open, show, select, delete and query them. The registry reaches this code through the
// operations table in display_descriptor, whose window_index names the current window; the slots
// of graphics_windows hold the drawing context and palette of each. Drawing first fetches the
// current window, opening window 0 if there is none, and turns device rows, counted from the
// bottom, into window rows, counted from the top. Keyword values arrive in static variables filled
// by process_arguments, so they must be read after that call.
GraphicsWindow graphics_windows[GRAPHICS_WINDOW_LIMIT];

namespace {

// Declared ahead because display_operations takes the addresses of these four before their
// definitions further down.
VariableRecord* display_delete(int32_t argc, VariableRecord** argv);
VariableRecord* display_show_window(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* display_set_window(int32_t argc, VariableRecord** argv);
VariableRecord* display_menu(int32_t argc, VariableRecord** argv, const char* keywords);

// Empty braces zero the whole table first, so an operation that is not assigned here stays null.
DeviceOperations display_operations() {
    DeviceOperations ops{};
    ops.draw_line = display_draw_line;
    ops.erase = display_erase;
    ops.cursor = display_cursor;
    ops.load_colour_table = display_load_colour_table;
    ops.raster = display_raster;
    ops.device_keywords = display_keywords;
    ops.show_settings = display_show;
    ops.open_window = display_open_window;
    ops.operation1 = display_delete;
    ops.operation2 = display_show_window;
    ops.operation3 = display_set_window;
    ops.operation4 = display_menu;
    ops.deferred_update = display_deferred_update;
    ops.flush = display_flush;
    return ops;
}

// Builds the initial value of display_descriptor. The sizes are those of a default window until
// make_current replaces them with the real ones, and window_index -1 means that no window is
// current.
DeviceDescriptor display_start() {
    DeviceDescriptor d{};
    d.name = StringDescriptor{3, 0, const_cast<char*>("WIN")};
    d.full_size_x = d.drawing_size_x = DEFAULT_WINDOW_WIDTH;
    d.full_size_y = d.drawing_size_y = DEFAULT_WINDOW_HEIGHT;
    d.character_width = 8;
    d.character_height = 12;
    d.units_per_cm_x = d.units_per_cm_y = 40.0f;
    d.colour_count = d.colour_table_size = 256;
    d.fill_line_spacing = 1;
    d.window_index = -1;
    d.capabilities = DEVICE_READS_RASTER | DEVICE_HAS_CURSOR;
    d.aspect_ratio = static_cast<float>(DEFAULT_WINDOW_WIDTH) / DEFAULT_WINDOW_HEIGHT;
    d.operations = display_operations();
    return d;
}

// The place last set through display_cursor. It answers cursor reads while no window is open, and
// display_open_window starts the pointer of a new window there.
CursorState cursor_position = {0, 0, 0};
// The drawing mode for thin lines, one setting shared by all windows. SET_GRAPHICS_FUNCTION
// changes it and display_draw_line applies it.
int32_t graphics_function = R2_COPYPEN;

// Null both when window_index is -1 and when the user has closed the window it names, so callers
// must test the result.
GraphicsWindow* current_window() { return graphics_window_at(display_descriptor.window_index); }

// The current window; a drawing operation without one opens the default window.
GraphicsWindow* drawing_window() {
    // Opening with null arguments and keywords makes window 0 with default settings. The window is
    // then looked up again, because display_open_window returns no window itself.
    GraphicsWindow* window = current_window();
    if (window == nullptr) {
        display_open_window(0, nullptr, nullptr);
        window = current_window();
    }
    if (window == nullptr) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "no graphics window can be opened");
    return window;
}

// Copies the window's size into the descriptor, which the device-independent code reads. With null
// only the index changes, and the sizes of the last window stay in place.
void make_current(GraphicsWindow* window) {
    DeviceDescriptor& d = display_descriptor;
    d.window_index = window != nullptr ? window->index : -1;
    if (window == nullptr) return;
    PixelFrame* frame = window_frame(window->window);
    d.full_size_x = d.drawing_size_x = frame->width;
    d.full_size_y = d.drawing_size_y = frame->height;
    d.aspect_ratio = static_cast<float>(frame->width) / static_cast<float>(frame->height);
    // The clip rectangle belongs to whichever device is current, so it is left alone when that is
    // another one. Its bounds are inclusive: a frame 640 wide clips to columns 0 to 639.
    if (current_device == &d) {
        plot_state.clip[0] = plot_state.clip[1] = 0;
        plot_state.clip[2] = frame->width - 1;
        plot_state.clip[3] = frame->height - 1;
    }
}

// Styles of 0 and below draw solid, and those above 5 use entry 5. Style 7, for example, reads
// styles[5] and gets PS_DASH, the same pen as style 2.
int32_t pen_style_of(int32_t line_style) {
    static const int32_t styles[6] = {PS_SOLID, PS_DOT, PS_DASH, PS_DASHDOT, PS_DASHDOTDOT, PS_DASH};
    if (line_style <= 0) return PS_SOLID;
    return styles[std::min(line_style, 5)];
}

// The filler that display_draw_line passes to draw_wide_line, called with the corners of one piece
// of a thick line. Corners beyond the eighth are dropped, since rows has room for eight.
void fill_quad(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill) {
    GraphicsWindow* window = drawing_window();
    PixelFrame* frame = window_frame(window->window);
    int32_t rows[8];
    // Row 0 is at the bottom in device coordinates and at the top in the window, so in a frame 512
    // high y 0 becomes row 511.
    for (int32_t i = 0; i < n && i < 8; ++i) rows[i] = frame->height - 1 - y[i];
    PlatformHandle brush = create_solid_brush(palette_index(static_cast<uint32_t>(fill->context->colour)));
    // A polygon is outlined with the selected pen. The null pen leaves the outline out, so the
    // shape is not widened by a border in some other colour.
    PlatformHandle pen = select_object(window->dc, get_stock_object(NULL_PEN));
    PlatformHandle previous = select_object(window->dc, brush);
    polygon(window->dc, x, rows, std::min(n, 8));
    // The old objects go back into the context before the brush is deleted, because a brush must
    // not be deleted while it is selected. The stock pen needs no deletion.
    select_object(window->dc, previous);
    select_object(window->dc, pen);
    delete_object(brush);
}

}  // namespace

DeviceDescriptor display_descriptor = display_start();

// The copy is a snapshot: later changes of window, size or colour count in display_descriptor do
// not reach it. The name text is shared through its pointer, not duplicated.
DeviceDescriptor* fill_display_descriptor(DeviceDescriptor* record) {
    *record = display_descriptor;
    return record;
}

// Being in use is not enough, since the user can close a window while its slot is still filled.
// Such a slot gives null here but keeps its context and palette until delete_graphics_window
// clears it.
GraphicsWindow* graphics_window_at(int32_t index) {
    if (index < 0 || index >= GRAPHICS_WINDOW_LIMIT) return nullptr;
    GraphicsWindow* window = &graphics_windows[index];
    return window->in_use && is_window(window->window) ? window : nullptr;
}

// Handles three cases: an index without a record does nothing, a record whose window is already
// gone gives up its drawing objects, and a live window is destroyed as well.
void delete_graphics_window(int32_t index) {
    GraphicsWindow* window = graphics_window_at(index);
    if (window == nullptr) {
        // A window the user closed leaves its record's drawing objects.
        if (index >= 0 && index < GRAPHICS_WINDOW_LIMIT && graphics_windows[index].in_use) {
            GraphicsWindow& closed = graphics_windows[index];
            delete_dc(closed.dc);
            if (closed.palette) delete_object(closed.palette);
            closed = GraphicsWindow{};
        }
        return;
    }
    // The context goes first because the palette is still selected into it;
    // display_load_colour_table put it there.
    delete_dc(window->dc);
    if (window->palette) delete_object(window->palette);
    destroy_window(window->window);
    *window = GraphicsWindow{};
    if (display_descriptor.window_index == index) {
        // The most recently opened remaining window becomes current, as users expect.
        GraphicsWindow* next = nullptr;
        // The slot was cleared above, so the search cannot find the deleted window again. It runs
        // from the highest index down: with windows 2 and 5 left, 5 becomes current. With none
        // left, make_current receives null and sets the index to -1.
        for (int32_t i = GRAPHICS_WINDOW_LIMIT - 1; i >= 0 && next == nullptr; --i) next = graphics_window_at(i);
        make_current(next);
    }
}

// An index that is out of range or has no live window leaves the current window as it is, without
// an error.
void select_graphics_window(int32_t index) {
    if (GraphicsWindow* window = graphics_window_at(index)) make_current(window);
}

// Clears the slot of a drawing area but does not destroy the window, which belongs to the widget.
// The record is tested directly instead of through graphics_window_at, so the slot is also cleared
// when the window has already gone.
void release_drawing_area_window(int32_t index) {
    if (index < 0 || index >= GRAPHICS_WINDOW_LIMIT || !graphics_windows[index].drawing_area) return;
    GraphicsWindow& window = graphics_windows[index];
    // The context is released against its window handle, so this must come before the record is
    // cleared.
    if (window.dc != 0) release_dc(window.window, window.dc);
    if (window.palette) delete_object(window.palette);
    window = GraphicsWindow{};
    if (display_descriptor.window_index == index) {
        GraphicsWindow* next = nullptr;
        for (int32_t i = GRAPHICS_WINDOW_LIMIT - 1; i >= 0 && next == nullptr; --i) next = graphics_window_at(i);
        make_current(next);
    }
}

// Brings the descriptor up to date after the window has been resized. make_current also resets the
// clip rectangle when the display is the current device, so it is called only when the size really
// differs.
void follow_current_window_size() {
    GraphicsWindow* window = current_window();
    if (window == nullptr) return;
    const PixelFrame* frame = window_frame(window->window);
    if (frame != nullptr &&
        (frame->width != display_descriptor.full_size_x || frame->height != display_descriptor.full_size_y))
        make_current(window);
}

// Lines thicker than 1 become filled polygons through fill_quad. Thinner ones are clipped to the
// window and drawn with a pen one pixel wide, in the current graphics function.
void display_draw_line(const DevicePoint* p0, const DevicePoint* p1, const CoordContext* context) {
    GraphicsWindow* window = drawing_window();
    PixelFrame* frame = window_frame(window->window);
    const ClipRectangle bounds{0, 0, frame->width - 1, frame->height - 1};
    if (context->thickness > 1.0f) {
        draw_wide_line(p0, p1, context, fill_quad, 1);
        return;
    }
    // The clipper takes the addresses of the two pointers, so p0 and p1 may point at clipped ends
    // afterwards; the drawing below must use them as they then stand. A result of 0 means there is
    // nothing to draw.
    if (clip_line_device(&p0, &p1, &bounds) == 0) return;
    PlatformHandle pen = create_pen(pen_style_of(context->line_style), 1,
                                    palette_index(static_cast<uint32_t>(context->colour)));
    PlatformHandle previous = select_object(window->dc, pen);
    // The mode is set for this one line and put back to copying below, so that later drawing in
    // the same context does not inherit an exclusive or.
    set_rop2(window->dc, graphics_function);
    move_to(window->dc, p0->x, frame->height - 1 - p0->y);
    line_to(window->dc, p1->x, frame->height - 1 - p1->y);
    set_rop2(window->dc, R2_COPYPEN);
    select_object(window->dc, previous);
    delete_object(pen);
    display_drew();
}

// Fills the whole frame, whatever the clip rectangle is. The colour in the context is an index
// into the palette, not a mix of red, green and blue.
void display_erase(const CoordContext* context) {
    GraphicsWindow* window = drawing_window();
    PixelFrame* frame = window_frame(window->window);
    PlatformHandle brush = create_solid_brush(palette_index(static_cast<uint32_t>(context->colour)));
    fill_rect(window->dc, 0, 0, frame->width, frame->height, brush);
    delete_object(brush);
    display_drew();
}

// Moves an image between a byte buffer and the window, one row per step, so that either row order
// and the caller's strides can be served. x and y name the lower left corner of the rectangle, and
// a nonzero order means that the buffer starts with the top row.
void display_raster(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t write,
                    RasterRequest* request) {
    GraphicsWindow* window = drawing_window();
    PixelFrame* frame = window_frame(window->window);
    if (request->element_type != 1) raise_error(MC_DEVICE_NO_WORD_RASTER, MSG_ERROR);
    auto* bytes = static_cast<uint8_t*>(buffer);
    const bool top_first = request->order != 0;
    if (!write) {
        // The sums are made in 64 bits, because a large x plus width could overflow 32 bits and
        // slip past the test.
        if (x < 0 || y < 0 || static_cast<int64_t>(x) + width > frame->width ||
            static_cast<int64_t>(y) + height > frame->height)
            raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "read rectangle outside the window");
        for (int32_t k = 0; k < height; ++k) {
            // With y 10 and height 4, buffer row 0 belongs to device row 13 when the top comes
            // first and to row 10 otherwise. In a frame 512 high, device row 13 is window row 498.
            // Rows that are read are packed width bytes apart; the request's strides are not used.
            const int32_t device_row = top_first ? y + height - 1 - k : y + k;
            get_frame_bits(window->dc, x, frame->height - 1 - device_row, width, 1, bytes + static_cast<size_t>(k) * width,
                           width);
        }
        return;
    }
    // An interleaved image shows the channel the request names (1..3), else the first.
    const int32_t channel = request->channel_stride != 0 && request->channel >= 1 && request->channel <= 3
                                ? request->channel - 1
                                : 0;
    // Strides of 0 or less mean packed data: one byte per pixel and width bytes per row.
    const int32_t pixel = request->pixel_stride > 0 ? request->pixel_stride : 1;
    const int32_t stride = request->row_stride > 0 ? request->row_stride : width;
    // A negative width would turn into a huge unsigned size, so it is raised to 0; the loops over
    // the columns then do nothing.
    std::vector<uint8_t> row(static_cast<size_t>(std::max(width, 0)));
    for (int32_t k = 0; k < height; ++k) {
        const int32_t device_row = top_first ? y + height - 1 - k : y + k;
        // With channel 2, channel stride 1, pixel stride 3 and row stride 300, row 1 starts at
        // byte 300 + 1 = 301, and its pixel 2 is read from byte 301 + 6 = 307.
        const uint8_t* source = bytes + static_cast<size_t>(k) * stride + static_cast<size_t>(channel) * request->channel_stride;
        for (int32_t i = 0; i < width; ++i) row[static_cast<size_t>(i)] = source[static_cast<size_t>(i) * pixel];
        set_frame_bits(window->dc, x, frame->height - 1 - device_row, width, 1, row.data(), width);
    }
    display_drew();
}

// Gives the current window a palette made from the shared colour table. Both arguments are ignored
// and all 256 entries are loaded. Other windows keep their palettes, and with no window open
// nothing happens, since display_open_window calls this for each window it makes.
void display_load_colour_table(int32_t, int32_t) {
    GraphicsWindow* window = current_window();
    if (window == nullptr) return;
    static LogPalette entries;
    entries.count = 256;
    std::memcpy(entries.red, colour_table.red, 256);
    std::memcpy(entries.green, colour_table.green, 256);
    std::memcpy(entries.blue, colour_table.blue, 256);
    PlatformHandle palette = create_palette(&entries);
    select_palette(window->dc, palette, 1);
    realize_palette(window->dc);
    // The old palette can be deleted only now that the new one has taken its place in the context.
    if (window->palette) delete_object(window->palette);
    window->palette = palette;
}

// Mode 1 puts the cursor at a place; other modes read it, apart from three that return at once.
void display_cursor(int32_t mode, CursorState* state) {
    // The cursor is where it was last put or where the pointer last went in
    // the current window (graphics/devices/display_device_pointer.h).
    GraphicsWindow* window = current_window();
    if (mode == 1) {
        // The place is remembered even without a window, so that a window opened later starts with
        // it.
        cursor_position.x = state->x;
        cursor_position.y = state->y;
        if (window != nullptr) set_graphics_pointer(window->window, state->x, state->y);
        return;
    }
    // These modes leave the caller's state untouched.
    if (mode == 4 || mode == 5 || mode == 9) return;
    if (window == nullptr) {
        *state = cursor_position;
        state->button = 0;
        return;
    }
    read_graphics_pointer(window->window, mode, state);
}

void display_show(int32_t, VariableRecord**) {
    const char* function = graphics_function == R2_XORPEN    ? "XOR"
                           : graphics_function == R2_MASKPEN  ? "AND"
                           : graphics_function == R2_MERGEPEN ? "OR"
                                                              : "COPY";
    print_formatted(OUT_PAGED | OUT_END_LINE, "Display: current window %d, graphics function %s",
                    static_cast<int>(display_descriptor.window_index), function);
    for (int32_t i = 0; i < GRAPHICS_WINDOW_LIMIT; ++i) {
        GraphicsWindow* window = graphics_window_at(i);
        // Slots that are empty or whose window the user has closed are left out of the list.
        if (window == nullptr) continue;
        PixelFrame* frame = window_frame(window->window);
        char title[128];
        get_window_text(window->window, title, sizeof title);
        print_formatted(OUT_PAGED | OUT_END_LINE, "  window %d: %d x %d%s, %s", static_cast<int>(i),
                        static_cast<int>(frame->width), static_cast<int>(frame->height),
                        window->pixmap ? " (pixmap)" : "", title);
    }
}

namespace {

// The table below holds the addresses of these variables, and process_arguments stores through
// them. Being static they outlive the call, which is why display_open_window zeroes them itself
// when it skips the parsing.
int32_t window_colours = 0, window_free = 0, window_pixmap = 0, window_retain = 0;
int32_t window_x = 0, window_y = 0, window_width = 0, window_height = 0;
int32_t default_window_width = DEFAULT_WINDOW_WIDTH, default_window_height = DEFAULT_WINDOW_HEIGHT;
int32_t window_x_given = 0, window_y_given = 0;
StringDescriptor window_title = {0, 0, nullptr};
int32_t window_title_given = 0;

// The names stand in alphabetical order and a null name ends the table. TITLE has no KW_CLEAR
// flag; display_open_window resets its given flag before each parse.
KeywordDescriptor window_keywords[] = {
    {"COLORS", TYPE_INT32, 1, KW_CLEAR, nullptr, &window_colours},
    {"FREE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &window_free},
    {"PIXMAP", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &window_pixmap},
    {"RETAIN", TYPE_INT32, 1, KW_CLEAR, nullptr, &window_retain},
    {"TITLE", TYPE_STRING, 1, 0, &window_title_given, &window_title},
    {"XPOS", TYPE_INT32, 1, KW_CLEAR, &window_x_given, &window_x},
    {"XSIZE", TYPE_INT32, 1, KW_CLEAR, nullptr, &window_width},
    {"YPOS", TYPE_INT32, 1, KW_CLEAR, &window_y_given, &window_y},
    {"YSIZE", TYPE_INT32, 1, KW_CLEAR, nullptr, &window_height},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Checks the range only. The slot may still be empty, so callers look the window up afterwards.
int32_t window_index_argument(VariableRecord* value) {
    const int32_t index = scalar_as_int32(value);
    if (index < 0 || index >= GRAPHICS_WINDOW_LIMIT)
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "window index");
    return index;
}

// A drawing area's window lives and goes with its widget: WINDOW and
// WDELETE leave it alone.
void refuse_drawing_area(int32_t index) {
    // An index of -1 passes without an error, which display_delete relies on when it is called
    // with no window current.
    if (index >= 0 && index < GRAPHICS_WINDOW_LIMIT && graphics_windows[index].in_use &&
        graphics_windows[index].drawing_area)
        raise_error(MC_TEXT_ONLY, MSG_ERROR, "The window belongs to a drawing area widget.");
}

}  // namespace

// Parses the request, settles colours, size and title, replaces whatever window holds the index,
// and makes the new one current. Without arguments or keywords it opens window 0 with the
// defaults, as drawing_window and display_set_window ask.
VariableRecord* display_open_window(int32_t argc, VariableRecord** argv, const char* keywords) {
    int32_t index = 0;
    window_title_given = 0;
    if (argc > 0 || keywords != nullptr) {
        VariableRecord* positional[MAX_CALL_ARGUMENTS];
        ArgumentRecord record{argc, argv, keywords, window_keywords, positional, 1};
        const int32_t count = process_arguments(&record);
        if (count > 0) index = window_index_argument(positional[0]);
        // FREE overrides an index given as an argument. It searches the slots from
        // NUMBERED_WINDOW_LIMIT upwards, so it does not take a low-numbered window. A slot whose
        // window the user closed counts as free; its leftovers are removed by the deletion below.
        if (window_free) {
            index = -1;
            for (int32_t i = NUMBERED_WINDOW_LIMIT; i < GRAPHICS_WINDOW_LIMIT && index < 0; ++i)
                if (graphics_window_at(i) == nullptr) index = i;
            if (index < 0) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "no free window index");
        }
    } else {
        // Values from an earlier call would otherwise carry over, for example its size or its
        // PIXMAP setting.
        window_free = window_pixmap = window_width = window_height = window_retain = window_colours = 0;
        window_x_given = window_y_given = 0;
    }
    if (window_colours != 0) {
        // The display's colours from now on: that many, or (negative) all
        // but that many of the 256; the drawing and background colours
        // start again from the new count.
        const int32_t colours = std::clamp(window_colours > 0 ? window_colours : 256 + window_colours, 2, 256);
        display_descriptor.colour_count = display_descriptor.colour_table_size = colours;
        if (current_device == &display_descriptor) set_default_colours(&display_descriptor);
    }
    const int32_t width = window_width > 0 ? window_width : default_window_width;
    const int32_t height = window_height > 0 ? window_height : default_window_height;
    char title[128];
    // The title is printed with an explicit length because the descriptor carries one. Text beyond
    // 127 characters is cut to fit the buffer.
    if (window_title_given && window_title.text != nullptr)
        std::snprintf(title, sizeof title, "%.*s", window_title.length, window_title.text);
    else
        std::snprintf(title, sizeof title, "Graphics %d", static_cast<int>(index));
    // The refusal must come before the deletion, or the window of a widget would be destroyed.
    // Deleting first means that opening an index twice replaces its window.
    refuse_drawing_area(index);
    delete_graphics_window(index);
    // A pixmap window has no frame and lacks the visible flag, so it stays hidden and serves as a
    // source or destination for COPY.
    const uint32_t style = window_pixmap ? 0u : (WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    PlatformHandle handle = create_window(0, "OrielGraphics", title, style, window_x_given ? window_x : 0,
                                          window_y_given ? window_y : 0, width, height, 0, 0, nullptr);
    if (handle == 0) raise_error(MC_TEXT_ONLY, MSG_ERROR, "The graphics window cannot be made.");
    follow_graphics_pointer(handle);
    set_graphics_pointer(handle, cursor_position.x, cursor_position.y);
    GraphicsWindow& window = graphics_windows[index];
    // The palette starts as 0, so loading the colour table finds no old one to delete. The final 0
    // marks the window as no drawing area, which lets WDELETE remove it.
    window = GraphicsWindow{index, 1, window_pixmap, handle, get_dc(handle), 0, window_retain, 0};
    // The window must be current before the colour table is loaded, because the load acts on the
    // current window.
    make_current(&window);
    display_load_colour_table(0, 256);
    return nullptr;
}

namespace {

// Without arguments the current window goes, and with none current nothing happens. Several
// indices are handled in turn, so an error on one leaves the windows before it already deleted.
VariableRecord* display_delete(int32_t argc, VariableRecord** argv) {
    if (argc == 0) {
        refuse_drawing_area(display_descriptor.window_index);
        delete_graphics_window(display_descriptor.window_index);
        return nullptr;
    }
    for (int32_t i = 0; i < argc; ++i) {
        const int32_t index = window_index_argument(argv[i]);
        refuse_drawing_area(index);
        delete_graphics_window(index);
    }
    return nullptr;
}

int32_t show_iconic = 0, show_iconic_given = 0;
KeywordDescriptor show_keywords[] = {
    {"ICONIC", TYPE_INT32, 1, KW_CLEAR, &show_iconic_given, &show_iconic},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Acts on the current window unless an index is given. A missing second argument means show, and
// ICONIC, when set, wins over that argument.
VariableRecord* display_show_window(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, show_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    const int32_t index = count > 0 ? window_index_argument(positional[0]) : display_descriptor.window_index;
    GraphicsWindow* window = graphics_window_at(index);
    if (window == nullptr) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "window is closed and unavailable");
    const bool show = count < 2 || is_true(positional[1]);
    if (show_iconic_given && show_iconic)
        show_window(window->window, SW_MINIMIZE);
    else
        show_window(window->window, show ? SW_SHOWNORMAL : SW_HIDE);
    return nullptr;
}

// Without an argument window 0 is meant. It is opened here only while window_index is negative;
// opening also makes it current, so that path returns without calling make_current.
VariableRecord* display_set_window(int32_t argc, VariableRecord** argv) {
    const int32_t index = argc > 0 ? window_index_argument(argv[0]) : 0;
    GraphicsWindow* window = graphics_window_at(index);
    if (window == nullptr) {
        // Window 0 is opened on first use; any other must exist.
        if (index != 0 || display_descriptor.window_index >= 0)
            raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "window is closed and unavailable");
        display_open_window(0, nullptr, nullptr);
        return nullptr;
    }
    make_current(window);
    return nullptr;
}

int32_t menu_initial = 0, menu_initial_given = 0, menu_title = 0, menu_title_given = 0;
KeywordDescriptor menu_keywords[] = {
    {"INITIAL_SELECTION", TYPE_INT32, 1, KW_CLEAR, &menu_initial_given, &menu_initial},
    {"TITLE", TYPE_INT32, 1, KW_CLEAR, &menu_title_given, &menu_title},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// WMENU(items): a pop-up menu of the strings at the pointer in the current
// graphics window; the index of the item chosen, or -1 when the menu is
// dismissed. The TITLE item heads the menu and cannot be chosen; the
// INITIAL_SELECTION item is marked.
VariableRecord* display_menu(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, menu_keywords, positional, 1};
    process_arguments(&record);
    VariableRecord* items = positional[0];
    if (items->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, items, MSG_ERROR);
    // A single string is treated as a list of one, with texts pointing at the variable's own
    // descriptor.
    const int32_t count = is_array(items) ? items->value.array.descriptor->element_count : 1;
    const StringDescriptor* texts =
        is_array(items) ? static_cast<const StringDescriptor*>(items->value.array.descriptor->data) : &items->value.string;
    // The -1 for a missing keyword matches no item in the loop below. The given flags are tested
    // separately, so an explicit TITLE=-1 is still refused.
    const int32_t title = menu_title_given ? menu_title : -1, initial = menu_initial_given ? menu_initial : -1;
    if (menu_title_given && (title < 0 || title >= count)) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "TITLE");
    if (menu_initial_given && (initial < 0 || initial >= count))
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "INITIAL_SELECTION");
    GraphicsWindow* window = drawing_window();
    PlatformHandle menu = create_popup_menu();
    if (menu == 0) raise_error(MC_TEXT_ONLY, MSG_ERROR, "The menu cannot be made.");
    // Destroys the menu on each way out from here on, including an unwind from a later call.
    ScopeGuard release([&] { destroy_menu(menu); });
    for (int32_t i = 0; i < count; ++i) {
        // Copied into a string because append_menu gets a null-terminated text, while the
        // descriptor gives a pointer and a length. An empty item becomes an empty text.
        const std::string text = texts[i].length != 0 && texts[i].text != nullptr
                                     ? std::string(texts[i].text, texts[i].length) : std::string();
        uint32_t flags = MF_STRING;
        if (i == title) flags |= MF_GRAYED;
        if (i == initial) flags |= MF_CHECKED;
        // Command ids from 1: 0 is the dismissed menu.
        append_menu(menu, flags, static_cast<uintptr_t>(i) + 1, text.c_str());
    }
    // At the pointer's latest place over the window (window coordinates).
    CursorState pointer{0, 0, 0};
    read_graphics_pointer(window->window, 6, &pointer);
    const PixelFrame* frame = window_frame(window->window);
    const int32_t height = frame != nullptr ? frame->height : 0;
    // The menu is placed in screen coordinates.
    PlatformPoint at{pointer.x, height - 1 - pointer.y};
    client_to_screen(window->window, &at);
    const int32_t command = track_popup_menu(menu, TPM_RETURNCMD, at.x, at.y, window->window);
    // Undoes the shift by one: command 3 is the third item and gives 2, while 0, a dismissed menu,
    // gives -1.
    return new_int32_temporary(command >= 1 && command <= count ? command - 1 : -1);
}

// These receive the caller's own variables. A null pointer means that the keyword was not given,
// and display_keywords then skips the query.
VariableRecord* output_screen = nullptr;
VariableRecord* output_position = nullptr;
VariableRecord* output_function = nullptr;
VariableRecord* output_states = nullptr;
int32_t set_function = 0, set_function_given = 0;
int32_t copy_values[7] = {0};
int32_t copy_given = 0;
// COPY takes six values and an optional seventh, the source window. The count received tells
// whether the seventh came with this call, as copy_values may still hold an older one.
KeywordArrayTarget copy_target = {copy_values, 6, 7, 0};
int32_t character_size[2] = {0, 0};
int32_t character_size_given = 0;
KeywordArrayTarget character_target = {character_size, 2, 2, 0};
int32_t ignored_flag = 0;
int32_t cursor_crosshair = 0, cursor_original = 0, cursor_standard = 0, cursor_standard_given = 0;
// The glyphs of the X cursor font: even numbers below this.
constexpr int32_t CURSOR_GLYPH_LIMIT = 154;

KeywordDescriptor display_device_keywords[] = {
    {"COPY", TYPE_INT32, 1, KW_ARRAY, &copy_given, &copy_target},
    {"CURSOR_CROSSHAIR", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &cursor_crosshair},
    {"CURSOR_ORIGINAL", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &cursor_original},
    {"CURSOR_STANDARD", TYPE_INT32, 1, KW_CLEAR, &cursor_standard_given, &cursor_standard},
    {"GET_GRAPHICS_FUNCTION", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &output_function},
    {"GET_SCREEN_SIZE", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &output_screen},
    {"GET_WINDOW_POSITION", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &output_position},
    {"RETAIN", TYPE_INT32, 1, KW_CLEAR, nullptr, &ignored_flag},
    {"SET_CHARACTER_SIZE", TYPE_INT32, 1, KW_ARRAY, &character_size_given, &character_target},
    {"SET_GRAPHICS_FUNCTION", TYPE_INT32, 1, KW_CLEAR, &set_function_given, &set_function},
    {"WINDOW_STATE", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &output_states},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Builds a two-element array and copies it into the caller's variable, which thereby takes on the
// type and shape of the result.
void store_pair(VariableRecord* target, int32_t a, int32_t b) {
    const int32_t two = 2;
    VariableRecord* value = new_array_temporary(TYPE_INT32, 1, &two, false);
    auto* data = static_cast<int32_t*>(value->value.array.descriptor->data);
    data[0] = a;
    data[1] = b;
    copy_variable(value, target);
}

}  // namespace

// Carries out the keywords in a fixed order, whatever order they were written in: pointer shape,
// queries, settings, window copy and last the window states. A bad CURSOR_STANDARD is refused
// before anything has changed.
VariableRecord* display_keywords(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, display_device_keywords, positional, 1};
    cursor_crosshair = cursor_original = cursor_standard_given = 0;
    process_arguments(&record);
    if (cursor_standard_given && (cursor_standard < 0 || cursor_standard >= CURSOR_GLYPH_LIMIT))
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "CURSOR_STANDARD");
    // The pointer's shape over the graphics windows; of several given, a
    // standard shape wins over the crosshair, the crosshair over the
    // original arrow.
    if (cursor_original) set_graphics_cursor_shape(0);
    if (cursor_crosshair) set_graphics_cursor_shape(load_cursor(IDC_CROSS));
    if (cursor_standard_given) set_graphics_cursor_shape(load_cursor(CURSOR_FONT_BASE + cursor_standard));
    if (output_screen) store_pair(output_screen, display_facts.width, display_facts.height);
    if (output_position) {
        // The position stays 0, 0 when no window is open.
        PlatformRect rect{0, 0, 0, 0};
        if (GraphicsWindow* window = current_window()) get_window_rect(window->window, &rect);
        store_pair(output_position, rect.left, rect.top);
    }
    // The query comes before the setting, so one call can fetch the old function and install a new
    // one.
    if (output_function) {
        copy_variable(new_int32_temporary(graphics_function == R2_XORPEN ? 6 : 3), output_function);
    }
    if (set_function_given) {
        // Function numbers: 3 copy, 6 exclusive or, 1 and, 7 or.
        switch (set_function) {
        case 1: graphics_function = R2_MASKPEN; break;
        case 6: graphics_function = R2_XORPEN; break;
        case 7: graphics_function = R2_MERGEPEN; break;
        case 3: graphics_function = R2_COPYPEN; break;
        default: raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "SET_GRAPHICS_FUNCTION");
        }
    }
    // Sizes below 1 are raised to 1, so the character cell keeps a width and a height.
    if (character_size_given) {
        display_descriptor.character_width = std::max(character_size[0], 1);
        display_descriptor.character_height = std::max(character_size[1], 1);
    }
    if (copy_given) {
        // [source x, source y, width, height, destination x, destination y(, source window)]
        GraphicsWindow* dest = drawing_window();
        // An index outside the table or without a live window gives null and is refused below,
        // just like a closed window.
        GraphicsWindow* source = copy_target.count_received > 6 ? graphics_window_at(copy_values[6]) : dest;
        if (source == nullptr) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "window is closed and unavailable");
        PixelFrame* sf = window_frame(source->window);
        PixelFrame* df = window_frame(dest->window);
        // The rectangle is clipped to both windows first: only pixels that
        // lie in the source and land in the destination move.
        int64_t sx = copy_values[0], sy = copy_values[1], w = copy_values[2], h = copy_values[3];
        int64_t dx = copy_values[4], dy = copy_values[5];
        auto clip = [](int64_t* from, int64_t* to, int64_t* length, int64_t from_size, int64_t to_size) {
            // Both starts move by the same shift, so pixels keep their partners. With from -5, to
            // 10, length 20 and sizes 100 and 25, the shift is 5: from becomes 0, to 15, and the
            // length min(15, 100, 10) = 10.
            const int64_t shift = std::max<int64_t>({0, -*from, -*to});
            *from += shift;
            *to += shift;
            *length = std::min({*length - shift, from_size - *from, to_size - *to});
        };
        clip(&sx, &dx, &w, sf->width, df->width);
        clip(&sy, &dy, &h, sf->height, df->height);
        // Rectangles that do not overlap both windows leave no length, and the copy is then
        // skipped without an error.
        if (w > 0 && h > 0) {
            bool copied = true;
            try {
                // The copy wants the upper edge of the rectangle, whereas dy and sy name the lower
                // one. In a window 512 high, dy 100 with h 50 gives row 512 - 100 - 50 = 362.
                bit_blt(dest->dc, static_cast<int32_t>(dx), static_cast<int32_t>(df->height - dy - h),
                        static_cast<int32_t>(w), static_cast<int32_t>(h), source->dc, static_cast<int32_t>(sx),
                        static_cast<int32_t>(sf->height - sy - h), SRCCOPY);
            } catch (const std::bad_alloc&) {
                copied = false;
            }
            // The flag carries the failure out of the handler, so the error is raised only after
            // the exception has been dealt with.
            if (!copied) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "window copy");
        }
    }
    if (output_states) {
        // Only the numbered windows are reported; those opened with FREE lie above this range.
        const int32_t n = NUMBERED_WINDOW_LIMIT;
        VariableRecord* value = new_array_temporary(TYPE_INT32, 1, &n, true);
        auto* data = static_cast<int32_t*>(value->value.array.descriptor->data);
        for (int32_t i = 0; i < n; ++i) data[i] = graphics_window_at(i) != nullptr ? 1 : 0;
        copy_variable(value, output_states);
    }
    return nullptr;
}

// Sets the size for windows opened later without XSIZE or YSIZE. If either value is out of range
// both are ignored, so the pair changes together or not at all.
void set_default_window_size(int32_t width, int32_t height) {
    if (width < 1 || width > 32767 || height < 1 || height > 32767) return;
    default_window_width = width;
    default_window_height = height;
}
