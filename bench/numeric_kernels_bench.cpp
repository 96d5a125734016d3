// Timing of the numeric kernels that bench/numeric_kernels.sh sets beside
// numpy: FFT of 2^20 and of 1,000,003 points (real and complex input) and of
// complex data of lengths made of 3, 5 and 7 (and 2), LU
// decomposition with one solution of a 1000 x 1000 system, and inversion of
// a 1000 x 1000 matrix. Each line: name, then the best time in seconds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "numeric/kernels/fft.h"
#include "numeric/kernels/inversion.h"
#include "numeric/kernels/kernel_vectors.h"
#include "numeric/kernels/linear_algebra.h"

namespace {

template <typename F> double best_of(int repetitions, F f) {
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void fft_case(const char* name, int32_t n, bool complex_input) {
    std::vector<std::complex<double>> x(n), data(n);
    for (int32_t i = 0; i < n; ++i) x[i] = {std::fmod(i, 7.0), complex_input ? std::fmod(i, 5.0) : 0.0};
    fft_kernel(x.data(), &n, 1, -1, complex_input);   // plans are built on the first call
    const double t = best_of(5, [&] {
        data = x;
        fft_kernel(data.data(), &n, 1, -1, complex_input);
    });
    std::printf("%s %.6f\n", name, t);
}

std::vector<double> test_matrix(int32_t n) {
    std::vector<double> a(static_cast<size_t>(n) * n);
    uint64_t state = 12345;
    for (double& v : a) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        v = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    }
    for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i) * n + i] += n / 10.0;
    return a;
}

void lu_case(int32_t n) {
    const std::vector<double> a = test_matrix(n);
    std::vector<double> work, b(n);
    std::vector<int32_t> index(n);
    const double t = best_of(3, [&] {
        work = a;
        for (int32_t i = 0; i < n; ++i) b[i] = 1.0 + i % 3;
        double parity = 0;
        KernelMatrix<double> m = kernel_matrix_view(work.data(), 1, n, 1, n);
        lu_decompose(m, n, kernel_vector_view(index.data(), 1, n), &parity);
        lu_solve(m, n, kernel_vector_view(index.data(), 1, n), kernel_vector_view(b.data(), 1, n));
    });
    std::printf("lu_solve_%d %.6f\n", n, t);
}

void inverse_case(int32_t n) {
    const std::vector<double> a = test_matrix(n);
    std::vector<double> work, r(n), q(n);
    std::vector<int32_t> p(n);
    const double t = best_of(3, [&] {
        work = a;
        invert_gauss_jordan(work.data(), r.data(), q.data(), p.data(), n);
    });
    std::printf("invert_%d %.6f\n", n, t);
}

}  // namespace

int main() {
    fft_case("fft_2^20_real", 1 << 20, false);
    fft_case("fft_2^20_complex", 1 << 20, true);
    fft_case("fft_1000003_real", 1000003, false);
    fft_case("fft_1000003_complex", 1000003, true);
    fft_case("fft_3^12_complex", 531441, true);
    fft_case("fft_5^8_complex", 390625, true);
    fft_case("fft_7^7_complex", 823543, true);
    fft_case("fft_2^6*3^4*5^2*7_complex", 907200, true);
    lu_case(1000);
    inverse_case(1000);
    return 0;
}
