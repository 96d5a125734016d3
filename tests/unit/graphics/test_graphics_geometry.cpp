// Polygon clipping, scan conversion, line clipping, the real-to-device
// conversion, unit factors, wide lines, the one-bit bitmap and the colour
// kernels, driven through their interfaces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "core/runtime/graphics_state.h"
#include "core/runtime/names_dictionaries.h"
#include "core/session/startup.h"
#include "graphics/core/colour_tables.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/device_registry.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/polygon_clip.h"
#include "graphics/core/scan_conversion.h"
#include "graphics/core/wide_lines.h"
#include "include/device.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using Spans = std::vector<std::vector<int32_t>>;

// The span callback receives its destination through the untyped user pointer. Each span is stored
// as left, right, row, so the tests below read the row from element 2.
void collect(int32_t left, int32_t right, int32_t y, void* user) {
    static_cast<Spans*>(user)->push_back({left, right, y});
}

Spans spans_of(const std::vector<int32_t>& x, const std::vector<int32_t>& y, int32_t step = 1) {
    Spans spans;
    scan_convert_polygon(x.data(), y.data(), static_cast<int32_t>(x.size()), step, collect, &spans);
    return spans;
}

// Runs the clipper on the layout it expects, with all x values followed by all y values in one
// array. The count and the vertex pointer are both in and out: the clipper may shrink or enlarge
// the polygon and may point the caller at a new array.
std::vector<std::pair<int32_t, int32_t>> clipped(std::vector<int32_t> xs, std::vector<int32_t> ys,
                                                 ClipRectangle r, bool* new_array = nullptr) {
    std::vector<int32_t> array = xs;
    array.insert(array.end(), ys.begin(), ys.end());
    int32_t count = static_cast<int32_t>(xs.size());
    VariableRecord* slot = nullptr;
    int32_t* vertices = array.data();
    clip_polygon_to_rect(&count, &slot, &vertices, &r);
    // An unchanged pointer means the result is still in the caller's array.
    if (new_array) *new_array = vertices != array.data();
    std::vector<std::pair<int32_t, int32_t>> out;
    // The y values start at the count after clipping, not at the original number of vertices.
    for (int32_t i = 0; i < count; ++i) out.emplace_back(vertices[i], vertices[count + i]);
    // The temporary is released after the copy, since the vertex pointer may refer to storage it
    // holds.
    if (slot) release_if_temporary(slot);
    return out;
}

TEST(PolygonClip, InsideOutsideAndCrossing) {
    const ClipRectangle r{0, 0, 10, 10};
    auto inside = clipped({1, 5, 3}, {1, 1, 4}, r);
    EXPECT_EQ(inside.size(), 3u);
    EXPECT_TRUE(clipped({20, 30, 25}, {1, 1, 5}, r).empty());
    // One corner beyond one edge: four vertices, more than three, in a new array.
    bool fresh = false;
    // The vertex (15, 5) lies past x = 10 and is replaced by the two points where its edges cross
    // that side, so 2 + 2 = 4 vertices remain.
    auto cut = clipped({2, 15, 2}, {2, 5, 8}, r, &fresh);
    EXPECT_EQ(cut.size(), 4u);
    EXPECT_TRUE(fresh);
    for (auto [x, y] : cut) {
        EXPECT_GE(x, 0);
        EXPECT_LE(x, 10);
    }
    // A vertex on the edge occurs once and adds no intersection.
    EXPECT_EQ(clipped({0, 5, 5}, {5, 2, 8}, r).size(), 3u);
    // A square larger on all sides gives the rectangle's corners.
    auto corners = clipped({-5, 15, 15, -5}, {-5, -5, 15, 15}, r);
    // None of the input vertices survives here, so the corners have to come from the clipping
    // itself.
    ASSERT_EQ(corners.size(), 4u);
    for (auto [x, y] : corners) {
        EXPECT_TRUE(x == 0 || x == 10);
        EXPECT_TRUE(y == 0 || y == 10);
    }
}

TEST(PolygonClip, SideTestHoldsFor32BitExtremes) {
    // Products of coordinates near the 32-bit limits overflow 32 bits.
    EXPECT_EQ(rect_edge_side(INT_MAX, 0, 0, 0, 0, INT_MAX), 1);
    // The edge runs from (0, 0) up to (0, INT_MAX). The products reach about 2^62, which needs
    // 64-bit arithmetic, and the sign tells the side of the line x = 0.
    EXPECT_EQ(rect_edge_side(INT_MIN, 0, 0, 0, 0, INT_MAX), -1);
    EXPECT_EQ(rect_edge_side(0, 5, 0, 0, 0, INT_MAX), 0);
}

TEST(ScanConversion, SpansRowsAndModes) {
    // Rectangle (1, 1)-(5, 3): rows 1 and 2, x from 1 to 4.
    EXPECT_EQ(spans_of({1, 5, 5, 1}, {1, 1, 3, 3}), (Spans{{1, 4, 1}, {1, 4, 2}}));
    // A polygon whose vertices share one row has no height and gives no spans.
    EXPECT_TRUE(spans_of({1, 5, 9}, {2, 2, 2}).empty());
    // The top row of a triangle is never filled.
    for (const auto& s : spans_of({0, 8, 4}, {0, 0, 4})) EXPECT_LT(s[2], 4);
    // With a step of 2, rows are filled at multiples of 2, whatever row the polygon starts on.
    for (const auto& s : spans_of({0, 9, 9, 0}, {0, 0, 8, 8}, 2)) EXPECT_EQ(s[2] % 2, 0);
    // Two points raise an error that unwinds out of the call; unwind_code catches it and returns
    // its code.
    EXPECT_EQ(engine_test::unwind_code([] { spans_of({1, 2}, {1, 2}); }), MC_TOO_FEW_POINTS);
    // 15 vertices use the sorted list and 16 the table: the same star either way.
    auto star = [](int32_t n) {
        std::vector<int32_t> x, y;
        for (int32_t i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n, r = (i % 2) ? 20 : 40;
            x.push_back(static_cast<int32_t>(50 + r * std::cos(a)));
            y.push_back(static_cast<int32_t>(50 + r * std::sin(a)));
        }
        return std::make_pair(x, y);
    };
    auto [x15, y15] = star(15);
    auto [x16, y16] = star(16);
    // The 16-point star is overwritten with the 15-point one plus a repeat of its last vertex. The
    // count thus moves to the other edge structure while the outline stays the same, and the spans
    // must match in order as well as in value.
    x16.assign(x15.begin(), x15.end());
    y16.assign(y15.begin(), y15.end());
    x16.push_back(x15.back());   // a repeated vertex adds no edge
    y16.push_back(y15.back());
    EXPECT_EQ(spans_of(x15, y15), spans_of(x16, y16));
}

TEST(Coordinates, DeviceIntegerClampsAndTruncates) {
    struct Case { double in; int32_t out; };
    // Values inside the range truncate toward zero. Those outside it go to the nearest limit and
    // NaN gives 0; a plain cast of either would be undefined behaviour.
    const Case cases[] = {{1.9, 1}, {-1.9, -1}, {1e20, INT_MAX}, {-1e20, INT_MIN}, {NAN, 0},
                          {2147483647.5, INT_MAX}, {-2147483648.5, INT_MIN}};
    for (const Case& c : cases) EXPECT_EQ(device_integer(c.in), c.out) << c.in;
}

TEST(Coordinates, LineClippingLeavesTheCallersPoints) {
    const ClipRectangle r{0, 0, 10, 10};
    // The left end is ten units outside the rectangle and the right end inside, so just the first
    // pointer should move.
    DevicePoint a{-10, 5, 0.25f, 1}, b{5, 5, 0.5f, 1};
    const DevicePoint* p = &a;
    const DevicePoint* q = &b;
    // Clipping redirects the pointer to a replacement point instead of writing to the caller's,
    // which is why a.x is still -10 afterwards. The replacement keeps the end's own z of 0.25;
    // interpolating at x = 0, two thirds of the way along, would have given about 0.417.
    ASSERT_EQ(clip_line_device(&p, &q, &r), 1);
    EXPECT_EQ(p->x, 0);
    EXPECT_EQ(p->y, 5);
    EXPECT_EQ(p->z, 0.25f);
    EXPECT_EQ(a.x, -10);
    // Both ends lie left of x = 0, so the line is rejected with 0.
    DevicePoint c{-10, 1, 0, 1}, d{-2, 8, 0, 1};
    p = &c;
    q = &d;
    EXPECT_EQ(clip_line_device(&p, &q, &r), 0);
    DevicePoint e{1, 1, 0, 1}, f{3, 3, 0, 1};
    p = &e;
    q = &f;
    EXPECT_EQ(clip_line_device(&p, &q, &r), 1);
    // A line wholly inside keeps pointing at the caller's own point.
    EXPECT_EQ(p, &e);
}

TEST(Coordinates, UnitFactors) {
    double fx = 0, fy = 0;
    ASSERT_EQ(unit_factors(UNIT_INCHES, UNIT_CENTIMETRES, 25, 25, 640, 480, &fx, &fy), 1);
    EXPECT_DOUBLE_EQ(fx, 2.54);
    ASSERT_EQ(unit_factors(UNIT_CENTIMETRES, UNIT_PIXELS, 25, 50, 640, 480, &fx, &fy), 1);
    // The sizes 25 and 50 act as thousandths of a centimetre per pixel: 1000 / 25 = 40 pixels per
    // centimetre across and 1000 / 50 = 20 down.
    EXPECT_DOUBLE_EQ(fx, 40);
    EXPECT_DOUBLE_EQ(fy, 20);
    ASSERT_EQ(unit_factors(UNIT_NORMAL, UNIT_PIXELS, 25, 25, 640, 480, &fx, &fy), 1);
    // One normal unit is the full extent, so the vertical factor is the height, 480.
    EXPECT_DOUBLE_EQ(fy, 480);
}

TEST(ColourKernels, CornersAndHueWrapping) {
    // The three colours are red, blue and a mid grey. Grey has no saturation and therefore no
    // meaningful hue, so its hue is not checked.
    const uint8_t r[3] = {255, 0, 128}, g[3] = {0, 0, 128}, b[3] = {0, 255, 128};
    float h[3], s[3], v[3];
    rgb_to_hsv(r, g, b, h, s, v, 3);
    EXPECT_FLOAT_EQ(h[0], 0);
    EXPECT_FLOAT_EQ(h[1], 240);
    EXPECT_FLOAT_EQ(v[2], 128.0f / 255);
    EXPECT_FLOAT_EQ(s[2], 0);
    // 360 wraps to 0 (red) and -120 to 240 (blue). No assertion reads the third colour; its huge
    // hue just has to pass through the conversion.
    const float hue[3] = {360, -120, 3.0e38f}, one[3] = {1, 1, 1};
    uint8_t ro[3], go[3], bo[3];
    hsv_to_rgb(hue, one, one, ro, go, bo, 3);
    EXPECT_EQ(ro[0], 255);
    EXPECT_EQ(bo[1], 255);
    EXPECT_EQ(ro[1], 0);
    EXPECT_DOUBLE_EQ(wrap_hue(-30), 330);
    EXPECT_DOUBLE_EQ(wrap_hue(720.5), 0.5);
    // An infinite hue has no remainder and maps to 0.
    EXPECT_DOUBLE_EQ(wrap_hue(INFINITY), 0);
}

TEST(ColourTable, StretchKeepsEveryKthEntry) {
    // The stretch works on the global table, so a copy is kept and put back at the end for later
    // tests.
    ColourTable saved = colour_table;
    for (int32_t i = 0; i < 256; ++i) colour_table.red[i] = static_cast<uint8_t>(i);
    stretch_colour_table(256, 16);
    // Sixteen entries are spread over 0 to 255 with both ends included: the step is 255 / 15 = 17.
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(colour_table.red[i], 17 * i);
    stretch_colour_table(16, 256);
    // Going back, entry i takes the small table's entry i * 15 / 255, truncated. Entry 16 still
    // maps to 0, 17 to 1 (value 17), 254 to 14 (value 238) and 255 to 15 (value 255).
    EXPECT_EQ(colour_table.red[0], 0);
    EXPECT_EQ(colour_table.red[16], 0);
    EXPECT_EQ(colour_table.red[17], 17);
    EXPECT_EQ(colour_table.red[254], 238);
    EXPECT_EQ(colour_table.red[255], 255);
    colour_table = saved;
}

// Owns the pixel bytes while the map points into them. A copied Bitmap would still point at the
// original's bytes, so the tests construct each one in place and pass its map by address.
struct Bitmap {
    std::vector<uint8_t> bits;
    OneBitBitmap map{};
    Bitmap(int32_t w, int32_t h) : bits(static_cast<size_t>((w + 7) / 8) * h, 0) {
        map.data = bits.data();
        map.width = w;
        map.height = h;
        // Rows are rounded up to whole bytes: a width of 17 would take 3.
        map.row_bytes = (w + 7) / 8;
        map.dash_scale = 1;
        bitmap_default_masks(&map);
    }
    // The leftmost pixel of a byte is its highest bit, so x = 1 is the mask 0x40.
    bool at(int32_t x, int32_t y) const { return (bits[static_cast<size_t>(y) * map.row_bytes + x / 8] & (0x80 >> (x & 7))) != 0; }
    int32_t count() const {
        int32_t n = 0;
        for (int32_t y = 0; y < map.height; ++y)
            for (int32_t x = 0; x < map.width; ++x) n += at(x, y);
        return n;
    }
};

TEST(OneBitBitmap, LinesPolygonsImagesAndTransposition) {
    // The dash position outlives a drawing call, so it is reset before each comparison and again
    // afterwards to keep it out of later tests.
    reset_dash_states();
    Bitmap b(16, 8);
    CoordContext context{};
    context.colour = 1;
    DevicePoint p0{0, 0, 0, 1}, p1{3, 1, 0, 1};
    bitmap_draw_line(&p0, &p1, &context, &b.map);
    // The line is longer in x than in y and sets one pixel per column from 0 to 3.
    EXPECT_EQ(b.count(), 4);
    // A dashed line drawn as two segments continues the pattern.
    Bitmap one(16, 1), two(16, 1);
    context.line_style = 2;
    DevicePoint a{0, 0, 0, 1}, m{7, 0, 0, 1}, z{8, 0, 0, 1}, e{15, 0, 0, 1};
    reset_dash_states();
    bitmap_draw_line(&a, &e, &context, &one.map);
    // The reset here makes both bitmaps start at the beginning of the pattern. There is
    // deliberately none between the two segments that follow, as the second must pick up where the
    // first stopped.
    reset_dash_states();
    bitmap_draw_line(&a, &m, &context, &two.map);
    bitmap_draw_line(&z, &e, &context, &two.map);
    EXPECT_EQ(one.bits, two.bits);
    reset_dash_states();
    // Pattern spans repeat a 4 x 2 pattern every 4 pixels and 2 rows.
    Bitmap filled(16, 8);
    const uint8_t pattern[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    CoordContext fill_context{};
    fill_context.colour = 1;
    PolygonFill fill{};
    fill.mode = FILL_PATTERN;
    fill.context = &fill_context;
    fill.parameter.pattern = pattern;
    // For a pattern fill, these two shared fields carry the pattern's width and height.
    fill.spacing_or_width = 4;
    fill.cosine_or_height.height = 2;
    int32_t x[4] = {0, 16, 16, 0}, y[4] = {0, 0, 8, 8};
    bitmap_fill_polygon(x, y, 4, &fill, &filled.map);
    // The loops stop short of the last row and column, so pixels there are not asserted.
    for (int32_t yy = 0; yy < 7; ++yy)
        for (int32_t xx = 0; xx < 15; ++xx) EXPECT_EQ(filled.at(xx, yy), pattern[(yy % 2) * 4 + xx % 4] != 0);
    // Threshold and error diffusion.
    std::vector<uint8_t> grey(16 * 8, 200);
    RasterRequest request{};
    Bitmap t(16, 8);
    t.map.image_method = 1;
    t.map.threshold = 128;
    bitmap_render_image(grey.data(), 16, 8, &t.map, 0, 0, &request);
    // The grey level 200 is above the threshold 128, so all 16 * 8 pixels are set.
    EXPECT_EQ(t.count(), 128);
    Bitmap d(16, 8);
    d.map.image_method = 2;
    bitmap_render_image(grey.data(), 16, 8, &d.map, 0, 0, &request);
    // Error diffusion sets a share of pixels matching the grey level: 128 * 200 / 255 is about
    // 100, with 8 allowed for what is lost at the borders.
    EXPECT_NEAR(d.count(), 128 * 200 / 255.0, 8);
    // An image 17 pixels wide does not fit the 16-pixel bitmap and is refused with an error.
    EXPECT_EQ(engine_test::unwind_code([&] { bitmap_render_image(grey.data(), 17, 1, &d.map, 0, 0, &request); }),
              MC_VALUE_OUT_OF_RANGE);
    // Transposition: destination row r, column i is source row i, column r.
    Bitmap source(16, 8), destination(8, 16);
    // The destination's width and height are the source's swapped. In the source, the byte index
    // is the row times 2 bytes plus x / 8, so 2 * 2 + 1 with the lowest bit is pixel 15 of row 2.
    source.bits[0] = 0x40;   // (1, 0)
    source.bits[2 * 2 + 1] = 0x01;   // (15, 2)
    bitmap_transpose(&source.map, &destination.map, 0);
    EXPECT_TRUE(destination.at(0, 1));
    EXPECT_TRUE(destination.at(2, 15));
    EXPECT_EQ(destination.count(), 2);
}

// The fill of one wide line, as the filler receives it.
std::vector<std::vector<int32_t>> quads;
// Stores the x values followed by the y values, so elements 0 to 3 of a quadrilateral are its x
// coordinates.
void record_quad(int32_t* x, int32_t* y, int32_t n, PolygonFill*) {
    std::vector<int32_t> q(x, x + n);
    q.insert(q.end(), y, y + n);
    quads.push_back(q);
}

TEST(WideLines, QuadrilateralsAndDashes) {
    quads.clear();
    CoordContext context{};
    context.thickness = 4;
    DevicePoint a{0, 0, 0, 1}, b{10, 0, 0, 1};
    draw_wide_line(&a, &b, &context, record_quad, 1);
    ASSERT_EQ(quads.size(), 1u);
    // A thickness of 4 puts the sides 2 above and 2 below the centre line, and the ends stop
    // exactly at x = 0 and x = 10.
    EXPECT_EQ(quads[0], (std::vector<int32_t>{0, 0, 10, 10, 2, -2, -2, 2}));
    quads.clear();
    draw_wide_line(&a, &a, &context, record_quad, 1);
    // A line of no length has no direction to widen across and produces no fill.
    EXPECT_TRUE(quads.empty());
    reset_dash_states();
    context.line_style = 2;   // 8 on, 5 off
    DevicePoint c{26, 0, 0, 1};
    draw_wide_line(&a, &c, &context, record_quad, 1);
    // One pattern period is 8 + 5 = 13, so a line of 26 holds two dashes, the second starting at
    // 13.
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[1][0], 13);
    reset_dash_states();
}

}  // namespace

namespace {

// A driver library in the current directory is never loaded: only the
// installation directory's lib/drivers is searched.
TEST(DeviceRegistry, DriverLibrariesComeOnlyFromTheInstallation) {
    char path[512];
    const StringDescriptor saved = installation_directory;
    installation_directory = StringDescriptor{0, 0, nullptr};
    // Without an installation directory the path comes back empty instead of falling back to a
    // relative one.
    driver_library_path("WIN_ACCEL", path, sizeof path);
    EXPECT_STREQ(path, "");
    std::string scratch;
    engine_test::make_scratch_directory(&scratch, "drivers");
    const std::string here = scratch + "/libwin_accel_display.so";
    // Plants a file with the driver's file name in the directory that becomes current below.
    FILE* f = std::fopen(here.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(scratch.c_str()), 0);
    EXPECT_EQ(load_driver_library("WIN_ACCEL"), nullptr);
    char root[] = "/opt/oriel";
    // The descriptor carries its length explicitly: "/opt/oriel" has 10 characters. The device
    // name is lower-cased when the file name is built, hence the mixed-case argument.
    installation_directory = StringDescriptor{10, 0, root};
    driver_library_path("WIN_Accel", path, sizeof path);
    EXPECT_STREQ(path, "/opt/oriel/lib/drivers/libwin_accel_display.so");
    EXPECT_EQ(load_driver_library("WIN_ACCEL"), nullptr);
    // The original directory is restored before the scratch directory is removed, so the process
    // is not left in a deleted directory.
    ASSERT_EQ(chdir(cwd), 0);
    installation_directory = saved;
    engine_test::remove_directory(scratch);
}

}  // namespace

namespace {

// ORIEL_DEV names the start-up device; a name that matches none is message
// -321 (printed, start-up goes on) and the display is used.
TEST(DeviceRegistry, DefaultDeviceFromTheEnvironment) {
    create_global_dictionaries();
    init_device_table();
    const char* saved = std::getenv("ORIEL_DEV");
    // The text is copied because the setenv calls below may invalidate the pointer getenv
    // returned.
    const std::string saved_text = saved ? saved : "";
    setenv("ORIEL_DEV", "z", 1);
    // The name matches regardless of case and is returned in upper case.
    EXPECT_STREQ(default_device_name(), "Z");
    // Cleared first, so that the code checked below can come only from the lookup of the unknown
    // name.
    last_message_state.last_code = 0;
    setenv("ORIEL_DEV", "no_such_device", 1);
    EXPECT_STREQ(default_device_name(), "WIN");
    EXPECT_EQ(last_message_state.last_code, MC_UNKNOWN_DEVICE);
    unsetenv("ORIEL_DEV");
    EXPECT_STREQ(default_device_name(), "WIN");
    // A variable that was not set before needs no action, since it has just been removed.
    if (saved) setenv("ORIEL_DEV", saved_text.c_str(), 1);
    // The display's base record is found only through find_device.
    DeviceDescriptor* base = find_device("WIN");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base, display_base_descriptor);
    EXPECT_EQ(find_device("Z"), nullptr);
}

}  // namespace

namespace {

// The same conversion as spans_of, restricted to rows first to last, both included.
Spans spans_between(const std::vector<int32_t>& x, const std::vector<int32_t>& y, int32_t first, int32_t last) {
    Spans spans;
    scan_convert_polygon(x.data(), y.data(), static_cast<int32_t>(x.size()), 1, collect, &spans, first, last);
    return spans;
}

}  // namespace

// A row window gives exactly the rows of the whole polygon that fall in it,
// and a polygon billions of rows tall costs only the window's rows.
TEST(ScanConversion, RowWindowKeepsTheRowsInsideIt) {
    // The polygon reaches from row -30 to 90, so the window 0 to 49 cuts it at both ends.
    const std::vector<int32_t> x{2, 40, 25, 5}, y{-30, 10, 90, 60};
    Spans inside;
    for (const auto& span : spans_of(x, y))
        if (span[2] >= 0 && span[2] <= 49) inside.push_back(span);
    EXPECT_EQ(spans_between(x, y, 0, 49), inside);

    // One vertex sits at the largest 32-bit row; walking all the rows down to it would make the
    // test run for a very long time.
    const Spans tall = spans_between({20, 25, 25}, {1, 2147483647, 3}, 0, 7);
    ASSERT_FALSE(tall.empty());
    for (const auto& span : tall) EXPECT_LE(span[2], 7);
}
