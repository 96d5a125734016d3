// Fonts and text of the page-description device.
#include "graphics/devices/page_fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/runtime/console_output.h"
#include "graphics/devices/builtin_devices.h"
#include "graphics/devices/page_description_device.h"
#include "include/builtin_api.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"
#include "io/unit_text.h"

namespace {

// The installation's font list and the per-font metrics are both opened through open_support_file,
// which takes the base name and the extension separately.
constexpr const char* FONT_LIST_NAME = "fonts";
constexpr const char* FONT_LIST_EXTENSION = "lst";
constexpr const char* METRICS_EXTENSION = "afm";
// Thousandths of a point (metric units times points) to device units.
constexpr double METRIC_TO_DEVICE = 2540.0 / 72.0 / 1000.0;
// Points to device units.
constexpr double POINTS_TO_DEVICE = 2540.0 / 72.0;
// Nominal character cell per point of font size: the height is the full point size and the width
// six tenths of it. At 12 points that is about 423 units high and 254 wide.
constexpr double CHARACTER_WIDTH_FACTOR = 0.6 * POINTS_TO_DEVICE;
constexpr double CHARACTER_HEIGHT_FACTOR = POINTS_TO_DEVICE;
// Levels of the width stack in page_text_width. One level is the base text, so seven saves can be
// nested before the eighth raises an error.
constexpr int32_t WIDTH_STACK = 8;
// Character code whose width page_text_width adds for !MX. It is octal 267, the escape
// page_draw_text writes for the same token when Latin-1 is off, so the two must be changed
// together.
constexpr int32_t MX_CODE = 183;

// Wraps a string literal without copying it. The second member is 0 here and 1 for text that
// set_descriptor_text stores at run time. The const_cast only fits the descriptor's type; the
// literal must never be written through it.
StringDescriptor fixed_text(const char* text) {
    return StringDescriptor{static_cast<uint16_t>(std::strlen(text)), 0, const_cast<char*>(text)};
}

#define FONT(name, metrics) {fixed_text(name), fixed_text(metrics), 0, 0, 0, 0}

}  // namespace

// Positions in this table are the font numbers used everywhere else: page_font_slots,
// family_table, the initial current_font and the literal 3 in font_index_for_style all index into
// it, so an entry can't be moved without updating them. Entry 0 starts empty and holds the user
// font given by keyword. The second name is the base name of the metrics file, which a line of the
// font list may replace.
PageFontEntry page_font_table[PAGE_FONT_COUNT] = {
    FONT("", ""),
    FONT("Palatino-Italic", "P052-Italic"),
    FONT("Bookman-LightItalic", "URWBookman-LightItalic"),
    FONT("Helvetica", "NimbusSans-Regular"),
    FONT("Courier-Bold", "NimbusMonoPS-Bold"),
    FONT("Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold"),
    FONT("Courier-BoldOblique", "NimbusMonoPS-BoldItalic"),
    FONT("Times-Italic", "NimbusRoman-Italic"),
    FONT("Times-Bold", "NimbusRoman-Bold"),
    FONT("Palatino-Roman", "P052-Roman"),
    FONT("Helvetica-Narrow-Oblique", "NimbusSansNarrow-Oblique"),
    FONT("Bookman-DemiItalic", "URWBookman-DemiItalic"),
    FONT("Symbol", "StandardSymbolsPS"),
    FONT("Bookman-Demi", "URWBookman-Demi"),
    FONT("Helvetica-BoldOblique", "NimbusSans-BoldItalic"),
    FONT("Bookman-Light", "URWBookman-Light"),
    FONT("Helvetica-Oblique", "NimbusSans-Italic"),
    FONT("AvantGarde-Book", "URWGothic-Book"),
    FONT("AvantGarde-DemiOblique", "URWGothic-DemiOblique"),
    FONT("AvantGarde-BookOblique", "URWGothic-BookOblique"),
    FONT("AvantGarde-Demi", "URWGothic-Demi"),
    FONT("Helvetica-Narrow", "NimbusSansNarrow-Regular"),
    FONT("ZapfChancery-MediumItalic", "Z003-MediumItalic"),
    FONT("Courier-Oblique", "NimbusMonoPS-Italic"),
    FONT("Palatino-BoldItalic", "P052-BoldItalic"),
    FONT("Helvetica-Bold", "NimbusSans-Bold"),
    FONT("Times-Roman", "NimbusRoman-Regular"),
    FONT("Times-BoldItalic", "NimbusRoman-BoldItalic"),
    FONT("Helvetica-Narrow-BoldOblique", "NimbusSansNarrow-BoldOblique"),
    FONT("Palatino-Bold", "P052-Bold"),
    FONT("NewCenturySchlbk-Bold", "C059-Bold"),
    FONT("Courier", "NimbusMonoPS-Regular"),
    FONT("NewCenturySchlbk-Italic", "C059-Italic"),
    FONT("NewCenturySchlbk-Roman", "C059-Roman"),
    FONT("NewCenturySchlbk-BoldItalic", "C059-BdIta"),
    FONT("ZapfDingbats", "D050000L"),
};
#undef FONT

// !3 Helvetica, !4 Helvetica-Bold, !5 Helvetica-Narrow, !6 Helvetica-Narrow-
// BoldOblique, !7 Times-Roman, !8 Times-BoldItalic, !9 Symbol, !10
// ZapfDingbats, !11 Courier, !12 Courier-Oblique, !13..!16 Palatino, !17
// AvantGarde-Book, !18 and !19 NewCenturySchlbk, !20 Helvetica.
int16_t page_font_slots[PAGE_FONT_SLOTS] = {3, 25, 21, 28, 26, 27, 12, 35, 31, 23, 9, 1, 29, 24, 17, 33, 30, 3};

// Cache of one font's character widths. A font number of -1 means nothing is loaded. The widths
// also depend on latin1_on, which the number doesn't record, so a change of encoding has to reset
// the cache.
FontMetrics font_metrics = {-1, 0, {}};

PageFontKeywords page_font_keywords = {};

void reset_font_metrics() {
    font_metrics.font = -1;
    font_metrics.digit_height = 0;
    std::memset(font_metrics.widths, 0, sizeof font_metrics.widths);
}

namespace {

// a is a vertical shift as a fraction of the digit height and f is a factor on the font size.
// page_draw_text combines a position entry with a size entry; page_text_width uses f alone to
// scale widths.
struct OffsetAndSize {
    float a;
    float f;
};
// Position codes: 0 above, 1 below, 2 down, 3 lower, 4 normal, 5 up.
const OffsetAndSize text_position_table[6] = {{0.6f, 1.0f}, {-0.6f, 1.0f}, {-0.3f, 0.62f},
                                              {-0.6f, 0.44f}, {0.0f, 1.0f},  {0.6f, 0.62f}};
// Size classes: 0 exponent, 1 index, 2 normal.
const OffsetAndSize text_size_table[3] = {{0.8f, 0.44f}, {-0.3f, 0.44f}, {0.0f, 1.0f}};

// Pairs a style sum with a font number. The style is a sum of flags and is matched exactly: in
// family 2, 4 is bold and 16 narrow, so 20 gives index 5, Helvetica-Narrow-Bold.
struct StyleChoice {
    int32_t style;
    int32_t index;
};
// count limits how many of the eight choices are valid; the unused ones are zero and would
// otherwise match style 0. fallback is the font taken when no choice has the requested style.
struct FamilyEntry {
    int32_t count;
    StyleChoice choices[8];
    int32_t fallback;
};
// Indexed by family number. Family 0 is the user font, and 1 to 10 correspond to the family flags
// tested in page_fonts_apply_keywords.
const FamilyEntry family_table[11] = {
    {1, {{0, 0}}, 0},
    {4, {{0, 31}, {1, 23}, {4, 4}, {5, 6}}, 31},
    {8, {{0, 3}, {1, 16}, {4, 25}, {5, 14}, {16, 21}, {17, 10}, {20, 5}, {21, 28}}, 3},
    {4, {{0, 26}, {2, 7}, {4, 8}, {6, 27}}, 26},
    {4, {{0, 9}, {2, 1}, {4, 29}, {6, 24}}, 9},
    {4, {{8, 15}, {10, 2}, {32, 13}, {34, 11}}, 15},
    {1, {{0, 12}}, 12},
    {4, {{32, 20}, {33, 18}, {64, 17}, {65, 19}}, 17},
    {1, {{130, 22}}, 22},
    {4, {{0, 33}, {2, 32}, {4, 30}, {6, 34}}, 33},
    {1, {{0, 35}}, 35},
};

// Font and size now in effect for text. Going through page_select_font keeps the page in step with
// them; when output isn't ready it only records the font, and page_fonts_page_start writes it
// later. page_draw_text changes both while it runs and puts them back at the end.
int16_t current_font = 3;
float current_size = 12.0f;
int32_t latin1_on = 0;

std::string name_of(int32_t font) {
    const StringDescriptor& d = page_font_table[font].font_name;
    return d.length > 0 && d.text != nullptr ? std::string(d.text, d.length) : std::string();
}

// Replaces the descriptor's text, cutting it to 255 characters. The old text is released first.
// The descriptor then points into the caller's string only until string_own_copy has run; left
// that way it would dangle as soon as that string was destroyed. Empty text leaves a null
// descriptor.
void set_descriptor_text(StringDescriptor* d, const std::string& text) {
    string_free(d, 1);
    *d = StringDescriptor{0, 0, nullptr};
    if (text.empty()) return;
    *d = StringDescriptor{static_cast<uint16_t>(std::min<size_t>(text.size(), 255)), 1, const_cast<char*>(text.c_str())};
    string_own_copy(d, 1);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Maps a family and a style sum to a font number. A family outside 0 to 10 gives Helvetica
// silently, while a known family without the style gives its fallback and an informational
// message. Family 8 with style 0, for instance, reports the substitution and returns 22.
int32_t font_index_for_style(int32_t family, int32_t style) {
    if (family < 0 || family > 10) return 3;
    const FamilyEntry& e = family_table[family];
    for (int32_t i = 0; i < e.count; ++i)
        if (e.choices[i].style == style) return e.choices[i].index;
    raise_message(MC_FONT_SUBSTITUTED, MSG_INFO, name_of(e.fallback).c_str());
    return e.fallback;
}

// Marks the table entries that the installation's font list names, so that load_font_metrics knows
// which fonts can be used. A line holds a font name, an optional metrics file name and an optional
// integer; a nonzero integer says the metrics file has a Latin-1 section. An available entry 0
// ends the call at once, and a new user font clears that flag so that the list is read again.
void read_font_list() {
    if (page_font_table[0].available) return;
    char path[FILE_NAME_SIZE * 4];
    std::FILE* file = open_support_file(FONT_LIST_NAME, FONT_LIST_EXTENSION, path);
    if (file == nullptr) raise_error(MC_FONT_FILE_ERROR, MSG_ERROR, path);
    char line[132];
    while (stream_read_line(line, sizeof line, file) != nullptr) {
        const char* c = line;
        while (is_blank(*c)) ++c;
        if (*c == '#' || *c == '\0' || *c == '\n') continue;
        const char* name = c;
        while (*c != '\0' && !is_blank(*c) && *c != '\n' && *c != '\r') ++c;
        const std::string font(name, static_cast<size_t>(c - name));
        while (is_blank(*c)) ++c;
        const char* metrics = c;
        while (*c != '\0' && !is_blank(*c) && *c != '\r' && *c != '\n') ++c;
        const std::string metrics_name(metrics, static_cast<size_t>(c - metrics));
        while (is_blank(*c)) ++c;
        bool negative = false;
        if (*c == '-') {
            negative = true;
            ++c;
        }
        int32_t flag = 0;
        while (*c >= '0' && *c <= '9') flag = flag * 10 + (*c++ - '0');
        if (negative) flag = -flag;
        // An entry that is already available is passed over, so a repeated line doesn't override
        // the first and a second reading of the list leaves earlier results alone. A line marks
        // one entry at most, and names not in the table are ignored.
        for (PageFontEntry& e : page_font_table) {
            if (e.available || name_of(static_cast<int32_t>(&e - page_font_table)) != font) continue;
            // A line that ends before its metrics file name keeps the entry's own.
            if (!metrics_name.empty()) set_descriptor_text(&e.metrics_name, metrics_name);
            e.available = 1;
            e.latin1_metrics = flag != 0;
            break;
        }
    }
    close_support_file(file);
}

namespace {

// The integer after position c (blanks skipped); c moves past it.
int32_t read_integer(const char*& c) {
    while (is_blank(*c)) ++c;
    bool negative = false;
    if (*c == '-') {
        negative = true;
        ++c;
    }
    int32_t v = 0;
    while (*c >= '0' && *c <= '9') v = v * 10 + (*c++ - '0');
    return negative ? -v : v;
}

}  // namespace

// Fills the width cache from the font's metrics file unless that font is already loaded. The cache
// is reset first and gets its font number only after the file is read, so an error on the way
// leaves it marked empty and the next call tries again. The font list is read only when the font
// isn't yet known to be available.
void load_font_metrics(int32_t font) {
    if (font_metrics.font == font) return;
    reset_font_metrics();
    PageFontEntry& e = page_font_table[font];
    if (!e.available) read_font_list();
    if (!e.available) raise_error(MC_FONT_NOT_AVAILABLE, MSG_ERROR, name_of(font).c_str());
    const std::string metrics(e.metrics_name.text != nullptr ? e.metrics_name.text : "", e.metrics_name.length);
    char path[FILE_NAME_SIZE * 4];
    std::FILE* file = open_support_file(metrics.c_str(), METRICS_EXTENSION, path);
    if (file == nullptr) raise_error(MC_FONT_FILE_ERROR, MSG_ERROR, path);
    char line[512];
    auto skip_past = [&](const char* marker) {
        const size_t n = std::strlen(marker);
        while (stream_read_line(line, sizeof line, file) != nullptr)
            if (std::strncmp(line, marker, n) == 0) return;
    };
    // A file with Latin-1 metrics holds two character sections, the Latin-1 one second. Passing
    // the end of the first makes the next search stop at the start of the second.
    if (latin1_on && e.latin1_metrics) skip_past("EndCharMetrics");
    skip_past("StartCharMetrics");
    while (stream_read_line(line, sizeof line, file) != nullptr) {
        const char* c = line;
        while (is_blank(*c)) ++c;
        if (std::strncmp(c, "EndCharMetrics", 14) == 0) break;
        // Accepts only lines whose first word is the single letter C. The first character is
        // stepped over unconditionally, so a line starting with punctuation yields a one-character
        // word that fails the test for C. A code of -1, used for characters outside the encoding,
        // is rejected below.
        const char* word = c;
        if (*c != '\0') ++c;
        while (std::isalnum(static_cast<unsigned char>(*c))) ++c;
        if (c - word != 1 || word[0] != 'C') continue;
        const int32_t code = read_integer(c);
        if (code < 0 || code > 255) continue;
        // For a line such as "C 49 ; WX 600 ; N one ; B 100 0 500 676 ;" this finds the W, skips
        // the X and stores 600. read_integer stops at a decimal point, so fractional widths lose
        // their fraction.
        const char* w = std::strchr(c, 'W');
        if (w == nullptr) continue;
        ++w;
        if (*w == 'X') ++w;
        font_metrics.widths[code] = static_cast<int16_t>(read_integer(w));
        // Code 49 is the digit 1. Its bounding box is left, bottom, right, top, so top minus
        // bottom gives the digit height: 676 - 0 = 676 for the line above. Shifts of raised and
        // lowered text are measured in this height.
        if (code == 49) {
            const char* b = std::strchr(w, 'B');
            if (b != nullptr) {
                ++b;
                int32_t box[4];
                for (int32_t& v : box) v = read_integer(b);
                font_metrics.digit_height = static_cast<int16_t>(box[3] - box[1]);
            }
        }
    }
    close_support_file(file);
    font_metrics.font = static_cast<int16_t>(font);
}

// Splits off the next piece of a text: a run of plain characters, one character that needs a
// backslash in a PostScript string, or one command starting with an exclamation mark. length
// counts the command's characters and plain_count the ones to show after them, so callers advance
// by the sum of both. That sum is zero only at the end of the text, which keeps the callers' loops
// finite.
void parse_text_token(const char* text, TextToken* token, bool report) {
    *token = TextToken{0, 0, 0, TOKEN_NONE, 0};
    int16_t plain = 0;
    while (text[plain] != '\0' && text[plain] != '!' && text[plain] != '(' && text[plain] != ')' &&
           text[plain] != '\\')
        ++plain;
    if (plain != 0) {
        token->plain_count = plain;
        return;
    }
    if (text[0] == '\0') return;
    // Parentheses and the backslash delimit or escape PostScript strings. Each comes back alone
    // with special set to 1 so that page_draw_text can put a backslash before it.
    if (text[0] != '!') {
        token->plain_count = 1;
        token->special = 1;
        return;
    }
    const char c = text[1];
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* quoted = text;
    int32_t slot = -1;
    if (std::isalpha(static_cast<unsigned char>(c))) {
        token->length = 2;
        switch (upper) {
        case 'A': case 'B': case 'D': case 'L': case 'N': case 'U': {
            // The letter's place in this string is its index in text_position_table, so the order
            // of the two must agree: A is 0, N is 4, U is 5.
            static const char codes[] = "ABDLNU";
            token->kind = TOKEN_POSITION;
            token->argument = static_cast<int16_t>(std::strchr(codes, upper) - codes);
            return;
        }
        case 'E': token->kind = TOKEN_SIZE_CLASS; token->argument = 0; return;
        case 'I': token->kind = TOKEN_SIZE_CLASS; token->argument = 1; return;
        case 'G': slot = 8; break;
        // !MX is a single symbol, marked by special 2 and not by a font change. An M followed by
        // anything else selects the font in slot 6, the one !9 selects.
        case 'M':
            if (text[2] == 'X' || text[2] == 'x') {
                token->length = 3;
                token->special = 2;
                return;
            }
            slot = 6;
            break;
        case 'S': token->kind = TOKEN_SAVE; return;
        case 'R': token->kind = TOKEN_RESTORE; return;
        case 'X': token->kind = TOKEN_REVERT; return;
        case 'W': token->kind = TOKEN_W; return;
        default: break;
        }
    } else if (c == '!') {
        // A doubled mark shows one: the first is consumed as the command and the second is the
        // plain character.
        token->length = 1;
        token->plain_count = 1;
        return;
    } else if (c >= '3' && c <= '9') {
        token->length = 2;
        slot = c - '3';
    } else if (c == '1' || c == '2') {
        // Fonts 10 to 20 need two digits, so a 1 or 2 alone is an error. !20 gives slot 17, the
        // last one, while !21 gives 18 and is refused. In !105 only !10 is the command and the 5
        // is ordinary text.
        const char next = text[2];
        const int32_t n = 10 * (c - '0') + (next - '0');
        if (next >= '0' && next <= '9' && n - 3 >= 0 && n - 3 < PAGE_FONT_SLOTS) {
            token->length = 3;
            slot = n - 3;
        } else {
            quoted = text + 1;
        }
    }
    if (slot >= 0) {
        token->kind = TOKEN_FONT;
        token->argument = page_font_slots[slot];
        return;
    }
    // An unknown command yields a token that covers one character, so parsing goes on right after
    // it. The message is optional because a drawn text is parsed twice: page_text_width reports
    // and page_draw_text does not.
    if (report) raise_message(MC_TEXT_FONT_RANGE, MSG_CONTINUE, quoted);
    *token = TextToken{1, 0, 0, TOKEN_NONE, 0};
}

// Returns the width in device units at the current size, before any size factor of the text
// attributes. Widths are summed in metric units, scaled for raised or lowered text, and converted
// once at the end: a 600-unit character at 12 points is about 254 units. It can leave another font
// in the metrics cache than the current one.
int32_t page_text_width(const char* text) {
    load_font_metrics(current_font);
    float widths[WIDTH_STACK] = {0.0f};
    int32_t top = 0;
    float maximum = 0.0f, scale = 1.0f;
    for (const char* c = text; *c != '\0';) {
        TextToken t;
        parse_text_token(c, &t, true);
        switch (t.kind) {
        case TOKEN_POSITION: scale = text_position_table[t.argument].f; break;
        case TOKEN_SIZE_CLASS: scale = text_size_table[t.argument].f; break;
        case TOKEN_FONT: load_font_metrics(t.argument); break;
        case TOKEN_SAVE:
            if (top + 1 >= WIDTH_STACK) raise_error(MC_TEXT_SAVE_DEPTH, MSG_ERROR, text);
            // A save starts from the width reached so far and a restore returns to it, with the
            // widest extent kept in maximum. For "ab!Scd!Re" the result is the larger of the
            // widths of "abcd" and "abe".
            widths[top + 1] = widths[top];
            ++top;
            break;
        case TOKEN_RESTORE:
            if (top == 0) raise_error(MC_TEXT_RESTORE_EMPTY, MSG_ERROR, c);
            maximum = std::max(maximum, widths[top]);
            --top;
            break;
        default: break;
        }
        if (t.special == 2) widths[top] += font_metrics.widths[MX_CODE] * scale;
        for (int32_t i = 0; i < t.plain_count; ++i)
            widths[top] += font_metrics.widths[static_cast<uint8_t>(c[t.length + i])] * scale;
        c += t.length + t.plain_count;
    }
    maximum = std::max(maximum, widths[top]);
    return static_cast<int32_t>(current_size * maximum * METRIC_TO_DEVICE);
}

// Makes a font current and, if the page can take output, writes its selection with the size in
// device units: 12 points of Helvetica gives "423.33 /Helvetica SF", or SFL for Latin-1. The
// pending path is finished before the font lines go out. Setting both marks here is what puts the
// font in the page and document font comments.
void page_select_font(int32_t font) {
    if (page_output_ready()) {
        page_stroke_path();
        OutputLineState* w = page_writer();
        const std::string name = name_of(font);
        const std::string line = "%%IncludeResource: font " + name;
        unit_write_text(w, TEXT_OWN_LINE | TEXT_NO_WRAP, nullptr, line.c_str());
        const bool latin1 = latin1_on && page_font_table[font].latin1_metrics;
        char text[300];
        std::snprintf(text, sizeof text, "%.2f /%s %s", current_size * POINTS_TO_DEVICE, name.c_str(),
                      latin1 ? "SFL" : "SF");
        unit_write_text(w, 0, nullptr, text);
        page_font_table[font].used_in_document = 1;
        page_font_table[font].used_on_page = 1;
    }
    current_font = static_cast<int16_t>(font);
}

namespace {

// Vertical state of the text: code indexes text_position_table and size_class indexes
// text_size_table. {4, 2} is the normal position at normal size.
struct TextState {
    int32_t code;
    int32_t size_class;
    bool operator!=(const TextState& o) const { return code != o.code || size_class != o.size_class; }
};

void write_piece(OutputLineState* w, int32_t flags, const char* text) {
    unit_write_text(w, flags, nullptr, text);
}

}  // namespace

// Writes one text as a TS to TE group and returns its width times the size factor. Commands only
// change the wanted state; the operators for it are written when a character is about to be shown,
// so a run of commands costs one change. The font and size in effect at entry are in effect again
// on return.
int32_t page_draw_text(const DevicePoint* position, const CoordContext* context, const TextAttributes* attributes,
                       const char* text) {
    page_language_begin();
    const float factor = attributes->size == 0.0f ? 1.0f : attributes->size;
    // Measuring comes before the text's own operators are written: it reports bad commands and
    // raises the errors for too many saves or an unmatched restore, so a text that fails there
    // leaves no half-written group on the page.
    const int32_t w = page_text_width(text);
    page_stroke_path();
    page_preview_point(position->x, position->y);
    // The unsigned conversion sends negative colours to the top of the range, so -1 as well as 300
    // becomes 255.
    const uint32_t raw = static_cast<uint32_t>(context->colour);
    page_set_colour(raw > 255 ? 255 : static_cast<int32_t>(raw));
    OutputLineState* out = page_writer();
    char item[128];
    std::snprintf(item, sizeof item, "%d %d TS", position->x, position->y);
    write_piece(out, 0, item);
    if (attributes->orientation != 0.0f) {
        std::snprintf(item, sizeof item, "%.3f TR", attributes->orientation);
        write_piece(out, 0, item);
    }
    if (factor != 1.0f) {
        std::snprintf(item, sizeof item, "%.4f TZ", factor);
        write_piece(out, 0, item);
    }
    // The shift is the negated fraction of the unscaled width: alignment 0.5 with a width of 1000
    // writes "-500.00 SH". The size factor stays out of it because TZ has been written just
    // before.
    if (attributes->alignment != 0.0f) {
        std::snprintf(item, sizeof item, "%.2f SH", -attributes->alignment * w);
        write_piece(out, 0, item);
    }
    const int32_t entry_font = current_font;
    const float entry_size = current_size;
    // wanted is what the commands ask for and emitted is what the last V operator set. Comparing
    // them decides whether a new offset is due.
    TextState wanted{4, 2}, emitted{4, 2};
    std::vector<TextState> saved;
    float wanted_size = entry_size;
    int32_t chosen = current_font;
    bool string_open = false;
    // Ends the open PostScript string and shows it with T. It must run before any other operator
    // is written, or that operator would land inside the string as text.
    auto close_string = [&] {
        if (!string_open) return;
        write_piece(out, TEXT_NO_BLANK | TEXT_NO_WRAP, ")");
        write_piece(out, TEXT_NO_WRAP, "T");
        string_open = false;
    };
    auto select_when_due = [&] {
        if (chosen != current_font || wanted_size != current_size) {
            current_size = wanted_size;
            page_select_font(chosen);
        }
    };
    for (const char* c = text; *c != '\0';) {
        TextToken t;
        parse_text_token(c, &t, false);
        switch (t.kind) {
        // A position command also returns to normal size, while a size class keeps the position.
        // So !U!E is an exponent on the raised level, but !E!U is plain raised text.
        case TOKEN_POSITION: wanted.code = t.argument; wanted.size_class = 2; break;
        case TOKEN_SIZE_CLASS: wanted.size_class = t.argument; break;
        case TOKEN_FONT: chosen = t.argument; break;
        case TOKEN_REVERT: chosen = entry_font; break;
        default: break;
        }
        if (t.kind != TOKEN_NONE) close_string();
        bool shows = t.special != 0 || t.plain_count > 0;
        // With Latin-1 on, the symbol is drawn by its own operator, which takes the font size, so
        // nothing is left to show as a string.
        if (t.special == 2 && latin1_on) {
            close_string();
            std::snprintf(item, sizeof item, "%.2f MX", current_size * POINTS_TO_DEVICE);
            write_piece(out, 0, item);
            shows = false;
        }
        // The vertical state is stacked along with SV and RS so that it returns to the saved
        // level. The chosen font isn't stacked and survives a restore.
        if (t.kind == TOKEN_SAVE) {
            write_piece(out, 0, "SV");
            saved.push_back(wanted);
        } else if (t.kind == TOKEN_RESTORE && !saved.empty()) {
            write_piece(out, 0, "RS");
            wanted = saved.back();
            saved.pop_back();
        }
        if (shows) {
            if (emitted != wanted) {
                close_string();
                // Measuring may have left another font's metrics loaded, and the offset needs the
                // digit height of the font in use.
                load_font_metrics(current_font);
                const OffsetAndSize& p = text_position_table[wanted.code];
                const OffsetAndSize& s = text_size_table[wanted.size_class];
                // The shift within the position is scaled by that position's size, then the
                // position's own shift is added. An exponent at the normal position gives 0.8 * 1
                // + 0 = 0.8; with a digit height of 700 and 12 points the offset is 0.8 * 700 * 12
                // * 0.03528, about 237 units. The size then becomes 12 * 0.44 = 5.28 points.
                const double offset =
                    (s.a * p.f + p.a) * font_metrics.digit_height * entry_size * METRIC_TO_DEVICE;
                std::snprintf(item, sizeof item, "%.2f V", offset);
                write_piece(out, 0, item);
                wanted_size = entry_size * (wanted.size_class == 2 ? p.f : s.f);
                emitted = wanted;
            }
            if (chosen != current_font || wanted_size != current_size) {
                close_string();
                select_when_due();
            }
            if (!string_open) {
                write_piece(out, TEXT_NEW_LINE_BEFORE, "(");
                string_open = true;
            }
            std::string shown;
            if (t.special == 1) {
                shown.push_back('\\');
                shown.push_back(c[0]);
            } else if (t.special == 2) {
                shown = "\\267";
            }
            for (int32_t i = 0; i < t.plain_count && t.special != 1; ++i) {
                const auto ch = static_cast<uint8_t>(c[t.length + i]);
                // Printable ASCII goes out as it is and other bytes as three-digit octal escapes,
                // 233 as \351 for example. The fixed three digits keep a following digit from
                // being read as part of the escape.
                if (ch >= 32 && ch <= 126) {
                    shown.push_back(static_cast<char>(ch));
                } else {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\%03o", ch);
                    shown += escape;
                }
            }
            write_piece(out, TEXT_NO_BLANK | TEXT_NO_WRAP, shown.c_str());
        }
        c += t.length + t.plain_count;
    }
    close_string();
    select_when_due();
    // One DS is written for each save that the text never restored.
    for (size_t i = 0; i < saved.size(); ++i) write_piece(out, 0, "DS");
    write_piece(out, 0, "TE");
    // Writes the entry font and size again when the text changed either, so that the page and the
    // two variables agree for the next text.
    if (entry_font != current_font || entry_size != current_size) {
        current_size = entry_size;
        page_select_font(entry_font);
    }
    page_mark_drawn();
    return static_cast<int32_t>(factor * w);
}

// Resets the keyword values to "not given". For size, style and the families zero says that; slot
// and Latin-1 have separate flags, as Latin-1 of zero is a real request to switch it off.
void page_font_keywords_clear() {
    PageFontKeywords& k = page_font_keywords;
    for (int32_t& f : k.family_flags) f = 0;
    k.style = 0;
    k.size = 0.0f;
    k.slot = k.slot_given = 0;
    k.latin1 = k.latin1_given = 0;
    k.user_font = StringDescriptor{0, 0, nullptr};
    k.user_font_given = 0;
    k.user_font_text.clear();
}

void page_fonts_set_character_size(DeviceDescriptor* d) {
    d->character_width = static_cast<int32_t>(current_size * CHARACTER_WIDTH_FACTOR);
    d->character_height = static_cast<int32_t>(current_size * CHARACTER_HEIGHT_FACTOR);
}

// Applies the font keywords in a fixed order: size, family and style, user font, slot, encoding.
// chosen is the font the keywords name and to_select the one to make current, with -1 for none.
// Later steps override earlier ones, so a user font wins over a family. The selection is written
// once at the end, with every change in effect.
void page_fonts_apply_keywords() {
    PageFontKeywords& k = page_font_keywords;
    int32_t to_select = -1;
    int32_t chosen = -1;
    const bool size_given = k.size != 0.0f && k.size != current_size;
    if (size_given) {
        current_size = k.size;
        page_fonts_set_character_size(&page_descriptor);
        to_select = current_font;
    }
    int32_t family = 0;
    // The lowest numbered family wins when several are set. A style without a family applies to
    // family 2, Helvetica.
    for (int32_t f = 1; f <= 10 && family == 0; ++f)
        if (k.family_flags[f]) family = f;
    if (family != 0 || k.style != 0) {
        chosen = font_index_for_style(family != 0 ? family : 2, k.style);
        to_select = chosen;
    }
    if (!k.user_font_text.empty()) {
        // Entry 0 is reused for every user font, so its flags are cleared and metrics cached under
        // number 0, which belong to the previous name, are dropped.
        PageFontEntry& e = page_font_table[0];
        set_descriptor_text(&e.font_name, k.user_font_text);
        set_descriptor_text(&e.metrics_name, std::string());
        e.available = e.used_in_document = e.used_on_page = e.latin1_metrics = 0;
        if (font_metrics.font == 0) reset_font_metrics();
        chosen = 0;
        to_select = 0;
    }
    if (k.slot_given) {
        if (k.slot < 3 || k.slot > 20) raise_error(MC_FONT_NUMBER_RANGE, MSG_ERROR);
        // Slots are numbered 3 to 20 and stored from 0. A font named together with a slot is only
        // assigned to the slot and doesn't become current, unless the size changes too; a slot
        // given alone receives the current font.
        page_font_slots[k.slot - 3] = static_cast<int16_t>(chosen >= 0 ? chosen : current_font);
        if (chosen >= 0 && !size_given) to_select = -1;
    }
    // Switching the encoding makes the cached widths invalid and needs the font selected again,
    // since SF and SFL differ. This can bring back a selection that the slot step cancelled.
    if (k.latin1_given && (k.latin1 != 0) != (latin1_on != 0)) {
        latin1_on = k.latin1 != 0;
        reset_font_metrics();
        to_select = chosen >= 0 ? chosen : current_font;
    }
    if (to_select >= 0) page_select_font(to_select);
}

// Repeats the font selection on each new page, which also marks the font as used there after
// page_fonts_page_end cleared the marks.
void page_fonts_page_start() { page_select_font(current_font); }

namespace {

// Lists the marked fonts one to a line, the first with the given prefix and the rest as %%+
// continuations, and clears each mark as it is written. Page and document marks are separate, so
// ending a page leaves the document's list intact. Nothing is written when no font is marked.
void font_comments(const char* first_prefix, bool page) {
    OutputLineState* w = page_writer();
    bool first = true;
    for (PageFontEntry& e : page_font_table) {
        uint8_t& mark = page ? e.used_on_page : e.used_in_document;
        if (!mark) continue;
        mark = 0;
        const std::string line = std::string(first ? first_prefix : "%%+ ") +
                                 name_of(static_cast<int32_t>(&e - page_font_table));
        unit_write_text(w, TEXT_OWN_LINE | TEXT_NO_WRAP, nullptr, line.c_str());
        first = false;
    }
}

}  // namespace

void page_fonts_page_end() { font_comments("%%PageFonts: ", true); }

void page_fonts_trailer() { font_comments("%%DocumentFonts: ", false); }

void page_fonts_show_settings() {
    const PageFontEntry& e = page_font_table[current_font];
    // Whether a font has Latin-1 metrics is known only once the font list has been read. A failure
    // to read it is swallowed here so that the settings are still printed.
    if (latin1_on && !e.available) {
        try {
            read_font_list();
        } catch (UnwindSignal&) {
        }
    }
    const char* encoding = !e.latin1_metrics ? "standard encoding" : (latin1_on ? "ISO Latin-1" : "standard (Latin-1 available)");
    print_formatted(OUT_PAGED | OUT_END_LINE, "Font size: %g points, font: %s (%s)", current_size,
                    name_of(current_font).c_str(), encoding);
    print_formatted(OUT_PAGED | OUT_END_LINE, "Font commands:");
    // Prints two slots to a row, from !3 and !4 to !19 and !20.
    for (int32_t s = 3; s <= 20; s += 2)
        print_formatted(OUT_PAGED | OUT_END_LINE, "  !%-2d %-30s !%-2d %s", s, name_of(page_font_slots[s - 3]).c_str(),
                        s + 1, name_of(page_font_slots[s - 2]).c_str());
}
