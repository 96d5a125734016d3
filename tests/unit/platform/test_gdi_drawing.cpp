// The headless drawing layer: windows as frames, pens, brushes, bitmaps,
// palettes and raster operations, read back from the frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/frame_windows.h"
#include "platform/gdi_drawing.h"
#include "platform/platform_handles.h"

namespace {

struct Window {
    PlatformHandle handle = create_window(0, "TEST", "frame", WS_VISIBLE, 5, 6, 8, 4, 0, 0, nullptr);
    PlatformHandle dc = get_dc(handle);
    ~Window() {
        release_dc(handle, dc);
        destroy_window(handle);
    }
    uint8_t at(int32_t x, int32_t y) const { return static_cast<uint8_t>(get_pixel(dc, x, y)); }
};

TEST(FrameWindows, WindowsOwnFramesAndHandlesAreNotReused) {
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
        EXPECT_EQ(create_window(0, "TEST", "", 0, 0, 0, 0, 4, 0, 0, nullptr), 0u);
    }
    EXPECT_FALSE(is_window(a));
    EXPECT_EQ(handle_count(HANDLE_WINDOW), before);
    Window next;
    EXPECT_NE(next.handle, a);
}

TEST(GdiDrawing, PensLinesAndRasterOperations) {
    Window w;
    PlatformHandle pen = create_pen(PS_SOLID, 1, palette_index(7));
    PlatformHandle old = select_object(w.dc, pen);
    move_to(w.dc, 0, 0);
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
    select_object(w.dc, old);
    delete_object(pen);
    delete_object(dots);
}

TEST(GdiDrawing, BrushesPolygonsBitmapsAndPalettes) {
    Window w;
    PlatformHandle brush = create_solid_brush(palette_index(4));
    fill_rect(w.dc, 1, 1, 3, 3, brush);
    EXPECT_EQ(w.at(1, 1), 4);
    EXPECT_EQ(w.at(2, 2), 4);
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
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(w.at(x, 1), x % 2 ? 3 : 9);
    select_object(w.dc, previous);
    // Copies between frames, with exclusive or.
    bit_blt(memory, 0, 0, 2, 1, w.dc, 2, 1, SRCCOPY);
    EXPECT_EQ(get_pixel(memory, 0, 0), 9);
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
    EXPECT_EQ(kept[2], 0x40);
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
    EXPECT_EQ(resolve_colour(w.dc, rgb_colour(0, 10, 255)), 2);
    EXPECT_EQ(resolve_colour(w.dc, palette_index(77)), 77);
    delete_object(brush);
    delete_object(pattern);
    delete_object(tile);
    delete_object(mono);
    delete_object(palette);
    delete_dc(memory);
}

}  // namespace
