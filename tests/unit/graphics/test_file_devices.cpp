// The row encodings and method choice of the raster printer, its
// resolution rounding and colour correction, and the page fonts' token
// parser and style table, driven through their interfaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "graphics/devices/page_fonts.h"
#include "graphics/devices/raster_printer_device.h"

namespace {

// The expected lists pin down the run-length format: a count byte followed by a value, where the
// count is the number of further equal bytes, so three 5s become 2, 5.
TEST(RasterPrinterRows, RunLengthPairsCountFurtherEqualBytes) {
    const uint8_t row[] = {0, 0, 5, 5, 5, 0};
    // The trailing zero is not part of the row's byte count.
    const std::vector<uint8_t> pairs = printer_encode_run_length(row, 5);
    EXPECT_EQ(pairs, (std::vector<uint8_t>{1, 0, 2, 5}));
    int32_t costs[3];
    printer_method_costs(row, 5, costs);
    // Method 0 costs the row's own 5 bytes, and method 1 costs the 4 bytes of the two pairs above.
    EXPECT_EQ(costs[0], 5);
    EXPECT_EQ(costs[1], 4);
}

TEST(RasterPrinterRows, PackedBitsSplitsLongRepeats) {
    const std::vector<uint8_t> row(200, 0x3C);
    const std::vector<uint8_t> packets = printer_encode_packed_bits(row.data(), 200);
    // A repeat packet holds at most 128 bytes and its header is 1 minus the length: 200 splits
    // into 128 (-127) and 72 (-71).
    EXPECT_EQ(packets, (std::vector<uint8_t>{static_cast<uint8_t>(-127), 0x3C, static_cast<uint8_t>(-71), 0x3C}));
    const uint8_t mixed[] = {1, 2, 3, 3, 3, 4};
    // A literal header is the length minus 1. The first 3 joins the literal 1, 2, 3 (header 2),
    // the other two form a repeat (header -1), and the 4 is a literal of one (header 0).
    EXPECT_EQ(printer_encode_packed_bits(mixed, 6), (std::vector<uint8_t>{2, 1, 2, 3, static_cast<uint8_t>(-1), 3, 0, 4}));
}

TEST(RasterPrinterRows, TooManyPairsOrPacketsMakeAMethodImpossible) {
    std::vector<uint8_t> row(256);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i & 1 ? 0x0F : 0xF0);
    int32_t costs[3];
    printer_method_costs(row.data(), 256, costs);
    // With no two neighbours equal, run-length pairs would take 512 bytes, so method 1 gets the
    // prohibitive cost 60000. Packed bits need two literals of 128 bytes with a header for each,
    // 258 in all.
    EXPECT_EQ(costs[0], 256);
    EXPECT_EQ(costs[1], 60000);
    EXPECT_EQ(costs[2], 258);
    std::vector<uint8_t> pairs(512);
    for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = static_cast<uint8_t>((i / 2) & 1 ? 7 : 9);
    printer_method_costs(pairs.data(), 512, costs);
    EXPECT_EQ(costs[2], 60000);
}

TEST(RasterPrinterRows, SwitchingMethodsCostsFive) {
    struct Case {
        int32_t costs[3];
        int32_t current, chosen;
    } cases[] = {
        {{10, 8, 9}, 0, 0},   // totals 10, 13, 14
        {{10, 4, 9}, 0, 1},   // 10, 9, 14
        {{10, 8, 8}, 2, 2},   // 15, 13, 8
        {{6, 6, 6}, -1, 0},   // ties go to the lowest method
    };
    // A method other than the current one has 5 added to its cost, so in the first case 8 + 5 = 13
    // loses to 10, and in the second 4 + 5 = 9 wins.
    for (const Case& c : cases) EXPECT_EQ(printer_choose_method(c.costs, c.current), c.chosen);
}

TEST(RasterPrinterRows, ResolutionsRoundUpToTheNextSupported) {
    // The columns are the requested resolution, the supported one and its code. A request above
    // the top, such as 1200, is held at 300.
    const int32_t cases[][3] = {{10, 75, 1}, {75, 75, 1}, {76, 100, 2}, {150, 150, 3}, {151, 300, 4}, {1200, 300, 4}};
    for (const auto& c : cases) {
        int32_t code = 0;
        EXPECT_EQ(printer_round_resolution(c[0], &code), c[1]);
        EXPECT_EQ(code, c[2]);
    }
}

TEST(RasterPrinterColour, GridInterpolatesAndReachesTheLastNode) {
    static uint8_t grid[17 * 17 * 17];
    // Node values depend on the first index alone, so the inputs 30 and 200 below cannot affect
    // the result. The last node would be 16 * 16 = 256 and is capped at 255.
    for (int32_t i = 0; i < 17; ++i)
        for (int32_t j = 0; j < 17; ++j)
            for (int32_t k = 0; k < 17; ++k) grid[i * 289 + j * 17 + k] = static_cast<uint8_t>(std::min(255, 16 * i));
    const uint8_t* grids[3] = {grid, grid, grid};
    uint8_t out[3];
    for (int32_t v : {0, 7, 8, 100, 255}) {
        colour_correct_grid(grids, static_cast<uint8_t>(v), 30, 200, out);
        EXPECT_EQ(out[0], v) << v;
    }
    // Between the last two nodes (240 and 255) the steps are 15/16 wide.
    colour_correct_grid(grids, 254, 30, 200, out);
    // 254 lies 14 steps past 240, and 240 + 14 * 15/16 = 253.125, which comes out as 253.
    EXPECT_EQ(out[0], 253);
}

TEST(PageTextTokens, CommandsAndPlainText) {
    struct Case {
        const char* text;
        int16_t length, plain;
        uint8_t special, kind;
    } cases[] = {
        {"abc!U", 0, 3, 0, TOKEN_NONE},
        {"(x", 0, 1, 1, TOKEN_NONE},
        {"!!x", 1, 1, 0, TOKEN_NONE},
        {"!U", 2, 0, 0, TOKEN_POSITION},
        {"!e", 2, 0, 0, TOKEN_SIZE_CLASS},
        {"!mx", 3, 0, 2, TOKEN_NONE},
        {"!MX", 3, 0, 2, TOKEN_NONE},
        {"!m", 2, 0, 0, TOKEN_FONT},
        {"!20", 3, 0, 0, TOKEN_FONT},
        {"!S", 2, 0, 0, TOKEN_SAVE},
        {"!r", 2, 0, 0, TOKEN_RESTORE},
        {"!X", 2, 0, 0, TOKEN_REVERT},
        {"!21", 1, 0, 0, TOKEN_NONE},
        {"!1a", 1, 0, 0, TOKEN_NONE},
        {"!q", 1, 0, 0, TOKEN_NONE},
    };
    // Plain text ends before the next command, so "abc!U" yields three plain characters and length
    // 0. In "!!x" the length covers the first mark and the second is plain text. An unrecognised
    // command such as "!q" or "!21" consumes just its mark.
    for (const Case& c : cases) {
        TextToken t;
        parse_text_token(c.text, &t, false);
        EXPECT_EQ(t.length, c.length) << c.text;
        EXPECT_EQ(t.plain_count, c.plain) << c.text;
        EXPECT_EQ(t.special, c.special) << c.text;
        EXPECT_EQ(t.kind, c.kind) << c.text;
    }
    TextToken t;
    parse_text_token("!20", &t, false);
    // Numbers go up to 20, which selects slot 17; letters such as m select a slot as well.
    EXPECT_EQ(t.argument, page_font_slots[17]);
    parse_text_token("!m", &t, false);
    EXPECT_EQ(t.argument, page_font_slots[6]);
}

TEST(PageFonts, FamilyAndStyleChooseTheFont) {
    // The columns are family, style and the expected font index.
    const int32_t cases[][3] = {{2, 0, 3}, {2, 5, 14}, {2, 21, 28}, {3, 6, 27}, {8, 130, 22}, {10, 0, 35}, {1, 4, 4}};
    for (const auto& c : cases) EXPECT_EQ(font_index_for_style(c[0], c[1]), c[2]);
}

}  // namespace
