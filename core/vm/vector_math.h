// Vectorised elementary functions of real arrays: the 1-ULP functions of the
// vector math library, one instruction-set level chosen by the processor's
// features when the engine is loaded.
//
// Elements whose argument or result is exceptional (NaN, infinite, zero,
// subnormal, near the overflow threshold) are computed again by the C
// library, so that special values and the floating-point exception flags are
// those the C library gives; the flags the vector code raises on the way are
// discarded. Float elements are computed in double precision and rounded
// once, as the scalar path does. Square roots use the processor's own
// correctly rounded instruction and are identical to the C library's.
#pragma once

#include <cstdint>

enum VectorMathFunction : int32_t {
    VECTOR_EXP = 0,
    VECTOR_LOG,
    VECTOR_LOG10,
    VECTOR_SQRT,
    VECTOR_SIN,
    VECTOR_COS,
    VECTOR_TAN,
    VECTOR_ASIN,
    VECTOR_ACOS,
    VECTOR_ATAN,
    VECTOR_SINH,
    VECTOR_COSH,
    VECTOR_TANH,
    VECTOR_FUNCTION_COUNT,
    VECTOR_NONE = -1,
};

// One level's kernels: n elements from in to out (the two may be the same
// storage); *raised collects the exception flags of the elements the C
// library computed (FE_* bits).
typedef void (*DoubleVectorKernel)(const double* in, double* out, int64_t n, int* raised);
typedef void (*FloatVectorKernel)(const float* in, float* out, int64_t n, int* raised);

struct VectorMathLevel {
    const char* name;
    DoubleVectorKernel doubles[VECTOR_FUNCTION_COUNT];
    FloatVectorKernel floats[VECTOR_FUNCTION_COUNT];
};

// The levels built into the engine, widest first; each names the processor
// features it needs.
extern const VectorMathLevel vector_math_avx512;
extern const VectorMathLevel vector_math_avx2;
extern const VectorMathLevel vector_math_sse2;

// True when this processor runs the level's instructions.
bool vector_math_level_supported(const VectorMathLevel* level);

// The widest supported level, chosen once at start-up.
const VectorMathLevel* vector_math_level();

// The C library's function of the same name (the reference and the scalar path).
double (*vector_math_reference(int32_t function))(double);

// The function over n elements with the chosen level: the exception flags
// afterwards are those present before plus those the C library raises for
// these elements. Short runs go to the C library directly.
void vector_math_doubles(int32_t function, const double* in, double* out, int64_t n);
void vector_math_floats(int32_t function, const float* in, float* out, int64_t n);
// The same with a given level (the tests compare every supported level).
void vector_math_doubles_at(const VectorMathLevel* level, int32_t function, const double* in,
                            double* out, int64_t n);
void vector_math_floats_at(const VectorMathLevel* level, int32_t function, const float* in,
                           float* out, int64_t n);
