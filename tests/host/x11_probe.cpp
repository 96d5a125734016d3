// A probe of an X server for the screen tests: finds a window by its
// title, reads its pixels back, clicks into it with the XTest extension
// and closes it as a window manager does.
//
//   x11_probe find TITLE          prints "x y width height" of the window once it is shown
//   x11_probe grab TITLE FILE     writes the window's pixels as a binary PPM file
//   x11_probe click TITLE X Y [BUTTON]   presses and releases at (X, Y) of the window
//   x11_probe doubleclick TITLE X Y      two clicks there in quick succession
//   x11_probe point TITLE X Y     moves the pointer to (X, Y) of the window
//   x11_probe cursor TITLE X Y    moves the pointer there and prints the pointer
//                                 shape shown: "width height xhot yhot checksum"
//   x11_probe type TITLE TEXT     types TEXT on the keyboard (to where the focus is)
//   x11_probe key TITLE NAME      presses and releases the key of that keysym name (Down, Escape, ...)
//   x11_probe resize TITLE W H    resizes the window as a window manager does
//   x11_probe key TITLE KEYSYM    presses and releases a key (the pointer stays where it is)
//   x11_probe close TITLE         asks the window to close (WM_DELETE_WINDOW)
//   x11_probe gone TITLE          returns once no such window is shown
//
// Each command waits up to 20 seconds for its window; exit status 1 when it
// never came (or never went).
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

Display* display = nullptr;

int ignore_error(Display*, XErrorEvent*) { return 0; }

Window find_in(Window parent, const std::string& title) {
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            if (title == name) found = children[i];
            XFree(name);
        }
        if (found == 0) found = find_in(children[i], title);
    }
    if (children) XFree(children);
    return found;
}

Window wait_for(const std::string& title, bool present) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const Window w = find_in(DefaultRootWindow(display), title);
        if ((w != 0) == present) return present ? w : 1;
        if (std::chrono::steady_clock::now() > end) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    const unsigned long value = (pixel >> shift) & mask;
    return static_cast<int>(value * 255 / mask);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: x11_probe find|grab|click|point|resize|close|gone TITLE ...\n");
        return 2;
    }
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_probe: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_error);
    const std::string command = argv[1], title = argv[2];
    if (command == "gone") return wait_for(title, false) ? 0 : 1;
    const Window w = wait_for(title, true);
    if (w == 0) {
        std::fprintf(stderr, "x11_probe: no window \"%s\"\n", title.c_str());
        return 1;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, w, &attributes);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    if (command == "find") {
        std::printf("%d %d %d %d\n", x, y, attributes.width, attributes.height);
        return 0;
    }
    if (command == "grab" && argc > 3) {
        XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) return 1;
        FILE* out = std::fopen(argv[3], "wb");
        if (out == nullptr) return 1;
        std::fprintf(out, "P6\n%d %d\n255\n", attributes.width, attributes.height);
        for (int j = 0; j < attributes.height; ++j)
            for (int i = 0; i < attributes.width; ++i) {
                const unsigned long p = XGetPixel(image, i, j);
                std::fputc(channel(p, attributes.visual->red_mask), out);
                std::fputc(channel(p, attributes.visual->green_mask), out);
                std::fputc(channel(p, attributes.visual->blue_mask), out);
            }
        std::fclose(out);
        XDestroyImage(image);
        return 0;
    }
    if ((command == "click" || command == "doubleclick") && argc > 4) {
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return 2;
        const unsigned button = command == "click" && argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 1u;
        XTestFakeMotionEvent(display, DefaultScreen(display), x + std::atoi(argv[3]), y + std::atoi(argv[4]), 0);
        for (int i = command == "click" ? 1 : 2; i > 0; --i) {
            XTestFakeButtonEvent(display, button, True, 0);
            XTestFakeButtonEvent(display, button, False, 0);
        }
        XSync(display, False);
        return 0;
    }
    if (command == "key" && argc > 3) {
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[3]));
        if (code == 0) return 2;
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XSync(display, False);
        return 0;
    }
    if (command == "point" && argc > 4) {
        XTestFakeMotionEvent(display, DefaultScreen(display), x + std::atoi(argv[3]), y + std::atoi(argv[4]), 0);
        XSync(display, False);
        return 0;
    }
    if (command == "cursor" && argc > 4) {
        XTestFakeMotionEvent(display, DefaultScreen(display), x + std::atoi(argv[3]), y + std::atoi(argv[4]), 0);
        XSync(display, False);
        int event_base, error_base;
        if (!XFixesQueryExtension(display, &event_base, &error_base)) return 2;
        XFixesCursorImage* image = XFixesGetCursorImage(display);
        if (image == nullptr) return 1;
        unsigned long sum = 0;
        for (int i = 0; i < image->width * image->height; ++i) sum = sum * 31 + (image->pixels[i] & 0xFFFFFFFFu);
        std::printf("%d %d %d %d %lu\n", image->width, image->height, image->xhot, image->yhot, sum & 0xFFFFFFFFu);
        XFree(image);
        return 0;
    }
    if (command == "type" && argc > 3) {
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return 2;
        for (const char* c = argv[3]; *c != '\0'; ++c) {
            // Printable ASCII characters are their own Latin-1 keysyms.
            const KeySym symbol = *c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(*c));
            const KeyCode code = XKeysymToKeycode(display, symbol);
            if (code == 0) continue;
            const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
            const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
            if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
            XTestFakeKeyEvent(display, code, True, 0);
            XTestFakeKeyEvent(display, code, False, 0);
            if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    if (command == "key" && argc > 3) {
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return 2;
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[3]));
        if (code == 0) return 2;
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XSync(display, False);
        return 0;
    }
    if (command == "resize" && argc > 4) {
        XResizeWindow(display, w, static_cast<unsigned>(std::atoi(argv[3])), static_cast<unsigned>(std::atoi(argv[4])));
        XSync(display, False);
        return 0;
    }
    if (command == "close") {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, w, False, NoEventMask, &event);
        XSync(display, False);
        return 0;
    }
    std::fprintf(stderr, "x11_probe: unknown command %s\n", command.c_str());
    return 2;
}
