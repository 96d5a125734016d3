// Machine parameters by Cody's algorithm: the radix and mantissa digits from
// the first power of two where adding one is lost, the rounding kind, the
// guard digits, the exponents of the smallest distinguishable sums and
// differences with 1, and the exponent range from repeated scaling. Every
// intermediate goes through a volatile so that the arithmetic is the type's.
#include "numeric/kernels/machine_parameters.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "include/builtin_api.h"
#include "include/message_codes.h"

namespace {

template <typename T> struct MachineParameters {
    int32_t ibeta, it, irnd, ngrd, machep, negep, iexp, minexp, maxexp;
    T eps, epsneg, xmin, xmax;
};

template <typename T> T stored(T v) {
    volatile T s = v;
    return s;
}

template <typename T> void machine_parameters(MachineParameters<T>& p) {
    const T one = 1, two = 2, zero = 0;
    // The radix: a power of two whose successor is lost, and the next
    // representable step above it.
    T a = one;
    do a = stored(a + a); while (stored(stored(stored(a + one) - a) - one) == zero);
    T b = one;
    int32_t ibeta = 0;
    do {
        b = stored(b + b);
        ibeta = static_cast<int32_t>(stored(stored(a + b) - a));
    } while (ibeta == 0);
    const T beta = static_cast<T>(ibeta);
    // Mantissa digits.
    int32_t it = 0;
    b = one;
    do {
        ++it;
        b = stored(b * beta);
    } while (stored(stored(stored(b + one) - b) - one) == zero);
    // Rounding: 1 chopped, 2 rounded (5 with IEEE gradual underflow, below).
    int32_t irnd = 0;
    const T betah = beta / two;
    if (stored(stored(a + betah) - a) != zero) irnd = 1;
    const T tempa = stored(a + beta);
    if (irnd == 0 && stored(stored(tempa + betah) - tempa) != zero) irnd = 2;
    // Negative epsilon.
    int32_t negep = it + 3;
    const T betain = one / beta;
    a = one;
    for (int32_t i = 0; i < negep; ++i) a = stored(a * betain);
    b = a;
    while (stored(one - a) - one == zero) {
        a = stored(a * beta);
        --negep;
    }
    negep = -negep;
    const T epsneg = a;
    // Epsilon.
    int32_t machep = -it - 3;
    a = b;
    while (stored(one + a) - one == zero) {
        a = stored(a * beta);
        ++machep;
    }
    const T eps = a;
    // Guard digits.
    int32_t ngrd = 0;
    if (irnd == 0 && stored(stored(one + eps) * one - one) != zero) ngrd = 1;
    // The exponent range: halve until the value underflows (gradual
    // underflow shows as the loss of the last normal power).
    int32_t minexp = 0;
    T y = one;
    T xmin = one;
    while (true) {
        const T next = stored(y * betain);
        if (next == zero || stored(next * beta) != y) break;
        if (std::isnormal(next)) xmin = next;
        y = next;
        --minexp;
    }
    bool gradual = false;
    minexp = 0;
    for (T v = xmin; v != one; v = stored(v * beta)) --minexp;
    if (stored(xmin * betain) != zero) gradual = true;
    if (gradual && irnd == 2) irnd = 5;
    int32_t iexp = 0;
    for (int32_t range = -minexp; range > 0; range /= 2) ++iexp;
    ++iexp;
    // The largest number: the top power of the radix times (1 - epsneg), doubled.
    T top = one;
    int32_t maxexp = 0;
    while (true) {
        const T next = stored(top * beta);
        if (std::isinf(next)) break;
        top = next;
        ++maxexp;
    }
    ++maxexp;
    const T xmax = stored(stored(top * stored(one - epsneg)) * beta);
    p = {ibeta, it, irnd, ngrd, machep, negep, iexp, minexp, maxexp, eps, epsneg, xmin, xmax};
}

StructureDefinition* definition_for(bool double_form) {
    static StructureDefinition* definitions[2] = {nullptr, nullptr};
    StructureDefinition*& d = definitions[double_form ? 1 : 0];
    if (d != nullptr) return d;
    const uintptr_t real = double_form ? TYPE_DOUBLE : TYPE_FLOAT;
    const FieldSpec fields[] = {
        {"IBETA", nullptr, TYPE_INT32, 0},  {"IT", nullptr, TYPE_INT32, 0},     {"IRND", nullptr, TYPE_INT32, 0},
        {"NGRD", nullptr, TYPE_INT32, 0},   {"MACHEP", nullptr, TYPE_INT32, 0}, {"NEGEP", nullptr, TYPE_INT32, 0},
        {"IEXP", nullptr, TYPE_INT32, 0},   {"MINEXP", nullptr, TYPE_INT32, 0}, {"MAXEXP", nullptr, TYPE_INT32, 0},
        {"EPS", nullptr, real, 0},          {"EPSNEG", nullptr, real, 0},       {"XMIN", nullptr, real, 0},
        {"XMAX", nullptr, real, 0},         {nullptr, nullptr, 0, 0},
    };
    d = define_structure(double_form ? "DMACHAR" : "MACHAR", fields);
    return d;
}

template <typename T> void fill(StructureDefinition* def, char* element) {
    MachineParameters<T> p{};
    machine_parameters(p);
    const int32_t integers[9] = {p.ibeta, p.it, p.irnd, p.ngrd, p.machep, p.negep, p.iexp, p.minexp, p.maxexp};
    for (int32_t i = 0; i < 9; ++i) std::memcpy(element + def->tags[i].offset, &integers[i], 4);
    const T reals[4] = {p.eps, p.epsneg, p.xmin, p.xmax};
    for (int32_t i = 0; i < 4; ++i) std::memcpy(element + def->tags[9 + i].offset, &reals[i], sizeof(T));
}

VariableRecord* machine_parameters_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    int32_t given = 0, value = 0;
    process_kernel_keywords(argc, argv, keywords, p, &given, &value);
    const bool double_form = given && value;
    StructureDefinition* def = definition_for(double_form);
    VariableRecord* result = nullptr;
    char* element = static_cast<char*>(create_structure_variable(def, 0, nullptr, &result, 1));
    const int32_t pending = check_math_errors(false, 0);
    if (double_form)
        fill<double>(def, element);
    else
        fill<float>(def, element);
    // The exponent-range loops overflow and underflow on purpose: only the
    // conditions pending before the call stay recorded.
    check_math_errors(false, 0);
    math_error_flags |= pending;
    return result;
}

const BuiltinEntry machine_parameters_function_entries[] = {
    {machine_parameters_builtin, "MACHAR", 0, 0, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable machine_parameters_builtin_functions = {
    machine_parameters_function_entries,
    static_cast<int32_t>(std::size(machine_parameters_function_entries)),
};
