// Fonts and text measurement.
#include "platform/fonts_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

struct KnownFace {
    const char* name;
    int32_t fixed;
    int32_t truetype;
};
const KnownFace known_faces[] = {
    {"Arial", 0, 1}, {"Courier", 1, 0}, {"Courier New", 1, 1}, {"Fixedsys", 1, 0}, {"MS Sans Serif", 0, 0},
    {"MS Serif", 0, 0}, {"Symbol", 0, 1}, {"System", 0, 0}, {"Terminal", 1, 0}, {"Times New Roman", 0, 1},
};

struct Font {
    LogFont description;
    int32_t fixed, truetype;
};

const KnownFace* find_face(const char* name) {
    for (const KnownFace& face : known_faces)
        if (strcasecmp(face.name, name) == 0) return &face;
    return nullptr;
}

Font* font_of(PlatformHandle font) { return static_cast<Font*>(handle_object(font, HANDLE_FONT)); }

int32_t cell_height(const Font* f) {
    const int32_t h = f->description.height < 0 ? -f->description.height : f->description.height;
    return h > 0 ? h : 16;
}

int32_t average_width(const Font* f) {
    if (f->description.width > 0) return f->description.width;
    const int32_t h = cell_height(f);
    const int32_t w = f->fixed ? h / 2 : h * 2 / 5;
    return w > 0 ? w : 1;
}

int32_t char_width(const Font* f, unsigned char c) {
    const int32_t avg = average_width(f);
    if (f->fixed) return avg;
    if (std::strchr("il.,;:'!|", c) != nullptr && c != 0) return avg / 2 > 0 ? avg / 2 : 1;
    if (std::strchr("MWmw@", c) != nullptr && c != 0) return avg * 3 / 2;
    return avg;
}

std::string last_text;
int32_t text_drawings = 0;

}  // namespace

PlatformHandle create_font(const LogFont& font) {
    const KnownFace* face = find_face(font.face);
    if (face == nullptr) return 0;
    auto* f = new (std::nothrow) Font{font, face->fixed, face->truetype};
    if (f == nullptr) return 0;
    return handle_create(HANDLE_FONT, f);
}

PlatformHandle stock_font(int32_t which) {
    static PlatformHandle fonts[18] = {};
    if (which < OEM_FIXED_FONT || which > DEFAULT_GUI_FONT || which == 15) return 0;
    if (fonts[which] != 0) return fonts[which];
    LogFont d{};
    const bool fixed = which == OEM_FIXED_FONT || which == ANSI_FIXED_FONT || which == SYSTEM_FIXED_FONT;
    d.height = which == DEFAULT_GUI_FONT || which == ANSI_VAR_FONT ? 13 : 16;
    d.weight = which == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
    std::snprintf(d.face, sizeof d.face, "%s", fixed ? "Courier" : which == SYSTEM_FONT ? "System" : "MS Sans Serif");
    return fonts[which] = create_font(d);
}

const LogFont* font_description(PlatformHandle font) {
    Font* f = font_of(font);
    return f != nullptr ? &f->description : nullptr;
}

TextMetrics font_metrics(PlatformHandle font) {
    Font* f = font_of(font);
    if (f == nullptr) f = font_of(stock_font(SYSTEM_FONT));
    TextMetrics m{};
    m.height = cell_height(f);
    m.descent = m.height / 5;
    m.ascent = m.height - m.descent;
    m.internal_leading = m.height / 8;
    m.external_leading = m.height / 16;
    m.average_width = average_width(f);
    m.maximum_width = f->fixed ? m.average_width : m.average_width * 3 / 2;
    m.weight = f->description.weight != 0 ? f->description.weight : FW_NORMAL;
    m.pitch_and_family = static_cast<uint8_t>((f->fixed ? 0 : TMPF_FIXED_PITCH) | (f->truetype ? TMPF_TRUETYPE : 0));
    return m;
}

int32_t font_text_width(PlatformHandle font, const char* text, int32_t n) {
    Font* f = font_of(font);
    if (f == nullptr) f = font_of(stock_font(SYSTEM_FONT));
    if (text == nullptr) return 0;
    if (n < 0) n = static_cast<int32_t>(std::strlen(text));
    int32_t width = 0;
    for (int32_t i = 0; i < n; ++i) width += char_width(f, static_cast<unsigned char>(text[i]));
    return width;
}

int32_t get_text_metrics(PlatformHandle dc, TextMetrics* metrics) {
    if (handle_kind(dc) != HANDLE_DC || metrics == nullptr) return 0;
    *metrics = font_metrics(dc_font(dc));
    return 1;
}

int32_t get_text_extent(PlatformHandle dc, const char* text, int32_t n, int32_t* width, int32_t* height) {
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
        Font f{d, face.fixed, face.truetype};
        const PlatformHandle handle = handle_create(HANDLE_FONT, &f);
        const TextMetrics m = font_metrics(handle);
        handle_release(handle);
        last = callback(&d, &m, face.truetype ? TRUETYPE_FONTTYPE : 0, data);
        if (last == 0) break;
    }
    return last;
}

int32_t draw_text(PlatformHandle dc, const char* text, int32_t n, PlatformRect* rect, uint32_t flags) {
    if (handle_kind(dc) != HANDLE_DC || rect == nullptr) return 0;
    if (text == nullptr) text = "";
    if (n < 0) n = static_cast<int32_t>(std::strlen(text));
    int32_t width = 0, height = 0;
    get_text_extent(dc, text, n, &width, &height);
    if (flags & DT_CALCRECT) {
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        return height;
    }
    last_text.assign(text, static_cast<size_t>(n));
    ++text_drawings;
    return height;
}

int32_t draw_focus_rect(PlatformHandle dc, const PlatformRect* rect) {
    if (handle_kind(dc) != HANDLE_DC || rect == nullptr) return 0;
    ++text_drawings;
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
    for (int32_t which = OEM_FIXED_FONT; which <= DEFAULT_GUI_FONT; ++which)
        if (which != 15 && stock_font(which) == font) return 1;
    delete static_cast<Font*>(handle_release(font));
    return 1;
}
