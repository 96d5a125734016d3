// The pen-plotter device.
#include "graphics/devices/pen_plotter_device.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/console_output.h"
#include "core/session/startup.h"
#include "graphics/devices/builtin_devices.h"
#include "graphics/devices/device_files.h"
#include "include/builtin_api.h"
#include "io/file_units.h"
#include "io/unit_text.h"

namespace {

// The fixed texts of the output (HP-GL).
constexpr const char* INITIALISE_TEXT = "\x1B.(";        // plotter on
constexpr const char* CLOSING_TEXT = "\x1B.)";           // plotter off
constexpr const char* PAGE_START_TEXT = "\x1B.I81;;17:\x1B.N;19:";   // handshake
constexpr const char* LINE_START_TEXT = "IN;DF;";
constexpr const char* PAGE_END_TEXT = "PU;SP0;";
constexpr const char* PAGE_ADVANCE_TEXT = "PG;";
// The pattern ends inside an open PR list, so that relative pairs can follow directly. A path from
// the origin through two lines comes out as PU;PA127,4572;PD;PR10,0,0,5; with the last semicolon
// sent by end_path.
constexpr const char* MOVE_PATTERN = "PU;PA%d,%d;PD;PR";
constexpr const char* PAIR_SEPARATOR = ",";
constexpr const char* PATH_END = ";";
constexpr const char* SOLID_FILL_TEXT = "FT1;";
constexpr const char* POLYGON_START_PATTERN = "PU;PA%d,%d;PM0;PD;PR";
constexpr const char* POLYGON_FIRST_PAIR_PATTERN = "%d,%d";
constexpr const char* POLYGON_PAIR_PATTERN = ",%d,%d";
constexpr const char* POLYGON_END_TEXT = "PM2;FP;PU;";
constexpr char LABEL_TERMINATOR = '\x03';
// Indexed by line style 0 to 5. Callers must bring other values into this range first; LT without
// a number is the solid line.
const char* const line_type_texts[6] = {"LT;", "LT1;", "LT2;", "LT4;", "LT6;", "LT3;"};

// Coordinate pairs in one PR list. At the limit plotter_draw_line ends the list and starts a new
// one with an absolute move.
constexpr int32_t PATH_LIMIT = 100;
// The gap after the last character, a third of its cell, is not counted in the text width.
constexpr double TEXT_WIDTH_FRACTION = 1.0 / 3.0;
// SI takes centimetres: the character width is a cell of 1.5 character
// widths, the height the cap height of a 2-unit cell.
constexpr double SIZE_WIDTH_FACTOR = 2.0 / 3.0 / 400.0;
constexpr double SIZE_HEIGHT_FACTOR = 0.5 / 400.0;

constexpr int32_t BIT_PORTRAIT = 1, BIT_LANDSCAPE = 2, BIT_INCHES = 4;

// Positions x and y are relative to the page origin. path_count is -1 with no path open, 0 after a
// move without pairs, and otherwise the number of pairs written. pen, line_type, size_factor and
// angle remember what the plotter was last told, so that unchanged settings are not sent again.
struct PlotterState {
    uint8_t open, page_open, page_drawn;
    VariableRecord unit;
    std::string file_name;
    OutputLineState line;
    int32_t origin_x, origin_y;
    int32_t page_width, page_height;
    int32_t landscape;
    uint8_t paper_mode;
    uint8_t initialise, initialise_sent, page_start;
    uint8_t polygon_fill;
    int32_t page_count;
    int32_t x, y;
    int32_t path_count;
    int32_t pen, line_type;
    float size_factor, angle;
    uint8_t exit_registered;
};

// The values follow the member order of PlotterState, so a new member needs its value at the same
// place. The start is a portrait page of 7 by 5 inches: 7112 / 1016 and 5080 / 1016. Page numbers
// begin at 1.
PlotterState state = {0, 0, 0, device_unit_variable(), std::string(), OutputLineState{0, 0, 80, nullptr, 0, 0},
                      127, 4572, 7112, 5080, 0, 0, 0, 0, 0, 0, 1, 0, 0, -1, -1, -1, -1.0f, 0.0f, 0};

DeviceDescriptor& descriptor() { return plotter_descriptor; }

void write_line(const char* text) { unit_write_text(&state.line, TEXT_OWN_LINE | TEXT_NO_WRAP, nullptr, text); }

void write_item(const char* text) { unit_write_text(&state.line, TEXT_NO_BLANK, nullptr, text); }

// The buffer takes 127 characters; snprintf cuts off anything longer.
template <typename... Values> void write_format(const char* pattern, Values... values) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, values...);
    write_item(text);
}

// Pen, line type and size get values that no selection produces, so their next use is written out.
// The angle becomes 0 because the DF at the start of a page restores horizontal labels.
void reset_caches() {
    state.pen = -1;
    state.line_type = -1;
    state.size_factor = -1.0f;
    state.angle = 0.0f;
}

// Runs before drawing as well as at page start, so switching the text on in the middle of a page
// still takes effect. The sent flag keeps it to once per file and later decides whether the
// closing text is due.
void send_initialise_when_due() {
    if (state.initialise && !state.initialise_sent) {
        write_line(INITIALISE_TEXT);
        state.initialise_sent = 1;
    }
}

// The plotter keeps the size between labels, so an equal factor writes nothing.
void character_size(float factor) {
    if (factor == state.size_factor) return;
    state.size_factor = factor;
    const DeviceDescriptor& d = descriptor();
    write_format("SI%.3f,%.3f;", factor * d.character_width * SIZE_WIDTH_FACTOR,
                 factor * d.character_height * SIZE_HEIGHT_FACTOR);
}

// Colours are limited to 0..8, and 0 is drawn with pen 1 because SP0 would put the pen away. The
// limited colour is cached, not the pen, so a change from 0 to 1 writes SP1 again.
void select_pen(int32_t colour) {
    const int32_t c = colour < 0 ? 0 : (colour > 7 ? 8 : colour);
    if (c == state.pen) return;
    state.pen = c;
    write_format("SP%d;", c < 1 ? 1 : c);
}

void select_line_type(int32_t style) {
    if (style == state.line_type) return;
    state.line_type = style >= 0 && style <= 5 ? style : 0;
    write_item(line_type_texts[state.line_type]);
}

// Must run before any other instruction is written while a path is open, since the PR list is
// still waiting for its semicolon. Without an open path it does nothing.
void end_path() {
    if (state.path_count < 0) return;
    unit_write_text(&state.line, TEXT_NO_BLANK | TEXT_NO_WRAP, nullptr, PATH_END);
    state.path_count = -1;
}

}  // namespace

// Opens the default file if there is none, then writes the page prologue once; a second call on an
// open page returns early. Rotation and character size come after IN;DF; because that resets the
// plotter's settings.
void plotter_begin_page() {
    if (!state.open) plotter_open(device_default_file_name("hp"));
    send_initialise_when_due();
    if (state.page_open) return;
    state.page_open = 1;
    if (state.page_start) write_line(PAGE_START_TEXT);
    // In mode 2 the advance comes before the page, so the first page, number 1, is left out and
    // uses the sheet already loaded.
    if (state.page_count > 1 && state.paper_mode == 2) write_line(PAGE_ADVANCE_TEXT);
    write_line(LINE_START_TEXT);
    state.page_drawn = 0;
    state.path_count = -1;
    write_item(state.landscape ? "RO0;" : "RO90;");
    // Written out in spite of the cache, because the file opening or the last page end set the
    // cached size to -1.
    character_size(1.0f);
}

namespace {

// Called by the drawing routines before they write, so that file and page are opened by the first
// output and need no explicit page start.
void prepare() {
    if (!state.open || !state.page_open)
        plotter_begin_page();
    else
        send_initialise_when_due();
}

// The origin is added here to the absolute position, but state.x and state.y stay without it, as
// later pairs are differences. With origin 127,4572 a move to 100,200 writes PA227,4772.
void move_to(int32_t x, int32_t y) {
    end_path();
    write_format(MOVE_PATTERN, x + state.origin_x, y + state.origin_y);
    state.path_count = 0;
    state.x = x;
    state.y = y;
}

}  // namespace

// Extends the open path when the line touches its end, and otherwise starts a new one. After 0,0
// to 10,0 a line from 10,5 to 10,0 is drawn backwards: the two write the pairs 10,0 and 0,5
// without lifting the pen.
void plotter_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context) {
    prepare();
    // Style and pen are limited in the same way as in the select functions, so the comparison with
    // the cached values shows exactly whether a select instruction would be written.
    const int32_t style = context->line_style >= 0 && context->line_style <= 5 ? context->line_style : 0;
    const int32_t pen = context->colour < 0 ? 0 : (context->colour > 7 ? 8 : context->colour);
    // The path has to end before the selections below, or their text would land inside the PR
    // list.
    if (state.path_count >= 0 && (state.path_count >= PATH_LIMIT || style != state.line_type || pen != state.pen))
        end_path();
    select_line_type(style);
    select_pen(context->colour);
    const DevicePoint* a = from;
    const DevicePoint* b = to;
    bool joined = false;
    if (state.path_count >= 0) {
        if (a->x == state.x && a->y == state.y) {
            joined = true;
        } else if (b->x == state.x && b->y == state.y) {
            std::swap(a, b);
            joined = true;
        }
    }
    if (!joined) move_to(a->x, a->y);
    // A line of no length adds no pair; after a move, the pen has still been put down at the
    // point. The first pair has no separator, as it follows PR directly.
    if (b->x != state.x || b->y != state.y) {
        char pair[48];
        std::snprintf(pair, sizeof pair, "%s%d,%d", state.path_count > 0 ? PAIR_SEPARATOR : "", b->x - state.x,
                      b->y - state.y);
        write_item(pair);
        ++state.path_count;
        state.x = b->x;
        state.y = b->y;
    }
    state.page_drawn = 1;
}

// Returns the width in device units, and draws when the size is positive. Four characters at size
// 1 with a character width of 100 give (4 - 1/3) * 100, cut to 366.
int32_t plotter_draw_text(const DevicePoint* position, const CoordContext* context,
                          const TextAttributes* attributes, const char* text) {
    const float size = attributes->size;
    const int32_t n = static_cast<int32_t>(std::strlen(text));
    const int32_t width =
        static_cast<int32_t>((n - TEXT_WIDTH_FRACTION) * std::fabs(size) * descriptor().character_width);
    // A zero or negative size asks for the width alone, so this returns before prepare could open
    // a file or a page.
    if (size <= 0.0f) return width;
    prepare();
    end_path();
    select_pen(context->colour);
    character_size(size);
    const double a = attributes->orientation * M_PI / 180.0;
    // DI takes the direction as cosine and sine and stays in force, so it is sent when the angle
    // changes.
    if (attributes->orientation != state.angle) {
        state.angle = attributes->orientation;
        write_format("DI%.4f,%.4f;", std::cos(a), std::sin(a));
    }
    // Alignment is the fraction of the width that lies before the position, and the start moves
    // back along the baseline. At alignment 0.5, width 366 and 90 degrees, d is 183 and the label
    // starts 183 units lower.
    const int32_t d = static_cast<int32_t>(attributes->alignment * width);
    write_format("PU;PA%d,%d;", position->x + state.origin_x - static_cast<int32_t>(d * std::cos(a)),
                 position->y + state.origin_y - static_cast<int32_t>(d * std::sin(a)));
    // The terminator ends the label, so it cannot be part of the text.
    std::string label = "LB";
    for (const char* c = text; *c != '\0'; ++c)
        if (*c != LABEL_TERMINATOR) label.push_back(*c);
    label.push_back(LABEL_TERMINATOR);
    unit_write_text(&state.line, TEXT_NO_BLANK, nullptr, label.c_str());
    // The label has moved the pen, but this position is not used for joining: end_path left
    // path_count at -1, so the next line begins with a move.
    state.x = position->x;
    state.y = position->y;
    state.page_drawn = 1;
    return width;
}

// Records the outline in polygon mode and then fills it. The points 0,0, 10,0 and 10,10 give
// PM0;PD;PR10,0,0,10;PM2;FP; and PM2 closes the outline, so the first point need not be repeated.
// No points means no output.
void plotter_fill_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill) {
    if (n < 1) return;
    prepare();
    end_path();
    const CoordContext* context = fill->context;
    select_pen(context != nullptr ? context->colour : 1);
    select_line_type(context != nullptr ? context->line_style : 0);
    // FT3 fills with parallel lines and takes the angle in degrees, while the fill record holds
    // radians.
    if (fill->mode == FILL_LINES)
        write_format("FT3,%d,%.1f;", fill->spacing_or_width, fill->parameter.angle * 180.0 / M_PI);
    else
        write_item(SOLID_FILL_TEXT);
    // The start point is absolute and includes the origin. The later points are differences from
    // their predecessors, where the origin cancels out.
    write_format(POLYGON_START_PATTERN, x[0] + state.origin_x, y[0] + state.origin_y);
    if (n > 1) write_format(POLYGON_FIRST_PAIR_PATTERN, x[1] - x[0], y[1] - y[0]);
    for (int32_t i = 2; i < n; ++i) write_format(POLYGON_PAIR_PATTERN, x[i] - x[i - 1], y[i] - y[i - 1]);
    unit_write_text(&state.line, TEXT_NO_BLANK | TEXT_NO_WRAP, nullptr, PATH_END);
    write_item(POLYGON_END_TEXT);
    state.x = x[n - 1];
    state.y = y[n - 1];
    state.path_count = -1;
    state.page_drawn = 1;
}

// Also installed as the erase operation. A page without drawing writes no end text and no advance
// and is not counted, so repeated erases waste no paper; its open flag is cleared all the same.
void plotter_end_page(const CoordContext*) {
    if (state.open && state.page_open && state.page_drawn) {
        send_initialise_when_due();
        end_path();
        write_item(PAGE_END_TEXT);
        unit_write_text(&state.line, TEXT_NEW_LINE_AFTER | TEXT_NO_BLANK, nullptr, "");
        // Mode 1 ejects after the finished page, whereas mode 2 leaves the advance to the next
        // plotter_begin_page.
        if (state.paper_mode == 1) write_line(PAGE_ADVANCE_TEXT);
        ++state.page_count;
    }
    state.page_drawn = 0;
    state.page_open = 0;
    // The next page starts with IN;DF; so nothing remembered about the plotter's settings may
    // survive this one.
    reset_caches();
}

void plotter_flush() {
    if (state.open) unit_flush(state.unit.value.int32_value);
}

// The helper receives two ways to close, one that keeps the unit and one for program exit, along
// with the flag for the exit registration. The new unit must reach both the descriptor and the
// line state, since writing goes through the latter.
void plotter_open(const std::string& name) {
    device_file_before_open(state.open, [] { plotter_close_file(false); }, plotter_close, &state.exit_registered);
    const int32_t unit = device_file_open(&state.unit, name, 0, 0);
    descriptor().unit = unit;
    state.file_name = name;
    state.line = OutputLineState{unit, 0, 80, nullptr, 0, 0};
    state.page_drawn = 0;
    state.open = 1;
    state.page_open = 0;
    state.path_count = -1;
    // Every file begins with the initialise text when it is enabled.
    state.initialise_sent = 0;
    reset_caches();
}

// Without an open file there is nothing to write, but a unit kept by an earlier close can still be
// freed. Otherwise the final texts and the reset of the state are passed on as separate steps,
// because the texts need the state and the unit still open.
void plotter_close_file(bool free_unit) {
    if (!state.open) {
        if (free_unit) device_file_close(&state.unit, true);
        return;
    }
    auto closed = [&] {
        state.open = 0;
        state.page_open = 0;
        state.initialise_sent = 0;
        descriptor().unit = 0;
        state.page_count = 1;
        device_file_close(&state.unit, free_unit);
    };
    device_file_finish(
        [&] {
            if (state.page_open) plotter_end_page(nullptr);
            // Tested after the page end, which may itself send the initialise text. The closing
            // text therefore appears exactly when the plotter was switched on in this file.
            if (state.initialise_sent) write_line(CLOSING_TEXT);
        },
        closed);
}

void plotter_close() {
    device_exit_quietly([] { plotter_close_file(true); });
}

namespace {

int32_t close_flag = 0;
int32_t paper_value = 0, paper_given = 0;
int32_t file_given = 0;
StringDescriptor file_value = {0, 0, nullptr};
int32_t output_given = 0;
StringDescriptor output_value = {0, 0, nullptr};
int32_t initialise_value = 0, initialise_given = 0;
int32_t polyfill_value = 0, polyfill_given = 0;
int32_t page_start_value = 0, page_start_given = 0;
int32_t geometry_bits = 0;
float x_offset = 0, y_offset = 0, x_size = 0, y_size = 0;
int32_t x_offset_given = 0, y_offset_given = 0, x_size_given = 0, y_size_given = 0;

// Names stand in alphabetical order and a null name ends the table. FILENAME, OUTPUT and the rows
// sharing geometry_bits have no KW_CLEAR; plotter_keywords resets their variables itself before
// parsing.
KeywordDescriptor keyword_table[] = {
    {"CLOSE_FILE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &close_flag},
    {"EJECT", TYPE_INT32, 1, KW_CLEAR, &paper_given, &paper_value},
    {"FILENAME", TYPE_STRING, 1, 0, &file_given, &file_value},
    {"INCHES", TYPE_INT32, 1, KW_SWITCH | BIT_INCHES, nullptr, &geometry_bits},
    {"LANDSCAPE", TYPE_INT32, 1, KW_BIT | BIT_LANDSCAPE, nullptr, &geometry_bits},
    {"OUTPUT", TYPE_STRING, 1, 0, &output_given, &output_value},
    {"PLOTTER_ON_OFF", TYPE_INT32, 1, KW_CLEAR, &initialise_given, &initialise_value},
    {"POLYFILL", TYPE_INT32, 1, KW_CLEAR, &polyfill_given, &polyfill_value},
    {"PORTRAIT", TYPE_INT32, 1, KW_BIT | BIT_PORTRAIT, nullptr, &geometry_bits},
    {"XOFFSET", TYPE_FLOAT, 1, KW_CLEAR, &x_offset_given, &x_offset},
    {"XON_XOFF", TYPE_INT32, 1, KW_CLEAR, &page_start_given, &page_start_value},
    {"XSIZE", TYPE_FLOAT, 1, KW_CLEAR, &x_size_given, &x_size},
    {"YOFFSET", TYPE_FLOAT, 1, KW_CLEAR, &y_offset_given, &y_offset},
    {"YSIZE", TYPE_FLOAT, 1, KW_CLEAR, &y_size_given, &y_size},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Indexed by paper_mode, which the EJECT handling keeps within 0..2.
const char* const paper_names[3] = {"none", "advance after each page", "advance before each page"};

// Leaves the aspect ratio alone; plotter_keywords recomputes it after the last size change.
void set_page_size(int32_t width, int32_t height) {
    state.page_width = width;
    state.page_height = height;
    DeviceDescriptor& d = descriptor();
    d.full_size_x = d.drawing_size_x = width;
    d.full_size_y = d.drawing_size_y = height;
}

}  // namespace

// Lengths are checked and strings copied before any setting changes. The effects then follow a
// fixed order in which later ones override earlier ones, and OUTPUT comes last so that it goes to
// the newly opened file.
VariableRecord* plotter_keywords(int32_t argc, VariableRecord** argv, const char* keywords) {
    file_given = output_given = 0;
    file_value = output_value = StringDescriptor{0, 0, nullptr};
    geometry_bits = 0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, keyword_table, positional, 1};
    process_arguments(&record);
    // Plotter units per inch or per centimetre: 2.54 * 400 = 1016.
    const double units = (geometry_bits & BIT_INCHES) ? 1016.0 : 400.0;
    check_page_size(x_size_given, x_size, units, "XSIZE");
    check_page_size(y_size_given, y_size, units, "YSIZE");
    check_page_length(x_offset_given, x_offset, "XOFFSET");
    check_page_length(y_offset_given, y_offset, "YOFFSET");
    const std::string name = keyword_text(file_value);
    const std::string command = keyword_text(output_value);
    DeviceDescriptor& d = descriptor();
    // Closing comes before opening, so both keywords in one call end the old file and start the
    // new one.
    if (close_flag && state.open) plotter_close_file(true);
    if (file_given) plotter_open(name);
    // The operation and its capability bits change together, so the descriptor never announces a
    // hardware fill while the function is null.
    if (polyfill_given) {
        state.polygon_fill = polyfill_value != 0;
        if (state.polygon_fill) {
            d.operations.fill_polygon = plotter_fill_polygon;
            d.capabilities |= DEVICE_FILLS_PATTERNS | DEVICE_HARDWARE_FILL;
        } else {
            d.operations.fill_polygon = nullptr;
            d.capabilities &= ~static_cast<uint32_t>(DEVICE_FILLS_PATTERNS | DEVICE_HARDWARE_FILL);
        }
    }
    if (paper_given) state.paper_mode = paper_value == 1 || paper_value == 2 ? static_cast<uint8_t>(paper_value) : 0;
    if (initialise_given) state.initialise = initialise_value != 0;
    if (page_start_given) state.page_start = page_start_value != 0;
    if (geometry_bits & BIT_PORTRAIT) {
        state.landscape = 0;
        state.origin_x = 127;
        state.origin_y = 4572;
        set_page_size(7112, 5080);
    }
    // Runs after the portrait case and so wins if both are given. The page is 9.5 by 7 inches:
    // 9652 / 1016 and 7112 / 1016.
    if (geometry_bits & BIT_LANDSCAPE) {
        state.landscape = 1;
        state.origin_x = 254;
        state.origin_y = 508;
        set_page_size(9652, 7112);
    }
    const double factor = (geometry_bits & BIT_INCHES) ? 1016.0 : 400.0;
    // Explicit offsets and sizes replace the orientation's defaults one by one. Landscape with
    // XOFFSET 2 in centimetres gives origin 800,508.
    if (x_offset_given) state.origin_x = static_cast<int32_t>(factor * x_offset);
    if (y_offset_given) state.origin_y = static_cast<int32_t>(factor * y_offset);
    if (x_size_given || y_size_given)
        set_page_size(x_size_given ? static_cast<int32_t>(factor * x_size) : state.page_width,
                      y_size_given ? static_cast<int32_t>(factor * y_size) : state.page_height);
    d.aspect_ratio = static_cast<float>(d.drawing_size_x) / static_cast<float>(d.drawing_size_y);
    if (output_given) {
        prepare();
        write_line(command.c_str());
    }
    return nullptr;
}

void plotter_show_settings(int32_t, VariableRecord**) {
    if (state.open)
        print_formatted(OUT_PAGED | OUT_END_LINE, "Plotter output: %s", state.file_name.c_str());
    else
        print_formatted(OUT_PAGED | OUT_END_LINE, "Plotter output: no file open.");
    // page_count is the number of the current or next page, not of the finished ones; it returns
    // to 1 when the file is closed.
    print_formatted(OUT_PAGED | OUT_END_LINE, "Page: %d, orientation: %s, paper: %s", state.page_count,
                    state.landscape ? "landscape" : "portrait", paper_names[state.paper_mode]);
    print_formatted(OUT_PAGED | OUT_END_LINE, "Polygon fill: %s, plotter on/off: %s, handshake: %s",
                    state.polygon_fill ? "on" : "off", state.initialise ? "on" : "off",
                    state.page_start ? "on" : "off");
    print_formatted(OUT_PAGED | OUT_END_LINE, "Origin: %.2f, %.2f cm (%.2f, %.2f in)", state.origin_x / 400.0,
                    state.origin_y / 400.0, state.origin_x / 1016.0, state.origin_y / 1016.0);
    print_formatted(OUT_PAGED | OUT_END_LINE, "Size: %.2f x %.2f cm (%.2f x %.2f in)", state.page_width / 400.0,
                    state.page_height / 400.0, state.page_width / 1016.0, state.page_height / 1016.0);
}

// The sizes repeat the portrait defaults of the initial state and must agree with them. No
// fill_polygon is set here because polygon fill starts switched off; POLYFILL installs it.
void plotter_install(DeviceDescriptor* d) {
    d->full_size_x = d->drawing_size_x = 7112;
    d->full_size_y = d->drawing_size_y = 5080;
    d->aspect_ratio = 7112.0f / 5080.0f;
    d->operations.draw_line = plotter_draw_line;
    d->operations.draw_text = plotter_draw_text;
    d->operations.erase = plotter_end_page;
    d->operations.flush = plotter_flush;
    d->operations.device_keywords = plotter_keywords;
    d->operations.show_settings = plotter_show_settings;
    // Colours select the plotter's own pens: a loaded table is kept in the
    // shared one and writes nothing.
    d->operations.load_colour_table = [](int32_t, int32_t) {};
}
