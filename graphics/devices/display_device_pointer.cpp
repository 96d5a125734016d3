// The pointer over the display device's graphics windows.
#include "graphics/devices/display_device_pointer.h"

#include <time.h>

#include <map>

#include "core/session/signals.h"
#include "graphics/devices/display_device.h"
#include "platform/dialogs_clipboard.h"
#include "platform/frame_windows.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"
#include "platform/x11_presentation.h"

namespace {

// Button bits as the cursor builtin reports them.
constexpr int32_t LEFT_BIT = 1, MIDDLE_BIT = 2, RIGHT_BIT = 4;

// What one window's messages have added up to so far. The three counters only count up, so a
// reader can copy them, wait, and tell from a difference that something happened, even if the
// button is up again by then.
struct PointerState {
    WindowProcedure previous;
    int32_t x, y;            // device units
    int32_t buttons;         // down now
    int32_t last_pressed;    // the button of the latest press
    uint32_t presses, releases, changes;
};

// An entry lives from follow_graphics_pointer until the window's WM_DESTROY. Dispatching messages
// can therefore remove it, and code that dispatches must look it up again.
std::map<PlatformHandle, PointerState> pointers;
// The pointer's shape over graphics windows (0: the window system's arrow).
PlatformHandle graphics_cursor = 0;

void moved_to(PlatformHandle window, PointerState& state, intptr_t lparam) {
    const PixelFrame* frame = window_frame(window);
    state.x = signed_low(lparam);
    // Messages count rows from the top, device units from the bottom: in a frame 512 high, row 0
    // becomes 511 and row 511 becomes 0.
    state.y = frame != nullptr ? frame->height - 1 - signed_high(lparam) : signed_high(lparam);
}

intptr_t pointer_procedure(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    auto found = pointers.find(window);
    if (found == pointers.end()) return def_window_proc(window, message, wparam, lparam);
    PointerState& state = found->second;
    // Copied out because WM_DESTROY erases the entry that state refers to and still has to forward
    // the message.
    const WindowProcedure previous = state.previous;
    int32_t down = 0, up = 0;
    switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: down = LEFT_BIT; break;
    case WM_MBUTTONDOWN: down = MIDDLE_BIT; break;
    case WM_RBUTTONDOWN: down = RIGHT_BIT; break;
    case WM_LBUTTONUP: up = LEFT_BIT; break;
    case WM_MBUTTONUP: up = MIDDLE_BIT; break;
    case WM_RBUTTONUP: up = RIGHT_BIT; break;
    case WM_MOUSEMOVE:
        moved_to(window, state, lparam);
        ++state.changes;
        break;
    case WM_SETCURSOR:
        if (low_word(static_cast<uintptr_t>(lparam)) == HTCLIENT) {
            set_cursor(graphics_cursor != 0 ? graphics_cursor : load_cursor(IDC_ARROW));
            return 1;
        }
        break;
    case WM_DESTROY: {
        pointers.erase(found);
        return call_window_proc(previous, window, message, wparam, lparam);
    }
    default: break;
    }
    // A left press sets buttons to 1 and raises presses and changes by one; its release clears the
    // bit and raises releases and changes, leaving last_pressed at 1.
    if (down | up) {
        moved_to(window, state, lparam);
        if (down) {
            state.buttons |= down;
            state.last_pressed = down;
            ++state.presses;
        } else {
            state.buttons &= ~up;
            ++state.releases;
        }
        ++state.changes;
    }
    return call_window_proc(previous, window, message, wparam, lparam);
}

}  // namespace

void follow_graphics_pointer(PlatformHandle window) {
    if (!is_window(window)) return;
    PointerState state{};
    // set_window_long returns the procedure being replaced, which is kept for forwarding. Call
    // this once for a window: a second call would save pointer_procedure as its own predecessor
    // and forwarding would never end.
    state.previous = reinterpret_cast<WindowProcedure>(set_window_long(window, GWL_WNDPROC, 0));
    set_window_long(window, GWL_WNDPROC, reinterpret_cast<intptr_t>(pointer_procedure));
    pointers[window] = state;
}

void set_graphics_cursor_shape(PlatformHandle cursor) { graphics_cursor = cursor; }

PlatformHandle graphics_cursor_shape() { return graphics_cursor; }

// Moves the stored position without touching the counters, so it does not end a wait for a change.
void set_graphics_pointer(PlatformHandle window, int32_t x, int32_t y) {
    auto found = pointers.find(window);
    if (found == pointers.end()) return;
    found->second.x = x;
    found->second.y = y;
}

void read_graphics_pointer(PlatformHandle window, int32_t mode, CursorState* state) {
    auto found = pointers.find(window);
    if (found == pointers.end()) {
        *state = CursorState{0, 0, 0};
        return;
    }
    // Counts at entry. The waiting modes compare against these, so a press made before the call
    // does not satisfy mode 3.
    const uint32_t presses = found->second.presses, releases = found->second.releases,
                   changes = found->second.changes;
    auto done = [&](const PointerState& p) {
        switch (mode) {
        case 7: return p.buttons != 0 || p.presses != presses;
        case 3: return p.presses != presses;
        case 8: return p.releases != releases;
        case 2: return p.changes != changes;
        default: return true;
        }
    };
    if (presentation_active() && !done(found->second)) {
        // The user answers through the screen: the pointer is not held by
        // the busy state meanwhile.
        const PlatformHandle captured = get_capture();
        if (captured != 0) release_capture();
        for (;;) {
            dispatch_pending_messages();
            // The dispatch may have destroyed the window and erased its entry, so the old iterator
            // cannot be reused.
            found = pointers.find(window);
            if (found == pointers.end() || done(found->second) || poll_interrupt(0)) break;
            presentation_wait(-1, 100);
        }
        if (captured != 0 && is_window(captured)) set_capture(captured);
        follow_current_window_size();
        if (found == pointers.end()) {
            *state = CursorState{0, 0, 0};
            return;
        }
    }
    const PointerState& p = found->second;
    int32_t button = p.buttons;
    // A quick click may be down and up again within one dispatch, leaving buttons at 0; the press
    // is then reported from last_pressed.
    if (mode == 3 && p.presses != presses) button = p.last_pressed;
    if (mode == 8 && p.releases != releases) button = 0;
    *state = CursorState{p.x, p.y, button};
}

int32_t display_deferred_update() {
    present_windows();
    return 0;
}

void display_flush() { present_windows(); }

void display_drew() {
    if (!presentation_active()) return;
    static int64_t last = 0;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Whole milliseconds: 12 s and 345678901 ns give 12345. The monotonic clock keeps the interval
    // right when the time of day is changed.
    const int64_t now = static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    if (now - last < 100) return;
    last = now;
    present_windows();
}
