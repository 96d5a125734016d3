// The vectorised elementary functions for processors with AVX2 and FMA (four
// doubles a vector). This file alone is compiled for that instruction set.
#include <immintrin.h>
#include <sleef.h>

#include "core/vm/vector_math_loop.h"

namespace {

struct Avx2 {
    using V = __m256d;
    static constexpr int W = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V load(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static void store(float* p, V v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
    static unsigned exceptional(V x, V r, double low, double high) {
        const V sign = _mm256_set1_pd(-0.0);
        V ar = _mm256_andnot_pd(sign, r);
        V ok = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(ar, _mm256_set1_pd(low), _CMP_GE_OQ),
                          _mm256_cmp_pd(ar, _mm256_set1_pd(high), _CMP_LE_OQ)),
            _mm256_cmp_pd(_mm256_andnot_pd(sign, x), _mm256_set1_pd(DBL_MAX), _CMP_LE_OQ));
        return ~static_cast<unsigned>(_mm256_movemask_pd(ok)) & 0xfu;
    }
    static V square_root(V x) { return _mm256_sqrt_pd(x); }
    static double scalar_square_root(double x) { return sqrt(x); }
};

}  // namespace

const VectorMathLevel vector_math_avx2 = VECTOR_MATH_LEVEL("avx2", Avx2, 4, avx2);
