// Small numeric services shared by the array, numeric and image builtins.
#include "numeric/arrays/numeric_services.h"

#include <limits>

namespace {

// Holds only compile-time checks of the two exponent-bit tests from the header, so a wrong mask or
// shift there stops the build.
constexpr double D_INF = std::numeric_limits<double>::infinity();
constexpr double D_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr float F_INF = std::numeric_limits<float>::infinity();
constexpr float F_NAN = std::numeric_limits<float>::quiet_NaN();

static_assert(is_finite_double(0.0) && is_finite_double(-0.0) && is_finite_double(1e308));
// A denormal has an all-zero exponent field, the opposite end from the all-ones field that marks
// infinity and NaN.
static_assert(is_finite_double(std::numeric_limits<double>::denorm_min()));
static_assert(!is_finite_double(D_INF) && !is_finite_double(-D_INF) && !is_finite_double(D_NAN));
static_assert(is_finite_float(3.4e38f) && !is_finite_float(F_INF) && !is_finite_float(F_NAN));
static_assert(is_finite_double(static_cast<double>(3.4e38f)) == is_finite_float(3.4e38f));

}  // namespace
