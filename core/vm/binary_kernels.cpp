// The element kernels of the binary operators. One operation body per
// operator, written once as a template over the element type; the loops are
// specialised by operand shape (and by which operand the result overwrites)
// so that each inner loop is a plain loop over restrict-qualified pointers
// with the scalar operand in a local.
#include "core/vm/binary_kernels.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/vm/math_errors.h"
#include "core/vm/unary_operations.h"

// The element loops must vectorise at -O2 as well, where the compiler's
// default cost model declines loops of unknown length. This changes nothing
// about the arithmetic (no fast-math: IEEE semantics stay).
#pragma GCC optimize("tree-vectorize", "vect-cost-model=cheap")

namespace {

// ---------------------------------------------------------------------------
// Element types
// ---------------------------------------------------------------------------
template <int Type> struct Element;
// Maps a type code to the C++ type its elements have in memory. The primary template has no body,
// so a code without a line here fails to compile.
template <> struct Element<TYPE_BYTE> { using type = uint8_t; };
template <> struct Element<TYPE_INT16> { using type = int16_t; };
template <> struct Element<TYPE_INT32> { using type = int32_t; };
template <> struct Element<TYPE_FLOAT> { using type = float; };
template <> struct Element<TYPE_DOUBLE> { using type = double; };
template <> struct Element<TYPE_COMPLEX> { using type = ComplexFloat; };
template <> struct Element<TYPE_STRING> { using type = StringDescriptor; };
template <> struct Element<TYPE_DOUBLE_COMPLEX> { using type = ComplexDouble; };
// Pointers and object references are compared by heap id, so equality means the same heap entry
// and not equal contents.
template <> struct Element<TYPE_POINTER> { using type = HeapId; };
template <> struct Element<TYPE_OBJECT> { using type = HeapId; };

// These three tests steer the if constexpr branches of the functors, so a branch that would not
// compile for a type is discarded for it.
template <typename T> constexpr bool is_complex_v =
    std::is_same_v<T, ComplexFloat> || std::is_same_v<T, ComplexDouble>;
template <typename T> constexpr bool is_real_v = std::is_floating_point_v<T>;
template <typename T> constexpr bool is_integer_v = std::is_integral_v<T>;

// Integer results that wrap: computed on the 32-bit unsigned pattern, whose
// low-order bits are those of the exact result.
template <typename T> inline T wrap(uint32_t v) { return static_cast<T>(v); }
// Signed values are sign-extended to 32 bits first. Unsigned arithmetic wraps by definition, where
// signed overflow is undefined: bytes 200 + 100 give 300, and wrap keeps 44.
template <typename T> inline uint32_t bits(T v) { return static_cast<uint32_t>(v); }

// ---------------------------------------------------------------------------
// Operations: one functor per operator, templated on the element type.
// A functor with a `fault` member records integer division by zero.
// ---------------------------------------------------------------------------
constexpr const char* CONCATENATION_TEXT = "result of string concatenation";
constexpr const char* STRING_TEXT_WHAT = "string text";

// Returns a new text owned by the result. The operands' texts are read but not freed here, even
// where an in-place loop overwrites an operand's descriptor.
StringDescriptor concatenate(const StringDescriptor& a, const StringDescriptor& b) {
    // The lengths are added as 32-bit numbers, because a 16-bit sum could wrap before the limit is
    // tested.
    int32_t length = static_cast<int32_t>(a.length) + static_cast<int32_t>(b.length);
    if (length > STRING_MAX_LENGTH) raise_message(MC_STRING_TOO_LONG, MSG_ERROR, CONCATENATION_TEXT);
    // An empty result owns no block, in line with empty strings elsewhere having a null text.
    if (length == 0) return StringDescriptor{0, 0, nullptr};
    char* text = static_cast<char*>(allocate_block(length + 1, STRING_TEXT_WHAT, MSG_ERROR));
    // An empty operand may have a null text, which memcpy must not be given even for zero bytes.
    if (a.length != 0) std::memcpy(text, a.text, a.length);
    if (b.length != 0) std::memcpy(text + a.length, b.text, b.length);
    text[length] = '\0';
    return StringDescriptor{static_cast<uint16_t>(length), 1, text};
}

// For strings this is concatenation, so one run can allocate a block per element and can raise an
// error partway through.
template <typename T> struct Add {
    T operator()(T a, T b) const {
        if constexpr (is_integer_v<T>) return wrap<T>(bits(a) + bits(b));
        else if constexpr (is_complex_v<T>) return T{a.re + b.re, a.im + b.im};
        else if constexpr (std::is_same_v<T, StringDescriptor>) return concatenate(a, b);
        else return a + b;
    }
};

template <typename T> struct Subtract {
    T operator()(T a, T b) const {
        if constexpr (is_integer_v<T>) return wrap<T>(bits(a) - bits(b));
        else if constexpr (is_complex_v<T>) return T{a.re - b.re, a.im - b.im};
        else return a - b;
    }
};

template <typename T> struct Multiply {
    T operator()(T a, T b) const {
        if constexpr (is_integer_v<T>) return wrap<T>(bits(a) * bits(b));
        else if constexpr (is_complex_v<T>) return complex_multiply(a, b);
        else return a * b;
    }
};

// The call operator is not const because it records the fault in the functor. The loops take the
// functor by reference, so the flag survives until run_kernel reads it.
template <typename T> struct Divide {
    int32_t fault = 0;
    T operator()(T a, T b) {
        if constexpr (is_integer_v<T>) {
            // Integer division by zero would trap or be undefined, so it is replaced and noted,
            // and the loop runs on. Reals need no such test: IEEE division yields an infinity or
            // NaN and leaves the fault at 0.
            if (b == 0) {
                fault = 1;
                return a;   // divided by 1
            }
            if constexpr (std::is_same_v<T, int32_t>) {
                // Dividing the most negative 32-bit value by -1 overflows in C++, so the quotient
                // is formed by unsigned negation: 7 gives -7.
                if (b == -1) return wrap<T>(0u - bits(a));   // the most negative value stays itself
                return a / b;
            } else {
                // Bytes unsigned; 16-bit as 32-bit numbers, the quotient kept in 16 bits.
                return wrap<T>(static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int32_t>(b)));
            }
        } else if constexpr (is_complex_v<T>) {
            return complex_divide(a, b);
        } else {
            return a / b;
        }
    }
};

// The remainder takes the sign of the dividend, for integers as for fmod: -7 modulo 3 is -1, and 7
// modulo -3 is 1.
template <typename T> struct Modulo {
    int32_t fault = 0;
    T operator()(T a, T b) {
        if constexpr (is_integer_v<T>) {
            if (b == 0) {
                fault = 1;
                return 0;   // remainder by 1
            }
            if constexpr (std::is_same_v<T, int32_t>) {
                // The remainder by -1 is 0 for every value. Answering early avoids the most
                // negative value, whose % by -1 is undefined in C++.
                if (b == -1) return 0;
                return a % b;
            } else {
                return static_cast<T>(static_cast<int32_t>(a) % static_cast<int32_t>(b));
            }
        } else {
            return std::fmod(a, b);
        }
    }
};

// Comparisons with a NaN are false, so here a NaN on either side yields the left operand, while
// Maximum then yields the right one. Equal values yield the left operand in both.
template <typename T> struct Minimum {
    T operator()(T a, T b) const { return a > b ? b : a; }
};
template <typename T> struct Maximum {
    T operator()(T a, T b) const { return a >= b ? a : b; }
};

// Integers are combined bit by bit, reals choose one operand: 2.5 and 3.0 give 3.0, while 0.0 and
// 3.0 give 0.0. A negative zero on the left gives plain zero.
template <typename T> struct And {
    T operator()(T a, T b) const {
        if constexpr (is_integer_v<T>) return static_cast<T>(a & b);
        // Zero on the bits other than the sign: plus and minus zero; a NaN is non-zero.
        else return a == 0 ? T(0) : b;
    }
};
// The real form keeps the left operand unless it is zero or NaN: 2.5 or 3.0 gives 2.5, and 0.0 or
// 3.0 gives 3.0.
template <typename T> struct Or {
    T operator()(T a, T b) const {
        if constexpr (is_integer_v<T>) return static_cast<T>(a | b);
        // Ordered unequal to zero: a NaN left element yields the right one.
        else return (a < 0 || a > 0) ? a : b;
    }
};
// Has no real form, since ^ needs integers; accordingly the kernel list at the end gives it
// integer kernels only.
template <typename T> struct Xor {
    T operator()(T a, T b) const { return static_cast<T>(a ^ b); }
};

// Power with a 32-bit integer exponent, by binary exponentiation.
template <typename T> struct PowerInteger {
    // The exponent is 32-bit whatever the base type. An exponent of 0 skips the loops and gives 1,
    // for a zero base too.
    T operator()(T base, int32_t k) const {
        if constexpr (is_integer_v<T>) {
            if (k < 0) return 0;
            uint32_t accumulator = 1;
            uint32_t square = bits(base);
            uint32_t e = static_cast<uint32_t>(k);
            // Each set bit of the exponent multiplies in the current square. For 3 to the 5th the
            // accumulator becomes 3, the square goes to 9 and then 81, and the last bit gives 3 *
            // 81 = 243.
            while (e != 0) {
                if (e & 1u) accumulator *= square;
                e >>= 1;
                if (e != 0) square *= square;
            }
            return wrap<T>(accumulator);
        } else if constexpr (is_complex_v<T>) {
            using Part = decltype(T{}.re);
            T accumulator{1, 0};
            T square = base;
            // The magnitude is taken in unsigned arithmetic, because negating the most negative
            // exponent as a signed number would overflow; here it becomes 2147483648.
            uint32_t e = k < 0 ? 0u - static_cast<uint32_t>(k) : static_cast<uint32_t>(k);
            while (e != 0) {
                if (e & 1u) accumulator = complex_multiply(accumulator, square);
                e >>= 1;
                // The square is not computed after the last bit, where it is no longer used and
                // could overflow although the result does not.
                if (e != 0) {
                    Part g = square.re, h = square.im;
                    square = T{g * g - h * h, 2 * g * h};
                }
            }
            // A negative exponent is applied at the end as one reciprocal, the conjugate over the
            // squared magnitude. (1 + i) to the -2 accumulates 2i, so s is 4 and the result is
            // -0.5i.
            if (k < 0) {
                Part p = accumulator.re, q = accumulator.im;
                Part s = p * p + q * q;
                return T{p / s, -q / s};
            }
            return accumulator;
        } else {
            T accumulator = 1;
            T square = base;
            uint32_t e = k < 0 ? 0u - static_cast<uint32_t>(k) : static_cast<uint32_t>(k);
            while (e != 0) {
                if (e & 1u) accumulator *= square;
                e >>= 1;
                if (e != 0) square *= square;
            }
            // One division at the end instead of one per step: 2 to the -3 accumulates 8 and
            // returns 0.125.
            return k < 0 ? T(1) / accumulator : accumulator;
        }
    }
};

// Power with a real (or complex) exponent.
template <typename T> struct PowerReal {
    T operator()(T base, T exponent) const {
        if constexpr (is_complex_v<T>) {
            // Uses the identity that a power is the exponential of the exponent times the
            // logarithm of the base. Unlike the real branch, a zero base has no case of its own.
            return complex_exponential(complex_multiply(exponent, complex_logarithm(base)));
        } else {
            // A zero base is settled here for exponents of zero or more. A negative or NaN
            // exponent falls through to std::pow, which gives an infinity or NaN.
            if (base == 0) {
                if (exponent == 0) return 1;
                if (exponent > 0) return 0;
            }
            // Floats are computed in double and rounded once at the end. A negative base with a
            // fractional exponent gives NaN.
            return static_cast<T>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
        }
    }
};

// Comparisons give bytes: 1 true, 0 false.
template <typename T> inline int32_t compare_strings(const T& a, const T& b) {
    // The functors use just the sign of this result against 0, so all six string comparisons
    // follow the same ordering.
    return string_compare(&a, &b);
}

// Complex values are equal when both parts are. A NaN is equal to nothing, itself included, so
// Equal gives 0 and NotEqual gives 1 for it.
template <typename T> struct Equal {
    uint8_t operator()(T a, T b) const {
        if constexpr (is_complex_v<T>) return a.re == b.re && a.im == b.im;
        else if constexpr (std::is_same_v<T, StringDescriptor>) return compare_strings(a, b) == 0;
        else return a == b;
    }
};
template <typename T> struct NotEqual {
    uint8_t operator()(T a, T b) const {
        if constexpr (is_complex_v<T>) return a.re != b.re || a.im != b.im;
        else if constexpr (std::is_same_v<T, StringDescriptor>) return compare_strings(a, b) != 0;
        else return a != b;
    }
};
// The four ordering functors have no complex branch, as complex numbers have no order here. A NaN
// on either side makes all four give 0.
template <typename T> struct LessEqual {
    uint8_t operator()(T a, T b) const {
        if constexpr (std::is_same_v<T, StringDescriptor>) return compare_strings(a, b) <= 0;
        else return a <= b;
    }
};
template <typename T> struct Less {
    uint8_t operator()(T a, T b) const {
        if constexpr (std::is_same_v<T, StringDescriptor>) return compare_strings(a, b) < 0;
        else return a < b;
    }
};
template <typename T> struct GreaterEqual {
    uint8_t operator()(T a, T b) const {
        if constexpr (std::is_same_v<T, StringDescriptor>) return compare_strings(a, b) >= 0;
        else return a >= b;
    }
};
template <typename T> struct Greater {
    uint8_t operator()(T a, T b) const {
        if constexpr (std::is_same_v<T, StringDescriptor>) return compare_strings(a, b) > 0;
        else return a > b;
    }
};

// The left operand is the ordinate and the right one the abscissa, so the signs of both choose the
// quadrant: 1 and -1 give three quarters of pi.
struct ArcTangent {
    double operator()(double a, double b) const { return std::atan2(a, b); }
};

// ---------------------------------------------------------------------------
// The loops
// ---------------------------------------------------------------------------
template <typename Op, typename L, typename R, typename O>
inline void loop_both(Op& op, const L* __restrict l, const R* __restrict r, O* __restrict o, int32_t n) {
    // The restrict qualifiers promise that the result overlaps neither operand. run_kernel picks
    // this loop when the result starts at neither one; the in-place forms name the shared memory
    // by a single pointer.
    for (int32_t i = 0; i < n; ++i) o[i] = op(l[i], r[i]);
}
template <typename Op, typename R, typename O>
inline void loop_both_over_left(Op& op, O* __restrict o, const R* __restrict r, int32_t n) {
    for (int32_t i = 0; i < n; ++i) o[i] = op(o[i], r[i]);
}
template <typename Op, typename L, typename O>
inline void loop_both_over_right(Op& op, const L* __restrict l, O* __restrict o, int32_t n) {
    for (int32_t i = 0; i < n; ++i) o[i] = op(l[i], o[i]);
}
template <typename Op, typename L, typename R, typename O>
inline void loop_left_array(Op& op, const L* __restrict l, const R s, O* __restrict o, int32_t n) {
    // The scalar arrives by value, so the compiler need not reload it after each store to the
    // result.
    for (int32_t i = 0; i < n; ++i) o[i] = op(l[i], s);
}
template <typename Op, typename R, typename O>
inline void loop_left_array_in_place(Op& op, O* __restrict o, const R s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) o[i] = op(o[i], s);
}
template <typename Op, typename L, typename R, typename O>
inline void loop_right_array(Op& op, const L s, const R* __restrict r, O* __restrict o, int32_t n) {
    for (int32_t i = 0; i < n; ++i) o[i] = op(s, r[i]);
}
template <typename Op, typename L, typename O>
inline void loop_right_array_in_place(Op& op, const L s, O* __restrict o, int32_t n) {
    for (int32_t i = 0; i < n; ++i) o[i] = op(s, o[i]);
}
// The result overwrites an operand of another element type of the same
// size (the exponent of the integer power): each step reads before it writes.
template <typename Op, typename L, typename R, typename O>
inline void loop_overlapping(Op& op, const void* lv, int32_t l_step, const void* rv, int32_t r_step,
                             void* ov, int32_t n) {
    // The steps are in bytes, and a step of 0 reads the same scalar each time. A result element
    // must not be wider than the operand it overwrites, or writing element i would destroy element
    // i + 1 before it is read.
    const char* lp = static_cast<const char*>(lv);
    const char* rp = static_cast<const char*>(rv);
    char* op_ = static_cast<char*>(ov);
    for (int32_t i = 0; i < n; ++i) {
        L a;
        R b;
        // Copying through memcpy lets the same bytes be read as one type and written as another
        // without breaking the aliasing rules.
        std::memcpy(&a, lp + static_cast<ptrdiff_t>(i) * l_step, sizeof a);
        std::memcpy(&b, rp + static_cast<ptrdiff_t>(i) * r_step, sizeof b);
        O c = op(a, b);
        std::memcpy(op_ + static_cast<ptrdiff_t>(i) * static_cast<ptrdiff_t>(sizeof(O)), &c, sizeof c);
    }
}

// Chooses a loop by which operands are arrays and whether the result starts at one of them. Such a
// result must start exactly at the operand, because a partial overlap is not detected and would
// break the restrict promise.
template <typename Op, typename L, typename R, typename O>
void run_kernel(const void* lv, const void* rv, void* ov, int32_t n, int32_t left_is_array,
                int32_t right_is_array) {
    // A fresh functor per run, so its fault starts at 0 and tells of this run alone.
    Op op;
    const L* l = static_cast<const L*>(lv);
    const R* r = static_cast<const R*>(rv);
    O* o = static_cast<O*>(ov);
    const int32_t l_step = left_is_array ? static_cast<int32_t>(sizeof(L)) : 0;
    const int32_t r_step = right_is_array ? static_cast<int32_t>(sizeof(R)) : 0;
    if (left_is_array && right_is_array) {
        // In place with the same element type, the plain loop applies. The integer power of a
        // float array written over its int32_t exponents has differing types and takes the
        // overlapping loop instead.
        if (ov == lv) {
            if constexpr (std::is_same_v<L, O>) loop_both_over_left(op, o, r, n);
            else loop_overlapping<Op, L, R, O>(op, lv, l_step, rv, r_step, ov, n);
        } else if (ov == rv) {
            if constexpr (std::is_same_v<R, O>) loop_both_over_right(op, l, o, n);
            else loop_overlapping<Op, L, R, O>(op, lv, l_step, rv, r_step, ov, n);
        } else {
            loop_both(op, l, r, o, n);
        }
    } else if (left_is_array) {
        // The scalar is read before the loop starts, so a result that overwrites it does no harm.
        // It is read even when n is 0, so the pointer must be valid then too.
        const R s = *r;
        if (ov == lv) {
            if constexpr (std::is_same_v<L, O>) loop_left_array_in_place(op, o, s, n);
            else loop_overlapping<Op, L, R, O>(op, lv, l_step, &s, 0, ov, n);
        } else {
            loop_left_array(op, l, s, o, n);
        }
    } else {
        // The left operand is one value; the right supplies n elements or,
        // for two scalars, the one value of n = 1.
        const L s = *l;
        if (ov == rv) {
            if constexpr (std::is_same_v<R, O>) loop_right_array_in_place(op, s, o, n);
            else loop_overlapping<Op, L, R, O>(op, &s, 0, rv, r_step, ov, n);
        } else {
            loop_right_array(op, s, r, o, n);
        }
    }
    // Holds for Divide and Modulo, the functors with a fault member. The global flag is set once
    // after the loop and ORed in, so earlier errors stay recorded and the inner loops write no
    // global.
    if constexpr (requires { op.fault; }) {
        if (op.fault) math_error_flags |= MATH_ERROR_INTEGER_DIVIDE;
    }
}

// The functor of each operator.
template <int Operator, typename T> struct OperationOf;
// Ties an operator number to its functor. An operator without a line has no OperationOf body, so
// using it stops at compile time.
#define ORIEL_OPERATION(index, functor) \
    template <typename T> struct OperationOf<index, T> { using type = functor<T>; };
ORIEL_OPERATION(OPERATOR_ADD, Add)
ORIEL_OPERATION(OPERATOR_SUBTRACT, Subtract)
ORIEL_OPERATION(OPERATOR_MULTIPLY, Multiply)
ORIEL_OPERATION(OPERATOR_DIVIDE, Divide)
ORIEL_OPERATION(OPERATOR_MINIMUM, Minimum)
ORIEL_OPERATION(OPERATOR_MAXIMUM, Maximum)
ORIEL_OPERATION(OPERATOR_MODULO, Modulo)
ORIEL_OPERATION(OPERATOR_AND, And)
ORIEL_OPERATION(OPERATOR_OR, Or)
ORIEL_OPERATION(OPERATOR_XOR, Xor)
ORIEL_OPERATION(OPERATOR_POWER_INTEGER, PowerInteger)
ORIEL_OPERATION(OPERATOR_POWER_REAL, PowerReal)
ORIEL_OPERATION(OPERATOR_EQ, Equal)
ORIEL_OPERATION(OPERATOR_NE, NotEqual)
ORIEL_OPERATION(OPERATOR_LE, LessEqual)
ORIEL_OPERATION(OPERATOR_LT, Less)
ORIEL_OPERATION(OPERATOR_GE, GreaterEqual)
ORIEL_OPERATION(OPERATOR_GT, Greater)
#undef ORIEL_OPERATION

constexpr bool is_comparison(int op) { return op >= OPERATOR_EQ && op <= OPERATOR_GT; }

}  // namespace

// Derives the three element types from operator and type. The right operand is int32_t for the
// integer power, and comparisons write bytes: OPERATOR_LT on TYPE_DOUBLE reads 8-byte elements and
// writes 1-byte results.
template <int Operator, int Type>
void element_kernel(const void* left, const void* right, void* result, int32_t n,
                    int32_t left_is_array, int32_t right_is_array) {
    // Turns a wrong combination, such as an ordering of complex values, into a readable compile
    // error instead of a failure deep inside a functor.
    static_assert(has_element_kernel(Operator, Type), "the operator has no kernel for this type");
    using T = typename Element<Type>::type;
    using R = std::conditional_t<Operator == OPERATOR_POWER_INTEGER, int32_t, T>;
    using O = std::conditional_t<is_comparison(Operator), uint8_t, T>;
    run_kernel<typename OperationOf<Operator, T>::type, T, R, O>(left, right, result, n,
                                                                 left_is_array, right_is_array);
}

// Works on doubles alone, so operands of another type must be converted before the call.
void arc_tangent_kernel(const void* left, const void* right, void* result, int32_t n,
                        int32_t left_is_array, int32_t right_is_array) {
    run_kernel<ArcTangent, double, double, double>(left, right, result, n, left_is_array,
                                                    right_is_array);
}

// ---------------------------------------------------------------------------
// Every kernel of the family, instantiated once.
// ---------------------------------------------------------------------------
#define ORIEL_KERNEL(op, type)                                                             \
    template void element_kernel<op, type>(const void*, const void*, void*, int32_t, int32_t, \
                                           int32_t);
// The group macros name families of element types, so each operator below lists just the families
// for which its functor is defined.
#define ORIEL_INTEGER_KERNELS(op) \
    ORIEL_KERNEL(op, TYPE_BYTE) ORIEL_KERNEL(op, TYPE_INT16) ORIEL_KERNEL(op, TYPE_INT32)
#define ORIEL_REAL_KERNELS(op) ORIEL_KERNEL(op, TYPE_FLOAT) ORIEL_KERNEL(op, TYPE_DOUBLE)
#define ORIEL_COMPLEX_KERNELS(op) ORIEL_KERNEL(op, TYPE_COMPLEX) ORIEL_KERNEL(op, TYPE_DOUBLE_COMPLEX)
#define ORIEL_NUMBER_KERNELS(op) \
    ORIEL_INTEGER_KERNELS(op) ORIEL_REAL_KERNELS(op) ORIEL_COMPLEX_KERNELS(op)

// The template bodies are visible only in this source file, so other files can link solely to
// kernels instantiated here. A new combination needs a line here and must also pass
// has_element_kernel.
ORIEL_NUMBER_KERNELS(OPERATOR_ADD)
ORIEL_KERNEL(OPERATOR_ADD, TYPE_STRING)
ORIEL_NUMBER_KERNELS(OPERATOR_SUBTRACT)
ORIEL_NUMBER_KERNELS(OPERATOR_MULTIPLY)
ORIEL_NUMBER_KERNELS(OPERATOR_DIVIDE)
ORIEL_INTEGER_KERNELS(OPERATOR_MINIMUM) ORIEL_REAL_KERNELS(OPERATOR_MINIMUM)
ORIEL_INTEGER_KERNELS(OPERATOR_MAXIMUM) ORIEL_REAL_KERNELS(OPERATOR_MAXIMUM)
ORIEL_INTEGER_KERNELS(OPERATOR_MODULO) ORIEL_REAL_KERNELS(OPERATOR_MODULO)
ORIEL_INTEGER_KERNELS(OPERATOR_AND) ORIEL_REAL_KERNELS(OPERATOR_AND)
ORIEL_INTEGER_KERNELS(OPERATOR_OR) ORIEL_REAL_KERNELS(OPERATOR_OR)
ORIEL_INTEGER_KERNELS(OPERATOR_XOR)
ORIEL_NUMBER_KERNELS(OPERATOR_POWER_INTEGER)
ORIEL_REAL_KERNELS(OPERATOR_POWER_REAL) ORIEL_COMPLEX_KERNELS(OPERATOR_POWER_REAL)
#define ORIEL_EQUALITY_KERNELS(op)                                                     \
    ORIEL_NUMBER_KERNELS(op) ORIEL_KERNEL(op, TYPE_STRING) ORIEL_KERNEL(op, TYPE_POINTER) \
        ORIEL_KERNEL(op, TYPE_OBJECT)
ORIEL_EQUALITY_KERNELS(OPERATOR_EQ)
ORIEL_EQUALITY_KERNELS(OPERATOR_NE)
#define ORIEL_ORDER_KERNELS(op) \
    ORIEL_INTEGER_KERNELS(op) ORIEL_REAL_KERNELS(op) ORIEL_KERNEL(op, TYPE_STRING)
ORIEL_ORDER_KERNELS(OPERATOR_LE)
ORIEL_ORDER_KERNELS(OPERATOR_LT)
ORIEL_ORDER_KERNELS(OPERATOR_GE)
ORIEL_ORDER_KERNELS(OPERATOR_GT)
