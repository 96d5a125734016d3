// Fonts and text of the page-description device: the 36-entry font table
// (0 the user's font, 1..35 the standard fonts), the font list and metrics
// support files, the choice of a font by family and style, text with
// embedded '!' commands (parsing, width and output) and the font keywords.
#pragma once

#include <cstdint>
#include <string>

#include "include/device.h"

constexpr int32_t PAGE_FONT_COUNT = 36;
constexpr int32_t PAGE_FONT_SLOTS = 18;   // the fonts of !3 .. !20

struct PageFontEntry {
    StringDescriptor font_name;
    StringDescriptor metrics_name;
    uint8_t available;
    uint8_t used_in_document;
    uint8_t used_on_page;
    uint8_t latin1_metrics;
};
extern PageFontEntry page_font_table[PAGE_FONT_COUNT];
extern int16_t page_font_slots[PAGE_FONT_SLOTS];

struct FontMetrics {
    int16_t font;            // -1 when empty
    int16_t digit_height;    // thousandths of the font size
    int16_t widths[256];
};
extern FontMetrics font_metrics;
void reset_font_metrics();

enum TextTokenKind : uint8_t {
    TOKEN_NONE = 0,
    TOKEN_POSITION = 1,
    TOKEN_SIZE_CLASS = 2,
    TOKEN_FONT = 3,
    TOKEN_SAVE = 4,
    TOKEN_RESTORE = 5,
    TOKEN_REVERT = 6,
    TOKEN_W = 9,
};

struct TextToken {
    int16_t length;        // characters of a command
    int16_t plain_count;   // characters to show
    uint8_t special;       // 1 an escaped character, 2 the !MX character
    uint8_t kind;          // TextTokenKind
    int16_t argument;      // position code, size class or font table index
};

int32_t font_index_for_style(int32_t family, int32_t style);
void read_font_list();
void load_font_metrics(int32_t font);
void parse_text_token(const char* text, TextToken* token, bool report);
int32_t page_text_width(const char* text);
void page_select_font(int32_t font);
int32_t page_draw_text(const DevicePoint* position, const CoordContext* context, const TextAttributes* attributes,
                       const char* text);

// The font keywords of the device's keyword routine (targets of its table).
struct PageFontKeywords {
    int32_t family_flags[11];
    int32_t style;
    float size;
    int32_t slot, slot_given;
    int32_t latin1, latin1_given;
    StringDescriptor user_font;
    int32_t user_font_given;
    std::string user_font_text;
};
extern PageFontKeywords page_font_keywords;
void page_font_keywords_clear();
// The keyword effects, in order: size, family and style, user font, '!'
// slot, Latin-1, then the selection.
void page_fonts_apply_keywords();

// Page start: the current font is selected. Page end: the page-fonts
// comments. Trailer: the document-fonts comments.
void page_fonts_page_start();
void page_fonts_page_end();
void page_fonts_trailer();
void page_fonts_show_settings();
// The descriptor's character size from the current font size.
void page_fonts_set_character_size(DeviceDescriptor* descriptor);
