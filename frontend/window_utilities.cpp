// The window property table and the small window utilities.
#include "frontend/window_utilities.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "frontend/front_end.h"
#include "include/message_codes.h"
#include "platform/dialogs_clipboard.h"
#include "platform/kernel_services.h"
#include "platform/system_facts.h"

// Serves the front end with a property table keyed by window handle and with drawing, font,
// cursor, placement and library helpers. Properties live in a linked list whose first node is
// static, so the setter fills that node before it allocates others, and clearing copies a
// successor into it instead of deleting it. The grey pen, the wait cursor and the library
// references are also file-level state: pen and cursor are obtained on first use, and the
// references stay until release_loaded_libraries runs.
int32_t widget_busy_flag = 0;

namespace {

WindowPropertyNode property_head = {};

// The null handle is refused first because an unused head also holds window 0 and would match it.
WindowPropertyNode* find_node(PlatformHandle window) {
    if (window == 0) return nullptr;
    for (WindowPropertyNode* node = &property_head; node != nullptr; node = node->next)
        if (node->window == window) return node;
    return nullptr;
}

PlatformHandle frame_pen = 0;
PlatformHandle saved_cursor = 0;
PlatformHandle wait_cursor = 0;

struct LoadedLibrary {
    uintptr_t module;
    LoadedLibrary* next;
};
LoadedLibrary* loaded_libraries = nullptr;

// Font modifiers, sorted by keyword.
enum FontSetting { SET_WEIGHT, SET_ITALIC, SET_UNDERLINE, SET_STRIKE_OUT, SET_QUALITY, SET_PITCH, SET_FAMILY };
struct FontModifier {
    const char* keyword;
    FontSetting setting;
    int32_t value;
};
constexpr int32_t FF_ROMAN = 1, FF_SWISS = 2, FF_MODERN = 3, FF_SCRIPT = 4, FF_DECORATIVE = 5;
constexpr int32_t DRAFT_QUALITY = 1, PROOF_QUALITY = 2;
// The lookup stops at the first keyword not below the wanted one, so an entry added out of strcmp
// order could become unreachable.
const FontModifier font_modifiers[] = {
    {"BOLD", SET_WEIGHT, 700},        {"DECORATIVE", SET_FAMILY, FF_DECORATIVE},
    {"DEMIBOLD", SET_WEIGHT, 600},    {"DRAFT", SET_QUALITY, DRAFT_QUALITY},
    {"FIXED", SET_PITCH, FIXED_PITCH}, {"HEAVY", SET_WEIGHT, 900},
    {"ITALIC", SET_ITALIC, 1},        {"LIGHT", SET_WEIGHT, 300},
    {"MEDIUM", SET_WEIGHT, 500},      {"MODERN", SET_FAMILY, FF_MODERN},
    {"NORMAL", SET_WEIGHT, 400},      {"PROOF", SET_QUALITY, PROOF_QUALITY},
    {"ROMAN", SET_FAMILY, FF_ROMAN},  {"SCRIPT", SET_FAMILY, FF_SCRIPT},
    {"STRIKEOUT", SET_STRIKE_OUT, 1}, {"SWISS", SET_FAMILY, FF_SWISS},
    {"THIN", SET_WEIGHT, 100},        {"UNDERLINE", SET_UNDERLINE, 1},
    {"VARIABLE", SET_PITCH, VARIABLE_PITCH},
};
constexpr size_t FACE_NAME_LIMIT = 50;
constexpr size_t MODIFIER_LIMIT = 12;

}  // namespace

// A code outside 1 to 12, a window without a node and a stored zero all give 0, so the caller
// cannot tell them apart.
intptr_t get_window_property(PlatformHandle window, int32_t code) {
    if (window == 0) return reinterpret_cast<intptr_t>(&property_head);
    if (code < 1 || code > WINDOW_PROPERTY_COUNT) return 0;
    WindowPropertyNode* node = find_node(window);
    return node != nullptr ? node->values[code - 1] : 0;
}

// Uses the window's node, else the free static head, else a new zeroed node at the tail. Codes
// count from 1 and values from 0, so code 12 lands in values[11]. A result of 0 means that nothing
// was stored.
int32_t set_window_property(PlatformHandle window, int32_t code, intptr_t value) {
    WindowPropertyNode* node = find_node(window);
    if (node == nullptr) {
        if (property_head.window == 0) {
            node = &property_head;
            node->window = window;
        } else {
            WindowPropertyNode* tail = &property_head;
            while (tail->next != nullptr) tail = tail->next;
            node = new (std::nothrow) WindowPropertyNode{};
            if (node == nullptr) return 0;
            node->window = window;
            node->previous = tail;
            tail->next = node;
        }
    }
    if (code < 1 || code > WINDOW_PROPERTY_COUNT) return 0;
    node->values[code - 1] = value;
    return 1;
}

// Returns the code when the window has a node, otherwise 0. Clearing PROPERTY_WIDGET also zeroes
// codes 8, 9 and 10.
int32_t clear_window_property(PlatformHandle window, int32_t code) {
    WindowPropertyNode* node = find_node(window);
    if (node == nullptr) return 0;
    if (code == PROPERTY_WIDGET) {
        for (int32_t c : {PROPERTY_WIDGET, PROPERTY_BUTTON_STATE, PROPERTY_GROUP_SET, PROPERTY_PREVIOUS_ACTIVE})
            node->values[c - 1] = 0;
    } else if ((code >= 2 && code <= 7) || code == 11) {
        node->values[code - 1] = 0;
    }
    // A non-zero widget value keeps the node. Once it is zero the whole node goes, together with
    // the other values it still holds.
    if (node->values[PROPERTY_WIDGET - 1] != 0) return code;
    if (node != &property_head) {
        node->previous->next = node->next;
        if (node->next != nullptr) node->next->previous = node->previous;
        delete node;
    } else if (WindowPropertyNode* second = property_head.next) {
        // The second node moves into the static head. With A, B and C listed and A cleared, the
        // head takes B's window and values, C's previous link turns to the head, and B's old node
        // is freed.
        property_head.window = second->window;
        std::memcpy(property_head.values, second->values, sizeof property_head.values);
        property_head.next = second->next;
        if (second->next != nullptr) second->next->previous = &property_head;
        delete second;
    } else {
        property_head = WindowPropertyNode{};
    }
    return code;
}

int32_t window_property_node_count() {
    int32_t n = 0;
    for (WindowPropertyNode* node = &property_head; node != nullptr; node = node->next) n += node->window != 0;
    return n;
}

// Draws the bottom and right edges with one pen, then the top and left edges with another. The
// right and bottom coordinates are drawn on, so a rectangle 0, 0, 10, 10 covers 11 by 11 pixels.
// The caller's pen is selected again at the end.
void draw_3d_frame(PlatformHandle dc, int32_t style, const PlatformRect* rect) {
    if (dc == 0) {
        if (frame_pen != 0) delete_object(frame_pen);
        frame_pen = 0;
        return;
    }
    if (style < 0 || style > 2 || rect == nullptr) return;
    if (frame_pen == 0) frame_pen = create_pen(PS_SOLID, 1, rgb_colour(130, 130, 130));
    const PlatformHandle white = get_stock_object(WHITE_PEN), black = get_stock_object(BLACK_PEN);
    const PlatformHandle bottom_right = style == 0 ? frame_pen : style == 1 ? white : black;
    const PlatformHandle top_left = style == 0 ? white : style == 1 ? frame_pen : black;
    const PlatformHandle previous = select_object(dc, bottom_right);
    move_to(dc, rect->left, rect->bottom);
    line_to(dc, rect->right, rect->bottom);
    line_to(dc, rect->right, rect->top);
    select_object(dc, top_left);
    line_to(dc, rect->left, rect->top);
    // line_to leaves out its end point, so one extra pixel lets the left edge reach the bottom
    // corner.
    line_to(dc, rect->left, rect->bottom + 1);
    select_object(dc, previous);
}

// Cuts the text at its stars: "Face*bold*12" gives the face FACE, weight 700 and height 12. A
// later modifier replaces an earlier one for the same setting. Null text gives 0, as does a font
// that cannot be created.
PlatformHandle create_font_from_description(const char* text) {
    if (text == nullptr) return 0;
    LogFont font{};
    const char* star = std::strchr(text, '*');
    const size_t face_length = star != nullptr ? static_cast<size_t>(star - text) : std::strlen(text);
    if (face_length >= FACE_NAME_LIMIT) raise_error(MC_NAME_TOO_LONG, MSG_ERROR);
    for (size_t i = 0; i < face_length && i < sizeof font.face - 1; ++i)
        font.face[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    const char* p = star;
    while (p != nullptr && *p == '*') {
        const char* start = p + 1;
        const char* end = std::strchr(start, '*');
        const size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
        // An empty piece ends the parsing, so a trailing star is accepted and BOLD in "FACE**BOLD"
        // has no effect.
        if (length == 0) break;
        if (length >= MODIFIER_LIMIT) raise_error(MC_NAME_TOO_LONG, MSG_ERROR);
        char modifier[MODIFIER_LIMIT];
        for (size_t i = 0; i < length; ++i) modifier[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(start[i])));
        modifier[length] = '\0';
        if (std::isdigit(static_cast<unsigned char>(modifier[0]))) {
            font.height = std::atoi(modifier);
        } else {
            const FontModifier* found = nullptr;
            for (const FontModifier& m : font_modifiers) {
                const int order = std::strcmp(m.keyword, modifier);
                if (order == 0) found = &m;
                if (order >= 0) break;
            }
            if (found == nullptr) raise_error(MC_NAME_TOO_LONG, MSG_ERROR);
            switch (found->setting) {
            case SET_WEIGHT: font.weight = found->value; break;
            case SET_ITALIC: font.italic = 1; break;
            case SET_UNDERLINE: font.underline = 1; break;
            case SET_STRIKE_OUT: font.strike_out = 1; break;
            case SET_QUALITY: font.quality = static_cast<uint8_t>(found->value); break;
            // Pitch takes the low four bits and family the high four, so each case clears its own
            // half and keeps the other. MODERN adds 3 << 4 = 0x30 above a pitch set earlier.
            case SET_PITCH: font.pitch_and_family = static_cast<uint8_t>((font.pitch_and_family & 0xF0) | found->value); break;
            case SET_FAMILY: font.pitch_and_family = static_cast<uint8_t>((font.pitch_and_family & 0x0F) | (found->value << 4)); break;
            }
        }
        p = end;
    }
    font.char_set = 1;
    const PlatformHandle handle = create_font(font);
    if (handle == 0) raise_message(MC_NAME_TOO_LONG, MSG_CONTINUE);
    return handle;
}

// Enumeration callback: 1 asks for the next font, 0 ends the run. count is both the number of
// matches and the next free slot of names, so it must start at 0 and names needs room for the
// matches; a run with count_only finds that number.
int32_t collect_font_name(const LogFont* font, const TextMetrics* metrics, int32_t, void* data) {
    auto* state = static_cast<FontEnumState*>(data);
    if (state->names == nullptr && !state->count_only) return 0;
    const char* pattern = state->pattern != nullptr ? state->pattern : "";
    if (*pattern == '\0') {
        state->count = 0;
        return 0;
    }
    bool match;
    const char* star = std::strchr(pattern, '*');
    if (star == pattern) {
        match = true;
    } else if (star != nullptr) {
        // The part before the star may stand anywhere in the face name and must agree in case;
        // text after the star is not looked at.
        const std::string before(pattern, static_cast<size_t>(star - pattern));
        match = std::strstr(font->face, before.c_str()) != nullptr;
    } else {
        // Without "*", the whole face name, without regard to case.
        match = strcasecmp(pattern, font->face) == 0;
    }
    if (match && state->truetype_only && !(metrics->pitch_and_family & TMPF_TRUETYPE)) match = false;
    if (match) {
        if (state->names != nullptr) {
            state->names[state->count] = StringDescriptor{0, 0, nullptr};
            string_set(&state->names[state->count], font->face);
        }
        ++state->count;
    }
    return 1;
}

// Returns the cursor saved before this call: 0 for the first switch on, and the restored cursor
// for the switch off that follows.
PlatformHandle set_busy_cursor(int32_t on) {
    const PlatformHandle previous = saved_cursor;
    if (on) {
        if (wait_cursor == 0) wait_cursor = load_cursor(IDC_WAIT);
        if (is_window(main_window)) {
            // While the mouse is captured Windows sends no WM_SETCURSOR, so other windows do not
            // replace the wait cursor.
            set_capture(main_window);
            saved_cursor = set_cursor(wait_cursor);
        }
        widget_busy_flag = 1;
    } else {
        if (saved_cursor != 0) {
            set_cursor(saved_cursor);
            release_capture();
            saved_cursor = 0;
        }
        widget_busy_flag = 0;
    }
    return previous;
}

// Measures in a memory context that matches the screen, so no window is needed. Without text the
// width is 0 and the height is the font's line height.
TextMetrics* measure_text(TextMetrics* metrics, const char* text, PlatformHandle font, int32_t* width, int32_t* height) {
    *metrics = TextMetrics{};
    const PlatformHandle screen = create_ic("DISPLAY");
    const PlatformHandle dc = create_compatible_dc(screen);
    // The metrics stay zero here, and width and height are not written.
    if (dc == 0) {
        delete_dc(screen);
        return metrics;
    }
    if (font != 0) select_object(dc, font);
    get_text_metrics(dc, metrics);
    if (text != nullptr) {
        get_text_extent(dc, text, -1, width, height);
    } else {
        *width = 0;
        *height = metrics->height;
    }
    delete_dc(dc);
    delete_dc(screen);
    return metrics;
}

// left - right is the negative width, so half of it steps back from the middle: a 400 by 300
// window on a 1024 by 768 screen goes to x = 512 - 200 = 312, y = 384 - 150 = 234.
void centre_window(PlatformHandle window) {
    PlatformRect r;
    if (!get_window_rect(window, &r)) return;
    const int32_t x = display_facts.width / 2 + (r.left - r.right) / 2;
    const int32_t y = display_facts.height / 2 + (r.top - r.bottom) / 2;
    move_window(window, x, y, r.right - r.left, r.bottom - r.top, 1);
}

// The window's middle goes to 5/12 of the screen height: 768 * 5 / 12 = 320, so a window 300 high
// starts at 170.
void place_window_upper_centre(PlatformHandle window) {
    PlatformRect r;
    if (!get_window_rect(window, &r)) return;
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    move_window(window, (display_facts.width - w) / 2, display_facts.height * 5 / 12 - h / 2, w, h, 0);
}

// Takes over the caller's reference to the module, which the caller must not free afterwards. A
// module already listed gives the extra reference back, and so does a failed allocation, after
// which the module may be unloaded.
void remember_loaded_library(uintptr_t module) {
    if (module == 0) return;
    LoadedLibrary** link = &loaded_libraries;
    for (; *link != nullptr; link = &(*link)->next)
        if ((*link)->module == module) {
            free_library(module);   // the list keeps one reference
            return;
        }
    auto* node = new (std::nothrow) LoadedLibrary;
    if (node == nullptr) {
        raise_message(MC_ALLOCATION_FAILED, MSG_CONTINUE, "the list of loaded libraries");
        free_library(module);
        return;
    }
    *node = LoadedLibrary{module, nullptr};
    *link = node;
}

// Frees in the order the modules were first remembered and leaves the list empty, so a second call
// does nothing.
void release_loaded_libraries() {
    while (loaded_libraries != nullptr) {
        LoadedLibrary* next = loaded_libraries->next;
        free_library(loaded_libraries->module);
        delete loaded_libraries;
        loaded_libraries = next;
    }
}

int32_t loaded_library_count() {
    int32_t n = 0;
    for (LoadedLibrary* node = loaded_libraries; node != nullptr; node = node->next) ++n;
    return n;
}

// Any platform id other than PLATFORM_NT counts as outside the family; is_nt_family is the exact
// opposite.
int32_t is_not_nt_family() { return hws_version().platform_id == PLATFORM_NT ? 0 : 1; }
int32_t is_nt_family() { return is_not_nt_family() ? 0 : 1; }
int32_t is_version_4_or_later() { return hws_version().major >= 4 ? 1 : 0; }
