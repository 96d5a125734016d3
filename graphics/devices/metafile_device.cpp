// The metafile device.
#include "graphics/devices/metafile_device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/runtime/console_output.h"
#include "core/runtime/graphics_state.h"
#include "core/session/startup.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/devices/builtin_devices.h"
#include "graphics/devices/device_files.h"
#include "include/builtin_api.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"
#include "io/unit_text.h"

namespace {

// Element classes and ids.
constexpr int32_t BEGIN_METAFILE[2] = {0, 1}, END_METAFILE[2] = {0, 2}, BEGIN_PICTURE[2] = {0, 3},
                  BEGIN_PICTURE_BODY[2] = {0, 4}, END_PICTURE[2] = {0, 5}, METAFILE_VERSION[2] = {1, 1},
                  METAFILE_DESCRIPTION[2] = {1, 2}, MAXIMUM_COLOUR_INDEX[2] = {1, 9},
                  METAFILE_ELEMENT_LIST[2] = {1, 11}, BACKGROUND_COLOUR[2] = {2, 7}, POLYLINE[2] = {4, 1},
                  TEXT[2] = {4, 4}, POLYGON[2] = {4, 7}, CELL_ARRAY[2] = {4, 9}, LINE_TYPE[2] = {5, 2},
                  LINE_WIDTH[2] = {5, 3}, LINE_COLOUR[2] = {5, 4}, TEXT_COLOUR[2] = {5, 14},
                  CHARACTER_HEIGHT[2] = {5, 15}, CHARACTER_ORIENTATION[2] = {5, 16}, TEXT_ALIGNMENT[2] = {5, 18},
                  INTERIOR_STYLE[2] = {5, 22}, FILL_COLOUR[2] = {5, 23}, COLOUR_TABLE[2] = {5, 34};

// Pairs an element's class and id with its clear-text name. The binary encoder packs the two
// numbers into a header instead and does not use the names.
struct ElementName {
    int32_t element_class, id;
    const char* name;
};
const ElementName element_names[] = {
    {0, 1, "BEGMF"},        {0, 2, "ENDMF"},         {0, 3, "BEGPIC"},      {0, 4, "BEGPICBODY"},
    {0, 5, "ENDPIC"},       {1, 1, "MFVERSION"},     {1, 2, "MFDESC"},      {1, 9, "MAXCOLRINDEX"},
    {1, 11, "MFELEMLIST"},  {2, 7, "BACKCOLR"},      {4, 1, "LINE"},        {4, 4, "TEXT"},
    {4, 7, "POLYGON"},      {4, 9, "CELLARRAY"},     {5, 2, "LINETYPE"},    {5, 3, "LINEWIDTH"},
    {5, 4, "LINECOLR"},     {5, 14, "TEXTCOLR"},     {5, 15, "CHARHEIGHT"}, {5, 16, "CHARORI"},
    {5, 18, "TEXTALIGN"},   {5, 22, "INTSTYLE"},     {5, 23, "FILLCOLR"},   {5, 34, "COLRTABLE"},
};

constexpr const char* DESCRIPTION_TEXT = "Oriel graphics output";   // 21 characters
// Even, so an element made of 16-bit words never has a word split between two partitions. Its
// partition word is 0xFFFE: 32766 with the top bit set, which says that another partition follows.
constexpr int32_t LONG_PARTITION = 32766;
constexpr float MINIMUM_LINE_WIDTH = 1.0f;
constexpr double ORIENTATION_LENGTH = 1000.0;
constexpr float LEFT_BELOW = 0.25f, CENTRE_BELOW = 0.75f;
constexpr int32_t TEXT_WIDTH_UNITS = 546;
constexpr int32_t MAX_STRING = 254;
constexpr int32_t ESCAPED_LIMIT = 3975;
// ISO 8632 line types for the line styles 0..5.
const int16_t line_types[6] = {1, 3, 2, 4, 5, 2};

enum ColourTableState : int32_t { TABLE_NOT_LOADED = 0, TABLE_WARNED = 1, TABLE_LOADED = 2 };

// The one metafile of the session. The attribute fields repeat what the current picture was last
// told, so the drawing operations write an attribute element only when a value differs.
struct MetafileState {
    int32_t encoding;
    const MetafileEncoder* encoder;
    uint8_t open;
    uint8_t in_picture;
    VariableRecord unit;
    std::string file_name;
    uint8_t* buffer;
    // Bytes used in buffer. With fixed records it starts at 4, leaving room for the record header.
    // Being 16 bits wide, it needs buffer and record sizes of at most 32767.
    int16_t fill;
    // Bytes still owed to the current partition of the open element, including the pad byte of a
    // short element with an odd length.
    int32_t partition_left;
    // Partitions of the open element whose length word has not been written yet.
    int32_t partitions_to_start;
    int16_t last_partition;
    uint16_t record_flags;
    int16_t line_colour;
    int16_t line_style;
    float line_width;
    int16_t text_colour;
    // A value of -1 differs from ordinary sizes, so the first text of a picture writes its
    // character height.
    float size_factor;
    float angle;
    float alignment;
    int16_t fill_colour;
    // Points of the polyline being gathered. They are not in the file yet, so anything that must
    // come after them in the file calls write_polyline first.
    int32_t pending[METAFILE_POLYLINE_POINTS][2];
    int16_t pending_count;
    // Set by an erase for the next picture, and back to 0 once that picture has begun.
    int16_t background;
    int32_t table_state;
    uint8_t exit_registered;
    OutputLineState line;
    // Filled by text_string_length and written by text_string, so the first must run just before
    // the second for the same text.
    std::string escaped;
};

MetafileState state = {METAFILE_BINARY, nullptr, 0, 0, device_unit_variable(), std::string(), nullptr, 0, 0, 0, 0,
                       0x3000, 1, 0, 0.0f, 1, -1.0f, 0.0f, 0.0f, 1, {}, 0, 0, TABLE_NOT_LOADED, 0,
                       OutputLineState{0, 0, 80, nullptr, 0, 0}, std::string()};

DeviceDescriptor& descriptor() { return metafile_descriptor; }

// ---------------------------------------------------------------------------
// Raw output: the buffer (binary) and the records (encoding 3)
// ---------------------------------------------------------------------------

void write_buffer() {
    if (state.fill > 0) unit_write_block(state.unit.value.int32_value, state.buffer, state.fill);
    state.fill = 0;
}

void record_flush() {
    // Checked before the memset, whose size would otherwise turn negative and become a huge
    // unsigned number.
    if (state.fill > METAFILE_RECORD_BYTES) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "metafile record overfilled");
    std::memset(state.buffer + state.fill, 0, static_cast<size_t>(METAFILE_RECORD_BYTES - state.fill));
    // The count leaves out the 4 header bytes and is stored high byte first: a fill of 304 gives
    // 300, written as 1 and 44. The whole record is written all the same, its unused end zeroed.
    const int32_t count = state.fill - 4;
    state.buffer[0] = static_cast<uint8_t>(count >> 8);
    state.buffer[1] = static_cast<uint8_t>(count);
    state.buffer[2] = static_cast<uint8_t>(state.record_flags >> 8);
    state.buffer[3] = static_cast<uint8_t>(state.record_flags);
    unit_write_block(state.unit.value.int32_value, state.buffer, METAFILE_RECORD_BYTES);
    // The next record starts behind its own header space and with the plain flags; binary_begin
    // adds flags as elements need them.
    state.fill = 4;
    state.record_flags = 0x3000;
}

void raw_byte(int32_t value) {
    if (state.encoding == METAFILE_RECORDS) {
        if (state.fill + 1 >= METAFILE_RECORD_BYTES) record_flush();
    } else if (state.fill >= METAFILE_BUFFER_BYTES) {
        write_buffer();
    }
    state.buffer[state.fill++] = static_cast<uint8_t>(value);
}

void raw_word(int32_t value) {
    if (state.encoding == METAFILE_RECORDS) {
        // Makes room for both bytes at once, so a word is never divided between two records.
        if (state.fill + 2 >= METAFILE_RECORD_BYTES) record_flush();
    } else if (state.fill > METAFILE_BUFFER_BYTES - 2) {
        write_buffer();
    }
    state.buffer[state.fill++] = static_cast<uint8_t>((value >> 8) & 0xFF);
    state.buffer[state.fill++] = static_cast<uint8_t>(value & 0xFF);
}

// The next partition word, once the bytes of the current one are used up.
void partition_check() {
    // Called before each byte or word rather than after it, so a partition that ends together with
    // its element starts no further one.
    if (state.partition_left > 0 || state.partitions_to_start <= 0) return;
    --state.partitions_to_start;
    if (state.partitions_to_start > 0) {
        raw_word(0xFFFE);
        state.partition_left = LONG_PARTITION;
    } else {
        // The last partition's length has the top bit clear, which tells a reader that no
        // partition follows.
        raw_word(state.last_partition);
        state.partition_left = state.last_partition;
    }
}

// ---------------------------------------------------------------------------
// The binary encoder (encodings 1 and 3)
// ---------------------------------------------------------------------------

void binary_begin(int32_t element_class, int32_t id, int32_t length) {
    if (state.encoding == METAFILE_RECORDS) {
        // The size the element takes with its pad byte and header: 2 bytes of header in the short
        // form, 4 in the long one.
        const int32_t rounded = length + (length & 1);
        const int32_t size = rounded + (rounded >= 31 ? 4 : 2);
        // An element that fits in one record is not split over two; a larger one starts where the
        // record stands and runs on.
        if (size < METAFILE_RECORD_BYTES && state.fill + size >= METAFILE_RECORD_BYTES) record_flush();
        // The flags are set after the flush above, so they mark the record that holds the element
        // and not the one before it.
        if (element_class == 0 && id == 1) state.record_flags |= 0x0400;
        if (element_class == 0 && id == 2) state.record_flags |= 0x0200;
        if (element_class == 0 && id == 3) {
            // A picture starts a record of its own unless the current one is still empty.
            if (state.fill > 4) record_flush();
            state.record_flags |= 0x0800;
        }
    }
    const int32_t header = (element_class << 12) | (id << 5);
    state.partitions_to_start = 0;
    if (length <= 30) {
        raw_word(header | length);
        // A short element of odd length gets one extra byte here, which binary_end writes as the
        // pad. Length 27 leaves 28 to deliver.
        state.partition_left = length + (length & 1);
        return;
    }
    raw_word(header | 31);
    if (length <= 32767) {
        raw_word(length);
        // No pad is added in the long form, so callers must pass an even length for the next
        // header to start on a word boundary.
        state.partition_left = length;
        return;
    }
    // The number of partitions, rounded up. A length of 40000 gives 2: the first holds 32766
    // bytes, announced here, and the last holds 7234, announced by partition_check.
    const int32_t k = (length + LONG_PARTITION - 1) / LONG_PARTITION;
    raw_word(0xFFFE);
    state.partition_left = LONG_PARTITION;
    state.partitions_to_start = k - 1;
    state.last_partition = static_cast<int16_t>(length - (k - 1) * LONG_PARTITION);
}

void binary_end() {
    // One byte left is the pad of a short element. Any other remainder means that the length given
    // to binary_begin did not match what was written, and a reader would lose its place.
    if (state.partition_left == 1) {
        raw_byte(0);
        state.partition_left = 0;
    } else if (state.partition_left != 0 || state.partitions_to_start != 0) {
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "metafile element length");
    }
}

void binary_byte(int32_t value) {
    partition_check();
    raw_byte(value);
    --state.partition_left;
}

void binary_word(int32_t value) {
    partition_check();
    raw_word(value);
    state.partition_left -= 2;
}

void binary_real(double value) {
    // Fixed point in two words, the whole part and then the fraction in 65536ths: 1.5 gives 1 and
    // 32768. Each real therefore counts as 4 bytes in an element's length.
    const int32_t whole = static_cast<int32_t>(value);
    const int32_t fraction = static_cast<int32_t>((value - whole) * 65536.0);
    binary_word(whole);
    binary_word(fraction);
}

int32_t binary_string_length(const char* text) {
    return std::min<int32_t>(static_cast<int32_t>(std::strlen(text)), MAX_STRING);
}

void binary_string(const char* text) {
    // One byte holds the count, so the element needs one byte more than the text. Text beyond 254
    // characters is dropped.
    const int32_t n = binary_string_length(text);
    binary_byte(n);
    for (int32_t i = 0; i < n; ++i) binary_byte(static_cast<uint8_t>(text[i]));
}

void binary_finish() {
    if (state.encoding == METAFILE_RECORDS)
        record_flush();
    else
        write_buffer();
}

// ---------------------------------------------------------------------------
// The clear-text encoder (encoding 2)
// ---------------------------------------------------------------------------

const char* element_name(int32_t element_class, int32_t id) {
    for (const ElementName& e : element_names)
        if (e.element_class == element_class && e.id == id) return e.name;
    return "MESSAGE";
}

// Clear text ends an element with a semicolon, so the length is not needed.
void text_begin(int32_t element_class, int32_t id, int32_t) {
    unit_write_text(&state.line, TEXT_NEW_LINE_BEFORE, nullptr, element_name(element_class, id));
}

void text_end() { unit_write_text(&state.line, TEXT_NEW_LINE_AFTER, nullptr, ";"); }

void text_byte(int32_t value) { unit_write_text(&state.line, 0, "%d", value & 0xFF); }

void text_word(int32_t value) { unit_write_text(&state.line, 0, "%d", static_cast<int16_t>(value)); }

void text_real(double value) {
    // Whole values are written without a point: 2.0 gives 2, while 2.5 gives 2.5000.
    if (value == std::trunc(value))
        unit_write_text(&state.line, 0, "%d", static_cast<int32_t>(value));
    else
        unit_write_text(&state.line, 0, "%.4f", value);
}

// Also prepares the text: each quote is doubled, so a"b counts as 4. The limit is tested before a
// character and its doubled quote go in, so a quote is never left half escaped.
int32_t text_string_length(const char* text) {
    state.escaped.clear();
    for (const char* c = text; *c != '\0' && static_cast<int32_t>(state.escaped.size()) < ESCAPED_LIMIT; ++c) {
        if (*c == '"') state.escaped.push_back('"');
        state.escaped.push_back(*c);
    }
    return static_cast<int32_t>(state.escaped.size());
}

// Ignores its argument and writes the text that text_string_length left in escaped.
void text_string(const char*) {
    const std::string quoted = "\"" + state.escaped + "\"";
    unit_write_text(&state.line, 0, nullptr, quoted.c_str());
}

// Empty because clear text goes straight to the unit and leaves nothing in the buffer.
void text_finish() {}

const MetafileEncoder binary_encoder = {binary_begin, binary_end,  binary_byte,   binary_word,
                                        binary_real,  binary_string, binary_finish, binary_string_length};
const MetafileEncoder text_encoder = {text_begin, text_end,   text_byte,   text_word,
                                      text_real,  text_string, text_finish, text_string_length};

const MetafileEncoder* encoder_for(int32_t encoding) {
    return encoding == METAFILE_CLEAR_TEXT ? &text_encoder : &binary_encoder;
}

bool clear_text() { return state.encoding == METAFILE_CLEAR_TEXT; }

// A parameter that clear text spells as a keyword.
void put_keyword_or_word(const char* keyword, int32_t word) {
    if (clear_text())
        unit_write_text(&state.line, 0, nullptr, keyword);
    else
        state.encoder->put_word(word);
}

// ---------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------

void begin(const int32_t* element, int32_t length) { state.encoder->begin_element(element[0], element[1], length); }
void end() { state.encoder->end_element(); }

void element_with_string(const int32_t* element, int32_t length, const char* text) {
    // Called for its effect on the clear-text encoder, which stores the escaped text here. The
    // length that binary output needs comes from the caller and includes the count byte.
    state.encoder->string_length(text);
    begin(element, length);
    state.encoder->put_string(text);
    end();
}

void element_word(const int32_t* element, int32_t value) {
    begin(element, 2);
    state.encoder->put_word(value);
    end();
}

void element_byte(const int32_t* element, int32_t value) {
    begin(element, 1);
    state.encoder->put_byte(value);
    end();
}

// The values a picture starts with. They must be set again for each picture, or an attribute equal
// to the last one of the picture before would not be written.
void reset_attributes() {
    state.line_colour = 1;
    state.line_style = 0;
    state.line_width = 0.0f;
    state.text_colour = 1;
    state.size_factor = -1.0f;
    state.angle = 0.0f;
    state.alignment = 0.0f;
    state.fill_colour = 1;
}

void write_header() {
    element_with_string(BEGIN_METAFILE, 2, "");
    element_word(METAFILE_VERSION, 1);
    // 21 characters and their count byte.
    element_with_string(METAFILE_DESCRIPTION, 22, DESCRIPTION_TEXT);
    if (clear_text()) {
        unit_write_text(&state.line, TEXT_NEW_LINE_BEFORE, nullptr, "MFELEMLIST \"DRAWINGSET\"");
        end();
    } else {
        // Three words, 6 bytes.
        begin(METAFILE_ELEMENT_LIST, 6);
        state.encoder->put_word(1);
        state.encoder->put_word(-1);
        state.encoder->put_word(0);
        end();
    }
    element_byte(MAXIMUM_COLOUR_INDEX, 255);
}

void colour_table_element(int32_t index) {
    const int32_t i = index & 0xFF;
    begin(COLOUR_TABLE, 4);
    state.encoder->put_byte(i);
    state.encoder->put_byte(colour_table.red[i]);
    state.encoder->put_byte(colour_table.green[i]);
    state.encoder->put_byte(colour_table.blue[i]);
    end();
}

void write_polyline() {
    if (state.pending_count == 0) return;
    // Two words for each point.
    begin(POLYLINE, 4 * state.pending_count);
    for (int32_t i = 0; i < state.pending_count; ++i) {
        state.encoder->put_word(state.pending[i][0]);
        state.encoder->put_word(state.pending[i][1]);
    }
    end();
    // Only the count is cleared; the old points stay in the array until overwritten.
    state.pending_count = 0;
}

void ensure_picture();

// A size of 0 still gives the valid range 0 to 0, so the coordinate becomes 0.
int32_t clamp_to(int32_t v, int32_t size) { return std::clamp(v, 0, std::max(size - 1, 0)); }

// 40000 becomes 32767, where a plain cast would give -25536.
int16_t clamp_word(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

int32_t metafile_colour_index(int32_t colour) {
    int32_t c = std::clamp(colour, 0, 255);
    // Without a loaded table only 0 and 1 are used: colour 200 is drawn as 1. The warning comes
    // once, because the state moves on to TABLE_WARNED.
    if (c >= 2 && state.table_state != TABLE_LOADED) {
        c = 1;
        if (state.table_state == TABLE_NOT_LOADED) {
            state.table_state = TABLE_WARNED;
            raise_message(MC_COLOUR_INDEX_LIMITED, MSG_CONTINUE);
        }
    }
    return c;
}

namespace {

// Opens the default file when none is open, then writes the picture's descriptor, body start and
// colours. The background belongs before the picture body and the remaining elements after it.
void begin_picture() {
    if (!state.open) metafile_open(device_default_file_name("cgm"));
    if (state.in_picture) return;
    element_with_string(BEGIN_PICTURE, 2, "");
    const int32_t b = state.background & 0xFF;
    begin(BACKGROUND_COLOUR, 3);
    state.encoder->put_byte(colour_table.red[b]);
    state.encoder->put_byte(colour_table.green[b]);
    state.encoder->put_byte(colour_table.blue[b]);
    end();
    state.background = 0;
    begin(BEGIN_PICTURE_BODY, 0);
    end();
    begin(INTERIOR_STYLE, 2);
    put_keyword_or_word("SOLID", 1);
    end();
    // Each picture carries the full table again, so one loaded outside a picture or before the
    // file was opened still reaches the file.
    if (state.table_state == TABLE_LOADED)
        for (int32_t i = 0; i < descriptor().colour_count; ++i) colour_table_element(i);
    // Also undoes attribute values remembered from the picture before, which do not hold in this
    // one.
    reset_attributes();
    state.in_picture = 1;
}

void ensure_picture() {
    if (!state.open || !state.in_picture) begin_picture();
}

void end_picture() {
    // Pending points belong to this picture and must go out before its end element.
    write_polyline();
    begin(END_PICTURE, 0);
    end();
    state.in_picture = 0;
}

void append_point(int32_t x, int32_t y) {
    state.pending[state.pending_count][0] = x;
    state.pending[state.pending_count][1] = y;
    ++state.pending_count;
}

}  // namespace

// Gathers connected lines into one polyline. An attribute change first writes the pending points,
// which were drawn with the old value, and only then the attribute element.
void metafile_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context) {
    ensure_picture();
    const int32_t colour = metafile_colour_index(context->colour);
    if (colour != state.line_colour) {
        write_polyline();
        state.line_colour = static_cast<int16_t>(colour);
        element_byte(LINE_COLOUR, colour);
    }
    // Styles outside 0 to 5 are drawn as style 0, which also keeps the index within line_types.
    const int32_t style = context->line_style >= 0 && context->line_style <= 5 ? context->line_style : 0;
    if (style != state.line_style) {
        write_polyline();
        state.line_style = static_cast<int16_t>(style);
        element_word(LINE_TYPE, line_types[style]);
    }
    if (context->thickness != state.line_width) {
        write_polyline();
        // The thickness is remembered as asked for, not as raised to the minimum, so repeated
        // lines of thickness 0.5 write the width only once.
        state.line_width = context->thickness;
        begin(LINE_WIDTH, 4);
        state.encoder->put_real(std::max(context->thickness, MINIMUM_LINE_WIDTH));
        end();
    }
    const DeviceDescriptor& d = descriptor();
    const int32_t x0 = clamp_to(from->x, d.drawing_size_x), y0 = clamp_to(from->y, d.drawing_size_y);
    const int32_t x1 = clamp_to(to->x, d.drawing_size_x), y1 = clamp_to(to->y, d.drawing_size_y);
    // A full array is written out and this line then starts a new polyline with both its ends, so
    // no gap appears. Past this point there is room for at least one more point.
    if (state.pending_count >= METAFILE_POLYLINE_POINTS) write_polyline();
    if (state.pending_count > 0) {
        const int32_t* last = state.pending[state.pending_count - 1];
        if (x0 == last[0] && y0 == last[1]) {
            append_point(x1, y1);
            return;
        }
        // The line is joined by its far end. After (0,0)-(5,5), a line from (9,0) to (5,5) adds
        // just (9,0).
        if (x1 == last[0] && y1 == last[1]) {
            append_point(x0, y0);
            return;
        }
        write_polyline();
    }
    append_point(x0, y0);
    append_point(x1, y1);
}

int32_t metafile_draw_text(const DevicePoint* position, const CoordContext* context,
                           const TextAttributes* attributes, const char* text) {
    ensure_picture();
    // Keeps the drawing order: lines drawn before the text come before it in the file.
    write_polyline();
    const float size = attributes->size == 0.0f ? 1.0f : attributes->size;
    const int32_t colour = metafile_colour_index(context->colour);
    if (colour != state.text_colour) {
        state.text_colour = static_cast<int16_t>(colour);
        element_byte(TEXT_COLOUR, colour);
    }
    if (size != state.size_factor) {
        state.size_factor = size;
        element_word(CHARACTER_HEIGHT, static_cast<int32_t>(descriptor().character_height * size));
    }
    if (attributes->orientation != state.angle) {
        state.angle = attributes->orientation;
        // The up vector and then the base vector, each 1000 long. At 90 degrees they are (-1000,0)
        // and (0,1000), so the text runs upwards.
        const double a = -attributes->orientation * M_PI / 180.0;
        begin(CHARACTER_ORIENTATION, 8);
        state.encoder->put_word(static_cast<int32_t>(ORIENTATION_LENGTH * std::sin(a)));
        state.encoder->put_word(static_cast<int32_t>(ORIENTATION_LENGTH * std::cos(a)));
        state.encoder->put_word(static_cast<int32_t>(ORIENTATION_LENGTH * std::cos(a)));
        state.encoder->put_word(static_cast<int32_t>(-ORIENTATION_LENGTH * std::sin(a)));
        end();
    }
    if (attributes->alignment != state.alignment) {
        state.alignment = attributes->alignment;
        // Below 0.25 is left, below 0.75 centred and the rest right, so 0.5 is centred.
        const int32_t horizontal = attributes->alignment < LEFT_BELOW ? 1 : (attributes->alignment < CENTRE_BELOW ? 2 : 3);
        static const char* const names[4] = {"NORMHORIZ", "LEFT", "CTR", "RIGHT"};
        // Two words and two reals, 12 bytes.
        begin(TEXT_ALIGNMENT, 12);
        if (clear_text()) {
            unit_write_text(&state.line, 0, "%s NORMVERT", names[horizontal]);
        } else {
            state.encoder->put_word(horizontal);
            state.encoder->put_word(0);
        }
        state.encoder->put_real(0.0);
        state.encoder->put_real(0.0);
        end();
    }
    const int32_t n = state.encoder->string_length(text);
    // Position 4 bytes, final flag 2, count byte 1, then the text.
    int32_t length = n + 7;
    // The encoder pads short elements only. With 24 characters the length is 31, so a zero byte
    // makes it 32; with 20 it is 27 and binary_end adds the pad.
    const bool pad = !clear_text() && length >= 31 && (length & 1);
    if (pad) ++length;
    const DeviceDescriptor& d = descriptor();
    begin(TEXT, length);
    state.encoder->put_word(clamp_to(position->x, d.drawing_size_x));
    state.encoder->put_word(clamp_to(position->y, d.drawing_size_y));
    put_keyword_or_word("FINAL", 1);
    state.encoder->put_string(text);
    if (pad) state.encoder->put_byte(0);
    end();
    // The width the text takes, in device units: 10 characters of size 1 give 5460.
    return static_cast<int32_t>(static_cast<double>(TEXT_WIDTH_UNITS) * n * size);
}

// Ends the picture without starting another; the next drawing does that. Several erases in a row
// therefore leave no blank pictures.
void metafile_erase(const CoordContext* context) {
    if (context != nullptr) {
        // As an unsigned number a negative colour is very large, so -1 becomes 255 like other
        // colours above the range.
        const uint32_t c = static_cast<uint32_t>(context->colour);
        state.background = static_cast<int16_t>(c > 255 ? 255 : c);
    }
    if (state.open && state.in_picture) end_picture();
}

void metafile_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill) {
    ensure_picture();
    write_polyline();
    // Without a context the fill is drawn in colour 1.
    const int32_t colour = metafile_colour_index(fill->context != nullptr ? fill->context->colour : 1);
    if (colour != state.fill_colour) {
        state.fill_colour = static_cast<int16_t>(colour);
        element_byte(FILL_COLOUR, colour);
    }
    begin(POLYGON, 4 * n);
    // Vertices may lie outside the drawing; words hold only 16 bits, so
    // they are clamped rather than wrapped round.
    for (int32_t i = 0; i < n; ++i) {
        state.encoder->put_word(clamp_word(x[i]));
        state.encoder->put_word(clamp_word(y[i]));
    }
    end();
}

void metafile_flush() {
    if (!state.open) return;
    // A partly filled fixed record stays in the buffer, because writing it would pad it and end it
    // early. The other binary encoding has no such unit and can write at any point.
    if (state.encoding != METAFILE_RECORDS && state.fill > 0) write_buffer();
    unit_flush(state.unit.value.int32_value);
}

// Inside a picture the changed entries are written at once, after the lines that came before them.
// Otherwise only the state is set, and begin_picture writes the table.
void metafile_load_colours(int32_t first, int32_t count) {
    if (state.open && state.in_picture) {
        write_polyline();
        for (int32_t i = first; i < first + count; ++i) colour_table_element(i);
    }
    state.table_state = TABLE_LOADED;
}

// Writes a byte image as one cell array stretched over the given rectangle, or up to the far edge
// of the drawing in a direction for which no size was given.
void metafile_write_raster(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t,
                           RasterRequest* request) {
    ensure_picture();
    write_polyline();
    if (state.table_state == TABLE_NOT_LOADED) {
        state.table_state = TABLE_WARNED;
        raise_message(MC_COLOUR_INDEX_LIMITED, MSG_CONTINUE);
    }
    const DeviceDescriptor& d = descriptor();
    // Binary rows must fill whole words, so a width of 5 becomes 6 cells and each row ends with a
    // zero cell.
    const int32_t nx = clear_text() ? width : width + (width & 1);
    // The corner is inclusive: x 100 with a display width of 50 ends at 149.
    const int32_t x1 = request->x_size_given ? x + request->display_width - 1 : d.drawing_size_x - 1;
    const int32_t y1 = request->y_size_given ? y + request->display_height - 1 : d.drawing_size_y - 1;
    char value[32];
    auto refuse = [&](int32_t v) {
        std::snprintf(value, sizeof value, "%d", v);
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, value);
    };
    // The ranges are checked before the element is begun, since its header promises a fixed number
    // of bytes.
    if (x < 0 || x >= d.drawing_size_x) refuse(x);
    if (y < 0 || y >= d.drawing_size_y) refuse(y);
    if (x1 >= d.drawing_size_x) refuse(x1);
    if (y1 >= d.drawing_size_y) refuse(y1);
    // The 20 bytes are the ten words before the cells. A binary image of 640 by 512 gives 327700
    // bytes, which go out in 11 partitions, the last of 40 bytes.
    begin(CELL_ARRAY, height * nx + 20);
    const bool top_down = request->order != 0;
    // The first corner is where the first row starts: at the upper edge y1 for a top-down image,
    // at y otherwise. The second is opposite it and the third ends the first row.
    const int32_t corners[6] = {x, top_down ? y1 : y, x1, top_down ? y : y1, x1, top_down ? y1 : y};
    for (int32_t v : corners) state.encoder->put_word(v);
    state.encoder->put_word(nx);
    state.encoder->put_word(height);
    state.encoder->put_word(0);
    state.encoder->put_word(1);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Strides that are not given mean packed bytes. A pixel stride of 3 takes every third byte, as
    // for one colour of an interleaved image.
    const int32_t stride = request->row_stride > 0 ? request->row_stride : width;
    const int32_t step = request->pixel_stride > 0 ? request->pixel_stride : 1;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = bytes + static_cast<size_t>(r) * static_cast<size_t>(stride);
        for (int32_t i = 0; i < width; ++i) state.encoder->put_byte(row[static_cast<size_t>(i) * step]);
        for (int32_t i = width; i < nx; ++i) state.encoder->put_byte(0);
    }
    end();
}

void metafile_open(const std::string& name) {
    device_file_before_open(state.open, [] { metafile_close(false); }, metafile_exit_handler, &state.exit_registered);
    uint32_t flags = state.encoding == METAFILE_CLEAR_TEXT ? 0u : static_cast<uint32_t>(OPEN_BINARY);
    const int32_t record_length = state.encoding == METAFILE_RECORDS ? METAFILE_RECORD_BYTES : 0;
    // Allocated before the file is opened and kept over later closes; the exit handler frees it.
    if (state.buffer == nullptr) {
        state.buffer = static_cast<uint8_t*>(std::malloc(METAFILE_BUFFER_BYTES));
        if (state.buffer == nullptr) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "metafile buffer");
    }
    const int32_t unit = device_file_open(&state.unit, name, flags, record_length);
    state.file_name = name;
    state.line = OutputLineState{unit, 0, 80, nullptr, 0, 0};
    descriptor().unit = unit;
    state.open = 1;
    state.in_picture = 0;
    state.pending_count = 0;
    // The encoder, the fill and the partition counts must all be set before write_header, which
    // already writes through them.
    state.encoder = encoder_for(state.encoding);
    state.fill = state.encoding == METAFILE_RECORDS ? 4 : 0;
    state.record_flags = 0x3000;
    state.partition_left = state.partitions_to_start = 0;
    write_header();
    reset_attributes();
}

void metafile_close(bool free_unit) {
    if (!state.open) {
        // With no file open there may still be a unit to give up.
        if (free_unit) device_file_close(&state.unit, true);
        return;
    }
    // The file counts as closed whatever happens while its end is written.
    auto closed = [&] {
        state.open = 0;
        state.in_picture = 0;
        state.pending_count = 0;
        descriptor().unit = 0;
        device_file_close(&state.unit, free_unit);
    };
    device_file_finish(
        [&] {
            // The order matters: the end of the picture, the end of the metafile, and then finish,
            // which writes what is still in the buffer before the unit is closed.
            if (state.in_picture) end_picture();
            begin(END_METAFILE, 0);
            end();
            state.encoder->finish();
        },
        closed);
}

void metafile_exit_handler() {
    device_exit_quietly([] { metafile_close(true); });
    // Freed after the close, which still writes from it.
    std::free(state.buffer);
    state.buffer = nullptr;
}

namespace {

// The keyword table holds the addresses of these values, so they outlive a call.
int32_t close_flag = 0;
int32_t encoding_value = 0;
int32_t colours_value = 0;
int32_t file_given = 0;
StringDescriptor file_value = {0, 0, nullptr};

KeywordDescriptor keyword_table[] = {
    {"CLOSE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &close_flag},
    {"COLORS", TYPE_INT32, 1, KW_CLEAR, nullptr, &colours_value},
    {"ENCODING", TYPE_INT32, 1, KW_CLEAR, nullptr, &encoding_value},
    {"FILENAME", TYPE_STRING, 1, 0, &file_given, &file_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Indexed by the encoding, 1 to 3; entry 0 only fills the place.
const char* const encoding_names[4] = {"", "binary", "clear text", "binary in fixed records"};

}  // namespace

VariableRecord* metafile_keywords(int32_t argc, VariableRecord** argv, const char* keywords) {
    // The FILENAME entry carries no KW_CLEAR, so its values are reset here, or a name from an
    // earlier call could remain.
    file_given = 0;
    file_value = StringDescriptor{0, 0, nullptr};
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, keyword_table, positional, 1};
    process_arguments(&record);
    const std::string name = keyword_text(file_value);
    // The keywords take effect in a fixed order: close, encoding, file, colours. One call can thus
    // close a file, change the encoding and open the next file in it.
    if (close_flag && state.open) metafile_close(false);
    if (encoding_value != 0) {
        // The header of an open file is already written in the old encoding.
        if (state.open)
            raise_error(MC_TEXT_ONLY, MSG_ERROR, "The metafile encoding cannot change while a file is open.");
        if (encoding_value < 1 || encoding_value > 3) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "ENCODING");
        state.encoding = encoding_value;
        state.encoder = encoder_for(state.encoding);
    }
    if (file_given) metafile_open(name);
    if (colours_value != 0) {
        if (colours_value < 2 || colours_value > 256) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "COLORS");
        // 16 colours make the highest index, 15, the plotting colour, and limit the table entries
        // a picture starts with to 16.
        descriptor().colour_count = descriptor().colour_table_size = colours_value;
        plot_state.color = colours_value - 1;
    }
    return nullptr;
}

void metafile_show_settings(int32_t, VariableRecord**) {
    if (state.open)
        print_formatted(OUT_PAGED | OUT_END_LINE, "Metafile output: %s", state.file_name.c_str());
    else
        print_formatted(OUT_PAGED | OUT_END_LINE, "Metafile output: no file open.");
    print_formatted(OUT_PAGED | OUT_END_LINE, "Encoding: %s, colours: %d", encoding_names[state.encoding],
                    descriptor().colour_count);
}

// Puts the metafile's operations into the descriptor; slots not named here keep what they had.
void metafile_install(DeviceDescriptor* d) {
    d->operations.draw_line = metafile_draw_line;
    d->operations.draw_text = metafile_draw_text;
    d->operations.erase = metafile_erase;
    d->operations.fill_polygon = metafile_polygon;
    d->operations.flush = metafile_flush;
    d->operations.load_colour_table = metafile_load_colours;
    d->operations.raster = metafile_write_raster;
    d->operations.device_keywords = metafile_keywords;
    d->operations.show_settings = metafile_show_settings;
}
