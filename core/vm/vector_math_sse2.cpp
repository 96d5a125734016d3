// The vectorised elementary functions for every x86-64 processor (SSE2, two
// doubles a vector).
#include <emmintrin.h>
#include <sleef.h>

#include "core/vm/vector_math_loop.h"

namespace {

// Supplies the two-lane SSE2 loads, stores, square root and range test handed to the level table
// below, taking unaligned pointers and working on floats as doubles: widened on load, narrowed on
// store.
struct Sse2 {
    using V = __m128d;
    static constexpr int W = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V v) { _mm_storeu_pd(p, v); }
    // Reads exactly 8 bytes, the two floats, so nothing past them is touched.
    static V load(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static void store(float* p, V v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
    }
    // A set bit i marks lane i, where |r| lies outside low..high or x is infinite or NaN. If only
    // lane 1 fails, the movemask is 1 and the answer 2.
    static unsigned exceptional(V x, V r, double low, double high) {
        const V sign = _mm_set1_pd(-0.0);
        V ar = _mm_andnot_pd(sign, r);
        // The ordered compares are false for NaN.
        V ok = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(ar, _mm_set1_pd(low)), _mm_cmple_pd(ar, _mm_set1_pd(high))),
                          _mm_cmple_pd(_mm_andnot_pd(sign, x), _mm_set1_pd(DBL_MAX)));
        return ~static_cast<unsigned>(_mm_movemask_pd(ok)) & 0x3u;
    }
    static V square_root(V x) { return _mm_sqrt_pd(x); }
    static double scalar_square_root(double x) { return sqrt(x); }
};

}  // namespace

const VectorMathLevel vector_math_sse2 = VECTOR_MATH_LEVEL("sse2", Sse2, 2, sse2);
