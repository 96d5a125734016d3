// What the window system draws: text in the layer's own metrics, the
// background erased before painting, children composed into their top
// level's image (clipped to their parents, in z-order), memory that follows
// what is visible, and the non-client area.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialog_boxes.h"
#include "platform/dialogs_clipboard.h"
#include "platform/fonts_text.h"
#include "platform/frame_windows.h"
#include "platform/gdi_drawing.h"
#include "platform/menus.h"
#include "platform/nonclient_drawing.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"

namespace {

// Windows of a class that fills its client area with the brush its user
// data names when painted.
intptr_t filling_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // After filling, the message still goes on to the default procedure, so its usual handling of
    // a paint runs as well.
    if (message == WM_PAINT) {
        const PlatformHandle brush = static_cast<PlatformHandle>(get_window_long(window, GWL_USERDATA));
        // A window without user data paints nothing itself and shows what its class brush erased;
        // the top levels in these tests rely on that.
        if (brush != 0) {
            PlatformRect r;
            get_client_rect(window, &r);
            const PlatformHandle dc = get_dc(window);
            fill_rect(dc, 0, 0, r.right, r.bottom, brush);
            release_dc(window, dc);
        }
    }
    return def_window_proc(window, message, wparam, lparam);
}

// Keeps a list of the top levels and brushes that a test makes and releases them when it ends.
// Children are not listed, because they are destroyed with their top level.
class WindowDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        static bool once = false;
        if (!once) {
            once = true;
            // Registered in capitals and created as "Filling": class names are matched without
            // regard to case.
            register_class(WindowClass{"FILLING", 0, filling_proc, 0, 0, 0, sys_colour_brush(COLOR_BTNFACE)});
        }
    }
    void TearDown() override {
        // Windows go before brushes, since a window still alive could be asked to paint with a
        // brush already deleted. A test may have destroyed some of them itself, hence the check.
        for (PlatformHandle w : made)
            if (is_window(w)) destroy_window(w);
        for (PlatformHandle b : brushes) delete_object(b);
    }
    // The default style has neither border nor caption, so client, window and store coordinates
    // coincide and `at` can index the store directly.
    PlatformHandle top(int32_t width, int32_t height, uint32_t style = WS_POPUP | WS_VISIBLE) {
        const PlatformHandle w = create_window(0, "Filling", "top", style, 0, 0, width, height, 0, 0, nullptr);
        made.push_back(w);
        return w;
    }
    PlatformHandle child(PlatformHandle parent, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t index) {
        const PlatformHandle c =
            create_window(0, "Filling", "", WS_CHILD | WS_VISIBLE, x, y, w, h, parent, 0, nullptr);
        const PlatformHandle brush = create_solid_brush(palette_index(index));
        brushes.push_back(brush);
        // The brush is attached after the window exists, so its colour is sure to show once the
        // next paint has run; tests update the top level before they read pixels.
        set_window_long(c, GWL_USERDATA, static_cast<intptr_t>(brush));
        return c;
    }
    // The palette index a top level's store holds at a client point.
    static int32_t at(PlatformHandle top, int32_t x, int32_t y) {
        const PixelFrame* f = window_frame(top);
        return f->pixels[static_cast<size_t>(y) * f->width + x];
    }
    std::vector<PlatformHandle> made, brushes;
};

// Counts the pixels of one palette index in a half-open rectangle. The bounds are cut to the
// frame, so a caller may name an area larger than the image.
int32_t inked(const PixelFrame* f, int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t ink) {
    int32_t n = 0;
    for (int32_t y = std::max(top, 0); y < std::min(bottom, f->height); ++y)
        for (int32_t x = std::max(left, 0); x < std::min(right, f->width); ++x)
            n += f->pixels[static_cast<size_t>(y) * f->width + x] == ink;
    return n;
}

TEST_F(WindowDrawing, TextIsDrawnInTheMeasuredCellsWithTheDcColoursAndModes) {
    const PlatformHandle w = create_window(0, "BARE", "", WS_VISIBLE, 0, 0, 200, 60, 0, 0, nullptr);
    made.push_back(w);
    const PlatformHandle dc = get_dc(w);
    const PixelFrame* f = window_frame(w);
    int32_t width = 0, height = 0;
    get_text_extent(dc, "Hello", 5, &width, &height);
    TextMetrics m;
    get_text_metrics(dc, &m);
    EXPECT_EQ(height, m.height);
    // Transparent: only ink, in the text colour, inside the measured box.
    set_bk_mode(dc, TRANSPARENT);
    set_text_colour(dc, palette_index(9));
    text_out(dc, 10, 5, "Hello", 5);
    EXPECT_GT(inked(f, 10, 5, 10 + width, 5 + height, 9), 10);
    // The count over the whole frame equals the count in the measured box, which proves that no
    // ink fell outside it.
    EXPECT_EQ(inked(f, 0, 0, 200, 60, 9), inked(f, 10, 5, 10 + width, 5 + height, 9));
    EXPECT_EQ(inked(f, 10, 5, 10 + width, 5 + height, 255), 0);
    // Opaque: the cells are filled with the background colour first.
    set_bk_mode(dc, OPAQUE);
    set_bk_colour(dc, palette_index(7));
    text_out(dc, 10, 30, "Hello", 5);
    const int32_t ink = inked(f, 10, 30, 10 + width, 30 + height, 9);
    // Ink and background together make up the full box, so in opaque mode no pixel keeps its old
    // value.
    EXPECT_EQ(ink + inked(f, 10, 30, 10 + width, 30 + height, 7), width * height);
    // A blank has no ink; wide letters are wider.
    EXPECT_EQ(font_glyph(0, ' '), nullptr);
    EXPECT_GT(font_text_width(0, "W", 1), font_text_width(0, "i", 1));
    release_dc(w, dc);
}

TEST_F(WindowDrawing, DrawTextAlignsBreaksClipsAndUnderlinesItsPrefix) {
    const PlatformHandle w = create_window(0, "BARE", "", WS_VISIBLE, 0, 0, 300, 120, 0, 0, nullptr);
    made.push_back(w);
    const PlatformHandle dc = get_dc(w);
    const PixelFrame* f = window_frame(w);
    set_bk_mode(dc, TRANSPARENT);
    set_text_colour(dc, palette_index(3));
    TextMetrics m;
    get_text_metrics(dc, &m);
    // A length of -1 means that the text runs to its terminating zero.
    const int32_t wide = font_text_width(0, "right", -1);
    struct Case {
        uint32_t flags;
        int32_t ink_left, ink_right;   // where the ink must lie
    } cases[] = {
        {DT_LEFT | DT_SINGLELINE, 0, wide},
        {DT_RIGHT | DT_SINGLELINE, 300 - wide, 300},
        {DT_CENTER | DT_SINGLELINE, (300 - wide) / 2, (300 + wide) / 2 + 1},
    };
    for (const Case& c : cases) {
        // Wipes the previous case's text, which would otherwise be counted with this one's.
        fill_rect(dc, 0, 0, 300, 120, get_stock_object(BLACK_BRUSH));
        PlatformRect r{0, 0, 300, 20};
        draw_text(dc, "right", -1, &r, c.flags);
        // Alignment is checked by comparing counts: the ink in the expected strip must equal the
        // ink in the whole image. The centred strip is one pixel wider, to allow for the halving
        // of an odd remainder.
        const int32_t all = inked(f, 0, 0, 300, 120, 3);
        EXPECT_GT(all, 0) << c.flags;
        EXPECT_EQ(inked(f, c.ink_left, 0, c.ink_right, m.height, 3), all) << c.flags;
    }
    // Line ends and word breaks make lines; the height counts them.
    PlatformRect calc{0, 0, font_text_width(0, "one two", -1) + 2, 0};
    // The rectangle has room for "one two" and two pixels more, so "three" has to wrap. With
    // DT_CALCRECT the text is measured and not drawn.
    EXPECT_EQ(draw_text(dc, "one two three", -1, &calc, DT_WORDBREAK | DT_CALCRECT), 2 * m.height);
    PlatformRect lines{0, 0, 300, 120};
    // A carriage return with its line feed counts as one line end, a line feed alone as another,
    // which makes three lines.
    EXPECT_EQ(draw_text(dc, "a\r\nb\nc", -1, &lines, DT_LEFT), 3 * m.height);
    // Clipped to the rectangle unless told not to be.
    fill_rect(dc, 0, 0, 300, 120, get_stock_object(BLACK_BRUSH));
    PlatformRect narrow{0, 0, 5, 20};
    draw_text(dc, "WWWW", -1, &narrow, DT_SINGLELINE);
    EXPECT_EQ(inked(f, 5, 0, 300, 120, 3), 0);
    EXPECT_GT(inked(f, 0, 0, 5, 20, 3), 0);
    // "&F" underlines F (a row of ink under its cell), "&&" is one "&".
    fill_rect(dc, 0, 0, 300, 120, get_stock_object(BLACK_BRUSH));
    PlatformRect prefix{0, 0, 300, 40};
    draw_text(dc, "&File", -1, &prefix, DT_SINGLELINE);
    const int32_t fw = font_text_width(0, "F", 1);
    // Looks at a single row of pixels, just under the baseline, which must be inked over the full
    // width of the F.
    EXPECT_EQ(inked(f, 0, m.ascent + 1, fw, m.ascent + 2, 3), fw);
    PlatformRect amp{0, 0, 0, 0};
    draw_text(dc, "a&&b", -1, &amp, DT_SINGLELINE | DT_CALCRECT);
    // The measured width has one ampersand in it, so the doubled one was reduced before measuring
    // and not just when drawing.
    EXPECT_EQ(amp.right, font_text_width(0, "a&b", -1));
    release_dc(w, dc);
}

TEST_F(WindowDrawing, UpdatesEraseWithTheClassBrushAndChildrenComposeInZOrderClippedToTheirParents) {
    const PlatformHandle t = top(100, 80);
    // The class brush erases before the window paints itself.
    update_window(t);
    const uint8_t face = system_palette_index(hws_sys_colour(COLOR_BTNFACE));
    EXPECT_EQ(at(t, 50, 40), face);
    // A child at (10, 10) and a higher sibling overlapping it, and a
    // grandchild that reaches past its parent.
    const PlatformHandle low = child(t, 10, 10, 40, 30, 21);
    // In the top level's coordinates low covers (10, 10) to (50, 40) and high (30, 20) to (70,
    // 50). Inner starts at (40, 30) and would reach (90, 80), but is cut off at low's edge. The
    // points checked below are chosen from these rectangles.
    const PlatformHandle high = child(t, 30, 20, 40, 30, 22);
    set_window_pos(high, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const PlatformHandle inner = child(low, 30, 20, 50, 50, 23);
    invalidate_tree(t);
    update_window(t);
    EXPECT_EQ(at(t, 12, 12), 21);   // the low child alone
    EXPECT_EQ(at(t, 45, 25), 22);   // the higher sibling covers the low one and its child
    EXPECT_EQ(at(t, 42, 32), 22);
    EXPECT_EQ(at(t, 65, 45), 22);
    EXPECT_EQ(at(t, 5, 5), face);   // the top level's own part
    // The grandchild shows only inside its parent (which ends at 50, 40).
    const PlatformHandle dc = get_dc(inner);
    fill_rect(dc, 0, 0, 50, 50, get_stock_object(BLACK_BRUSH));
    release_dc(inner, dc);
    // The point (72, 52) is within inner's full size but outside its parent and the sibling, so
    // the black fill must not have reached it.
    EXPECT_EQ(at(t, 72, 52), face);
    // Drawing into the low child never reaches the sibling above it.
    const PlatformHandle low_dc = get_dc(low);
    fill_rect(low_dc, 0, 0, 40, 30, get_stock_object(WHITE_BRUSH));
    release_dc(low, low_dc);
    EXPECT_EQ(at(t, 45, 25), 22);
    // The same fill did reach low's uncovered part: a white brush writes index 255.
    EXPECT_EQ(at(t, 12, 12), 255);
    // Raised above its sibling, the low child shows there once repainted.
    set_window_pos(low, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    update_window(t);
    // The point (35, 25) is shared by both siblings and lies left of inner, so 21 can come from
    // low alone.
    EXPECT_EQ(at(t, 35, 25), 21);
    // Hidden, its area is the parent's again.
    show_window(low, SW_HIDE);
    update_window(t);
    EXPECT_EQ(at(t, 12, 12), face);
    // The composed image is the store seen through the system palette.
    ComposedImage image;
    ASSERT_TRUE(compose_window(t, &image));
    ASSERT_EQ(image.width, 100);
    uint8_t r, g, b;
    system_palette_entry(22, &r, &g, &b);
    // The composed image holds colours packed as red, green and blue, eight bits each. The point
    // (65, 45) belongs to high, so it shows what the system palette has at 22.
    EXPECT_EQ(image.pixels[static_cast<size_t>(45) * 100 + 65], (uint32_t{r} << 16) | (uint32_t{g} << 8) | b);
}

TEST_F(WindowDrawing, AHugeScrolledChildCostsOnlyWhatIsVisible) {
    const PlatformHandle t = top(400, 300);
    update_window(t);
    // Heap bytes in use, as glibc reports them. The reading is taken after the top level has been
    // painted, so its own store does not count towards the child's cost.
    const size_t before = mallinfo2().uordblks;
    const PlatformHandle huge = child(t, 0, 0, 30000, 30000, 40);
    update_window(t);
    // Scrolled: its content moved up and left under the top level.
    set_window_pos(huge, 0, -15000, -15000, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    update_window(t);
    const size_t after = mallinfo2().uordblks;
    // The frame still gives the full logical size but has no pixels. At one byte each, a 30000 x
    // 30000 store would take 900 million bytes; the test allows 64 KiB.
    EXPECT_EQ(window_frame(huge)->width, 30000);
    EXPECT_EQ(window_frame(huge)->pixels, nullptr);
    EXPECT_LT(after - before, size_t{64} * 1024) << "bytes for the child: " << after - before;
    EXPECT_EQ(at(t, 399, 299), 40);
    // What is drawn far outside the visible part costs nothing and lands nowhere.
    const PlatformHandle dc = get_dc(huge);
    fill_rect(dc, 0, 0, 100, 100, get_stock_object(WHITE_BRUSH));
    // Reading a point that is not visible gives -1. Pixel (15000, 15000) of the child is the top
    // level's corner and still has its brush's 40, so the white fill at the child's own origin did
    // not land there.
    EXPECT_EQ(get_pixel(dc, 50, 50), -1);
    EXPECT_EQ(get_pixel(dc, 15000, 15000), 40);
    release_dc(huge, dc);
}

TEST_F(WindowDrawing, TheNonClientAreaIsDrawnAndHitTestedAndItsMenuAndBarsTakeClicks) {
    // Static so that the lambda below can use it without a capture, which a window procedure does
    // not allow.
    static std::vector<std::pair<uint32_t, uintptr_t>> heard;
    heard.clear();
    register_class(WindowClass{"NCRECORD", 0,
                               [](PlatformHandle h, uint32_t m, uintptr_t a, intptr_t b) -> intptr_t {
                                   if (m == WM_COMMAND || m == WM_VSCROLL) heard.emplace_back(m, a);
                                   return def_window_proc(h, m, a, b);
                               },
                               0, 0, 0, sys_colour_brush(COLOR_WINDOW)});
    const PlatformHandle bar = create_menu();
    append_menu(bar, MF_STRING, 501, "&Go");
    const PlatformHandle sub = create_popup_menu();
    append_menu(sub, MF_STRING, 502, "Open");
    append_menu(bar, MF_POPUP, sub, "&File");
    const PlatformHandle w = create_window(0, "NcRecord", "Title", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 0, 0,
                                           240, 160, 0, static_cast<int32_t>(bar), nullptr);
    made.push_back(w);
    // The parts of the layout are given in window coordinates, the same ones that the hit test and
    // the injected buttons take.
    const NonClientLayout l = nonclient_layout(w);
    set_active_window(w);
    ComposedImage image;
    ASSERT_TRUE(compose_window(w, &image));
    // The caption is the active caption colour with the title's ink on it.
    uint8_t r, g, b;
    system_palette_entry(system_palette_index(hws_sys_colour(COLOR_ACTIVECAPTION)), &r, &g, &b);
    const uint32_t caption = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
    int32_t caption_pixels = 0, other = 0;
    // Scans the start of the caption, where the title is. Both counts must be above zero: caption
    // colour alone would mean a missing title, other colours alone a wrong background.
    for (int32_t x = l.caption.left; x < l.caption.left + 60; ++x)
        for (int32_t y = l.caption.top; y < l.caption.bottom; ++y) {
            const uint32_t p = image.pixels[static_cast<size_t>(y) * image.width + x];
            (p == caption ? caption_pixels : other)++;
        }
    EXPECT_GT(caption_pixels, 0);
    EXPECT_GT(other, 0);
    // Hit codes of each part.
    EXPECT_EQ(nonclient_hit(w, PlatformPoint{l.caption.left + 5, l.caption.top + 3}), HTCAPTION);
    EXPECT_EQ(nonclient_hit(w, PlatformPoint{l.menu_bar.left + 3, l.menu_bar.top + 3}), HTMENU);
    EXPECT_EQ(nonclient_hit(w, PlatformPoint{l.vertical_bar.left + 2, l.vertical_bar.top + 30}), HTVSCROLL);
    EXPECT_EQ(nonclient_hit(w, PlatformPoint{l.client.left + 2, l.client.top + 2}), HTCLIENT);
    // A click on a command title sends it; one on a pull-down title opens
    // it (answered by the responder here); the bar's arrow scrolls.
    PlatformRect go, file;
    // With x = -1 the y value is an item's index instead of a point. The call is used here to
    // fetch the rectangles of "&Go" and "&File".
    ASSERT_EQ(menu_bar_item_at(w, PlatformPoint{-1, 0}, &go), 0);
    ASSERT_EQ(menu_bar_item_at(w, PlatformPoint{-1, 1}, &file), 1);
    inject_window_button(w, go.left + 2, go.top + 2, BUTTON_LEFT, 1, 0);
    // The answer must be queued before the click, because opening the pull-down waits for a choice
    // inside the injected button press.
    respond(RESPOND_POPUP_MENU, 502);
    inject_window_button(w, file.left + 2, file.top + 2, BUTTON_LEFT, 1, 0);
    inject_window_button(w, l.vertical_bar.left + 2, l.vertical_bar.bottom - 2, BUTTON_LEFT, 1, 0);
    // The bar's arrow sends two messages, the line step and then the end of scrolling, although no
    // release is injected.
    const std::vector<std::pair<uint32_t, uintptr_t>> want = {
        {WM_COMMAND, 501}, {WM_COMMAND, 502}, {WM_VSCROLL, SB_LINEDOWN}, {WM_VSCROLL, SB_ENDSCROLL}};
    EXPECT_EQ(heard, want);
    // The X window shows what lies below the caption, inside the frame.
    const PlatformRect area = shown_area(w);
    EXPECT_EQ(area.top, l.caption.bottom);
    EXPECT_EQ(area.left, l.frame_x);
}

}  // namespace

namespace {

// The indices of a control's client area, read through its DC.
std::vector<uint8_t> control_pixels(PlatformHandle control, int32_t* width, int32_t* height) {
    // Reads through the control's own DC into a tightly packed buffer: the client width is also
    // the length of a row, which `count_colour` relies on.
    PlatformRect r;
    get_client_rect(control, &r);
    *width = r.right;
    *height = r.bottom;
    std::vector<uint8_t> pixels(static_cast<size_t>(r.right) * r.bottom);
    const PlatformHandle dc = get_dc(control);
    get_frame_bits(dc, 0, 0, r.right, r.bottom, pixels.data(), r.right);
    release_dc(control, dc);
    return pixels;
}

// Compares palette indices, so the system colour is first turned into its index. The default area
// is larger than the controls here and is cut to the client size.
int32_t count_colour(PlatformHandle control, int32_t colour, PlatformRect area = PlatformRect{0, 0, 10000, 10000}) {
    int32_t width, height;
    const std::vector<uint8_t> pixels = control_pixels(control, &width, &height);
    const uint8_t index = system_palette_index(hws_sys_colour(colour));
    int32_t n = 0;
    for (int32_t y = std::max(0, area.top); y < std::min(height, area.bottom); ++y)
        for (int32_t x = std::max(0, area.left); x < std::min(width, area.right); ++x)
            n += pixels[static_cast<size_t>(y) * width + x] == index;
    return n;
}

// What the parent window hears, as pairs of control and code, oldest first. It is shared between
// tests and emptied by the fixture.
std::vector<std::pair<PlatformHandle, uint32_t>> notifications;

intptr_t listening_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_COMMAND) notifications.emplace_back(static_cast<PlatformHandle>(lparam), high_word(wparam));
    // Scroll codes are moved up by 0x10000, out of the range of the 16-bit command codes, so a
    // line step cannot be mistaken for a button or list notification.
    if (message == WM_HSCROLL || message == WM_VSCROLL)
        notifications.emplace_back(static_cast<PlatformHandle>(lparam), 0x10000u + low_word(wparam));
    return def_window_proc(window, message, wparam, lparam);
}

// One plain parent whose procedure records what its controls report. Destroying it in TearDown
// also removes the controls that a test leaves behind.
class ControlDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        static bool once = false;
        if (!once) {
            once = true;
            register_class(WindowClass{"LISTENING", 0, listening_proc, 0, 0, 0, sys_colour_brush(COLOR_BTNFACE)});
        }
        notifications.clear();
        parent = create_window(0, "Listening", "controls", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, 0, 0, nullptr);
    }
    void TearDown() override { destroy_window(parent); }
    // Controls are put at the same place, (10, 10), with the same identifier, so a test that goes
    // through several destroys one before it makes the next.
    PlatformHandle control(const char* cls, uint32_t style, const char* text, int32_t w = 120, int32_t h = 24) {
        return create_window(0, cls, text, WS_CHILD | WS_VISIBLE | style, 10, 10, w, h, parent, 5, nullptr);
    }
    // State changes are checked after a full repaint, so the tests pin down how a state looks and
    // not how little is redrawn.
    void paint() {
        invalidate_tree(parent);
        update_window(parent);
    }
    PlatformHandle parent = 0;
};

TEST_F(ControlDrawing, EachControlKindShowsItsState) {
    // A checked box has ink inside its box; an unchecked one has none.
    const PlatformHandle box = control("BUTTON", BS_AUTOCHECKBOX, "Check");
    // The inner part of the check box, without its outline, so that an unchecked box counts zero
    // there.
    const PlatformRect inside{2, 7, 11, 17};
    paint();
    EXPECT_EQ(count_colour(box, COLOR_BTNTEXT, inside), 0);
    inject_click(box, 3, 12, BUTTON_LEFT, 0);
    paint();
    EXPECT_EQ(send_message(box, BM_GETCHECK, 0, 0), 1);
    EXPECT_GT(count_colour(box, COLOR_BTNTEXT, inside), 8);
    EXPECT_EQ(notifications.back().second, BN_CLICKED);
    destroy_window(box);

    // A radio button's dot.
    const PlatformHandle radio = control("BUTTON", BS_AUTORADIOBUTTON, "Radio");
    paint();
    // The radio button's ring may already have ink within this rectangle, so the dot is proved by
    // an increase and not by a count above zero.
    const int32_t empty = count_colour(radio, COLOR_BTNTEXT, inside);
    send_message(radio, BM_SETCHECK, 1, 0);
    paint();
    EXPECT_GT(count_colour(radio, COLOR_BTNTEXT, inside), empty);
    destroy_window(radio);

    // Disabled text is dimmed: grey ink, no black.
    const PlatformHandle label = control("STATIC", SS_LEFT, "Dimmed");
    paint();
    EXPECT_GT(count_colour(label, COLOR_BTNTEXT), 10);
    enable_window(label, 0);
    paint();
    EXPECT_EQ(count_colour(label, COLOR_BTNTEXT), 0);
    EXPECT_GT(count_colour(label, COLOR_GRAYTEXT), 10);
    destroy_window(label);

    // The focused push button shows its focus frame; pressed, its face sinks.
    const PlatformHandle push = control("BUTTON", BS_PUSHBUTTON, "Push", 80, 30);
    paint();
    int32_t w, h;
    // The unfocused, unpressed look serves as the reference for both comparisons below.
    const std::vector<uint8_t> plain = control_pixels(push, &w, &h);
    set_focus(push);
    paint();
    const std::vector<uint8_t> with_focus = control_pixels(push, &w, &h);
    EXPECT_NE(plain, with_focus);
    // The focus frame is drawn by inverting: on its line at (3, 3) an index n becomes 255 - n.
    EXPECT_EQ(with_focus[static_cast<size_t>(3) * w + 3], 255 - plain[static_cast<size_t>(3) * w + 3]);
    // The focus is taken away before the button is pressed, so that the difference from the plain
    // look comes from the pressed state and not from the frame.
    set_focus(0);
    send_message(push, BM_SETSTATE, 1, 0);
    paint();
    EXPECT_NE(control_pixels(push, &w, &h), plain);
    destroy_window(push);

    // The default button has a dark outline.
    const PlatformHandle def = control("BUTTON", BS_DEFPUSHBUTTON, "OK", 80, 30);
    paint();
    // The top row of pixels is 80 wide and must be in the frame colour from end to end.
    EXPECT_EQ(count_colour(def, COLOR_WINDOWFRAME, PlatformRect{0, 0, 80, 1}), 80);
    destroy_window(def);

    // The caret sits after the typed text, the selection is highlighted.
    const PlatformHandle edit = control("EDIT", WS_BORDER, "");
    set_focus(edit);
    inject_text(edit, "abc");
    paint();
    TextMetrics tm = font_metrics(0);
    const int32_t caret_x = 2 + font_text_width(0, "abc", 3);
    // The caret is a column one pixel wide and one text line high, two pixels in from the left
    // plus the width of "abc". The count must match exactly.
    EXPECT_EQ(count_colour(edit, COLOR_WINDOWTEXT, PlatformRect{caret_x, 0, caret_x + 1, 100}), tm.height);
    send_message(edit, EM_SETSEL, 0, 2);
    paint();
    // The letters take up part of the highlighted area, so more than half of it is enough.
    EXPECT_GT(count_colour(edit, COLOR_HIGHLIGHT), font_text_width(0, "ab", 2) * tm.height / 2);
    destroy_window(edit);

    // The selected row of a list box is highlighted, and it scrolls.
    const PlatformHandle list = control("LISTBOX", LBS_NOTIFY, "", 120, 100);
    for (const char* item : {"one", "two", "three", "four", "five", "six", "seven", "eight"})
        send_message(list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(item));
    const int32_t ih = static_cast<int32_t>(send_message(list, LB_GETITEMHEIGHT, 0, 0));
    // Two pixels into the second row, which has index 1.
    inject_click(list, 5, ih + 2, BUTTON_LEFT, 0);
    paint();
    EXPECT_EQ(send_message(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(notifications.back(), std::make_pair(list, LBN_SELCHANGE));
    EXPECT_GT(count_colour(list, COLOR_HIGHLIGHT, PlatformRect{0, ih, 120, 2 * ih}), 100);
    EXPECT_EQ(count_colour(list, COLOR_HIGHLIGHT, PlatformRect{0, 0, 120, ih}), 0);
    // Once row 1 is at the top, the highlight must be found in the first row's place, although the
    // selection itself has not changed.
    send_message(list, LB_SETTOPINDEX, 1, 0);
    paint();
    EXPECT_GT(count_colour(list, COLOR_HIGHLIGHT, PlatformRect{0, 0, 120, ih}), 100);
    destroy_window(list);

    // A scroll bar's thumb follows its position; a click on its arrow and on
    // its track scroll, a drag of the thumb tracks.
    const PlatformHandle bar = control("SCROLLBAR", SBS_HORZ, "", 200, 16);
    set_scroll_range(bar, SB_CTL, 0, 100, 1);
    paint();
    const std::vector<uint8_t> at_start = control_pixels(bar, &w, &h);
    set_scroll_pos(bar, SB_CTL, 100, 1);
    paint();
    EXPECT_NE(control_pixels(bar, &w, &h), at_start);
    notifications.clear();
    // At x = 195 the click hits the right arrow. At x = 30 it hits the track before the thumb,
    // which stands at the far end since the position was set to 100, so it pages up.
    inject_click(bar, 195, 8, BUTTON_LEFT, 0);
    inject_click(bar, 30, 8, BUTTON_LEFT, 0);
    const std::vector<std::pair<PlatformHandle, uint32_t>> scrolled = {
        {bar, 0x10000u + SB_LINEDOWN}, {bar, 0x10000u + SB_ENDSCROLL}, {bar, 0x10000u + SB_PAGEUP},
        {bar, 0x10000u + SB_ENDSCROLL}};
    EXPECT_EQ(notifications, scrolled);
    destroy_window(bar);

    // A combo box shows its choice; a click drops its list, whose click
    // chooses.
    const PlatformHandle combo = control("COMBOBOX", CBS_DROPDOWNLIST, "", 120, 100);
    send_message(combo, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>("red"));
    send_message(combo, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>("green"));
    paint();
    // The arrow may use the same colour as the text, so the chosen item is recognised by more ink
    // than before.
    const int32_t blank = count_colour(combo, COLOR_WINDOWTEXT);
    send_message(combo, CB_SETCURSEL, 0, 0);
    paint();
    EXPECT_GT(count_colour(combo, COLOR_WINDOWTEXT), blank);
    notifications.clear();
    inject_click(combo, 110, 8, BUTTON_LEFT, 0);
    ASSERT_EQ(send_message(combo, CB_GETDROPPEDSTATE, 0, 0), 1);
    PlatformHandle dropped = 0;
    // The dropped list is a top-level window of its own and not a child of the combo box, so it is
    // found by its class name among the top levels.
    for (PlatformHandle t : top_level_windows())
        if (std::strcmp(window_record(t)->class_name, "ComboLBox") == 0) dropped = t;
    ASSERT_NE(dropped, 0u);
    ComposedImage image;
    ASSERT_TRUE(compose_window(dropped, &image));
    // A click two pixels into the second row chooses "green", index 1. The list window is
    // destroyed by the choice, so its handle must not be used afterwards.
    inject_click(dropped, 5, static_cast<int32_t>(send_message(combo, CB_GETITEMHEIGHT, 0, 0)) + 2, BUTTON_LEFT, 0);
    EXPECT_EQ(send_message(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(send_message(combo, CB_GETDROPPEDSTATE, 0, 0), 0);
    EXPECT_FALSE(is_window(dropped));
    EXPECT_EQ(notifications.back(), std::make_pair(combo, CBN_SELENDOK));
    destroy_window(combo);
}

}  // namespace

namespace {

// A person at the screen, played by the idle hook: each time the modal
// loop waits, the next step acts on the box or menu that is up.
std::vector<std::function<void()>> steps;
// Assigning a new list of steps does not reset this, so a test that plays a second scene sets it
// back to 0; otherwise the new steps would be skipped.
size_t next_step = 0;

// The index moves on before the step runs. That matters when a step opens another box: the inner
// modal loop calls this hook again and must get the following step, not the same one.
int32_t play_person(int32_t) {
    if (next_step < steps.size()) steps[next_step++]();
    return 1;
}

// Returns the first visible top level of the class, or 0 when there is none; the tests also use
// the 0 to check that a box has gone.
PlatformHandle shown_of_class(const char* cls) {
    for (PlatformHandle t : top_level_windows())
        if (std::strcmp(window_record(t)->class_name, cls) == 0 && is_visible(t)) return t;
    return 0;
}

// Lets dialogs and menus wait for input as they would in front of a person, with `play_person` as
// that person. Scripted answers would win over the screen, so leftovers are cleared first. The
// previous hook and the non-interactive state are put back afterwards.
class ScreenAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        clear_responses();
        set_interactive_screen(1);
        previous = set_idle_hook(play_person);
        steps.clear();
        next_step = 0;
    }
    void TearDown() override {
        set_interactive_screen(0);
        set_idle_hook(previous);
    }
    IdleHook previous = nullptr;
};

TEST_F(ScreenAnswers, MessageBoxesAreAnsweredByClicksAndKeys) {
    ComposedImage image;
    steps = {[&] {
        const PlatformHandle box = shown_of_class("#32770");
        ASSERT_NE(box, 0u);
        // The picture has to be taken while the box is up: `message_box` returns after it has
        // closed, and then there is nothing left to compose.
        compose_window(box, &image);
        inject_click(child_by_id(box, IDNO), 3, 3, BUTTON_LEFT, 0);
    }};
    // This call blocks in its own loop, and the step above runs inside it.
    EXPECT_EQ(message_box(0, "Save the changes?", "Closing", MB_YESNO), IDNO);
    EXPECT_EQ(shown_of_class("#32770"), 0u);
    // The box showed its text: black ink on the face.
    uint8_t r, g, b;
    system_palette_entry(system_palette_index(hws_sys_colour(COLOR_BTNTEXT)), &r, &g, &b);
    int32_t ink = 0;
    for (uint32_t p : image.pixels) ink += p == ((uint32_t{r} << 16) | (uint32_t{g} << 8) | b);
    EXPECT_GT(ink, 50);
    // Escape cancels; Enter presses the focused (default) button.
    steps = {[] { inject_key(get_focus(), VK_ESCAPE, 0, 1, 0); }};
    next_step = 0;
    EXPECT_EQ(message_box(0, "Go on?", "", MB_OKCANCEL), IDCANCEL);
    steps = {[] { inject_key(get_focus(), VK_RETURN, '\r', 1, 0); }};
    next_step = 0;
    // The second button is made the default, so Enter gives IDCANCEL. With the first as default
    // the answer would be IDOK, which shows that the flag was followed.
    EXPECT_EQ(message_box(0, "Go on?", "", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    // A scripted answer still comes first.
    respond(RESPOND_MESSAGE_BOX, IDYES);
    // The steps are used up by now, so the answer can come from the queued response alone.
    EXPECT_EQ(message_box(0, "Sure?", "", MB_YESNO), IDYES);
}

TEST_F(ScreenAnswers, FileDialogsListTheDirectoryAndTakeAName) {
    // `mkdtemp` replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/oriel-file-dialog-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    for (const char* name : {"/a.txt", "/b.dat"}) std::fclose(std::fopen((dir + name).c_str(), "w"));
    mkdir((dir + "/sub").c_str(), 0700);
    std::vector<std::string> listed;
    steps = {
        [&] {
            // The first step reads the list and then tries the missing name. The second one finds
            // the dialog still open, which shows that the name was refused.
            const PlatformHandle box = shown_of_class("#32770");
            ASSERT_NE(box, 0u);
            const PlatformHandle list = child_by_id(box, 1120);
            char text[64];
            for (intptr_t i = 0; i < send_message(list, LB_GETCOUNT, 0, 0); ++i) {
                send_message(list, LB_GETTEXT, static_cast<uintptr_t>(i), reinterpret_cast<intptr_t>(text));
                listed.push_back(text);
            }
            // A name that does not exist is refused by an open dialog.
            set_window_text(child_by_id(box, 1152), "missing.txt");
            inject_click(child_by_id(box, IDOK), 3, 3, BUTTON_LEFT, 0);
        },
        [&] {
            const PlatformHandle box = shown_of_class("#32770");
            ASSERT_NE(box, 0u);
            set_window_text(child_by_id(box, 1152), "a.txt");
            inject_click(child_by_id(box, IDOK), 3, 3, BUTTON_LEFT, 0);
        },
    };
    FileDialogRequest request{0, "Read", "Text|*.txt", dir, "", OFN_FILEMUSTEXIST, "", 0};
    ASSERT_EQ(get_open_file_name(&request), 1);
    EXPECT_EQ(request.path, dir + "/a.txt");
    // The offset is where the file's own name starts in the path: the directory's length plus one
    // for the slash.
    EXPECT_EQ(request.file_offset, static_cast<int32_t>(dir.size() + 1));
    // Directories are listed with a slash at the end and ahead of the files. "b.dat" is absent
    // because the filter asks for *.txt.
    EXPECT_EQ(listed, (std::vector<std::string>{"../", "sub/", "a.txt"}));
    // Cancelled, the dialog gives nothing and no error.
    steps = {[] { inject_click(child_by_id(shown_of_class("#32770"), IDCANCEL), 3, 3, BUTTON_LEFT, 0); }};
    next_step = 0;
    FileDialogRequest save{0, "", "", dir, "", 0, "", 0};
    EXPECT_EQ(get_save_file_name(&save), 0);
    // Both a cancel and a failure make the call return 0; the error value of 0 tells that this was
    // a cancel.
    EXPECT_EQ(comm_dlg_extended_error(), 0);
    // `rmdir` removes a directory only if it is empty, so the files and the subdirectory go first.
    std::remove((dir + "/a.txt").c_str());
    std::remove((dir + "/b.dat").c_str());
    rmdir((dir + "/sub").c_str());
    rmdir(dir.c_str());
}

// The print dialog shows the settings it is given and hands back new ones
// with what the person chose; copies outside 1 .. 999 are refused with a
// box and the dialog stays.
TEST_F(ScreenAnswers, ThePrintDialogShowsAndTakesTheSettings) {
    // Two copies, orientation 1, 300 dots per inch, and a 210 x 297 mm sheet, which the dialog
    // should recognise as A4.
    const PrinterDeviceMode given{2, 1, 300, 210, 297};
    // The settings travel in a movable global block. It has to be locked to get at its bytes and
    // unlocked afterwards.
    const PlatformHandle mode = global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof given);
    std::memcpy(global_lock(mode), &given, sizeof given);
    global_unlock(mode);
    PlatformHandle box = 0;
    std::string copies_shown;
    intptr_t portrait = -1, to_file = -1, paper = -1;
    // Holds `box` by reference: the first step fills it in, and the later steps find the controls
    // through the same handle.
    auto item = [&](int32_t id) { return child_by_id(box, id); };
    steps = {
        [&] {
            box = shown_of_class("#32770");
            ASSERT_NE(box, 0u);
            char text[16];
            get_window_text(item(PRINT_DIALOG_COPIES), text, sizeof text);
            copies_shown = text;
            portrait = send_message(item(PRINT_DIALOG_PORTRAIT), BM_GETCHECK, 0, 0);
            to_file = send_message(item(PRINT_DIALOG_TO_FILE), BM_GETCHECK, 0, 0);
            paper = send_message(item(PRINT_DIALOG_PAPER), CB_GETCURSEL, 0, 0);
            // One more than the largest count accepted. The click on OK opens the box about the
            // copies from inside this step, so the next step is played in the inner loop, before
            // this click returns.
            set_window_text(item(PRINT_DIALOG_COPIES), "1000");
            inject_click(item(IDOK), 3, 3, BUTTON_LEFT, 0);
        },
        [&] { inject_key(get_focus(), VK_RETURN, '\r', 1, 0); },   // the box about the copies
        [&] {
            // Back in the dialog, which stayed open after the refusal, the remaining settings are
            // changed and then accepted.
            ASSERT_TRUE(is_visible(box));
            set_window_text(item(PRINT_DIALOG_COPIES), "3");
            inject_click(item(PRINT_DIALOG_LANDSCAPE), 3, 3, BUTTON_LEFT, 0);
            inject_click(item(PRINT_DIALOG_TO_FILE), 3, 3, BUTTON_LEFT, 0);
            inject_focus(item(PRINT_DIALOG_PAPER));
            for (int32_t k = 0; k < 2; ++k) inject_key(item(PRINT_DIALOG_PAPER), VK_UP, 0, 1, 0);   // A4 -> Letter
            // Enter and Escape close a dropped list, not the dialog.
            for (int32_t key : {VK_RETURN, VK_ESCAPE}) {
                // The list is dropped anew for each key, because the key before has closed it.
                // Without the check that it is open, the test could pass without trying the case.
                send_message(item(PRINT_DIALOG_PAPER), CB_SHOWDROPDOWN, 1, 0);
                ASSERT_NE(send_message(item(PRINT_DIALOG_PAPER), CB_GETDROPPEDSTATE, 0, 0), 0);
                inject_key(item(PRINT_DIALOG_PAPER), key, key == VK_RETURN ? '\r' : 0, 1, 0);
                EXPECT_EQ(send_message(item(PRINT_DIALOG_PAPER), CB_GETDROPPEDSTATE, 0, 0), 0);
                EXPECT_TRUE(is_visible(box));
            }
            inject_click(item(IDOK), 3, 3, BUTTON_LEFT, 0);
        },
    };
    PrintDialogRequest request{0, PD_RETURNDC, 2, 0, mode, 0};
    ASSERT_EQ(print_dlg(&request), 1);
    EXPECT_EQ(copies_shown, "2");
    EXPECT_EQ(portrait, BST_CHECKED);
    EXPECT_EQ(to_file, BST_UNCHECKED);
    // Stops the test here if nothing was chosen, since the value is used as an index into
    // `paper_sizes` next.
    ASSERT_GE(paper, 0);
    EXPECT_STREQ(paper_sizes[paper].name, "A4 (210 x 297 mm)");
    EXPECT_NE(request.device_mode, mode);   // the given one stays the caller's
    PrinterDeviceMode chosen{};
    ASSERT_EQ(global_size(request.device_mode), sizeof chosen);
    std::memcpy(&chosen, global_lock(request.device_mode), sizeof chosen);
    global_unlock(request.device_mode);
    EXPECT_EQ(chosen.copies, 3);
    EXPECT_EQ(chosen.orientation, 2);
    // The resolution was not touched in the dialog and must come through unchanged.
    EXPECT_EQ(chosen.dots_per_inch, 300);
    // Letter is 216 x 279 mm. The sizes are not swapped for landscape; the orientation of 2 alone
    // carries that.
    EXPECT_EQ(chosen.paper_width_mm, 216);
    EXPECT_EQ(chosen.paper_height_mm, 279);
    EXPECT_NE(request.flags & PD_PRINTTOFILE, 0u);
    EXPECT_NE(request.dc, 0u);
    EXPECT_STREQ(static_cast<const char*>(global_lock(request.device_names)), "Oriel page printer");
    global_unlock(request.device_names);
    EXPECT_EQ(shown_of_class("#32770"), 0u);
    // The DC and the two blocks handed back belong to the caller, who releases them; `mode` is
    // kept, because the requests below use it again.
    delete_dc(request.dc);
    global_free(request.device_mode);
    global_free(request.device_names);
    // Cancel hands back nothing; a scripted answer still comes first.
    steps = {[&] { inject_key(get_focus(), VK_ESCAPE, 0, 1, 0); }};
    next_step = 0;
    PrintDialogRequest cancelled{0, 0, 1, 0, mode, 0};
    EXPECT_EQ(print_dlg(&cancelled), 0);
    // After a cancel the request still holds the caller's own block, so there is nothing extra to
    // free.
    EXPECT_EQ(cancelled.device_mode, mode);
    respond(RESPOND_PRINT, 1);
    PrintDialogRequest scripted{0, 0, 1, 0, mode, 0};
    ASSERT_EQ(print_dlg(&scripted), 1);
    EXPECT_EQ(scripted.flags & PD_PRINTTOFILE, 0u);
    global_free(scripted.device_mode);
    global_free(scripted.device_names);
    // Freed last: the successful requests returned blocks of their own, and this one served as
    // input to all three.
    global_free(mode);
}

TEST_F(ScreenAnswers, PopupMenusAreChosenOnTheScreenOrDismissed) {
    const PlatformHandle owner = create_window(0, "BARE", "", WS_VISIBLE, 0, 0, 100, 100, 0, 0, nullptr);
    const PlatformHandle menu = create_popup_menu();
    append_menu(menu, MF_STRING, 701, "First");
    append_menu(menu, MF_STRING | MF_GRAYED, 702, "Greyed");
    append_menu(menu, MF_STRING, 703, "Third");
    // The height of a menu row: one text line and four pixels. With a border of two pixels, 2 +
    // row + row / 2 is the middle of the second row and 2 + 2 * row + row / 2 that of the third.
    const int32_t row = font_metrics(0).height + 4;
    steps = {
        [&] { inject_click(open_popup_menu_window(), 10, 2 + row + row / 2, BUTTON_LEFT, 0); },   // greyed: nothing
        [&] { inject_click(open_popup_menu_window(), 10, 2 + 2 * row + row / 2, BUTTON_LEFT, 0); },
    };
    // The click on the greyed item leaves the menu open, so the loop waits again and the second
    // step can choose.
    EXPECT_EQ(track_popup_menu(menu, TPM_RETURNCMD, 10, 10, owner), 703);
    EXPECT_EQ(open_popup_menu_window(), 0u);
    // Keys: Down skips the greyed item, Enter chooses.
    steps = {[&] {
        // The first Down lands on "First", and the second passes over the greyed item to "Third".
        // The keys go to the owner, not to the menu's window.
        for (int32_t k = 0; k < 2; ++k) inject_key(owner, VK_DOWN, 0, 1, 0);
        inject_key(owner, VK_RETURN, '\r', 1, 0);
    }};
    next_step = 0;
    EXPECT_EQ(track_popup_menu(menu, TPM_RETURNCMD, 10, 10, owner), 703);
    // A press in another window dismisses it.
    steps = {[&] { inject_window_button(owner, 50, 50, BUTTON_LEFT, 1, 0); }};
    next_step = 0;
    // With TPM_RETURNCMD the result is the chosen command, so 0 means that nothing was chosen.
    EXPECT_EQ(track_popup_menu(menu, TPM_RETURNCMD, 10, 10, owner), 0);
    destroy_menu(menu);
    destroy_window(owner);
}

}  // namespace

namespace {

// A dialog procedure returns nonzero for what it has handled and 0 to leave the rest to the
// dialog's default handling. The number typed becomes the dialog's result when OK is pressed.
intptr_t copies_proc(PlatformHandle dialog, uint32_t message, uintptr_t wparam, intptr_t) {
    if (message == WM_INITDIALOG) return 1;
    if (message == WM_COMMAND && low_word(wparam) == IDOK) {
        int32_t ok = 0;
        const int32_t n = get_dlg_item_int(dialog, COPIES_DIALOG_EDIT, &ok, 0);
        // A field that does not hold a number ends the dialog with -1, which keeps it apart from a
        // cancel's 0.
        end_dialog(dialog, ok ? n : -1);
        return 1;
    }
    if (message == WM_COMMAND && low_word(wparam) == IDCANCEL) {
        end_dialog(dialog, 0);
        return 1;
    }
    return 0;
}

TEST_F(ScreenAnswers, DialogKeysMoveTheFocusPressTheDefaultButtonAndCancel) {
    // Typed into the field, Enter presses OK.
    steps = {[] { inject_text(get_focus(), "3"); }, [] { inject_key(get_focus(), VK_RETURN, '\r', 1, 0); }};
    // Typing and Enter are two steps, played at two separate waits. The text reaches the field
    // without a click, so the field has the focus when the dialog opens.
    EXPECT_EQ(dialog_box_param(COPIES_DIALOG_RESOURCE, 0, copies_proc, 0), 3);
    // Tab goes from the field to OK and on to Cancel, where Enter presses it.
    std::vector<int32_t> visited;
    steps = {[&] {
        for (int32_t i = 0; i < 2; ++i) {
            inject_key(get_focus(), VK_TAB, 0, 1, 0);
            // The identifier is noted after each Tab, so the list holds where the focus arrived
            // and not where it started.
            visited.push_back(static_cast<int32_t>(get_window_long(get_focus(), GWL_ID)));
        }
        inject_key(get_focus(), VK_RETURN, '\r', 1, 0);
    }};
    next_step = 0;
    // Enter presses the focused Cancel and not the default OK: the 0 comes from the IDCANCEL
    // branch, while OK with an empty field would have given -1.
    EXPECT_EQ(dialog_box_param(COPIES_DIALOG_RESOURCE, 0, copies_proc, 0), 0);
    EXPECT_EQ(visited, (std::vector<int32_t>{IDOK, IDCANCEL}));
    // Escape is Cancel.
    steps = {[] { inject_key(get_focus(), VK_ESCAPE, 0, 1, 0); }};
    next_step = 0;
    EXPECT_EQ(dialog_box_param(COPIES_DIALOG_RESOURCE, 0, copies_proc, 0), 0);
}

TEST_F(ControlDrawing, AMultiLineFieldThatScrollsByItselfKeepsTheCaretInView) {
    const int32_t height = font_metrics(0).height;
    // Three lines and two spare pixels, so five lines of text cannot all be shown.
    const PlatformHandle edit = control("EDIT", ES_MULTILINE | ES_AUTOVSCROLL, "", 120, 3 * height + 2);
    set_focus(edit);
    inject_text(edit, "one\ntwo\nthree\nfour\nfive");
    EXPECT_EQ(send_message(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 2);
    inject_key(edit, VK_HOME, 0, 1, 0);
    send_message(edit, EM_SETSEL, 0, 0);
    // The caret is already at the start of the text and has nowhere to go; after the key the view
    // must be back at the first line.
    inject_key(edit, VK_LEFT, 0, 1, 0);
    EXPECT_EQ(send_message(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    // Without the style the view stays.
    const PlatformHandle plain = control("EDIT", ES_MULTILINE, "", 120, 3 * height + 2);
    set_focus(plain);
    inject_text(plain, "one\ntwo\nthree\nfour\nfive");
    EXPECT_EQ(send_message(plain, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
}

}  // namespace

namespace {

TEST_F(ControlDrawing, DraggingMovesAListSelectionAndAWindowsOwnThumb) {
    const PlatformHandle list = control("LISTBOX", LBS_NOTIFY, "", 120, 100);
    for (const char* item : {"one", "two", "three", "four"})
        send_message(list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(item));
    const int32_t ih = static_cast<int32_t>(send_message(list, LB_GETITEMHEIGHT, 0, 0));
    // Pressed on the first row and dragged to the third (in the parent's
    // whole window: the list lies at 10, 10).
    inject_window_button(parent, 15, 12, BUTTON_LEFT, 1, 0);
    // The list starts at y = 10 in the parent, so this is two pixels into its row with index 2.
    // The parent has no frame, so window and client positions agree.
    inject_window_pointer(parent, 15, 10 + 2 * ih + 2, MK_LBUTTON);
    inject_window_button(parent, 15, 10 + 2 * ih + 2, BUTTON_LEFT, 0, 0);
    EXPECT_EQ(send_message(list, LB_GETCURSEL, 0, 0), 2);
    // The list takes the mouse capture while it is dragged and has to give it up on release, or
    // later input would still go to it.
    EXPECT_EQ(get_capture(), 0u);
    destroy_window(list);

    // A window's own vertical bar: its thumb pressed and dragged down.
    const PlatformHandle pane = create_window(0, "Listening", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, 100, 200,
                                              parent, 9, nullptr);
    // A range of 0 to 99 with a page of 10 and the position at 0, so the thumb starts right under
    // the top arrow, where the press at 20 pixels hits it.
    ScrollBarState bar{0, 99, 10, 0, 1};
    set_scroll_info(pane, SB_VERT, bar, 1);
    const NonClientLayout l = nonclient_layout(pane);
    static std::vector<std::pair<int32_t, int32_t>> codes;
    codes.clear();
    // The leading plus turns the lambda into a plain function pointer, the form the cast needs.
    // That works because it captures nothing, which is why `codes` is static.
    set_window_long(pane, GWL_WNDPROC, reinterpret_cast<intptr_t>(+[](PlatformHandle h, uint32_t m, uintptr_t a, intptr_t b) -> intptr_t {
        if (m == WM_VSCROLL) codes.emplace_back(low_word(a), high_word(a));
        return def_window_proc(h, m, a, b);
    }));
    // The pane lies at (0, 0) in the parent, so positions from its layout can be injected into the
    // parent unchanged.
    const int32_t x = l.vertical_bar.left + 3, y = l.vertical_bar.top + 20;
    inject_window_button(parent, x, y, BUTTON_LEFT, 1, 0);
    EXPECT_EQ(get_capture(), pane);
    inject_window_pointer(parent, x, y + 60, MK_LBUTTON);
    inject_window_button(parent, x, y + 60, BUTTON_LEFT, 0, 0);
    // The press alone sends nothing: the three messages are one tracking step for the move, the
    // final position on release and the end of scrolling.
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0].first, SB_THUMBTRACK);
    EXPECT_GT(codes[0].second, 20);
    // The pointer did not move between the last tracking step and the release, so both must carry
    // the same position.
    EXPECT_EQ(codes[1], std::make_pair(static_cast<int32_t>(SB_THUMBPOSITION), codes[0].second));
    EXPECT_EQ(codes[2].first, SB_ENDSCROLL);
    EXPECT_EQ(get_capture(), 0u);
    destroy_window(pane);
}

}  // namespace

namespace {

TEST_F(ControlDrawing, ADroppedListWithMoreItemsThanRoomScrollsAndAFieldTakesControlKeys) {
    const PlatformHandle combo = control("COMBOBOX", CBS_DROPDOWNLIST, "", 120, 80);
    for (int32_t i = 0; i < 10; ++i) {
        const std::string item = "item " + std::to_string(i);
        send_message(combo, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(item.c_str()));
    }
    send_message(combo, CB_SHOWDROPDOWN, 1, 0);
    PlatformHandle dropped = 0;
    for (PlatformHandle t : top_level_windows())
        if (std::strcmp(window_record(t)->class_name, "ComboLBox") == 0) dropped = t;
    ASSERT_NE(dropped, 0u);
    // The bar is there because ten items do not fit the list's height. The clicks below depend on
    // it, so the test stops if it is missing.
    ASSERT_TRUE(get_window_long(dropped, GWL_STYLE) & WS_VSCROLL);
    // Its bar's lower arrow shows the next item at the top; a click there chooses it.
    const NonClientLayout l = nonclient_layout(dropped);
    inject_window_button(dropped, l.vertical_bar.left + 2, l.vertical_bar.bottom - 2, BUTTON_LEFT, 1, 0);
    inject_window_button(dropped, l.client.left + 5, l.client.top + 2, BUTTON_LEFT, 1, 0);
    // The click went to the top row. Without the scroll that would be item 0, so the 1 proves that
    // the arrow moved the list by one.
    EXPECT_EQ(send_message(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_FALSE(is_window(dropped));
    destroy_window(combo);

    // Control+A selects everything, +C copies, +X cuts, +V pastes.
    const PlatformHandle edit = control("EDIT", WS_BORDER, "");
    set_focus(edit);
    inject_text(edit, "hello");
    // The character that goes with a control key is the letter's place in the alphabet: 1 for A,
    // 24 for X, 22 for V.
    inject_key(edit, 'A', 1, 1, INJECT_CONTROL);
    inject_key(edit, 'X', 24, 1, INJECT_CONTROL);
    char text[16];
    get_window_text(edit, text, sizeof text);
    EXPECT_STREQ(text, "");
    inject_key(edit, 'V', 22, 1, INJECT_CONTROL);
    inject_key(edit, 'V', 22, 1, INJECT_CONTROL);
    get_window_text(edit, text, sizeof text);
    // The second paste goes in after the first instead of replacing it, so the caret stands behind
    // pasted text and nothing stays selected.
    EXPECT_STREQ(text, "hellohello");
    destroy_window(edit);
}

}  // namespace

namespace {

TEST_F(WindowDrawing, EachChildIsSeenThroughItsOwnPalette) {
    const PlatformHandle t = top(60, 40);
    // Both children fill themselves with index 5, so a difference in the composed colours can come
    // from their palettes alone.
    const PlatformHandle drawing = child(t, 10, 10, 20, 20, 5);
    const PlatformHandle plain = child(t, 35, 10, 20, 20, 5);
    // The drawing child realises a palette whose entry 5 is pure red.
    LogPalette entries{};
    entries.count = 256;
    entries.red[5] = 255;
    const PlatformHandle palette = create_palette(&entries);
    const PlatformHandle dc = get_dc(drawing);
    // Selecting ties the palette to the DC; realising it is what makes it count for the window the
    // DC belongs to, and that lasts after the DC is released.
    select_palette(dc, palette, 0);
    realize_palette(dc);
    release_dc(drawing, dc);
    invalidate_tree(t);
    ComposedImage image;
    ASSERT_TRUE(compose_window(t, &image));
    uint8_t r, g, b;
    system_palette_entry(5, &r, &g, &b);
    const uint32_t system5 = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
    // The point (15, 15) is in the first child, which covers 10 to 30 both ways, and (40, 15) in
    // the second, which starts at x = 35.
    EXPECT_EQ(image.pixels[static_cast<size_t>(15) * 60 + 15], 0xFF0000u);   // inside the drawing child
    EXPECT_EQ(image.pixels[static_cast<size_t>(15) * 60 + 40], system5);     // the other child: system colours
    // Guards the test itself: if the system's entry 5 were pure red too, the two checks above
    // would prove nothing.
    EXPECT_NE(system5, 0xFF0000u);
    // The children go before the palette is deleted, so no window is left that would still be
    // shown through it.
    destroy_window(drawing);
    destroy_window(plain);
    delete_object(palette);
}

}  // namespace
