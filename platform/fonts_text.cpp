// Fonts and text measurement.
#include "platform/fonts_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/gdi_drawing.h"

namespace {

// Creates fonts for a fixed table of face names, measures text by simple width rules, and turns
// characters into one-bit masks and text into drawn lines. The cell comes first: char_width and
// font_metrics set its size, and font_glyph then has FreeType stretch an outline into it, so
// layout does not depend on the outline files being present. draw_text splits its text into lines,
// measures them by the same rules and passes each to text_out. The FreeType library, its faces and
// the glyph masks are loaded on first use and shared between fonts.
struct KnownFace {
    const char* name;
    int32_t fixed;
    int32_t truetype;
    int32_t serif;
};
const KnownFace known_faces[] = {
    {"Arial", 0, 1, 0}, {"Courier", 1, 0, 0}, {"Courier New", 1, 1, 0}, {"Fixedsys", 1, 0, 0},
    {"MS Sans Serif", 0, 0, 0}, {"MS Serif", 0, 0, 1}, {"Symbol", 0, 1, 0}, {"System", 0, 0, 0},
    {"Terminal", 1, 0, 0}, {"Times New Roman", 0, 1, 1},
};

// The object behind a font handle. The face's properties are copied in, so measuring needs no
// further lookup by name.
struct Font {
    LogFont description;
    int32_t fixed, truetype;
    int32_t serif;
};

// Ignores case. An unknown name gives null, which makes create_font fail instead of substituting
// another face.
const KnownFace* find_face(const char* name) {
    for (const KnownFace& face : known_faces)
        if (strcasecmp(face.name, name) == 0) return &face;
    return nullptr;
}

Font* font_of(PlatformHandle font) { return static_cast<Font*>(handle_object(font, HANDLE_FONT)); }

// The sign of the height is dropped: -11 and 11 both give an 11 pixel cell, and 0 gives 16.
int32_t cell_height(const Font* f) {
    const int32_t h = f->description.height < 0 ? -f->description.height : f->description.height;
    return h > 0 ? h : 16;
}

// An explicit width wins. Otherwise a 16 pixel cell gives 8 for a fixed face and 6 (32 / 5) for a
// proportional one, and never less than 1.
int32_t average_width(const Font* f) {
    if (f->description.width > 0) return f->description.width;
    const int32_t h = cell_height(f);
    const int32_t w = f->fixed ? h / 2 : h * 2 / 5;
    return w > 0 ? w : 1;
}

int32_t char_width(const Font* f, unsigned char c) {
    const int32_t avg = average_width(f);
    if (f->fixed) return avg;
    // strchr also finds the terminating zero of its list, so character 0 is excluded explicitly.
    // With an average of 6, narrow letters take 3 and wide ones 9.
    if (std::strchr("il.,;:'!|", c) != nullptr && c != 0) return avg / 2 > 0 ? avg / 2 : 1;
    if (std::strchr("MWmw@", c) != nullptr && c != 0) return avg * 3 / 2;
    return avg;
}

// Set by draw_text when it really draws, not when it only measures with DT_CALCRECT.
std::string last_text;
int32_t text_drawings = 0;

// --- glyphs ------------------------------------------------------------

// The outline faces: sans, serif, mono, each regular and bold.
const char* const face_files[6] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",      "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",     "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",  "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
};

FT_Library library = nullptr;
bool library_tried = false;
FT_Face faces[6] = {};
bool face_tried[6] = {};

// which is an index from 0 to 5 into face_files. The tried flags remember failures too, so a
// missing library or font file is attempted once and gives null from then on.
FT_Face outline_face(int32_t which) {
    if (!library_tried) {
        library_tried = true;
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    if (library == nullptr) return nullptr;
    if (!face_tried[which]) {
        face_tried[which] = true;
        if (FT_New_Face(library, face_files[which], 0, &faces[which]) != 0) faces[which] = nullptr;
    }
    return faces[which];
}

// References to unordered_map elements survive rehashing, so masks handed out by font_glyph stay
// valid as more glyphs are added. Erasing entries would break that.
std::unordered_map<uint64_t, GlyphMask>& glyph_cache() {
    static auto* cache = new std::unordered_map<uint64_t, GlyphMask>;
    return *cache;
}

// A box in the cell, for a missing face.
void box_glyph(GlyphMask& g, int32_t ascent) {
    // In a cell 6 wide and 16 high with ascent 13, the box covers rows 6 to 12 and columns 1 to 4,
    // standing on the baseline.
    const int32_t top = std::max(0, g.height - ascent + ascent / 3 - 1), bottom = std::min(g.height, ascent);
    const int32_t left = g.width > 3 ? 1 : 0, right = g.width > 3 ? g.width - 1 : g.width;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x)
            if (y == top || y == bottom - 1 || x == left || x == right - 1) g.bits[static_cast<size_t>(y) * g.width + x] = 1;
}

// Renders a character scaled into a cell of width x height with its
// baseline at ascent.
void render_glyph(GlyphMask& g, int32_t which, unsigned char c, int32_t ascent, int32_t internal_leading,
                  bool italic) {
    FT_Face face = outline_face(which);
    if (face == nullptr) {
        box_glyph(g, ascent);
        return;
    }
    const FT_UInt index = FT_Get_Char_Index(face, c);
    // Index 0 is FreeType's answer for a character the face lacks.
    if (index == 0) {
        box_glyph(g, ascent);
        return;
    }
    // The em size that puts the face's ascender and descender into the cell
    // less its internal leading.
    const double span = static_cast<double>(face->ascender - face->descender);
    // The descender is negative, so span is the full height in font units. With height 16 and
    // internal leading 2, ascender to descender fills 14 pixels.
    const double em = std::max(1.0, (g.height - internal_leading) * face->units_per_EM / span);
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel. A failure from here on leaves the
    // mask blank, without a box.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) return;
    // The glyph's own advance at that size, to stretch it to the cell.
    FT_Set_Transform(face, nullptr, nullptr);
    // This first load only measures the advance. The transform had to be reset before it, because
    // the shared face keeps the one set for the previous glyph.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return;
    const double advance = face->glyph->advance.x / 64.0;
    // An advance of 8 in a cell 6 wide gives 0.75, which narrows the outline to the width that
    // char_width promised.
    const double scale = advance > 0 ? g.width / advance : 1.0;
    // 16.16 fixed point: the first entry stretches horizontally, the second slants italics by a
    // fifth of the height, and the last keeps the height unchanged.
    FT_Matrix matrix{static_cast<FT_Fixed>(std::lround(scale * 65536)),
                     static_cast<FT_Fixed>(italic ? std::lround(0.2 * 65536) : 0), 0, 0x10000};
    FT_Set_Transform(face, &matrix, nullptr);
    // FreeType applies the transform while loading, so the glyph has to be loaded again.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) return;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap& b = face->glyph->bitmap;
    // bitmap_top counts upwards from the baseline, while mask rows count down from the cell's top:
    // ascent 13 and bitmap_top 10 start at row 3.
    const int32_t left = face->glyph->bitmap_left, top = ascent - face->glyph->bitmap_top;
    for (int32_t row = 0; row < static_cast<int32_t>(b.rows); ++row)
        for (int32_t col = 0; col < static_cast<int32_t>(b.width); ++col) {
            const unsigned char* line = b.buffer + static_cast<ptrdiff_t>(row) * b.pitch;
            // Frames hold palette indices: a pixel is inked when the glyph
            // covers enough of it.
            if (line[col] < 64) continue;
            const int32_t x = left + col, y = top + row;
            // Parts that overhang the cell, as a slanted stem can, are cut off; the mask has no
            // room beyond width * height.
            if (x >= 0 && y >= 0 && x < g.width && y < g.height) g.bits[static_cast<size_t>(y) * g.width + x] = 1;
        }
}

}  // namespace

// The handle refers to a heap object that delete_font frees.
PlatformHandle create_font(const LogFont& font) {
    const KnownFace* face = find_face(font.face);
    if (face == nullptr) return 0;
    auto* f = new (std::nothrow) Font{font, face->fixed, face->truetype, face->serif};
    if (f == nullptr) return 0;
    return handle_create(HANDLE_FONT, f);
}

PlatformHandle stock_font(int32_t which) {
    // Each font is made on first request and then kept, so a number keeps giving the same handle.
    // delete_font relies on this to recognise stock fonts.
    static PlatformHandle fonts[18] = {};
    if (which < OEM_FIXED_FONT || which > DEFAULT_GUI_FONT || which == 15) return 0;
    if (fonts[which] != 0) return fonts[which];
    LogFont d{};
    const bool fixed = which == OEM_FIXED_FONT || which == ANSI_FIXED_FONT || which == SYSTEM_FIXED_FONT;
    d.height = which == DEFAULT_GUI_FONT || which == ANSI_VAR_FONT ? 13 : 16;
    d.weight = which == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
    // These names must stay in known_faces, or create_font returns 0.
    std::snprintf(d.face, sizeof d.face, "%s", fixed ? "Courier" : which == SYSTEM_FONT ? "System" : "MS Sans Serif");
    return fonts[which] = create_font(d);
}

// The pointer leads into the font object itself and is good only until the font is deleted.
const LogFont* font_description(PlatformHandle font) {
    Font* f = font_of(font);
    return f != nullptr ? &f->description : nullptr;
}

// Derived from the cell height alone but for the widths: 16 gives descent 3, ascent 13, internal
// leading 2 and external leading 1.
TextMetrics font_metrics(PlatformHandle font) {
    Font* f = font_of(font);
    // A handle that is not a font is measured as the system font, as in font_text_width and
    // font_glyph, so the three agree.
    if (f == nullptr) f = font_of(stock_font(SYSTEM_FONT));
    TextMetrics m{};
    m.height = cell_height(f);
    m.descent = m.height / 5;
    m.ascent = m.height - m.descent;
    m.internal_leading = m.height / 8;
    m.external_leading = m.height / 16;
    m.average_width = average_width(f);
    // Matches the widest result of char_width, which gives letters such as M one and a half times
    // the average.
    m.maximum_width = f->fixed ? m.average_width : m.average_width * 3 / 2;
    m.weight = f->description.weight != 0 ? f->description.weight : FW_NORMAL;
    // As in Win32, TMPF_FIXED_PITCH means the opposite of its name: it is set for variable-pitch
    // fonts.
    m.pitch_and_family = static_cast<uint8_t>((f->fixed ? 0 : TMPF_FIXED_PITCH) | (f->truetype ? TMPF_TRUETYPE : 0));
    return m;
}

int32_t font_text_width(PlatformHandle font, const char* text, int32_t n) {
    Font* f = font_of(font);
    if (f == nullptr) f = font_of(stock_font(SYSTEM_FONT));
    if (text == nullptr) return 0;
    // A negative n measures up to the terminating zero; otherwise exactly n bytes are read.
    if (n < 0) n = static_cast<int32_t>(std::strlen(text));
    int32_t width = 0;
    for (int32_t i = 0; i < n; ++i) width += char_width(f, static_cast<unsigned char>(text[i]));
    return width;
}

const GlyphMask* font_glyph(PlatformHandle font, unsigned char c) {
    // Control characters, the space and 127 to 160 have no ink, so null here means there is
    // nothing to draw.
    if (c <= 32 || (c >= 127 && c < 161)) return nullptr;
    Font* f = font_of(font);
    if (f == nullptr) f = font_of(stock_font(SYSTEM_FONT));
    const TextMetrics m = font_metrics(font_of(font) != nullptr ? font : stock_font(SYSTEM_FONT));
    const int32_t width = char_width(f, c), height = m.height;
    const bool bold = m.weight >= 600, italic = f->description.italic != 0;
    // Index into face_files: a bold serif face gives 3, and fixed pitch takes precedence over
    // serif.
    const int32_t which = (f->fixed ? 4 : f->serif ? 2 : 0) + (bold ? 1 : 0);
    // The character sits in the lowest bits, width starts at bit 9, height at 29, italic at 49 and
    // the face at 50, so the fields do not overlap. Whatever else comes to affect the mask must
    // join the key.
    const uint64_t key = (static_cast<uint64_t>(which) << 50) | (static_cast<uint64_t>(italic) << 49) |
                         (static_cast<uint64_t>(height & 0xFFFFF) << 29) | (static_cast<uint64_t>(width & 0xFFFFF) << 9) | c;
    auto& cache = glyph_cache();
    auto found = cache.find(key);
    // An entry without bits marks a size refused earlier, and gives null again.
    if (found != cache.end()) return found->second.bits.empty() ? nullptr : &found->second;
    // The entry is inserted before the size check, so that a refusal is remembered as well.
    GlyphMask& g = cache[key];
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return nullptr;
    g.width = width;
    g.height = height;
    g.bits.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    render_glyph(g, which, c, m.ascent, m.internal_leading, italic);
    return &g;
}

int32_t get_text_metrics(PlatformHandle dc, TextMetrics* metrics) {
    if (handle_kind(dc) != HANDLE_DC || metrics == nullptr) return 0;
    *metrics = font_metrics(dc_font(dc));
    return 1;
}

int32_t get_text_extent(PlatformHandle dc, const char* text, int32_t n, int32_t* width, int32_t* height) {
    // width and height must both point to storage; they are written only when dc is a device
    // context.
    if (handle_kind(dc) != HANDLE_DC) return 0;
    const PlatformHandle font = dc_font(dc);
    *width = font_text_width(font, text, n);
    *height = font_metrics(font).height;
    return 1;
}

int32_t enum_font_families(PlatformHandle, FontFamilyCallback callback, void* data) {
    int32_t last = 1;
    for (const KnownFace& face : known_faces) {
        LogFont d{};
        d.height = 16;
        d.weight = FW_NORMAL;
        d.pitch_and_family = face.fixed ? FIXED_PITCH : VARIABLE_PITCH;
        std::snprintf(d.face, sizeof d.face, "%s", face.name);
        Font f{d, face.fixed, face.truetype, face.serif};
        // The handle borrows a Font on the stack just long enough to measure it. It must be
        // released before f goes out of scope, and the object must not be deleted.
        const PlatformHandle handle = handle_create(HANDLE_FONT, &f);
        const TextMetrics m = font_metrics(handle);
        handle_release(handle);
        // The callback gets pointers to locals, so it must copy what it keeps. Returning 0 stops
        // the enumeration, and its last result is returned.
        last = callback(&d, &m, face.truetype ? TRUETYPE_FONTTYPE : 0, data);
        if (last == 0) break;
    }
    return last;
}

namespace {

// One line of text to draw: its characters and the one to underline (-1).
struct TextLine {
    std::string text;
    // Index into the stripped text, not into the original with its "&" characters.
    int32_t underline;
};

// Takes out "&" prefixes: "&x" underlines x, "&&" is one "&".
TextLine strip_prefix(const std::string& text, bool prefix) {
    TextLine line{"", -1};
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone "&" at the very end has nothing to mark and is kept as text.
        if (prefix && text[i] == '&' && i + 1 < text.size()) {
            ++i;
            // "Save &As" becomes "Save As" with underline 5. If several characters are marked, the
            // last one wins.
            if (text[i] != '&') line.underline = static_cast<int32_t>(line.text.size());
        }
        line.text += text[i];
    }
    return line;
}

// The lines of a text: broken at line ends (unless single-line) and, with
// word breaks, before a word that would pass the width.
std::vector<TextLine> text_lines(PlatformHandle font, const char* text, int32_t n, uint32_t flags, int32_t width) {
    std::string all(text, static_cast<size_t>(n));
    if (flags & DT_EXPANDTABS) {
        std::string expanded;
        // A tab becomes eight spaces wherever it stands; it is not aligned to a column.
        for (char c : all) expanded += c == '\t' ? std::string(8, ' ') : std::string(1, c);
        all = expanded;
    }
    std::vector<std::string> pieces;
    if (flags & DT_SINGLELINE) {
        // Line ends are dropped, not replaced by a space: "a\r\nb" becomes "ab".
        std::string one;
        for (char c : all)
            if (c != '\r' && c != '\n') one += c;
        pieces.push_back(one);
    } else {
        std::string piece;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == '\r' || all[i] == '\n') {
                pieces.push_back(piece);
                piece.clear();
                // A carriage return followed by a line feed counts as one break.
                if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
            } else {
                piece += all[i];
            }
        }
        // The last piece is added even when empty, so empty text still has one line and "a\n" has
        // two.
        pieces.push_back(piece);
    }
    const bool prefix = !(flags & DT_NOPREFIX);
    std::vector<TextLine> lines;
    for (const std::string& piece : pieces) {
        if (!(flags & DT_WORDBREAK) || (flags & DT_SINGLELINE)) {
            lines.push_back(strip_prefix(piece, prefix));
            continue;
        }
        // Words fill a line while they fit; a word longer than the line
        // stands alone on it.
        std::string current;
        size_t i = 0;
        bool any = false;
        while (i < piece.size()) {
            size_t j = i;
            while (j < piece.size() && piece[j] == ' ') ++j;
            while (j < piece.size() && piece[j] != ' ') ++j;
            // A word carries the spaces before it: "one two" splits into "one" and " two", and
            // joining them restores the spacing.
            const std::string word = piece.substr(i, j - i);
            const std::string trial = current + word;
            // Measured after stripping, so that a prefix "&" takes no width when deciding where to
            // break.
            const TextLine t = strip_prefix(trial, prefix);
            if (!current.empty() && font_text_width(font, t.text.c_str(), -1) > width) {
                lines.push_back(strip_prefix(current, prefix));
                // The spaces that separated the word from the previous line are dropped, so a
                // wrapped line starts at its first letter.
                size_t k = 0;
                while (k < word.size() && word[k] == ' ') ++k;
                current = word.substr(k);
            } else {
                current = trial;
            }
            any = true;
            i = j;
        }
        // An empty piece still yields a line, which keeps blank lines at full height.
        if (any || piece.empty()) lines.push_back(strip_prefix(current, prefix));
    }
    return lines;
}

}  // namespace

int32_t draw_text(PlatformHandle dc, const char* text, int32_t n, PlatformRect* rect, uint32_t flags) {
    if (handle_kind(dc) != HANDLE_DC || rect == nullptr) return 0;
    if (text == nullptr) text = "";
    if (n < 0) n = static_cast<int32_t>(std::strlen(text));
    const PlatformHandle font = dc_font(dc);
    const TextMetrics m = font_metrics(font);
    const std::vector<TextLine> lines = text_lines(font, text, n, flags, rect->right - rect->left);
    int32_t widest = 0;
    for (const TextLine& line : lines) widest = std::max(widest, font_text_width(font, line.text.c_str(), -1));
    const int32_t height = m.height * static_cast<int32_t>(lines.size());
    // Measuring changes just the right and bottom edges and returns before anything is drawn,
    // counted or clipped. Three lines of 16 give a height of 48.
    if (flags & DT_CALCRECT) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    last_text.assign(text, static_cast<size_t>(n));
    ++text_drawings;
    PlatformRect saved{0, 0, 0, 0};
    // The clip is saved because the intersection below narrows it for this call only; it is put
    // back at the end.
    const int32_t was_clipped = dc_clip_state(dc, &saved);
    if (!(flags & DT_NOCLIP)) intersect_clip_rect(dc, rect->left, rect->top, rect->right, rect->bottom);
    int32_t y = rect->top;
    if (flags & DT_SINGLELINE) {
        // Vertical placement applies to single lines only: a rectangle from 10 to 50 with 16 pixel
        // text starts at 22.
        if (flags & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - m.height) / 2;
        else if (flags & DT_BOTTOM) y = rect->bottom - m.height;
    }
    const PlatformHandle pen = create_pen(PS_SOLID, 1, get_text_colour(dc));
    const PlatformHandle old_pen = select_object(dc, pen);
    PlatformPoint at{0, 0};
    // Underlining moves the current position, so it is saved here and restored after the last
    // line.
    dc_position(dc, &at);
    for (const TextLine& line : lines) {
        const int32_t w = font_text_width(font, line.text.c_str(), -1);
        int32_t x = rect->left;
        if (flags & DT_CENTER) x = rect->left + (rect->right - rect->left - w) / 2;
        else if (flags & DT_RIGHT) x = rect->right - w;
        text_out(dc, x, y, line.text.c_str(), static_cast<int32_t>(line.text.size()));
        if (line.underline >= 0) {
            // The underline starts after the width of the characters before it and spans the
            // marked character's own width.
            const int32_t ux = x + font_text_width(font, line.text.c_str(), line.underline);
            const int32_t uw = font_text_width(font, line.text.c_str() + line.underline, 1);
            move_to(dc, ux, y + m.ascent + 1);
            line_to(dc, ux + uw - 1, y + m.ascent + 1);
        }
        y += m.height;
    }
    move_to(dc, at.x, at.y);
    // The old pen goes back before the temporary one is deleted, so the device context is not left
    // holding a deleted pen.
    select_object(dc, old_pen);
    delete_object(pen);
    if (was_clipped) select_clip_rect(dc, &saved);
    else select_clip_rect(dc, nullptr);
    return height;
}

int32_t draw_focus_rect(PlatformHandle dc, const PlatformRect* rect) {
    if (handle_kind(dc) != HANDLE_DC || rect == nullptr) return 0;
    ++text_drawings;
    // A dotted outline that inverts what it crosses (drawn twice it is gone).
    const int32_t saved = set_rop2(dc, R2_NOT);
    const PlatformHandle pen = create_pen(PS_DOT, 1, palette_index(0));
    const PlatformHandle old_pen = select_object(dc, pen);
    PlatformPoint at{0, 0};
    dc_position(dc, &at);
    // The right and bottom edges are exclusive, so the outline runs on the last pixel inside them.
    const int32_t l = rect->left, t = rect->top, r = rect->right - 1, b = rect->bottom - 1;
    if (r >= l && b >= t) {
        for (int32_t x = l; x <= r; x += 2) {
            set_pixel_rop(dc, x, t);
            // In a rectangle one pixel high both edges are the same row, and inverting it twice
            // would erase the dots. The r != l test below does the same for one column.
            if (b != t) set_pixel_rop(dc, x, b);
        }
        // Starts below the top row and stops before the bottom one, so that no corner is inverted
        // twice.
        for (int32_t y = t + 2; y < b; y += 2) {
            set_pixel_rop(dc, l, y);
            if (r != l) set_pixel_rop(dc, r, y);
        }
    }
    move_to(dc, at.x, at.y);
    select_object(dc, old_pen);
    delete_object(pen);
    set_rop2(dc, saved);
    return 1;
}

std::string last_drawn_text() { return last_text; }
int32_t text_drawing_count() { return text_drawings; }

LogFont hws_nonclient_menu_font() {
    LogFont d{};
    d.height = -11;
    d.weight = FW_NORMAL;
    std::snprintf(d.face, sizeof d.face, "%s", "MS Sans Serif");
    return d;
}

int32_t delete_font(PlatformHandle font) {
    Font* f = font_of(font);
    if (f == nullptr) return 0;
    // Stock fonts are shared, so deleting one reports success but leaves it alive. The loop
    // creates those not yet requested.
    for (int32_t which = OEM_FIXED_FONT; which <= DEFAULT_GUI_FONT; ++which)
        if (which != 15 && stock_font(which) == font) return 1;
    // Cached glyph masks stay, since they are keyed by face, style and size and not by handle.
    delete static_cast<Font*>(handle_release(font));
    return 1;
}
