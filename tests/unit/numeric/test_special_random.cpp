// The uniform generator's sequence from a seed and its continuation, the
// normal spare, the deviates' parameter rules; the special-function kernels
// at their poles, symmetries and region borders; rounding and bit shifts
// through their builtins with the memory balance kept on refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <vector>

#include "numeric/kernels/elementwise_numeric.h"
#include "numeric/kernels/random_numbers.h"
#include "numeric/kernels/special_functions.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::Balance;
using engine_test::Var;
using engine_test::fill_array;
using engine_test::scoped_unwind_code;

TEST(RandomNumbers, SequenceFromASeedAndItsContinuation) {
    reset_random_generator();
    int32_t state = -1;
    const float first[3] = {0.4159993529319763f, 0.09196489304304123f, 0.7564104795455933f};
    for (float want : first) EXPECT_EQ(uniform_deviate(&state), want);
    // The same seed restarts the generator and its table.
    int32_t again = -1;
    for (float want : first) EXPECT_EQ(uniform_deviate(&again), want);
    EXPECT_EQ(again, state);
}

TEST(RandomNumbers, NormalPairsAndTheSpare) {
    reset_random_generator();
    int32_t state = -1;
    const float want[3] = {-0.8368539810180664f, -0.1722799688577652f, 0.18711760640144348f};
    for (float w : want) EXPECT_EQ(normal_deviate(&state), w);
    // A fresh (negative) seed discards the spare of the last pair.
    int32_t fresh = -1;
    EXPECT_EQ(normal_deviate(&fresh), want[0]);
}

TEST(RandomNumbers, DeviatesOfTheOtherDistributions) {
    reset_random_generator();
    int32_t state = -5;
    for (int i = 0; i < 200; ++i) {
        float u = uniform_deviate(&state);
        EXPECT_TRUE(u >= 0.0f && u < 1.0f);
        float k = poisson_deviate(12.0f, &state);
        EXPECT_EQ(k, std::floor(k));
        EXPECT_GE(k, 0.0f);
        EXPECT_EQ(binomial_deviate(1.0f, 30, &state), 30.0f);
        EXPECT_EQ(binomial_deviate(0.0f, 30, &state), 0.0f);
        float b = binomial_deviate(0.4f, 60, &state);
        EXPECT_TRUE(b >= 0 && b <= 60 && b == std::floor(b));
        EXPECT_GT(gamma_deviate(7, &state), 0.0f);
        EXPECT_GT(gamma_deviate(0, &state), 0.0f);   // an order below 1 is taken as 1
    }
}

TEST(SpecialFunctions, GammaAndItsLogarithm) {
    EXPECT_NEAR(gamma_function(5.0), 24.0, 1e-8);
    EXPECT_LT(gamma_function(-0.5), 0.0);
    EXPECT_GT(gamma_function(-1.5), 0.0);
    EXPECT_NEAR(gamma_function(0.5), std::sqrt(M_PI), 1e-9);
    EXPECT_NEAR(ln_gamma(100.0), 359.13420536957540, 1e-8);
    EXPECT_EQ(ln_gamma(0.0), ln_gamma_pole_value);
    EXPECT_EQ(last_message_state.last_code, MC_LN_GAMMA_POLE);
    EXPECT_EQ(ln_gamma(-3.0), ln_gamma_pole_value);
    EXPECT_TRUE(std::isnan(ln_gamma(std::numeric_limits<double>::quiet_NaN())));
}

// The reflection's sine is reduced exactly: zero at the integers, and pi x
// to rounding next to them, where sin(pi (1 - x)) lost every digit.
TEST(SpecialFunctions, SineOfPiTimes) {
    for (double k : {0.0, 1.0, -1.0, 2.0, -7.0, 1e15})
        EXPECT_EQ(std::fabs(sin_pi(k)), 0.0) << k;
    EXPECT_EQ(sin_pi(0.5), 1.0);
    EXPECT_EQ(sin_pi(-1.5), 1.0);
    const struct { double x, want; } near[] = {
        {1e-20, M_PI * 1e-20}, {-1e-14, -M_PI * 1e-14}, {1 + 0x1p-40, -M_PI * 0x1p-40}, {-3 + 0x1p-30, -M_PI * 0x1p-30}};
    for (const auto& c : near) EXPECT_NEAR(sin_pi(c.x) / c.want, 1.0, 4e-16) << c.x;
    EXPECT_TRUE(std::isnan(sin_pi(std::numeric_limits<double>::infinity())));
}

TEST(SpecialFunctions, BesselIAndErrorFunction) {
    EXPECT_EQ(bessel_in(4, 0.0), 0.0);
    EXPECT_EQ(bessel_i0(0.0), 1.0);
    EXPECT_EQ(bessel_in(-2, 1.0), 0.0);
    EXPECT_EQ(bessel_in(3, -2.0), -bessel_in(3, 2.0));
    EXPECT_EQ(bessel_in(4, -2.0), bessel_in(4, 2.0));
    // The two polynomial ranges meet at 3.75.
    EXPECT_NEAR(bessel_i0(3.75 - 1e-12), bessel_i0(3.75), 1e-6);
    EXPECT_NEAR(bessel_i1(3.75 - 1e-12), bessel_i1(3.75), 1e-6);
    // A large argument rescales inside the recurrence and stays finite.
    EXPECT_TRUE(std::isfinite(bessel_in(30, 0.01)));
    // The power series below 1e-6 and the recurrence above it agree there.
    for (int32_t n : {2, 3, 9})
        EXPECT_NEAR(bessel_in(n, std::nextafter(1e-6, 0.0)) / bessel_in(n, 1e-6), 1.0, 1e-6) << n;
    EXPECT_EQ(error_function(0.0), 0.0);
    EXPECT_EQ(error_function(-0.3), -error_function(0.3));
    EXPECT_EQ(gaussian_integral(0.0), 0.5);
}

TEST(SpecialFunctions, VoigtAcrossItsRegions) {
    // H(a, u) against the real part of the Faddeeva function, one case per region.
    struct Case { float a, u; double want; };
    const Case cases[] = {
        {0.5f, 0.0f, 0.6156903441929258},     // series
        {0.5f, 3.0f, 0.037126366054692383},   // series
        {0.01f, 6.0f, 0.00016375289889683265},  // series, Dawson's function beyond 5
        {2.0f, 1.0f, 0.21849261527489067},    // logarithmic quadrature
        {8.0f, 3.0f, 0.06161253847677023},    // Gauss-Hermite
    };
    for (const Case& c : cases) EXPECT_NEAR(voigt_profile(c.a, c.u) / c.want, 1.0, 3e-6) << c.a << " " << c.u;
    EXPECT_NEAR(voigt_profile(0.0f, 1.0f), std::exp(-1.0), 1e-7);
    // Symmetric in u.
    EXPECT_EQ(voigt_profile(1.3f, -2.0f), voigt_profile(1.3f, 2.0f));
}

using Builtin = VariableRecord* (*)(int32_t, VariableRecord**, const char*);

TEST(ElementwiseNumeric, RefusalsLeaveNothingBehind) {
    Balance balance;
    Var value, count;
    fill_array<float>(&value.v, TYPE_FLOAT, {1.5f, 2.5f});
    fill_array<int32_t>(&count.v, TYPE_INT32, {1, 2});
    VariableRecord* args[2] = {&value.v, &count.v};
    // The count is converted before the value is refused.
    EXPECT_EQ(scoped_unwind_code([&] { bit_shift_builtin(2, args, nullptr); }), MC_SHIFT_NOT_INTEGER);
    EXPECT_EQ(scoped_unwind_code([&] { imaginary_builtin(1, args, nullptr); }), MC_MUST_BE_COMPLEX);
}

TEST(ElementwiseNumeric, RoundingReusesAFloatTemporary) {
    Balance balance;
    std::vector<float> values = {2.5f, -2.5f, 0.49999997f, -0.2f};
    int32_t n = 4;
    VariableRecord* t = new_array_temporary(TYPE_FLOAT, 1, &n, false);
    std::memcpy(t->value.array.descriptor->data, values.data(), sizeof(float) * 4);
    VariableRecord* r = round_to_integer(t, ROUND_NEAREST);
    EXPECT_EQ(r, t);
    ASSERT_EQ(r->type, TYPE_INT32);
    const int32_t* out = static_cast<const int32_t*>(r->value.array.descriptor->data);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{3, -3, 0, 0}));
    release_temporary(r);
}

}  // namespace
