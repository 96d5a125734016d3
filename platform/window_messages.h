// Group C of the headless window system: message codes, sending and
// posting, the message queue and its pump, timers and the clock. One
// thread; a sent message runs the procedure at once (nested), a posted one
// waits in the queue until it is peeked and dispatched.
#pragma once

#include <cstdint>

#include "platform/frame_windows.h"

// Window messages (the platform's values).
enum WindowMessage : uint32_t {
    WM_NULL = 0x00, WM_CREATE = 0x01, WM_DESTROY = 0x02, WM_MOVE = 0x03, WM_SIZE = 0x05, WM_ACTIVATE = 0x06,
    WM_SETFOCUS = 0x07, WM_KILLFOCUS = 0x08, WM_ENABLE = 0x0A, WM_SETREDRAW = 0x0B, WM_SETTEXT = 0x0C,
    WM_GETTEXT = 0x0D, WM_GETTEXTLENGTH = 0x0E, WM_PAINT = 0x0F, WM_CLOSE = 0x10, WM_QUIT = 0x12,
    WM_ERASEBKGND = 0x14, WM_SHOWWINDOW = 0x18, WM_SETCURSOR = 0x20, WM_GETMINMAXINFO = 0x24,
    WM_DRAWITEM = 0x2B, WM_SETFONT = 0x30, WM_GETFONT = 0x31, WM_WINDOWPOSCHANGING = 0x46,
    WM_NCHITTEST = 0x84, WM_NCPAINT = 0x85, WM_NCMOUSEMOVE = 0xA0, WM_NCLBUTTONDOWN = 0xA1,
    WM_NCLBUTTONUP = 0xA2, WM_KEYDOWN = 0x100, WM_KEYUP = 0x101, WM_CHAR = 0x102,
    WM_INITDIALOG = 0x110, WM_COMMAND = 0x111, WM_SYSCOMMAND = 0x112, WM_TIMER = 0x113, WM_HSCROLL = 0x114,
    WM_VSCROLL = 0x115, WM_INITMENUPOPUP = 0x117, WM_CTLCOLOREDIT = 0x133, WM_CTLCOLORSTATIC = 0x138,
    WM_MOUSEMOVE = 0x200, WM_LBUTTONDOWN = 0x201, WM_LBUTTONUP = 0x202, WM_LBUTTONDBLCLK = 0x203,
    WM_RBUTTONDOWN = 0x204, WM_RBUTTONUP = 0x205, WM_MBUTTONDOWN = 0x207, WM_MBUTTONUP = 0x208,
    WM_CUT = 0x300, WM_COPY = 0x301, WM_PASTE = 0x302, WM_CLEAR = 0x303, WM_QUERYNEWPALETTE = 0x30F,
    WM_PALETTECHANGED = 0x311, WM_USER = 0x400,
};
// WM_SIZE kinds, WM_ACTIVATE states, WM_SYSCOMMAND commands, hit-test codes.
enum SizeKind : int32_t { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
enum ActivateState : int32_t { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };
enum SystemCommand : uint32_t { SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030,
                                SC_CLOSE = 0xF060, SC_RESTORE = 0xF120 };
enum HitTest : int32_t { HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2, HTSYSMENU = 3, HTMENU = 5, HTHSCROLL = 6,
                         HTVSCROLL = 7, HTBORDER = 18, HTCLOSE = 20 };
// Modifier bits of the pointer messages' first parameter.
constexpr uint32_t MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10;
// Virtual keys.
enum VirtualKey : int32_t { VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
                            VK_ESCAPE = 0x1B, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
                            VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_DELETE = 0x2E,
                            VK_F1 = 0x70, VK_F4 = 0x73, VK_F12 = 0x7B };
// Scroll codes of WM_HSCROLL / WM_VSCROLL.
enum ScrollCode : int32_t { SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
                            SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8 };

constexpr uintptr_t make_wparam(uint32_t low, uint32_t high) { return (low & 0xFFFFu) | ((high & 0xFFFFu) << 16); }
constexpr intptr_t make_lparam(int32_t low, int32_t high) {
    return static_cast<intptr_t>(static_cast<uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr int32_t low_word(uintptr_t value) { return static_cast<int32_t>(value & 0xFFFFu); }
constexpr int32_t high_word(uintptr_t value) { return static_cast<int32_t>((value >> 16) & 0xFFFFu); }
constexpr int32_t signed_low(intptr_t value) { return static_cast<int16_t>(value & 0xFFFF); }
constexpr int32_t signed_high(intptr_t value) { return static_cast<int16_t>((value >> 16) & 0xFFFF); }

struct QueuedMessage {
    PlatformHandle window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    uint32_t time;
};

// Calls the window's procedure at once; 0 for a window that is gone.
intptr_t send_message(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Appends to the queue; 0 when the window is not 0 and not a window.
int32_t post_message(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Asks the pump to end: WM_QUIT with the code comes once the queue is empty.
void post_quit_message(int32_t code);
// Whether a quit was asked for in this run (it stays asked for), and its code.
int32_t quit_requested();
int32_t quit_code();

enum PeekFlags : uint32_t { PM_NOREMOVE = 0, PM_REMOVE = 1 };
// The first queued message (of the window, or of any window when 0); due
// timers are turned into WM_TIMER first. 0 when none.
int32_t peek_message(QueuedMessage* message, PlatformHandle window, uint32_t flags);
// Waits for something to happen: runs the clock on to the next timer, or
// calls the idle hook. 1 when something may have arrived, 0 when nothing
// ever can (no timer, no hook, or the hook said so).
int32_t wait_message();
// WM_KEYDOWN of a key with a character posts WM_CHAR after it (the
// character rides in bits 32 to 63 of the key's second parameter).
int32_t translate_message(const QueuedMessage* message);
// WM_TIMER with a timer procedure calls it; anything else goes to the
// window's procedure.
intptr_t dispatch_message(const QueuedMessage* message);
// Messages waiting (tests).
int32_t queued_message_count();
// The depth of nested sends and dispatches.
int32_t message_nesting_depth();

// Timers: (window, id) names one; a timer procedure receives (window,
// WM_TIMER, id, time). set_timer returns the id (or a new one for window 0),
// 0 when told to fail.
typedef void (*TimerProcedure)(PlatformHandle window, uint32_t message, uintptr_t id, uint32_t time);
uintptr_t set_timer(PlatformHandle window, uintptr_t id, uint32_t milliseconds, TimerProcedure procedure);
int32_t kill_timer(PlatformHandle window, uintptr_t id);
int32_t timer_count();
// Makes the next n set_timer calls fail (tests).
void fail_next_timers(int32_t n);

// The clock: virtual by default (advanced by waits and advance_clock), or
// the real monotonic clock.
uint32_t tick_count();
void sleep_milliseconds(uint32_t milliseconds);
void use_real_clock(int32_t real);
// Runs the virtual clock on (a real clock is not moved).
void advance_virtual_clock(uint32_t milliseconds);
// Milliseconds until the next timer is due, -1 when there is none.
int32_t milliseconds_to_next_timer();

// The idle hook: called by wait_message when no timer is due; it waits for
// outside input (at most the time given, -1 without limit) and answers 1
// when it handled something or may again, 0 when no input can ever come.
typedef int32_t (*IdleHook)(int32_t wait_milliseconds);
IdleHook set_idle_hook(IdleHook hook);

// Whether anything can still arrive: a queued message, a timer, an idle
// hook or a quit waiting.
int32_t input_can_arrive();

// Beeps (recorded; the host may make them heard).
typedef void (*BeepSink)(uint32_t type);
int32_t message_beep(uint32_t type);
int32_t beep_count();
BeepSink set_beep_sink(BeepSink sink);

// Modal loops (dialog boxes, message boxes and menus on a screen) mark
// themselves while they run, so that a screen's events keep coming in even
// when the loop was started by one of them.
void enter_modal_loop();
void leave_modal_loop();
int32_t modal_loop_depth();
// Runs a modal loop: dispatches what comes until *done is set, nothing can
// come any more, or a quit is asked for.
void run_modal_loop(const int32_t* done, PlatformHandle while_window);

// Forgets queued messages and timers of a window that goes (frame_windows).
void forget_window_messages(PlatformHandle window);
