// The headless drawing layer: windows as frames, pens, brushes, bitmaps,
// palettes and raster operations, read back from the frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/frame_windows.h"
#include "platform/gdi_drawing.h"
#include "platform/platform_handles.h"

namespace {

// Drives the drawing layer through device contexts and judges it by the pixels and handle counts
// read back. A window or bitmap supplies the surface, a context carries the selected pen, brush,
// raster operation and current position, and drawing calls combine these into palette indices.
// Because that state outlasts a call, the tests put earlier selections back before deleting the
// pens and brushes they made. Here the handle is declared before the context, since members are
// initialised in that order and the context is obtained from the handle.
struct Window {
    PlatformHandle handle = create_window(0, "TEST", "frame", WS_VISIBLE, 5, 6, 8, 4, 0, 0, nullptr);
    PlatformHandle dc = get_dc(handle);
    ~Window() {
        release_dc(handle, dc);
        destroy_window(handle);
    }
    // Narrows the returned colour to its low byte, the palette index stored in the frame.
    uint8_t at(int32_t x, int32_t y) const { return static_cast<uint8_t>(get_pixel(dc, x, y)); }
};

TEST(FrameWindows, WindowsOwnFramesAndHandlesAreNotReused) {
    // The counts are compared with this starting value, so windows held elsewhere do not disturb
    // the test.
    const int32_t before = handle_count(HANDLE_WINDOW);
    PlatformHandle a;
    {
        Window w;
        a = w.handle;
        EXPECT_TRUE(is_window(w.handle));
        EXPECT_TRUE(is_visible(w.handle));
        PlatformRect r;
        ASSERT_TRUE(get_client_rect(w.handle, &r));
        EXPECT_EQ(r.right, 8);
        EXPECT_EQ(r.bottom, 4);
        ASSERT_TRUE(get_window_rect(w.handle, &r));
        EXPECT_EQ(r.left, 5);
        EXPECT_EQ(r.top, 6);
        show_window(w.handle, SW_MINIMIZE);
        EXPECT_TRUE(is_iconic(w.handle));
        // A window of width 0 is refused with handle 0. The count taken after the scope also shows
        // that the refusal leaves no handle behind.
        EXPECT_EQ(create_window(0, "TEST", "", 0, 0, 0, 0, 4, 0, 0, nullptr), 0u);
    }
    EXPECT_FALSE(is_window(a));
    EXPECT_EQ(handle_count(HANDLE_WINDOW), before);
    Window next;
    // A stale handle must not come to name a newer window, even straight after the old one is
    // destroyed.
    EXPECT_NE(next.handle, a);
}

TEST(GdiDrawing, PensLinesAndRasterOperations) {
    Window w;
    PlatformHandle pen = create_pen(PS_SOLID, 1, palette_index(7));
    PlatformHandle old = select_object(w.dc, pen);
    move_to(w.dc, 0, 0);
    // The end point is drawn as well, so the line lights four columns, 0 to 3, with both rows of a
    // column counted as one.
    line_to(w.dc, 3, 1);
    EXPECT_EQ(w.at(0, 0), 7);
    EXPECT_EQ(w.at(3, 1), 7);
    int32_t lit = 0;
    for (int32_t x = 0; x < 8; ++x) lit += w.at(x, 0) != 0 || w.at(x, 1) != 0;
    EXPECT_EQ(lit, 4);
    // Exclusive or twice restores the frame.
    set_rop2(w.dc, R2_XORPEN);
    move_to(w.dc, 0, 3);
    line_to(w.dc, 7, 3);
    EXPECT_EQ(w.at(5, 3), 7);
    // The line moved the current position to its end, so it has to be set back for the second pass
    // to cover the same pixels: 0 ^ 7 = 7, then 7 ^ 7 = 0.
    move_to(w.dc, 0, 3);
    line_to(w.dc, 7, 3);
    EXPECT_EQ(w.at(5, 3), 0);
    set_rop2(w.dc, R2_COPYPEN);
    // A dotted pen leaves gaps.
    PlatformHandle dots = create_pen(PS_DOT, 1, palette_index(2));
    select_object(w.dc, dots);
    move_to(w.dc, 0, 2);
    line_to(w.dc, 7, 2);
    EXPECT_EQ(w.at(0, 2), 2);
    EXPECT_EQ(w.at(3, 2), 0);
    EXPECT_EQ(w.at(6, 2), 2);
    // Takes the dotted pen out of the context before both pens are deleted; the solid one was
    // already replaced when the dots were selected.
    select_object(w.dc, old);
    delete_object(pen);
    delete_object(dots);
}

// Lines are written as runs; the pixels must be those of the general way,
// Bresenham's steps widened square by square, for every pen, raster
// operation and clip: segments of every direction, points, segments that
// leave the surface, through a clip rectangle and through the visible
// pieces of a window that a child covers in part.
TEST(GdiDrawing, LinesWrittenAsRunsSetThePixelsOfTheGeneralWay) {
    struct Segment {
        int32_t x0, y0, x1, y1;
    };
    std::vector<Segment> segments = {
        {5, 5, 5, 5},     {3, 10, 40, 10},  {40, 12, 3, 12},  {20, 2, 20, 40}, {22, 40, 22, 2},   {0, 0, 47, 47},
        {47, 0, 0, 47},   {10, 30, 60, 35}, {60, 37, 10, 31}, {30, 1, 34, 46}, {36, 46, 31, 1},   {-30, -10, 90, 70},
        {-50, 20, -10, 25}, {2, 44, 70, 44}, {63, 0, 63, 47}, {1, 1, 2, 3},    {12, 20, 13, 20}, {200, 5, -100, 9},
    };
    std::mt19937 random(33);
    // The range goes past the 64 by 48 surface on each side, so many random segments need
    // clipping.
    std::uniform_int_distribution<int32_t> coordinate(-20, 90);
    for (int32_t i = 0; i < 40; ++i)
        segments.push_back({coordinate(random), coordinate(random), coordinate(random), coordinate(random)});
    // The targets: a bitmap, the bitmap through a clip rectangle, a window
    // with a child over part of it.
    const PlatformHandle bitmap_dc = create_compatible_dc(0);
    const PlatformHandle bitmap = create_compatible_bitmap(bitmap_dc, 64, 48);
    select_object(bitmap_dc, bitmap);
    const PlatformHandle clipped_dc = create_compatible_dc(0);
    // Both contexts draw into the same bitmap and differ only in the clip, so the pixels of one
    // target are still there when the next begins.
    select_object(clipped_dc, bitmap);
    intersect_clip_rect(clipped_dc, 9, 7, 51, 33);
    const PlatformHandle window = create_window(0, "TEST", "", WS_VISIBLE, 0, 0, 64, 48, 0, 0, nullptr);
    // The child covers columns 18 to 37 and rows 12 to 25 of its parent, so the visible part is a
    // frame around a hole and one line can be cut into several pieces.
    const PlatformHandle child = create_window(0, "TEST", "", WS_CHILD | WS_VISIBLE, 18, 12, 20, 14, window, 1, nullptr);
    ASSERT_NE(child, 0u);
    const PlatformHandle window_dc = get_dc(window);
    struct Target {
        const char* name;
        PlatformHandle dc;
    };
    const Target targets[] = {{"bitmap", bitmap_dc}, {"clipped", clipped_dc}, {"window under a child", window_dc}};
    std::vector<uint8_t> background(64 * 48);
    // An uneven background gives the exclusive or different values to work on and makes a
    // misplaced pixel show.
    for (size_t i = 0; i < background.size(); ++i) background[i] = static_cast<uint8_t>(i * 7 % 251);
    // Repaints the background first, so both ways start from equal pixels, and switches back to
    // runs afterwards because the setting is not tied to a context and would carry over into later
    // drawing.
    auto draw = [&](PlatformHandle dc, int32_t general) {
        set_frame_bits(dc, 0, 0, 64, 48, background.data(), 64);
        set_general_line_drawing(general);
        for (const Segment& g : segments) {
            move_to(dc, g.x0, g.y0);
            line_to(dc, g.x1, g.y1);
        }
        set_general_line_drawing(0);
        std::vector<uint8_t> pixels(64 * 48);
        get_frame_bits(dc, 0, 0, 64, 48, pixels.data(), 64);
        return pixels;
    };
    for (const Target& target : targets)
        for (int32_t style : {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT})
            for (int32_t width : {1, 2, 3, 4, 7, 12})
                for (int32_t rop : {R2_COPYPEN, R2_XORPEN}) {
                    SCOPED_TRACE(std::string(target.name) + ", style " + std::to_string(style) + ", width " +
                                 std::to_string(width) + ", rop " + std::to_string(rop));
                    const PlatformHandle pen = create_pen(style, width, palette_index(200));
                    const PlatformHandle previous = select_object(target.dc, pen);
                    set_rop2(target.dc, rop);
                    const std::vector<uint8_t> runs = draw(target.dc, 0), general = draw(target.dc, 1);
                    EXPECT_EQ(runs, general);
                    // Two drawings that both did nothing would also be equal; this rules that out.
                    EXPECT_NE(runs, background);
                    // The context serves the next combination too, so its raster operation and pen
                    // are restored before the pen is deleted.
                    set_rop2(target.dc, R2_COPYPEN);
                    select_object(target.dc, previous);
                    delete_object(pen);
                }
    release_dc(window, window_dc);
    destroy_window(window);
    delete_dc(clipped_dc);
    delete_dc(bitmap_dc);
    delete_object(bitmap);
}

// A dashed pen dashes at any width, its runs as many times longer as it is
// wide.
TEST(GdiDrawing, WideDashedPensDash) {
    const PlatformHandle dc = create_compatible_dc(0);
    const PlatformHandle bitmap = create_compatible_bitmap(dc, 100, 10);
    select_object(dc, bitmap);
    const PlatformHandle pen = create_pen(PS_DASH, 3, palette_index(9));
    const PlatformHandle previous = select_object(dc, pen);
    move_to(dc, 0, 5);
    line_to(dc, 99, 5);
    // Dashes of 36 steps and gaps of 18, three rows high: each step's square
    // reaches a pixel beyond it on each side.
    std::string row;
    for (int32_t x = 0; x < 100; ++x) row += get_pixel(dc, x, 5) == 9 ? '#' : '.';
    // Steps 0 to 35 are drawn, 36 to 53 skipped, 54 to 89 drawn and the rest skipped. Widened by
    // one pixel, the dashes cover 0 to 36 and 53 to 90. The first is one shorter because its left
    // overhang falls off the surface.
    EXPECT_EQ(row, std::string(37, '#') + std::string(16, '.') + std::string(38, '#') + std::string(9, '.'));
    // Columns 10 and 70 lie in dashes and 50 in the gap. A pen three wide on row 5 reaches rows 4
    // and 6 but not 3.
    for (int32_t x : {10, 50, 70}) {
        EXPECT_EQ(get_pixel(dc, x, 4) == 9, row[static_cast<size_t>(x)] == '#');
        EXPECT_EQ(get_pixel(dc, x, 6) == 9, row[static_cast<size_t>(x)] == '#');
        EXPECT_EQ(get_pixel(dc, x, 3), 0);
    }
    select_object(dc, previous);
    delete_object(pen);
    delete_dc(dc);
    delete_object(bitmap);
}

TEST(GdiDrawing, BrushesPolygonsBitmapsAndPalettes) {
    Window w;
    PlatformHandle brush = create_solid_brush(palette_index(4));
    fill_rect(w.dc, 1, 1, 3, 3, brush);
    EXPECT_EQ(w.at(1, 1), 4);
    EXPECT_EQ(w.at(2, 2), 4);
    // The right and bottom edges are exclusive, so the rectangle fills only columns and rows 1 and
    // 2.
    EXPECT_EQ(w.at(3, 3), 0);
    // A pattern brush tiles a bitmap's indices.
    PlatformHandle memory = create_compatible_dc(w.dc);
    PlatformHandle tile = create_compatible_bitmap(w.dc, 2, 1);
    select_object(memory, tile);
    set_pixel(memory, 0, 0, palette_index(9));
    set_pixel(memory, 1, 0, palette_index(3));
    PlatformHandle pattern = create_pattern_brush(tile);
    PlatformHandle previous = select_object(w.dc, pattern);
    const int32_t xs[4] = {0, 8, 8, 0}, ys[4] = {0, 0, 4, 4};
    polygon(w.dc, xs, ys, 4);
    // Row 1 is read although the tile is one pixel high, which shows that it repeats downwards as
    // well as across.
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(w.at(x, 1), x % 2 ? 3 : 9);
    select_object(w.dc, previous);
    // Copies between frames, with exclusive or.
    bit_blt(memory, 0, 0, 2, 1, w.dc, 2, 1, SRCCOPY);
    EXPECT_EQ(get_pixel(memory, 0, 0), 9);
    // The memory bitmap now holds 9 and 3, the same as the first two pixels of the frame's top
    // row, so 9 ^ 9 leaves 0. Row 1 is untouched and still reads 3 at column 1.
    bit_blt(w.dc, 0, 0, 2, 1, memory, 0, 0, SRCINVERT);
    EXPECT_EQ(w.at(0, 0), 0);
    std::vector<uint8_t> rows(8 * 4);
    get_frame_bits(w.dc, 0, 0, 8, 4, rows.data(), 8);
    EXPECT_EQ(rows[8 + 1], 3);
    // One-bit bitmaps keep their bits.
    const uint8_t bits[4] = {0xA0, 0x00, 0x40, 0x00};
    PlatformHandle mono = create_bitmap_indirect(3, 2, 2, bits);
    int32_t bw, bh, stride;
    const uint8_t* kept = bitmap_bits(mono, &bw, &bh, &stride);
    ASSERT_NE(kept, nullptr);
    // With a stride of 2 the second row starts at byte 2.
    EXPECT_EQ(kept[2], 0x40);
    // Twenty one-bit pixels need three bytes, more than the stride of 1.
    EXPECT_EQ(create_bitmap_indirect(20, 1, 1, bits), 0u);   // stride too short
    // RGB colours resolve to the nearest entry of the selected palette.
    LogPalette entries{};
    entries.count = 3;
    entries.red[1] = 250;
    entries.blue[2] = 240;
    PlatformHandle palette = create_palette(&entries);
    select_palette(w.dc, palette, 1);
    const int32_t realised = realized_palette_count();
    EXPECT_EQ(realize_palette(w.dc), 3);
    EXPECT_EQ(realized_palette_count(), realised + 1);
    EXPECT_EQ(resolve_colour(w.dc, rgb_colour(255, 0, 0)), 1);
    // Entry 2 is off by 10 in green and 15 in blue, much nearer than black or the red entry.
    EXPECT_EQ(resolve_colour(w.dc, rgb_colour(0, 10, 255)), 2);
    // An index colour skips the search and comes back unchanged, even beyond the palette's three
    // entries.
    EXPECT_EQ(resolve_colour(w.dc, palette_index(77)), 77);
    delete_object(brush);
    delete_object(pattern);
    delete_object(tile);
    delete_object(mono);
    delete_object(palette);
    delete_dc(memory);
}

}  // namespace
