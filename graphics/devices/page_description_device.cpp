// The page-description device.
#include "graphics/devices/page_description_device.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/system_variables.h"
#include "core/session/startup.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/wide_lines.h"
#include "graphics/devices/builtin_devices.h"
#include "graphics/devices/device_files.h"
#include "graphics/devices/page_fonts.h"
#include "include/builtin_api.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"
#include "io/paths.h"
#include "io/unit_text.h"

// Turns device drawing calls into PostScript text on a file unit. A drawing operation first makes
// sure that a file, a document header and a page exist, in that order, then writes short operators
// whose definitions are copied in from a prolog file. One shared state record holds the output
// line, the page geometry, the path being built and the last line width, style and colour written,
// so unchanged settings are not repeated. Erasing ends the page, and closing the file ends the
// last page and adds the trailer. Keywords change the same state, so they affect whatever is
// written next.
const char* const PAGE_SUPPORT_DIRECTORY[2] = {"resource", "ps"};

namespace {

constexpr const char* PROLOG_NAME = "prolog";
constexpr const char* PROLOG_EXTENSION = "ps";
constexpr int32_t PROLOG_VERSION = 3;
// Segments gathered in one path before page_draw_line strokes it and starts another. page_polygon
// cannot split its outline, so above this count it gives a warning and writes the polygon whole.
constexpr int32_t PATH_LIMIT = 750;
constexpr float LINE_WIDTH_UNIT = 10.0f;   // device units per unit of thickness
constexpr int32_t PREVIEW_SIZE = 128;
// One bit per pixel, so 128 pixels take 16 bytes.
constexpr int32_t PREVIEW_ROW_BYTES = 16;
// The preview has 128 rows of 16 bytes, which is 4,096 hex digits. At 100 digits a line that fills
// 40 lines and leaves 96 digits for the 41st.
constexpr int32_t PREVIEW_LINES = 41;
constexpr int32_t PREVIEW_DIGITS = 100;
constexpr const char* CONTINUATION_PREFIX = "%%+    ";   // 7 characters
// A device unit is a thousandth of a centimetre, so an inch is 2,540 units and 72 points. A width
// of 17,780 units is 7 inches, or 504 points.
constexpr double POINTS_PER_UNIT = 72.0 / 2540.0;

// Everything the device remembers between calls. The flags open, header_written and page_open are
// set in that order by page_language_begin, and each later one relies on the ones before it.
struct PageState {
    uint8_t open, header_written, page_open, page_drawn, polygon_warned;
    VariableRecord unit;
    std::string file_name;
    OutputLineState line;
    // Offsets are in points on the paper, while the sizes below are in device units. In landscape
    // y_offset marks the top end of the page's x axis, not its lower edge.
    int32_t x_offset, y_offset;
    int32_t x_size, y_size;
    float scale;
    int32_t landscape, encapsulated, colour, preview, bits_per_pixel;
    // The current point of the path, in device units. The next relative segment is measured from
    // here, so it must follow each M and R written by page_draw_line.
    int32_t x, y;
    // -1 means no path is open, 0 a path with a starting point and no segment yet, and above 0 the
    // number of segments waiting to be stroked.
    int32_t path_count;
    // Width, style and colour as last written to the page. The value -1 matches no real setting,
    // so it forces the next use to write the operator again.
    float line_width;
    int32_t line_style;
    int32_t colour_index;
    // Finished pages in the current file. It is still 0 while the first page is being drawn.
    int32_t page_count;
    OneBitBitmap preview_bitmap;
    // File position of the placeholder lines in the header, which write_preview later overwrites.
    int32_t preview_position;
    uint8_t exit_registered;
};

// The starting page is portrait, 7 by 5 inches, placed 0.75 inch from the left and 5 inches from
// the bottom of the paper, with 8 bits per image pixel.
PageState state = {0, 0, 0, 0, 0, device_unit_variable(), std::string(), OutputLineState{0, 0, 80, nullptr, 0, 0},
                   54, 360, 17780, 12700, 1.0f, 0, 0, 0, 0, 8, 0, 0, -1, -1.0f, -1, -1, 0,
                   OneBitBitmap{}, 0, 0};

// The descriptor is defined with the other built-in devices. Its sizes and unit are kept in step
// with the state here, because the preview and image code read the sizes from it.
DeviceDescriptor& descriptor() { return page_descriptor; }

// For text that must stand alone, such as structuring comments, which are recognised at the start
// of a line. The text is not a pattern, so percent signs go out as they are.
void write_line(const char* text) { unit_write_text(&state.line, TEXT_OWN_LINE | TEXT_NO_WRAP, nullptr, text); }

// The text is formatted into 512 bytes and anything longer is cut. A literal percent sign in the
// pattern has to be doubled, so a comment that starts with two needs four.
template <typename... Values> void write_line_format(const char* pattern, Values... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    write_line(text);
}

// Writes operators that may share a line with their neighbours, which keeps long runs of drawing
// compact. The formatted text is cut at 255 characters.
template <typename... Values> void write_item(const char* pattern, Values... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    unit_write_text(&state.line, 0, nullptr, text);
}

struct BoundingBox {
    int32_t llx, lly, urx, ury;
};

// The page rectangle in points, worked out from the scale, sizes, offsets and orientation.
// Landscape swaps width and height and hangs the page down from y_offset. With 24,130 by 17,780
// units at offsets 54 and 738, the x axis is 684 points long, so the box runs from 54, 54 to about
// 558, 738. An encapsulated page starts at 0, 0 whatever the offsets are.
BoundingBox bounding_box() {
    const double c = state.scale * POINTS_PER_UNIT;
    const double w = c * state.x_size, h = c * state.y_size;
    BoundingBox b{};
    if (state.encapsulated) {
        b.llx = b.lly = 0;
    } else {
        b.llx = state.x_offset;
        b.lly = state.landscape ? static_cast<int32_t>(state.y_offset - w) : state.y_offset;
    }
    b.urx = static_cast<int32_t>(b.llx + (state.landscape ? h : w));
    b.ury = static_cast<int32_t>(b.lly + (state.landscape ? w : h));
    return b;
}

// Descriptor text carries a length, so it is copied by count; a null or empty descriptor gives an
// empty string.
std::string text_of(const StringDescriptor& d) {
    return d.length > 0 && d.text != nullptr ? std::string(d.text, d.length) : std::string();
}

// Needed whenever the graphics state in the output no longer matches the remembered one: at the
// end of a page, where it is restored, and in a new file.
void reset_caches() {
    state.line_width = -1.0f;
    state.line_style = -1;
    state.colour_index = -1;
}

}  // namespace

// Returns null when the file cannot be opened. The path buffer belongs to the caller and is filled
// before the attempt, so that an error message can name the file. A file that is returned must be
// given to close_support_file.
std::FILE* open_support_file(const char* name, const char* extension, char* path) {
    build_install_path(path, name, extension, 2, PAGE_SUPPORT_DIRECTORY);
    return std::fopen(path, "r");
}

void close_support_file(std::FILE* file) {
    if (file != nullptr) std::fclose(file);
}

namespace {

// Copies the prolog word by word, so that indentation and line ends are dropped and the words are
// packed into output lines. From the first word starting with a percent sign the rest of the line
// is a comment: it is dropped, unless the sign is followed by + or v, when it is kept on a line of
// its own. The v form also carries the version number, which must be the one whose operators this
// code writes.
void copy_prolog() {
    char path[FILE_NAME_SIZE * 4];
    std::FILE* file = open_support_file(PROLOG_NAME, PROLOG_EXTENSION, path);
    if (file == nullptr) raise_error(MC_FONT_FILE_ERROR, MSG_ERROR, path);
    int32_t version = 0;
    char buffer[256];
    try {
        while (stream_read_line(buffer, 255, file) != nullptr) {
            char* end = buffer + std::strlen(buffer);
            while (end > buffer && (end[-1] == '\n' || end[-1] == '\r')) *--end = '\0';
            char* c = buffer;
            while (*c != '\0') {
                while (*c == ' ' || *c == '\t') ++c;
                if (*c == '\0') break;
                char* word = c;
                while (*c != '\0' && *c != ' ' && *c != '\t') ++c;
                if (word[0] == '%') {
                    if (word[1] == '+' || word[1] == 'v') {
                        if (word[1] == 'v') version = std::atoi(word + 2);
                        // No terminator has been placed after the word yet, so this writes the
                        // rest of the input line and not just its first word.
                        write_line(word);
                    }
                    break;
                }
                // The word is cut off in place for the write, and the separator is put back so
                // that the scan can go on from it.
                const char saved = *c;
                *c = '\0';
                unit_write_text(&state.line, 0, nullptr, word);
                *c = saved;
            }
        }
    } catch (UnwindSignal&) {
        close_support_file(file);
        throw;
    }
    close_support_file(file);
    // Tested after the whole file is read, because the version line may stand anywhere in it. A
    // prolog without such a line leaves 0 and is refused as well.
    if (version != PROLOG_VERSION) raise_error(MC_PROLOG_VERSION, MSG_ERROR);
}

// Writes the comments, the preview placeholder and the prolog that come before the first page. The
// bounding box is taken from the settings at this moment, so later size or offset changes show up
// in the boxes of later pages but not in this one.
void write_header() {
    const BoundingBox b = bounding_box();
    write_line(state.encapsulated ? "%!PS-Adobe-3.0 EPSF-3.0" : "%!PS-Adobe-3.0");
    write_line_format("%%%%BoundingBox: %d %d %d %d", b.llx, b.lly, b.urx, b.ury);
    write_line("%%Creator: Oriel");
    std::string user;
    // The user name comes from the account of the effective user, then from the environment, and
    // stays empty if neither gives one.
    if (const passwd* entry = getpwuid(geteuid()))
        user = entry->pw_name;
    else if (const char* name = std::getenv("USER"))
        user = name;
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    // gethostname need not terminate a name that it had to cut, so the last byte is set here.
    host[sizeof host - 1] = '\0';
    char directory[FILE_NAME_SIZE * 4] = "";
    if (getcwd(directory, sizeof directory) == nullptr) directory[0] = '\0';
    // User, host and directory together may exceed the line width. With this prefix a continued
    // line starts with the %%+ that marks a continued structuring comment.
    state.line.prefix = CONTINUATION_PREFIX;
    state.line.prefix_length = 7;
    state.line.split_width = state.line.line_width;
    try {
        const std::string who = "%%For: " + user + "@" + host;
        unit_write_text(&state.line, TEXT_NEW_LINE_BEFORE | TEXT_PREFIX, nullptr, who.c_str());
        unit_write_text(&state.line, TEXT_NEW_LINE_AFTER | TEXT_PREFIX, nullptr, directory);
    } catch (UnwindSignal&) {
        state.line.prefix = nullptr;
        state.line.prefix_length = state.line.split_width = 0;
        throw;
    }
    state.line.prefix = nullptr;
    state.line.prefix_length = state.line.split_width = 0;
    write_line_format("%%%%Title: Oriel %s (%s %s)", text_of(version_texts.release).c_str(),
                      text_of(version_texts.architecture).c_str(), text_of(version_texts.operating_system).c_str());
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    if (localtime_r(&now, &local) != nullptr) std::strftime(date, sizeof date, "%d-%b-%Y %H:%M:%S", &local);
    write_line_format("%%%%CreationDate: %s", date);
    write_line("%%DocumentData: Clean7Bit");
    // Colour images use the colorimage operator, which a level 1 interpreter has only through the
    // CMYK extension.
    if (state.colour) write_line("%%Extensions: CMYK");
    write_line("%%LanguageLevel: 1");
    // The number of pages is not known yet, so the value is promised for the trailer, where
    // page_close_file writes it.
    write_line("%%Pages: (atend)");
    write_line("%%DocumentFonts: (atend)");
    write_line("%%PageOrder: Ascend");
    write_line("%%EndComments");
    if (state.preview) {
        if (!state.encapsulated) raise_message(MC_PREVIEW_NOT_ENCAPSULATED, MSG_CONTINUE);
        OneBitBitmap& p = state.preview_bitmap;
        // The bitmap is allocated once and kept for later files. page_keywords frees it when the
        // preview is turned off.
        if (p.data == nullptr) {
            p.data = static_cast<uint8_t*>(std::calloc(PREVIEW_SIZE * PREVIEW_ROW_BYTES, 1));
            if (p.data == nullptr) {
                state.preview = 0;
                raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "preview bitmap");
            }
            p.width = p.height = PREVIEW_SIZE;
            p.row_bytes = PREVIEW_ROW_BYTES;
            p.dash_scale = 1;
            bitmap_default_masks(&p);
        }
        // A bitmap kept from an earlier file still holds that file's drawing.
        std::memset(p.data, 0, PREVIEW_SIZE * PREVIEW_ROW_BYTES);
        write_line_format("%%%%BeginPreview: %d %d %d %d", PREVIEW_SIZE, PREVIEW_SIZE, 1, PREVIEW_LINES);
        unit_write_text(&state.line, TEXT_STORE_POSITION, reinterpret_cast<const char*>(&state.preview_position));
        // The picture does not exist yet, so lines of exactly the final length are written now and
        // replaced later without moving the text after them. Each is a percent sign and 100
        // digits.
        const std::string placeholder = "%" + std::string(PREVIEW_DIGITS, '0');
        for (int32_t i = 0; i < PREVIEW_LINES; ++i) write_line(placeholder.c_str());
        write_line("%%EndPreview");
    }
    write_line("%%BeginProlog");
    copy_prolog();
    write_line("%%EndProlog");
}

// Opens a page with its own save, coordinate system and setup. The comment gives the page a label
// counted from 0 and a position counted from 1, so the first page is written as 0 1.
void begin_page() {
    state.page_open = 1;
    state.page_drawn = 0;
    state.path_count = -1;
    const BoundingBox b = bounding_box();
    write_line_format("%%%%Page: %d %d", state.page_count, state.page_count + 1);
    if (state.colour) write_line("%%PageRequirements: color");
    write_line("%%BeginPageSetup");
    write_line_format("%%%%PageOrientation: %s", state.landscape ? "Landscape" : "Portrait");
    write_line_format("%%%%PageBoundingBox: %d %d %d %d", b.llx, b.lly, b.urx, b.ury);
    // Defined before the Oriel dictionary is opened, so the name can still be found in page_end
    // after that dictionary has been closed.
    write_line("/pagesave save def");
    const double c = state.scale * POINTS_PER_UNIT;
    char text[256];
    // The text is built up in the order the operators must run: translate in points, then scale to
    // device units, then rotate. A translation after the scale would be taken in device units.
    int n = std::snprintf(text, sizeof text, "Oriel begin 1 setlinecap 1 setlinejoin");
    if (!state.encapsulated)
        n += std::snprintf(text + n, sizeof text - n, " %d %d translate", state.x_offset, state.y_offset);
    else if (state.landscape)
        n += std::snprintf(text + n, sizeof text - n, " 0 %d translate",
                           static_cast<int32_t>(c * state.x_size));
    n += std::snprintf(text + n, sizeof text - n, " %.6f %.6f scale", c, c);
    if (state.landscape) std::snprintf(text + n, sizeof text - n, " -90 rotate");
    write_line(text);
    page_fonts_page_start();
    write_line("%%EndPageSetup");
}

// Draws a line into the preview, scaled from the full page to 128 by 128 pixels; on a page 17,780
// units wide, x 8,890 becomes 8,890 * 128 / 17,780 = 64. The product is formed in 64 bits so that
// large coordinates cannot overflow. Without a bitmap it does nothing.
void preview_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (state.preview_bitmap.data == nullptr) return;
    const DeviceDescriptor& d = descriptor();
    auto gx = [&](int32_t v) { return static_cast<int32_t>(static_cast<int64_t>(v) * PREVIEW_SIZE / std::max(d.full_size_x, 1)); };
    auto gy = [&](int32_t v) { return static_cast<int32_t>(static_cast<int64_t>(v) * PREVIEW_SIZE / std::max(d.full_size_y, 1)); };
    const DevicePoint a{gx(x0), gy(y0), 0.0f, 1.0f}, b{gx(x1), gy(y1), 0.0f, 1.0f};
    CoordContext context{};
    context.colour = 1;
    context.thickness = 1.0f;
    bitmap_draw_line(&a, &b, &context, &state.preview_bitmap);
}

// Replaces the placeholder in the header with the bitmap as hex digits, highest row first. The end
// of the file is noted before moving back and returned to afterwards, so that later output is
// appended. The number and length of the lines must match what write_header reserved, or the
// following text would be damaged.
void write_preview() {
    OneBitBitmap& p = state.preview_bitmap;
    // A preview belongs to a single picture. A later page gives a message, but its preview is
    // still written over the earlier one.
    if (state.page_count != 0) raise_message(MC_PREVIEW_LATER_PAGE, MSG_CONTINUE);
    int32_t end_position = 0;
    unit_write_text(&state.line, TEXT_STORE_POSITION, reinterpret_cast<const char*>(&end_position));
    unit_write_text(&state.line, TEXT_MOVE_TO_POSITION, reinterpret_cast<const char*>(&state.preview_position));
    static const char digits[] = "0123456789ABCDEF";
    std::string line = "%";
    for (int32_t row = PREVIEW_SIZE - 1; row >= 0; --row) {
        for (int32_t k = 0; k < PREVIEW_ROW_BYTES; ++k) {
            const uint8_t byte = p.data[row * PREVIEW_ROW_BYTES + k];
            line.push_back(digits[byte >> 4]);
            line.push_back(digits[byte & 15]);
            if (static_cast<int32_t>(line.size()) == PREVIEW_DIGITS + 1) {
                write_line(line.c_str());
                line = "%";
            }
        }
    }
    // The last 96 digits are filled up with zeros to 100, so this line covers its placeholder
    // exactly.
    if (line.size() > 1) {
        line.append(static_cast<size_t>(PREVIEW_DIGITS + 1) - line.size(), '0');
        write_line(line.c_str());
    }
    unit_write_text(&state.line, TEXT_MOVE_TO_POSITION, reinterpret_cast<const char*>(&end_position));
}

void prepare() {
    if (!state.open || !state.header_written || !state.page_open) page_language_begin();
}

}  // namespace

// Brings the output to the point where operators may be written, doing just the steps still
// missing. With no file open it opens one under the default name, so drawing works without a
// FILENAME keyword.
void page_language_begin() {
    if (!state.open) page_open(device_default_file_name("ps"));
    if (!state.header_written) {
        write_header();
        state.header_written = 1;
        descriptor().unit = state.unit.value.int32_value;
    }
    if (!state.page_open) begin_page();
}

bool page_output_ready() { return state.open && state.header_written && state.page_open; }

OutputLineState* page_writer() { return &state.line; }

// Code that writes through page_writer has to call this, since page_end writes the closing
// operators of a page when page_drawn is set.
void page_mark_drawn() { state.page_drawn = 1; }

void page_preview_point(int32_t x, int32_t y) { preview_draw_line(x, y, x, y); }

// Finishes the path being built, if there is one. A path with segments ends with S; a bare
// starting point, left by a line of no length, ends with D. It must run before a change of width,
// style or colour, which would otherwise apply to the whole waiting path.
void page_stroke_path() {
    if (state.path_count > 0)
        write_item("S");
    else if (state.path_count == 0)
        write_item("D");
    state.path_count = -1;
}

// Writes the colour if it differs from the last one written. In colour mode the index is looked up
// in the shared table; otherwise the index itself is the grey level, so 128 gives 0.5020. The
// caller strokes a waiting path first.
void page_set_colour(int32_t colour) {
    const int32_t c = std::clamp(colour, 0, 255);
    if (c == state.colour_index) return;
    state.colour_index = c;
    if (state.colour)
        write_item("%.4f %.4f %.4f C", colour_table.red[c] / 255.0, colour_table.green[c] / 255.0,
                   colour_table.blue[c] / 255.0);
    else
        write_item("%.4f G", c / 255.0);
}

// Adds a line to the current path if it can, so that connected lines share one stroke and are
// written as short relative moves. Joining needs the same width, style and colour and an end that
// meets the current point.
void page_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context) {
    prepare();
    // A thickness of 0 counts as 1, and a style outside 0..5 is drawn as style 0. The colour is
    // compared as unsigned, so a negative one becomes 255, as do those above 255.
    const float t = context->thickness == 0.0f ? 1.0f : context->thickness;
    const uint32_t raw = static_cast<uint32_t>(context->colour);
    const int32_t colour = raw > 255 ? 255 : static_cast<int32_t>(raw);
    const int32_t style = context->line_style >= 0 && context->line_style <= 5 ? context->line_style : 0;
    // The old path is stroked while its own settings are still in force; the new ones are written
    // below. A reloaded colour table also ends up here, because it sets the remembered colour to
    // -1.
    if (state.path_count >= 0 && (state.path_count >= PATH_LIMIT || t != state.line_width ||
                                  style != state.line_style || colour != state.colour_index))
        page_stroke_path();
    if (t != state.line_width) {
        state.line_width = t;
        write_item("%.2f W", t * LINE_WIDTH_UNIT);
    }
    if (style != state.line_style) {
        state.line_style = style;
        write_item("%d LS", style);
    }
    page_set_colour(colour);
    preview_draw_line(from->x, from->y, to->x, to->y);
    const DevicePoint* a = from;
    const DevicePoint* b = to;
    bool joined = false;
    if (state.path_count >= 0) {
        if (a->x == state.x && a->y == state.y) {
            // The line may also continue the path from its far end. With the current point at 5,
            // 5, a line from 9, 9 to 5, 5 is turned round and written as the move 4 4.
            joined = true;
        } else if (b->x == state.x && b->y == state.y) {
            std::swap(a, b);
            joined = true;
        }
    }
    if (!joined) {
        page_stroke_path();
        write_item("%d %d M", a->x, a->y);
        state.path_count = 0;
        state.x = a->x;
        state.y = a->y;
    }
    // A line of no length adds no segment. On a new path the count then stays 0, and
    // page_stroke_path ends it with D.
    if (b->x != state.x || b->y != state.y) {
        write_item("%d %d R", b->x - state.x, b->y - state.y);
        ++state.path_count;
        state.x = b->x;
        state.y = b->y;
    }
    state.page_drawn = 1;
}

// Writes a filled outline as one absolute point and relative moves; the points 0,0 10,0 10,5
// become 0 0 M, 10 0 R and 0 5 R. The preview gets the edges between successive points, not the
// filling.
void page_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill) {
    if (n < 1) return;
    prepare();
    // The warning is given once per file, as closing the file clears the flag.
    if (n > PATH_LIMIT && !state.polygon_warned) {
        state.polygon_warned = 1;
        raise_message(MC_POLYGON_TOO_LARGE, MSG_CONTINUE);
    }
    // The waiting path must be finished before the colour changes and a new path begins.
    page_stroke_path();
    page_set_colour((fill->context != nullptr ? fill->context->colour : 0) & 0xFF);
    write_item("%d %d M", x[0], y[0]);
    for (int32_t i = 1; i < n; ++i) write_item("%d %d R", x[i] - x[i - 1], y[i] - y[i - 1]);
    write_item("F");
    for (int32_t i = 0; i + 1 < n; ++i) preview_draw_line(x[i], y[i], x[i + 1], y[i + 1]);
    state.x = x[n - 1];
    state.y = y[n - 1];
    state.path_count = -1;
    state.page_drawn = 1;
}

// Writes an image as hex data inside the page, at x, y and scaled to its display size. There are
// three forms: grey samples, three separate colour planes, and colour indices turned into colours
// by a table in the output. Samples are cut to 1, 2, 4 or 8 bits and packed into bytes, each row
// starting on a new byte.
void page_write_raster(void* buffer, int32_t x, int32_t y, int32_t w, int32_t h, int32_t, RasterRequest* request) {
    prepare();
    page_stroke_path();
    if (request->channel != 0) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "image channel");
    if (w <= 0 || h <= 0) return;
    const int32_t b = state.bits_per_pixel;
    const int32_t p = 8 / b;
    // Rounded up to whole bytes: 9 pixels at 4 bits are 2 to a byte and take 5 bytes.
    const int32_t bytes_per_row = (w + p - 1) / p;
    // Divisor that cuts an 8-bit value to b bits. At 4 bits it is 16, so 200 becomes 12.
    const int32_t d = 256 >> b;
    const bool true_colour = state.colour && request->channel_stride != 0;
    const bool indexed = state.colour && request->channel_stride == 0;
    const DeviceDescriptor& dd = descriptor();
    double out_w, out_h;
    if (request->x_size_given && request->y_size_given) {
        out_w = request->display_width;
        out_h = request->display_height;
    } else if (request->x_size_given) {
        out_w = request->display_width;
        out_h = out_w * h / w;
    } else if (request->y_size_given) {
        out_h = request->display_height;
        out_w = out_h * w / h;
    } else if (static_cast<double>(w) / dd.drawing_size_x >= static_cast<double>(h) / dd.drawing_size_y) {
        out_w = dd.drawing_size_x;
        out_h = out_w * h / w;
    } else {
        out_h = dd.drawing_size_y;
        out_w = out_h * w / h;
    }
    // The translation and scale below apply to the image alone and are undone by the grestore
    // after the data.
    write_line("gsave");
    if (x != 0 || y != 0) write_line_format("%d %d translate", x, y);
    if (true_colour)
        write_line_format("/rs %d string def /gs %d string def /bs %d string def", bytes_per_row, bytes_per_row,
                          bytes_per_row);
    else if (indexed)
        write_line("/ix 1 string def");
    else
        write_line_format("/picstr %d string def", bytes_per_row);
    write_line_format("%.2f %.2f scale", out_w, out_h);
    // The table delivers colours for a whole byte of pixels at a time, so an indexed row has to be
    // declared as wide as its bytes: 9 pixels at 4 bits are declared as 10 samples.
    const int32_t per_row = indexed ? bytes_per_row * p : w;
    // The matrix places the first row of data at the top of the image when the order is not zero,
    // and at the bottom otherwise.
    if (request->order != 0)
        write_line_format("%d %d %d [%d 0 0 %d 0 %d]", per_row, h, b, w, -h, h);
    else
        write_line_format("%d %d %d [%d 0 0 %d 0 0]", per_row, h, b, w, h);
    // Each procedure reads one row of one plane from the file, so the data must follow as a red, a
    // green and a blue row for each image row, which is how the loop below writes it.
    if (true_colour) {
        write_line("{currentfile rs readhexstring pop}");
        write_line("{currentfile gs readhexstring pop}");
        write_line("{currentfile bs readhexstring pop}");
        write_line("true 3 colorimage");
    } else if (indexed) {
        write_line("/lut [");
        const uint8_t* planes[3] = {colour_table.red, colour_table.green, colour_table.blue};
        std::string entries;
        // One entry for each possible data byte, holding the colours of all pixels packed in it.
        // Each entry is 24 bits at any depth: at 4 bits, two pixels of three 4-bit parts. Byte 2F
        // stands for samples 2 and 15, which take their colours from table entries 32 and 240.
        for (int32_t i = 0; i < 256; ++i) {
            uint32_t entry = 0;
            for (int32_t k = 0; k < p; ++k) {
                const int32_t value = (i >> (8 - b * (k + 1))) & ((1 << b) - 1);
                for (const uint8_t* plane : planes) entry = (entry << b) | static_cast<uint32_t>(plane[value * d] / d);
            }
            char text[16];
            std::snprintf(text, sizeof text, "<%06X>", entry & 0xFFFFFF);
            unit_write_text(&state.line, 0, nullptr, text);
        }
        unit_write_text(&state.line, 0, nullptr, "] def");
        write_line("{currentfile ix readhexstring pop 0 get lut exch get}");
        write_line("false 3 colorimage");
    } else {
        write_line("{currentfile picstr readhexstring pop}");
        write_line("image");
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const int32_t pixel_stride = request->pixel_stride > 0 ? request->pixel_stride : 1;
    // A stride that is not given is taken to mean rows that follow each other without gaps.
    const int32_t row_stride = request->row_stride > 0 ? request->row_stride : w * pixel_stride;
    const int32_t channel_stride = request->channel_stride;
    const int32_t planes = true_colour ? 3 : 1;
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    auto emit = [&](uint8_t byte) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
        // Lines hold 60 bytes of data. They are written as separate lines so that no wrapping can
        // split the digits.
        if (hex.size() == 120) {
            write_line(hex.c_str());
            hex.clear();
        }
    };
    const uint8_t* tables[3] = {colour_table.red, colour_table.green, colour_table.blue};
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* row = bytes + static_cast<size_t>(r) * static_cast<size_t>(row_stride);
        for (int32_t plane = 0; plane < planes; ++plane) {
            for (int32_t k = 0; k < bytes_per_row; ++k) {
                uint32_t packed = 0;
                for (int32_t j = 0; j < p; ++j) {
                    const int32_t px = k * p + j;
                    // Places past the end of a row, needed to fill its last byte, count as 255,
                    // the highest level.
                    int32_t v = 255;
                    if (px < w) {
                        v = row[static_cast<size_t>(px) * pixel_stride + static_cast<size_t>(plane) * channel_stride];
                        if (true_colour) v = tables[plane][v];
                    }
                    packed = (packed << b) | static_cast<uint32_t>(v / d);
                }
                emit(static_cast<uint8_t>(packed));
            }
        }
    }
    // The last line is usually shorter, and must be written before grestore, since the image
    // operator is still reading data up to here.
    if (!hex.empty()) write_line(hex.c_str());
    write_line("grestore");
    state.page_drawn = 1;
    // The preview shows the image as the outline of its rectangle.
    const int32_t x1 = x + static_cast<int32_t>(out_w), y1 = y + static_cast<int32_t>(out_h);
    preview_draw_line(x, y, x1, y);
    preview_draw_line(x1, y, x1, y1);
    preview_draw_line(x1, y1, x, y1);
    preview_draw_line(x, y1, x, y);
}

// Ends the current page; it serves both as the device's erase operation and as a step in closing
// the file. The next drawing call opens a new page through prepare.
void page_end(const CoordContext*) {
    if (state.open && state.page_open) page_stroke_path();
    if (state.open && state.page_open && state.page_drawn) {
        // The dictionary is closed first, then the page is shown and the saved state brought back.
        // An encapsulated picture leaves out showpage, since the document that includes it decides
        // when its page is printed.
        write_line("end");
        if (!state.encapsulated) write_line("showpage");
        write_line("pagesave restore");
        // Must come before the page is counted, because write_preview takes a count other than 0
        // as a sign of a later page.
        if (state.preview_bitmap.data != nullptr && state.preview) write_preview();
        page_fonts_page_end();
        ++state.page_count;
    }
    reset_caches();
    state.page_drawn = 0;
    state.page_open = 0;
}

// Colours are read from the shared colour table as they are set; a new
// table only has to be set again.
void page_load_colours(int32_t, int32_t) { state.colour_index = -1; }

void page_flush() {
    if (state.open) unit_flush(state.unit.value.int32_value);
}

// Starts a new output file but writes nothing to it. The header waits until page_language_begin,
// so keywords given in the same call as the file name still shape it.
void page_open(const std::string& name) {
    device_file_before_open(state.open, [] { page_close_file(false); }, page_close, &state.exit_registered);
    const int32_t unit = device_file_open(&state.unit, name, 0, 0);
    state.file_name = name;
    state.line = OutputLineState{unit, 0, 80, nullptr, 0, 0};
    state.open = 1;
    state.header_written = state.page_open = state.page_drawn = 0;
    state.page_count = 0;
    reset_caches();
}

// Ends the document and closes the unit, also releasing the unit when free_unit is set. With no
// file open, the release is the one thing left to do.
void page_close_file(bool free_unit) {
    if (!state.open) {
        if (free_unit) device_file_close(&state.unit, true);
        return;
    }
    // Brings the state back to that of a closed device. It clears the page count, so it has to
    // come after the trailer that prints it.
    auto closed = [&] {
        state.open = 0;
        state.header_written = state.page_open = 0;
        state.polygon_warned = 0;
        state.page_count = 0;
        descriptor().unit = 0;
        device_file_close(&state.unit, free_unit);
    };
    device_file_finish(
        [&] {
            if (!state.header_written) return;
            // Cleared first, so that another attempt to close after a failed write does not add a
            // second trailer.
            state.header_written = 0;
            // Finishes the last page, which also adds it to the page count printed below.
            page_end(nullptr);
            write_line("%%Trailer");
            write_line("% end of the page descriptions");
            write_line_format("%%%%Pages: %d", state.page_count);
            page_fonts_trailer();
            write_line("%%EOF");
        },
        closed);
}

void page_close() {
    device_exit_quietly([] { page_close_file(true); });
}

namespace {

// These receive the keyword values of a call, together with flags telling which were given.
// page_keywords reads them after the arguments have been processed.
int32_t close_flag = 0;
int32_t file_given = 0;
StringDescriptor file_value = {0, 0, nullptr};
int32_t output_given = 0;
StringDescriptor output_value = {0, 0, nullptr};
int32_t landscape_value = 0, landscape_given = 0, portrait_value = 0, portrait_given = 0;
int32_t inches_flag = 0;
float x_offset = 0, y_offset = 0, x_size = 0, y_size = 0, scale_value = 0;
int32_t x_offset_given = 0, y_offset_given = 0, x_size_given = 0, y_size_given = 0;

// Entries stand in alphabetical order and end with a null name. Most targets are working values,
// but BITS_PER_PIXEL, COLOR, ENCAPSULATED and PREVIEW point straight into the state and so last
// from one call to the next. The style keywords share one word, each with a bit of its own.
KeywordDescriptor keyword_table[] = {
    {"AVANTGARDE", TYPE_INT32, 1, KW_CLEAR, nullptr, &page_font_keywords.family_flags[7]},
    {"BITS_PER_PIXEL", TYPE_INT32, 1, 0, nullptr, &state.bits_per_pixel},
    {"BKMAN", TYPE_INT32, 1, KW_CLEAR, nullptr, &page_font_keywords.family_flags[5]},
    {"BOLD", TYPE_INT32, 1, KW_BIT | 4, nullptr, &page_font_keywords.style},
    {"BOOK", TYPE_INT32, 1, KW_BIT | 64, nullptr, &page_font_keywords.style},
    {"CLOSE_FILE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &close_flag},
    {"COLOR", TYPE_INT32, 1, 0, nullptr, &state.colour},
    {"COURIER", TYPE_INT32, 1, KW_CLEAR, nullptr, &page_font_keywords.family_flags[1]},
    {"DEMI", TYPE_INT32, 1, KW_BIT | 32, nullptr, &page_font_keywords.style},
    {"ENCAPSULATED", TYPE_INT32, 1, 0, nullptr, &state.encapsulated},
    {"FILENAME", TYPE_STRING, 1, 0, &file_given, &file_value},
    {"FONT_INDEX", TYPE_INT32, 1, KW_CLEAR, &page_font_keywords.slot_given, &page_font_keywords.slot},
    {"FONT_SIZE", TYPE_FLOAT, 1, KW_CLEAR, nullptr, &page_font_keywords.size},
    {"HELVETICA", TYPE_INT32, 1, KW_CLEAR, nullptr, &page_font_keywords.family_flags[2]},
    {"INCHES", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &inches_flag},
    {"ISOLATIN1", TYPE_INT32, 1, KW_CLEAR, &page_font_keywords.latin1_given, &page_font_keywords.latin1},
    {"ITALIC", TYPE_INT32, 1, KW_BIT | 2, nullptr, &page_font_keywords.style},
    {"LANDSCAPE", TYPE_INT32, 1, KW_CLEAR, &landscape_given, &landscape_value},
    {"LIGHT", TYPE_INT32, 1, KW_BIT | 8, nullptr, &page_font_keywords.style},
    {"MEDIUM", TYPE_INT32, 1, KW_BIT | 128, nullptr, &page_font_keywords.style},
    {"NARROW", TYPE_INT32, 1, KW_BIT | 16, nullptr, &page_font_keywords.style},
    {"OBLIQUE", TYPE_INT32, 1, KW_BIT | 1, nullptr, &page_font_keywords.style},
    {"OUTPUT", TYPE_STRING, 1, 0, &output_given, &output_value},
    {"PALATINO", TYPE_INT32, 1, KW_CLEAR, nullptr, &page_font_keywords.family_flags[4]},
    {"PORTRAIT", TYPE_INT32, 1, KW_CLEAR, &portrait_given, &portrait_value},
    {"PREVIEW", TYPE_INT32, 1, 0, nullptr, &state.preview},
    {"SCALE_FACTOR", TYPE_FLOAT, 1, KW_CLEAR, nullptr, &scale_value},
    {"SCHOOLBOOK", TYPE_INT32, 1, KW_CLEAR, nullptr, &page_font_keywords.family_flags[9]},
    {"SYMBOL", TYPE_INT32, 1, KW_CLEAR, nullptr, &page_font_keywords.family_flags[6]},
    {"TIMES", TYPE_INT32, 1, KW_CLEAR, nullptr, &page_font_keywords.family_flags[3]},
    {"USER_FONT", TYPE_STRING, 1, 0, &page_font_keywords.user_font_given, &page_font_keywords.user_font},
    {"XOFFSET", TYPE_FLOAT, 1, KW_CLEAR, &x_offset_given, &x_offset},
    {"XSIZE", TYPE_FLOAT, 1, KW_CLEAR, &x_size_given, &x_size},
    {"YOFFSET", TYPE_FLOAT, 1, KW_CLEAR, &y_offset_given, &y_offset},
    {"YSIZE", TYPE_FLOAT, 1, KW_CLEAR, &y_size_given, &y_size},
    {"ZAPFCHANCERY", TYPE_INT32, 1, KW_CLEAR, nullptr, &page_font_keywords.family_flags[8]},
    {"ZAPFDINGBATS", TYPE_INT32, 1, KW_CLEAR, nullptr, &page_font_keywords.family_flags[10]},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Sizes are kept twice, in the state for the page geometry and in the descriptor for the rest of
// the graphics code. Changing them here keeps the two equal.
void set_drawing_size(int32_t width, int32_t height) {
    state.x_size = width;
    state.y_size = height;
    DeviceDescriptor& d = descriptor();
    d.full_size_x = d.drawing_size_x = width;
    d.full_size_y = d.drawing_size_y = height;
}

}  // namespace

// Applies the keywords of one call. The order matters: values are checked, files closed and
// opened, then orientation defaults are set so that offsets and sizes given in the same call can
// replace them. The scale is tested last, against the final sizes.
VariableRecord* page_keywords(int32_t argc, VariableRecord** argv, const char* keywords) {
    file_given = output_given = 0;
    file_value = output_value = StringDescriptor{0, 0, nullptr};
    page_font_keywords_clear();
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, keyword_table, positional, 1};
    process_arguments(&record);
    // The font size is held to the same bound.
    const double size_factor = inches_flag ? 2540.0 : 1000.0;
    check_page_size(x_size_given, x_size, size_factor, "XSIZE");
    check_page_size(y_size_given, y_size, size_factor, "YSIZE");
    check_page_length(x_offset_given, x_offset, "XOFFSET");
    check_page_length(y_offset_given, y_offset, "YOFFSET");
    check_page_length(1, page_font_keywords.size, "FONT_SIZE");
    const std::string name = keyword_text(file_value);
    const std::string command = keyword_text(output_value);
    page_font_keywords.user_font_text = keyword_text(page_font_keywords.user_font);
    // Closing comes before opening, so a call with both keywords finishes the old file and then
    // starts the new one.
    if (close_flag && state.open) page_close_file(true);
    if (file_given) page_open(name);
    if (state.preview_bitmap.data != nullptr && !state.preview) {
        std::free(state.preview_bitmap.data);
        state.preview_bitmap.data = nullptr;
    }
    // Taken before the orientation defaults change the sizes, so that a refused scale can put them
    // back.
    const int32_t sizes_before[2] = {state.x_size, state.y_size};
    if (landscape_given || portrait_given) {
        // LANDSCAPE wins if both are given, and PORTRAIT=0 means landscape. Either keyword also
        // resets the offsets and sizes to the defaults of the chosen orientation.
        state.landscape = landscape_given ? landscape_value != 0 : portrait_value == 0;
        state.x_offset = 54;
        if (state.landscape) {
            // The top end of the turned page: its 24,130 units are 684 points, so it reaches down
            // to 54 points above the paper's edge.
            state.y_offset = 738;
            set_drawing_size(24130, 17780);
        } else {
            state.y_offset = 360;
            set_drawing_size(17780, 12700);
        }
    }
    // Offsets become whole points, with the fraction cut off: 2 cm is 56.69 points and is stored
    // as 56.
    const double offset_factor = inches_flag ? 72.0 : 28.346457;
    if (x_offset_given) state.x_offset = static_cast<int32_t>(x_offset * offset_factor);
    if (y_offset_given) state.y_offset = static_cast<int32_t>(y_offset * offset_factor);
    if (x_size_given || y_size_given)
        set_drawing_size(x_size_given ? static_cast<int32_t>(x_size * size_factor) : state.x_size,
                         y_size_given ? static_cast<int32_t>(y_size * size_factor) : state.y_size);
    // The scaled page is held to the bound of the sizes (10,000 cm), so that
    // the bounding box stays a true one, and a negative scale (a page turned
    // off the paper) is refused too; a refused scale leaves the sizes and
    // the scale as they were.
    const float scale = scale_value != 0.0f ? scale_value : state.scale;
    if (!std::isfinite(scale) || scale < 0.0f ||
        static_cast<double>(scale) * std::max(state.x_size, state.y_size) > 1e7) {
        set_drawing_size(sizes_before[0], sizes_before[1]);
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR,
                    scale_value != 0.0f ? "SCALE_FACTOR" : (x_size_given ? "XSIZE" : "YSIZE"));
    }
    state.scale = scale;
    page_fonts_apply_keywords();
    const int32_t b = state.bits_per_pixel;
    // Rounds up to a depth that divides a byte evenly, as page_write_raster needs: 3 becomes 4, 5
    // becomes 8, and 0 or less becomes 1.
    state.bits_per_pixel = b > 4 ? 8 : (b > 2 ? 4 : (b > 1 ? 2 : 1));
    DeviceDescriptor& d = descriptor();
    d.aspect_ratio = static_cast<float>(d.drawing_size_x) / static_cast<float>(d.drawing_size_y);
    // The caller's text goes into the page unchanged on a line of its own, after the header and
    // page setup if these are still missing. The page counts as drawn, so that page_end will
    // finish it.
    if (output_given) {
        page_language_begin();
        write_line(command.c_str());
        state.page_drawn = 1;
    }
    return nullptr;
}

// Turns the stored units back for display: offsets from points and sizes from device units, each
// in centimetres and inches. A preview is reported when encapsulation is on as well.
void page_show_settings(int32_t, VariableRecord**) {
    if (state.open)
        print_formatted(OUT_PAGED | OUT_END_LINE, "Page-description output: %s", state.file_name.c_str());
    else
        print_formatted(OUT_PAGED | OUT_END_LINE, "Page-description output: no file open.");
    print_formatted(OUT_PAGED | OUT_END_LINE, "Orientation: %s%s, %s, %s", state.landscape ? "landscape" : "portrait",
                    state.encapsulated ? " (encapsulated)" : "",
                    state.preview && state.encapsulated ? "with preview" : "no preview",
                    state.colour ? "colour" : "monochrome");
    print_formatted(OUT_PAGED | OUT_END_LINE, "Offsets: %.2f, %.2f cm (%.2f, %.2f in)", state.x_offset / 28.346457,
                    state.y_offset / 28.346457, state.x_offset / 72.0, state.y_offset / 72.0);
    print_formatted(OUT_PAGED | OUT_END_LINE, "Size: %.2f x %.2f cm (%.2f x %.2f in), scale %g", state.x_size / 1000.0,
                    state.y_size / 1000.0, state.x_size / 2540.0, state.y_size / 2540.0, state.scale);
    print_formatted(OUT_PAGED | OUT_END_LINE, "Image bits per pixel: %d", state.bits_per_pixel);
    page_fonts_show_settings();
}

// Called while the built-in descriptors are being constructed, so it works on the descriptor
// passed in, not on page_descriptor, which does not have its value yet.
void page_install(DeviceDescriptor* d) {
    d->operations.draw_line = page_draw_line;
    d->operations.draw_text = page_draw_text;
    d->operations.erase = page_end;
    d->operations.fill_polygon = page_polygon;
    d->operations.flush = page_flush;
    d->operations.load_colour_table = page_load_colours;
    d->operations.raster = page_write_raster;
    d->operations.device_keywords = page_keywords;
    d->operations.show_settings = page_show_settings;
    // Replaces or confirms nothing here itself; the character size depends on the fonts, so it is
    // left to the font code.
    page_fonts_set_character_size(d);
}
