// The stroke font reader on small font files written here, the widths of
// texts with embedded commands, the stroke renderer's segments and the
// hardware text path on a recording device, and the made font file.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "core/runtime/system_variables.h"
#include "graphics/text/stroke_font.h"
#include "graphics/text/stroke_text.h"
#include "include/device.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Font files
// ---------------------------------------------------------------------------
struct TestGlyph {
    uint8_t advance;
    std::vector<uint16_t> words;
};

struct TestFont {
    bool eight_bit = false;
    std::map<int32_t, TestGlyph> glyphs;   // by character code; the rest empty
    uint8_t default_advance = 10;
    int32_t extra_stroke_bytes = 0;        // added to the size word's length
    int32_t bad_first = -1;                // glyph index whose first word points past the data
};

uint16_t stroke(bool move, int32_t x, int32_t y) {
    return static_cast<uint16_t>((move ? 0x4000 : 0) | ((x & 0x7F) << 7) | (y & 0x7F));
}

void put32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}
void put16(std::string* out, uint32_t v) {
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
    out->push_back(static_cast<char>(v & 0xFF));
}

std::string font_file(const std::map<int32_t, TestFont>& fonts) {
    std::string records;
    std::vector<std::pair<int32_t, uint32_t>> index(FONT_INDEX_ENTRIES, {-1, 0});
    for (const auto& [number, font] : fonts) {
        const int32_t count = font.eight_bit ? 224 : 96;
        std::string table, data;
        for (int32_t g = 0; g < count; ++g) {
            auto it = font.glyphs.find(g + 32);
            const uint8_t advance = it != font.glyphs.end() ? it->second.advance : font.default_advance;
            const std::vector<uint16_t> words = it != font.glyphs.end() ? it->second.words : std::vector<uint16_t>{};
            table.push_back(static_cast<char>(words.size()));
            table.push_back(static_cast<char>(advance));
            put16(&table, g == font.bad_first ? 0xFFF0u : static_cast<uint32_t>(data.size() / 2));
            for (uint16_t w : words) put16(&data, w);
        }
        const uint32_t length = static_cast<uint32_t>(data.size()) + static_cast<uint32_t>(font.extra_stroke_bytes);
        data.resize(length, '\0');
        index[number] = {FONT_INDEX_BYTES + static_cast<int32_t>(records.size()),
                         length | (font.eight_bit ? 0x80000000u : 0u)};
        records += table + data;
    }
    std::string out;
    for (const auto& [offset, size] : index) {
        put32(&out, static_cast<uint32_t>(offset));
        put32(&out, size);
    }
    return out + records;
}

// An installation root of its own holding a font file; the real root comes
// back at the end.
struct FontRoot {
    std::string root;
    StringDescriptor saved = installation_directory;
    explicit FontRoot(const std::string& bytes) {
        engine_test::make_scratch_directory(&root, "fonts");
        write(bytes);
        installation_directory = StringDescriptor{static_cast<uint16_t>(root.size()), 0, root.data()};
        close_vector_font_file();
    }
    void write(const std::string& bytes) const {
        std::filesystem::create_directories(root + "/resource/fonts");
        FILE* f = std::fopen((root + "/resource/fonts/strokes.fnt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~FontRoot() {
        close_vector_font_file();
        installation_directory = saved;
        engine_test::remove_directory(root);
    }
};

// Font 3: every glyph 10 wide, "L" a corner; 5: 30 wide; 9: 70; 11: 50;
// 15: 40; 7 is not in the file.
std::map<int32_t, TestFont> standard_fonts() {
    std::map<int32_t, TestFont> fonts;
    TestFont three;
    three.glyphs['L'] = TestGlyph{10, {stroke(true, 0, 9), stroke(false, 0, 0), stroke(false, 5, 0)}};
    // A glyph with a header: scale word 32 (twice its size), base 5.
    three.glyphs['H'] = TestGlyph{12, {32, 5, stroke(true, 7, 10), stroke(false, 4, 0x7F)}};
    three.glyphs['W'] = TestGlyph{10, {stroke(true, 0, 0), stroke(false, 0, 20)}};
    fonts[3] = three;
    for (auto [number, advance] : {std::pair{5, 30}, {9, 70}, {11, 50}, {15, 40}}) {
        TestFont f;
        f.default_advance = static_cast<uint8_t>(advance);
        fonts[number] = f;
    }
    TestFont eight;
    eight.eight_bit = true;
    eight.glyphs[200] = TestGlyph{77, {}};
    fonts[6] = eight;
    return fonts;
}

// ---------------------------------------------------------------------------
// A recording device: 1024 by 1024, characters 18 by 20, so that one stroke
// unit of a size-1 text is one device unit (1/1024 normal).
// ---------------------------------------------------------------------------
struct Segment {
    int32_t x0, y0, x1, y1;
    bool operator==(const Segment&) const = default;
};
std::vector<Segment> segments;
struct TextCall {
    int32_t x, y;
    float alignment;
    std::string text;
};
std::vector<TextCall> text_calls;

void record_line(const DevicePoint* from, const DevicePoint* to, const CoordContext*) {
    segments.push_back(Segment{from->x, from->y, to->x, to->y});
}
int32_t record_text(const DevicePoint* at, const CoordContext*, const TextAttributes* attributes, const char* text) {
    text_calls.push_back(TextCall{at->x, at->y, attributes->alignment, text});
    return static_cast<int32_t>(std::strlen(text)) * 18;
}

class StrokeTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_device_ = current_device;
        device_ = DeviceDescriptor{};
        device_.full_size_x = device_.drawing_size_x = 1024;
        device_.full_size_y = device_.drawing_size_y = 1024;
        device_.character_width = 18;
        device_.character_height = 20;
        device_.aspect_ratio = 1.0f;
        device_.operations.draw_line = record_line;
        current_device = &device_;
        segments.clear();
        text_calls.clear();
    }
    void TearDown() override { current_device = saved_device_; }

    DeviceDescriptor device_{};
    DeviceDescriptor* saved_device_ = nullptr;
    CoordContext context_{};
    TextAttributes stroke_attributes_{-1, 0, 1.0f, 0.0f, 0.0f};
};

// ---------------------------------------------------------------------------
// Widths of texts with embedded commands
// ---------------------------------------------------------------------------
TEST_F(StrokeTextTest, WidthsOfTextsWithCommands) {
    FontRoot root(font_file(standard_fonts()));
    struct Case {
        const char* text;
        double width;        // stroke units at size 1
        int32_t font_after;  // the font left current
    };
    const Case cases[] = {
        {"", 0, 3},
        {"ab", 20, 3},
        {"!!", 10, 3},                     // a doubled "!" is one "!"
        {"a!Ub", 10 + 10 * 0.62, 3},       // superscript level
        {"a!Eb", 10 + 10 * 0.44, 3},       // exponent size
        {"a!U!Eb", 10 + 10 * 0.62 * 0.44, 3},
        {"a!E!Ub", 10 + 10 * 0.62, 3},     // a level sets the size back to normal
        {"a!U!Nb", 20, 3},
        {"a!Db!Lc!Ad!Be", 10 + 10 * 0.62 + 10 * 0.44 + 10 * 0.62 + 10 * 0.62, 3},
        {"a!Ib", 10 + 10 * 0.44, 3},
        {"!5ab", 60, 5},
        {"a!5b!3c", 50, 3},
        {"!15a", 40, 15},
        {"!Gab", 50 + 10, 3},              // font 11 for one character
        {"!Mab", 70 + 10, 3},              // font 9 for one character
        {"!5a!Xb", 30 + 10, 3},            // back to the entry font
        {"a!Sbb!Rc", 40, 3},               // restoring moves back but the width grows
        {"!Wab", 20, 3},
        {"a!", 20, 3},                     // a closing "!" is drawn (-370 printed)
        {"a!Qb", 40, 3},                   // an unknown command is drawn as its two characters
        {"!25a", 10, 3},                   // -413: font 3
        {"!1", 0, 3},                      // "!1" at the end: -413, nothing drawn
        {"!7a", 10, 3},                    // font 7 is not in the file: -369, font 3
        {"ab!Ccde", 30, 3},                // the widest line
        {"a!!Cb", 40, 3},                  // "!!" then "C": one line of four characters
        {"!c!C", 0, 3},
    };
    for (const Case& c : cases) {
        load_vector_font(3);
        EXPECT_NEAR(text_width(&context_, &stroke_attributes_, c.text), c.width / 1024.0, 1e-6) << c.text;
        EXPECT_EQ(loaded_font.current, c.font_after) << c.text;
    }
    EXPECT_TRUE(segments.empty());
    // The size scales the width; a hardware font without a text operation
    // is drawn with the stroke fonts too.
    load_vector_font(3);
    TextAttributes twice{0, 0, 2.0f, 0.0f, 0.0f};
    EXPECT_NEAR(text_width(&context_, &twice, "a!Ub"), 2 * 16.2 / 1024.0, 1e-6);
}

TEST_F(StrokeTextTest, CommandMessages) {
    FontRoot root(font_file(standard_fonts()));
    load_vector_font(3);
    struct Case {
        const char* text;
        int32_t code;
    };
    const Case printed[] = {{"!25a", MC_TEXT_FONT_RANGE}, {"!2", MC_TEXT_FONT_RANGE}, {"a!Qb", MC_BAD_TEXT_COMMAND},
                            {"a!", MC_BAD_TEXT_COMMAND},  {"!7a", MC_FONT_NOT_IN_FILE}};
    for (const Case& c : printed) {
        last_message_state.last_code = 0;
        EXPECT_EQ(engine_test::any_unwind_code([&] { text_width(&context_, &stroke_attributes_, c.text); }), 0);
        EXPECT_EQ(last_message_state.last_code, c.code) << c.text;
    }
    // Nine saves, or a restore without a save, unwind.
    for (const char* text : {"a!S!S!S!S!S!S!S!S!Sb", "a!Rb"}) {
        EXPECT_EQ(engine_test::unwind_code([&] {
                      float at[4] = {0.5f, 0.5f, 0.0f, 1.0f};
                      draw_vector_text(at, &context_, &stroke_attributes_, text);
                  }),
                  MC_BAD_TEXT_COMMAND)
            << text;
    }
    EXPECT_NEAR(text_width(&context_, &stroke_attributes_, "!S!S!S!S!S!S!S!Sa"), 10 / 1024.0, 1e-6);
}

// ---------------------------------------------------------------------------
// The font file and the glyph decoder
// ---------------------------------------------------------------------------
TEST_F(StrokeTextTest, GlyphDecoding) {
    FontRoot root(font_file(standard_fonts()));
    load_vector_font(3);
    int32_t a = 0, b = 0;
    float scale = 0;
    // Without a header: scale 1, the words as stored.
    EXPECT_EQ(decode_glyph('L', &a, &b, &scale), 3);
    EXPECT_EQ(a, 10);
    EXPECT_FLOAT_EQ(scale, 1.0f);
    std::vector<std::array<int32_t, 3>> strokes;
    for (int i = 0; i < 3; ++i) {
        const int32_t move = decode_glyph(0, &a, &b, &scale);
        strokes.push_back({move, a, b});
    }
    EXPECT_EQ(strokes, (std::vector<std::array<int32_t, 3>>{{1, 0, 9}, {0, 0, 0}, {0, 5, 0}}));
    // With a header: two words fewer, the scale word times 1/16, the base
    // subtracted (0x7F is -1).
    EXPECT_EQ(decode_glyph('H', &a, &b, &scale), 2);
    EXPECT_FLOAT_EQ(scale, 2.0f);
    EXPECT_EQ(decode_glyph(0, &a, &b, &scale), 1);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(2, 5));
    EXPECT_EQ(decode_glyph(0, &a, &b, &scale), 0);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(-1, -6));
    // Past the glyph's words: moves, never reads beyond.
    EXPECT_EQ(decode_glyph(0, &a, &b, &scale), 1);
    // In a 7-bit font code 200 is the glyph of 72 ("H"); below 32 is glyph 0.
    EXPECT_EQ(decode_glyph(200, &a, &b, &scale), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(decode_glyph(7, &a, &b, &scale), 0);
    EXPECT_EQ(a, 10);
    // An 8-bit font keeps code 200.
    load_vector_font(6);
    EXPECT_EQ(loaded_font.glyph_count, 224);
    decode_glyph(200, &a, &b, &scale);
    EXPECT_EQ(a, 77);
    // Font numbers outside 3..39 mean 3.
    for (int32_t n : {40, 2, -5}) {
        load_vector_font(6);
        load_vector_font(n);
        EXPECT_EQ(loaded_font.current, 3) << n;
    }
    EXPECT_EQ(em_width(), 10);
}

TEST_F(StrokeTextTest, DamagedFontFilesAreMessages) {
    auto fonts = standard_fonts();
    fonts[5].bad_first = 33;   // glyph 33 points past its font's strokes
    FontRoot root(font_file(fonts));
    load_vector_font(3);
    EXPECT_EQ(engine_test::unwind_code([] { load_vector_font(5); }), MC_FONT_FILE_ERROR);
    EXPECT_EQ(loaded_font.current, 0);
    // The next load reads the file again.
    EXPECT_EQ(engine_test::unwind_code([] { load_vector_font(5); }), MC_FONT_FILE_ERROR);
    EXPECT_EQ(engine_test::unwind_code([] { load_vector_font(3); }), 0);

    // A header glyph of one word.
    auto header = standard_fonts();
    header[3].glyphs['Q'] = TestGlyph{10, {16}};
    root.write(font_file(header));
    close_vector_font_file();
    EXPECT_EQ(engine_test::unwind_code([] { load_vector_font(3); }), MC_FONT_FILE_ERROR);

    // Cut short: in the index, in a glyph table, in the stroke data.
    const std::string whole = font_file(standard_fonts());
    for (size_t length : {size_t{0}, size_t{100}, size_t{FONT_INDEX_BYTES + 20}, whole.size() - 1}) {
        root.write(whole.substr(0, length));
        close_vector_font_file();
        int32_t code = engine_test::unwind_code([] {
            load_vector_font(3);
            load_vector_font(5);
            load_vector_font(9);
            load_vector_font(11);
            load_vector_font(15);
            load_vector_font(6);
        });
        EXPECT_EQ(code, MC_FONT_FILE_ERROR) << length;
        EXPECT_EQ(loaded_font.current, 0);
    }
    // No file at all.
    std::filesystem::remove(root.root + "/resource/fonts/strokes.fnt");
    close_vector_font_file();
    EXPECT_EQ(engine_test::unwind_code([] { load_vector_font(3); }), MC_FONT_FILE_ERROR);
    // The message puts the path on a line of its own, so that a path too
    // long to follow the text on its line is not broken.
    {
        std::string deeper = root.root + "/installation_dir";
        const std::string path = deeper + "/resource/fonts/strokes.fnt";
        installation_directory = StringDescriptor{static_cast<uint16_t>(deeper.size()), 0, deeper.data()};
        close_vector_font_file();
        std::string out;
        {
            engine_test::RawCapture capture;
            engine_test::unwind_code([] { load_vector_font(3); });
            out = engine_test::raw_captured_output;
        }
        installation_directory = StringDescriptor{static_cast<uint16_t>(root.root.size()), 0, root.root.data()};
        const size_t at = out.find(path);
        ASSERT_NE(at, std::string::npos) << out;
        // (The capture holds no line ends: a break inside the path would
        // show as the indentation of the continuation line within it.)
        const size_t colon = out.rfind(':', at);
        ASSERT_NE(colon, std::string::npos);
        EXPECT_EQ(out.find_first_not_of(' ', colon + 1), at) << out;
        EXPECT_GT(path.size(), 50u);
    }
    // Drawing with a damaged file is the same message, through the text layer.
    root.write(font_file(fonts));
    close_vector_font_file();
    EXPECT_EQ(engine_test::unwind_code([&] {
                  float at[4] = {0.1f, 0.1f, 0.0f, 1.0f};
                  draw_text_lines(at, &context_, &stroke_attributes_, "a!5b");
              }),
              MC_FONT_FILE_ERROR);
}

TEST_F(StrokeTextTest, LongStrokeDataIsCutToTheBuffer) {
    auto fonts = standard_fonts();
    fonts[5].extra_stroke_bytes = STROKE_BUFFER_BYTES + 100;
    FontRoot root(font_file(fonts));
    {
        engine_test::RawCapture capture;
        load_vector_font(5);
        EXPECT_NE(engine_test::raw_captured_output.find("cut to 8562 bytes"), std::string::npos);
    }
    EXPECT_EQ(loaded_font.current, 5);
    EXPECT_EQ(loaded_font.stroke_words, STROKE_BUFFER_WORDS);
}

// ---------------------------------------------------------------------------
// Stroke drawing
// ---------------------------------------------------------------------------
TEST_F(StrokeTextTest, StrokesLandWhereTheAttributesSay) {
    FontRoot root(font_file(standard_fonts()));
    struct Case {
        const char* name;
        TextAttributes attributes;
        const char* text;
        std::vector<Segment> expected;
    };
    const Case cases[] = {
        {"plain", {-1, 0, 1.0f, 0.0f, 0.0f}, "L", {{512, 521, 512, 512}, {512, 512, 517, 512}}},
        {"second glyph", {-1, 0, 1.0f, 0.0f, 0.0f}, "aL", {{522, 521, 522, 512}, {522, 512, 527, 512}}},
        {"right aligned", {-1, 0, 1.0f, 0.0f, 1.0f}, "L", {{502, 521, 502, 512}, {502, 512, 507, 512}}},
        {"centred", {-1, 0, 1.0f, 0.0f, 0.5f}, "aL", {{512, 521, 512, 512}, {512, 512, 517, 512}}},
        {"size 2", {-1, 0, 2.0f, 0.0f, 0.0f}, "L", {{512, 530, 512, 512}, {512, 512, 522, 512}}},
        {"rotated 90", {-1, 0, 1.0f, 90.0f, 0.0f}, "L", {{503, 512, 512, 512}, {512, 512, 512, 517}}},
        // Level "up": origin 0.6 character units (10.8 device units) higher,
        // scale 0.62.
        {"superscript", {-1, 0, 1.0f, 0.0f, 0.0f}, "!UL", {{512, 528, 512, 522}, {512, 522, 515, 522}}},
        // Text axes 3 runs the text along y and across x.
        {"text axes", {-1, 3, 1.0f, 0.0f, 0.0f}, "L", {{521, 512, 512, 512}, {512, 512, 512, 517}}},
        {"measure only", {-1, 0, -1.0f, 0.0f, 0.0f}, "L", {}},
    };
    for (const Case& c : cases) {
        load_vector_font(3);
        segments.clear();
        float at[4] = {0.5f, 0.5f, 0.0f, 1.0f};
        const float width = draw_text_lines(at, &context_, &c.attributes, c.text);
        EXPECT_EQ(segments, c.expected) << c.name;
        EXPECT_GT(width, 0.0f) << c.name;
    }
    // A line break draws the next line one character height lower.
    load_vector_font(3);
    segments.clear();
    float at[4] = {0.5f, 0.5f, 0.0f, 1.0f};
    draw_text_lines(at, &context_, &stroke_attributes_, "L!CL");
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[2], (Segment{512, 501, 512, 492}));
    segments.clear();
    draw_text_lines(at, &context_, &stroke_attributes_, "L!!CL");
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[2], (Segment{542, 521, 542, 512}));
}

TEST_F(StrokeTextTest, SinkRendererHandsOnSegments) {
    FontRoot root(font_file(standard_fonts()));
    load_vector_font(3);
    static std::vector<std::vector<float>> calls;
    calls.clear();
    StrokeSinkTable table{};
    table.slots[SINK_BEGIN] = [](void*, const float*, int32_t) { calls.push_back({-1}); };
    table.slots[SINK_END] = [](void*, const float*, int32_t) { calls.push_back({-2}); };
    table.slots[SINK_SEGMENT] = [](void*, const float* s, int32_t code) {
        calls.push_back({s[0], s[1], s[3], s[4], static_cast<float>(code)});
    };
    float extent[2] = {0, 0}, baseline = 0;
    const float origin[2] = {100.0f, 200.0f};
    // Mode 2: begin and end around the segments, units of the em width (10).
    const float width = draw_vector_text_to_sink(&table, nullptr, origin, 2, 20.0f, 0.0f, 0.0f, "L", 1, extent,
                                                 &baseline);
    EXPECT_FLOAT_EQ(width, 20.0f);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], std::vector<float>{-1});
    EXPECT_EQ(calls[1], (std::vector<float>{100, 218, 100, 200, 3}));
    EXPECT_EQ(calls[2], (std::vector<float>{100, 200, 110, 200, 3}));
    EXPECT_EQ(calls[3], std::vector<float>{-2});
    EXPECT_FLOAT_EQ(extent[0], 20.0f);
    // Raw mode: no begin or end, stroke units from (0, 0); a space takes
    // the strokes of "W" for the extent and draws nothing.
    calls.clear();
    draw_vector_text_to_sink(&table, nullptr, origin, 0, 1.0f, 0.0f, 0.0f, " ", 1, extent, &baseline);
    EXPECT_TRUE(calls.empty());
    EXPECT_FLOAT_EQ(extent[0], 10.0f);
    EXPECT_FLOAT_EQ(extent[1], 20.0f);
}

// ---------------------------------------------------------------------------
// Hardware text
// ---------------------------------------------------------------------------
TEST_F(StrokeTextTest, HardwareTextIsStrippedAlignedAndRotatedByTheCaller) {
    FontRoot root(font_file(standard_fonts()));
    device_.operations.draw_text = record_text;
    TextAttributes hardware{0, 0, 1.0f, 0.0f, 0.0f};
    float at[4] = {0.5f, 0.25f, 0.0f, 1.0f};
    // Commands go; the width is the device's over its drawing width.
    EXPECT_FLOAT_EQ(draw_text_lines(at, &context_, &hardware, "a!Ub!!c!15d"), 5 * 18 / 1024.0f);
    ASSERT_EQ(text_calls.size(), 1u);
    EXPECT_EQ(text_calls[0].text, "ab!cd");
    EXPECT_EQ(text_calls[0].x, 512);
    EXPECT_EQ(text_calls[0].y, 256);
    // A device that takes the commands gets the text as it is.
    text_calls.clear();
    device_.capabilities = DEVICE_TEXT_COMMANDS;
    draw_text_lines(at, &context_, &hardware, "a!Ub");
    EXPECT_EQ(text_calls.at(0).text, "a!Ub");
    // A device that aligns only left: the caller moves the start.
    text_calls.clear();
    device_.capabilities = DEVICE_LEFT_TEXT_ONLY;
    TextAttributes centred{0, 0, 1.0f, 0.0f, 0.5f};
    draw_text_lines(at, &context_, &centred, "abcd");
    EXPECT_EQ(text_calls.at(0).x, 512 - 36);
    EXPECT_EQ(text_calls.at(0).alignment, 0.0f);
    // Rotated text on a device that cannot rotate: one call a character.
    text_calls.clear();
    device_.capabilities = 0;
    TextAttributes rotated{0, 0, 1.0f, 90.0f, 0.0f};
    draw_text_lines(at, &context_, &rotated, "abc");
    ASSERT_EQ(text_calls.size(), 3u);
    EXPECT_EQ(text_calls[1].text, "b");
    EXPECT_EQ(text_calls[1].x, 512);
    EXPECT_EQ(text_calls[1].y, 276);
    EXPECT_EQ(text_calls[2].y, 296);
    // A stroke font on the same device uses its line operation.
    text_calls.clear();
    draw_text_lines(at, &context_, &stroke_attributes_, "L");
    EXPECT_TRUE(text_calls.empty());
    EXPECT_EQ(segments.size(), 2u);
}

TEST_F(StrokeTextTest, HardwareTextOf199CharactersFits) {
    device_.operations.draw_text = record_text;
    TextAttributes hardware{0, 0, 1.0f, 0.0f, 0.0f};
    float at[4] = {0.0f, 0.5f, 0.0f, 1.0f};
    const std::string fits(199, 'x');
    EXPECT_EQ(engine_test::unwind_code([&] { draw_text_lines(at, &context_, &hardware, fits.c_str()); }), 0);
    ASSERT_EQ(text_calls.size(), 1u);
    EXPECT_EQ(text_calls[0].text, fits);
    // Commands do not count against the buffer; 200 characters do not fit.
    const std::string with_commands = "!U" + fits + "!N";
    EXPECT_EQ(engine_test::unwind_code([&] { draw_text_lines(at, &context_, &hardware, with_commands.c_str()); }),
              0);
    const std::string too_long(200, 'x');
    EXPECT_EQ(engine_test::unwind_code([&] { draw_text_lines(at, &context_, &hardware, too_long.c_str()); }),
              MC_STRING_TOO_LONG);
}

TEST(StrokeTextCommands, LineBreaksAndStripping) {
    struct Breaks {
        const char* text;
        int32_t count, first;
    };
    for (const Breaks& c : {Breaks{"abc", 0, -1}, Breaks{"a!Cb", 1, 1}, Breaks{"!c", 1, 0}, Breaks{"a!!Cb", 0, -1},
                            Breaks{"!!!Cx", 1, 2}, Breaks{"a!Cb!cc", 2, 1}, Breaks{"a!", 0, -1}}) {
        int32_t first = 99;
        EXPECT_EQ(count_line_breaks(c.text, &first), c.count) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
    }
    struct Strip {
        const char* text;
        const char* stripped;
    };
    for (const Strip& c : {Strip{"a!Ub", "ab"}, Strip{"!!", "!"}, Strip{"!15x", "x"}, Strip{"!1", ""},
                           Strip{"x!", "x"}, Strip{"!3a!Xb!Mc", "abc"}, Strip{"", ""}}) {
        char buffer[16];
        strip_text_commands(c.text, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.stripped) << c.text;
    }
    char small[4];
    EXPECT_EQ(engine_test::unwind_code([&] { strip_text_commands("abc", small, 4); }), 0);
    EXPECT_EQ(engine_test::unwind_code([&] { strip_text_commands("abcd", small, 4); }), MC_STRING_TOO_LONG);
}

// ---------------------------------------------------------------------------
// The font file made at build time
// ---------------------------------------------------------------------------
#ifdef ORIEL_FONT_ROOT
TEST_F(StrokeTextTest, TheMadeFontFileHoldsEveryCommandFont) {
    const StringDescriptor saved = installation_directory;
    std::string root = ORIEL_FONT_ROOT;
    installation_directory = StringDescriptor{static_cast<uint16_t>(root.size()), 0, root.data()};
    close_vector_font_file();
    for (int32_t n = 3; n <= 20; ++n) {
        last_message_state.last_code = 0;
        EXPECT_EQ(engine_test::any_unwind_code([&] { load_vector_font(n); }), 0) << n;
        EXPECT_EQ(loaded_font.current, n);
        EXPECT_EQ(last_message_state.last_code, 0) << n;
    }
    load_vector_font(3);
    // The plain roman "I" is one upright stroke from the baseline.
    int32_t a = 0, b = 0;
    float scale = 0;
    EXPECT_EQ(decode_glyph('I', &a, &b, &scale), 2);
    EXPECT_EQ(decode_glyph(0, &a, &b, &scale), 1);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(4, 21));
    EXPECT_EQ(decode_glyph(0, &a, &b, &scale), 0);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(4, 0));
    EXPECT_GT(em_width(), 15);
    close_vector_font_file();
    installation_directory = saved;
}
#endif

}  // namespace
