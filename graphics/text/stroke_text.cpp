// Text lines, the hardware or stroke choice, and the two stroke renderers.
#include "graphics/text/stroke_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/front_end_services.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/point_lists.h"
#include "graphics/text/stroke_font.h"
#include "include/builtin_api.h"

// Draws and measures text, either through the device's own text operation or as strokes of the
// loaded font. draw_text_lines splits a text at its line breaks and gives each line to
// draw_text_string, which picks the device or draw_vector_text. Both stroke renderers fill a
// TextFrame and walk the text with text_pass, which hands them points through a callback. There a
// negative size measures without drawing, and an aligned text is walked twice, first for its
// width. The stroke path works on the shared loaded_font, so a font command in one text can carry
// over to the next.
float text_position[4] = {0.0f, 0.0f, 0.0f, 0.0f};

namespace {

constexpr double PI = 3.14159265358979323846;
// Character units per stroke unit: an average glyph of the plain fonts is
// about one device character wide.
constexpr double STROKE_UNIT = 1.0 / 18.0;
// Holds 199 characters after the commands are removed; strip_text_commands raises a message for
// more.
constexpr int32_t HARDWARE_TEXT_BUFFER = 200;
constexpr int32_t SAVE_DEPTH = 8;

// The point components a text runs along (a) and across (b), by the low
// three bits of the text axes code: xy, xz, yz, yx, zx, zy, then xy again.
struct TextAxes {
    int32_t along, across;
};
// The code is masked to three bits before the lookup, so all eight rows are needed.
const TextAxes text_axes_table[8] = {{0, 1}, {0, 2}, {1, 2}, {1, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 1}};

// (offset across the baseline in character units, scale) per position
// level: above, below, down, lower, normal, up; and (offset factor, scale)
// per size: exponent, index, normal (the last three as normal).
const float device_levels[6][2] = {{1.2f, 0.62f}, {-0.75f, 0.62f}, {-0.3f, 0.62f},
                                   {-0.55f, 0.44f}, {0.0f, 1.0f},  {0.6f, 0.62f}};
const float device_sizes[6][2] = {{0.44f, 0.44f}, {-0.18f, 0.44f}, {0.0f, 1.0f},
                                  {0.0f, 1.0f},   {0.0f, 1.0f},    {0.0f, 1.0f}};
// The sink renderer's frame is in em widths (mode 2) or stroke units.
const float sink_levels[6][2] = {{0.9f, 0.62f}, {-0.55f, 0.62f}, {-0.22f, 0.62f},
                                 {-0.4f, 0.44f}, {0.0f, 1.0f},   {0.45f, 0.62f}};
const float sink_sizes[6][2] = {{0.33f, 0.44f}, {-0.13f, 0.44f}, {0.0f, 1.0f},
                                {0.0f, 1.0f},   {0.0f, 1.0f},    {0.0f, 1.0f}};

// What differs between the two stroke renderers: the offsets and scales, the units of the output
// and the direction of the baseline. text_pass needs nothing else to know where its points go.
struct TextFrame {
    const float (*levels)[2];
    const float (*sizes)[2];
    double unit;          // frame units per stroke unit
    double level_unit;    // frame units per character unit of the level tables
    double cos_t, sin_t;
    double aspect;        // applied to every across-text component
};

// One pass over a text: commands change level, size and font, each glyph's
// strokes go to point(move, a, b, shown). A glyph without strokes takes
// those of "W" (not shown) when substitute_empty is set. Returns the width;
// last_origin receives the last glyph origin's across component.
template <typename Point>
double text_pass(const TextFrame& f, double start_a, double start_b, const char* text, int32_t warn,
                 int32_t entry_font, bool substitute_empty, Point point, double* last_origin) {
    // A measuring pass may have ended in another font, so each pass starts by loading the entry
    // font; otherwise the drawn text could differ in width from the measured one.
    load_vector_font(entry_font);
    // The base is the pen on the baseline, the origin is the base shifted to the current level and
    // size. Strokes are placed from the origin, and a change of level starts again from the base.
    double base_a = start_a, base_b = start_b, origin_a = 0, origin_b = 0, step = 0, width = 0;
    int32_t level = NORMAL_LEVEL, size = NORMAL_SIZE;
    auto place = [&] {
        // Level up with size exponent in the device tables gives an offset of 0.6 + 0.44 * 0.62 =
        // 0.8728 character units and a scale of 0.62 * 0.44 = 0.2728. The size offset is scaled by
        // the level, so an exponent shrinks along with the text it belongs to.
        const double across = (f.levels[level][0] + f.sizes[size][0] * f.levels[level][1]) * f.level_unit;
        // The offset is at right angles to the baseline: for text turned by 90 degrees a raised
        // level moves towards smaller along values.
        origin_a = base_a - across * f.sin_t;
        origin_b = base_b + across * f.cos_t * f.aspect;
        step = f.levels[level][1] * f.sizes[size][1] * f.unit;
    };
    place();
    struct Saved {
        double a, b;
        int32_t level, size;
    } saved[SAVE_DEPTH];
    int32_t depth = 0;
    bool once = false;
    // Gives a text without any character a defined origin as well.
    if (last_origin) *last_origin = origin_b;
    for (const char* p = text; *p != '\0';) {
        TextToken token;
        p = parse_text_command(p, &token, warn);
        switch (token.kind) {
            case TOKEN_LEVEL:
                level = token.value;
                size = NORMAL_SIZE;
                break;
            case TOKEN_SIZE: size = token.value; break;
            case TOKEN_FONT: load_vector_font(token.value); break;
            case TOKEN_SAVE:
                // A ninth nested save, like a restore without a save, unwinds whatever warn says.
                if (depth == SAVE_DEPTH) raise_error(MC_BAD_TEXT_COMMAND, MSG_ERROR);
                saved[depth++] = Saved{base_a, base_b, level, size};
                break;
            case TOKEN_RESTORE:
                if (depth == 0) raise_error(MC_BAD_TEXT_COMMAND, MSG_ERROR);
                --depth;
                // Going back to the saved base is what stacks two pieces: in "!S!Ua!R!Bb" the "b"
                // starts at the same place as the "a", below it. The font is not part of the saved
                // state.
                base_a = saved[depth].a;
                base_b = saved[depth].b;
                level = saved[depth].level;
                size = saved[depth].size;
                break;
            case TOKEN_ENTRY_FONT: load_vector_font(entry_font); break;
            case TOKEN_FONT_ONCE:
                load_vector_font(token.value);
                // The flag stays up across further commands until a character is drawn. After that
                // the entry font returns, even if another font was current before the command.
                once = true;
                break;
            case TOKEN_TEXT:
                for (int32_t i = 0; i < token.value; ++i) {
                    int32_t advance = 0, unused = 0;
                    float glyph_scale = 1.0f, ignored = 1.0f;
                    // The cast keeps codes above 127 positive for fonts with 224 glyphs.
                    int32_t words = decode_glyph(static_cast<unsigned char>(token.text[i]), &advance, &unused,
                                                 &glyph_scale);
                    bool shown = true;
                    // A blank has no strokes and would add nothing to the height a caller
                    // collects. It takes the strokes and scale of "W" for that purpose but keeps
                    // its own advance.
                    if (words == 0 && substitute_empty) {
                        int32_t substitute_advance = 0;
                        words = decode_glyph('W', &substitute_advance, &unused, &glyph_scale);
                        shown = false;
                    }
                    if (last_origin) *last_origin = origin_b;
                    const double c = step * glyph_scale * f.cos_t, s = step * glyph_scale * f.sin_t;
                    for (int32_t k = 0; k < words; ++k) {
                        int32_t x = 0, y = 0;
                        // The decoder's place is shared, so point must not select a glyph or load
                        // a font while this loop runs.
                        const int32_t move = decode_glyph(0, &x, &y, &ignored);
                        point(move != 0, origin_a + x * c - y * s, origin_b + (y * c + x * s) * f.aspect, shown);
                    }
                    // The advance follows level and size but not the glyph's own scale, which
                    // applies to its strokes alone.
                    const double along = advance * step;
                    width += along;
                    // Base and origin move by the same amount, so the next character needs no new
                    // placing, and text tokens skip the place() call after the switch.
                    base_a += along * f.cos_t;
                    base_b += along * f.sin_t * f.aspect;
                    origin_a += along * f.cos_t;
                    origin_b += along * f.sin_t * f.aspect;
                    if (once) {
                        load_vector_font(entry_font);
                        once = false;
                    }
                }
                continue;
            default: continue;
        }
        place();
    }
    return width;
}

// A negative font number asks for strokes. Other fonts also fall back to strokes when the device
// has no text operation.
bool uses_hardware_text(const DeviceDescriptor* device, const TextAttributes* attributes) {
    return attributes->font >= 0 && device->operations.draw_text != nullptr;
}

// A size of 0 stands for normal size. A negative size passes through, since the stroke renderer
// reads it as a request to measure.
float size_factor(const TextAttributes* attributes) {
    return attributes->size == 0.0f ? 1.0f : attributes->size;
}

// Normal units are fractions of the width along and of the height across. On a 640 by 480 area a
// length of 0.1 is 64 units along; across it takes 0.1 * 1.333 of the height to give the same 64.
double aspect_of(const DeviceDescriptor* device) {
    if (device->aspect_ratio > 0.0f) return device->aspect_ratio;
    if (device->drawing_size_y > 0) return static_cast<double>(device->drawing_size_x) / device->drawing_size_y;
    return 1.0;
}

// The text's lines, split at its line breaks.
template <typename Line> void for_each_line(const char* text, Line line) {
    // Calls line for each piece, with true while another follows: "a!Cb" gives "a" with true and
    // "b" with false. An empty text still gives one call with an empty piece.
    std::string piece;
    for (const char* p = text; *p != '\0'; ++p) {
        // The pair is copied whole, so "!!C" is no line break, and both characters stay because
        // the later parser or stripper reduces them to one.
        if (p[0] == '!' && p[1] == '!') {
            piece += "!!";
            ++p;
            continue;
        }
        if (p[0] == '!' && (p[1] == 'C' || p[1] == 'c')) {
            line(piece.c_str(), true);
            piece.clear();
            ++p;
            continue;
        }
        piece += *p;
    }
    line(piece.c_str(), false);
}

}  // namespace

// Must find the same breaks as for_each_line, since draw_text_lines uses the count to decide
// whether to split at all. In "ab!Cc" there is one break and first is 2; without a break first is
// -1.
int32_t count_line_breaks(const char* text, int32_t* first) {
    int32_t count = 0;
    if (first) *first = -1;
    for (const char* p = text; *p != '\0'; ++p) {
        if (p[0] != '!') continue;
        // "!!" is a literal "!": the pair is passed over whole, so that the
        // "!" after it may start a command of its own.
        if (p[1] == '!') {
            ++p;
            continue;
        }
        if (p[1] == 'C' || p[1] == 'c') {
            if (count == 0 && first) *first = static_cast<int32_t>(p - text);
            ++count;
            ++p;
        }
    }
    return count;
}

float draw_vector_text(const float* position, const CoordContext* context, const TextAttributes* attributes,
                       const char* text) {
    DeviceDescriptor* device = require_device();
    // The width is divided by just below, so a device without a drawing area gets nothing drawn
    // and a width of 0.
    if (device->drawing_size_x <= 0) return 0.0f;
    const TextAxes axes = text_axes_table[attributes->text_axes & 7];
    const float size = size_factor(attributes);
    const double theta = attributes->orientation * PI / 180.0;
    TextFrame frame{};
    frame.levels = device_levels;
    frame.sizes = device_sizes;
    // A character 8 units wide on a drawing area of 640 gives 0.0125 normal units at size 1. The
    // sign of size is dropped here, as it only chooses between measuring and drawing.
    frame.level_unit = static_cast<double>(device->character_width) / device->drawing_size_x * std::fabs(size);
    frame.unit = frame.level_unit * STROKE_UNIT;
    frame.cos_t = std::cos(theta);
    frame.sin_t = std::sin(theta);
    frame.aspect = aspect_of(device);
    // Read before any pass runs, because font commands change the current font. The font a text
    // ends in stays current and is the entry font of the next one.
    const int32_t entry_font = loaded_font.current != 0 ? loaded_font.current : FIRST_FONT;

    float previous[4];
    std::memcpy(previous, position, sizeof previous);
    auto pass = [&](double a, double b, bool drawing, int32_t warn) {
        auto point = [&](bool move, double pa, double pb, bool) {
            float next[4];
            // Starting from the caller's position keeps the components that the text does not run
            // along or across. Position must hold four floats.
            std::memcpy(next, position, sizeof next);
            next[axes.along] = static_cast<float>(pa);
            next[axes.across] = static_cast<float>(pb);
            // A move draws nothing but still becomes the start of the next line.
            if (!move && drawing) draw_polyline(previous, next, context, COORD_NORMAL);
            std::memcpy(previous, next, sizeof previous);
        };
        return text_pass(frame, a, b, text, warn, entry_font, false, point, nullptr);
    };
    double a = position[axes.along], b = position[axes.across];
    if (size < 0.0f || attributes->alignment != 0.0f) {
        // The measuring pass reports unknown commands, and the drawing pass after it runs with
        // warn off, so that the same command is not reported twice.
        const double width = pass(a, b, false, 1);
        if (size < 0.0f) return static_cast<float>(width);
        // An alignment of 0.5 moves the start back by half the width along the turned baseline.
        // The across part takes the aspect factor, since the width is in units of the drawing
        // width.
        a -= attributes->alignment * width * frame.cos_t;
        b -= attributes->alignment * width * frame.sin_t * frame.aspect;
        return static_cast<float>(pass(a, b, true, 0));
    }
    return static_cast<float>(pass(a, b, true, 1));
}

// Renders to a table of callbacks instead of the device. In mode 2 the text starts at origin and
// size sets its em width; in other modes it starts at 0, 0 in plain stroke units, and size matters
// just by its sign. Extent and baseline may be null, and a draw of 0 walks the text without
// sending segments.
float draw_vector_text_to_sink(const StrokeSinkTable* table, void* instance, const float* origin, int32_t mode,
                               float size, float alignment, float orientation, const char* text, int32_t draw,
                               float* extent, float* baseline) {
    const bool framed = mode == 2;
    const double theta = orientation * PI / 180.0;
    TextFrame frame{};
    frame.levels = sink_levels;
    frame.sizes = sink_sizes;
    frame.cos_t = std::cos(theta);
    frame.sin_t = std::sin(theta);
    frame.aspect = 1.0;
    const int32_t entry_font = loaded_font.current != 0 ? loaded_font.current : FIRST_FONT;
    // Loaded before em_width is asked, so that the em comes from the font the text starts in. The
    // lower limit of 1 guards the division below against an "M" with no advance.
    load_vector_font(entry_font);
    const double em = framed ? std::max(em_width(), 1) : 1.0;
    const double character = framed ? std::fabs(size) : 1.0;
    frame.unit = character / em;
    // The level tables are in em widths.
    frame.level_unit = framed ? character : em_width();
    double a = framed ? origin[0] : 0.0, b = framed ? origin[1] : 0.0;
    if (framed && table->slots[SINK_BEGIN]) table->slots[SINK_BEGIN](instance, nullptr, 0);

    double low = 0.0, high = 0.0, last_origin = b;
    double previous[2] = {a, b};
    auto pass = [&](double start_a, double start_b, bool drawing, int32_t warn) {
        // Reset for each pass, so the measuring pass at the unaligned start does not widen the
        // extent of the drawn text.
        low = high = 0.0;
        auto point = [&](bool move, double pa, double pb, bool shown) {
            // Strokes lent to a blank are not sent but still count towards low and high below.
            if (!move && shown && drawing && draw && table->slots[SINK_SEGMENT]) {
                const float segment[5] = {static_cast<float>(previous[0]), static_cast<float>(previous[1]), 0.0f,
                                          static_cast<float>(pa), static_cast<float>(pb)};
                table->slots[SINK_SEGMENT](instance, segment, 3);
            }
            // A move leaves no mark, so the extent grows by both ends of a stroke and not by the
            // points the pen passes over.
            if (!move) {
                low = std::min({low, pb, previous[1]});
                high = std::max({high, pb, previous[1]});
            }
            previous[0] = pa;
            previous[1] = pb;
        };
        return text_pass(frame, start_a, start_b, text, warn, entry_font, true, point, &last_origin);
    };
    double width = 0.0;
    if (size < 0.0f || alignment != 0.0f) {
        width = pass(a, b, false, 1);
        if (size >= 0.0f) {
            a -= alignment * width * frame.cos_t;
            b -= alignment * width * frame.sin_t;
            width = pass(a, b, true, 0);
        }
    } else {
        width = pass(a, b, true, 1);
    }
    if (framed && table->slots[SINK_END]) table->slots[SINK_END](instance, nullptr, 0);
    if (extent) {
        extent[0] = static_cast<float>(width);
        extent[1] = static_cast<float>(high - low);
    }
    // The distance from the lowest stroke up to the origin of the last glyph, whose level offset
    // is included.
    if (baseline) baseline[0] = static_cast<float>(last_origin - low);
    return static_cast<float>(width);
}

float draw_text_string(const float* position, const CoordContext* context, const TextAttributes* attributes,
                       const char* text) {
    DeviceDescriptor* device = require_device();
    if (!uses_hardware_text(device, attributes)) return draw_vector_text(position, context, attributes, text);
    const uint32_t caps = device->capabilities;
    char buffer[HARDWARE_TEXT_BUFFER];
    const char* shown = text;
    if (!(caps & DEVICE_TEXT_COMMANDS)) {
        strip_text_commands(text, buffer, HARDWARE_TEXT_BUFFER);
        shown = buffer;
    }
    CoordPoint p;
    std::memcpy(p.f, position, sizeof p.f);
    // A position that does not convert gives no text and a width of 0.
    if (!convert_coordinates(&p, COORD_NORMAL, &p, COORD_DEVICE, context)) return 0.0f;
    DevicePoint at = p.device;
    TextAttributes used = *attributes;
    used.size = size_factor(attributes);
    // A device that cannot turn text gets it character by character along the slanted baseline;
    // the characters themselves stay upright.
    const bool by_character = attributes->orientation != 0.0f && !(caps & DEVICE_ROTATES_TEXT);
    double dx = 0.0, dy = 0.0;
    if (by_character || (attributes->alignment != 0.0f && (caps & DEVICE_LEFT_TEXT_ONLY))) {
        const double theta = attributes->orientation * PI / 180.0;
        dx = std::cos(theta) * device->character_width * used.size;
        dy = std::sin(theta) * device->character_height * used.size;
        // Every character counts as one character width: ten characters of width 8 at size 1,
        // aligned by 0.5, start 40 device units further left.
        const double shift = static_cast<double>(std::strlen(shown)) * attributes->alignment;
        at.x -= device_integer(shift * dx);
        at.y -= device_integer(shift * dy);
        // The shift has been applied to the start, so the device must not align a second time.
        used.alignment = 0.0f;
    }
    int64_t widths = 0;
    if (by_character) {
        // The position is summed in double and rounded afresh for each character; adding rounded
        // steps would let the text drift off its line.
        double fx = at.x, fy = at.y;
        for (const char* c = shown; *c != '\0'; ++c) {
            const char one[2] = {*c, '\0'};
            widths += device->operations.draw_text(&at, context, &used, one);
            fx += dx;
            fy += dy;
            at.x = device_integer(fx);
            at.y = device_integer(fy);
        }
    } else {
        widths = device->operations.draw_text(&at, context, &used, shown);
    }
    return device->drawing_size_x > 0 ? static_cast<float>(static_cast<double>(widths) / device->drawing_size_x)
                                      : 0.0f;
}

// Each line is drawn and aligned on its own from a start that moves by one character height, so
// centred lines stay centred under each other. The result is the widest line's width.
float draw_text_lines(const float* position, const CoordContext* context, const TextAttributes* attributes,
                      const char* text) {
    if (count_line_breaks(text, nullptr) == 0) return draw_text_string(position, context, attributes, text);
    DeviceDescriptor* device = require_device();
    const TextAxes axes = text_axes_table[attributes->text_axes & 7];
    float at[4];
    std::memcpy(at, position, sizeof at);
    const double line = device->full_size_y > 0
                            ? static_cast<double>(device->character_height) / device->full_size_y * size_factor(attributes)
                            : 0.0;
    double step_h = 0.0, step_v = line;
    if (attributes->orientation != 0.0f) {
        const double theta = attributes->orientation * PI / 180.0;
        // At 90 degrees the text runs upwards and the next line lies to its right: the whole step
        // goes along and none of it across.
        step_h = line * std::sin(theta);
        step_v = line * std::cos(theta);
    }
    float widest = 0.0f;
    for_each_line(text, [&](const char* piece, bool more) {
        widest = std::max(widest, draw_text_string(at, context, attributes, piece));
        if (more) {
            at[axes.along] += static_cast<float>(step_h);
            at[axes.across] -= static_cast<float>(step_v);
        }
    });
    return widest;
}

float text_width(const CoordContext* context, const TextAttributes* attributes, const char* text) {
    DeviceDescriptor* device = require_device();
    float widest = 0.0f;
    const float origin[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for_each_line(text, [&](const char* piece, bool) {
        float width = 0.0f;
        // Makes the same choice as draw_text_string. For device text the width is an estimate from
        // the character count, as if all characters were equally wide.
        if (uses_hardware_text(device, attributes)) {
            char buffer[HARDWARE_TEXT_BUFFER];
            const char* shown = piece;
            if (!(device->capabilities & DEVICE_TEXT_COMMANDS)) {
                strip_text_commands(piece, buffer, HARDWARE_TEXT_BUFFER);
                shown = buffer;
            }
            if (device->drawing_size_x > 0)
                width = static_cast<float>(std::strlen(shown) * static_cast<double>(device->character_width) *
                                           std::fabs(size_factor(attributes)) / device->drawing_size_x);
        } else {
            TextAttributes measure = *attributes;
            // The negative size makes draw_vector_text return the width without drawing.
            // size_factor turns 0 into 1 first; a plain negated 0 would not be below zero and the
            // text would be drawn.
            measure.size = -std::fabs(size_factor(attributes));
            width = draw_vector_text(origin, context, &measure, piece);
        }
        widest = std::max(widest, width);
    });
    return widest;
}
