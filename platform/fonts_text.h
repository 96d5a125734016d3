// The fonts of the headless window system, with deterministic metrics: a
// font of height h (its cell height) has an average character width of
// h * 2 / 5 (h / 2 for fixed-pitch faces), and each character's width
// follows from the average by a fixed rule, so that measurements are the
// same on every machine. Faces are known by name; an unknown face gives no
// font.
//
// Text is drawn with outline glyphs of the DejaVu faces (sans, serif and
// mono, regular and bold) through FreeType, without anti-aliasing (frames
// hold palette indices): each glyph is scaled to fill exactly the cell the
// metrics give it, so that the sizes measured are the sizes drawn. Without
// the font files each printable character is drawn as a box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/frame_windows.h"

struct LogFont {
    int32_t height, width, escapement, orientation, weight;
    uint8_t italic, underline, strike_out, char_set, out_precision, clip_precision, quality, pitch_and_family;
    char face[32];
};
struct TextMetrics {
    int32_t height, ascent, descent, internal_leading, external_leading, average_width, maximum_width, weight;
    uint8_t pitch_and_family;   // TMPF_FIXED_PITCH 1 (set: variable pitch), TMPF_TRUETYPE 4
};
constexpr uint8_t TMPF_FIXED_PITCH = 0x1, TMPF_TRUETYPE = 0x4;
constexpr uint8_t FIXED_PITCH = 1, VARIABLE_PITCH = 2;
enum FontWeight : int32_t { FW_NORMAL = 400, FW_BOLD = 700 };
// Stock fonts of get_stock_object.
enum StockFont : int32_t { OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11, ANSI_VAR_FONT = 12, SYSTEM_FONT = 13,
                           DEVICE_DEFAULT_FONT = 14, SYSTEM_FIXED_FONT = 16, DEFAULT_GUI_FONT = 17 };
// Font types of the enumeration callback.
constexpr int32_t TRUETYPE_FONTTYPE = 0x4;

PlatformHandle create_font(const LogFont& font);
PlatformHandle stock_font(int32_t which);
// The font's description (tests, metrics), or null.
const LogFont* font_description(PlatformHandle font);
// Metrics of the DC's selected font (the system font when none).
int32_t get_text_metrics(PlatformHandle dc, TextMetrics* metrics);
// Width and height of the first n characters (n < 0: the whole text).
int32_t get_text_extent(PlatformHandle dc, const char* text, int32_t n, int32_t* width, int32_t* height);
// Metrics and extent of a font without a DC.
TextMetrics font_metrics(PlatformHandle font);
int32_t font_text_width(PlatformHandle font, const char* text, int32_t n);

// The known faces, in order: the callback gets each face's description,
// metrics and type; it returns 0 to stop.
typedef int32_t (*FontFamilyCallback)(const LogFont* font, const TextMetrics* metrics, int32_t type, void* data);
int32_t enum_font_families(PlatformHandle dc, FontFamilyCallback callback, void* data);

// A character's ink in its cell: width x height bytes, 1 where it is inked.
struct GlyphMask {
    int32_t width, height;
    std::vector<uint8_t> bits;
};
// The glyph of a character in a font (0: the system font); null for a
// character without ink (a blank or a control character).
const GlyphMask* font_glyph(PlatformHandle font, unsigned char c);

// draw_text flags.
constexpr uint32_t DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
                   DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_NOCLIP = 0x100,
                   DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800;
// Draws the text in the rectangle: lines broken at line ends (not with
// DT_SINGLELINE) and, with DT_WORDBREAK, between words that would pass the
// right edge; aligned as the flags say; clipped to the rectangle unless
// DT_NOCLIP; "&" underlines the next character unless DT_NOPREFIX ("&&" is
// one "&"). DT_CALCRECT draws nothing and sets the rectangle's right and
// bottom to the extent instead. Returns the text's height.
int32_t draw_text(PlatformHandle dc, const char* text, int32_t n, PlatformRect* rect, uint32_t flags);
int32_t draw_focus_rect(PlatformHandle dc, const PlatformRect* rect);
// Text drawings recorded (tests): the last text drawn, and how many.
std::string last_drawn_text();
int32_t text_drawing_count();

// The non-client metrics: the menu font's description.
LogFont hws_nonclient_menu_font();

// delete_object of a font (stock fonts stay).
int32_t delete_font(PlatformHandle font);
