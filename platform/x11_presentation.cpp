// Presenting the window system's top-level windows on an X server.
#include "platform/x11_presentation.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <vector>

#include "core/vm/executor.h"
#include "platform/dialogs_clipboard.h"
#include "platform/frame_windows.h"
#include "platform/gdi_drawing.h"
#include "platform/nonclient_drawing.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"

namespace {

// What is shown of one top-level platform window.
enum ShownState { SHOWN_WITHDRAWN, SHOWN_MAPPED, SHOWN_ICONIC };

struct ScreenWindow {
    Window window;
    Pixmap pixmap;             // the frame's copy; also the window's background
    int32_t width, height;     // the X window's size (the client area's)
    PlatformRect rect;         // the platform rectangle last brought in line
    std::string title;
    ShownState shown;
    std::vector<uint32_t> pixels;  // the composed image's shown part as last copied
    PlatformRect area;             // the shown part of the platform window (window coordinates)
    bool copied;
    int64_t serial;                // the windows' look serial when last copied
    // Where a window manager put the window against where it was asked to:
    // measured once the window is mapped, so that moves it reports are read
    // back as the platform's positions (0, 0 without a window manager).
    int32_t offset_x, offset_y;
    bool placed;
    // The last button press, for double clicks.
    Time press_time;
    int32_t press_button, press_x, press_y;
    // The platform cursor last shown over the window.
    PlatformHandle cursor = 0;
};

Display* display = nullptr;
int screen_number = 0;
Visual* visual = nullptr;
int depth = 0;
GC copy_gc = nullptr;
Atom wm_protocols = 0, wm_delete_window = 0, net_wm_name = 0, utf8_string = 0;
// Red, green and blue masks of the visual: shift and width of each.
int32_t channel_shift[3] = {0, 0, 0}, channel_bits[3] = {0, 0, 0};
std::map<PlatformHandle, ScreenWindow> shown_windows;
// Nested presentation (a window procedure run by an X event presents): the
// outer call finishes the work.
int32_t presenting = 0;
// While X events are handled, the window procedures they reach do not talk
// to the server: every request comes from the presentation's own frames.
int32_t handling_events = 0;

// A server that goes away ends the presentation, not the session: Xlib's
// handler of a broken connection comes back to the entry point that made
// the request (only the presentation's own frames lie between), and the
// window system goes on headless. The broken connection is left as it is.
std::jmp_buf connection_lost;
bool in_connection = false;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

int connection_broken(Display*) {
    std::longjmp(connection_lost, 1);
}

// The broken connection, kept (Xlib cannot close it any more).
Display* lost_display = nullptr;

void lose_connection() {
    set_interactive_screen(0);
    lost_display = display;
    display = nullptr;
    shown_windows.clear();
    presenting = 0;
    handling_events = 0;
}

template <typename Work>
void with_connection(Work work) {
    if (display == nullptr) return;
    if (in_connection) {
        work();
        return;
    }
    in_connection = true;
    if (setjmp(connection_lost) == 0)
        work();
    else
        lose_connection();
    in_connection = false;
}

void read_mask(unsigned long mask, int32_t which) {
    int32_t shift = 0, bits = 0;
    if (mask != 0) {
        while (!(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        while (mask & 1) {
            mask >>= 1;
            ++bits;
        }
    }
    channel_shift[which] = shift;
    channel_bits[which] = bits;
}

uint32_t x_pixel(uint8_t red, uint8_t green, uint8_t blue) {
    const uint8_t value[3] = {red, green, blue};
    uint32_t pixel = 0;
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t bits = channel_bits[i];
        if (bits <= 0) continue;
        const uint32_t v = bits >= 8 ? static_cast<uint32_t>(value[i]) << (bits - 8) : value[i] >> (8 - bits);
        pixel |= v << channel_shift[i];
    }
    return pixel;
}

bool is_top_level(const FrameWindow* w) { return w != nullptr && !(w->style & WS_CHILD); }

PlatformHandle platform_window_of(Window window) {
    for (auto& [handle, shown] : shown_windows)
        if (shown.window == window) return handle;
    return 0;
}

void set_title(ScreenWindow& shown, const std::string& title) {
    XStoreName(display, shown.window, title.c_str());
    XChangeProperty(display, shown.window, net_wm_name, utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    shown.title = title;
}

void make_pixmap(ScreenWindow& shown) {
    if (shown.pixmap) XFreePixmap(display, shown.pixmap);
    shown.pixmap = XCreatePixmap(display, shown.window, static_cast<unsigned>(std::max(shown.width, 1)),
                                 static_cast<unsigned>(std::max(shown.height, 1)), static_cast<unsigned>(depth));
    // The server repaints uncovered parts from the pixmap by itself, so that
    // windows stay drawn while a long computation runs.
    XSetWindowBackgroundPixmap(display, shown.window, shown.pixmap);
    shown.copied = false;
}

void place(ScreenWindow& shown, const FrameWindow* w) {
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | USSize | PSize;
    hints.x = w->rect.left + shown.area.left;
    hints.y = w->rect.top + shown.area.top;
    hints.width = shown.width;
    hints.height = shown.height;
    XSetWMNormalHints(display, shown.window, &hints);
}

ScreenWindow& create_screen_window(PlatformHandle handle, const FrameWindow* w, const PlatformRect& area) {
    ScreenWindow& shown = shown_windows[handle];
    shown = ScreenWindow{};
    shown.area = area;
    const int32_t width = area.right - area.left, height = area.bottom - area.top;
    shown.width = width;
    shown.height = height;
    shown.rect = w->rect;
    XSetWindowAttributes attributes{};
    attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            StructureNotifyMask | FocusChangeMask;
    attributes.background_pixel = BlackPixel(display, screen_number);
    attributes.border_pixel = BlackPixel(display, screen_number);
    attributes.colormap = DefaultColormap(display, screen_number);
    // Pop-ups without a caption (drop-down lists, menus) are placed by us,
    // not by a window manager.
    attributes.override_redirect = (w->style & WS_POPUP) && (w->style & WS_CAPTION) != WS_CAPTION ? True : False;
    // The X window shows the shown area, where it lies on the platform's screen.
    shown.window = XCreateWindow(display, RootWindow(display, screen_number), w->rect.left + shown.area.left,
                                 w->rect.top + shown.area.top,
                                 static_cast<unsigned>(shown.width), static_cast<unsigned>(shown.height), 0, depth,
                                 InputOutput, visual,
                                 CWEventMask | CWBackPixel | CWBorderPixel | CWColormap | CWOverrideRedirect,
                                 &attributes);
    XSetWMProtocols(display, shown.window, &wm_delete_window, 1);
    XWMHints wm_hints{};
    wm_hints.flags = InputHint;
    wm_hints.input = True;
    XSetWMHints(display, shown.window, &wm_hints);
    place(shown, w);
    set_title(shown, w->text);
    make_pixmap(shown);
    shown.shown = SHOWN_WITHDRAWN;
    return shown;
}

void destroy_screen_window(ScreenWindow& shown) {
    if (shown.pixmap) XFreePixmap(display, shown.pixmap);
    XDestroyWindow(display, shown.window);
}

// Copies the shown part of the composed image into the pixmap and the
// window when it changed.
void copy_image(ScreenWindow& shown, const ComposedImage& image, const PlatformRect& area) {
    const int32_t width = area.right - area.left, height = area.bottom - area.top;
    if (image.width < area.right || image.height < area.bottom || width <= 0 || height <= 0) return;
    std::vector<uint32_t> part;
    std::vector<char> data;
    try {
        part.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(part.data() + static_cast<size_t>(y) * width,
                    image.pixels.data() + static_cast<size_t>(y + area.top) * image.width + area.left,
                    static_cast<size_t>(width) * sizeof(uint32_t));
    if (shown.copied && shown.pixels == part) return;
    shown.pixels.swap(part);
    shown.copied = true;
    XImage* x_image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (x_image == nullptr) return;
    try {
        data.resize(static_cast<size_t>(x_image->bytes_per_line) * static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
        XDestroyImage(x_image);
        return;
    }
    x_image->data = data.data();
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = shown.pixels.data() + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t rgb = row[x];
            const uint32_t pixel = x_pixel(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
            if (x_image->bits_per_pixel == 32)
                reinterpret_cast<uint32_t*>(x_image->data + static_cast<size_t>(y) * x_image->bytes_per_line)[x] = pixel;
            else
                XPutPixel(x_image, x, y, pixel);
        }
    }
    XPutImage(display, shown.pixmap, copy_gc, x_image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    x_image->data = nullptr;
    XDestroyImage(x_image);
    XCopyArea(display, shown.pixmap, shown.window, copy_gc, 0, 0, static_cast<unsigned>(shown.width),
              static_cast<unsigned>(shown.height), 0, 0);
}

// One platform window brought in line with its X window.
void present_window(PlatformHandle handle, const FrameWindow* w) {
    ComposedImage image;
    PlatformRect area{0, 0, 0, 0};
    auto known = shown_windows.find(handle);
    // Nothing that could change the window's look happened since it was
    // last copied: only its place and state are brought in line.
    const bool unchanged = known != shown_windows.end() && known->second.copied &&
                           known->second.serial == window_look_serial() && w->visible;
    if (unchanged) {
        area = known->second.area;
    } else if (w->visible && w->frame != nullptr) {
        compose_window(handle, &image);
        if ((w = window_record(handle)) == nullptr) return;
        area = shown_area(handle);
    }
    const int32_t width = area.right - area.left, height = area.bottom - area.top;
    auto found = shown_windows.find(handle);
    const bool wanted = w->visible && width > 0 && height > 0;
    if (found == shown_windows.end()) {
        if (!wanted) return;
        create_screen_window(handle, w, area);
        found = shown_windows.find(handle);
    }
    ScreenWindow& shown = found->second;
    shown.area = area;
    if (width <= 0 || height <= 0) {
        if (shown.shown != SHOWN_WITHDRAWN) XWithdrawWindow(display, shown.window, screen_number);
        shown.shown = SHOWN_WITHDRAWN;
        return;
    }
    if (shown.title != w->text) set_title(shown, w->text);
    const bool moved = w->rect.left != shown.rect.left || w->rect.top != shown.rect.top;
    const bool sized = width != shown.width || height != shown.height;
    if (sized) {
        shown.width = width;
        shown.height = height;
        XResizeWindow(display, shown.window, static_cast<unsigned>(shown.width), static_cast<unsigned>(shown.height));
        make_pixmap(shown);
    }
    if (moved) XMoveWindow(display, shown.window, w->rect.left + area.left, w->rect.top + area.top);
    if (moved || sized) place(shown, w);
    shown.rect = w->rect;
    if (!unchanged) {
        copy_image(shown, image, area);
        shown.serial = window_look_serial();
    }
    const ShownState state = !w->visible ? SHOWN_WITHDRAWN : w->iconic ? SHOWN_ICONIC : SHOWN_MAPPED;
    if (state != shown.shown) {
        if (state == SHOWN_MAPPED) XMapRaised(display, shown.window);
        else if (state == SHOWN_ICONIC) XIconifyWindow(display, shown.window, screen_number);
        else XWithdrawWindow(display, shown.window, screen_number);
        shown.shown = state;
    }
}

uint32_t modifiers_of(unsigned int state) {
    uint32_t modifiers = 0;
    if (state & ShiftMask) modifiers |= INJECT_SHIFT;
    if (state & ControlMask) modifiers |= INJECT_CONTROL;
    // Buttons held while the pointer moves.
    if (state & Button1Mask) modifiers |= MK_LBUTTON;
    if (state & Button2Mask) modifiers |= MK_MBUTTON;
    if (state & Button3Mask) modifiers |= MK_RBUTTON;
    return modifiers;
}

// The virtual key of a key symbol (0: none).
int32_t virtual_key(KeySym symbol) {
    if (symbol >= XK_a && symbol <= XK_z) return static_cast<int32_t>(symbol - XK_a) + 'A';
    if (symbol >= XK_A && symbol <= XK_Z) return static_cast<int32_t>(symbol - XK_A) + 'A';
    if (symbol >= XK_0 && symbol <= XK_9) return static_cast<int32_t>(symbol - XK_0) + '0';
    if (symbol >= XK_F1 && symbol <= XK_F12) return static_cast<int32_t>(symbol - XK_F1) + VK_F1;
    switch (symbol) {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: return VK_TAB;
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return ' ';
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_End: return VK_END;
    case XK_Home: return VK_HOME;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_Delete: return VK_DELETE;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    default: return 0;
    }
}

void key_pressed(PlatformHandle top, XKeyEvent* event) {
    char text[8] = {0};
    KeySym symbol = NoSymbol;
    const int n = XLookupString(event, text, sizeof text, &symbol, nullptr);
    uint32_t character = n == 1 ? static_cast<unsigned char>(text[0]) : 0;
    if (character == '\n') character = '\r';
    int32_t key = virtual_key(symbol);
    if (key == 0 && character >= 0x20 && character < 0x7F) key = virtual_key_of_character(character);
    if (key == 0) return;
    // Keys go to the focus window when it lies in this top-level.
    PlatformHandle target = top;
    for (PlatformHandle f = get_focus(); f != 0; f = get_parent(f)) {
        if (f == top) {
            target = get_focus();
            break;
        }
        const FrameWindow* w = window_record(f);
        if (w == nullptr || !(w->style & WS_CHILD)) break;
    }
    inject_key(target, key, character, 1, modifiers_of(event->state));
}

void button_event(PlatformHandle top, ScreenWindow& shown, XButtonEvent* event, bool down) {
    int32_t button;
    switch (event->button) {
    case Button1: button = BUTTON_LEFT; break;
    case Button2: button = BUTTON_MIDDLE; break;
    case Button3: button = BUTTON_RIGHT; break;
    default: return;   // the wheel
    }
    // The X window shows the platform window from its shown area on.
    const int32_t x = event->x + shown.area.left, y = event->y + shown.area.top;
    uint32_t modifiers = modifiers_of(event->state);
    if (down) {
        const bool again = event->time - shown.press_time < 500 && button == shown.press_button &&
                           std::abs(x - shown.press_x) <= 4 && std::abs(y - shown.press_y) <= 4;
        shown.press_time = again ? 0 : event->time;
        shown.press_button = button;
        shown.press_x = x;
        shown.press_y = y;
        int32_t tx = x, ty = y;
        const FrameWindow* w = window_record(window_at(top, &tx, &ty));
        if (again && button == BUTTON_LEFT && w != nullptr && w->window_class != nullptr &&
            (w->window_class->style & CS_DBLCLKS))
            modifiers |= INJECT_DOUBLE;
        inject_window_button(top, x, y, button, 1, modifiers);
    } else {
        inject_window_button(top, x, y, button, 0, modifiers);
    }
}

void root_position(const ScreenWindow& shown, int32_t* x, int32_t* y) {
    int root_x = 0, root_y = 0;
    Window child;
    XTranslateCoordinates(display, shown.window, RootWindow(display, screen_number), 0, 0, &root_x, &root_y, &child);
    *x = root_x;
    *y = root_y;
}

void measure_placement(ScreenWindow& shown) {
    int32_t x = 0, y = 0;
    root_position(shown, &x, &y);
    shown.offset_x = x - shown.rect.left;
    shown.offset_y = y - shown.rect.top;
    shown.placed = true;
}

// The user moved or resized the X window: the platform window follows. The
// window's geometry now is asked for, since the event may be an old one of
// a change the platform has since overtaken.
void configured(PlatformHandle top, ScreenWindow& shown) {
    FrameWindow* w = window_record(top);
    if (w == nullptr) return;
    Window root;
    int x, y;
    unsigned int width, height, border, bits;
    if (!XGetGeometry(display, shown.window, &root, &x, &y, &width, &height, &border, &bits)) return;
    if (static_cast<int32_t>(width) != shown.width || static_cast<int32_t>(height) != shown.height) {
        const PlatformRect area = shown_area(top);
        const int32_t outer_width = w->rect.right - w->rect.left - (area.right - area.left) + static_cast<int32_t>(width);
        const int32_t outer_height = w->rect.bottom - w->rect.top - (area.bottom - area.top) + static_cast<int32_t>(height);
        shown.width = static_cast<int32_t>(width);
        shown.height = static_cast<int32_t>(height);
        make_pixmap(shown);
        inject_resize(top, outer_width, outer_height);
    }
    if ((w = window_record(top)) == nullptr) return;
    if (shown.placed) {
        int32_t root_x = 0, root_y = 0;
        root_position(shown, &root_x, &root_y);
        root_x -= shown.offset_x;
        root_y -= shown.offset_y;
        if (root_x != w->rect.left || root_y != w->rect.top) inject_move(top, root_x, root_y);
    }
    if ((w = window_record(top)) != nullptr) shown.rect = w->rect;
}

// The X pointer shape over a shown window follows the platform's cursor,
// which the window set as the pointer moved over it: the arrow is the
// screen's own pointer, the others glyphs of the cursor font.
void show_cursor(ScreenWindow& shown) {
    const PlatformHandle cursor = get_cursor();
    if (cursor == shown.cursor) return;
    shown.cursor = cursor;
    const int32_t resource = cursor_resource(cursor);
    unsigned glyph = 0;
    if (resource == IDC_CROSS) glyph = XC_crosshair;
    else if (resource == IDC_WAIT) glyph = XC_watch;
    else if (resource >= CURSOR_FONT_BASE && resource < CURSOR_FONT_BASE + XC_num_glyphs) glyph = resource - CURSOR_FONT_BASE;
    else {
        XUndefineCursor(display, shown.window);
        return;
    }
    // The window keeps the shape after the cursor is freed.
    const Cursor shape = XCreateFontCursor(display, glyph);
    XDefineCursor(display, shown.window, shape);
    XFreeCursor(display, shape);
}

void handle_event(XEvent* event) {
    const PlatformHandle top = platform_window_of(event->xany.window);
    if (top == 0) return;
    ScreenWindow& shown = shown_windows[top];
    switch (event->type) {
    case Expose:
        if (event->xexpose.count == 0)
            XCopyArea(display, shown.pixmap, shown.window, copy_gc, 0, 0, static_cast<unsigned>(shown.width),
                      static_cast<unsigned>(shown.height), 0, 0);
        break;
    case KeyPress: key_pressed(top, &event->xkey); break;
    case ButtonPress: button_event(top, shown, &event->xbutton, true); break;
    case ButtonRelease: button_event(top, shown, &event->xbutton, false); break;
    case MotionNotify: {
        // Only the latest position of a run of motion counts.
        XEvent later;
        while (XCheckTypedWindowEvent(display, shown.window, MotionNotify, &later)) *event = later;
        inject_window_pointer(top, event->xmotion.x + shown.area.left, event->xmotion.y + shown.area.top,
                              modifiers_of(event->xmotion.state));
        show_cursor(shown);
        break;
    }
    case ConfigureNotify: {
        XEvent later;
        while (XCheckTypedWindowEvent(display, shown.window, ConfigureNotify, &later)) {
        }
        configured(top, shown);
        break;
    }
    case FocusIn:
        if (event->xfocus.mode == NotifyNormal || event->xfocus.mode == NotifyWhileGrabbed) {
            // The focus stays on a child of this window that has it.
            const PlatformHandle focus = get_focus();
            bool inside = false;
            for (PlatformHandle f = focus; f != 0 && !inside; f = get_parent(f)) inside = f == top;
            if (!inside) inject_focus(top);
        }
        break;
    case UnmapNotify:
        // Iconified by the window manager.
        if (shown.shown == SHOWN_MAPPED && !event->xunmap.send_event) {
            shown.shown = SHOWN_ICONIC;
            inject_system_command(top, SC_MINIMIZE);
        }
        break;
    case MapNotify:
        if (!shown.placed) measure_placement(shown);
        if (shown.shown == SHOWN_ICONIC) {
            shown.shown = SHOWN_MAPPED;
            inject_system_command(top, SC_RESTORE);
        }
        break;
    case ClientMessage:
        if (event->xclient.message_type == wm_protocols &&
            static_cast<Atom>(event->xclient.data.l[0]) == wm_delete_window)
            inject_close(top);
        break;
    default: break;
    }
}

int64_t now_milliseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

namespace {

// While a program runs, the windows are answered and redrawn at its
// statement markers ten times a second: a ticker thread asks the executor
// for the service, which then runs on the interpreter's own thread.
std::atomic<bool> ticking{false};

// X's events taken in and presented, and the window messages they posted
// (a close, a resize) handled.
void serve_running_program() {
    service_presentation();
    dispatch_pending_messages();
}

void start_statement_ticks() {
    set_statement_service(serve_running_program);
    if (ticking.exchange(true)) return;
    std::thread([] {
        while (ticking.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (ticking.load()) request_statement_service();
        }
    }).detach();
}

void stop_statement_ticks() {
    ticking.store(false);
    set_statement_service(nullptr);
}

}  // namespace

int32_t presentation_start() {
    if (display != nullptr) return 1;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return 0;
    display = XOpenDisplay(name);
    if (display == nullptr) return 0;
    screen_number = DefaultScreen(display);
    visual = DefaultVisual(display, screen_number);
    depth = DefaultDepth(display, screen_number);
    if (visual->c_class != TrueColor && visual->c_class != DirectColor) {
        // Frames are shown through their palettes as true colours.
        XCloseDisplay(display);
        display = nullptr;
        return 0;
    }
    read_mask(visual->red_mask, 0);
    read_mask(visual->green_mask, 1);
    read_mask(visual->blue_mask, 2);
    XSetErrorHandler(ignore_x_error);
    XSetIOErrorHandler(connection_broken);
    copy_gc = XCreateGC(display, RootWindow(display, screen_number), 0, nullptr);
    wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    utf8_string = XInternAtom(display, "UTF8_STRING", False);
    // The screen's facts are the display's.
    display_facts.width = DisplayWidth(display, screen_number);
    display_facts.height = DisplayHeight(display, screen_number);
    display_facts.width_mm = DisplayWidthMM(display, screen_number);
    display_facts.height_mm = DisplayHeightMM(display, screen_number);
    start_statement_ticks();
    // A person at the screen answers boxes and menus nothing scripted answers.
    set_interactive_screen(1);
    return 1;
}

void presentation_stop() {
    stop_statement_ticks();
    set_interactive_screen(0);
    with_connection([] {
        for (auto& [handle, shown] : shown_windows) destroy_screen_window(shown);
        shown_windows.clear();
        XFreeGC(display, copy_gc);
        XCloseDisplay(display);
        display = nullptr;
    });
}

int32_t presentation_active() { return display != nullptr ? 1 : 0; }

int32_t presentation_fd() { return display != nullptr ? ConnectionNumber(display) : -1; }

namespace {

// Events are being handled, and no modal loop started by one of them is
// waiting for more.
bool inside_event() { return handling_events > modal_loop_depth(); }

void present_all() {
    if (presenting || inside_event()) return;
    ++presenting;
    const std::vector<PlatformHandle> tops = top_level_windows();
    for (PlatformHandle handle : tops) {
        const FrameWindow* w = window_record(handle);
        if (is_top_level(w)) present_window(handle, w);
    }
    // Windows that are gone (or became children).
    for (auto it = shown_windows.begin(); it != shown_windows.end();) {
        if (!is_top_level(window_record(it->first))) {
            destroy_screen_window(it->second);
            it = shown_windows.erase(it);
        } else {
            ++it;
        }
    }
    XFlush(display);
    --presenting;
}

}  // namespace

void present_windows() { with_connection(present_all); }

void service_presentation() {
    if (inside_event()) return;
    with_connection([] {
        do {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                ++handling_events;
                handle_event(&event);
                --handling_events;
            }
            present_all();
            // Events read in meanwhile would not wake a wait on the connection.
        } while (XEventsQueued(display, QueuedAlready) > 0);
    });
}

int32_t presentation_wait(int32_t fd, int32_t milliseconds) {
    const int64_t end = milliseconds >= 0 ? now_milliseconds() + milliseconds : -1;
    for (;;) {
        service_presentation();
        pollfd fds[2];
        int n = 0;
        if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
        const int x_fd = inside_event() ? -1 : presentation_fd();
        if (x_fd >= 0) fds[n++] = pollfd{x_fd, POLLIN, 0};
        int32_t wait = -1;
        if (end >= 0) wait = static_cast<int32_t>(std::max<int64_t>(end - now_milliseconds(), 0));
        if (n == 0) {
            if (wait > 0) poll(nullptr, 0, wait);
            return 0;
        }
        const int ready = poll(fds, static_cast<nfds_t>(n), wait);
        if (ready < 0 && errno != EINTR) return fd >= 0 ? 1 : 0;
        if (fd >= 0 && ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            // What the screen sent before the input is handled before it.
            if (x_fd >= 0 && fds[n - 1].revents) service_presentation();
            return 1;
        }
        if (ready < 0) return 0;   // a signal: the caller looks at it
        if (end >= 0 && now_milliseconds() >= end) {
            service_presentation();
            return 0;
        }
    }
}

int32_t presentation_wait_event(int32_t milliseconds) {
    service_presentation();
    // A modal loop run from inside an event handler waits on the screen too.
    const int x_fd = inside_event() ? -1 : presentation_fd();
    if (x_fd < 0) {
        poll(nullptr, 0, milliseconds);
        return 0;
    }
    pollfd screen{x_fd, POLLIN, 0};
    const int ready = poll(&screen, 1, milliseconds);
    if (ready <= 0) return 0;
    service_presentation();
    return 1;
}
