// Kernels of the array families on their own: the matrix products against
// plain sums over shapes that exercise every edge of the blocked kernel,
// byte-order conversions, the difference table of the warp and thinning in
// one buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "numeric/arrays/byte_order.h"
#include "numeric/arrays/matrix_product.h"
#include "numeric/arrays/thinning.h"
#include "numeric/arrays/warping.h"

namespace {

// The left matrix is a0 by n, the right one n by b1 and the result a0 by b1, with the first index
// varying fastest in all three.
struct Shape {
    int32_t a0, n, b1;
};
// Single tiles, edge tiles in both directions, several k panels and row blocks.
const Shape shapes[] = {{1, 1, 1},   {3, 1, 2},    {16, 256, 12}, {17, 257, 13}, {8, 6, 6},
                        {97, 5, 25}, {130, 300, 7}, {5, 600, 3},  {1, 40, 50},  {40, 40, 1}};

template <typename T> std::vector<T> random_matrix(std::mt19937& rng, int64_t count) {
    // Values stay within 4 in magnitude, so a single product is at most 16, which the tolerance of
    // the double test builds on.
    std::uniform_real_distribution<double> d(-4, 4);
    std::vector<T> m(static_cast<size_t>(count));
    for (T& x : m) x = static_cast<T>(d(rng));
    return m;
}

TEST(MatrixProductKernel, DoubleMatchesPlainSums) {
    // A fixed seed makes a failure repeatable. The generator is passed by reference, so b
    // continues the sequence and differs from a.
    std::mt19937 rng(1);
    for (const Shape& s : shapes) {
        auto a = random_matrix<double>(rng, int64_t{s.a0} * s.n);
        auto b = random_matrix<double>(rng, int64_t{s.n} * s.b1);
        // The result starts at -7 so that an element the kernel skips, or adds to instead of
        // overwriting, shows up as a mismatch.
        std::vector<double> r(static_cast<size_t>(s.a0) * s.b1, -7.0);
        matrix_product_kernel_double(s.a0, s.n, s.b1, a.data(), b.data(), r.data());
        for (int32_t i = 0; i < s.b1; ++i)
            for (int32_t j = 0; j < s.a0; ++j) {
                long double sum = 0;
                for (int32_t k = 0; k < s.n; ++k)
                    sum += static_cast<long double>(a[j + int64_t{k} * s.a0]) * b[k + int64_t{i} * s.n];
                // The tolerance grows with the number of terms, each at most 16 in size: for n =
                // 300 it is 4.8e-9.
                ASSERT_NEAR(r[j + int64_t{i} * s.a0], static_cast<double>(sum), 1e-12 * s.n * 16)
                    << s.a0 << "x" << s.n << "x" << s.b1 << " at " << j << "," << i;
            }
    }
}

// The reference sum is kept in double and turned into float once at the end. Summing in float
// would gather a rounding error per term and miss the bound below for long sums.
TEST(MatrixProductKernel, FloatSumsInDoubleAndRoundsOnce) {
    std::mt19937 rng(2);
    for (const Shape& s : shapes) {
        auto a = random_matrix<float>(rng, int64_t{s.a0} * s.n);
        auto b = random_matrix<float>(rng, int64_t{s.n} * s.b1);
        std::vector<float> r(static_cast<size_t>(s.a0) * s.b1);
        matrix_product_float(s.a0, s.n, s.b1, a.data(), b.data(), r.data());
        for (int32_t i = 0; i < s.b1; ++i)
            for (int32_t j = 0; j < s.a0; ++j) {
                double sum = 0;
                for (int32_t k = 0; k < s.n; ++k)
                    sum += static_cast<double>(a[j + int64_t{k} * s.a0]) * b[k + int64_t{i} * s.n];
                float want = static_cast<float>(sum);
                float got = r[j + int64_t{i} * s.a0];
                // The relative part is about one float epsilon, which leaves room for a different
                // order of summation. The tiny absolute part keeps the bound above zero when the
                // wanted value is 0.
                ASSERT_LE(std::fabs(got - want), std::fabs(want) * 1.2e-7f + 1e-30f);
            }
    }
}

// The matrices are stored by columns, so the first row of a is 65536, INT32_MAX. Element r[0] is
// 2^32 + 2^31 - 1, whose low 32 bits are 2147483647, and r[2] wraps to -2147352581.
TEST(MatrixProductKernel, IntegersWrap) {
    const int32_t a[] = {65536, 3, INT32_MAX, -2};   // 2 by 2
    const int32_t b[] = {65536, 1, 2, 5};            // 2 by 2
    int32_t r[4];
    matrix_product_kernel_int32(2, 2, 2, a, b, r);
    // The sums are formed in 64 bits and cut down through an unsigned type, so the test itself has
    // no signed overflow.
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    EXPECT_EQ(r[0], wrap(int64_t{65536} * 65536 + int64_t{INT32_MAX} * 1));
    EXPECT_EQ(r[1], wrap(int64_t{3} * 65536 - 2));
    EXPECT_EQ(r[2], wrap(int64_t{65536} * 2 + int64_t{INT32_MAX} * 5));
    EXPECT_EQ(r[3], 3 * 2 - 2 * 5);
}

TEST(MatrixProductKernel, ComplexProducts) {
    std::mt19937 rng(3);
    const int32_t a0 = 5, n = 7, b1 = 3;
    // Two floats are drawn per complex element and copied over as pairs, which relies on
    // ComplexFloat being two adjacent floats.
    auto parts_a = random_matrix<float>(rng, 2 * a0 * n);
    auto parts_b = random_matrix<float>(rng, 2 * n * b1);
    std::vector<ComplexFloat> a(a0 * n), b(n * b1), r(a0 * b1);
    std::memcpy(a.data(), parts_a.data(), sizeof(ComplexFloat) * a.size());
    std::memcpy(b.data(), parts_b.data(), sizeof(ComplexFloat) * b.size());
    matrix_product_kernel_complex(a0, n, b1, a.data(), b.data(), r.data());
    for (int32_t i = 0; i < b1; ++i)
        for (int32_t j = 0; j < a0; ++j) {
            std::complex<double> sum = 0;
            for (int32_t k = 0; k < n; ++k) {
                ComplexFloat x = a[j + k * a0], y = b[k + i * n];
                sum += std::complex<double>(x.re, x.im) * std::complex<double>(y.re, y.im);
            }
            // This comparison allows a few units in the last place, as the reference is summed in
            // double.
            EXPECT_FLOAT_EQ(r[j + i * a0].re, static_cast<float>(sum.real()));
            EXPECT_FLOAT_EQ(r[j + i * a0].im, static_cast<float>(sum.imag()));
        }
}

TEST(ByteOrder, ConversionsAndXdrRoundTrip) {
    uint16_t s = 0x0102;
    swap_bytes_in_place(&s, 2, BYTE_SWAP_EXCHANGE_2);
    EXPECT_EQ(s, 0x0201);
    uint32_t l = 0x01020304;
    swap_bytes_in_place(&l, 4, BYTE_SWAP_REVERSE_4);
    EXPECT_EQ(l, 0x04030201u);
    // Negative zero and the smallest denormal are values that a floating-point comparison or a
    // flush to zero could hide or lose.
    double d[3] = {1.5, -0.0, std::numeric_limits<double>::denorm_min()};
    double copy[3];
    std::memcpy(copy, d, sizeof d);
    swap_bytes_in_place(d, sizeof d, BYTE_SWAP_DOUBLE_TO_XDR);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(d);
    // XDR puts the most significant byte first: 1.5 is 3f f8 followed by zeros, and byte 8 starts
    // the second value with the sign bit of -0.0.
    EXPECT_EQ(bytes[0], 0x3f);
    EXPECT_EQ(bytes[1], 0xf8);
    EXPECT_EQ(bytes[8], 0x80);
    swap_bytes_in_place(d, sizeof d, BYTE_SWAP_XDR_TO_DOUBLE);
    // Compares bytes, because -0.0 == 0.0 would accept a lost sign.
    EXPECT_EQ(std::memcmp(d, copy, sizeof d), 0);
    // A partial unit at the end and a mode outside 1 .. 10 are left alone.
    unsigned char odd[3] = {1, 2, 3};
    // Only the first two bytes form a whole unit, so 1, 2, 3 becomes 2, 1, 3. The unknown mode
    // further down must then leave the 2 in front.
    swap_bytes_in_place(odd, 3, BYTE_SWAP_EXCHANGE_2);
    EXPECT_EQ(odd[2], 3);
    swap_bytes_in_place(odd, 3, 11);
    EXPECT_EQ(odd[0], 2);
}

TEST(Warping, DifferenceTableHoldsForwardDifferencesOfPowers) {
    // A triangle of rows 0 to 19 with i + 1 entries in row i, 210 in all. Row i starts at i * (i +
    // 1) / 2, so entry (3, 2) is at index 8.
    float table[(19 + 1) * (19 + 2) / 2];
    difference_table(table, 19);
    // Entry (i, j) is the j-th forward difference of x^i at 0.
    for (int32_t i = 0; i <= 6; ++i)
        for (int32_t j = 0; j <= i; ++j) {
            double difference = 0;
            for (int32_t m = 0; m <= j; ++m) {
                double binomial = std::tgamma(j + 1) / (std::tgamma(m + 1) * std::tgamma(j - m + 1));
                // Adds the terms of the alternating binomial sum. For i = 3 and j = 2 it is 0 - 2
                // * 1 + 1 * 8 = 6. For i = 0 it relies on pow(0, 0) being 1.
                difference += ((j - m) % 2 ? -1 : 1) * binomial * std::pow(m, i);
            }
            EXPECT_FLOAT_EQ(table[i * (i + 1) / 2 + j], static_cast<float>(difference)) << i << "," << j;
        }
}

TEST(Thinning, BlockThinsToItsMiddleRowInOneBuffer) {
    const int32_t w = 22, h = 9;
    std::vector<uint8_t> image(w * h, 0);
    // The block is 16 columns by 3 rows. Its value 9 shows that any such nonzero pixel is taken as
    // foreground, while the result marks kept pixels with 2.
    for (int32_t y = 3; y <= 5; ++y)
        for (int32_t x = 3; x <= 18; ++x) image[y * w + x] = 9;
    image[0] = 1;   // outer rows and columns are background
    std::vector<int32_t> spans(2 * h);
    // Source and target are the same buffer, so the thinning must not depend on an untouched
    // input. The work array has two integers for each row.
    thin_binary_image(image.data(), image.data(), w, h, spans.data());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Thinning also shortens the ends: two columns go on the left and three on the right,
            // leaving 11 pixels of the middle row. The pixel set in the corner must come out as 0.
            bool kept = y == 4 && x >= 5 && x <= 15;
            EXPECT_EQ(image[y * w + x], kept ? 2 : 0) << x << "," << y;
        }
}

}  // namespace
