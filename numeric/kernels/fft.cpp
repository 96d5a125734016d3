// The discrete Fourier transform.
//
// One transform of length n runs as Stockham stages: with n = r x m at a
// stage, the input x read with stride s gives y[q + s (r p + j)] =
// w^(j p) sum_k x[q + s (p + k m)] e^(+-2 pi i j k / r); the next stage works
// on m with stride r s. No reordering pass is needed. Twiddle factors come
// from a table per length, each entry computed directly from cos and sin, so
// that long transforms keep their accuracy. A length with a prime factor
// above 64 is transformed by Bluestein's method through a power-of-two
// transform. A real first dimension of even length is transformed as a
// complex transform of half the length and then unscrambled.
#include "numeric/kernels/fft.h"

#include <emmintrin.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

#include "include/builtin_api.h"
#include "include/message_codes.h"
#include "include/builtin_api.h"

namespace {

constexpr int32_t LARGEST_DIRECT_RADIX = 64;

// Complex arithmetic without the library's NaN recovery, so that loops vectorise.
template <typename T> inline std::complex<T> mul(std::complex<T> a, std::complex<T> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// a x (sign i)
template <typename T> inline std::complex<T> times_i(std::complex<T> a, T sign) {
    return {-sign * a.imag(), sign * a.real()};
}

// e^(sign 2 pi i k / n), each computed directly in double.
template <typename T> std::complex<T> unit_root(int64_t k, int64_t n, int32_t sign) {
    k %= n;
    if ((4 * k) % n == 0) {   // the quarter turns exactly
        static const T re[4] = {1, 0, -1, 0}, im[4] = {0, 1, 0, -1};
        const int64_t quarter = 4 * k / n;
        return {re[quarter], static_cast<T>(sign) * im[quarter]};
    }
    const double angle = 6.283185307179586476925 * static_cast<double>(k) / static_cast<double>(n);
    return {static_cast<T>(std::cos(angle)), static_cast<T>(sign * std::sin(angle))};
}

template <typename T> struct Stage {
    int32_t radix;
    int32_t m;        // the length left after this stage's radix
    int32_t stride;   // s
    std::vector<std::complex<T>> twiddles;   // (p, j) at p (radix - 1) + j - 1
    std::vector<std::complex<T>> roots;      // e^(sign 2 pi i t / radix), t < radix (general radix)
};

template <typename T> struct Plan {
    int32_t n = 0;
    int32_t sign = -1;
    std::vector<Stage<T>> stages;
    // Bluestein
    bool chirp = false;
    int32_t padded = 0;
    std::vector<std::complex<T>> chirp_factors;   // e^(sign pi i k^2 / n)
    std::vector<std::complex<T>> chirp_filter;    // transform of the conjugate chirp, scaled 1/padded
    Plan<T>* inner = nullptr;
    // e^(sign 2 pi i k / 2n), k <= n: the unscrambling of a real transform of length 2n.
    mutable std::vector<std::complex<T>> real_roots;
    ~Plan() { delete inner; }
};

std::vector<int32_t> factorise(int32_t n) {
    std::vector<int32_t> f;
    while (n % 4 == 0) {
        f.push_back(4);
        n /= 4;
    }
    if (n % 2 == 0) {
        f.push_back(2);
        n /= 2;
    }
    for (int32_t d = 3; static_cast<int64_t>(d) * d <= n; d += 2)
        while (n % d == 0) {
            f.push_back(d);
            n /= d;
        }
    if (n > 1) f.push_back(n);
    return f;
}

template <typename T> void make_plan(Plan<T>& plan, int32_t n, int32_t sign) {
    plan.n = n;
    plan.sign = sign;
    std::vector<int32_t> factors = factorise(n);
    int32_t largest = 1;
    for (int32_t f : factors) largest = f > largest ? f : largest;
    if (largest > LARGEST_DIRECT_RADIX) {
        plan.chirp = true;
        int32_t padded = 1;
        while (padded < 2 * n - 1) padded *= 2;
        plan.padded = padded;
        plan.chirp_factors.resize(n);
        const int64_t period = 2 * static_cast<int64_t>(n);
        for (int64_t k = 0; k < n; ++k) plan.chirp_factors[k] = unit_root<T>((k * k) % period, period, sign);
        plan.inner = new Plan<T>();
        make_plan(*plan.inner, padded, -1);
        return;
    }
    int32_t s = 1;
    int32_t length = n;
    for (int32_t r : factors) {
        Stage<T> stage;
        stage.radix = r;
        stage.m = length / r;
        stage.stride = s;
        stage.twiddles.resize(static_cast<size_t>(stage.m) * (r - 1));
        for (int32_t p = 0; p < stage.m; ++p)
            for (int32_t j = 1; j < r; ++j)
                stage.twiddles[static_cast<size_t>(p) * (r - 1) + j - 1] =
                    unit_root<T>(static_cast<int64_t>(j) * p, length, sign);
        if (r != 2 && r != 4) {
            stage.roots.resize(r);
            for (int32_t t = 0; t < r; ++t) stage.roots[t] = unit_root<T>(t, r, sign);
        }
        plan.stages.push_back(std::move(stage));
        s *= r;
        length /= r;
    }
}

// A stage of the odd prime radix R (3, 5 or 7), its butterfly unrolled: the
// outputs j and R - j share the sums over k of cos(2 pi j k / R) times
// x_k + x_(R-k) and the sums of sin(2 pi j k / R) times x_k - x_(R-k).
template <int32_t R, typename T>
void run_odd_stage(const Stage<T>& st, const std::complex<T>* x, std::complex<T>* y) {
    using C = std::complex<T>;
    constexpr int32_t H = R / 2;
    const int32_t m = st.m, s = st.stride;
    T cosine[H + 1][H + 1], sine[H + 1][H + 1];
    for (int32_t j = 1; j <= H; ++j)
        for (int32_t k = 1; k <= H; ++k) {
            const C w = st.roots[(j * k) % R];
            cosine[j][k] = w.real();
            sine[j][k] = w.imag();
        }
    for (int32_t p = 0; p < m; ++p) {
        const C* tw = st.twiddles.data() + static_cast<size_t>(p) * (R - 1);
        const C* in = x + static_cast<int64_t>(s) * p;
        C* out = y + static_cast<int64_t>(s) * R * p;
        const int64_t step_in = static_cast<int64_t>(s) * m;
        for (int32_t q = 0; q < s; ++q) {
            // Real and imaginary parts apart, so that they stay in registers.
            T are[R], aim[R];
            for (int32_t k = 0; k < R; ++k) {
                const C v = in[q + step_in * k];
                are[k] = v.real();
                aim[k] = v.imag();
            }
            T pre[H + 1], pim[H + 1], mre[H + 1], mim[H + 1];
            T sre = are[0], sim = aim[0];
            for (int32_t k = 1; k <= H; ++k) {
                pre[k] = are[k] + are[R - k];
                pim[k] = aim[k] + aim[R - k];
                mre[k] = are[k] - are[R - k];
                mim[k] = aim[k] - aim[R - k];
                sre += pre[k];
                sim += pim[k];
            }
            out[q] = C(sre, sim);
            for (int32_t j = 1; j <= H; ++j) {
                T re_even = are[0], im_even = aim[0], re_odd = 0, im_odd = 0;
                for (int32_t k = 1; k <= H; ++k) {
                    re_even += cosine[j][k] * pre[k];
                    im_even += cosine[j][k] * pim[k];
                    re_odd -= sine[j][k] * mim[k];
                    im_odd += sine[j][k] * mre[k];
                }
                out[q + static_cast<int64_t>(s) * j] = mul(C(re_even + re_odd, im_even + im_odd), tw[j - 1]);
                out[q + static_cast<int64_t>(s) * (R - j)] =
                    mul(C(re_even - re_odd, im_even - im_odd), tw[R - j - 1]);
            }
        }
    }
}

// The same stage on double complex data with each value in one SSE2
// register (real part low): every operation is the one above, in the same
// order, so both give the same bits.
template <int32_t R> void run_odd_stage_sse2(const Stage<double>& st, const std::complex<double>* x,
                                            std::complex<double>* y) {
    constexpr int32_t H = R / 2;
    const int32_t m = st.m, s = st.stride;
    __m128d cosine[H + 1][H + 1], sine[H + 1][H + 1];
    for (int32_t j = 1; j <= H; ++j)
        for (int32_t k = 1; k <= H; ++k) {
            const std::complex<double> w = st.roots[(j * k) % R];
            cosine[j][k] = _mm_set1_pd(w.real());
            sine[j][k] = _mm_set1_pd(w.imag());
        }
    const __m128d negate_low = _mm_set_pd(0.0, -0.0);
    // (a.re w.re - a.im w.im, a.im w.re + a.re w.im)
    auto multiply = [&](__m128d a, const std::complex<double>& w) {
        const __m128d t1 = _mm_mul_pd(a, _mm_set1_pd(w.real()));
        const __m128d t2 = _mm_mul_pd(_mm_shuffle_pd(a, a, 1), _mm_set1_pd(w.imag()));
        return _mm_add_pd(t1, _mm_xor_pd(t2, negate_low));
    };
    for (int32_t p = 0; p < m; ++p) {
        const std::complex<double>* tw = st.twiddles.data() + static_cast<size_t>(p) * (R - 1);
        const double* in = reinterpret_cast<const double*>(x + static_cast<int64_t>(s) * p);
        double* out = reinterpret_cast<double*>(y + static_cast<int64_t>(s) * R * p);
        const int64_t step_in = 2 * static_cast<int64_t>(s) * m, step_out = 2 * static_cast<int64_t>(s);
        for (int32_t q = 0; q < s; ++q) {
            __m128d a[R];
            for (int32_t k = 0; k < R; ++k) a[k] = _mm_loadu_pd(in + 2 * q + step_in * k);
            __m128d plus[H + 1], minus[H + 1];
            __m128d sum = a[0];
            for (int32_t k = 1; k <= H; ++k) {
                plus[k] = _mm_add_pd(a[k], a[R - k]);
                minus[k] = _mm_sub_pd(a[k], a[R - k]);
                sum = _mm_add_pd(sum, plus[k]);
            }
            _mm_storeu_pd(out + 2 * q, sum);
            for (int32_t j = 1; j <= H; ++j) {
                __m128d even = a[0], odd = _mm_setzero_pd();
                for (int32_t k = 1; k <= H; ++k) {
                    even = _mm_add_pd(even, _mm_mul_pd(cosine[j][k], plus[k]));
                    odd = _mm_add_pd(odd, _mm_mul_pd(sine[j][k], minus[k]));
                }
                // i odd = (-odd.im, odd.re)
                const __m128d i_odd = _mm_xor_pd(_mm_shuffle_pd(odd, odd, 1), negate_low);
                _mm_storeu_pd(out + 2 * q + step_out * j, multiply(_mm_add_pd(even, i_odd), tw[j - 1]));
                _mm_storeu_pd(out + 2 * q + step_out * (R - j), multiply(_mm_sub_pd(even, i_odd), tw[R - j - 1]));
            }
        }
    }
}

template <typename T> void run_stage(const Stage<T>& st, const std::complex<T>* x, std::complex<T>* y, T sign) {
    using C = std::complex<T>;
    const int32_t r = st.radix, m = st.m, s = st.stride;
    if constexpr (std::is_same_v<T, double>) {
        switch (r) {
        case 3: run_odd_stage_sse2<3>(st, x, y); return;
        case 5: run_odd_stage_sse2<5>(st, x, y); return;
        case 7: run_odd_stage_sse2<7>(st, x, y); return;
        default: break;
        }
    } else {
        switch (r) {
        case 3: run_odd_stage<3>(st, x, y); return;
        case 5: run_odd_stage<5>(st, x, y); return;
        case 7: run_odd_stage<7>(st, x, y); return;
        default: break;
        }
    }
    if (r == 4) {
        for (int32_t p = 0; p < m; ++p) {
            const C w1 = st.twiddles[3 * p], w2 = st.twiddles[3 * p + 1], w3 = st.twiddles[3 * p + 2];
            const C* x0 = x + static_cast<int64_t>(s) * p;
            const C* x1 = x0 + static_cast<int64_t>(s) * m;
            const C* x2 = x1 + static_cast<int64_t>(s) * m;
            const C* x3 = x2 + static_cast<int64_t>(s) * m;
            C* y0 = y + static_cast<int64_t>(s) * 4 * p;
            C* y1 = y0 + s;
            C* y2 = y1 + s;
            C* y3 = y2 + s;
            for (int32_t q = 0; q < s; ++q) {
                const C a0 = x0[q], a1 = x1[q], a2 = x2[q], a3 = x3[q];
                const C t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3, t3 = times_i(a1 - a3, sign);
                y0[q] = t0 + t2;
                y1[q] = mul(t1 + t3, w1);
                y2[q] = mul(t0 - t2, w2);
                y3[q] = mul(t1 - t3, w3);
            }
        }
        return;
    }
    if (r == 2) {
        for (int32_t p = 0; p < m; ++p) {
            const C w = st.twiddles[p];
            const C* x0 = x + static_cast<int64_t>(s) * p;
            const C* x1 = x0 + static_cast<int64_t>(s) * m;
            C* y0 = y + static_cast<int64_t>(s) * 2 * p;
            C* y1 = y0 + s;
            for (int32_t q = 0; q < s; ++q) {
                const C a = x0[q], b = x1[q];
                y0[q] = a + b;
                y1[q] = mul(a - b, w);
            }
        }
        return;
    }
    // A general odd radix: the outputs j and r - j together.
    C a[LARGEST_DIRECT_RADIX];
    for (int32_t p = 0; p < m; ++p) {
        const C* tw = st.twiddles.data() + static_cast<size_t>(p) * (r - 1);
        for (int32_t q = 0; q < s; ++q) {
            for (int32_t k = 0; k < r; ++k) a[k] = x[q + static_cast<int64_t>(s) * (p + static_cast<int64_t>(k) * m)];
            C* out = y + q + static_cast<int64_t>(s) * r * p;
            C sum = a[0];
            for (int32_t k = 1; k < r; ++k) sum += a[k];
            out[0] = sum;
            for (int32_t j = 1; j <= r / 2; ++j) {
                T re_even = a[0].real(), im_even = a[0].imag();
                T re_odd = 0, im_odd = 0;
                for (int32_t k = 1; k <= r / 2; ++k) {
                    const C w = st.roots[(static_cast<int64_t>(j) * k) % r];
                    const C plus = a[k] + a[r - k], minus = a[k] - a[r - k];
                    re_even += w.real() * plus.real();
                    im_even += w.real() * plus.imag();
                    re_odd -= w.imag() * minus.imag();
                    im_odd += w.imag() * minus.real();
                }
                out[static_cast<int64_t>(s) * j] = mul(C(re_even + re_odd, im_even + im_odd), tw[j - 1]);
                out[static_cast<int64_t>(s) * (r - j)] = mul(C(re_even - re_odd, im_even - im_odd), tw[r - j - 1]);
            }
        }
    }
}

// One transform of length plan.n on contiguous data; work holds n elements
// (Bluestein: 2 x padded).
template <typename T> void transform(const Plan<T>& plan, std::complex<T>* data, std::complex<T>* work) {
    using C = std::complex<T>;
    const int32_t n = plan.n;
    if (n <= 1) return;
    if (plan.chirp) {
        const int32_t M = plan.padded;
        C* b = work;
        C* scratch = work + M;
        for (int32_t k = 0; k < n; ++k) b[k] = mul(data[k], plan.chirp_factors[k]);
        for (int32_t k = n; k < M; ++k) b[k] = C(0, 0);
        transform(*plan.inner, b, scratch);
        for (int32_t k = 0; k < M; ++k) b[k] = mul(b[k], plan.chirp_filter[k]);
        // The inverse by conjugation: conj(F(conj(z))).
        for (int32_t k = 0; k < M; ++k) b[k] = std::conj(b[k]);
        transform(*plan.inner, b, scratch);
        for (int32_t k = 0; k < n; ++k) data[k] = mul(std::conj(b[k]), plan.chirp_factors[k]);
        return;
    }
    const T sign = static_cast<T>(plan.sign);
    C* x = data;
    C* y = work;
    for (const Stage<T>& st : plan.stages) {
        run_stage(st, x, y, sign);
        std::swap(x, y);
    }
    if (x != data) std::memcpy(static_cast<void*>(data), x, static_cast<size_t>(n) * sizeof(C));
}

template <typename T> void finish_chirp(Plan<T>& plan) {
    if (!plan.chirp) return;
    using C = std::complex<T>;
    const int32_t n = plan.n, M = plan.padded;
    std::vector<C> filter(M, C(0, 0)), work(2 * static_cast<size_t>(M));
    filter[0] = std::conj(plan.chirp_factors[0]);
    for (int32_t k = 1; k < n; ++k) filter[k] = filter[M - k] = std::conj(plan.chirp_factors[k]);
    transform(*plan.inner, filter.data(), work.data());
    const T scale = T(1) / static_cast<T>(M);
    for (C& f : filter) f *= scale;
    plan.chirp_filter = std::move(filter);
}

// The plans of the last few lengths, kept between calls (building the
// twiddle tables of a long transform costs more than the transform).
template <typename T> const Plan<T>& cached_plan(int32_t n, int32_t sign) {
    constexpr size_t KEPT = 4;
    static std::vector<std::unique_ptr<Plan<T>>> cache;
    for (size_t i = 0; i < cache.size(); ++i) {
        if (cache[i]->n == n && cache[i]->sign == sign) {
            std::unique_ptr<Plan<T>> found = std::move(cache[i]);
            cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(i));
            cache.insert(cache.begin(), std::move(found));
            return *cache.front();
        }
    }
    auto plan = std::make_unique<Plan<T>>();
    make_plan(*plan, n, sign);
    finish_chirp(*plan);
    if (cache.size() == KEPT) cache.pop_back();
    cache.insert(cache.begin(), std::move(plan));
    return *cache.front();
}

template <typename T> size_t work_length(const Plan<T>& plan) {
    return plan.chirp ? 2 * static_cast<size_t>(plan.padded) : static_cast<size_t>(plan.n);
}

// The work vector of a transform, not cleared (every stage writes all of it
// before it is read). One of up to KEPT_BYTES is kept for the next call, so
// that repeated transforms do not fault in fresh pages each time.
template <typename T> class WorkVector {
  public:
    explicit WorkVector(size_t length) {
        constexpr size_t KEPT_BYTES = size_t(16) << 20;
        const size_t bytes = length * sizeof(std::complex<T>);
        if (bytes <= KEPT_BYTES) {
            if (kept_length() < length) {
                kept().reset();
                kept().reset(static_cast<std::complex<T>*>(::operator new(bytes)));
                kept_length() = length;
            }
            data_ = kept().get();
        } else {
            own_.reset(static_cast<std::complex<T>*>(::operator new(bytes)));
            data_ = own_.get();
        }
    }
    std::complex<T>* data() const { return data_; }

  private:
    struct Free {
        void operator()(std::complex<T>* p) const { ::operator delete(p); }
    };
    using Block = std::unique_ptr<std::complex<T>[], Free>;
    static Block& kept() {
        static Block block;
        return block;
    }
    static size_t& kept_length() {
        static size_t length = 0;
        return length;
    }
    Block own_;
    std::complex<T>* data_ = nullptr;
};

// The transform of a real sequence of even length n in data (imaginary
// parts zero): the values are packed as n/2 complex numbers, transformed,
// and unscrambled into the full spectrum.
template <typename T>
void real_transform(std::complex<T>* data, int32_t n, const Plan<T>& plan, std::complex<T>* packed,
                    std::complex<T>* work) {
    using C = std::complex<T>;
    const int32_t h = n / 2;
    for (int32_t k = 0; k < h; ++k) packed[k] = C(data[2 * k].real(), data[2 * k + 1].real());
    transform(plan, packed, work);
    // X[k] = E[k] + w^k O[k], with E and O the transforms of the even and odd values.
    for (int32_t k = 0; k <= h; ++k) {
        const C zk = packed[k % h];
        const C zc = std::conj(packed[(h - k) % h]);
        const C even = (zk + zc) * T(0.5);
        const C odd = mul(zk - zc, C(0, T(-0.5)));
        const C w = plan.real_roots[k];
        data[k] = even + mul(w, odd);
    }
    for (int32_t k = h + 1; k < n; ++k) data[k] = std::conj(data[n - k]);
}

}  // namespace

template <typename T>
void fft_kernel(std::complex<T>* data, const int32_t* lengths, int32_t dimension_count, int32_t direction,
                int32_t input_is_complex) {
    using C = std::complex<T>;
    if (dimension_count < 1) return;
    int64_t total = 1;
    for (int32_t d = 0; d < dimension_count; ++d) {
        if (lengths[d] < 1) return;
        total *= lengths[d];
    }
    const int32_t sign = direction < 0 ? -1 : 1;
    int64_t before = 1;
    for (int32_t d = 0; d < dimension_count; ++d) {
        const int32_t n = lengths[d];
        const int64_t after = total / (before * n);
        if (n > 1) {
            if (d == 0 && !input_is_complex && n % 2 == 0 && n >= 4) {
                const Plan<T>& plan = cached_plan<T>(n / 2, sign);
                if (plan.real_roots.empty()) {
                    plan.real_roots.resize(static_cast<size_t>(n / 2) + 1);
                    for (int32_t k = 0; k <= n / 2; ++k) plan.real_roots[k] = unit_root<T>(k, n, sign);
                }
                std::vector<C> packed(static_cast<size_t>(n / 2));
                WorkVector<T> work(work_length(plan));
                for (int64_t o = 0; o < after; ++o)
                    real_transform(data + o * n, n, plan, packed.data(), work.data());
            } else {
                const Plan<T>& plan = cached_plan<T>(n, sign);
                WorkVector<T> work(work_length(plan));
                if (before == 1) {
                    for (int64_t o = 0; o < after; ++o) transform(plan, data + o * n, work.data());
                } else {
                    // Lines with stride before: gathered a few at a time.
                    std::vector<C> line(static_cast<size_t>(n));
                    for (int64_t o = 0; o < after; ++o) {
                        C* block = data + o * before * n;
                        for (int64_t i = 0; i < before; ++i) {
                            for (int32_t k = 0; k < n; ++k) line[k] = block[i + before * k];
                            transform(plan, line.data(), work.data());
                            for (int32_t k = 0; k < n; ++k) block[i + before * k] = line[k];
                        }
                    }
                }
            }
        }
        before *= n;
    }
}

template void fft_kernel<float>(std::complex<float>*, const int32_t*, int32_t, int32_t, int32_t);
template void fft_kernel<double>(std::complex<double>*, const int32_t*, int32_t, int32_t, int32_t);

// ---------------------------------------------------------------------------
// The builtin
// ---------------------------------------------------------------------------
namespace {

int32_t inverse_flag = 0;
int32_t overwrite_flag = 0;
int32_t precision_present = 0;
int32_t precision_value = 0;
KeywordDescriptor fft_keywords[] = {
    {"DOUBLE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | 1, &precision_present, &precision_value},
    {"INVERSE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &inverse_flag},
    {"OVERWRITE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &overwrite_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Copies the source's elements into v (when source is not null), scaled by
// 1 / N in the forward direction in the same pass, and transforms v.
template <typename T>
void scale_and_transform(VariableRecord* v, const void* source, int32_t direction, bool input_complex) {
    ArrayDescriptor* d = v->value.array.descriptor;
    auto* data = static_cast<std::complex<T>*>(d->data);
    const auto* from = source != nullptr ? static_cast<const std::complex<T>*>(source) : data;
    const int64_t count = d->element_count;
    if (direction < 0) {
        const T scale = T(1) / static_cast<T>(count);
        if (input_complex)
            for (int64_t i = 0; i < count; ++i) data[i] = from[i] * scale;
        else
            for (int64_t i = 0; i < count; ++i) data[i] = std::complex<T>(from[i].real() * scale, 0);
    } else if (source != nullptr) {
        std::memcpy(static_cast<void*>(data), from, static_cast<size_t>(count) * sizeof(std::complex<T>));
    }
    fft_kernel(data, d->dimensions, d->dimension_count, direction, input_complex ? 1 : 0);
}

VariableRecord* fft_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    precision_present = precision_value = 0;
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, fft_keywords, p, 1};
    const int32_t count = process_arguments(&record);
    VariableRecord* value = p[0];
    require_array(value);
    require_numbers(value);
    int32_t direction = -1;
    if (inverse_flag)
        direction = 1;
    else if (count > 1)
        direction = scalar_as_int32(p[1]) >= 0 ? 1 : -1;
    static const uint8_t allowed[TYPE_COUNT] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0};
    int32_t type = result_type(allowed, precision_present, precision_value, 0, 0, 1, &value);
    if (!precision_present && value->type == TYPE_DOUBLE) type = TYPE_DOUBLE_COMPLEX;
    const bool input_complex = value->type == TYPE_COMPLEX || value->type == TYPE_DOUBLE_COMPLEX;
    VariableRecord* work = value;
    if (value->type != type) work = convert_to_type(value, type);
    // The caller's variable itself is copied into a new temporary (while it
    // is scaled).
    const void* source = nullptr;
    if (work == value && !is_temporary(value) && !overwrite_flag) {
        const ArrayDescriptor* d = value->value.array.descriptor;
        source = d->data;
        work = new_array_temporary(type, d->dimension_count, d->dimensions, false);
    }
    try {
        if (type == TYPE_DOUBLE_COMPLEX)
            scale_and_transform<double>(work, source, direction, input_complex);
        else
            scale_and_transform<float>(work, source, direction, input_complex);
    } catch (UnwindSignal&) {
        if (work != value) release_if_temporary(work);
        throw;
    } catch (std::bad_alloc&) {
        if (work != value) release_if_temporary(work);
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "FFT work space");
    }
    return work;
}

const BuiltinEntry fft_function_entries[] = {
    {fft_builtin, "FFT", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable fft_builtin_functions = {
    fft_function_entries,
    static_cast<int32_t>(std::size(fft_function_entries)),
};
