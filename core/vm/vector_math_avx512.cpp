// The vectorised elementary functions for processors with AVX-512 (eight
// doubles a vector). This file alone is compiled for that instruction set.
#include <immintrin.h>
#include <sleef.h>

#include "core/vm/vector_math_loop.h"

namespace {

// (The masked forms of the conversions and the square root: the plain ones
// trip a false uninitialised-value warning in the compiler's headers.)
struct Avx512 {
    using V = __m512d;
    static constexpr int W = 8;
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
    static V load(const float* p) { return _mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(p)); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, _mm512_maskz_cvtpd_ps(0xff, v)); }
    static unsigned exceptional(V x, V r, double low, double high) {
        V ar = _mm512_abs_pd(r);
        __mmask8 ok = _mm512_cmp_pd_mask(ar, _mm512_set1_pd(low), _CMP_GE_OQ) &
                      _mm512_cmp_pd_mask(ar, _mm512_set1_pd(high), _CMP_LE_OQ) &
                      _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(DBL_MAX), _CMP_LE_OQ);
        return ~static_cast<unsigned>(ok) & 0xffu;
    }
    static V square_root(V x) { return _mm512_maskz_sqrt_pd(0xff, x); }
    static double scalar_square_root(double x) { return sqrt(x); }
};

}  // namespace

const VectorMathLevel vector_math_avx512 = VECTOR_MATH_LEVEL("avx512", Avx512, 8, avx512f);
