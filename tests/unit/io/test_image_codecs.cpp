// The JPEG and LZW readers on damaged data: a seeded mutation loop over the
// kept seed corpus (tests/data/image_fuzz). Every damaged file must end in a
// message or a picture, never in a crash, and must leave no unit open and no
// temporary behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/hook_table.h"
#include "include/message_codes.h"
#include "io/file_units.h"
#include "io/image/jpeg_files.h"
#include "io/image/lzw_image_data.h"
#include "tests/unit/support/engine_test_support.h"

namespace fs = std::filesystem;

namespace {

// The fallback is relative to the working directory, so without the environment variable the tests
// must be started from the directory that it fits.
fs::path corpus_directory() {
    if (const char* source = std::getenv("ORIEL_SOURCE_DIR")) return fs::path(source) / "tests/data/image_fuzz";
    return fs::path("../data/image_fuzz");
}

// The extension includes its dot. The directory is listed in no fixed order, so the position of a
// seed in the result can differ between machines. A missing directory throws instead of giving an
// empty list.
std::vector<std::string> seeds(const char* extension) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(corpus_directory()))
        if (entry.path().extension() == extension) found.push_back(engine_test::read_file(entry.path().string()));
    return found;
}

// One mutation of a seed: flipped bits, overwritten bytes, a cut, an
// inserted run or a repeated piece.
std::string mutate(const std::string& seed, std::mt19937& random) {
    // The generator comes in by reference, so each call continues the sequence and gives a
    // different mutation.
    std::string data = seed;
    const int rounds = 1 + static_cast<int>(random() % 4);
    // A cut can leave nothing, and the remainder by a size of zero below would be undefined, so
    // the rounds stop once the data is empty.
    for (int r = 0; r < rounds && !data.empty(); ++r) {
        const size_t at = random() % data.size();
        switch (random() % 5) {
        case 0: data[at] = static_cast<char>(data[at] ^ (1 << (random() % 8))); break;
        case 1: data[at] = static_cast<char>(random()); break;
        case 2: data.resize(at); break;
        case 3: data.insert(at, std::string(1 + random() % 16, static_cast<char>(random()))); break;
        default: {
            // The piece is up to 32 bytes long but stops at the end of the data. It is copied
            // first and then put in at a second random place, so the data grows.
            const size_t length = std::min<size_t>(data.size() - at, 1 + random() % 32);
            data.insert(random() % data.size(), data.substr(at, length));
            break;
        }
        }
    }
    return data;
}

// Only units with a stream count as open. The tests expect 0 after each read, also when the reader
// unwound halfway.
int32_t open_user_units() {
    int32_t open = 0;
    for (int32_t n = UNIT_FIRST_USER; n <= UNIT_HIGHEST; ++n)
        if (unit_table[n]->stream != nullptr) ++open;
    return open;
}

class ImageCodecsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` writes the final name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/oriel_image_codecs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        // The hooks and the last message code are global, so they are reset to keep one test from
        // affecting the next.
        hook_table = HookTable{};
        last_message_state.last_code = 0;
    }
    void TearDown() override {
        std::error_code ignored;
        // With an error code argument `remove_all` reports a failure instead of throwing, so
        // cleaning up cannot fail a test.
        fs::remove_all(directory, ignored);
    }
    std::string directory;
};

// Reads file with READ_JPEG into a named variable; the message code of an
// unwind, 0 when a picture came back.
int32_t read_jpeg_file(const std::string& file, VariableRecord* picture) {
    VariableRecord name = engine_test::string_scalar(file.c_str());
    VariableRecord* argv[2] = {&name, picture};
    return engine_test::fresh_unwind_code([&] { jpeg_reader_builtin(2, argv, nullptr); });
}

TEST_F(ImageCodecsTest, SeedsReadAsPictures) {
    const std::vector<std::string> jpegs = seeds(".jpg");
    ASSERT_GE(jpegs.size(), 3u);
    const std::string file = directory + "/seed.jpg";
    for (const std::string& seed : jpegs) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is read.
        std::ofstream(file, std::ios::binary) << seed;
        VariableRecord picture{};
        // The comparison gives 0 or 1, so the index is 1 for a picture of two dimensions and 2 for
        // one of three. Either way it is the last dimension, 12 in each seed.
        EXPECT_EQ(read_jpeg_file(file, &picture), 0);
        EXPECT_EQ(engine_test::dimensions_of(&picture)[1 + (picture.value.array.descriptor->dimension_count == 3)],
                  12);
        free_variable_value(&picture);
    }
    EXPECT_EQ(open_user_units(), 0);
}

TEST_F(ImageCodecsTest, DamagedJpegFilesGiveMessagesAndLeaveNothingOpen) {
    const std::vector<std::string> jpegs = seeds(".jpg");
    ASSERT_FALSE(jpegs.empty());
    // The fixed seed repeats the same random sequence, but the time limit decides how far into it
    // a run gets.
    std::mt19937 random(20261227);
    const std::string file = directory + "/damaged.jpg";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const int32_t temporaries_before = temporary_pool_operation(TEMPORARY_CURRENT_COUNT);
    int32_t runs = 0, refused = 0;
    // The loop ends only when the time is over and 50 runs are done, so a slow machine still makes
    // the minimum.
    while (std::chrono::steady_clock::now() < deadline || runs < 50) {
        std::ofstream(file, std::ios::binary) << mutate(jpegs[static_cast<size_t>(runs) % jpegs.size()], random);
        VariableRecord picture{};
        const int32_t code = read_jpeg_file(file, &picture);
        if (code != 0) {
            ++refused;
            EXPECT_EQ(code, MC_JPEG_ERROR);
        }
        // Freed after a refusal too, because the record then may or may not hold something; it
        // starts out empty.
        free_variable_value(&picture);
        // An ASSERT stops at the first run that leaves a unit open, which names the damaged file
        // by its run number.
        ASSERT_EQ(open_user_units(), 0) << "after run " << runs;
        ++runs;
    }
    // If nothing was refused, the mutations never reached the checks of the reader and the loop
    // would prove little.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), temporaries_before);
    // The reader still works afterwards.
    std::ofstream(file, std::ios::binary) << jpegs[0];
    VariableRecord picture{};
    EXPECT_EQ(read_jpeg_file(file, &picture), 0);
    free_variable_value(&picture);
}

// The LZW decoder on a memory stream.
int32_t decode(const std::string& data, std::vector<uint8_t>& image, int64_t row_bytes, bool* short_picture) {
    // The cast is harmless because the stream is opened for reading only. The image must hold a
    // whole number of rows, since its size divided by `row_bytes` gives the row count.
    FILE* stream = fmemopen(const_cast<char*>(data.data()), data.size(), "rb");
    if (stream == nullptr) return -1;
    const int32_t code = lzw_decode(stream, image.data(), row_bytes,
                                    static_cast<int64_t>(image.size()) / row_bytes, short_picture);
    std::fclose(stream);
    return code;
}

TEST_F(ImageCodecsTest, LzwRoundTripsAndRefusesBadStreams) {
    // Noise long enough to fill the code table and clear it.
    std::vector<uint8_t> noise(200 * 90);
    std::mt19937 random(7);
    for (uint8_t& v : noise) v = static_cast<uint8_t>(random());
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    ASSERT_EQ(lzw_encode(out, noise.data(), 200, 90), 0);
    // The buffer and its size are final only after the stream is closed, so they are copied after
    // this and then released with `free`.
    std::fclose(out);
    const std::string stream(buffer, size);
    std::free(buffer);
    std::vector<uint8_t> back(noise.size());
    // It starts as true, so the false checked below must come from the decoder.
    bool short_picture = true;
    EXPECT_EQ(decode(stream, back, 200, &short_picture), 0);
    EXPECT_FALSE(short_picture);
    EXPECT_EQ(back, noise);

    // The lengths are passed explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    struct Case {
        std::string data;
        int32_t code;
    };
    const Case cases[] = {
        {std::string("\x0a\x01\x00\x00;", 5), MC_LZW_CODE_SIZE},
        {std::string("\x01\x01\x00\x00;", 5), MC_LZW_CODE_SIZE},
        {std::string("\x02\x01\x3c\x00;", 5), MC_LZW_CORRUPT},   // clear, then 7 above the next free code 6
        {std::string("\x02\x01\x34\x00;", 5), MC_LZW_CORRUPT},   // clear, then 6: no string to extend yet
        {std::string("", 0), MC_END_OF_FILE},
        {std::string("\x08\x05\x00\x01", 4), MC_END_OF_FILE},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(16 * 4);
        EXPECT_EQ(decode(c.data, image, 16, &short_picture), c.code) << testing::PrintToString(c.data);
    }
    // More pixels than the image: refused; fewer: a short picture.
    std::vector<uint8_t> small(200 * 40);
    // The stream holds 200 x 90 = 18000 pixels and this image only 8000. The large one has room
    // for 20000, so 2000 stay unfilled, which is reported by the flag and not by a code.
    EXPECT_EQ(decode(stream, small, 200, &short_picture), MC_LZW_TOO_MANY_PIXELS);
    std::vector<uint8_t> large(200 * 100, 0);
    EXPECT_EQ(decode(stream, large, 200, &short_picture), 0);
    EXPECT_TRUE(short_picture);
}

TEST_F(ImageCodecsTest, DamagedLzwDataNeverOverrunsTheImage) {
    std::vector<std::string> corpus = seeds(".lzw");
    ASSERT_FALSE(corpus.empty());
    std::mt19937 random(1227);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int32_t runs = 0;
    const int32_t allowed[] = {0, MC_LZW_CODE_SIZE, MC_LZW_CORRUPT, MC_LZW_TOO_MANY_PIXELS, MC_END_OF_FILE};
    while (std::chrono::steady_clock::now() < deadline || runs < 200) {
        const std::string data = mutate(corpus[static_cast<size_t>(runs) % corpus.size()], random);
        // Rows of 1 to 24 bytes and 1 to 16 of them give at most 384 bytes. The vector has exactly
        // that size, so a write past the image leaves its memory block, where a memory checker can
        // see it.
        const int64_t row_bytes = 1 + static_cast<int64_t>(random() % 24);
        std::vector<uint8_t> image(static_cast<size_t>(row_bytes * (1 + random() % 16)));
        bool short_picture = false;
        const int32_t code = decode(data, image, row_bytes, &short_picture);
        // Any of the listed results will do, since a mutation may also leave the data readable.
        // What matters is that no other code appears.
        EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), code), std::end(allowed)) << code;
        ++runs;
    }
}

}  // namespace
