// Unary operations: the sixteen operation tables, their kernels (templates
// over the element type, instantiated into the tables by TypeCode), the
// dispatcher and the math-function builtins.
#include "core/vm/unary_operations.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "core/runtime/conversion.h"
#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/binary_kernels.h"
#include "core/vm/vector_math.h"

// The element loops vectorise at -O2 as well (see binary_kernels.cpp).
#pragma GCC optimize("tree-vectorize", "vect-cost-model=cheap")

int32_t current_real_function = VECTOR_NONE;

// ---------------------------------------------------------------------------
// Complex elementary functions
// ---------------------------------------------------------------------------
namespace {

// The type of one component, float for ComplexFloat and double for ComplexDouble. The functions
// below compute partly in long double and narrow to this type at the end.
template <typename C> using PartOf = decltype(C{}.re);

// The modulus in extended precision.
template <typename C> long double modulus(C z) {
    // Widened before squaring, so a float component such as 1e30 gives 1e60 here instead of
    // overflowing to infinity. For 3 + 4i the result is 5.
    long double x = z.re, y = z.im;
    return std::sqrt(x * x + y * y);
}

// e^(x+iy) = e^x (cos y + i sin y). The scale stays in long double until it has been multiplied by
// the cosine or sine; narrowing it first could overflow even where the product still fits the
// component type.
template <typename C> C exponential_of(C z) {
    using P = PartOf<C>;
    long double scale = std::exp(static_cast<long double>(z.re));
    return C{static_cast<P>(scale * std::cos(z.im)), static_cast<P>(scale * std::sin(z.im))};
}

// The principal value: the real part is the log of the modulus, the imaginary part the angle from
// atan2, between -pi and pi. For -1 + 0i this gives 0 + pi i; for zero the real part is minus
// infinity.
template <typename C> C logarithm_of(C z) {
    using P = PartOf<C>;
    return C{static_cast<P>(std::log(modulus(z))), static_cast<P>(std::atan2(z.im, z.re))};
}

template <typename C> C logarithm_10_of(C z) {
    using P = PartOf<C>;
    // log10 z is log z divided by ln 10. The real part gets this from std::log10 directly, so only
    // the angle needs the explicit division.
    const long double ln10 = 2.302585092994045684017991454684364208L;
    return C{static_cast<P>(std::log10(modulus(z))),
             static_cast<P>(static_cast<long double>(std::atan2(z.im, z.re)) / ln10)};
}

// The root with a real part that is not negative, by the half-angle formulas. Both square roots
// give magnitudes only, so the sign of z.im is put back on the imaginary part. For 3 - 4i: m = 5,
// re = sqrt(4) = 2, im = sqrt(1) = 1, negated to give 2 - i. For -4 + 0i the result is 0 + 2i.
template <typename C> C square_root_of(C z) {
    using P = PartOf<C>;
    long double m = modulus(z);
    long double x = z.re;
    P re = static_cast<P>(std::sqrt((m + x) / 2));
    P im = static_cast<P>(std::sqrt((m - x) / 2));
    return C{re, z.im < 0 ? -im : im};
}

// w = exponential(i z) and d = 1 / |w|^2, so that exponential(-i z) is the
// conjugate of w times d.
template <typename C> void rotation_of(C z, C* w, PartOf<C>* d) {
    *w = exponential_of(C{-z.im, z.re});
    *d = 1 / (w->re * w->re + w->im * w->im);
}

// sin z = (w - conj(w) d) / 2i, where w = e^(iz). The difference is w.re (1 - d) + i w.im (1 + d);
// dividing by 2i swaps the parts and negates the new imaginary one. For a real z, |w| is 1, so d
// is about 1 and the imaginary part about 0.
template <typename C> C sine_of(C z) {
    C w;
    PartOf<C> d;
    rotation_of(z, &w, &d);
    return C{w.im * (1 + d) / 2, -w.re * (1 - d) / 2};
}

// cos z = (w + conj(w) d) / 2, from the same rotation as the sine. With a plus between the terms,
// the real parts add up to w.re (1 + d) and the imaginary parts leave w.im (1 - d).
template <typename C> C cosine_of(C z) {
    C w;
    PartOf<C> d;
    rotation_of(z, &w, &d);
    return C{w.re * (1 + d) / 2, w.im * (1 - d) / 2};
}

template <typename C> C tangent_of(C z) { return complex_divide(sine_of(z), cosine_of(z)); }

// (e^z - e^-z) / 2, component by component. Unlike the sine, it takes a second exponential for
// e^-z instead of deriving it from the first.
template <typename C> C hyperbolic_sine_of(C z) {
    C a = exponential_of(z), b = exponential_of(C{-z.re, -z.im});
    return C{(a.re - b.re) / 2, (a.im - b.im) / 2};
}

// (e^z + e^-z) / 2, the hyperbolic sine with the sign between the exponentials changed.
template <typename C> C hyperbolic_cosine_of(C z) {
    C a = exponential_of(z), b = exponential_of(C{-z.re, -z.im});
    return C{(a.re + b.re) / 2, (a.im + b.im) / 2};
}

template <typename C> C hyperbolic_tangent_of(C z) {
    return complex_divide(hyperbolic_sine_of(z), hyperbolic_cosine_of(z));
}

}  // namespace

// These overloads give other translation units access to the templates above, which have internal
// linkage in the unnamed namespace.
ComplexFloat complex_exponential(ComplexFloat z) { return exponential_of(z); }
ComplexDouble complex_exponential(ComplexDouble z) { return exponential_of(z); }
ComplexFloat complex_logarithm(ComplexFloat z) { return logarithm_of(z); }
ComplexDouble complex_logarithm(ComplexDouble z) { return logarithm_of(z); }

namespace {

// ---------------------------------------------------------------------------
// Kernels
// ---------------------------------------------------------------------------
template <int Type> struct Element;
template <> struct Element<TYPE_BYTE> { using type = uint8_t; };
template <> struct Element<TYPE_INT16> { using type = int16_t; };
template <> struct Element<TYPE_INT32> { using type = int32_t; };
template <> struct Element<TYPE_FLOAT> { using type = float; };
template <> struct Element<TYPE_DOUBLE> { using type = double; };
template <> struct Element<TYPE_COMPLEX> { using type = ComplexFloat; };
template <> struct Element<TYPE_DOUBLE_COMPLEX> { using type = ComplexDouble; };

// Selects the branches at compile time that work on the re and im members; the real and integer
// branches would not compile for these types.
template <typename T> constexpr bool is_complex_v =
    std::is_same_v<T, ComplexFloat> || std::is_same_v<T, ComplexDouble>;

// One loop per storage case, so that each is a plain loop.
template <typename S, typename R, typename F>
inline void map_elements(const void* source, void* result, int32_t n, F f) {
    // The caller must pass either the same address twice or two ranges that do not overlap. An
    // in-place run goes through one pointer, because the two __restrict pointers of the general
    // loop promise that no element is reached through both. It is possible only when source and
    // result types agree.
    if constexpr (std::is_same_v<S, R>) {
        if (source == result) {
            R* __restrict o = static_cast<R*>(result);
            for (int32_t i = 0; i < n; ++i) o[i] = f(o[i]);
            return;
        }
    }
    const S* __restrict s = static_cast<const S*>(source);
    R* __restrict o = static_cast<R*>(result);
    for (int32_t i = 0; i < n; ++i) o[i] = f(s[i]);
}

template <typename T> void negate_kernel(const void* source, void* result, int32_t n) {
    map_elements<T, T>(source, result, n, [](T v) {
        // Subtracting in unsigned arithmetic wraps, where negating the most negative int32 as
        // signed would be undefined. That value comes back unchanged, and a byte of 1 becomes 255.
        if constexpr (std::is_integral_v<T>) return static_cast<T>(0u - static_cast<uint32_t>(v));
        else if constexpr (is_complex_v<T>) return T{-v.re, -v.im};
        else return -v;
    });
}

template <typename T> void not_kernel(const void* source, void* result, int32_t n) {
    map_elements<T, T>(source, result, n, [](T v) {
        // A bitwise complement, not a logical one: NOT 0 is -1 for the signed types and 255 for a
        // byte, while NOT 1 is -2, still nonzero. The floating types below do get a logical
        // result, 1 or 0, with NaN giving 0.
        if constexpr (std::is_integral_v<T>) return static_cast<T>(~v);
        // Zero on the bits other than the sign: plus and minus zero.
        else return v == 0 ? T(1) : T(0);
    });
}

template <typename T> void absolute_kernel(const void* source, void* result, int32_t n) {
    if constexpr (is_complex_v<T>) {
        using P = PartOf<T>;
        // The result elements are half the size of the source elements, so source and result must
        // be separate storage here.
        map_elements<T, P>(source, result, n, [](T v) { return static_cast<P>(modulus(v)); });
    } else {
        map_elements<T, T>(source, result, n, [](T v) {
            if constexpr (std::is_integral_v<T>) {
                // Bytes count 128 .. 255 as negative; the most negative value stays itself.
                bool negative = std::is_same_v<T, uint8_t> ? v >= 128 : v < 0;
                // For a byte of 200 the subtraction leaves 56 in the low eight bits, the magnitude
                // of -56. A byte of 128 gives 128 again, as -32768 does for int16.
                return negative ? static_cast<T>(0u - static_cast<uint32_t>(v)) : v;
            } else {
                return v < 0 ? -v : v;   // minus zero and NaN unchanged
            }
        });
    }
}

// The generic real kernel: the function chosen by the builtin, once per call.
template <typename T> void real_function_kernel(const void* source, void* result, int32_t n) {
    // Reads the shared current_real_function, so whoever dispatches through a table holding this
    // kernel must set it first. Integer and string columns use the float instance because their
    // operands have been converted by then.
    if constexpr (std::is_same_v<T, double>)
        vector_math_doubles(current_real_function, static_cast<const double*>(source),
                            static_cast<double*>(result), n);
    else
        vector_math_floats(current_real_function, static_cast<const float*>(source),
                           static_cast<float*>(result), n);
}

// The phase of a complex value, as a real.
template <typename T> void phase_kernel(const void* source, void* result, int32_t n) {
    using P = PartOf<T>;
    // Between -pi and pi, with the quadrant taken from the signs of both parts. The real part goes
    // second in atan2.
    map_elements<T, P>(source, result, n, [](T v) { return static_cast<P>(std::atan2(v.im, v.re)); });
}

// F is a template argument, so each table slot has its function fixed at compile time, and complex
// operands do not depend on current_real_function.
template <typename T, T (*F)(T)> void complex_function_kernel(const void* source, void* result, int32_t n) {
    map_elements<T, T>(source, result, n, [](T v) { return F(v); });
}

// Fills the complex columns of NOT, arc sine and arc cosine.
void complex_refused_kernel(const void*, void*, int32_t) {
    raise_message(MC_COMPLEX_OPERATION, MSG_ERROR);
}

// Types that never reach a kernel (refused before the dispatch).
void no_kernel(const void*, void*, int32_t) {
    raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "unary operation: type without a kernel");
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
//                                      undef byte  i16   i32   float dbl   cplx  str   struct dcplx ptr  obj
constexpr uint8_t same_types[TYPE_COUNT] = {0, 1, 2, 3, 4, 5, 6, 4, 8, 9, 10, 11};
// Indexed by type code like the other rows. Only the complex types differ from same_types: complex
// (6) yields float (4) and double complex (9) yields double (5). The absolute value pairs this
// with same_types as its computation row, so the kernel still receives both parts.
constexpr uint8_t absolute_results[TYPE_COUNT] = {0, 1, 2, 3, 4, 5, 4, 4, 8, 5, 10, 11};
// Used by the arc tangent: integers, strings and complex give float, double and double complex
// give double.
constexpr uint8_t real_results[TYPE_COUNT] = {0, 4, 4, 4, 4, 5, 4, 4, 8, 5, 10, 11};
// The types the arc tangent computes in. Complex types stay complex here although their results
// are real, because the phase needs both parts.
constexpr uint8_t real_computations[TYPE_COUNT] = {0, 4, 4, 4, 4, 5, 6, 4, 8, 9, 10, 11};
// Serves as both result and computation row for the twelve functions, so a complex operand gives a
// complex result of the same precision.
constexpr uint8_t function_types[TYPE_COUNT] = {0, 4, 4, 4, 4, 5, 6, 4, 8, 9, 10, 11};

template <typename Float, typename Double, typename Complex, typename DoubleComplex>
constexpr UnaryOperationTable make_table(const uint8_t* results, const uint8_t* computations,
                                         UnaryKernel byte_kernel, UnaryKernel int16_kernel,
                                         UnaryKernel int32_kernel, Float float_kernel,
                                         Double double_kernel, Complex complex_kernel,
                                         DoubleComplex double_complex_kernel) {
    // The kernel list must follow the order of the type codes, since the dispatcher indexes it
    // with the operand's type. The no_kernel slots are undefined, structure, pointer and object.
    return UnaryOperationTable{results,
                               computations,
                               {no_kernel, byte_kernel, int16_kernel, int32_kernel, float_kernel,
                                double_kernel, complex_kernel,
                                float_kernel,   // strings are computed as floats
                                no_kernel, double_complex_kernel, no_kernel, no_kernel}};
}

// The twelve functions of the run-time library: integers and strings are
// computed as floats; ten have complex kernels.
template <ComplexFloat (*F)(ComplexFloat), ComplexDouble (*D)(ComplexDouble)>
constexpr UnaryOperationTable function_table() {
    // The byte, int16 and int32 columns hold the float kernel because function_types has the
    // dispatcher convert those operands to float before the call.
    return make_table(function_types, function_types, real_function_kernel<float>,
                      real_function_kernel<float>, real_function_kernel<float>,
                      real_function_kernel<float>, real_function_kernel<double>,
                      complex_function_kernel<ComplexFloat, F>,
                      complex_function_kernel<ComplexDouble, D>);
}
constexpr UnaryOperationTable real_only_table() {
    return make_table(function_types, function_types, real_function_kernel<float>,
                      real_function_kernel<float>, real_function_kernel<float>,
                      real_function_kernel<float>, real_function_kernel<double>,
                      complex_refused_kernel, complex_refused_kernel);
}

// The functions chosen by the builtins of tables 4 .. 15.
constexpr int32_t elementary_functions[UNARY_TABLE_COUNT] = {
    VECTOR_NONE, VECTOR_NONE, VECTOR_NONE, VECTOR_NONE,  VECTOR_EXP,  VECTOR_LOG,
    VECTOR_LOG10, VECTOR_SQRT, VECTOR_SIN,  VECTOR_COS,  VECTOR_TAN,  VECTOR_ASIN,
    VECTOR_ACOS,  VECTOR_SINH, VECTOR_COSH, VECTOR_TANH,
};

}  // namespace

// The position of each table is its UNARY_ index, and elementary_functions is read with the same
// index. Inserting or moving a table means changing both arrays and the constants together.
const UnaryOperationTable unary_operation_tables[UNARY_TABLE_COUNT] = {
    // negation
    make_table(same_types, same_types, negate_kernel<uint8_t>, negate_kernel<int16_t>,
               negate_kernel<int32_t>, negate_kernel<float>, negate_kernel<double>,
               negate_kernel<ComplexFloat>, negate_kernel<ComplexDouble>),
    // NOT
    make_table(same_types, same_types, not_kernel<uint8_t>, not_kernel<int16_t>, not_kernel<int32_t>,
               not_kernel<float>, not_kernel<double>, complex_refused_kernel, complex_refused_kernel),
    // absolute value; complex modulus
    make_table(absolute_results, same_types, absolute_kernel<uint8_t>, absolute_kernel<int16_t>,
               absolute_kernel<int32_t>, absolute_kernel<float>, absolute_kernel<double>,
               absolute_kernel<ComplexFloat>, absolute_kernel<ComplexDouble>),
    // arc tangent; phase
    make_table(real_results, real_computations, real_function_kernel<float>,
               real_function_kernel<float>, real_function_kernel<float>,
               real_function_kernel<float>, real_function_kernel<double>,
               phase_kernel<ComplexFloat>, phase_kernel<ComplexDouble>),
    function_table<exponential_of<ComplexFloat>, exponential_of<ComplexDouble>>(),
    function_table<logarithm_of<ComplexFloat>, logarithm_of<ComplexDouble>>(),
    function_table<logarithm_10_of<ComplexFloat>, logarithm_10_of<ComplexDouble>>(),
    function_table<square_root_of<ComplexFloat>, square_root_of<ComplexDouble>>(),
    function_table<sine_of<ComplexFloat>, sine_of<ComplexDouble>>(),
    function_table<cosine_of<ComplexFloat>, cosine_of<ComplexDouble>>(),
    function_table<tangent_of<ComplexFloat>, tangent_of<ComplexDouble>>(),
    real_only_table(),   // arc sine
    real_only_table(),   // arc cosine
    function_table<hyperbolic_sine_of<ComplexFloat>, hyperbolic_sine_of<ComplexDouble>>(),
    function_table<hyperbolic_cosine_of<ComplexFloat>, hyperbolic_cosine_of<ComplexDouble>>(),
    function_table<hyperbolic_tangent_of<ComplexFloat>, hyperbolic_tangent_of<ComplexDouble>>(),
};

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------
namespace {

constexpr const char* TABLE_FAULT_TEXT = "unary operation: computation type of the table";

// Accepts codes 1 to 7 and double complex (9), which lies apart from the other numeric types
// behind structure (8).
bool numeric_or_string(int32_t type) {
    return (type >= TYPE_BYTE && type <= TYPE_STRING) || type == TYPE_DOUBLE_COMPLEX;
}

}  // namespace

// Applies a table to argv[0] and returns a new temporary. The operand's record is left for the
// caller to release, but a temporary array may have lost its data to the result, so the caller
// must not read its value afterwards.
VariableRecord* apply_unary_operation(int32_t /*argc*/, VariableRecord** argv,
                                      const UnaryOperationTable* table) {
    VariableRecord* v = argv[0];
    // Kept in a local because the in-place path below overwrites v->type while the original type
    // is still needed.
    const int32_t type = v->type;
    // This test and the next come before any table access, since type is then used as an index
    // into rows of TYPE_COUNT entries.
    if (type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, v, MSG_ERROR);
    if (type >= TYPE_COUNT) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "unary operation: bad type code");
    // Ordinary numeric and string variables skip this call; only file-associated variables and the
    // remaining types go through the full check.
    if ((v->flags & VAR_FILE_ASSOCIATED) || !numeric_or_string(type)) check_variable_usable(v);

    VariableRecord* result = new_temporary();
    const int32_t result_type = table->result_types[type];
    const int32_t computation = table->computation_types[type];
    // Chosen by the operand's type, not the computation type. That is why the string slot and the
    // integer slots of the function tables hold float kernels.
    const UnaryKernel kernel = table->kernels[type];
    result->type = static_cast<uint8_t>(result_type);

    if (!(v->flags & VAR_ARRAY)) {
        // Sixteen bytes hold the largest computation type, a double complex of two doubles.
        // Converting into this buffer leaves the operand's own value untouched.
        alignas(16) unsigned char buffer[16];
        const void* source = &v->value;
        if (computation != type) {
            convert_elements(&v->value, buffer, 1, type, computation);
            source = buffer;
        }
        kernel(source, &result->value, 1);
        return result;
    }

    ArrayDescriptor* d = v->value.array.descriptor;
    const int32_t n = d->element_count;
    // A converted array is written into storage with the result's element size, so the computation
    // type must then be the result type. The scalar path has its own buffer and does not need
    // this. Operands that are not converted, such as complex ones in the absolute value, may have
    // differing types.
    if (computation != type && computation != result_type)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, TABLE_FAULT_TEXT);

    // A temporary of the result's element size is computed where it lies.
    if (is_temporary(v) && type != TYPE_STRING &&
        type_element_sizes[type] == type_element_sizes[result_type]) {
        // For example, a temporary int32 array passed to the sine has 4-byte elements, as the
        // float result does, so it is converted and computed in its own storage. An int16 array (2
        // to 4 bytes) or the modulus of a complex array (8 to 4) takes the path with a new array
        // instead.
        if (computation != type) {
            convert_elements(d->data, d->data, n, type, computation);
            // Keeps the record in step with its data, which now holds elements of the converted
            // type.
            v->type = static_cast<uint8_t>(computation);
        }
        kernel(d->data, d->data, n);
        // The descriptor passes from the operand to the result without copying.
        result->value.array.descriptor = d;
        result->value.array.structure = nullptr;
        result->flags |= VAR_ARRAY | VAR_DYNAMIC;
        // The operand gives up the array, so releasing it later does not free the data the result
        // now owns. Without this, two records would claim one descriptor.
        v->flags &= static_cast<uint8_t>(~(VAR_ARRAY | VAR_DYNAMIC));
        return result;
    }

    // The result takes the operand's dimensions, and the operand's data is only read from here on.
    ArrayDescriptor* r = create_array(d->dimension_count, d->dimensions, result,
                                      type_element_sizes[result_type]);
    if (computation != type) {
        // The converted values go straight into the result's storage and the kernel then runs on
        // them in place, which saves a third buffer. This relies on the computation type being the
        // result type, as checked above.
        convert_elements(d->data, r->data, n, type, computation);
        kernel(r->data, r->data, n);
    } else {
        kernel(d->data, r->data, n);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------
VariableRecord* absolute_value_builtin(int32_t argc, VariableRecord** argv, const char*) {
    // No function is selected first, because the absolute value kernels do not read
    // current_real_function.
    return apply_unary_operation(argc, argv, &unary_operation_tables[UNARY_ABSOLUTE]);
}

VariableRecord* arc_tangent_builtin(int32_t argc, VariableRecord** argv, const char*) {
    // Needed for the one-argument form with a real operand. The two-argument form builds a complex
    // value, whose phase kernel ignores it.
    current_real_function = VECTOR_ATAN;
    const UnaryOperationTable* table = &unary_operation_tables[UNARY_ARC_TANGENT];
    if (argc < 2) return apply_unary_operation(argc, argv, table);

    // ATAN(y, x): the angle of the point (x, y), through the phase of x + iy.
    VariableRecord* y = argv[0];
    // The ordinate comes first in the argument list, so the two are exchanged when the complex
    // value is built below.
    VariableRecord* x = argv[1];
    auto wide = [](const VariableRecord* v) {
        return v->type == TYPE_DOUBLE || v->type == TYPE_DOUBLE_COMPLEX;
    };
    // One double or double complex argument is enough to make the angle a double; otherwise it is
    // a float, even for two integers.
    int32_t complex_type = wide(x) || wide(y) ? TYPE_DOUBLE_COMPLEX : TYPE_COMPLEX;
    // x becomes the real and y the imaginary part. ATAN(1, -1) is the phase of -1 + i, three
    // quarters of pi, whereas ATAN of the quotient -1 would give minus a quarter of pi.
    VariableRecord* parts[2] = {x, y};
    VariableRecord* point = make_complex(2, parts, complex_type);
    VariableRecord* angle = apply_unary_operation(1, &point, table);
    // Released only after the angle has been computed from it. The comparisons keep this function
    // from releasing one of its own arguments, should the point be the same record.
    if (point != x && point != y && is_temporary(point)) release_temporary(point);
    return angle;
}

// One builtin for each of the twelve function tables; the assertion rejects at compile time the
// first four tables, which have other entry points or none here.
template <int Table>
VariableRecord* elementary_function_builtin(int32_t argc, VariableRecord** argv, const char*) {
    static_assert(Table >= UNARY_EXPONENTIAL && Table <= UNARY_HYPERBOLIC_TANGENT);
    // Set immediately before the dispatch, because the variable is shared by all these builtins
    // and keeps whatever the previous call left in it.
    current_real_function = elementary_functions[Table];
    return apply_unary_operation(argc, argv, &unary_operation_tables[Table]);
}

// The template body is visible only in this source file, so other translation units can link only
// to the instances listed here. A further function needs its own line.
template VariableRecord* elementary_function_builtin<UNARY_EXPONENTIAL>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_LOGARITHM>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_LOGARITHM_10>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_SQUARE_ROOT>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_SINE>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_COSINE>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_TANGENT>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_ARC_SINE>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_ARC_COSINE>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_HYPERBOLIC_SINE>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_HYPERBOLIC_COSINE>(int32_t, VariableRecord**, const char*);
template VariableRecord* elementary_function_builtin<UNARY_HYPERBOLIC_TANGENT>(int32_t, VariableRecord**, const char*);

namespace {

// The two numbers after the name match the arguments each builtin handles: ATAN has 1 and 2 for
// its one- and two-argument forms, the others take exactly one.
const BuiltinEntry unary_function_entries[] = {
    {absolute_value_builtin, "ABS", 1, 1, 0, 0},
    {arc_tangent_builtin, "ATAN", 1, 2, 0, 0},
    {elementary_function_builtin<UNARY_EXPONENTIAL>, "EXP", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_LOGARITHM>, "ALOG", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_LOGARITHM_10>, "ALOG10", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_SQUARE_ROOT>, "SQRT", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_SINE>, "SIN", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_COSINE>, "COS", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_TANGENT>, "TAN", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_ARC_SINE>, "ASIN", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_ARC_COSINE>, "ACOS", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_HYPERBOLIC_SINE>, "SINH", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_HYPERBOLIC_COSINE>, "COSH", 1, 1, 0, 0},
    {elementary_function_builtin<UNARY_HYPERBOLIC_TANGENT>, "TANH", 1, 1, 0, 0},
};

}  // namespace

// The count is taken from the array itself, so adding an entry above needs no change here.
const BuiltinTable unary_builtin_functions = {
    unary_function_entries,
    static_cast<int32_t>(std::size(unary_function_entries)),
};
