// The numeric kernels on their own: FFT against a direct sum for lengths
// of every path (powers of two, small odd factors, primes through the chirp
// transform, real input), Gauss-Jordan status codes, and LU and Cholesky
// failures that unwind without touching memory beyond their arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "numeric/kernels/fft.h"
#include "numeric/kernels/inversion.h"
#include "numeric/kernels/kernel_vectors.h"
#include "numeric/kernels/linear_algebra.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::Balance;
using engine_test::scoped_unwind_code;

// The plain quadratic sum, unscaled, with sign as the sign of the exponent. It accumulates in long
// double, so where that type is wider than double the reference's own rounding stays well below
// the tolerance of the comparison.
std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<double>>& x, int sign) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        for (size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n leaves the term unchanged, since whole turns drop out, and
            // keeps the angle under one turn where the sine and cosine are most accurate.
            const long double angle = sign * 2.0L * 3.141592653589793238462643383279L *
                                      static_cast<long double>((j * k) % n) / static_cast<long double>(n);
            sum += std::complex<long double>(x[j].real(), x[j].imag()) *
                   std::complex<long double>(std::cos(angle), std::sin(angle));
        }
        out[k] = {static_cast<double>(sum.real()), static_cast<double>(sum.imag())};
    }
    return out;
}

TEST(FftKernel, MatchesTheDirectSumForEveryPath) {
    for (int32_t n : {1, 2, 3, 4, 5, 6, 8, 9, 12, 16, 25, 27, 49, 64, 67, 97, 100, 128, 131, 194, 255, 256, 300}) {
        for (bool real : {false, true}) {
            for (int sign : {-1, 1}) {
                std::vector<std::complex<double>> x(n);
                for (int32_t i = 0; i < n; ++i)
                    x[i] = {std::sin(0.7 * i + 0.3) + 0.1 * i, real ? 0.0 : std::cos(1.3 * i)};
                std::vector<std::complex<double>> want = direct_dft(x, sign);
                // The last argument tells the kernel whether there are imaginary parts; 0 is
                // passed only when they were all set to zero. The full length is compared either
                // way, so the real path must also deliver the upper half of the spectrum.
                fft_kernel(x.data(), &n, 1, sign, real ? 0 : 1);
                double error = 0;
                for (int32_t i = 0; i < n; ++i) error = std::fmax(error, std::abs(x[i] - want[i]));
                // The allowance grows with the length, from 2e-11 at n = 1 to about 3e-9 at n =
                // 300, because the values and their rounding errors grow with the number of terms.
                EXPECT_LT(error, 1e-11 * (n + 1)) << "n = " << n << " real " << real << " sign " << sign;
            }
        }
    }
}

TEST(FftKernel, FloatFormAndSeveralDimensions) {
    const int32_t lengths[3] = {6, 5, 4};
    std::vector<std::complex<float>> x(120);
    for (int32_t i = 0; i < 120; ++i) x[i] = {static_cast<float>(i % 7), static_cast<float>(i % 3)};
    const std::vector<std::complex<float>> original = x;
    fft_kernel(x.data(), lengths, 3, -1, 1);
    fft_kernel(x.data(), lengths, 3, 1, 1);
    // Neither direction scales, so a transform there and back multiplies by 6 * 5 * 4 = 120, which
    // is divided out here.
    for (int32_t i = 0; i < 120; ++i) EXPECT_NEAR(std::abs(x[i] / 120.0f - original[i]), 0.0f, 1e-4f);
    // Nothing is done for a length below 1.
    const int32_t bad[2] = {4, 0};
    fft_kernel(x.data(), bad, 2, -1, 1);
    EXPECT_NEAR(std::abs(x[0] / 120.0f - original[0]), 0.0f, 1e-4f);
}

TEST(GaussJordan, StatusCodes) {
    float r[2], q[2];
    int32_t p[2];
    // The second row is all zeros, so no pivot is left for it after the first step.
    float singular[4] = {1, 2, 0, 0};
    EXPECT_EQ(invert_gauss_jordan(singular, r, q, p, 2), INVERSION_SINGULAR);
    double tiny[4] = {1e-20, 0, 0, 1};
    double rd[2], qd[2];
    // This status is a warning rather than a failure: the inverse is still formed in place, and
    // 1e-20 becomes 1e20.
    EXPECT_EQ(invert_gauss_jordan(tiny, rd, qd, p, 2), INVERSION_SMALL_PIVOT);
    EXPECT_DOUBLE_EQ(tiny[0], 1e20);
    // A diagonal matrix of i and 2, whose inverse has -i and 0.5 on the diagonal.
    ComplexDouble c[4] = {{0, 1}, {0, 0}, {0, 0}, {2, 0}};
    ComplexDouble rc[2], qc[2];
    EXPECT_EQ(invert_gauss_jordan(c, rc, qc, p, 2), INVERSION_DONE);
    EXPECT_DOUBLE_EQ(c[0].im, -1);
    EXPECT_DOUBLE_EQ(c[3].re, 0.5);
}

TEST(LinearAlgebraKernels, FailuresUnwindWithTheirScratchReleased) {
    Balance balance;
    // The second row is twice the first, so elimination leaves 4 - 2 * 2 = 0 as the last pivot.
    std::vector<double> singular{1, 2, 2, 4};
    std::vector<int32_t> index(2);
    EXPECT_EQ(scoped_unwind_code([&] {
                  double parity = 0;
                  lu_decompose(kernel_matrix_view(singular.data(), 1, 2, 1, 2), 2,
                               kernel_vector_view(index.data(), 1, 2), &parity);
              }),
              MC_KERNEL_ERROR);
    // Symmetric but not positive definite: the second diagonal term would be the root of 1 - 2 * 2
    // = -3.
    std::vector<double> indefinite{1, 2, 2, 1}, diagonal(2);
    EXPECT_EQ(scoped_unwind_code([&] {
                  cholesky_decompose(kernel_matrix_view(indefinite.data(), 1, 2, 1, 2), 2,
                                     kernel_vector_view(diagonal.data(), 1, 2));
              }),
              MC_KERNEL_ERROR);
    // An index vector pointing outside the matrix is refused before use.
    std::vector<double> lu{2, 0, 0, 2}, b{1, 1};
    std::vector<int32_t> wild{1, 7};
    EXPECT_EQ(scoped_unwind_code([&] {
                  lu_solve(kernel_matrix_view(lu.data(), 1, 2, 1, 2), 2, kernel_vector_view(wild.data(), 1, 2),
                           kernel_vector_view(b.data(), 1, 2));
              }),
              MC_KERNEL_ERROR);
    // With valid indices the solution would be 0.5, so an unchanged 1 shows that the refusal came
    // before this element was written.
    EXPECT_EQ(b[1], 1);
}

}  // namespace
