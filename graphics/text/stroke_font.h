// The stroke font file and its reader: one font loaded at a time, the glyph
// decoder, the embedded text commands and their parser, and the removal of
// commands from a text for devices that cannot take them.
//
// The file (every multi-byte number big-endian) starts with an index of 40
// entries of 8 bytes, entry n for font n: an i32 offset of the font's record
// (negative: the font is not in the file) and a u32 size word (bit 31: an
// 8-bit set of 224 glyphs for codes 32..255, else a 7-bit set of 96 glyphs
// for codes 32..127; bits 0..27: the length of the font's stroke data in
// bytes). A font record is its glyph table, one 4-byte entry per character
// code from 32 up (u8 number of stroke words, u8 advance width, u16 index of
// the first word), followed by its stroke data, 16-bit words. A glyph whose
// first word has bit 14 clear starts with a scale word and a base; bit 14 set
// marks a move, x is in bits 7..13 and y in bits 0..6 (7-bit signed each).
// tools/make_stroke_font.py writes the file from the Hershey fonts.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int32_t FONT_INDEX_ENTRIES = 40;
constexpr int32_t FONT_INDEX_BYTES = 8 * FONT_INDEX_ENTRIES;
constexpr int32_t STROKE_BUFFER_BYTES = 8562;
constexpr int32_t STROKE_BUFFER_WORDS = STROKE_BUFFER_BYTES / 2;
constexpr int32_t MAX_GLYPHS = 224;
constexpr int32_t FIRST_FONT = 3;
constexpr int32_t LAST_FONT = 39;
// Glyph scale per unit of a glyph's scale word.
constexpr float GLYPH_SCALE_UNIT = 1.0f / 16.0f;

// Where the file lies: under the installation root, in two sub-directories.
extern const char* const STROKE_FONT_DIRECTORIES[2];
constexpr const char* STROKE_FONT_NAME = "strokes";
constexpr const char* STROKE_FONT_EXTENSION = "fnt";

// One glyph table entry, as read.
struct GlyphEntry {
    uint8_t count;      // stroke words, header words included
    uint8_t advance;    // in stroke units
    uint16_t first;     // word index into the stroke data
};

// The loaded-font state (one per process).
struct LoadedFont {
    FILE* stream;                       // opened by the first load, kept open
    int32_t index[2 * FONT_INDEX_ENTRIES];   // offset, size word per font (host order)
    int32_t current;                    // 0 until a font is loaded
    int32_t eight_bit;
    int32_t glyph_count;                // 224 or 96
    GlyphEntry glyphs[MAX_GLYPHS];
    uint16_t strokes[STROKE_BUFFER_WORDS];   // host order
    int32_t stroke_words;               // words of the current font's data
    // The glyph decoder: the next word and the end of the glyph's words,
    // and the glyph's base.
    int32_t position;
    int32_t end;
    int32_t base;
};
extern LoadedFont loaded_font;

// Makes font n current (numbers outside 3..39 mean 3). Message -206 (the
// file cannot be opened or read, or it is damaged: a glyph whose words lie
// outside its font's stroke data) unwinds and leaves no font current; -369
// (not in the file) is printed and font 3 is taken.
void load_vector_font(int32_t font);

// Closes the font file: the next load opens it again (for a new
// installation root).
void close_vector_font_file();

// The advance width of "M" in the current font (font 3 is loaded when none is).
int32_t em_width();

// Start (code non-zero): selects the glyph of the character code, gives its
// advance in *first, 0 in *second and its own scale in *scale; returns its
// number of stroke words. Next stroke (code 0): gives the next word's x and
// y (less the base) and returns 1 for a move, 0 for a draw.
int32_t decode_glyph(int32_t code, int32_t* first, int32_t* second, float* scale);

// Kinds of text command tokens.
enum TextTokenKind : uint8_t {
    TOKEN_TEXT = 0,          // a run of literal characters (count in value)
    TOKEN_LEVEL = 1,         // position level; the size returns to normal
    TOKEN_SIZE = 2,
    TOKEN_FONT = 3,
    TOKEN_SAVE = 4,
    TOKEN_RESTORE = 5,
    TOKEN_ENTRY_FONT = 6,
    TOKEN_NONE = 7,
    TOKEN_FONT_ONCE = 8,     // a font for the next character only
};

struct TextToken {
    uint8_t kind;
    const char* text;
    int16_t value;
};

// The normal position level and size of a text's start.
constexpr int32_t NORMAL_LEVEL = 4;
constexpr int32_t NORMAL_SIZE = 2;

// Parses the next token of a NUL-terminated text; returns the position after
// it (never past the end). warn: message -370 for an unknown command.
const char* parse_text_command(const char* text, TextToken* token, int32_t warn);

// Copies the text without its commands into buffer (size bytes with the
// NUL). Message -272 (unwinding) when the text does not fit.
void strip_text_commands(const char* text, char* buffer, int32_t size);
