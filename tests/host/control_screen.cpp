// A window holding every kind of standard control and a menu bar, shown on
// the X server DISPLAY names, for the screen test: it prints where each
// control lies in the X window ("at NAME X Y W H"), then every
// notification its controls and menus send ("command ID CODE", "scroll
// CODE"); the line "dump FILE" on standard input writes the window's
// composed image (the part the X window shows) as a binary PPM file.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstring>
#include <string>

#include "platform/dialogs_clipboard.h"
#include "platform/fonts_text.h"
#include "platform/frame_windows.h"
#include "platform/menus.h"
#include "platform/nonclient_drawing.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"
#include "platform/x11_presentation.h"

namespace {

// Handle of the window under test, set in main. It stays 0 while create_window runs, so what uses
// it (dump, report, report_popups) has to come after that call.
PlatformHandle top = 0;

// Notifications are printed here and then passed on to def_window_proc through the breaks. Each
// line is flushed at once, because standard output into a pipe is block-buffered and a reader
// waiting for the line would otherwise not get it.
intptr_t test_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case WM_COMMAND:
        std::printf("command %d %d\n", low_word(wparam), high_word(wparam));
        std::fflush(stdout);
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        std::printf("scroll %d\n", low_word(wparam));
        std::fflush(stdout);
        break;
    // Answers for the owner-drawn button: lparam carries the address of the drawing request. The
    // fill uses palette entry 249 while the item is selected and 250 otherwise, so a dump can tell
    // the two states apart. Returning 1 keeps the message from def_window_proc.
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<DrawItemStruct*>(lparam);
        const PlatformHandle brush = create_solid_brush(palette_index(item->item_state & ODS_SELECTED ? 249 : 250));
        fill_rect(item->dc, item->item_rect.left, item->item_rect.top, item->item_rect.right, item->item_rect.bottom, brush);
        delete_object(brush);
        return 1;
    }
    // Returns without def_window_proc, so closing only posts the quit message and main's loop does
    // the ending.
    case WM_CLOSE: post_quit_message(0); return 0;
    default: break;
    }
    return def_window_proc(window, message, wparam, lparam);
}

void dump(const char* path) {
    ComposedImage image;
    compose_window(top, &image);
    const PlatformRect area = shown_area(top);
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return;
    std::fprintf(out, "P6\n%d %d\n255\n", area.right - area.left, area.bottom - area.top);
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x) {
            // The area's coordinates index the composed image directly, so the row stride is the
            // image's width, not the area's: with a width of 420, pixel (5, 2) is element 2 * 420
            // + 5 = 845. Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; 0xFF8040
            // is written as 255, 128, 64.
            const uint32_t p = image.pixels[static_cast<size_t>(y) * image.width + x];
            std::fputc((p >> 16) & 0xFF, out);
            std::fputc((p >> 8) & 0xFF, out);
            std::fputc(p & 0xFF, out);
        }
    std::fclose(out);
    // Printed only after the file is closed, so whoever waits for this line finds the whole image.
    std::printf("dumped\n");
    std::fflush(stdout);
}

// Input not yet ended by a newline. A command may arrive in pieces, such as "dum" and then "p
// a.ppm", and is kept here between calls of idle.
std::string pending;

// Says once when a pop-up (a dropped list, a menu) is on the screen.
void report_popups() {
    // Handles stay in this list for the life of the process, so a pop-up that is hidden and shown
    // again is not reported twice. One that is still invisible is skipped without being recorded
    // and gets its line once it shows.
    static std::vector<PlatformHandle> seen;
    for (PlatformHandle t : top_level_windows()) {
        const FrameWindow* w = window_record(t);
        if (w == nullptr || !w->visible || !(w->style & WS_POPUP) || t == top) continue;
        if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        seen.push_back(t);
        // Presenting comes before the line is printed, so the X window is up to date when the
        // reader acts on it.
        present_windows();
        std::printf("popup %s\n", w->class_name);
        std::fflush(stdout);
    }
}

// Runs as the idle hook. A negative wait would mean no limit; it becomes 200 milliseconds, so that
// the hook returns and pop-ups are looked for again.
int32_t idle(int32_t wait) {
    report_popups();
    if (presentation_wait(0, wait < 0 ? 200 : wait)) {
        char buffer[512];
        const ssize_t n = read(0, buffer, sizeof buffer);
        // End of input or a read error quits the program, so it does not outlive the test that
        // feeds it.
        if (n <= 0) {
            post_quit_message(0);
            return 1;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t nl;
        // One read can bring several commands; each complete line is taken off the front and any
        // rest waits for more input.
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // Matches only at the start of the line; the prefix is five characters long, so the
            // file name starts at offset 5.
            if (line.rfind("dump ", 0) == 0) dump(line.c_str() + 5);
            if (line == "quit") post_quit_message(0);
        }
    }
    return 1;
}

// Turns screen coordinates into coordinates of the X window by taking off the top window's origin
// and the offset of its shown area. A left edge of 60 with the window at 40 and the area starting
// at 4 gives 16.
void report(const char* name, PlatformHandle window) {
    PlatformRect r, t;
    get_window_rect(window, &r);
    get_window_rect(top, &t);
    const PlatformRect area = shown_area(top);
    std::printf("at %s %d %d %d %d\n", name, r.left - t.left - area.left, r.top - t.top - area.top, r.right - r.left,
                r.bottom - r.top);
}

}  // namespace

int main() {
    hws_init(nullptr);
    use_real_clock(1);
    if (!presentation_start()) {
        std::printf("no screen\n");
        return 2;
    }
    register_class(WindowClass{"ScreenTest", 0, test_proc, 0, 0, 0, sys_colour_brush(COLOR_BTNFACE)});
    const PlatformHandle bar = create_menu();
    const PlatformHandle file = create_popup_menu();
    append_menu(file, MF_STRING, 601, "&Open");
    append_menu(file, MF_SEPARATOR, 0, nullptr);
    append_menu(file, MF_STRING, 602, "&Quit");
    append_menu(bar, MF_POPUP, file, "&File");
    append_menu(bar, MF_STRING, 603, "&Help");
    // For this top-level window the argument after the parent carries the menu bar; for the
    // children made below, the same place carries the control's id.
    top = create_window(0, "ScreenTest", "Controls", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420, 320, 0,
                        static_cast<int32_t>(bar), nullptr);
    auto make = [](const char* cls, const char* text, uint32_t style, int32_t x, int32_t y, int32_t w, int32_t h,
                   int32_t id) {
        return create_window(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, top, id, nullptr);
    };
    const PlatformHandle push = make("BUTTON", "Push", BS_PUSHBUTTON, 10, 10, 90, 26, 101);
    const PlatformHandle check = make("BUTTON", "Check", BS_AUTOCHECKBOX, 110, 10, 100, 24, 102);
    const PlatformHandle radio = make("BUTTON", "Radio", BS_AUTORADIOBUTTON, 220, 10, 90, 24, 103);
    const PlatformHandle owner = make("BUTTON", "", BS_OWNERDRAW, 320, 10, 70, 26, 109);
    make("STATIC", "A label", SS_LEFT, 10, 50, 120, 20, 104);
    const PlatformHandle edit = make("EDIT", "", WS_BORDER, 140, 50, 120, 24, 105);
    const PlatformHandle list = make("LISTBOX", "", LBS_NOTIFY | WS_BORDER | WS_VSCROLL, 10, 80, 120, 90, 106);
    for (const char* item : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"})
        send_message(list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(item));
    const PlatformHandle combo = make("COMBOBOX", "", CBS_DROPDOWNLIST, 140, 80, 120, 120, 107);
    for (const char* item : {"red", "green", "blue"}) send_message(combo, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(item));
    send_message(combo, CB_SETCURSEL, 0, 0);
    const PlatformHandle scroll = make("SCROLLBAR", "", SBS_HORZ, 10, 190, 200, 16, 108);
    set_scroll_range(scroll, SB_CTL, 0, 100, 1);
    report("push", push);
    report("check", check);
    report("radio", radio);
    report("owner", owner);
    report("edit", edit);
    report("list", list);
    report("combo", combo);
    report("scroll", scroll);
    std::printf("item %d\n", static_cast<int>(send_message(list, LB_GETITEMHEIGHT, 0, 0)));
    const PlatformRect area = shown_area(top);
    PlatformRect title;
    // The point {-1, n} picks item n of the bar rather than a position. The rectangle comes back
    // relative to the window, so only the area's offset is taken off, unlike in report.
    menu_bar_item_at(top, PlatformPoint{-1, 0}, &title);
    std::printf("at File %d %d %d %d\n", title.left - area.left, title.top - area.top, title.right - title.left,
                title.bottom - title.top);
    menu_bar_item_at(top, PlatformPoint{-1, 1}, &title);
    std::printf("at Help %d %d %d %d\n", title.left - area.left, title.top - area.top, title.right - title.left,
                title.bottom - title.top);
    std::printf("menu row %d\n", font_metrics(0).height + 4);
    // Hooked only after the positions are printed, so no "popup" line can come between them.
    set_idle_hook(idle);
    present_windows();
    std::printf("ready\n");
    std::fflush(stdout);
    while (!quit_requested()) {
        QueuedMessage m;
        while (peek_message(&m, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) break;
            translate_message(&m);
            dispatch_message(&m);
        }
        present_windows();
        // Leaves before wait_message, which would otherwise wait for input after the quit has
        // already been taken from the queue.
        if (quit_requested()) break;
        wait_message();
    }
    presentation_stop();
    return 0;
}
