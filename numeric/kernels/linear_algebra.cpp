// Dense linear-algebra kernels: LU (blocked), iterative improvement, SVD
// (one-sided Jacobi), tridiagonal solution, Cholesky, Householder
// tridiagonal reduction and the implicit QL eigen-solution, balancing,
// Hessenberg reduction by elimination and the shifted QR eigenvalues, and
// polynomial roots by Laguerre's method.
#include "numeric/kernels/linear_algebra.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "numeric/kernels/index_validation.h"

namespace {

template <typename T> T magnitude_sign(T a, T b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

// A wider type for the sums of the float forms.
template <typename T> struct Wide { using type = double; };
template <> struct Wide<double> { using type = long double; };

}  // namespace

// ---------------------------------------------------------------------------
// LU decomposition
// ---------------------------------------------------------------------------
template <typename T>
void lu_decompose(const KernelMatrix<T>& a, int32_t n, const KernelVector<int32_t>& index, T* parity) {
    constexpr int32_t PANEL = 48;
    constexpr int32_t TILE = 512;
    auto row = [&](int32_t i) { return a.row(a.rlo + i); };   // 0-based rows, column 0 first
    T sign = 1;
    for (int32_t k0 = 0; k0 < n; k0 += PANEL) {
        const int32_t kend = std::min(n, k0 + PANEL);
        // The panel: columns k0..kend-1, every row from k0 down.
        for (int32_t k = k0; k < kend; ++k) {
            int32_t p = k;
            T big = std::fabs(row(k)[k]);
            for (int32_t i = k + 1; i < n; ++i) {
                const T v = std::fabs(row(i)[k]);
                if (v > big) {
                    big = v;
                    p = i;
                }
            }
            if (!(big > 0)) kernel_error("Singular matrix.");
            if (p != k) {
                std::swap_ranges(row(k), row(k) + n, row(p));
                sign = -sign;
            }
            index[index.lo + k] = p + 1;
            const T* rk = row(k);
            const T pivot = rk[k];
            for (int32_t i = k + 1; i < n; ++i) {
                T* ri = row(i);
                const T l = ri[k] / pivot;
                ri[k] = l;
                for (int32_t j = k + 1; j < kend; ++j) ri[j] -= l * rk[j];
            }
        }
        if (kend >= n) continue;
        // The block row of U right of the panel.
        for (int32_t k = k0; k < kend; ++k) {
            const T* rk = row(k);
            for (int32_t i = k + 1; i < kend; ++i) {
                T* ri = row(i);
                const T l = ri[k];
                for (int32_t j = kend; j < n; ++j) ri[j] -= l * rk[j];
            }
        }
        // The trailing matrix, in column tiles that stay in the cache.
        for (int32_t j0 = kend; j0 < n; j0 += TILE) {
            const int32_t j1 = std::min(n, j0 + TILE);
            for (int32_t i = kend; i < n; ++i) {
                T* ri = row(i);
                for (int32_t kk = k0; kk < kend; ++kk) {
                    const T l = ri[kk];
                    const T* rk = row(kk);
                    for (int32_t j = j0; j < j1; ++j) ri[j] -= l * rk[j];
                }
            }
        }
    }
    *parity = sign;
}

template <typename T>
void lu_solve(const KernelMatrix<T>& lu, int32_t n, const KernelVector<int32_t>& index, const KernelVector<T>& b) {
    check_indices_within(index.data(), n, 1, n, "LU index vector");
    int32_t first = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t ip = index[index.lo + i - 1];
        T sum = b[ip];
        b[ip] = b[i];
        if (first != 0) {
            const T* r = lu.row(i);
            for (int32_t j = first; j < i; ++j) sum -= r[j - 1] * b[j];
        } else if (sum != 0) {
            first = i;
        }
        b[i] = sum;
    }
    for (int32_t i = n; i >= 1; --i) {
        const T* r = lu.row(i);
        T sum = b[i];
        for (int32_t j = i + 1; j <= n; ++j) sum -= r[j - 1] * b[j];
        b[i] = sum / r[i - 1];
    }
}

template <typename T>
void improve_solution(const KernelMatrix<T>& a, const KernelMatrix<T>& lu, int32_t n,
                      const KernelVector<int32_t>& index, const KernelVector<T>& b, const KernelVector<T>& x) {
    using W = typename Wide<T>::type;
    KernelVector<T> r = kernel_vector<T>(1, n);
    KernelVectorHold<T> hold{r};
    for (int32_t i = 1; i <= n; ++i) {
        W s = -static_cast<W>(b[i]);
        const T* ai = a.row(i);
        for (int32_t j = 1; j <= n; ++j) s += static_cast<W>(ai[j - 1]) * static_cast<W>(x[j]);
        r[i] = static_cast<T>(s);
    }
    lu_solve(lu, n, index, r);
    for (int32_t i = 1; i <= n; ++i) x[i] -= r[i];
}

// ---------------------------------------------------------------------------
// Singular value decomposition
// ---------------------------------------------------------------------------
namespace {

// The row operations of the singular value decomposition, compiled for the
// plain instruction set and for AVX2 (without fused multiply-add, so both
// give the same bits) and chosen once by the processor.
#pragma GCC push_options
#pragma GCC optimize("tree-vectorize", "vect-cost-model=cheap")

// The dot product of two rows, summed in double in eight partial sums in a
// fixed order.
template <typename T>
[[gnu::always_inline]] inline double row_dot_body(const T* __restrict x, const T* __restrict y, int32_t n) {
    double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int32_t k = 0; k < 8; ++k) s[k] += static_cast<double>(x[i + k]) * static_cast<double>(y[i + k]);
    double tail = 0;
    for (; i < n; ++i) tail += static_cast<double>(x[i]) * static_cast<double>(y[i]);
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7])) + tail;
}

// x, y <- c x - s y, s x + c y.
template <typename T>
[[gnu::always_inline]] inline void rotate_rows_body(T* __restrict x, T* __restrict y, int32_t n, double c,
                                                    double s) {
    for (int32_t i = 0; i < n; ++i) {
        const double xi = x[i], yi = y[i];
        x[i] = static_cast<T>(c * xi - s * yi);
        y[i] = static_cast<T>(s * xi + c * yi);
    }
}

template <typename T> double row_dot_plain(const T* x, const T* y, int32_t n) { return row_dot_body(x, y, n); }
template <typename T> __attribute__((target("avx2"))) double row_dot_avx2(const T* x, const T* y, int32_t n) {
    return row_dot_body(x, y, n);
}
template <typename T> void rotate_rows_plain(T* __restrict x, T* __restrict y, int32_t n, double c, double s) {
    rotate_rows_body(x, y, n, c, s);
}
template <typename T>
__attribute__((target("avx2"))) void rotate_rows_avx2(T* __restrict x, T* __restrict y, int32_t n, double c,
                                                      double s) {
    if constexpr (std::is_same_v<T, double>) {
        // Eight elements a step, each operation that of the loop below.
        const __m256d vc = _mm256_set1_pd(c), vs = _mm256_set1_pd(s);
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256d a0 = _mm256_loadu_pd(x + i), a1 = _mm256_loadu_pd(x + i + 4);
            const __m256d b0 = _mm256_loadu_pd(y + i), b1 = _mm256_loadu_pd(y + i + 4);
            _mm256_storeu_pd(x + i, _mm256_sub_pd(_mm256_mul_pd(vc, a0), _mm256_mul_pd(vs, b0)));
            _mm256_storeu_pd(x + i + 4, _mm256_sub_pd(_mm256_mul_pd(vc, a1), _mm256_mul_pd(vs, b1)));
            _mm256_storeu_pd(y + i, _mm256_add_pd(_mm256_mul_pd(vs, a0), _mm256_mul_pd(vc, b0)));
            _mm256_storeu_pd(y + i + 4, _mm256_add_pd(_mm256_mul_pd(vs, a1), _mm256_mul_pd(vc, b1)));
        }
        rotate_rows_body(x + i, y + i, n - i, c, s);
    } else {
        rotate_rows_body(x, y, n, c, s);
    }
}

#pragma GCC pop_options

template <typename T> struct RowOperations {
    double (*dot)(const T*, const T*, int32_t);
    void (*rotate)(T*, T*, int32_t, double, double);
};

template <typename T> const RowOperations<T>& row_operations() {
    static const RowOperations<T> chosen = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return RowOperations<T>{row_dot_avx2<T>, rotate_rows_avx2<T>};
        return RowOperations<T>{row_dot_plain<T>, rotate_rows_plain<T>};
    }();
    return chosen;
}

}  // namespace

// One-sided Jacobi: the columns of a are rotated in pairs until every pair is
// orthogonal to working precision; their norms are the singular values and
// the product of the rotations is V. The columns are worked on as rows of a
// transposed copy, so that every dot product and rotation runs along
// contiguous memory, and each column's squared norm is kept up to date
// through the rotations instead of being summed again. The matrix is scaled
// by a power of two first, so that no square overflows or underflows.
//
// A column whose norm falls below eps x |A| (Frobenius) is rounding noise of
// a rank-deficient or wide matrix: it is not rotated (noise columns could
// never be made orthogonal to one another), and at the end it gives the
// singular value 0 and a zero column of U.
template <typename T>
void svd_decompose(const KernelMatrix<T>& a, int32_t m, int32_t n, const KernelVector<T>& w,
                   const KernelMatrix<T>& v) {
    const double eps = std::numeric_limits<T>::epsilon();
    const RowOperations<T>& ops = row_operations<T>();
    auto row_dot = ops.dot;
    auto rotate_rows = ops.rotate;
    KernelMatrix<T> ut = kernel_matrix<T>(1, n, 1, m);   // row j: column j of A
    KernelMatrixHold<T> hold_u{ut};
    KernelMatrix<T> vt = kernel_matrix<T>(1, n, 1, n);   // row j: column j of V
    KernelMatrixHold<T> hold_v{vt};
    KernelVector<double> norm2 = kernel_vector<double>(1, n);
    KernelVectorHold<double> hold_n{norm2};

    double biggest = 0;
    for (int32_t i = 1; i <= m; ++i)
        for (int32_t j = 1; j <= n; ++j) {
            const double x = std::fabs(static_cast<double>(a(i, j)));
            if (!std::isfinite(x)) kernel_error("The matrix holds a NaN or an infinity.");
            biggest = std::max(biggest, x);
        }
    int32_t exponent = 0;
    if (biggest > 0) std::frexp(biggest, &exponent);
    for (int32_t i = 1; i <= m; ++i)
        for (int32_t j = 1; j <= n; ++j) ut(j, i) = static_cast<T>(std::ldexp(static_cast<double>(a(i, j)), -exponent));
    for (int32_t j = 1; j <= n; ++j) vt(j, j) = 1;

    double total = 0;
    for (int32_t j = 1; j <= n; ++j) total += row_dot(ut.row(j), ut.row(j), m);
    const double negligible = eps * eps * total;

    // The pairs are taken in blocks of rows that stay in the cache together:
    // for each block of rows p, each block of rows q from it on. A matrix
    // whose rows fit in one block is swept row by row (p, then q > p).
    const int64_t row_bytes = (static_cast<int64_t>(m) + n) * static_cast<int64_t>(sizeof(T));
    const int32_t block = static_cast<int32_t>(std::clamp<int64_t>((256 << 10) / (2 * row_bytes), 4, n));
    auto rotate_pair = [&](int32_t p, int32_t q) {
        const double alpha = norm2[p], beta = norm2[q];
        if (!(alpha > negligible) || !(beta > negligible)) return false;
        T* up = ut.row(p);
        T* uq = ut.row(q);
        const double gamma = row_dot(up, uq, m);
        if (std::fabs(gamma) <= eps * std::sqrt(alpha * beta)) return false;
        const double zeta = (beta - alpha) / (2 * gamma);
        const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
        const double c = 1 / std::sqrt(1 + t * t);
        const double s = c * t;
        rotate_rows(up, uq, m, c, s);
        rotate_rows(vt.row(p), vt.row(q), n, c, s);
        // The norms after the rotation; summed again where the update cancels.
        const double new_alpha = alpha - t * gamma, new_beta = beta + t * gamma;
        norm2[p] = new_alpha > alpha / 16 ? new_alpha : row_dot(up, up, m);
        norm2[q] = new_beta > beta / 16 ? new_beta : row_dot(uq, uq, m);
        return true;
    };
    bool rotated = true;
    for (int32_t sweep = 0; rotated; ++sweep) {
        if (sweep == 80) kernel_error("No convergence in the singular value decomposition.");
        rotated = false;
        for (int32_t j = 1; j <= n; ++j) norm2[j] = row_dot(ut.row(j), ut.row(j), m);
        for (int32_t bp = 1; bp <= n; bp += block) {
            const int32_t p_end = std::min(n, bp + block - 1);
            for (int32_t bq = bp; bq <= n; bq += block) {
                const int32_t q_end = std::min(n, bq + block - 1);
                for (int32_t p = bp; p <= p_end; ++p)
                    for (int32_t q = std::max(p + 1, bq); q <= q_end; ++q)
                        if (rotate_pair(p, q)) rotated = true;
            }
        }
    }
    for (int32_t j = 1; j <= n; ++j) {
        T* uj = ut.row(j);
        const double s = row_dot(uj, uj, m);
        const bool zero = !(s > negligible);
        const double norm = zero ? 0.0 : std::sqrt(s);
        w[j] = static_cast<T>(std::ldexp(norm, exponent));
        for (int32_t i = 1; i <= m; ++i) a(i, j) = zero ? T(0) : static_cast<T>(uj[i - 1] / norm);
        for (int32_t i = 1; i <= n; ++i) v(i, j) = vt(j, i);
    }
}

template <typename T>
void svd_solve(const KernelMatrix<T>& u, const KernelVector<T>& w, const KernelMatrix<T>& v, int32_t m, int32_t n,
               const KernelVector<T>& b, const KernelVector<T>& x) {
    using W = typename Wide<T>::type;
    KernelVector<T> tmp = kernel_vector<T>(1, n);
    KernelVectorHold<T> hold{tmp};
    for (int32_t j = 1; j <= n; ++j) {
        W s = 0;
        if (w[j] != 0) {
            for (int32_t i = 1; i <= m; ++i) s += static_cast<W>(u(i, j)) * b[i];
            s /= w[j];
        }
        tmp[j] = static_cast<T>(s);
    }
    for (int32_t j = 1; j <= n; ++j) {
        W s = 0;
        for (int32_t k = 1; k <= n; ++k) s += static_cast<W>(v(j, k)) * tmp[k];
        x[j] = static_cast<T>(s);
    }
}

// ---------------------------------------------------------------------------
// Tridiagonal systems and Cholesky
// ---------------------------------------------------------------------------
template <typename T>
void tridiagonal_solve(const KernelVector<T>& sub, const KernelVector<T>& diag, const KernelVector<T>& super,
                       const KernelVector<T>& r, const KernelVector<T>& u, int32_t n) {
    if (diag[1] == 0) kernel_error("Tridiagonal system is singular (first diagonal element is 0).");
    KernelVector<T> gam = kernel_vector<T>(1, n);
    KernelVectorHold<T> hold{gam};
    T bet = diag[1];
    u[1] = r[1] / bet;
    for (int32_t j = 2; j <= n; ++j) {
        gam[j] = super[j - 1] / bet;
        bet = diag[j] - sub[j] * gam[j];
        if (bet == 0) kernel_error("Tridiagonal system is singular (zero pivot).");
        u[j] = (r[j] - sub[j] * u[j - 1]) / bet;
    }
    for (int32_t j = n - 1; j >= 1; --j) u[j] -= gam[j + 1] * u[j + 1];
}

template <typename T> void cholesky_decompose(const KernelMatrix<T>& a, int32_t n, const KernelVector<T>& p) {
    using W = typename Wide<T>::type;
    for (int32_t i = 1; i <= n; ++i) {
        const T* ai = a.row(i);
        for (int32_t j = i; j <= n; ++j) {
            const T* aj = a.row(j);
            W sum = ai[j - 1];
            for (int32_t k = 1; k < i; ++k) sum -= static_cast<W>(ai[k - 1]) * aj[k - 1];
            if (i == j) {
                if (!(sum > 0)) kernel_error("Matrix is not positive definite.");
                p[i] = static_cast<T>(std::sqrt(sum));
            } else {
                a(j, i) = static_cast<T>(sum / p[i]);
            }
        }
    }
}

template <typename T>
void cholesky_solve(const KernelMatrix<T>& a, int32_t n, const KernelVector<T>& p, const KernelVector<T>& b,
                    const KernelVector<T>& x) {
    using W = typename Wide<T>::type;
    for (int32_t i = 1; i <= n; ++i)
        if (p[i] == 0) kernel_error("Cholesky diagonal holds a zero.");
    for (int32_t i = 1; i <= n; ++i) {
        W sum = b[i];
        for (int32_t k = i - 1; k >= 1; --k) sum -= static_cast<W>(a(i, k)) * x[k];
        x[i] = static_cast<T>(sum / p[i]);
    }
    for (int32_t i = n; i >= 1; --i) {
        W sum = x[i];
        for (int32_t k = i + 1; k <= n; ++k) sum -= static_cast<W>(a(k, i)) * x[k];
        x[i] = static_cast<T>(sum / p[i]);
    }
}

// ---------------------------------------------------------------------------
// Symmetric eigenproblem
// ---------------------------------------------------------------------------
template <typename T>
void tridiagonal_reduce(const KernelMatrix<T>& a, int32_t n, const KernelVector<T>& d, const KernelVector<T>& e) {
    for (int32_t i = n; i >= 2; --i) {
        const int32_t l = i - 1;
        T h = 0, scale = 0;
        if (l > 1) {
            for (int32_t k = 1; k <= l; ++k) scale += std::fabs(a(i, k));
            if (scale == 0) {
                e[i] = a(i, l);
            } else {
                for (int32_t k = 1; k <= l; ++k) {
                    a(i, k) /= scale;
                    h += a(i, k) * a(i, k);
                }
                T f = a(i, l);
                T g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
                e[i] = scale * g;
                h -= f * g;
                a(i, l) = f - g;
                f = 0;
                for (int32_t j = 1; j <= l; ++j) {
                    a(j, i) = a(i, j) / h;
                    g = 0;
                    for (int32_t k = 1; k <= j; ++k) g += a(j, k) * a(i, k);
                    for (int32_t k = j + 1; k <= l; ++k) g += a(k, j) * a(i, k);
                    e[j] = g / h;
                    f += e[j] * a(i, j);
                }
                const T hh = f / (h + h);
                for (int32_t j = 1; j <= l; ++j) {
                    f = a(i, j);
                    g = e[j] - hh * f;
                    e[j] = g;
                    for (int32_t k = 1; k <= j; ++k) a(j, k) -= f * e[k] + g * a(i, k);
                }
            }
        } else {
            e[i] = a(i, l);
        }
        d[i] = h;
    }
    d[1] = 0;
    e[1] = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t l = i - 1;
        if (d[i] != 0) {
            for (int32_t j = 1; j <= l; ++j) {
                T g = 0;
                for (int32_t k = 1; k <= l; ++k) g += a(i, k) * a(k, j);
                for (int32_t k = 1; k <= l; ++k) a(k, j) -= g * a(k, i);
            }
        }
        d[i] = a(i, i);
        a(i, i) = 1;
        for (int32_t j = 1; j <= l; ++j) {
            a(j, i) = 0;
            a(i, j) = 0;
        }
    }
}

template <typename T>
void tridiagonal_eigen(const KernelVector<T>& d, const KernelVector<T>& e, int32_t n, const KernelMatrix<T>& z) {
    for (int32_t i = 2; i <= n; ++i) e[i - 1] = e[i];
    e[n] = 0;
    for (int32_t l = 1; l <= n; ++l) {
        int32_t iterations = 0;
        int32_t m;
        do {
            for (m = l; m <= n - 1; ++m) {
                const T dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                if (std::fabs(e[m]) <= std::numeric_limits<T>::epsilon() * dd) break;
            }
            if (m != l) {
                if (iterations++ == 60) kernel_error("Too many iterations in the tridiagonal eigen-solution.");
                T g = (d[l + 1] - d[l]) / (2 * e[l]);
                T r = std::hypot(g, T(1));
                g = d[m] - d[l] + e[l] / (g + magnitude_sign(r, g));
                T s = 1, c = 1, p = 0;
                int32_t i;
                for (i = m - 1; i >= l; --i) {
                    T f = s * e[i];
                    const T b = c * e[i];
                    r = std::hypot(f, g);
                    e[i + 1] = r;
                    if (r == 0) {
                        d[i + 1] -= p;
                        e[m] = 0;
                        break;
                    }
                    s = f / r;
                    c = g / r;
                    g = d[i + 1] - p;
                    r = (d[i] - g) * s + 2 * c * b;
                    p = s * r;
                    d[i + 1] = g + p;
                    g = c * r - b;
                    for (int32_t k = 1; k <= n; ++k) {
                        f = z(k, i + 1);
                        z(k, i + 1) = s * z(k, i) + c * f;
                        z(k, i) = c * z(k, i) - s * f;
                    }
                }
                if (r == 0 && i >= l) continue;
                d[l] -= p;
                e[l] = g;
                e[m] = 0;
            }
        } while (m != l);
    }
}

// ---------------------------------------------------------------------------
// General eigenvalues
// ---------------------------------------------------------------------------
template <typename T> void balance_matrix(const KernelMatrix<T>& a, int32_t n) {
    constexpr T RADIX = 2;
    const T FACTOR_LIMIT = std::ldexp(T(1), std::numeric_limits<T>::max_exponent / 2);
    bool done = false;
    while (!done) {
        done = true;
        for (int32_t i = 1; i <= n; ++i) {
            T r = 0, c = 0;
            for (int32_t j = 1; j <= n; ++j)
                if (j != i) {
                    c += std::fabs(a(j, i));
                    r += std::fabs(a(i, j));
                }
            // A row or column holding an infinity or a NaN is left as it is:
            // no power of the radix balances it, and the loops below would
            // never end on an infinite sum.
            if (c != 0 && r != 0 && std::isfinite(c) && std::isfinite(r)) {
                T g = r / RADIX, f = 1;
                const T s = c + r;
                // The factor stays a normal number, so that scaling by it and
                // by its reciprocal loses nothing to overflow or underflow.
                while (c < g && f < FACTOR_LIMIT) {
                    f *= RADIX;
                    c *= RADIX * RADIX;
                }
                g = r * RADIX;
                while (c > g && f > 1 / FACTOR_LIMIT) {
                    f /= RADIX;
                    c /= RADIX * RADIX;
                }
                if ((c + r) / f < T(0.95) * s) {
                    done = false;
                    g = 1 / f;
                    for (int32_t j = 1; j <= n; ++j) a(i, j) *= g;
                    for (int32_t j = 1; j <= n; ++j) a(j, i) *= f;
                }
            }
        }
    }
}

template <typename T> void hessenberg_reduce(const KernelMatrix<T>& a, int32_t n) {
    for (int32_t m = 2; m < n; ++m) {
        T x = 0;
        int32_t i = m;
        for (int32_t j = m; j <= n; ++j)
            if (std::fabs(a(j, m - 1)) > std::fabs(x)) {
                x = a(j, m - 1);
                i = j;
            }
        if (i != m) {
            for (int32_t j = m - 1; j <= n; ++j) std::swap(a(i, j), a(m, j));
            for (int32_t j = 1; j <= n; ++j) std::swap(a(j, i), a(j, m));
        }
        if (x != 0) {
            for (i = m + 1; i <= n; ++i) {
                T y = a(i, m - 1);
                if (y != 0) {
                    y /= x;
                    a(i, m - 1) = y;
                    for (int32_t j = m; j <= n; ++j) a(i, j) -= y * a(m, j);
                    for (int32_t j = 1; j <= n; ++j) a(j, m) += y * a(j, i);
                }
            }
        }
    }
    // The multipliers below the sub-diagonal are not part of the form.
    for (int32_t i = 3; i <= n; ++i)
        for (int32_t j = 1; j < i - 1; ++j) a(i, j) = 0;
}

template <typename T>
void hessenberg_eigenvalues(const KernelMatrix<T>& a, int32_t n, const KernelVector<T>& wr,
                            const KernelVector<T>& wi) {
    T anorm = 0;
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = std::max(i - 1, 1); j <= n; ++j) anorm += std::fabs(a(i, j));
    int32_t nn = n;
    T t = 0;
    T p = 0, q = 0, r = 0, s = 0, w = 0, x = 0, y = 0, z = 0;
    while (nn >= 1) {
        int32_t its = 0;
        int32_t l;
        do {
            for (l = nn; l >= 2; --l) {
                s = std::fabs(a(l - 1, l - 1)) + std::fabs(a(l, l));
                if (s == 0) s = anorm;
                if (std::fabs(a(l, l - 1)) + s == s) {
                    a(l, l - 1) = 0;
                    break;
                }
            }
            x = a(nn, nn);
            if (l == nn) {
                wr[nn] = x + t;
                wi[nn] = 0;
                --nn;
            } else {
                y = a(nn - 1, nn - 1);
                w = a(nn, nn - 1) * a(nn - 1, nn);
                if (l == nn - 1) {
                    p = T(0.5) * (y - x);
                    q = p * p + w;
                    z = std::sqrt(std::fabs(q));
                    x += t;
                    if (q >= 0) {
                        z = p + magnitude_sign(z, p);
                        wr[nn - 1] = wr[nn] = x + z;
                        if (z != 0) wr[nn] = x - w / z;
                        wi[nn - 1] = wi[nn] = 0;
                    } else {
                        wr[nn - 1] = wr[nn] = x + p;
                        wi[nn] = z;
                        wi[nn - 1] = -z;
                    }
                    nn -= 2;
                } else {
                    if (its == 60) kernel_error("Too many iterations in the Hessenberg eigenvalues.");
                    if (its == 10 || its == 20) {
                        t += x;
                        for (int32_t i = 1; i <= nn; ++i) a(i, i) -= x;
                        s = std::fabs(a(nn, nn - 1)) + std::fabs(a(nn - 1, nn - 2));
                        y = x = T(0.75) * s;
                        w = T(-0.4375) * s * s;
                    }
                    ++its;
                    int32_t m;
                    for (m = nn - 2; m >= l; --m) {
                        z = a(m, m);
                        r = x - z;
                        s = y - z;
                        p = (r * s - w) / a(m + 1, m) + a(m, m + 1);
                        q = a(m + 1, m + 1) - z - r - s;
                        r = a(m + 2, m + 1);
                        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                        p /= s;
                        q /= s;
                        r /= s;
                        if (m == l) break;
                        const T u = std::fabs(a(m, m - 1)) * (std::fabs(q) + std::fabs(r));
                        const T v = std::fabs(p) * (std::fabs(a(m - 1, m - 1)) + std::fabs(z) + std::fabs(a(m + 1, m + 1)));
                        if (u + v == v) break;
                    }
                    for (int32_t i = m + 2; i <= nn; ++i) {
                        a(i, i - 2) = 0;
                        if (i != m + 2) a(i, i - 3) = 0;
                    }
                    for (int32_t k = m; k <= nn - 1; ++k) {
                        if (k != m) {
                            p = a(k, k - 1);
                            q = a(k + 1, k - 1);
                            r = 0;
                            if (k != nn - 1) r = a(k + 2, k - 1);
                            x = std::fabs(p) + std::fabs(q) + std::fabs(r);
                            if (x != 0) {
                                p /= x;
                                q /= x;
                                r /= x;
                            }
                        }
                        s = magnitude_sign(std::sqrt(p * p + q * q + r * r), p);
                        if (s != 0) {
                            if (k == m) {
                                if (l != m) a(k, k - 1) = -a(k, k - 1);
                            } else {
                                a(k, k - 1) = -s * x;
                            }
                            p += s;
                            x = p / s;
                            y = q / s;
                            z = r / s;
                            q /= p;
                            r /= p;
                            for (int32_t j = k; j <= nn; ++j) {
                                p = a(k, j) + q * a(k + 1, j);
                                if (k != nn - 1) {
                                    p += r * a(k + 2, j);
                                    a(k + 2, j) -= p * z;
                                }
                                a(k + 1, j) -= p * y;
                                a(k, j) -= p * x;
                            }
                            const int32_t mmin = nn < k + 3 ? nn : k + 3;
                            for (int32_t i = l; i <= mmin; ++i) {
                                p = x * a(i, k) + y * a(i, k + 1);
                                if (k != nn - 1) {
                                    p += z * a(i, k + 2);
                                    a(i, k + 2) -= p * r;
                                }
                                a(i, k + 1) -= p * q;
                                a(i, k) -= p;
                            }
                        }
                    }
                }
            }
        } while (l < nn - 1);
    }
}

// ---------------------------------------------------------------------------
// Polynomial roots
// ---------------------------------------------------------------------------
namespace {

// Laguerre's iteration from x towards a root of the polynomial a[0..m];
// false when it has not settled within its iteration limit (x is then the
// last iterate).
template <typename T> bool laguerre(const std::complex<T>* a, int32_t m, std::complex<T>& x) {
    using C = std::complex<T>;
    constexpr int32_t MR = 8, MT = 10;
    static const T fractions[MR + 1] = {T(0.0), T(0.5), T(0.25), T(0.75), T(0.13), T(0.38), T(0.62), T(0.88), T(1.0)};
    const T epss = std::numeric_limits<T>::epsilon();
    for (int32_t iteration = 1; iteration <= MR * MT; ++iteration) {
        C b = a[m], d = 0, f = 0;
        T err = std::abs(b);
        const T abx = std::abs(x);
        for (int32_t j = m - 1; j >= 0; --j) {
            f = x * f + d;
            d = x * d + b;
            b = x * b + a[j];
            err = std::abs(b) + abx * err;
        }
        err *= epss;
        if (std::abs(b) <= err) return true;
        const C g = d / b;
        const C g2 = g * g;
        const C h = g2 - T(2) * f / b;
        const C sq = std::sqrt(T(m - 1) * (T(m) * h - g2));
        C gp = g + sq;
        const C gm = g - sq;
        const T abp = std::abs(gp), abm = std::abs(gm);
        if (abp < abm) gp = gm;
        const C dx = std::max(abp, abm) > 0 ? T(m) / gp
                                            : std::polar(T(1) + abx, static_cast<T>(iteration));
        const C x1 = x - dx;
        if (x == x1) return true;
        if (iteration % MT != 0)
            x = x1;
        else
            x -= fractions[iteration / MT] * dx;
    }
    return false;
}

// What the root refinement needs of p at x: the Newton ratio p'(x) / p(x),
// the residual |p(x)| in units of its rounding bound (Horner's scheme with
// the running error bound; at most 1 means x is a root to working
// precision), and the radius m |p / p'| of a disk about x that holds a root,
// the rounding error of p included. Beyond the unit circle p(x) is
// x^m q(1/x) with q the reversed polynomial, evaluated at 1/x, so that
// high degrees do not overflow.
template <typename T> struct RootTest {
    std::complex<T> ratio;
    T residual, radius;
};
template <typename T> RootTest<T> root_test(const std::complex<T>* a, int32_t m, std::complex<T> x) {
    using C = std::complex<T>;
    const bool outside = std::abs(x) > 1;
    const C w = outside ? T(1) / x : x;
    const T abw = std::abs(w);
    auto coefficient = [&](int32_t j) { return outside ? a[m - j] : a[j]; };
    C b = coefficient(m), d = 0;
    T err = std::abs(b);
    for (int32_t j = m - 1; j >= 0; --j) {
        d = w * d + b;
        b = w * b + coefficient(j);
        err = std::abs(b) + abw * err;
    }
    err *= std::numeric_limits<T>::epsilon();
    const T magnitude = std::abs(b);
    RootTest<T> t;
    // NaN when p is not a number, so that no test below takes it for a root.
    t.residual = err > 0 || magnitude != magnitude ? magnitude / err : (magnitude > 0 ? std::numeric_limits<T>::infinity() : T(0));
    if (!outside) {
        t.ratio = d / b;
        t.radius = m * (magnitude + err) / std::abs(d);
    } else {
        // p'/p = w (m q - w q') / q, and m |p| / |p'| = m |q| |x| / |m q - w q'|.
        const C slope = T(m) * b - w * d;
        t.ratio = w * slope / b;
        t.radius = m * (magnitude + err) * std::abs(x) / std::abs(slope);
    }
    return t;
}

template <typename T> bool finite_point(std::complex<T> z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// True when p and its first k - 1 derivatives are exactly 0 at x: a root of
// multiplicity k that the arithmetic represents exactly.
template <typename T> bool exact_multiple_root(const std::complex<T>* a, int32_t m, std::complex<T> x, int32_t k) {
    std::vector<std::complex<T>> t(a, a + m + 1);
    // Repeated synthetic division: t[j] after pass j is p^(j)(x) / j!.
    for (int32_t j = 0; j < k; ++j) {
        for (int32_t i = m - 1; i >= j; --i) t[i] += x * t[i + 1];
        if (t[j] != std::complex<T>(0)) return false;
    }
    return true;
}

// A deflation estimate restarts the refinement only when a root lies this
// close to it (relative to its modulus); else a point on a circle does.
constexpr double START_RADIUS = 0.01;

// How far above its rounding bound a polished value of p may lie.
constexpr int32_t RESIDUAL_FACTOR = 64;

// Polishing may bring two approximations onto one root while another root
// is missed. Two approximations collide when each lies within the other's
// inclusion disk (a disk of radius m |p / p'| about x holds a root, the
// rounding error of p included). Every collision but one member of each
// group is started again and refined by the Ehrlich-Aberth iteration on the
// full polynomial, with all the other approximations held fixed: its
// correction is Newton's step on p(x) / prod (x - z_j), which cannot settle
// on a root that another approximation already holds. False when the
// refinement leaves an approximation unsettled or two of them equal.
template <typename T>
bool separate_roots(const std::complex<T>* a, int32_t m, std::complex<T>* z, const std::complex<T>* start,
                    const std::vector<bool>& settled) {
    using C = std::complex<T>;
    const T eps = std::numeric_limits<T>::epsilon();
    std::vector<T> radius(m);
    for (int32_t i = 0; i < m; ++i) {
        radius[i] = root_test(a, m, z[i]).radius;
        if (!(radius[i] >= 0)) radius[i] = std::numeric_limits<T>::infinity();
    }
    // Groups of colliding approximations (connected through collisions).
    std::vector<int32_t> group(m);
    for (int32_t i = 0; i < m; ++i) group[i] = i;
    auto root_of = [&](int32_t i) {
        while (group[i] != i) i = group[i] = group[group[i]];
        return i;
    };
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = i + 1; j < m; ++j)
            if (settled[i] && settled[j] && std::abs(z[i] - z[j]) <= radius[i] + radius[j])
                group[root_of(j)] = root_of(i);
    std::vector<bool> active(m, false);
    bool any = false;
    for (int32_t i = 0; i < m; ++i) active[i] = !settled[i] || root_of(i) != i;
    // A group of equal approximations at an exactly represented multiple
    // root stays as it is.
    for (int32_t r = 0; r < m; ++r) {
        if (root_of(r) != r) continue;
        int32_t size = 0;
        bool equal = true;
        for (int32_t i = 0; i < m; ++i)
            if (root_of(i) == r) {
                ++size;
                equal = equal && z[i] == z[r];
            }
        if (size > 1 && equal && exact_multiple_root(a, m, z[r], size))
            for (int32_t i = 0; i < m; ++i)
                if (root_of(i) == r) active[i] = false;
    }
    for (int32_t i = 0; i < m; ++i) any = any || active[i];
    if (!any) return true;
    // Restart each active approximation from its deflation estimate, or
    // near its group's kept member when that estimate is taken.
    T scale = 0;
    for (int32_t i = 0; i < m; ++i) scale = std::max(scale, std::abs(z[i]));
    const T offset = std::sqrt(eps) * std::max(scale, T(1));
    // |a0 / am|^(1/m), the geometric mean of the roots' moduli.
    T restart_radius = std::exp((std::log(std::abs(a[0])) - std::log(std::abs(a[m]))) / m);
    if (!(restart_radius > 0) || !std::isfinite(restart_radius)) restart_radius = 1;
    // Fujiwara's bounds: every root lies in lower <= |z| <= upper. A
    // deflation estimate outside (deflation loses its way at high degrees)
    // is no start.
    T upper = 0, lower = 0;
    for (int32_t k = 1; k <= m; ++k) {
        upper = std::max(upper, std::pow(std::abs(a[m - k] / a[m]), T(1) / k));
        if (a[0] != C(0)) lower = std::max(lower, std::pow(std::abs(a[k] / a[0]), T(1) / k));
    }
    upper *= 2;
    lower = lower > 0 ? 1 / (2 * lower) : 0;
    for (int32_t i = 0; i < m; ++i) {
        if (!active[i]) continue;
        const T modulus = std::abs(start[i]);
        const bool near_root = modulus >= lower && modulus <= upper &&
                               root_test(a, m, start[i]).radius <= START_RADIUS * std::max(modulus, T(1));
        C x = near_root ? start[i] : std::polar(restart_radius, T(0.7) + T(2.4) * i);
        for (int32_t j = 0; j < m; ++j)
            if (j != i && std::abs(x - z[j]) <= offset) {
                x = z[i] + std::polar(offset, T(0.7) + T(2.4) * i);
                break;
            }
        z[i] = x;
    }
    const int32_t limit = std::min(100 + 2 * m, 500);
    for (int32_t iteration = 0; iteration < limit; ++iteration) {
        bool moving = false;
        for (int32_t i = 0; i < m; ++i) {
            if (!active[i]) continue;
            const RootTest<T> v = root_test(a, m, z[i]);
            if (v.residual <= 1) {
                active[i] = false;
                continue;
            }
            C repulsion = 0;
            for (int32_t j = 0; j < m; ++j)
                if (j != i) repulsion += T(1) / (z[i] - z[j]);
            const C step = T(1) / (v.ratio - repulsion);
            const T next = std::abs(z[i] - step);
            if (!(next >= lower && next <= upper)) {
                // A step out of the annulus that holds the roots (or not a
                // number): a fresh start on the circle of their mean modulus.
                z[i] = std::polar(restart_radius, T(0.7) + T(2.4) * (iteration + i));
                moving = true;
                continue;
            }
            z[i] -= step;
            if (std::abs(step) <= eps * std::abs(z[i]))
                active[i] = false;
            else
                moving = true;
        }
        if (!moving) break;
    }
    for (int32_t i = 0; i < m; ++i)
        if (active[i]) return false;
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = i + 1; j < m; ++j)
            if (z[i] == z[j] && !exact_multiple_root(a, m, z[i], 2)) return false;
    return true;
}

}  // namespace

template <typename T>
bool polynomial_roots(const std::complex<T>* coefficients, int32_t m, std::complex<T>* roots, bool polish, T eps) {
    using C = std::complex<T>;
    if (coefficients[m] == C(0)) kernel_error("The leading polynomial coefficient is 0.");
    for (int32_t j = 0; j <= m; ++j)
        if (!finite_point(coefficients[j])) kernel_error("A polynomial coefficient is not finite.");
    KernelVector<C> deflated = kernel_vector<C>(0, m);
    KernelVectorHold<C> hold{deflated};
    for (int32_t j = 0; j <= m; ++j) deflated[j] = coefficients[j];
    std::vector<bool> settled(m, true);
    for (int32_t j = m; j >= 1; --j) {
        C x = 0;
        // With polishing an estimate that did not settle is refined below.
        if (!laguerre(deflated.data(), j, x)) {
            if (!polish) kernel_error("Too many iterations in the polynomial root search.");
            settled[j - 1] = false;
        }
        if (std::fabs(x.imag()) <= 2 * eps * std::fabs(x.real())) x = C(x.real(), 0);
        roots[j - 1] = x;
        C b = deflated[j];
        for (int32_t jj = j - 1; jj >= 0; --jj) {
            const C c = deflated[jj];
            deflated[jj] = b;
            b = x * b + c;
        }
    }
    bool reliable = true;
    if (polish) {
        const std::vector<C> estimates(roots, roots + m);
        // Laguerre's step loses its digits near a multiple root and may stop
        // far from it: such an approximation is refined as well.
        for (int32_t j = 0; j < m; ++j) {
            settled[j] = laguerre(coefficients, m, roots[j]) && settled[j];
            if (!(root_test(coefficients, m, roots[j]).residual <= RESIDUAL_FACTOR)) settled[j] = false;
        }
        reliable = separate_roots(coefficients, m, roots, estimates.data(), settled);
    }
    // By real part, then imaginary part.
    std::stable_sort(roots, roots + m, [](const C& u, const C& v) {
        return u.real() < v.real() || (u.real() == v.real() && u.imag() < v.imag());
    });
    return reliable;
}

// ---------------------------------------------------------------------------
// The float and double forms
// ---------------------------------------------------------------------------
#define LINEAR_ALGEBRA_FORMS(T)                                                                                \
    template void lu_decompose<T>(const KernelMatrix<T>&, int32_t, const KernelVector<int32_t>&, T*);          \
    template void lu_solve<T>(const KernelMatrix<T>&, int32_t, const KernelVector<int32_t>&,                  \
                              const KernelVector<T>&);                                                        \
    template void improve_solution<T>(const KernelMatrix<T>&, const KernelMatrix<T>&, int32_t,                \
                                      const KernelVector<int32_t>&, const KernelVector<T>&,                   \
                                      const KernelVector<T>&);                                                \
    template void svd_decompose<T>(const KernelMatrix<T>&, int32_t, int32_t, const KernelVector<T>&,          \
                                   const KernelMatrix<T>&);                                                   \
    template void svd_solve<T>(const KernelMatrix<T>&, const KernelVector<T>&, const KernelMatrix<T>&,        \
                               int32_t, int32_t, const KernelVector<T>&, const KernelVector<T>&);             \
    template void tridiagonal_solve<T>(const KernelVector<T>&, const KernelVector<T>&, const KernelVector<T>&, \
                                       const KernelVector<T>&, const KernelVector<T>&, int32_t);              \
    template void cholesky_decompose<T>(const KernelMatrix<T>&, int32_t, const KernelVector<T>&);             \
    template void cholesky_solve<T>(const KernelMatrix<T>&, int32_t, const KernelVector<T>&,                  \
                                    const KernelVector<T>&, const KernelVector<T>&);                          \
    template void tridiagonal_reduce<T>(const KernelMatrix<T>&, int32_t, const KernelVector<T>&,              \
                                        const KernelVector<T>&);                                              \
    template void tridiagonal_eigen<T>(const KernelVector<T>&, const KernelVector<T>&, int32_t,               \
                                       const KernelMatrix<T>&);                                               \
    template void balance_matrix<T>(const KernelMatrix<T>&, int32_t);                                         \
    template void hessenberg_reduce<T>(const KernelMatrix<T>&, int32_t);                                      \
    template void hessenberg_eigenvalues<T>(const KernelMatrix<T>&, int32_t, const KernelVector<T>&,          \
                                            const KernelVector<T>&);                                          \
    template bool polynomial_roots<T>(const std::complex<T>*, int32_t, std::complex<T>*, bool, T);

LINEAR_ALGEBRA_FORMS(float)
LINEAR_ALGEBRA_FORMS(double)
