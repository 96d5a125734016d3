// Special functions and their element-wise builtins. Most builtins here run
// one applicator: the argument is converted to float, or to double when it
// is double or double complex, and a function of one double is applied to
// every element; the applicator is a template over the function, so each
// builtin's loop is one plain loop.
#include "numeric/kernels/special_functions.h"

#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

#include "include/builtin_api.h"

// Evaluates special functions in double and applies them element by element to whole arguments. A
// builtin picks float or double, converts its first argument, and runs the loop with the scalar
// function fixed as a template parameter. Since such a function takes one double, the Bessel order
// travels beside it in this shared variable, which bessel_builtin must set before its loop starts.
// The gamma builtins read a DOUBLE keyword first and then join the same path. VOIGT walks two
// arguments in step, and FINITE tests exponent bits in loops of its own.
int32_t bessel_order = 0;
const double ln_gamma_pole_value = std::numeric_limits<double>::infinity();

namespace {

// The element loop: out[i] = F(in[i]) rounded to the element type.
template <typename T, double (*F)(double)>
void apply_elements(const T* in, T* out, int32_t count) {
    // The input and output may be the same storage, because an element is read before it is
    // overwritten and is not read again.
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<T>(F(static_cast<double>(in[i])));
}

// The computation type of a value: double for the double-precision types,
// float for every other.
int32_t computation_type(const VariableRecord* v) {
    return v->type == TYPE_DOUBLE || v->type == TYPE_DOUBLE_COMPLEX ? TYPE_DOUBLE : TYPE_FLOAT;
}

// The argument converted to the type; the result is the converted value
// itself when it is a temporary, else a new temporary shaped like it.
template <double (*F)(double)>
VariableRecord* apply_real_function_as(VariableRecord* argument, int32_t type) {
    VariableRecord* converted = argument;
    // With the type already right nothing is converted, and the element_view call is made for its
    // checks alone; the view it returns is dropped.
    if (argument->type != type) {
        VariableRecord* one[1] = {argument};
        converted = convert_variable(1, one, type);
    } else {
        ElementView check = element_view(argument, true);
        (void)check;
    }
    // A temporary is overwritten in place, which saves an allocation. A variable that is not a
    // temporary must keep its value, so the result then gets storage of its own.
    VariableRecord* result = converted;
    if (!is_temporary(converted)) make_result_like(converted, type, &result);
    // When the result is the converted value itself, releasing it here would free what is about to
    // be returned; hence the comparison.
    ScopeGuard release([&] {
        if (result != converted) release_if_temporary(converted, argument);
    });
    int32_t count = element_count_of(converted);
    if (type == TYPE_DOUBLE)
        apply_elements<double, F>(static_cast<const double*>(element_data_of(converted)),
                                  static_cast<double*>(element_data_of(result)), count);
    else
        apply_elements<float, F>(static_cast<const float*>(element_data_of(converted)),
                                 static_cast<float*>(element_data_of(result)), count);
    return result;
}

// Has the Applicator signature, so bessel_builtin can take it by pointer. The type comes from
// argv[0] alone: a double order in argv[1] does not make the result double.
template <double (*F)(double)>
VariableRecord* apply_real_function(VariableRecord** argv) {
    return apply_real_function_as<F>(argv[0], computation_type(argv[0]));
}

// Element functions of the Bessel builtins.
double bessel_j0_element(double x) { return j0(x); }
double bessel_j1_element(double x) { return j1(x); }
// The template parameter has room for one double, so the order is read from bessel_order on each
// call.
double bessel_jn_element(double x) { return jn(bessel_order, x); }
double bessel_y0_element(double x) { return y0(x); }
double bessel_y1_element(double x) { return y1(x); }
double bessel_yn_element(double x) { return yn(bessel_order, x); }
double bessel_in_element(double x) { return bessel_in(bessel_order, x); }
double gamma_element(double x) { return gamma_function(x); }
// ln_gamma has a second, defaulted parameter, so its own address does not fit the template; this
// wrapper also leaves LNGAMMA as the name in the pole message.
double ln_gamma_element(double x) { return ln_gamma(x); }

typedef VariableRecord* (*Applicator)(VariableRecord** argv);

// The value and the optional order; the order picks one of the three applicators.
VariableRecord* bessel_builtin(int32_t argc, VariableRecord** argv, Applicator order0,
                               Applicator order1, Applicator order_n) {
    // A missing order means 0.
    int32_t order = argc >= 2 ? scalar_as_int32(argv[1]) : 0;
    bessel_order = order;
    if (order == 0) return order0(argv);
    if (order == 1) return order1(argv);
    return order_n(argv);
}

// The DOUBLE keyword of GAMMA and LNGAMMA.
int32_t gamma_double_given = 0;
int32_t gamma_double_value = 0;
// process_arguments reports through these pointers, so the two variables must be read after it has
// run.
KeywordDescriptor gamma_keywords[] = {
    {"DOUBLE", TYPE_INT32, 1, KW_CLEAR, &gamma_double_given, &gamma_double_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

template <double (*F)(double)>
VariableRecord* gamma_family_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, gamma_keywords, positional, 1};
    // The count returned is that of positional arguments, so a call that passes nothing but the
    // keyword is refused here.
    if (process_arguments(&record) != 1) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    int32_t type = computation_type(positional[0]);
    // The keyword overrides the argument's type in both directions: DOUBLE=1 computes a float
    // argument in double, and DOUBLE=0 brings a double argument down to float.
    if (gamma_double_given) type = gamma_double_value ? TYPE_DOUBLE : TYPE_FLOAT;
    return apply_real_function_as<F>(positional[0], type);
}

// Lanczos series, six terms.
constexpr double lanczos_coefficients[6] = {76.18009173,  -86.50532033,  24.01409822,
                                            -1.231739516, 0.120858003e-2, -0.536382e-5};

// A&S 9.8.1 .. 9.8.4.
double polynomial(const double* c, int32_t n, double t) {
    // Horner's rule from the highest coefficient down; c[0] is the constant term and n must be at
    // least 1. For c = {1, 2, 3} and t = 2, s goes 3, 8, 17, which is 1 + 2*2 + 3*4.
    double s = c[n - 1];
    for (int32_t k = n - 2; k >= 0; --k) s = s * t + c[k];
    return s;
}
constexpr double i0_small[7] = {1.0, 3.5156229, 3.0899424, 1.2067492, 0.2659732, 0.0360768, 0.0045813};
constexpr double i0_large[9] = {0.39894228,  0.01328592, 0.00225319, -0.00157565, 0.00916281,
                                -0.02057706, 0.02635537, -0.01647633, 0.00392377};
// Approximates I1(x) / x, so the caller multiplies by |x|; the leading 0.5 is the limit at 0.
constexpr double i1_small[7] = {0.5, 0.87890594, 0.51498869, 0.15084934, 0.02658733, 0.00301532, 0.00032411};
constexpr double i1_large[9] = {0.39894228, -0.03988024, -0.00362018, 0.00163801, -0.01031555,
                                0.02282967, -0.02895312, 0.01787654,  -0.00420059};
// A larger value starts the downward recurrence of bessel_in at a higher order, trading time for
// accuracy.
constexpr double BESSEL_ACCURACY = 40.0;
constexpr double BESSEL_LARGE = 1.0e10;
// Below this |x| the orders from 2 on are summed as a power series (two
// terms reach full precision there).
constexpr double BESSEL_SERIES_LIMIT = 1.0e-6;

// The Voigt profile's tables: the positive half of the 20-point
// Gauss-Hermite rule, and the Chebyshev series of Dawson's function on
// [0, 5] in (u / 5)^2.
constexpr double voigt_node_table[10] = {
    0.24534070830090124, 0.73747372854539439, 1.2340762153953231, 1.7385377121165861, 2.2549740020892757,
    2.7888060584281305, 3.3478545673832163, 3.9447640401156252, 4.6036824495507442, 5.3874808900112328,
};
// Paired by index with the nodes. They sum to sqrt(pi) / 2, about 0.886227, half the integral of
// exp(-t^2), so a sum over the table must count both t and -t.
constexpr double voigt_weight_table[10] = {
    0.46224366960061009, 0.28667550536283415, 0.10901720602002329, 0.024810520887463643, 0.0032437733422378567,
    0.00022833863601635365, 7.8025564785320599e-06, 1.0860693707692782e-07, 4.3993409922731747e-10, 2.2293936455341447e-13,
};
constexpr double dawson_series_table[33] = {
    0.88622692545140414, -0.68622692545417496, 0.5022269254511742,
    -0.34638692545467098, 0.22472292545027359, -0.13701476545623237,
    0.078500640647543848, -0.042284910485150561, 0.021435145045348537,
    -0.010239133410720788, 0.0046159437940096141, -0.0019671803767828369,
    0.00079391330101310836, -0.00030396130320289215, 0.00011059822305093893,
    -3.8310478370401753e-05, 1.265496587416384e-05, -3.9928921882198613e-06,
    1.2052542184990278e-06, -3.4856685356339589e-07, 9.6723476912175265e-08,
    -2.5787453315909613e-08, 6.6142297732833129e-09, -1.6341021175720168e-09,
    3.8933078698302177e-10, -8.955171104363334e-11, 1.9908458357618446e-11,
    -4.280963069842254e-12, 8.9250335721420088e-13, -1.8018969840526925e-13,
    3.5735304359642552e-14, -6.7926124993806512e-15, 1.2874758161206893e-15,
};
// The asymptotic series of 1 - 2 u F(u) beyond u = 5: coefficients q1..q6.
constexpr double dawson_asymptotic[6] = {13.0, 11.0, 9.0, 7.0, 5.0, 3.0};
constexpr double VOIGT_C1 = 1.5;       // series region: c1 / (u + 1) > a
constexpr double VOIGT_C2 = 700.0;     // exp(a^2 - u^2) is taken as 0 beyond
constexpr double VOIGT_C3 = 0.2;       // y = u / 5
// Serves three uses: the factor in 4 y^2 - 2, the factor in 4 t^2 - 2, and the limit of u for the
// logarithm and arctangent quadrature. Changing it for one changes the others.
constexpr double VOIGT_C4 = 4.0;
constexpr double VOIGT_C5 = 1.0e-10;   // series terms in a^3 and beyond
constexpr double VOIGT_C6 = -1.1283791670955126;   // -2 / sqrt(pi)
constexpr double VOIGT_C7 = 5.0;
constexpr double VOIGT_C8 = 1.0 / std::numbers::pi;
constexpr double VOIGT_C9 = -0.5;

// Chooses among three methods: a series in a, a quadrature after two integrations by parts, and
// plain quadrature. For u = 10 the series limit is 1.5 / 11 = 0.136, so a = 0.1 takes the series
// and a = 0.2 the plain quadrature; a = 2, u = 1 takes the middle one.
double voigt_value(double a, double u) {
    // H is even in u, so the regions and formulas below need to cover u >= 0 alone.
    u = std::fabs(u);
    if ((a < 1.0 && u < 4.0) || VOIGT_C1 / (u + 1.0) > a) {
        // The part of H that does not come from Dawson's function. At a = 0 it is the whole value,
        // exp(-u^2).
        double e = u * u - a * a <= VOIGT_C2 ? std::exp(a * a - u * u) * std::cos(2.0 * a * u) : 0.0;
        double f, d1;
        if (u > 5.0) {
            // f is Dawson's F(u) and d1 its derivative 1 - 2 u F. For large u the product 2 u F is
            // close to 1 and the subtraction would lose digits, so d1 is summed first and f
            // derived from it. At u = 10, x = 0.005, d1 is about -0.005077 and f about 0.050254.
            const double* q = dawson_asymptotic;
            double x = 1.0 / (2.0 * u * u);
            d1 = -x * (1 + q[5] * x * (1 + q[4] * x * (1 + q[3] * x * (1 + q[2] * x * (1 + q[1] * x * (1 + q[0] * x))))));
            f = (1.0 - d1) / (2.0 * u);
        } else {
            double y = VOIGT_C3 * u;
            // y runs from 0 to 1, and z = 4 y^2 - 2 is twice the Chebyshev argument 2 y^2 - 1, the
            // form the recurrence below needs. z is -2 at u = 0 and 2 at u = 5.
            double z = VOIGT_C4 * y * y - 2.0;
            double b0 = 0, b1 = 0, b2 = 0;
            // Clenshaw's recurrence, which must run from the highest coefficient down; its start
            // of 32 is tied to the table's 33 entries.
            for (int32_t k = 32; k >= 0; --k) {
                b2 = b1;
                b1 = b0;
                b0 = z * b1 - b2 + dawson_series_table[k];
            }
            // The factor y makes the series odd in u and gives exactly 0 at u = 0, where d1 is
            // then 1.
            f = y * (b0 - b2);
            d1 = 1.0 - 2.0 * u * f;
        }
        double s = a * d1;
        if (a > VOIGT_C5) {
            double previous = f, current = d1, power = a;
            for (int32_t k = 2; k <= 50; ++k) {
                // previous, current and next are successive Taylor coefficients of F at u,
                // derivative k divided by k!. They follow from F' = 1 - 2 u F, so no further
                // derivative has to be evaluated.
                double next = -2.0 * (u * current + previous) / k;
                power *= a;
                previous = current;
                current = next;
                // Odd powers of a enter the sum with alternating signs: +a, -a^3, +a^5. Even k add
                // nothing but must still be computed, since the recurrence needs the two
                // coefficients before it.
                if (k & 1) {
                    double term = ((k - 1) / 2 % 2 ? -power : power) * next;
                    s += term;
                    // Ends once a term is below 1e-10 of the sum, and at k = 50 in any case.
                    if (std::fabs(term) <= VOIGT_C5 * std::fabs(s)) break;
                }
            }
        }
        return e + VOIGT_C6 * s;
    }
    double sum = 0;
    // a is at least 1 here, because smaller a with u < 4 has already returned; the divisions by a
    // below therefore cannot meet zero.
    if (a < VOIGT_C7 && u < VOIGT_C4) {
        for (int32_t i = 0; i < 10; ++i) {
            double t = voigt_node_table[i];
            double lower = t - u, upper = t + u;
            // Integrating by parts twice moves the sharp peak near t = u out of the integrand: 4
            // t^2 - 2 comes from the second derivative of exp(-t^2), and the bracket is the second
            // integral of a / ((t - u)^2 + a^2). The terms in upper stand for the node -t.
            sum += voigt_weight_table[i] * (VOIGT_C4 * t * t - 2.0) *
                   (a * VOIGT_C9 * (std::log(lower * lower + a * a) + std::log(upper * upper + a * a)) +
                    upper * std::atan(upper / a) + lower * std::atan(lower / a));
        }
        return VOIGT_C8 * sum;
    }
    for (int32_t i = 0; i < 10; ++i) {
        double t = voigt_node_table[i];
        // The two fractions are the nodes t and -t, which share a weight.
        sum += voigt_weight_table[i] * (1.0 / ((u - t) * (u - t) + a * a) + 1.0 / ((u + t) * (u + t) + a * a));
    }
    return VOIGT_C8 * a * sum;
}

// VOIGT's two arguments: any rank, the number types, converted to float.
constexpr uint16_t ANY_RANK = 0x1ff;
// Bit number t stands for type code t. Strings are included and are converted to float like the
// numbers.
constexpr uint16_t NUMBER_TYPES = (1u << TYPE_BYTE) | (1u << TYPE_INT16) | (1u << TYPE_INT32) |
                                  (1u << TYPE_FLOAT) | (1u << TYPE_DOUBLE) | (1u << TYPE_COMPLEX) |
                                  (1u << TYPE_DOUBLE_COMPLEX) | (1u << TYPE_STRING);
// Shared by all calls of VOIGT: the builtin reads the prepared arguments back from the used
// fields, between preparing and finishing.
KernelArgumentSpec voigt_argument_specs[2] = {
    {ANY_RANK, NUMBER_TYPES, KERNEL_CHECK, TYPE_FLOAT, 0, 0, nullptr, nullptr, {}},
    {ANY_RANK, NUMBER_TYPES, KERNEL_CHECK, TYPE_FLOAT, 0, 0, nullptr, nullptr, {}},
};

// 1 when the exponent field is not all ones (floats widened to double).
inline uint8_t finite_bit(double x) {
    // Infinities and NaN have all eleven exponent bits set. Widening a float infinity or NaN keeps
    // it one, so a single test serves both precisions.
    return ((std::bit_cast<uint64_t>(x) >> 52) & 0x7ff) != 0x7ff;
}
template <typename T> void finite_elements(const T* in, uint8_t* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) out[i] = finite_bit(in[i]);
}
template <typename T> void finite_pairs(const T* in, uint8_t* out, int32_t count) {
    // count is in complex elements, so 2 * count numbers are read; an infinite or NaN part on
    // either side makes the element 0.
    for (int32_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(finite_bit(in[2 * i]) & finite_bit(in[2 * i + 1]));
}

}  // namespace

double sin_pi(double x) {
    if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
    // remainder is exact: r lies in [-1, 1] and sin(pi x) = sin(pi r);
    // folding about +-1/2 is exact too and keeps pi r in [-pi/2, pi/2].
    double r = std::remainder(x, 2.0);
    // For x = 2.75 the remainder is 0.75, which folds to 0.25 with the same sine. Integers leave
    // 0, 1 or -1, and both ends fold to 0, so the sine there is exactly 0.
    if (r > 0.5)
        r = 1.0 - r;
    else if (r < -0.5)
        r = -1.0 - r;
    return std::sin(std::numbers::pi * r);
}

int32_t gamma_sign(double x) {
    // Written as a negation so that NaN also gives 1.
    if (!(x < 0.0)) return 1;
    // -0.5 truncates to 0, even, and gives -1; -1.5 truncates to 1 and gives 1. The sign flips at
    // each negative integer.
    return std::fmod(std::trunc(-x), 2.0) == 0.0 ? -1 : 1;
}

double ln_gamma(double x, const char* function_name) {
    // The series below would subtract infinity from infinity and give NaN.
    if (x == std::numeric_limits<double>::infinity()) return x;
    if (x >= 1.0) {
        double y = x - 1.0;
        double s = 1.0;
        // Must be taken before the loop, which moves y on by 6; for the same reason the return
        // line forms x - 1 afresh.
        double t = y + 5.5;
        for (double g : lanczos_coefficients) {
            y += 1.0;
            s += g / y;
        }
        return std::log(2.50662827465 * s) - (t - (x - 1.0 + 0.5) * std::log(t));
    }
    // Negative infinity equals its own floor and is treated as a pole too.
    if (x <= 0.0 && x == std::floor(x)) {
        raise_message(MC_LN_GAMMA_POLE, MSG_CONTINUE, function_name);
        return ln_gamma_pole_value;
    }
    // NaN fails the comparisons above, and 2 - NaN would call this function again without end.
    if (x != x) return x;
    // Reflection: |sin(pi (1 - x))| is |sin(pi x)|, taken without forming
    // 1 - x, which rounds to 1 for tiny x and loses every digit of the sine.
    const double z = 1.0 - x;
    // For x below 1, 2 - x is above 1, so the recursion goes one level deep. For x = 0.5 this is
    // ln(pi / 2) - ln(1) - lnΓ(1.5), about 0.4516 + 0.1208 = 0.5724, the logarithm of sqrt(pi).
    return std::log(std::numbers::pi * z) - std::log(std::fabs(sin_pi(x))) - ln_gamma(2.0 - x, function_name);
}

double gamma_function(double x) {
    double s = ln_gamma(x, "GAMMA");
    // ln_gamma drops the sign, so it is put back here: for -0.5 the logarithm is about 1.2655 and
    // the result about -3.545. Values too large for a double become infinity in exp.
    return gamma_sign(x) * std::exp(s);
}

double error_function(double x) {
    constexpr double p = 0.3275911;
    constexpr double a1 = 0.254829592, a2 = -0.284496736, a3 = 1.421413741, a4 = -1.453152027,
                     a5 = 1.061405429;
    double z = std::fabs(x);
    if (z == 0.0) return x;   // exactly 0, where the approximation is 1e-9 off
    double t = 1.0 / (1.0 + p * z);
    // The approximation holds for z >= 0; negative x is handled by oddness on the next line.
    // Infinite z makes t and the exponential 0, so the result is 1.
    double e = 1.0 - t * (a1 + t * (a2 + t * (a3 + t * (a4 + t * a5)))) * std::exp(-z * z);
    return x < 0 ? -e : e;
}

double gaussian_integral(double x) {
    return (1.0 + error_function(x / std::numbers::sqrt2)) * 0.5;
}

double bessel_i0(double x) {
    double ax = std::fabs(x);
    // Otherwise exp(ax) / sqrt(ax) would be infinity over infinity, a NaN.
    if (std::isinf(ax)) return ax;
    if (ax < 3.75) {
        double t = x / 3.75;
        return polynomial(i0_small, 7, t * t);
    }
    return std::exp(ax) / std::sqrt(ax) * polynomial(i0_large, 9, 3.75 / ax);
}

double bessel_i1(double x) {
    double ax = std::fabs(x);
    if (std::isinf(ax)) return x;
    double r;
    if (ax < 3.75) {
        double t = x / 3.75;
        r = ax * polynomial(i1_small, 7, t * t);
    } else {
        r = std::exp(ax) / std::sqrt(ax) * polynomial(i1_large, 9, 3.75 / ax);
    }
    // I1 is odd and was computed from |x|, so the sign is restored last.
    return x < 0.0 ? -r : r;
}

double bessel_in(int32_t n, double x) {
    if (n < 0) return 0.0;
    if (n == 0) return bessel_i0(x);
    if (n == 1) return bessel_i1(x);
    // The recurrence would divide by zero here.
    if (x == 0.0) return 0.0;
    // I_n(-x) is -I_n(x) for odd n and I_n(x) for even n, so the work below uses |x|.
    const bool negate = x < 0.0 && (n & 1);
    const double ax = std::fabs(x);
    if (std::isinf(ax)) return negate ? -ax : ax;
    if (ax < BESSEL_SERIES_LIMIT) {
        // The power series: (x/2)^n / n! times sum of (x²/4)^k n! / (k! (n+k)!),
        // where the recurrence below would grow past the range of a double.
        const double half = ax / 2, q = half * half;
        double lead = 1.0;
        // Builds (x/2)^n / n! factor by factor and stops once it has underflowed to 0, which
        // spares a huge n the remaining steps.
        for (int32_t k = 1; k <= n && lead != 0.0; ++k) lead *= half / k;
        double sum = 1.0, term = 1.0;
        for (int32_t k = 1; term > std::numeric_limits<double>::epsilon() * sum; ++k) {
            term *= q / (static_cast<double>(k) * (static_cast<double>(n) + k));
            sum += term;
        }
        return negate ? -lead * sum : lead * sum;
    }
    // Miller's method: I_(j-1) = (2 j / x) I_j + I_(j+1) is stable going down in order, not up. It
    // starts from an arbitrary 1 well above n, so the values are right up to a common factor.
    const double two_over_x = 2.0 / ax;
    double b = 1.0, previous = 0.0, r = 0.0;
    // For n = 2, sqrt(80) truncates to 8 and the start is 2 * (2 + 8) = 20. The 64-bit type keeps
    // the doubling from overflowing for large n.
    const int64_t start = 2 * (static_cast<int64_t>(n) + static_cast<int64_t>(std::sqrt(BESSEL_ACCURACY * n)));
    for (int64_t j = start; j > 0; --j) {
        double next = static_cast<double>(j) * two_over_x * b + previous;
        // One rescaling step may not be enough when 2 j / |x| itself exceeds it.
        while (std::fabs(next) > BESSEL_LARGE) {
            // The saved value r must shrink with the running ones, or its ratio to the final b
            // would change.
            r /= BESSEL_LARGE;
            b /= BESSEL_LARGE;
            next /= BESSEL_LARGE;
        }
        // b holds order j at this point, before the shift; taking it later would pick order n - 1.
        if (j == n) r = b;
        previous = b;
        b = next;
    }
    // b has reached order 0, so r / b is I_n / I_0, and the known I_0 removes the common factor.
    r *= bessel_i0(x) / b;
    return negate ? -r : r;
}

float voigt_profile(float a, float u) { return static_cast<float>(voigt_value(a, u)); }

VariableRecord* bessel_i_builtin(int32_t argc, VariableRecord** argv, const char*) {
    return bessel_builtin(argc, argv, apply_real_function<bessel_i0>, apply_real_function<bessel_i1>,
                          apply_real_function<bessel_in_element>);
}
VariableRecord* bessel_j_builtin(int32_t argc, VariableRecord** argv, const char*) {
    return bessel_builtin(argc, argv, apply_real_function<bessel_j0_element>,
                          apply_real_function<bessel_j1_element>, apply_real_function<bessel_jn_element>);
}
VariableRecord* bessel_y_builtin(int32_t argc, VariableRecord** argv, const char*) {
    return bessel_builtin(argc, argv, apply_real_function<bessel_y0_element>,
                          apply_real_function<bessel_y1_element>, apply_real_function<bessel_yn_element>);
}

VariableRecord* gamma_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return gamma_family_builtin<gamma_element>(argc, argv, keywords);
}
VariableRecord* ln_gamma_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return gamma_family_builtin<ln_gamma_element>(argc, argv, keywords);
}

VariableRecord* error_function_builtin(int32_t, VariableRecord** argv, const char*) {
    // Tested before the applicator runs, which would otherwise convert a complex argument to a
    // real type.
    if (argv[0]->type == TYPE_COMPLEX || argv[0]->type == TYPE_DOUBLE_COMPLEX)
        raise_error_var(MC_COMPLEX_REFUSED, argv[0], MSG_ERROR);
    return apply_real_function<error_function>(argv);
}

VariableRecord* gaussian_integral_builtin(int32_t, VariableRecord** argv, const char*) {
    return apply_real_function<gaussian_integral>(argv);
}

VariableRecord* voigt_profile_builtin(int32_t, VariableRecord** argv, const char*) {
    KernelArgumentSpec* specs = voigt_argument_specs;
    // Set up before the arguments are prepared, so it runs however the function is left.
    ScopeGuard finish([&] { finish_kernel_arguments(2, argv, specs); });
    prepare_kernel_arguments(2, argv, specs);
    VariableRecord* a = specs[0].used;
    VariableRecord* u = specs[1].used;
    const int32_t count_a = element_count_of(a), count_u = element_count_of(u);
    // The shape of the shorter array argument (the first on a tie).
    VariableRecord* shape = a;
    // For 5 values of a and 3 of u the result has u's shape. A scalar does not count as the
    // shorter one: with one array the result follows the array, and with two scalars it follows a.
    if (!is_array(a) || (is_array(u) && count_u < count_a)) shape = is_array(u) ? u : a;
    VariableRecord* result;
    float* out = static_cast<float*>(make_result_like(shape, TYPE_FLOAT, &result));
    const int32_t n = element_count_of(shape);
    const float* pa = static_cast<const float*>(element_data_of(a));
    const float* pu = static_cast<const float*>(element_data_of(u));
    // A step of 0 keeps reading a scalar's one element, while n does not exceed the length of
    // either array, so no read passes an end.
    const int32_t step_a = is_array(a) ? 1 : 0, step_u = is_array(u) ? 1 : 0;
    for (int32_t i = 0; i < n; ++i) out[i] = voigt_profile(pa[i * step_a], pu[i * step_u]);
    return result;
}

VariableRecord* finite_test_builtin(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* argument = argv[0];
    if (argument->type == TYPE_UNDEFINED) raise_error_var(MC_UNDEFINED_VARIABLE, argument, MSG_ERROR);
    // The range test on the type comes before the table lookup it protects. Strings are let
    // through because they are converted just below.
    if ((argument->flags & VAR_FILE_ASSOCIATED) || argument->type >= TYPE_COUNT ||
        (numeric_refusal_codes[argument->type] != 0 && argument->type != TYPE_STRING))
        check_variable_usable(argument);
    VariableRecord* value = argument;
    if (argument->type == TYPE_STRING) value = convert_to_type(argument, TYPE_FLOAT);
    // Needed for the string case, where value is a new float variable rather than the argument.
    ScopeGuard release([&] { release_if_temporary(value, argument); });
    VariableRecord* result;
    uint8_t* out = static_cast<uint8_t*>(make_result_like(value, TYPE_BYTE, &result));
    const int32_t n = element_count_of(value);
    const void* in = element_data_of(value);
    switch (value->type) {
    case TYPE_FLOAT: finite_elements(static_cast<const float*>(in), out, n); break;
    case TYPE_DOUBLE: finite_elements(static_cast<const double*>(in), out, n); break;
    case TYPE_COMPLEX: finite_pairs(static_cast<const float*>(in), out, n); break;
    case TYPE_DOUBLE_COMPLEX: finite_pairs(static_cast<const double*>(in), out, n); break;
    // Integer types cannot hold an infinity or NaN.
    default:
        for (int32_t i = 0; i < n; ++i) out[i] = 1;
        break;
    }
    return result;
}

namespace {
// The numbers are the least and greatest argument counts. The functions read argv[0], and VOIGT
// argv[1], without looking at argc, so they depend on these limits.
const BuiltinEntry special_function_entries[] = {
    {bessel_i_builtin, "BESELI", 1, 2, 0, 0},
    {bessel_j_builtin, "BESELJ", 1, 2, 0, 0},
    {bessel_y_builtin, "BESELY", 1, 2, 0, 0},
    {error_function_builtin, "ERRORF", 1, 1, 0, 0},
    {finite_test_builtin, "FINITE", 1, 1, 0, 0},
    {gamma_builtin, "GAMMA", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {gaussian_integral_builtin, "GAUSSINT", 1, 1, 0, 0},
    {ln_gamma_builtin, "LNGAMMA", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {voigt_profile_builtin, "VOIGT", 2, 2, 0, 0},
};
}  // namespace

const BuiltinTable special_function_builtin_functions = {
    special_function_entries,
    static_cast<int32_t>(std::size(special_function_entries)),
};
