// The choice of the vector math level and the calls that keep the C
// library's exception flags.
#include "core/vm/vector_math.h"

#include <cfenv>
#include <cmath>
#include <initializer_list>

namespace {

// Runs shorter than this go to the C library: the vector set-up does not pay
// there, and a scalar gives the value it always gave.
constexpr int64_t SHORT_RUN = 16;

double (*const reference_functions[VECTOR_FUNCTION_COUNT])(double) = {
    ::exp, ::log, ::log10, ::sqrt, ::sin, ::cos, ::tan, ::asin, ::acos, ::atan, ::sinh, ::cosh, ::tanh,
};

const VectorMathLevel* choose_level() {
    __builtin_cpu_init();   // this may run before the library's own constructors
    for (const VectorMathLevel* level : {&vector_math_avx512, &vector_math_avx2})
        if (vector_math_level_supported(level)) return level;
    return &vector_math_sse2;
}

const VectorMathLevel* const chosen_level = choose_level();

// Calls the kernel with the flags as they were before, plus those the C
// library raised for the exceptional elements.
template <typename T, typename Kernel>
void call_keeping_flags(Kernel kernel, const T* in, T* out, int64_t n) {
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    int raised = 0;
    kernel(in, out, n, &raised);
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    if (raised != 0) std::feraiseexcept(raised);
}

}  // namespace

bool vector_math_level_supported(const VectorMathLevel* level) {
    __builtin_cpu_init();
    if (level == &vector_math_avx512) return __builtin_cpu_supports("avx512f");
    if (level == &vector_math_avx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return level == &vector_math_sse2;
}

const VectorMathLevel* vector_math_level() { return chosen_level; }

double (*vector_math_reference(int32_t function))(double) { return reference_functions[function]; }

void vector_math_doubles_at(const VectorMathLevel* level, int32_t function, const double* in,
                            double* out, int64_t n) {
    DoubleVectorKernel kernel = level->doubles[function];
    if (function == VECTOR_SQRT) {
        int unused = 0;
        kernel(in, out, n, &unused);   // the instruction raises what the C library raises
        return;
    }
    call_keeping_flags(kernel, in, out, n);
}

void vector_math_floats_at(const VectorMathLevel* level, int32_t function, const float* in, float* out,
                           int64_t n) {
    FloatVectorKernel kernel = level->floats[function];
    if (function == VECTOR_SQRT) {
        int unused = 0;
        kernel(in, out, n, &unused);
        return;
    }
    call_keeping_flags(kernel, in, out, n);
}

void vector_math_doubles(int32_t function, const double* in, double* out, int64_t n) {
    if (n < SHORT_RUN) {
        double (*f)(double) = reference_functions[function];
        for (int64_t i = 0; i < n; ++i) out[i] = f(in[i]);
        return;
    }
    vector_math_doubles_at(chosen_level, function, in, out, n);
}

void vector_math_floats(int32_t function, const float* in, float* out, int64_t n) {
    if (n < SHORT_RUN) {
        double (*f)(double) = reference_functions[function];
        for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(f(static_cast<double>(in[i])));
        return;
    }
    vector_math_floats_at(chosen_level, function, in, out, n);
}
