// The front end's window classes and the procedures of its own classes.
//
// A procedure finds its widget through window property 1 and the widget
// registry; until the registry exists no window has a widget, so what a
// window does for its widget (events, modal groups, default buttons,
// tracking) waits for it, and these procedures keep to what a window does
// on its own: properties, scrolling, forwarding, size limits, palettes and
// the busy cursor.
#include "frontend/window_classes.h"

#include <algorithm>
#include <cstdio>

#include "core/runtime/front_end_services.h"
#include "core/runtime/messages.h"
#include "frontend/front_end.h"
#include "frontend/preferences.h"
#include "frontend/window_utilities.h"
#include "include/message_codes.h"
#include "platform/dialogs_clipboard.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {

char class_names[WINDOW_CLASS_COUNT][64];

constexpr int32_t DRAWING_CURSOR = 502, FRAME_ICON = 503, HELP_ICON = 504, NON_INTERACTIVE_ICON = 507;
constexpr const char* DEFAULT_ICON_FILE_TEXT = "default";
constexpr int32_t CONTROL_CHILD_ID = 2;
constexpr int32_t TRACK_LIMIT = 30000;

bool newer_platform() { return platform_version_word == 1 || (platform_version_word & 0x10000) != 0; }

intptr_t answer_palette(PlatformHandle window, uint32_t message, uintptr_t wparam) {
    if (message == WM_PALETTECHANGED && static_cast<PlatformHandle>(wparam) == window) return 0;
    if (grey_palette == 0) return 0;
    const PlatformHandle dc = get_dc(window);
    const PlatformHandle previous = select_palette(dc, grey_palette, 0);
    realize_palette(dc);
    if (previous != 0) select_palette(dc, previous, 0);
    release_dc(window, dc);
    return 1;
}

void limit_tracking(intptr_t lparam) {
    auto* info = reinterpret_cast<MinMaxInfo*>(lparam);
    if (info == nullptr) return;
    info->min_track = PlatformPoint{0, 0};
    info->max_track = PlatformPoint{TRACK_LIMIT, TRACK_LIMIT};
}

// The new position of a viewport's scroll bar for a scroll code, or -1
// when the code changes nothing.
int32_t viewport_position(int32_t position, int32_t code, int32_t thumb) {
    switch (code) {
    case SB_LINEUP: return std::max(0, position - 100);
    case SB_LINEDOWN: return std::min(VIEWPORT_SCROLL_RANGE, position + 100);
    case SB_PAGEUP: return std::max(0, position - 1000);
    case SB_PAGEDOWN: return std::min(VIEWPORT_SCROLL_RANGE, position + 1000);
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: return thumb;
    case SB_TOP: return 0;
    case SB_BOTTOM: return VIEWPORT_SCROLL_RANGE;
    default: return -1;
    }
}

int32_t store_property(PlatformHandle window, int32_t code, intptr_t value, const char* step) {
    if (set_window_property(window, code, value)) return 1;
    raise_error(MC_ERROR_TEXT, MSG_ERROR, step);
}

}  // namespace

const char* window_class_name(int32_t role) {
    return role >= 0 && role < WINDOW_CLASS_COUNT ? class_names[role] : "";
}

int32_t register_window_classes() {
    const unsigned long instance = static_cast<unsigned long>(module_instance);
    std::snprintf(class_names[CLASS_DRAWING], 64, "OrielDrawing%lx", instance);
    std::snprintf(class_names[CLASS_DIRECT_DRAWING], 64, "OrielDirectDrawing%lx", instance);
    std::snprintf(class_names[CLASS_CONTAINER], 64, "%s", "OrielContainer");
    std::snprintf(class_names[CLASS_DISPLAY], 64, "OrielDisplay%lx", instance);
    std::snprintf(class_names[CLASS_VIEWPORT], 64, "OrielViewport%lx", instance);
    std::snprintf(class_names[CLASS_HELP_BROWSER], 64, "OrielHelp%lx", instance);
    std::snprintf(class_names[CLASS_TABLE_FRAME], 64, "%s", "OrielTableFrame");
    std::snprintf(class_names[CLASS_SCROLL_FRAME], 64, "OrielScrollFrame_%lx", instance);
    std::snprintf(class_names[CLASS_SCROLLED_INNER], 64, "OrielScrolledInner_%lx", instance);

    const PlatformHandle arrow = load_cursor(IDC_ARROW), drawing_cursor = load_cursor(DRAWING_CURSOR);
    const PlatformHandle frame_icon = load_icon(FRAME_ICON);
    const PlatformHandle face = create_solid_brush(hws_sys_colour(newer_platform() ? COLOR_BTNFACE : COLOR_WINDOW));
    const PlatformHandle window_colour = create_solid_brush(hws_sys_colour(COLOR_WINDOW));
    const PlatformHandle black = get_stock_object(BLACK_BRUSH);
    PlatformHandle container_icon = load_icon(FRAME_ICON);
    if (non_interactive_mode) {
        container_icon = 0;
        std::string file(icon_file_text.text != nullptr ? icon_file_text.text : "",
                         icon_file_text.text != nullptr ? icon_file_text.length : 0);
        if (!file.empty() && file != DEFAULT_ICON_FILE_TEXT) container_icon = extract_icon(file.c_str(), 0);
        if (container_icon == 0) container_icon = load_icon(NON_INTERACTIVE_ICON);
    }
    // The display device's own windows and the help browser and table
    // frames have their procedures where they are drawn; until then they
    // take default processing.
    const WindowClass classes[WINDOW_CLASS_COUNT] = {
        {class_names[CLASS_DRAWING], CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_OWNDC, def_window_proc, 12, 0,
         drawing_cursor, black},
        {class_names[CLASS_DIRECT_DRAWING], CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_CLASSDC, def_window_proc, 12, 0,
         drawing_cursor, black},
        {class_names[CLASS_CONTAINER], CS_HREDRAW | CS_VREDRAW, container_window_proc, 0, container_icon, arrow, face},
        {class_names[CLASS_DISPLAY], CS_HREDRAW | CS_VREDRAW, def_window_proc, 0, frame_icon, arrow, face},
        {class_names[CLASS_VIEWPORT], CS_HREDRAW | CS_VREDRAW, viewport_window_proc, 0, frame_icon, arrow, window_colour},
        {class_names[CLASS_HELP_BROWSER], CS_HREDRAW | CS_VREDRAW, def_window_proc, 0, load_icon(HELP_ICON), arrow,
         window_colour},
        {class_names[CLASS_TABLE_FRAME], CS_HREDRAW | CS_VREDRAW, def_window_proc, 0, frame_icon, arrow, face},
        {class_names[CLASS_SCROLL_FRAME], CS_HREDRAW | CS_VREDRAW, scroll_forwarding_proc, 0, frame_icon, arrow, face},
        {class_names[CLASS_SCROLLED_INNER], CS_HREDRAW | CS_VREDRAW, command_forwarding_proc, 0, frame_icon, arrow, face},
    };
    for (const WindowClass& c : classes)
        if (!register_class(c)) return 0;
    return 1;
}

intptr_t container_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case WM_DESTROY:
        clear_window_property(window, PROPERTY_PARTNER);
        clear_window_property(window, PROPERTY_WIDGET);
        return 0;
    case WM_PALETTECHANGED:
    case WM_QUERYNEWPALETTE: return answer_palette(window, message, wparam);
    case WM_SETCURSOR:
        if (get_window_property(main_window, PROPERTY_BUSY)) {
            set_cursor(load_cursor(IDC_WAIT));
            return 1;
        }
        break;
    case WM_GETMINMAXINFO: limit_tracking(lparam); return 0;
    case WM_DRAWITEM: {
        // Bitmap buttons draw themselves: the request goes to the item's window.
        const auto* item = reinterpret_cast<const DrawItemStruct*>(lparam);
        if (item != nullptr && item->item_window != window) return send_message(item->item_window, message, wparam, lparam);
        break;
    }
    case WM_COMMAND:
        // A control's notification goes back to the control, whose
        // subclass handles it.
        if (lparam != 0 && low_word(wparam) == CONTROL_CHILD_ID)
            return send_message(static_cast<PlatformHandle>(lparam), message, wparam, lparam);
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (lparam != 0) return send_message(static_cast<PlatformHandle>(lparam), message, wparam, lparam);
        scroll_scrolled_frame(window, message, low_word(wparam), high_word(wparam), 2);
        return 0;
    default: break;
    }
    return def_window_proc(window, message, wparam, lparam);
}

intptr_t viewport_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case WM_DESTROY:
        clear_window_property(window, PROPERTY_SCROLL_EXCESS_X);
        clear_window_property(window, PROPERTY_SCROLL_EXCESS_Y);
        clear_window_property(window, PROPERTY_PARTNER);
        return 0;
    case WM_SIZE: {
        if (wparam == static_cast<uintptr_t>(SIZE_MINIMIZED)) break;
        const auto inner = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_PARTNER));
        PlatformRect r;
        if (inner == 0 || !get_window_rect(inner, &r)) return 0;
        store_property(window, PROPERTY_SCROLL_EXCESS_X,
                       std::max(0, (r.right - r.left) - low_word(static_cast<uintptr_t>(lparam))), "viewport width");
        store_property(window, PROPERTY_SCROLL_EXCESS_Y,
                       std::max(0, (r.bottom - r.top) - high_word(static_cast<uintptr_t>(lparam))), "viewport height");
        return 0;
    }
    case WM_CLOSE: {
        const auto previous = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_PREVIOUS_ACTIVE));
        destroy_window(window);
        if (previous != 0 && is_window(previous)) set_active_window(previous);
        event_state_word = (event_state_word | EVENT_STATE_CLOSED) & ~EVENT_STATE_IDLE;
        return 0;
    }
    case WM_GETMINMAXINFO: limit_tracking(lparam); return 0;
    case WM_WINDOWPOSCHANGING:
    case WM_COMMAND:
    case WM_INITMENUPOPUP: {
        const auto inner = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_PARTNER));
        if (inner != 0) return send_message(inner, message, wparam, lparam);
        break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
        const int32_t bar = message == WM_HSCROLL ? SB_HORZ : SB_VERT;
        const int32_t excess = static_cast<int32_t>(
            get_window_property(window, bar == SB_HORZ ? PROPERTY_SCROLL_EXCESS_X : PROPERTY_SCROLL_EXCESS_Y));
        if (excess == 0) return 0;
        const int32_t position = viewport_position(get_scroll_pos(window, bar), low_word(wparam), high_word(wparam));
        if (position < 0) return 0;
        set_scroll_range(window, bar, 0, VIEWPORT_SCROLL_RANGE, 0);
        set_scroll_pos(window, bar, position, 1);
        const auto inner = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_PARTNER));
        FrameWindow* w = window_record(inner);
        if (w == nullptr) return 0;
        const int32_t excess_x = static_cast<int32_t>(get_window_property(window, PROPERTY_SCROLL_EXCESS_X));
        const int32_t excess_y = static_cast<int32_t>(get_window_property(window, PROPERTY_SCROLL_EXCESS_Y));
        const int32_t x = -static_cast<int32_t>(static_cast<float>(get_scroll_pos(window, SB_HORZ)) * VIEWPORT_SCALE * excess_x);
        const int32_t y = -static_cast<int32_t>(static_cast<float>(get_scroll_pos(window, SB_VERT)) * VIEWPORT_SCALE * excess_y);
        set_window_pos(inner, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default: break;
    }
    return def_window_proc(window, message, wparam, lparam);
}

void scroll_scrolled_frame(PlatformHandle frame, uint32_t message, int32_t code, int32_t thumb, int32_t) {
    const auto inner = static_cast<PlatformHandle>(get_window_property(frame, PROPERTY_PARTNER));
    if (inner == 0 || get_window_property(inner, PROPERTY_WIDGET) != 0) return;
    const int32_t bar = message == WM_HSCROLL ? SB_HORZ : SB_VERT;
    ScrollBarState s;
    if (!get_scroll_info(frame, bar, &s)) return;
    const int32_t range = s.maximum, page = s.page, position = s.position;
    int32_t step = 1;
    if (page > 0) {
        const int32_t larger = std::max(range, page), smaller = std::max(1, std::min(range, page));
        step = std::max(1, (larger / smaller + SCROLL_ROUNDING_STEP - 1) / SCROLL_ROUNDING_STEP * SCROLL_ROUNDING_STEP);
    }
    int32_t move = 0, next = position;   // move: how far the content moves towards the start
    switch (code) {
    case SB_LINEUP:
        if (position > 0) {
            move = std::min(step, position);
            next = position - move;
        }
        break;
    case SB_LINEDOWN:
        if (position + page < range) {
            move = -step;
            next = position + step;
        }
        break;
    case SB_PAGEUP:
        move = std::min(page, position);
        next = position - move;
        break;
    case SB_PAGEDOWN: {
        const int32_t m = std::max(0, std::min(range - page - position - 1, page));
        move = -m;
        next = position + m;
        break;
    }
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        if (thumb + page < range) {
            move = position - thumb;
            next = thumb;
        }
        break;
    case SB_TOP:
        move = position;
        next = 0;
        break;
    case SB_BOTTOM: {
        const int32_t end = std::max(0, range - page);
        move = position - end;
        next = end;
        break;
    }
    default: return;
    }
    if (bar == SB_HORZ)
        scroll_window(frame, move, 0);
    else
        scroll_window(frame, 0, move);
    set_scroll_pos(frame, bar, std::max(0, next), 1);
    update_window(frame);
}

intptr_t scroll_forwarding_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_HSCROLL || message == WM_VSCROLL) {
        scroll_scrolled_frame(window, message, low_word(wparam), high_word(wparam), 1);
        return 0;
    }
    return def_window_proc(window, message, wparam, lparam);
}

intptr_t command_forwarding_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_COMMAND) {
        send_message(get_parent(window), message, wparam, lparam);
        return 0;
    }
    return def_window_proc(window, message, wparam, lparam);
}
