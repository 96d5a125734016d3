// The Lomb normalised periodogram of unevenly sampled data. The
// frequencies are i / (span x oversampling), i = 1 .. nout, with nout =
// trunc(n x oversampling x high-frequency factor / 2); the sines and cosines
// at each sample advance from one frequency to the next by trigonometric
// recurrence, and each power uses the time offset tau that makes the fit
// independent of a shift of the times. The significance of the highest peak
// is the false-alarm probability for nout x 2 / oversampling independent
// frequencies.
#include "numeric/kernels/periodogram.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "include/builtin_api.h"
#include "include/message_codes.h"
#include "include/builtin_api.h"
#include "numeric/kernels/kernel_vectors.h"

namespace {

constexpr double OUTPUT_FACTOR = 0.5;   // nout = n x oversampling x high-frequency factor x this

// The work goes in three steps: mean and variance of y, one rotation per sample for the first
// frequency, then a pass over all samples per frequency. The caller must pass n of at least 2,
// since the variance divides by n - 1, and room for nout values in both output arrays.
template <typename T>
int32_t periodogram(const T* x, const T* y, int32_t n, double ofac, double hifac, T* frequencies, T* powers,
                    int32_t nout, int32_t* peak, double* significance) {
    double ave = 0;
    for (int32_t j = 0; j < n; ++j) ave += y[j];
    ave /= n;
    double var = 0;
    for (int32_t j = 0; j < n; ++j) var += (y[j] - ave) * (y[j] - ave);
    var /= (n - 1);
    // Written as a negated test so that a NaN variance stops here too; var <= 0 would let it
    // through.
    if (!(var > 0)) kernel_error("Data have zero variance.");
    double xlo = x[0], xhi = x[0];
    for (int32_t j = 1; j < n; ++j) {
        xlo = std::fmin(xlo, static_cast<double>(x[j]));
        xhi = std::fmax(xhi, static_cast<double>(x[j]));
    }
    const double span = xhi - xlo;
    if (!(span > 0)) kernel_error("The sample times span no interval.");
    // Times are measured from the middle of the span, which keeps the first phase of each sample
    // within pi / ofac either way, pi / 4 for the default ofac of 4.
    const double mid = 0.5 * (xhi + xlo);
    const double step = 1.0 / (span * ofac);
    std::vector<double> wr(n), wi(n), wpr(n), wpi(n);
    for (int32_t j = 0; j < n; ++j) {
        const double arg = 2 * M_PI * ((x[j] - mid) * step);
        const double h = std::sin(0.5 * arg);
        // This is cos(arg) - 1, written through the half angle because subtracting 1 from a cosine
        // near 1 would lose digits that the recurrence then carries through every frequency.
        wpr[j] = -2.0 * h * h;
        wpi[j] = std::sin(arg);
        wr[j] = std::cos(arg);
        wi[j] = wpi[j];
    }
    (void)hifac;
    double best = 0;
    int32_t best_at = 0;
    double frequency = step;
    for (int32_t i = 0; i < nout; ++i) {
        frequencies[i] = static_cast<T>(frequency);
        // sumsh is half the sum of sin 2a and sumc the sum of cos 2a over the sample phases a.
        // Hence the factor 2 in the atan2 below, which also copes with sumc being zero.
        double sumsh = 0, sumc = 0;
        for (int32_t j = 0; j < n; ++j) {
            sumsh += wi[j] * wr[j];
            sumc += (wr[j] - wi[j]) * (wr[j] + wi[j]);
        }
        const double wtau = 0.5 * std::atan2(2.0 * sumsh, sumc);
        const double swtau = std::sin(wtau), cwtau = std::cos(wtau);
        double sums = 0, sumcc = 0, sumsy = 0, sumcy = 0;
        // Each sample's sine and cosine are turned back by wtau, which makes the shifted sines and
        // cosines orthogonal over the samples. The same pass then advances wr and wi, so the sums
        // must take their values first.
        for (int32_t j = 0; j < n; ++j) {
            const double s = wi[j], c = wr[j];
            const double ss = s * cwtau - c * swtau;
            const double cc = c * cwtau + s * swtau;
            sums += ss * ss;
            sumcc += cc * cc;
            const double yy = y[j] - ave;
            sumsy += yy * ss;
            sumcy += yy * cc;
            // The old cosine is kept because the next line overwrites wr[j] while the new sine
            // still needs it.
            const double w = wr[j];
            wr[j] = w * wpr[j] - wi[j] * wpi[j] + wr[j];
            wi[j] = wi[j] * wpr[j] + w * wpi[j] + wi[j];
        }
        // If every shifted sine or cosine is zero, its term counts as 0 instead of dividing zero
        // by zero.
        const double power = 0.5 * ((sumcc > 0 ? sumcy * sumcy / sumcc : 0) + (sums > 0 ? sumsy * sumsy / sums : 0)) / var;
        powers[i] = static_cast<T>(power);
        // With >= the later of two equal peaks wins, and a NaN power is passed over.
        if (power >= best) {
            best = power;
            best_at = i;
        }
        frequency += step;
    }
    const double expy = std::exp(-best);
    // For nout 200 and ofac 4, effm is 100. A peak of 10 gives 100 x 0.0000454 = 0.0045, which is
    // kept: for small values the product is a close approximation and avoids subtracting nearly
    // equal numbers. A peak of 5 gives 0.67, above 0.01, so the full formula replaces it with
    // about 0.49.
    const double effm = 2.0 * nout / ofac;
    double prob = effm * expy;
    if (prob > 0.01) prob = 1.0 - std::pow(1.0 - expy, effm);
    *peak = best_at;
    *significance = prob;
    return nout;
}

// Keyword processing writes through the pointers in the table below into these shared variables,
// so they hold the values of one call at a time.
int32_t precision_present = 0, precision_value = 0;
int32_t hifac_present = 0, ofac_present = 0;
double hifac_value = 1, ofac_value = 4;
int32_t jmax_present = 0, wk1_present = 0, wk2_present = 0;
VariableRecord *jmax_output = nullptr, *wk1_output = nullptr, *wk2_output = nullptr;
KeywordDescriptor periodogram_keywords[] = {
    {"DOUBLE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | 1, &precision_present, &precision_value},
    {"HIFAC", TYPE_DOUBLE, 1, 0, &hifac_present, &hifac_value},
    {"JMAX", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &jmax_present, &jmax_output},
    {"OFAC", TYPE_DOUBLE, 1, 0, &ofac_present, &ofac_value},
    {"WK1", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &wk1_present, &wk1_output},
    {"WK2", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &wk2_present, &wk2_output},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// T must be the element type that the code in type stands for, because the array data is cast to T
// without a check.
template <typename T>
VariableRecord* periodogram_work(VariableRecord** p, int32_t n, int32_t type, double ofac, double hifac,
                                 VariableRecord* jmax, VariableRecord* wk1, VariableRecord* wk2) {
    TemporaryGuard guard;
    VariableRecord* x = p[0]->type == type ? p[0] : guard.hold(convert_to_type(p[0], type));
    VariableRecord* y = p[1]->type == type ? p[1] : guard.hold(convert_to_type(p[1], type));
    // The product is formed in double, so it can't overflow an integer: 100 samples with ofac 4
    // and hifac 1 give 200. The test below refuses NaN and anything under 1, and bounds the value
    // before the cast to int32_t, which would be undefined out of range.
    const double wanted = std::trunc(n * ofac * hifac * OUTPUT_FACTOR);
    if (!(wanted >= 1) || wanted > INT32_MAX / 2) kernel_error("The periodogram has no frequencies to compute.");
    const int32_t nout = static_cast<int32_t>(wanted);
    VariableRecord* frequencies = guard.hold(new_array_temporary(type, 1, &nout, true));
    VariableRecord* powers = guard.hold(new_array_temporary(type, 1, &nout, true));
    int32_t peak = 0;
    double significance = 0;
    periodogram(static_cast<const T*>(x->value.array.descriptor->data),
                static_cast<const T*>(y->value.array.descriptor->data), n, ofac, hifac,
                static_cast<T*>(frequencies->value.array.descriptor->data),
                static_cast<T*>(powers->value.array.descriptor->data), nout, &peak, &significance);
    const int32_t two = 2;
    VariableRecord* result = guard.hold(new_array_temporary(type, 1, &two, false));
    T* r = static_cast<T*>(result->value.array.descriptor->data);
    // The peak power is read before powers is handed on for WK2 below.
    r[0] = static_cast<T*>(powers->value.array.descriptor->data)[peak];
    r[1] = static_cast<T>(significance);
    // JMAX receives a zero-based index into the frequency and power arrays.
    if (jmax) set_scalar(jmax, TYPE_INT32, &peak);
    if (wk1) {
        guard.keep(frequencies);
        copy_variable(frequencies, wk1);
    }
    if (wk2) {
        guard.keep(powers);
        copy_variable(powers, wk2);
    }
    return guard.keep(result);
}

VariableRecord* uneven_periodogram_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // The defaults are set again on every call, otherwise an OFAC or HIFAC from an earlier call
    // could stay in force.
    precision_present = precision_value = hifac_present = ofac_present = 0;
    hifac_value = 1;
    ofac_value = 4;
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, periodogram_keywords, p, 1};
    process_arguments(&record);
    VariableRecord* jmax = jmax_present ? jmax_output : nullptr;
    VariableRecord* wk1 = wk1_present ? wk1_output : nullptr;
    VariableRecord* wk2 = wk2_present ? wk2_output : nullptr;
    const double ofac = ofac_value, hifac = hifac_value;
    int32_t n = 0;
    // The first check yields n from X; the second then holds Y to that same length.
    check_array_shape(p[0], 0, 0, SHAPE_VECTOR, "X", &n, nullptr);
    check_array_shape(p[1], n, 0, SHAPE_VECTOR, "Y", nullptr, nullptr);
    require_numbers(p[0]);
    require_numbers(p[1]);
    if (n < 2) raise_error_var(MC_TOO_FEW_ELEMENTS, p[0], MSG_ERROR);
    static const uint8_t allowed[TYPE_COUNT] = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    const int32_t type = result_type(allowed, precision_present, precision_value, 0, 0, 2, p);
    const int32_t zero = 0;
    // The outputs become 0 before the computation, so an error raised inside it doesn't leave
    // their previous contents looking like results.
    if (jmax) set_scalar(jmax, TYPE_INT32, &zero);
    if (wk1) set_scalar(wk1, TYPE_INT32, &zero);
    if (wk2) set_scalar(wk2, TYPE_INT32, &zero);
    if (type == TYPE_DOUBLE) return periodogram_work<double>(p, n, type, ofac, hifac, jmax, wk1, wk2);
    return periodogram_work<float>(p, n, type, ofac, hifac, jmax, wk1, wk2);
}

const BuiltinEntry periodogram_function_entries[] = {
    {uneven_periodogram_builtin, "LNP_TEST", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable periodogram_builtin_functions = {
    periodogram_function_entries,
    static_cast<int32_t>(std::size(periodogram_function_entries)),
};
