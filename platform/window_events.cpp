// Event entry points and the console link.
#include "platform/window_events.h"

#include <cstring>

#include "platform/dialog_boxes.h"
#include "platform/grid_control.h"
#include "platform/menus.h"
#include "platform/nonclient_drawing.h"
#include "platform/standard_controls.h"

namespace {

// Turns user actions into the messages a window would receive for them and sends them at once
// through send_message. The whole-window entries, inject_window_button and inject_window_pointer,
// find the window under the point with window_at and hand client-area events to inject_button and
// inject_pointer. Handlers run inside these calls and may destroy or activate windows, so handles
// are checked again between sends. advance_clock and dispatch_pending_messages serve what was
// queued instead of sent.
PlatformHandle console = 0;

// Climbs the parent chain to the first window without WS_CHILD. A handle with no record, at the
// start or partway up, gives 0, so callers test for 0 before activating the result.
PlatformHandle top_level(PlatformHandle window) {
    while (FrameWindow* w = window_record(window)) {
        if (!(w->style & WS_CHILD)) return window;
        window = w->parent;
    }
    return 0;
}

// Windows of a disabled window or under one take no user input.
bool takes_input(PlatformHandle window) {
    // One disabled window between here and the top level is enough to refuse. A handle without a
    // record ends the loop at once, so a window that is gone takes no input either; inject_choose
    // relies on that instead of calling is_window.
    for (FrameWindow* w = window_record(window); w != nullptr; w = window_record(w->parent)) {
        if (!w->enabled) return false;
        if (!(w->style & WS_CHILD)) return true;
    }
    return false;
}

}  // namespace

// A press activates the top level before its message goes out; a release leaves activation alone
// but follows the capture. A button value other than right or middle counts as left, and
// INJECT_DOUBLE matters for a left press alone.
int32_t inject_button(PlatformHandle window, int32_t x, int32_t y, int32_t button, int32_t down, uint32_t modifiers) {
    if (!is_window(window) || !takes_input(window)) return 0;
    uint32_t message;
    // The mask keeps INJECT_DOUBLE and other bits out of the message parameter. The button's own
    // bit is added on a press and absent on a release: a left press with Shift sends 0x5, its
    // release 0x4.
    uint32_t state = modifiers & (MK_SHIFT | MK_CONTROL);
    switch (button) {
    case BUTTON_RIGHT: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; state |= down ? MK_RBUTTON : 0; break;
    case BUTTON_MIDDLE: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; state |= down ? MK_MBUTTON : 0; break;
    default:
        message = down ? ((modifiers & INJECT_DOUBLE) ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
        state |= down ? MK_LBUTTON : 0;
        break;
    }
    PlatformHandle target = window;
    if (down) {
        const PlatformHandle top = top_level(window);
        if (top != 0 && get_active_window() != top) set_active_window(top);
    } else if (get_capture() != 0 && get_capture() != window) {
        // The capture window hears the release, in its own coordinates.
        PlatformPoint p{x, y};
        map_window_points(window, get_capture(), &p, 1);
        target = get_capture();
        x = p.x;
        y = p.y;
    }
    // Activating the top level runs handlers, which may have destroyed the target.
    if (!is_window(target)) return 0;
    send_message(target, message, state, make_lparam(x, y));
    return 1;
}

int32_t inject_click(PlatformHandle window, int32_t x, int32_t y, int32_t button, uint32_t modifiers) {
    if (!inject_button(window, x, y, button, 1, modifiers)) return 0;
    // If the press destroyed or disabled the window, this call refuses the release, and the click
    // still counts as delivered.
    inject_button(window, x, y, button, 0, modifiers & ~INJECT_DOUBLE);
    return 1;
}

PlatformHandle window_at(PlatformHandle top, int32_t* x, int32_t* y) {
    PlatformHandle target = top;
    // Descends one level per pass, turning window coordinates into the child's own. With a client
    // origin of (4, 23), the point (50, 60) is (46, 37) in the client area; a child whose
    // rectangle starts at (40, 30) then gets (6, 7).
    for (;;) {
        const PlatformPoint origin = client_origin(target);
        const int32_t cx = *x - origin.x, cy = *y - origin.y;
        PlatformRect client{0, 0, 0, 0};
        get_client_rect(target, &client);
        PlatformHandle inner = 0;
        // Children are searched when the point is inside the client area; a point on a caption or
        // scroll bar stays with the target itself. The first visible child in sibling order wins,
        // and its right and bottom edges lie outside it.
        if (cx >= 0 && cy >= 0 && cx < client.right && cy < client.bottom)
            for (PlatformHandle child = first_child(target); child != 0 && inner == 0; child = next_sibling(child)) {
                const FrameWindow* c = window_record(child);
                if (c == nullptr || !c->visible) continue;
                if (cx >= c->rect.left && cx < c->rect.right && cy >= c->rect.top && cy < c->rect.bottom) inner = child;
            }
        if (inner == 0) return target;
        const FrameWindow* c = window_record(inner);
        *x = cx - c->rect.left;
        *y = cy - c->rect.top;
        target = inner;
    }
}

int32_t inject_window_button(PlatformHandle top, int32_t x, int32_t y, int32_t button, int32_t down,
                             uint32_t modifiers) {
    if (!is_window(top)) return 0;
    // A press outside an open pop-up menu dismisses it.
    if (down && open_popup_menu_window() != 0 && top != open_popup_menu_window()) {
        dismiss_popup_menu();
        return 1;
    }
    int32_t wx = x, wy = y;
    const PlatformHandle target = window_at(top, &wx, &wy);
    const PlatformPoint origin = client_origin(target);
    const int32_t hit = nonclient_hit(target, PlatformPoint{wx, wy});
    // A release during a capture takes this way whatever the hit test said, because the capture
    // window must hear it even when the pointer ended over a border or scroll bar.
    if (hit == HTCLIENT || (!down && get_capture() != 0))
        return inject_button(target, wx - origin.x, wy - origin.y, button, down, modifiers);
    // The point is now in the non-client area, where a left press is the one action passed on.
    if (!down || button != BUTTON_LEFT || !takes_input(target)) return 0;
    const PlatformHandle t = top_level(target);
    if (t != 0 && get_active_window() != t) set_active_window(t);
    PlatformRect r{0, 0, 0, 0};
    get_window_rect(target, &r);
    // wx and wy count from the corner of the outer rectangle, so adding that corner gives the
    // screen coordinates this message carries. The rectangle is read after activation, whose
    // handlers may move the window.
    send_message(target, WM_NCLBUTTONDOWN, static_cast<uintptr_t>(hit), make_lparam(r.left + wx, r.top + wy));
    return 1;
}

int32_t inject_window_pointer(PlatformHandle top, int32_t x, int32_t y, uint32_t modifiers) {
    if (!is_window(top)) return 0;
    int32_t wx = x, wy = y;
    PlatformHandle target = window_at(top, &wx, &wy);
    const PlatformPoint origin = client_origin(target);
    int32_t cx = wx - origin.x, cy = wy - origin.y;
    // A window that captured the pointer hears it everywhere, in its client
    // coordinates.
    if (get_capture() != 0 && is_window(get_capture())) {
        PlatformPoint p{cx, cy};
        map_window_points(target, get_capture(), &p, 1);
        // A captured move goes straight to the capture window, without the WM_NCHITTEST and
        // WM_SETCURSOR that inject_pointer sends first.
        send_message(get_capture(), WM_MOUSEMOVE, modifiers & (MK_SHIFT | MK_CONTROL | MK_LBUTTON | MK_RBUTTON | MK_MBUTTON),
                     make_lparam(p.x, p.y));
        return 1;
    }
    return inject_pointer(target, cx, cy, modifiers);
}

int32_t inject_key(PlatformHandle window, int32_t virtual_key, uint32_t character, int32_t repeat, uint32_t modifiers) {
    // While a pop-up menu is open on the screen, the keys are its own.
    if (open_popup_menu_window() != 0 && window != open_popup_menu_window()) window = open_popup_menu_window();
    if (!is_window(window) || !takes_input(window)) return 0;
    // A key that dialog_key handles ends here: the window gets no key messages and the Shift state
    // is not touched.
    if (dialog_key(window, virtual_key, modifiers)) return 1;
    const int32_t count = repeat > 0 ? repeat : 1;
    // The low 16 bits of the key data hold the repeat count. A repeat of 3 with a character sends
    // one WM_KEYDOWN with 3, then WM_CHAR with 3 and twice with 0x40000003, then WM_KEYUP with
    // 0xC0000003, where bit 31 marks the release.
    const intptr_t data = static_cast<intptr_t>(count & 0xFFFF);
    // The key-state query answers Shift as held while its key's messages run.
    const int32_t shift = shift_key_state();
    if (modifiers & INJECT_SHIFT) set_shift_key_state(0x8000);
    send_message(window, WM_KEYDOWN, static_cast<uintptr_t>(virtual_key), data);
    // Characters after the first are the key's repeats: the key was down
    // before them (bit 30).
    if (character != 0 && is_window(window))
        for (int32_t i = 0; i < count; ++i)
            send_message(window, WM_CHAR, character, i == 0 ? data : data | (intptr_t{1} << 30));
    if (is_window(window)) send_message(window, WM_KEYUP, static_cast<uintptr_t>(virtual_key), data | (intptr_t{3} << 30));
    // Puts back the state saved before the key, so a nested inject_key from a handler leaves the
    // outer key's Shift state as it was.
    set_shift_key_state(shift);
    return 1;
}

int32_t virtual_key_of_character(uint32_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<int32_t>(c - 32);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return static_cast<int32_t>(c);
    // The keys of punctuation, and of the signs shifted digits give.
    static const char* const keys[][2] = {
        {";:", "\xBA"}, {"=+", "\xBB"}, {",<", "\xBC"}, {"-_", "\xBD"}, {".>", "\xBE"}, {"/?", "\xBF"},
        {"`~", "\xC0"}, {"[{", "\xDB"}, {"\\|", "\xDC"}, {"]}", "\xDD"}, {"'\"", "\xDE"},
        {")", "0"}, {"!", "1"}, {"@", "2"}, {"#", "3"}, {"$", "4"}, {"%", "5"}, {"^", "6"}, {"&", "7"},
        {"*", "8"}, {"(", "9"},
    };
    // strchr also matches the terminating zero, so 0 must be excluded or it would find the first
    // entry. The 0x80 limit is needed because strchr narrows its argument to char: 0x13A would
    // match the colon.
    for (const auto& k : keys)
        if (c != 0 && c < 0x80 && std::strchr(k[0], static_cast<int>(c)) != nullptr)
            return static_cast<unsigned char>(k[1][0]);
    return 0;
}

int32_t inject_text(PlatformHandle window, const char* text) {
    if (text == nullptr) return 0;
    // Upper-case letters and shifted signs are typed without a Shift modifier; the character
    // itself carries the difference. A result of 1 means the window outlived the text, not that it
    // accepted the keys, since the answers of inject_key are not looked at.
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n')
            inject_key(window, VK_RETURN, '\r', 1, 0);
        else if (c == '\b')
            inject_key(window, VK_BACK, VK_BACK, 1, 0);
        else
            inject_key(window, virtual_key_of_character(c), c, 1, 0);
        if (!is_window(window)) return 0;
    }
    return 1;
}

int32_t inject_system_command(PlatformHandle window, uint32_t command) {
    if (!is_window(window)) return 0;
    send_message(window, WM_SYSCOMMAND, command, 0);
    return 1;
}

int32_t inject_close(PlatformHandle window) { return inject_system_command(window, SC_CLOSE); }

int32_t inject_system_menu_open(PlatformHandle window) {
    const PlatformHandle menu = get_system_menu(window, 0);
    if (menu == 0) return 0;
    // The high word 1 tells the handler that this is the system menu; the low word is the menu's
    // position.
    send_message(window, WM_INITMENUPOPUP, menu, make_lparam(0, 1));
    return 1;
}

int32_t inject_scroll(PlatformHandle window, int32_t bar, int32_t code, int32_t thumb) {
    if (!is_window(window) || !takes_input(window)) return 0;
    if (bar == SB_CTL) return control_scroll(window, code, thumb);
    const uint32_t message = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    // The code goes in the low word and the thumb in the high word, so a thumb position keeps 16
    // bits: code 4 with thumb 100 gives 0x00640004.
    send_message(window, message, make_wparam(static_cast<uint32_t>(code), static_cast<uint32_t>(thumb)), 0);
    return 1;
}

int32_t inject_menu_command(PlatformHandle window, int32_t id) {
    if (!is_window(window) || !takes_input(window)) return 0;
    const PlatformHandle menu = get_menu(window);
    const uint32_t state = get_menu_state(menu, static_cast<uint32_t>(id), MF_BYCOMMAND);
    // The missing value is compared before the flag bits are tested, since it is an answer and not
    // a set of flags. The item's state is taken as it stands; no WM_INITMENUPOPUP is sent first to
    // let the window update it.
    if (state == MENU_ITEM_MISSING || (state & (MF_GRAYED | MF_DISABLED))) return 0;
    send_message(window, WM_COMMAND, make_wparam(static_cast<uint32_t>(id), 0), 0);
    return 1;
}

int32_t inject_pointer(PlatformHandle window, int32_t x, int32_t y, uint32_t modifiers) {
    if (!is_window(window)) return 0;
    PlatformPoint screen{x, y};
    client_to_screen(window, &screen);
    // The hit test takes screen coordinates and its answer picks the last message: WM_MOUSEMOVE in
    // client coordinates, or WM_NCMOUSEMOVE in screen coordinates with the hit code.
    const intptr_t hit = send_message(window, WM_NCHITTEST, 0, make_lparam(screen.x, screen.y));
    if (!is_window(window)) return 0;
    send_message(window, WM_SETCURSOR, window, make_lparam(static_cast<int32_t>(hit), WM_MOUSEMOVE));
    if (!is_window(window)) return 0;
    if (hit == HTCLIENT)
        send_message(window, WM_MOUSEMOVE, modifiers & (MK_SHIFT | MK_CONTROL | MK_LBUTTON | MK_RBUTTON | MK_MBUTTON),
                     make_lparam(x, y));
    else
        send_message(window, WM_NCMOUSEMOVE, static_cast<uintptr_t>(hit), make_lparam(screen.x, screen.y));
    return 1;
}

int32_t inject_focus(PlatformHandle window) {
    if (!is_window(window) || !takes_input(window)) return 0;
    set_focus(window);
    return 1;
}

int32_t inject_choose(PlatformHandle window, int32_t index, int32_t double_click) {
    if (!takes_input(window)) return 0;
    return control_choose_item(window, index, double_click);
}

int32_t inject_move(PlatformHandle window, int32_t x, int32_t y) {
    // The flags make set_window_pos ignore the zero size and the zero insert-after handle;
    // inject_resize does the same with the position.
    return set_window_pos(window, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int32_t inject_resize(PlatformHandle window, int32_t width, int32_t height) {
    return set_window_pos(window, 0, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void advance_clock(uint32_t milliseconds) {
    advance_virtual_clock(milliseconds);
    // A long step fires a repeating timer once, not once per interval: a timer of 100 ms set at 0
    // and a step of 1000 give one WM_TIMER, and the next is due at 1100.
    dispatch_pending_messages();
}

int32_t dispatch_pending_messages() {
    int32_t n = 0;
    QueuedMessage m;
    // Looking before removing leaves WM_QUIT pending for the outer pump.
    while (peek_message(&m, 0, PM_NOREMOVE) && m.message != WM_QUIT) {
        // The key must leave the queue before translate_message runs, because that puts WM_CHAR at
        // the front, where this removal would take it instead of the key.
        peek_message(&m, 0, PM_REMOVE);
        translate_message(&m);
        dispatch_message(&m);
        ++n;
    }
    return n;
}

void set_console_window(PlatformHandle window) { console = window; }
PlatformHandle console_window() { return console; }
