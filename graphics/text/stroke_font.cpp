// The stroke font reader, the glyph decoder and the text command parser.
#include "graphics/text/stroke_font.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "include/builtin_api.h"
#include "io/paths.h"

// Reads stroke fonts from the font file into the one shared loaded_font, hands out their glyphs
// stroke by stroke, and splits text into literal runs and "!" commands. load_vector_font opens the
// file when needed, replaces the tables and checks them before the font counts as current.
// decode_glyph is called with a character code and then with 0 for each stroke; its place is kept
// in loaded_font, so two glyphs cannot be decoded side by side. The parser and strip_text_commands
// work on the text alone and load no font.
const char* const STROKE_FONT_DIRECTORIES[2] = {"resource", "fonts"};

LoadedFont loaded_font = {};

namespace {

// Kept after the open, because later read and seek failures name the path too.
char font_path[256];

uint32_t big_endian_32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A failed open, read or seek: the font file is given up (the next load
// opens it again) and the message unwinds.
[[noreturn]] void font_file_failure(const char* detail) {
    // Cleared before the message unwinds, so tables that were half replaced are not taken for a
    // loaded font.
    loaded_font.current = 0;
    if (loaded_font.stream != nullptr) {
        std::fclose(loaded_font.stream);
        loaded_font.stream = nullptr;
    }
    if (detail == nullptr) raise_error(MC_FONT_FILE_ERROR, MSG_ERROR, font_path);
    char text[400];
    std::snprintf(text, sizeof text, "%s (%s)", font_path, detail);
    raise_error(MC_FONT_FILE_ERROR, MSG_ERROR, text);
}

void open_font_file() {
    build_install_path(font_path, STROKE_FONT_NAME, STROKE_FONT_EXTENSION, 2, STROKE_FONT_DIRECTORIES);
    // The stream is stored before the index is read, so that font_file_failure can close it when
    // the index is short.
    loaded_font.stream = std::fopen(font_path, "rb");
    if (loaded_font.stream == nullptr) font_file_failure(nullptr);
    // Streams are binary on this system: there is no text mode to leave.
    uint8_t index[FONT_INDEX_BYTES];
    if (std::fread(index, 1, sizeof index, loaded_font.stream) != sizeof index) font_file_failure("index cut short");
    for (int32_t i = 0; i < 2 * FONT_INDEX_ENTRIES; ++i)
        loaded_font.index[i] = static_cast<int32_t>(big_endian_32(index + 4 * i));
}

// Every glyph's words must lie inside the font's stroke data, and a glyph
// with a header must hold both header words.
void check_glyph_table(int32_t font) {
    // The sum of first and count is formed as int32_t and cannot wrap. The range test comes first
    // because the header test reads the glyph's first word; a glyph of a single word that is a
    // header word fails, since its base would be missing.
    for (int32_t g = 0; g < loaded_font.glyph_count; ++g) {
        const GlyphEntry& e = loaded_font.glyphs[g];
        bool damaged = e.first + e.count > loaded_font.stroke_words;
        if (!damaged && e.count > 0 && (loaded_font.strokes[e.first] & 0x4000) == 0 && e.count < 2) damaged = true;
        if (damaged) {
            char detail[96];
            std::snprintf(detail, sizeof detail, "font %d, glyph %d lies outside its stroke data", font, g);
            font_file_failure(detail);
        }
    }
}

// Sign-extends the low seven bits and ignores the rest: 0x3F gives 63, 0x40 gives -64 and 0x7F
// gives -1.
int32_t seven_bit(int32_t v) { return (v & 0x40) ? (v & 0x7F) - 128 : (v & 0x7F); }

}  // namespace

void close_vector_font_file() {
    if (loaded_font.stream != nullptr) std::fclose(loaded_font.stream);
    loaded_font.stream = nullptr;
    loaded_font.current = 0;
}

// Loading the current font again costs nothing, so callers can ask for a font before each use. The
// stream stays open between loads and each font is reached through its offset in the index.
void load_vector_font(int32_t n) {
    if (n < FIRST_FONT || n > LAST_FONT) n = FIRST_FONT;
    if (n == loaded_font.current) return;
    if (loaded_font.stream == nullptr) open_font_file();
    if (loaded_font.index[2 * n] < 0) {
        raise_message(MC_FONT_NOT_IN_FILE, MSG_CONTINUE, n);
        n = FIRST_FONT;
        // The fallback font may be the current one, in which case its tables are still good.
        if (n == loaded_font.current) return;
        if (loaded_font.index[2 * n] < 0) font_file_failure("font 3 is not in the file");
    }
    // From here on the tables are overwritten in steps. With no font current, an error on the way
    // cannot leave a mixture of two fonts in use.
    loaded_font.current = 0;
    const int32_t offset = loaded_font.index[2 * n];
    const uint32_t size_word = static_cast<uint32_t>(loaded_font.index[2 * n + 1]);
    if (std::fseek(loaded_font.stream, offset, SEEK_SET) != 0) font_file_failure(nullptr);
    loaded_font.eight_bit = (size_word & 0x80000000u) != 0;
    loaded_font.glyph_count = loaded_font.eight_bit ? 224 : 96;
    uint8_t table[4 * MAX_GLYPHS];
    const size_t table_bytes = 4 * static_cast<size_t>(loaded_font.glyph_count);
    if (std::fread(table, 1, table_bytes, loaded_font.stream) != table_bytes) font_file_failure("glyph table cut short");
    for (int32_t g = 0; g < loaded_font.glyph_count; ++g) {
        const uint8_t* p = table + 4 * g;
        loaded_font.glyphs[g] = GlyphEntry{p[0], p[1], static_cast<uint16_t>((p[2] << 8) | p[3])};
    }
    int32_t length = static_cast<int32_t>(size_word & 0x0FFFFFFFu);
    // The cut keeps the read inside the buffer. A glyph whose words lay beyond the cut then fails
    // check_glyph_table, and the whole load fails with it.
    if (length > STROKE_BUFFER_BYTES) {
        char place[80];
        std::snprintf(place, sizeof place, "stroke data of font %d cut to %d bytes", n, STROKE_BUFFER_BYTES);
        raise_message(MC_INTERNAL_ERROR, MSG_INFO, place);
        length = STROKE_BUFFER_BYTES;
    }
    // The bytes are read straight into the word array and converted in place. That works because
    // word i is built from bytes 2i and 2i + 1, the very ones it replaces, and it gives the right
    // value on hosts of either byte order.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(loaded_font.strokes);
    if (std::fread(bytes, 1, static_cast<size_t>(length), loaded_font.stream) != static_cast<size_t>(length))
        font_file_failure("stroke data cut short");
    loaded_font.stroke_words = length / 2;
    for (int32_t i = 0; i < loaded_font.stroke_words; ++i)
        loaded_font.strokes[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    check_glyph_table(n);
    // With position equal to end, asking for a stroke before a glyph is selected gives a move to
    // 0, 0.
    loaded_font.position = loaded_font.end = loaded_font.base = 0;
    loaded_font.current = n;
}

// Selects "M" in the shared decoder, so a glyph that was being decoded is lost; call it before
// walking a text.
int32_t em_width() {
    if (loaded_font.current == 0) load_vector_font(FIRST_FONT);
    int32_t advance = 0, unused = 0;
    float scale = 1.0f;
    decode_glyph('M', &advance, &unused, &scale);
    return advance;
}

int32_t decode_glyph(int32_t code, int32_t* first, int32_t* second, float* scale) {
    LoadedFont& f = loaded_font;
    if (code != 0) {
        // "A" is code 65 and glyph 33. In a 96-glyph font the top bit is dropped first, and a code
        // below 32 falls back to glyph 0, the blank's entry.
        int32_t g = (code & (f.eight_bit ? 0xFF : 0x7F)) - 32;
        if (g < 0 || g >= f.glyph_count) g = 0;
        const GlyphEntry& e = f.glyphs[g];
        *first = e.advance;
        *second = 0;
        f.position = e.first;
        f.end = e.first + e.count;
        f.base = 0;
        *scale = 1.0f;
        // The count is tested first, as an empty glyph has no word to look at. A first word with
        // bit 14 set is already a stroke, so there is no header to skip.
        if (e.count == 0 || (f.strokes[e.first] & 0x4000) != 0) return e.count;
        *scale = static_cast<int16_t>(f.strokes[e.first]) * GLYPH_SCALE_UNIT;
        f.base = static_cast<int16_t>(f.strokes[e.first + 1]);
        // The two header words are stepped over and left out of the returned count, so callers can
        // loop over strokes alone.
        f.position += 2;
        return e.count - 2;
    }
    // The table was checked at load; asking past a glyph's words gives moves.
    if (f.position >= f.end) {
        *first = *second = 0;
        return 1;
    }
    // With base 0, the word 0x42FD is a move to 5, -3: bit 14 is set, bits 7..13 hold 5 and the
    // low seven bits hold 0x7D.
    const uint16_t word = f.strokes[f.position++];
    *first = seven_bit(word >> 7) - f.base;
    *second = seven_bit(word) - f.base;
    return (word & 0x4000) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Text commands
// ---------------------------------------------------------------------------
namespace {

struct CommandEntry {
    char letter;
    uint8_t kind;
    int8_t value;
};

// The entry with letter 0 ends the search. For levels and sizes the value is the row in the
// renderers' tables, for a single-character font it is the font number. A "W" command is swallowed
// without effect.
const CommandEntry command_table[] = {
    {'A', TOKEN_LEVEL, 0}, {'B', TOKEN_LEVEL, 1},   {'D', TOKEN_LEVEL, 2},        {'L', TOKEN_LEVEL, 3},
    {'N', TOKEN_LEVEL, 4}, {'U', TOKEN_LEVEL, 5},   {'E', TOKEN_SIZE, 0},         {'I', TOKEN_SIZE, 1},
    {'S', TOKEN_SAVE, 0},  {'R', TOKEN_RESTORE, 0}, {'X', TOKEN_ENTRY_FONT, 0},   {'G', TOKEN_FONT_ONCE, 11},
    {'M', TOKEN_FONT_ONCE, 9}, {'W', TOKEN_NONE, 0}, {0, 0, 0},
};

// The token points into the parsed text and is not terminated there; the count in value is its
// sole limit.
void literal(TextToken* token, const char* text, int32_t count) {
    token->kind = TOKEN_TEXT;
    token->text = text;
    token->value = static_cast<int16_t>(count);
}

}  // namespace

// An empty text gives an empty run and the same position back, so callers have to stop at the NUL
// themselves. On other input the result moves on by at least one character.
const char* parse_text_command(const char* text, TextToken* token, int32_t warn) {
    if (text[0] != '!') {
        const char* end = std::strchr(text, '!');
        if (end == nullptr) end = text + std::strlen(text);
        // A run longer than a token can count is cut into several.
        if (end - text > INT16_MAX) end = text + INT16_MAX;
        literal(token, text, static_cast<int32_t>(end - text));
        return end;
    }
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    if (c == '\0') {
        if (warn) raise_message(MC_BAD_TEXT_COMMAND, MSG_CONTINUE);
        literal(token, text, 1);
        return text + 1;
    }
    for (const CommandEntry* e = command_table; e->letter != 0; ++e) {
        if (e->letter == c) {
            token->kind = e->kind;
            token->text = text;
            token->value = e->value;
            return text + 2;
        }
    }
    // "!!" gives one literal "!": the token starts at the second one.
    if (c == '!') {
        literal(token, text + 1, 1);
        return text + 2;
    }
    if (c >= '1' && c <= '9') {
        token->kind = TOKEN_FONT;
        token->text = text;
        const char* next = text + 2;
        int32_t font = c - '0';
        bool valid = true;
        // Fonts 10 to 20 take two digits, so "!17" is 10 + 7, while "!5" is complete after one.
        // "!25" gives 25, which is out of range, and the token then carries font 3.
        if (c == '1' || c == '2') {
            if (*next == '\0') {
                valid = false;
            } else {
                font = (c == '1' ? 10 : 20) + (*next - '0');
                ++next;
            }
        }
        if (!valid || font < FIRST_FONT || font > 20) {
            char command[4] = {'!', text[1], valid ? text[2] : '\0', '\0'};
            raise_message(MC_TEXT_FONT_RANGE, MSG_CONTINUE, command);
            font = FIRST_FONT;
        }
        token->value = static_cast<int16_t>(font);
        return next;
    }
    if (warn) raise_message(MC_BAD_TEXT_COMMAND, MSG_CONTINUE);
    literal(token, text, 2);
    return text + 2;
}

// Drops commands without acting on them: "x!U2!N" becomes "x2". Unknown commands go as well,
// whereas parse_text_command keeps them as literal text.
void strip_text_commands(const char* text, char* buffer, int32_t size) {
    int32_t used = 0;
    auto put = [&](char c) {
        // The buffer holds size - 1 characters and the NUL.
        if (used >= size - 1) raise_error(MC_STRING_TOO_LONG, MSG_ERROR, "text for the device");
        buffer[used++] = c;
    };
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '!') {
            put(*p);
            continue;
        }
        const char next = p[1];
        if (next == '\0') break;
        if (next == '!') {
            // "!17T" leaves "T": one step passes the "1" and the next reaches the "7", which the
            // loop then passes.
            put('!');
        } else if ((next == '1' || next == '2') && p[2] != '\0') {
            ++p;
        }
        ++p;
    }
    if (size > 0) buffer[used] = '\0';
}
