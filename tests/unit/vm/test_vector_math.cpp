// The vectorised elementary functions against the C library: every level
// this processor runs, every function, a large sample of arguments over the
// functions' domains, all magnitudes and raw bit patterns. Results differ by
// at most one unit in the last place; special values, signed zeros and the
// exception flags are the C library's.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/vm/vector_math.h"

namespace {

constexpr int FLAGS = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW;

const char* const function_names[VECTOR_FUNCTION_COUNT] = {
    "exp", "log", "log10", "sqrt", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh",
};

// Where each function's arguments are interesting.
struct Domain { double low, high; };
const Domain domains[VECTOR_FUNCTION_COUNT] = {
    {-750, 712}, {0, 4}, {0, 4}, {-1, 4}, {-12, 12}, {-12, 12}, {-12, 12},
    {-1.1, 1.1}, {-1.1, 1.1}, {-40, 40}, {-715, 715}, {-715, 715}, {-25, 25},
};

std::vector<const VectorMathLevel*> supported_levels() {
    std::vector<const VectorMathLevel*> levels;
    for (const VectorMathLevel* level : {&vector_math_avx512, &vector_math_avx2, &vector_math_sse2})
        if (vector_math_level_supported(level)) levels.push_back(level);
    return levels;
}

// Arguments: the domain uniformly, every magnitude with either sign, raw
// bits, and the special values.
std::vector<double> sample(int32_t function, int per_source) {
    std::mt19937_64 random(0x5eed + function);
    std::uniform_real_distribution<double> in_domain(domains[function].low, domains[function].high);
    std::uniform_real_distribution<double> exponent(-1074, 1024);
    std::vector<double> x;
    for (int i = 0; i < per_source; ++i) {
        x.push_back(in_domain(random));
        double m = std::exp2(exponent(random));
        x.push_back((random() & 1) ? -m : m);
        uint64_t bits = random();
        double b;
        std::memcpy(&b, &bits, sizeof b);
        x.push_back(b);
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double s : {0.0, -0.0, inf, -inf, std::nan(""), -std::nan(""), 1.0, -1.0, 0.5, 709.78,
                     709.79, -745.2, -745.1, 710.5, -710.5, 1e-310, -1e-310, 5e-324, DBL_MIN,
                     DBL_MAX, -DBL_MAX, 1e22, 1e300, 3.141592653589793, 1.5707963267948966})
        x.push_back(s);
    return x;
}

// Doubles in one ordered line: neighbours differ by one.
int64_t ordered(double v) {
    int64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b < 0 ? std::numeric_limits<int64_t>::min() - b : b;
}
int32_t ordered(float v) {
    int32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b < 0 ? std::numeric_limits<int32_t>::min() - b : b;
}

template <typename T> bool same_bits(T a, T b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The C library's extended-precision functions: rounded to double, they
// are the reference for the one-unit bound (the double functions are
// themselves up to two units off for tanh and log10).
long double (*const extended_functions[VECTOR_FUNCTION_COUNT])(long double) = {
    ::expl, ::logl, ::log10l, ::sqrtl, ::sinl, ::cosl, ::tanl, ::asinl, ::acosl, ::atanl,
    ::sinhl, ::coshl, ::tanhl,
};

// A result the C library gives as a special value (or an argument that is
// one) must be given bit for bit, a NaN as a NaN of the same sign; any other
// is the C library's or within one unit of the accurate value.
template <typename T> bool close(T c_library, T accurate, T got, double x) {
    const bool special = !std::isfinite(x) || !std::isfinite(c_library) || c_library == 0 ||
                         std::fpclassify(c_library) == FP_SUBNORMAL;
    if (special)
        return same_bits(c_library, got) || (std::isnan(c_library) && std::isnan(got) &&
                                              std::signbit(c_library) == std::signbit(got));
    int64_t d = static_cast<int64_t>(ordered(accurate)) - static_cast<int64_t>(ordered(got));
    return same_bits(c_library, got) || (d >= -1 && d <= 1);
}

// Reports the first few elements that are not close.
template <typename T>
void expect_all_close(const std::vector<T>& x, const std::vector<T>& c_library,
                      const std::vector<T>& accurate, const std::vector<T>& got,
                      const std::string& what) {
    int failures = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (!close(c_library[i], accurate[i], got[i], x[i]) && ++failures <= 5)
            ADD_FAILURE() << what << " of " << x[i] << ": " << c_library[i] << " against " << got[i];
    EXPECT_EQ(failures, 0) << what;
}

TEST(VectorMathTest, EveryLevelIsWithinOneUnitOfTheCLibrary) {
    for (const VectorMathLevel* level : supported_levels()) {
        for (int32_t f = 0; f < VECTOR_FUNCTION_COUNT; ++f) {
            const std::string what = std::string(level->name) + " " + function_names[f];
            double (*c)(double) = vector_math_reference(f);
            std::vector<double> x = sample(f, 40000);
            const int64_t n = static_cast<int64_t>(x.size());
            std::vector<double> expected(x.size()), accurate(x.size()), got(x.size());
            for (int64_t i = 0; i < n; ++i)
                accurate[i] = static_cast<double>(extended_functions[f](x[i]));
            std::feclearexcept(FE_ALL_EXCEPT);
            for (int64_t i = 0; i < n; ++i) expected[i] = c(x[i]);
            const int expected_flags = std::fetestexcept(FLAGS);
            std::feclearexcept(FE_ALL_EXCEPT);
            vector_math_doubles_at(level, f, x.data(), got.data(), n);
            EXPECT_EQ(std::fetestexcept(FLAGS), expected_flags) << what;
            expect_all_close(x, expected, accurate, got, what);

            // Floats: the C library's double result rounded once.
            std::vector<float> xf(x.size()), expected_f(x.size()), got_f(x.size());
            for (int64_t i = 0; i < n; ++i) xf[i] = static_cast<float>(x[i]);
            std::feclearexcept(FE_ALL_EXCEPT);
            for (int64_t i = 0; i < n; ++i) expected_f[i] = static_cast<float>(c(xf[i]));
            const int expected_float_flags = std::fetestexcept(FLAGS);
            std::feclearexcept(FE_ALL_EXCEPT);
            vector_math_floats_at(level, f, xf.data(), got_f.data(), n);
            EXPECT_EQ(std::fetestexcept(FLAGS), expected_float_flags) << what << " (floats)";
            expect_all_close(xf, expected_f, expected_f, got_f, what + " (floats)");
        }
    }
}

// Flags raised by the exceptional elements alone, flags present before
// kept, and none raised by ordinary elements; every length of tail; the
// result written over the argument.
TEST(VectorMathTest, FlagsTailsAndWorkInPlace) {
    struct Case { int32_t function; double exceptional; int flags; };
    const Case cases[] = {
        {VECTOR_LOG, 0.0, FE_DIVBYZERO},   {VECTOR_LOG, -1.0, FE_INVALID},
        {VECTOR_EXP, 1000.0, FE_OVERFLOW}, {VECTOR_EXP, -1000.0, FE_UNDERFLOW},
        {VECTOR_SQRT, -2.0, FE_INVALID},   {VECTOR_SIN, INFINITY, FE_INVALID},
        {VECTOR_ASIN, 2.0, FE_INVALID},    {VECTOR_COSH, 800.0, FE_OVERFLOW},
    };
    for (const VectorMathLevel* level : supported_levels()) {
        for (const Case& c : cases) {
            const std::string what = std::string(level->name) + " " + function_names[c.function];
            for (int64_t n = 1; n <= 37; ++n) {
                std::vector<double> x(n), out(n);
                for (int64_t i = 0; i < n; ++i) x[i] = 0.25 + 0.01 * static_cast<double>(i);
                std::feclearexcept(FE_ALL_EXCEPT);
                vector_math_doubles_at(level, c.function, x.data(), out.data(), n);
                EXPECT_EQ(std::fetestexcept(FLAGS), 0) << what << " n=" << n;

                std::feclearexcept(FE_ALL_EXCEPT);
                std::feraiseexcept(FE_INVALID);
                vector_math_doubles_at(level, c.function, x.data(), out.data(), n);
                EXPECT_EQ(std::fetestexcept(FLAGS), FE_INVALID) << what << " n=" << n;

                x[n - 1] = c.exceptional;
                std::vector<double> expected(n);
                std::feclearexcept(FE_ALL_EXCEPT);
                for (int64_t i = 0; i < n; ++i)
                    expected[i] = vector_math_reference(c.function)(x[i]);
                EXPECT_EQ(std::fetestexcept(FLAGS), c.flags) << what;
                std::feclearexcept(FE_ALL_EXCEPT);
                vector_math_doubles_at(level, c.function, x.data(), x.data(), n);   // in place
                EXPECT_EQ(std::fetestexcept(FLAGS), c.flags) << what << " n=" << n;
                std::vector<double> arguments(n, 0.25);
                arguments[n - 1] = c.exceptional;
                expect_all_close(arguments, expected, expected, x, what + " in place");
            }
        }
    }
    std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(VectorMathTest, TheChosenLevelIsTheWidestSupported) {
    std::vector<const VectorMathLevel*> levels = supported_levels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(vector_math_level(), levels.front());
    EXPECT_TRUE(vector_math_level_supported(&vector_math_sse2));
}

}  // namespace
