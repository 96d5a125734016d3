// Element conversion between type codes and the scalar values of arguments.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/runtime/conversion.h"
#include "core/runtime/console_output.h"
#include "core/runtime/frame_chain.h"
#include "tests/unit/support/engine_test_support.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::shared_text;
using engine_test::text_of;

// The number types, among which every pair converts; the first test runs all 49 pairs.
const int kNumberTypes[] = {TYPE_BYTE,   TYPE_INT16,   TYPE_INT32,          TYPE_FLOAT,
                            TYPE_DOUBLE, TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX};

// One element of any type, read and written through its real and imaginary parts.
union Element {
    uint8_t b;
    int16_t i16;
    int32_t i32;
    float f;
    double d;
    ComplexFloat c;
    ComplexDouble dc;
    StringDescriptor s;
    HeapId id;
    unsigned char bytes[16];
};

// Clears the whole union first, so a narrow value is followed by zeros and types without a case
// here, such as strings and structures, come out all zero. re has to fit the type: in C++ the cast
// of an out-of-range double to an integer is undefined.
Element make_element(int type, double re, double im = 0) {
    Element e;
    std::memset(&e, 0, sizeof e);
    switch (type) {
    case TYPE_BYTE: e.b = static_cast<uint8_t>(re); break;
    case TYPE_INT16: e.i16 = static_cast<int16_t>(re); break;
    case TYPE_INT32: e.i32 = static_cast<int32_t>(re); break;
    case TYPE_FLOAT: e.f = static_cast<float>(re); break;
    case TYPE_DOUBLE: e.d = re; break;
    case TYPE_COMPLEX: e.c = {static_cast<float>(re), static_cast<float>(im)}; break;
    case TYPE_DOUBLE_COMPLEX: e.dc = {re, im}; break;
    case TYPE_POINTER:
    case TYPE_OBJECT: e.id = static_cast<HeapId>(re); break;
    }
    return e;
}

// NaN compares unequal to everything, so a type without a number fails the EXPECT_EQ instead of
// matching by chance.
double real_of(int type, const Element& e) {
    switch (type) {
    case TYPE_BYTE: return e.b;
    case TYPE_INT16: return e.i16;
    case TYPE_INT32: return e.i32;
    case TYPE_FLOAT: return e.f;
    case TYPE_DOUBLE: return e.d;
    case TYPE_COMPLEX: return e.c.re;
    case TYPE_DOUBLE_COMPLEX: return e.dc.re;
    case TYPE_POINTER:
    case TYPE_OBJECT: return e.id;
    }
    return NAN;
}

// Zero for real types, which lets the tests make the same check for every destination.
double imaginary_of(int type, const Element& e) {
    if (type == TYPE_COMPLEX) return e.c.im;
    if (type == TYPE_DOUBLE_COMPLEX) return e.dc.im;
    return 0;
}

// The code of the message that unwound out of f (and its action), or 0.
template <typename F> int32_t unwind_code(F f, int32_t* action = nullptr) {
    // Returns a code only for a message that unwinds. One after which execution goes on gives 0,
    // even though last_code is set. action is written only on an unwind, so a caller's starting
    // value of -1 stays visible.
    try {
        f();
    } catch (UnwindSignal& signal) {
        if (action) *action = signal.flags & MSG_ACTION_MASK;
        return last_message_state.last_code;
    }
    return 0;
}


// Every pair of number types carries a value that all of them hold exactly.
TEST(ConversionTest, EveryNumberPairCarriesAValueAllTypesHold) {
    for (int source : kNumberTypes) {
        for (int destination : kNumberTypes) {
            SCOPED_TRACE(std::to_string(source) + " -> " + std::to_string(destination));
            // 7 and 100 fit even a byte, so each pair must keep them exactly. The imaginary parts
            // are there to be either carried or dropped.
            Element from[2] = {make_element(source, 7, 5), make_element(source, 100, 3)};
            Element to[2];
            std::memset(to, 0x55, sizeof to);
            // Elements are packed: convert through packed buffers.
            unsigned char packed_from[32], packed_to[32];
            // convert_elements steps by the element size of each type, not by the size of the
            // union, so the second element has to sit directly behind the first. The 32-byte
            // buffers hold two of the widest, 16 bytes each.
            int32_t size_from = type_element_sizes[source], size_to = type_element_sizes[destination];
            std::memcpy(packed_from, &from[0], size_from);
            std::memcpy(packed_from + size_from, &from[1], size_from);
            convert_elements(packed_from, packed_to, 2, source, destination);
            std::memcpy(&to[0], packed_to, size_to);
            std::memcpy(&to[1], packed_to + size_to, size_to);
            EXPECT_EQ(real_of(destination, to[0]), 7);
            EXPECT_EQ(real_of(destination, to[1]), 100);
            // The imaginary part is carried only between the two complex types; every other pair
            // leaves 0.
            bool both_complex = (source == TYPE_COMPLEX || source == TYPE_DOUBLE_COMPLEX) &&
                                (destination == TYPE_COMPLEX || destination == TYPE_DOUBLE_COMPLEX);
            EXPECT_EQ(imaginary_of(destination, to[0]), both_complex ? 5 : 0);
            EXPECT_EQ(imaginary_of(destination, to[1]), both_complex ? 3 : 0);
        }
    }
}

TEST(ConversionTest, NumberPairsTruncateWidenAndNarrowAsDefined) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Integers narrow by keeping the low bits: 300 becomes 300 - 256 = 44 and 70000 becomes 70000
    // - 65536 = 4464. A real is first cut toward zero and then taken modulo 2^32: 1e10 - 2 *
    // 4294967296 = 1410065408. NaN and the infinities give 0 as integers. A float has 24
    // significant bits, so 16777217 rounds to 16777216.
    struct Case {
        int source;
        double re, im;
        int destination;
        double expected_re, expected_im;
    } cases[] = {
        {TYPE_FLOAT, -2.7, 0, TYPE_INT16, -2, 0},
        {TYPE_FLOAT, -2.7, 0, TYPE_BYTE, 254, 0},        // the low byte of -2
        {TYPE_INT32, 300, 0, TYPE_BYTE, 44, 0},
        {TYPE_BYTE, 200, 0, TYPE_INT16, 200, 0},         // zero-extended
        {TYPE_INT16, -1, 0, TYPE_INT32, -1, 0},          // sign-extended
        {TYPE_INT16, -1, 0, TYPE_BYTE, 255, 0},
        {TYPE_INT32, 70000, 0, TYPE_INT16, 4464, 0},     // low-order bits
        {TYPE_DOUBLE, 3.99, 0, TYPE_INT32, 3, 0},
        {TYPE_DOUBLE, -3.99, 0, TYPE_INT32, -3, 0},
        {TYPE_DOUBLE, 1e10, 0, TYPE_INT32, 1410065408, 0},
        {TYPE_DOUBLE, 2147483648.0, 0, TYPE_INT32, INT32_MIN, 0},
        {TYPE_DOUBLE, -4294967297.0, 0, TYPE_INT32, -1, 0},
        {TYPE_DOUBLE, 1e300, 0, TYPE_INT16, 0, 0},       // a multiple of 2^32
        {TYPE_DOUBLE, nan, 0, TYPE_INT32, 0, 0},
        {TYPE_DOUBLE, inf, 0, TYPE_INT16, 0, 0},
        {TYPE_FLOAT, -inf, 0, TYPE_BYTE, 0, 0},
        {TYPE_COMPLEX, nan, 1, TYPE_INT32, 0, 0},
        {TYPE_COMPLEX, 3.9, 2, TYPE_INT32, 3, 0},        // the real part
        {TYPE_DOUBLE_COMPLEX, -1.5, 8, TYPE_FLOAT, -1.5, 0},
        {TYPE_DOUBLE, 0.1, 0, TYPE_FLOAT, static_cast<float>(0.1), 0},   // rounds
        {TYPE_DOUBLE, 1e300, 0, TYPE_FLOAT, inf, 0},
        {TYPE_INT32, 16777217, 0, TYPE_FLOAT, 16777216, 0},
        {TYPE_INT32, -5, 0, TYPE_DOUBLE_COMPLEX, -5, 0},
        {TYPE_DOUBLE_COMPLEX, 0.1, -0.2, TYPE_COMPLEX, static_cast<float>(0.1),
         static_cast<float>(-0.2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " " + std::to_string(c.re) + " -> " +
                     std::to_string(c.destination));
        Element from = make_element(c.source, c.re, c.im);
        Element to;
        std::memset(&to, 0x55, sizeof to);
        convert_elements(&from, &to, 1, c.source, c.destination);
        // The comparison is exact, which is why the table casts 0.1 to float wherever the
        // destination rounds it.
        EXPECT_EQ(real_of(c.destination, to), c.expected_re);
        EXPECT_EQ(imaginary_of(c.destination, to), c.expected_im);
    }
}

TEST(ConversionTest, NumbersConvertInPlaceWhateverTheWidths) {
    double narrow[4] = {1.9, -2.9, 300.5, 4};
    // The four results end up packed in the first 16 bytes of the same buffer, where memcpy reads
    // them without breaking the aliasing rules.
    convert_elements(narrow, narrow, 4, TYPE_DOUBLE, TYPE_INT32);
    int32_t as_int32[4];
    std::memcpy(as_int32, narrow, sizeof as_int32);
    EXPECT_EQ(as_int32[0], 1);
    EXPECT_EQ(as_int32[1], -2);
    EXPECT_EQ(as_int32[2], 300);
    EXPECT_EQ(as_int32[3], 4);

    ComplexDouble wide[4];
    int16_t values[4] = {-1, 2, -3, 4};
    // The four int16 values take up the first 8 bytes, and the first result alone is 16 bytes
    // wide. Converting from the front would overwrite all of them before the second is read.
    std::memcpy(wide, values, sizeof values);
    convert_elements(wide, wide, 4, TYPE_INT16, TYPE_DOUBLE_COMPLEX);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(wide[i].re, values[i]);
        EXPECT_EQ(wide[i].im, 0);
    }

    // A wider result that starts before its source.
    double buffer[4];
    // The source lies at bytes 8 to 15 and the results at 0 to 31. Result 1 covers exactly the
    // source bytes, so a loop from the front destroys elements 2 and 3 before they are read, and
    // one from the back destroys element 0. Neither direction works without setting the source
    // aside.
    std::memcpy(reinterpret_cast<char*>(buffer) + 8, values, sizeof values);
    convert_elements(reinterpret_cast<char*>(buffer) + 8, buffer, 4, TYPE_INT16, TYPE_DOUBLE);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], values[i]);
}

TEST(ConversionTest, RealToIntegerHelperIsDefinedEverywhere) {
    // Truncation toward zero comes first, so 2147483647.9 still fits. Then whole multiples of 2^32
    // drop out: 4294967296 + 5 gives 5, and -2.5e9 + 4294967296 gives 1794967296. DBL_MAX and
    // FLT_MAX are themselves such multiples and give 0.
    struct Case {
        double value;
        int32_t expected;
    } cases[] = {
        {0.0, 0},
        {-0.9, 0},
        {2147483647.9, INT32_MAX},
        {-2147483648.9, INT32_MIN},
        {4294967296.0 + 5, 5},
        {-2.5e9, 1794967296},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {DBL_MAX, 0},
        {static_cast<double>(FLT_MAX), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(real_to_int32(c.value), c.expected);
    }
}

TEST(ConversionTest, NumbersBecomeTheirFreeFormatTexts) {
    // Each text is right-aligned in the fixed width of its type: a byte takes 4 characters, an
    // int16 8, an int32 12, a float 13 and a double 16. A float of 1.5e10 switches to an exponent
    // within the same width.
    struct Case {
        int type;
        double re, im;
        const char* text;
    } cases[] = {
        {TYPE_BYTE, 7, 0, "   7"},
        {TYPE_INT16, -5, 0, "      -5"},
        {TYPE_INT32, 5, 0, "           5"},
        {TYPE_FLOAT, 1.5, 0, "      1.50000"},
        {TYPE_FLOAT, 1.5e10, 0, "  1.50000e+10"},
        {TYPE_DOUBLE, 1.5, 0, "       1.5000000"},
        {TYPE_COMPLEX, 1, -2, "(      1.00000,     -2.00000)"},
        {TYPE_DOUBLE_COMPLEX, 0.5, 4, "(      0.50000000,       4.0000000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Element from = make_element(c.type, c.re, c.im);
        StringDescriptor s;
        // s is passed uninitialized, so the conversion has to overwrite it without freeing any
        // earlier text.
        convert_elements(&from, &s, 1, c.type, TYPE_STRING);
        EXPECT_EQ(text_of(s), c.text);
        EXPECT_EQ(s.owned, 1);
        EXPECT_EQ(static_cast<int32_t>(s.length), type_field_widths[c.type]);
        string_free(&s, 1);
    }
}

// Each free-format text renders exactly its width, even for extreme values.
TEST(ConversionTest, FreeFormatTextsRenderExactlyTheirWidths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Extreme values press hardest on the field: INT32_MIN needs 11 of its 12 characters, and
    // -DBL_MAX needs a sign and a three-digit exponent. Only the length is checked, not the
    // digits.
    struct Case {
        int type;
        double re, im;
    } cases[] = {
        {TYPE_BYTE, 255, 0},          {TYPE_INT16, -32768, 0},
        {TYPE_INT32, INT32_MIN, 0},   {TYPE_FLOAT, -FLT_MAX, 0},
        {TYPE_FLOAT, -FLT_MIN, 0},    {TYPE_FLOAT, -nan, 0},
        {TYPE_DOUBLE, -DBL_MAX, 0},   {TYPE_DOUBLE, -DBL_MIN, 0},
        {TYPE_DOUBLE, -INFINITY, 0},  {TYPE_COMPLEX, -FLT_MAX, -FLT_MIN},
        {TYPE_DOUBLE_COMPLEX, -DBL_MAX, -DBL_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.re));
        Element from = make_element(c.type, c.re, c.im);
        StringDescriptor s;
        convert_elements(&from, &s, 1, c.type, TYPE_STRING);
        EXPECT_EQ(static_cast<int32_t>(s.length), type_field_widths[c.type]) << text_of(s);
        string_free(&s, 1);
    }
}

TEST(ConversionTest, StringsScanAsNumbersOfTheDestinationType) {
    // Reading stops at the first character that cannot continue the number, and the rest is
    // ignored: "1.5" as an int32 ends at the point and gives 1, and the E in "2Exyz" has no digits
    // and is dropped. D works as an exponent letter. Out-of-range values keep their low bits, so
    // -7 as a byte is 256 - 7 = 249. Empty text is 0 without a message.
    struct Case {
        const char* text;
        int type;
        double re, im;
    } cases[] = {
        {" 12abc", TYPE_INT32, 12, 0},
        {"1.5", TYPE_INT32, 1, 0},
        {"-7", TYPE_BYTE, 249, 0},
        {"300", TYPE_BYTE, 44, 0},
        {"70000", TYPE_INT16, 4464, 0},
        {"4294967301", TYPE_INT32, 5, 0},   // low-order bits
        {"1.5D3", TYPE_DOUBLE, 1500, 0},
        {"  +4.25e1 volts", TYPE_DOUBLE, 42.5, 0},
        {"2Exyz", TYPE_FLOAT, 2, 0},
        {"0.1", TYPE_FLOAT, static_cast<float>(0.1), 0},
        {"(1.5, 2.5)", TYPE_COMPLEX, 1.5, 2.5},
        {" ( 1D1 ,-2d-1)", TYPE_DOUBLE_COMPLEX, 10, -0.2},
        {"", TYPE_INT32, 0, 0},
        {"", TYPE_DOUBLE_COMPLEX, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A separate copy, so the text can be compared with the literal after the scan.
        std::string copy = c.text;
        StringDescriptor s = shared_text(copy.c_str());
        last_message_state.last_code = 0;
        Element to;
        std::memset(&to, 0x55, sizeof to);
        convert_elements(&s, &to, 1, TYPE_STRING, c.type);
        EXPECT_EQ(real_of(c.type, to), c.re);
        EXPECT_EQ(imaginary_of(c.type, to), c.im);
        EXPECT_EQ(last_message_state.last_code, 0);
        EXPECT_EQ(copy, c.text);   // the scanner's edits are undone
    }
}

TEST(ConversionTest, TextThatIsNotANumberGivesZeroAndContinues) {
    struct Case {
        const char* text;
        int type;
    } cases[] = {
        {"abc", TYPE_INT32},
        {"abc", TYPE_DOUBLE},
        {"-", TYPE_BYTE},
        {"3", TYPE_COMPLEX},        // two values are required
        {"(1.5)", TYPE_DOUBLE_COMPLEX},
    };
    // Each bad text is followed by a traceback headed by the notice.
    engine_test::captured_output.clear();
    push_output_sink(engine_test::capture_sink, 0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StringDescriptor s[2] = {shared_text(c.text), shared_text("2")};
        last_message_state.last_code = 0;
        Element to[2];
        std::memset(to, 0x55, sizeof to);
        int32_t code = unwind_code([&] { convert_elements(s, to, 1, TYPE_STRING, c.type); });
        EXPECT_EQ(code, 0);   // nothing unwound
        EXPECT_EQ(last_message_state.last_code, MC_BAD_NUMBER_TEXT);
        EXPECT_EQ(real_of(c.type, to[0]), 0);
        EXPECT_EQ(imaginary_of(c.type, to[0]), 0);
    }
    pop_output_sink();
    size_t tracebacks = 0;
    for (size_t at = engine_test::captured_output.find("Detected at:"); at != std::string::npos;
         at = engine_test::captured_output.find("Detected at:", at + 1))
        ++tracebacks;
    // Each call converts one element, so the five cases give one traceback each.
    EXPECT_EQ(tracebacks, 5u) << engine_test::captured_output;

    // The elements after a bad one are still converted.
    StringDescriptor s[3] = {shared_text("1"), shared_text("x"), shared_text("3")};
    // The nonzero start values show that the bad element is written as 0, not skipped.
    int16_t out[3] = {9, 9, 9};
    convert_elements(s, out, 3, TYPE_STRING, TYPE_INT16);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 3);
}

TEST(ConversionTest, BadTextUnwindsToAnInputOutputErrorTarget) {
    // A current frame with an input/output-error target.
    alignas(CallFrame) unsigned char frame_bytes[sizeof(CallFrame)] = {};
    auto* frame = reinterpret_cast<CallFrame*>(frame_bytes);
    uint8_t target[8] = {};
    // This one field changes what bad text does: without it the conversion reports, stores 0 and
    // goes on; with it the message unwinds as an input/output error.
    frame->io_error_target = target;
    CallFrame* saved_frame = current_frame;
    current_frame = frame;
    StringDescriptor s = shared_text("none");
    double d = 1;
    int32_t action = -1;
    EXPECT_EQ(unwind_code([&] { convert_elements(&s, &d, 1, TYPE_STRING, TYPE_DOUBLE); }, &action),
              MC_BAD_NUMBER_TEXT);
    EXPECT_EQ(action, MSG_IO_ERROR);
    // The text is intact even when the conversion leaves by an exception.
    EXPECT_EQ(std::string(s.text), "none");
    // The frame lives on this function's stack, so leaving current_frame pointing to it would hand
    // later tests a dangling pointer.
    current_frame = saved_frame;
}

TEST(ConversionTest, StringCopiesOwnTheirOwnedTextsOnly) {
    // Everything allocated below must be freed by the two string_free calls for the closing check
    // to hold.
    int32_t bytes_before = memory_counters.bytes_in_use;
    StringDescriptor source[3];
    string_set(&source[0], "owned");
    source[1] = shared_text("shared");
    source[2] = StringDescriptor{0, 0, nullptr};
    StringDescriptor copy[3];
    convert_elements(source, copy, 3, TYPE_STRING, TYPE_STRING);
    // An owned text is duplicated, so the copy and the source can be freed separately. A shared
    // text keeps its pointer and its owned mark of 0, so neither descriptor frees the characters.
    EXPECT_NE(copy[0].text, source[0].text);
    EXPECT_EQ(text_of(copy[0]), "owned");
    EXPECT_EQ(copy[0].owned, 1);
    EXPECT_EQ(copy[1].text, source[1].text);
    EXPECT_EQ(copy[1].owned, 0);
    EXPECT_EQ(copy[2].length, 0);
    string_free(copy, 3);
    string_free(source, 3);
    EXPECT_EQ(memory_counters.bytes_in_use, bytes_before);
}

TEST(ConversionTest, ImpossiblePairsAreRefused) {
    // Between the two reference kinds the destination decides the code: object to pointer reports
    // MC_TO_POINTER, and pointer to object MC_TO_OBJECT. TYPE_COUNT is not a type to convert to
    // and gives an internal error.
    struct Case {
        int source, destination;
        int32_t code;
    } cases[] = {
        {TYPE_INT32, TYPE_UNDEFINED, MC_UNDEFINED_VARIABLE},
        {TYPE_UNDEFINED, TYPE_FLOAT, MC_UNDEFINED_VARIABLE},
        {TYPE_STRUCTURE, TYPE_INT32, MC_STRUCTURE_CONVERSION},
        {TYPE_STRING, TYPE_STRUCTURE, MC_STRUCTURE_CONVERSION},
        {TYPE_STRUCTURE, TYPE_STRUCTURE, MC_STRUCTURE_CONVERSION},
        {TYPE_INT32, TYPE_POINTER, MC_TO_POINTER},
        {TYPE_STRING, TYPE_POINTER, MC_TO_POINTER},
        {TYPE_OBJECT, TYPE_POINTER, MC_TO_POINTER},
        {TYPE_POINTER, TYPE_INT32, MC_FROM_POINTER},
        {TYPE_POINTER, TYPE_STRING, MC_FROM_POINTER},
        {TYPE_POINTER, TYPE_OBJECT, MC_TO_OBJECT},
        {TYPE_DOUBLE, TYPE_OBJECT, MC_TO_OBJECT},
        {TYPE_OBJECT, TYPE_BYTE, MC_FROM_OBJECT},
        {TYPE_OBJECT, TYPE_DOUBLE_COMPLEX, MC_FROM_OBJECT},
        {TYPE_INT32, TYPE_COUNT, MC_INTERNAL_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.destination));
        Element from = make_element(c.source, 1), to;
        int32_t action = -1;
        EXPECT_EQ(unwind_code([&] { convert_elements(&from, &to, 1, c.source, c.destination); },
                              &action),
                  c.code);
        EXPECT_EQ(action, MSG_ERROR);
    }
}

TEST(ConversionTest, ReferencesCopyTheirIdsToTheSameKind) {
    for (int type : {TYPE_POINTER, TYPE_OBJECT}) {
        // 0, an ordinary id and all bits set: the ids are copied bit for bit, with no conversion
        // as numbers.
        HeapId from[3] = {0, 17, 0xffffffffu}, to[3] = {1, 1, 1};
        convert_elements(from, to, 3, type, type);
        EXPECT_EQ(std::memcmp(from, to, sizeof from), 0);
    }
}

TEST(ConversionTest, ScalarValuesOfArguments) {
    // Text is scanned as the type asked for, so "1.5D1" is 1 as an int32, where reading ends at
    // the point, but 15 as a double. Reals are cut and wrapped as in real_to_int32, and complex
    // values give their real part.
    struct Case {
        int type;
        double re;
        const char* text;
        int32_t as_int32;
        double as_double;
    } cases[] = {
        {TYPE_BYTE, 200, nullptr, 200, 200},
        {TYPE_INT16, -5, nullptr, -5, -5},
        {TYPE_INT32, 123456, nullptr, 123456, 123456},
        {TYPE_FLOAT, -3.75, nullptr, -3, -3.75},
        {TYPE_DOUBLE, 1e10, nullptr, 1410065408, 1e10},
        {TYPE_COMPLEX, 2.5, nullptr, 2, 2.5},
        {TYPE_DOUBLE_COMPLEX, -9.5, nullptr, -9, -9.5},
        {TYPE_STRING, 0, " 42", 42, 42},
        {TYPE_STRING, 0, "1.5D1", 1, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.re));
        VariableRecord v{};
        v.type = static_cast<uint8_t>(c.type);
        if (c.text) {
            v.value.string = shared_text(c.text);
        } else {
            // The imaginary part of 1 must not show up in either result.
            Element e = make_element(c.type, c.re, 1);
            std::memcpy(&v.value, &e, sizeof v.value);
        }
        EXPECT_EQ(scalar_as_int32(&v), c.as_int32);
        EXPECT_EQ(scalar_as_double(&v), c.as_double);
    }
}

TEST(ConversionTest, ScalarValuesRefuseWhatHasNone) {
    ArrayDescriptor descriptor{};
    // The shape is judged before the type: the structure row carries the array flag and is refused
    // as not scalar, not as a structure.
    struct Case {
        int type;
        uint8_t flags;
        int32_t code;
    } cases[] = {
        {TYPE_INT32, VAR_ARRAY | VAR_DYNAMIC, MC_MUST_BE_SCALAR},
        {TYPE_STRUCTURE, VAR_ARRAY | VAR_DYNAMIC | VAR_STRUCTURE, MC_MUST_BE_SCALAR},
        {TYPE_FLOAT, VAR_FILE_ASSOCIATED | VAR_DYNAMIC, MC_MUST_BE_SCALAR},
        {TYPE_UNDEFINED, 0, MC_UNDEFINED_VARIABLE},
        {TYPE_POINTER, 0, MC_FROM_POINTER},
        {TYPE_OBJECT, 0, MC_FROM_OBJECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        VariableRecord v{};
        v.type = static_cast<uint8_t>(c.type);
        v.flags = c.flags;
        if (c.flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED)) v.value.array.descriptor = &descriptor;
        EXPECT_EQ(unwind_code([&] { scalar_as_int32(&v); }), c.code);
        EXPECT_EQ(unwind_code([&] { scalar_as_double(&v); }), c.code);
    }
    // Bad text: 0 with the message, and execution goes on.
    VariableRecord s{};
    s.type = TYPE_STRING;
    s.value.string = shared_text("letters");
    last_message_state.last_code = 0;
    EXPECT_EQ(scalar_as_int32(&s), 0);
    EXPECT_EQ(last_message_state.last_code, MC_BAD_NUMBER_TEXT);
}

TEST(ConversionTest, ParseReportsSuccessAndFillsTheResultArea) {
    StringDescriptor pair = shared_text("(3, 4)");
    EXPECT_EQ(parse_number_text(SCAN_PAIR, &pair, "COMPLEX", 2), 1);
    // scan_result is shared by all calls, so it has to be read before the next parse overwrites
    // it.
    EXPECT_EQ(scan_result.pair.re, 3);
    EXPECT_EQ(scan_result.pair.im, 4);
    StringDescriptor bad = shared_text("?");
    EXPECT_EQ(parse_number_text(SCAN_DOUBLE, &bad, "DOUBLE", 1), 0);
    // A failed parse also stores 0, the value a caller goes on with when the message does not
    // unwind.
    EXPECT_EQ(scan_result.double_value, 0);
}

}  // namespace
