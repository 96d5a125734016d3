// The element loop of the vectorised elementary functions, written once and
// compiled by each instruction-set level's file with that level's flags.
// Ops (a struct of the including file's own, so that every instantiation is
// local to that file and no code compiled for a wide level is shared with
// the rest of the engine) supplies:
//   V, W               the vector of doubles and its lane count
//   load/store         W doubles, or W floats widened to doubles and rounded back
//   exceptional(x, r, low, high)   lane mask: x not finite, or |r| not in [low, high]
//   square_root(x)     the processor's square root
// Only C functions and the Ops' own inline functions are used here.
#pragma once

#include <fenv.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "core/vm/vector_math.h"

// Everything here has internal linkage (the unnamed namespace): each level's
// file has its own copy, compiled for its instruction set alone.
namespace vector_math_loop {
namespace {

// Results outside these bounds may raise overflow or underflow in the C
// library, or be a special value: they are recomputed there. The margins
// keep results that round to the thresholds on the checked side.
constexpr double DOUBLE_LOW = 4 * DBL_MIN;
constexpr double DOUBLE_HIGH = DBL_MAX / 4;
constexpr double FLOAT_LOW = 4.0 * FLT_MIN;
constexpr double FLOAT_HIGH = FLT_MAX / 4.0;

// The lanes of mask, recomputed by the C library; their flags join *raised.
template <typename T, double (*C)(double)>
__attribute__((noinline)) void recompute(const T* x, T* out, unsigned mask, int* raised) {
    feclearexcept(FE_ALL_EXCEPT);
    for (int k = 0; mask != 0; ++k, mask >>= 1)
        if (mask & 1u) out[k] = static_cast<T>(C(static_cast<double>(x[k])));
    *raised |= fetestexcept(FE_ALL_EXCEPT);
}

template <class Ops, typename T, auto F, double (*C)(double)>
void element_kernel(const T* in, T* out, int64_t n, int* raised) {
    constexpr int W = Ops::W;
    constexpr bool is_double = sizeof(T) == sizeof(double);
    constexpr double low = is_double ? DOUBLE_LOW : FLOAT_LOW;
    constexpr double high = is_double ? DOUBLE_HIGH : FLOAT_HIGH;
    using V = typename Ops::V;
    int64_t i = 0;
    for (; i + W <= n; i += W) {
        V x = Ops::load(in + i);
        V r = F(x);
        unsigned mask = Ops::exceptional(x, r, low, high);
        if (__builtin_expect(mask != 0, 0)) {
            T kept[W];   // in and out may be the same storage
            memcpy(kept, in + i, sizeof kept);
            Ops::store(out + i, r);
            recompute<T, C>(kept, out + i, mask, raised);
        } else {
            Ops::store(out + i, r);
        }
    }
    if (i < n) {
        // The last few through a padded copy.
        const int rest = static_cast<int>(n - i);
        T xs[W], rs[W];
        for (int k = 0; k < W; ++k) xs[k] = static_cast<T>(0.5);
        memcpy(xs, in + i, sizeof(T) * rest);
        V x = Ops::load(xs);
        V r = F(x);
        Ops::store(rs, r);
        unsigned mask = Ops::exceptional(x, r, low, high) & ((1u << rest) - 1);
        memcpy(out + i, rs, sizeof(T) * rest);
        if (mask != 0) recompute<T, C>(xs, out + i, mask, raised);
    }
}

template <class Ops, auto F, double (*C)(double)>
void double_kernel(const double* in, double* out, int64_t n, int* raised) {
    element_kernel<Ops, double, F, C>(in, out, n, raised);
}
template <class Ops, auto F, double (*C)(double)>
void float_kernel(const float* in, float* out, int64_t n, int* raised) {
    element_kernel<Ops, float, F, C>(in, out, n, raised);
}

// Square roots: the instruction is the C library's function, flags included.
template <class Ops, typename T> void square_root(const T* in, T* out, int64_t n, int*) {
    constexpr int W = Ops::W;
    int64_t i = 0;
    for (; i + W <= n; i += W) Ops::store(out + i, Ops::square_root(Ops::load(in + i)));
    for (; i < n; ++i) out[i] = static_cast<T>(Ops::scalar_square_root(in[i]));
}
template <class Ops> void double_square_root(const double* in, double* out, int64_t n, int* r) {
    square_root<Ops, double>(in, out, n, r);
}
template <class Ops> void float_square_root(const float* in, float* out, int64_t n, int* r) {
    square_root<Ops, float>(in, out, n, r);
}

}  // namespace
}  // namespace vector_math_loop

// A level's table: ISA and WIDTH name the library's functions of the level
// (Sleef_sind4_u10avx2 for avx2 and 4), OPS its loads, stores and tests.
#define VECTOR_MATH_KERNEL(KIND, OPS, NAME, WIDTH, ISA, C) \
    vector_math_loop::KIND<OPS, Sleef_##NAME##d##WIDTH##_u10##ISA, C>
#define VECTOR_MATH_KERNELS(KIND, ROOT, OPS, WIDTH, ISA)                                       \
    {                                                                                          \
        VECTOR_MATH_KERNEL(KIND, OPS, exp, WIDTH, ISA, exp),                                   \
            VECTOR_MATH_KERNEL(KIND, OPS, log, WIDTH, ISA, log),                               \
            VECTOR_MATH_KERNEL(KIND, OPS, log10, WIDTH, ISA, log10), vector_math_loop::ROOT<OPS>, \
            VECTOR_MATH_KERNEL(KIND, OPS, sin, WIDTH, ISA, sin),                               \
            VECTOR_MATH_KERNEL(KIND, OPS, cos, WIDTH, ISA, cos),                               \
            VECTOR_MATH_KERNEL(KIND, OPS, tan, WIDTH, ISA, tan),                               \
            VECTOR_MATH_KERNEL(KIND, OPS, asin, WIDTH, ISA, asin),                             \
            VECTOR_MATH_KERNEL(KIND, OPS, acos, WIDTH, ISA, acos),                             \
            VECTOR_MATH_KERNEL(KIND, OPS, atan, WIDTH, ISA, atan),                             \
            VECTOR_MATH_KERNEL(KIND, OPS, sinh, WIDTH, ISA, sinh),                             \
            VECTOR_MATH_KERNEL(KIND, OPS, cosh, WIDTH, ISA, cosh),                             \
            VECTOR_MATH_KERNEL(KIND, OPS, tanh, WIDTH, ISA, tanh),                             \
    }
#define VECTOR_MATH_LEVEL(NAME, OPS, WIDTH, ISA)                                             \
    {                                                                                        \
        NAME, VECTOR_MATH_KERNELS(double_kernel, double_square_root, OPS, WIDTH, ISA),       \
            VECTOR_MATH_KERNELS(float_kernel, float_square_root, OPS, WIDTH, ISA)            \
    }
