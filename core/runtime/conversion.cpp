/*
 * Converts values between the runtime's types, one scalar or a whole array at a time. A call
 * reaches convert_elements, which picks a kernel from a table built at compile time and indexed by
 * source and destination type; impossible pairs have kernels that raise a message. Text becomes a
 * number through parse_number_text, which leaves its answer in the shared scan_result, to be read
 * before the next parse. Above this, convert_variable and make_complex check their arguments,
 * build temporaries and may hand back an argument itself when its type already fits, so callers
 * must compare pointers before releasing a result.
 */
#include "core/runtime/conversion.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <locale.h>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime/display_names.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/runtime/strings.h"
#include "core/runtime/number_scan.h"
#include "include/message_codes.h"

// Indexed by type number. The "#" flag keeps the decimal point and trailing zeros, so a whole real
// still reads as a real. Types with an empty text have no numeric format, and pick_kernel never
// selects format_element for them.
const char* const type_format_texts[TYPE_COUNT] = {
    "",                        // undefined
    "%4d",                     // byte
    "%8d",                     // 16-bit integer
    "%12d",                    // 32-bit integer
    "%#13.6g",                 // float
    "%#16.8g",                 // double
    "(%#13.6g,%#13.6g)",       // complex
    "",                        // string
    "",                        // structure
    "(%#16.8g,%#16.8g)",       // double complex
    "",                        // pointer
    "",                        // object reference
};
// Characters one element takes under the format above, for ordinary values. A complex adds two
// brackets and a comma to its parts: 13 + 13 + 3 = 29, and 16 + 16 + 3 = 35 for double complex.
const int32_t type_field_widths[TYPE_COUNT] = {0, 4, 8, 12, 13, 16, 29, 0, 0, 35, 0, 0};

// Shared by all parses: parse_number_text clears it on entry and fills only the member its mode
// uses. Copy the value out before parsing another text.
ScanResult scan_result;

// Truncates toward zero, then wraps modulo 2^32 instead of saturating. 4294967301.0 gives 5 and
// -2147483649.0 gives 2147483647; NaN and the infinities give 0.
int32_t real_to_int32(double value) {
    if (!std::isfinite(value)) return 0;
    double whole = std::trunc(value);
    // The range test must come before the cast, because casting a double that does not fit an
    // int32_t is undefined behaviour.
    if (whole >= -2147483648.0 && whole <= 2147483647.0) return static_cast<int32_t>(whole);
    // Keep the low-order 32 bits: the remainder is exact for every double.
    double low = std::fmod(whole, 4294967296.0);
    // fmod keeps the sign of its first operand, and a negative double must not be cast to an
    // unsigned type, so the remainder is moved up into 0 to 4294967295 first.
    if (low < 0) low += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(low));
}

namespace {

// Heads the traceback after a text that did not scan as a number.
constexpr const char* CONVERSION_NOTICE = "Detected at:";
constexpr const char* DESTINATION_TEXT = "destination of a conversion";
constexpr const char* SOURCE_TEXT = "source of a conversion";
// Bound given to snprintf for one formatted element; longer text would be cut, so a wider format
// needs a larger buffer.
constexpr int32_t FORMAT_BUFFER_SIZE = 128;
// Texts of up to 255 characters are scanned from a stack copy, the last byte being kept for the
// terminator; longer ones use a std::string.
constexpr int32_t SCAN_COPY_SIZE = 256;

// Number text is read and written in the C locale whatever the user's locale.
locale_t c_locale() {
    // Created on first use and kept for the life of the process. It is null if newlocale fails,
    // and CLocaleScope then leaves the locale alone.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches the calling thread to the C locale for the length of a scope, so that the decimal point
// is a full stop. uselocale affects only this thread, and the destructor restores the former
// locale even when the scope is left by an exception.
class CLocaleScope {
public:
    CLocaleScope() : previous_(c_locale() ? uselocale(c_locale()) : nullptr) {}
    ~CLocaleScope() {
        if (previous_) uselocale(previous_);
    }
    // A copy would restore the old locale a second time, possibly in the middle of another scope.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

const char* type_name(int32_t type) {
    return type >= 0 && type < TYPE_COUNT ? type_display_names[type] : "?";
}

// "SOURCE to DESTINATION", for the messages about impossible pairs.
const char* pair_text(int32_t source_type, int32_t destination_type) {
    // The returned text lives in this one buffer and is overwritten by the next call, so it must
    // be used at once.
    static char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s to %s", type_name(source_type),
                  type_name(destination_type));
    return buffer;
}

// ---------------------------------------------------------------------------
// Element types and the conversion of one element
// ---------------------------------------------------------------------------
template <int Type> struct Element;
// Maps a type number to its C++ element type. Only numeric types are mapped, so instantiating a
// numeric kernel for a string, structure, pointer or object type fails to compile.
template <> struct Element<TYPE_BYTE> { using type = uint8_t; };
template <> struct Element<TYPE_INT16> { using type = int16_t; };
template <> struct Element<TYPE_INT32> { using type = int32_t; };
template <> struct Element<TYPE_FLOAT> { using type = float; };
template <> struct Element<TYPE_DOUBLE> { using type = double; };
template <> struct Element<TYPE_COMPLEX> { using type = ComplexFloat; };
template <> struct Element<TYPE_DOUBLE_COMPLEX> { using type = ComplexDouble; };

template <typename T> constexpr bool is_complex_v =
    std::is_same_v<T, ComplexFloat> || std::is_same_v<T, ComplexDouble>;

template <typename S> inline auto real_part(S s) {
    if constexpr (is_complex_v<S>) return s.re;
    else return s;
}
// A real source gets a zero of its own type, which lets convert_one build a complex result from
// either sort of source with the same expression.
template <typename S> inline auto imaginary_part(S s) {
    if constexpr (is_complex_v<S>) return s.im;
    else return static_cast<S>(0);
}

// Converts one element, with the branch chosen at compile time. Integers keep low-order bits, so
// 300 to byte is 44; reals pass through real_to_int32 first, so 300.7 is also 44 and -1.5 becomes
// 255. A complex source gives only its real part to a real or integer destination.
template <typename D, typename S> inline D convert_one(S s) {
    if constexpr (std::is_integral_v<D>) {
        if constexpr (std::is_integral_v<S>) return static_cast<D>(s);   // low-order bits
        else return static_cast<D>(real_to_int32(static_cast<double>(real_part(s))));
    } else if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(real_part(s));
    } else {
        using Part = decltype(D{}.re);
        return D{static_cast<Part>(real_part(s)), static_cast<Part>(imaginary_part(s))};
    }
}

// ---------------------------------------------------------------------------
// Kernels: one per (source, destination) pair
// ---------------------------------------------------------------------------
typedef void (*ConversionKernel)(const void* source, void* destination, int32_t n,
                                 int32_t source_type, int32_t destination_type);

// Converts n numbers and allows source and destination to overlap, in which case the order of the
// loop decides whether unread elements survive.
template <int S, int D>
void numeric_kernel(const void* source, void* destination, int32_t n, int32_t, int32_t) {
    using SourceType = typename Element<S>::type;
    using DestinationType = typename Element<D>::type;
    const char* from = static_cast<const char*>(source);
    char* to = static_cast<char*>(destination);
    const size_t count = static_cast<size_t>(n);
    const uintptr_t from_address = reinterpret_cast<uintptr_t>(from);
    const uintptr_t to_address = reinterpret_cast<uintptr_t>(to);
    // True when one range ends at or before the start of the other. Only then may the plain typed
    // loop run, since no write can reach an element still to be read.
    if (to_address + count * sizeof(DestinationType) <= from_address ||
        from_address + count * sizeof(SourceType) <= to_address) {
        const SourceType* s = static_cast<const SourceType*>(source);
        DestinationType* d = static_cast<DestinationType*>(destination);
        for (int32_t i = 0; i < n; ++i) d[i] = convert_one<DestinationType>(s[i]);
        return;
    }
    // Converting in place: every element is read before the bytes it shares
    // with the result are written. A result no wider that starts no later is
    // converted forward, one no narrower that starts no earlier backward;
    // any other overlap goes through a copy of the source.
    auto one = [&](const char* base, size_t i) {
        // Elements go through memcpy because the overlapping bytes hold two different types; typed
        // pointers to the same storage would break the aliasing rules, and either address might be
        // misaligned.
        SourceType value;
        std::memcpy(&value, base + i * sizeof(SourceType), sizeof value);
        DestinationType result = convert_one<DestinationType>(value);
        std::memcpy(to + i * sizeof(DestinationType), &result, sizeof result);
    };
    // For int32 to byte at the same address, result i takes byte i while source i takes bytes 4i
    // to 4i+3, so a write touches only elements already read.
    if (sizeof(DestinationType) <= sizeof(SourceType) && to_address <= from_address) {
        for (size_t i = 0; i < count; ++i) one(from, i);
    } else if (sizeof(DestinationType) >= sizeof(SourceType) && to_address >= from_address) {
        // For byte to int32 at the same address, result i takes bytes 4i to 4i+3, so going down
        // from the end leaves the lower source bytes intact. The test decrements after comparing,
        // because an unsigned index cannot go below zero.
        for (size_t i = count; i-- > 0;) one(from, i);
    } else {
        // Reached for example by byte to double with the destination starting a few bytes before
        // the source: neither direction is then certain to read each element before it is
        // overwritten.
        std::vector<char> copy;
        try {
            copy.assign(from, from + count * sizeof(SourceType));
        } catch (std::bad_alloc&) {
            // The exception is turned into a runtime message here. The loop below needs the filled
            // copy, so control must not continue past this call.
            raise_message(MC_ALLOCATION_FAILED, int32_t{MSG_ERROR} | MSG_SYSTEM_ERROR,
                          "conversion scratch");
        }
        for (size_t i = 0; i < count; ++i) one(copy.data(), i);
    }
}

// Same-type copy for numbers, pointers and object references, as raw bytes. Pointers and
// references are copied as ids, so both sides then designate the same target. memmove permits
// overlap.
void copy_kernel(const void* source, void* destination, int32_t n, int32_t type, int32_t) {
    if (source != destination)
        std::memmove(destination, source, static_cast<size_t>(n) * type_element_sizes[type]);
}

// The byte copy leaves both sides with the same text pointers, so the new descriptors must go to
// string_own_copy before either side is changed or released. Copying onto itself does nothing,
// since the descriptors already own their text.
void string_copy_kernel(const void* source, void* destination, int32_t n, int32_t, int32_t) {
    if (source == destination) return;
    std::memmove(destination, source, static_cast<size_t>(n) * sizeof(StringDescriptor));
    string_own_copy(static_cast<StringDescriptor*>(destination), n);
}

// The free-format text of one element.
template <int S> void format_element(char* buffer, const typename Element<S>::type& value) {
    // The casts match the variable arguments to the format: %d takes an int and %g a double. Byte
    // 7 becomes "   7", four characters wide.
    const char* format = type_format_texts[S];
    if constexpr (is_complex_v<typename Element<S>::type>)
        std::snprintf(buffer, FORMAT_BUFFER_SIZE, format, static_cast<double>(value.re),
                      static_cast<double>(value.im));
    else if constexpr (std::is_integral_v<typename Element<S>::type>)
        std::snprintf(buffer, FORMAT_BUFFER_SIZE, format, static_cast<int>(value));
    else
        std::snprintf(buffer, FORMAT_BUFFER_SIZE, format, static_cast<double>(value));
}

// Formats each number into one reused buffer and stores it with string_set. The destination must
// own no text on entry, because its descriptors are zeroed and not released, and it must not
// overlap the source.
template <int S>
void number_to_string_kernel(const void* source, void* destination, int32_t n, int32_t, int32_t) {
    using SourceType = typename Element<S>::type;
    const SourceType* s = static_cast<const SourceType*>(source);
    StringDescriptor* d = static_cast<StringDescriptor*>(destination);
    // Empty first, so that a failure part way leaves nothing dangling.
    std::memset(static_cast<void*>(d), 0, static_cast<size_t>(n) * sizeof(StringDescriptor));
    char buffer[FORMAT_BUFFER_SIZE];
    // Held over the whole loop, so the locale is switched once per array and not once per element.
    CLocaleScope locale;
    for (int32_t i = 0; i < n; ++i) {
        format_element<S>(buffer, s[i]);
        string_set(&d[i], buffer);
    }
}

// The parse result is not tested: after bad text scan_result is all zeros, so that element becomes
// 0 and the loop goes on if the report returns. Integers are scanned as 32 bits and then narrowed,
// so "300" to byte is 44 and "3.9" to an integer is 3.
template <int D>
void string_to_number_kernel(const void* source, void* destination, int32_t n, int32_t, int32_t) {
    using DestinationType = typename Element<D>::type;
    const StringDescriptor* s = static_cast<const StringDescriptor*>(source);
    DestinationType* d = static_cast<DestinationType*>(destination);
    for (int32_t i = 0; i < n; ++i) {
        if constexpr (std::is_integral_v<DestinationType>) {
            parse_number_text(SCAN_INT32, &s[i], type_name(D), 0);
            d[i] = static_cast<DestinationType>(scan_result.int32_value);
        } else if constexpr (std::is_floating_point_v<DestinationType>) {
            parse_number_text(SCAN_DOUBLE, &s[i], type_name(D), 1);
            d[i] = static_cast<DestinationType>(scan_result.double_value);
        } else {
            parse_number_text(SCAN_PAIR, &s[i], type_name(D), 2);
            d[i] = convert_one<DestinationType>(scan_result.pair);
        }
    }
}

// This and the following kernels fill the table's impossible pairs with a message, so
// convert_elements can call through the table without testing for null.
void undefined_destination_kernel(const void*, void*, int32_t, int32_t, int32_t) {
    raise_message(MC_UNDEFINED_VARIABLE, MSG_ERROR, DESTINATION_TEXT);
}
void undefined_source_kernel(const void*, void*, int32_t, int32_t, int32_t) {
    raise_message(MC_UNDEFINED_VARIABLE, MSG_ERROR, SOURCE_TEXT);
}
void structure_kernel(const void*, void*, int32_t, int32_t source_type, int32_t destination_type) {
    raise_message(MC_STRUCTURE_CONVERSION, MSG_ERROR, pair_text(source_type, destination_type));
}
void to_pointer_kernel(const void*, void*, int32_t, int32_t, int32_t) {
    raise_message(MC_TO_POINTER, MSG_ERROR);
}
void from_pointer_kernel(const void*, void*, int32_t, int32_t, int32_t) {
    raise_message(MC_FROM_POINTER, MSG_ERROR);
}
void to_object_kernel(const void*, void*, int32_t, int32_t, int32_t) {
    raise_message(MC_TO_OBJECT, MSG_ERROR);
}
void from_object_kernel(const void*, void*, int32_t, int32_t, int32_t) {
    raise_message(MC_FROM_OBJECT, MSG_ERROR);
}

// Double complex is tested apart because its type number lies after string and structure, outside
// the run from byte to complex.
constexpr bool is_number_type(int type) {
    return (type >= TYPE_BYTE && type <= TYPE_COMPLEX) || type == TYPE_DOUBLE_COMPLEX;
}

// The first match wins, so the order matters. Structures come before the same-type test and are
// refused even to themselves; pointers and objects come after it, so pointer to pointer is a copy.
// The refusals for pointers and objects precede the string cases, so string to pointer is refused
// and not parsed.
template <int S, int D> constexpr ConversionKernel pick_kernel() {
    if constexpr (D == TYPE_UNDEFINED) return undefined_destination_kernel;
    else if constexpr (S == TYPE_UNDEFINED) return undefined_source_kernel;
    else if constexpr (S == TYPE_STRUCTURE || D == TYPE_STRUCTURE) return structure_kernel;
    else if constexpr (S == D) return S == TYPE_STRING ? string_copy_kernel : copy_kernel;
    else if constexpr (D == TYPE_POINTER) return to_pointer_kernel;
    else if constexpr (D == TYPE_OBJECT) return to_object_kernel;
    else if constexpr (S == TYPE_POINTER) return from_pointer_kernel;
    else if constexpr (S == TYPE_OBJECT) return from_object_kernel;
    else if constexpr (S == TYPE_STRING) return string_to_number_kernel<D>;
    else if constexpr (D == TYPE_STRING) return number_to_string_kernel<S>;
    else {
        // Stops the build if a newly added type falls through the cases above.
        static_assert(is_number_type(S) && is_number_type(D));
        return numeric_kernel<S, D>;
    }
}

// Wraps the array in a structure because a function cannot return a plain array.
struct ConversionTable {
    ConversionKernel kernels[TYPE_COUNT][TYPE_COUNT];
};

// Unfolds one flat index into a pair of types. With 12 types, index 31 gives source 31 / 12 = 2
// and destination 31 % 12 = 7, that is, 16-bit integer to string.
template <size_t... I> constexpr ConversionTable make_conversion_table(std::index_sequence<I...>) {
    ConversionTable table{};
    ((table.kernels[I / TYPE_COUNT][I % TYPE_COUNT] =
          pick_kernel<static_cast<int>(I / TYPE_COUNT), static_cast<int>(I % TYPE_COUNT)>()),
     ...);
    return table;
}

// Indexed by [source type][destination type].
constexpr ConversionTable conversion_table =
    make_conversion_table(std::make_index_sequence<TYPE_COUNT * TYPE_COUNT>{});

// ---------------------------------------------------------------------------
// Scanning
// ---------------------------------------------------------------------------

// A 32-bit integer as "%d" reads it (blanks, sign, digits); values beyond the
// 32-bit range keep their low-order bits. Returns the number of values read.
int32_t scan_int32(const char* text, int32_t* value) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    // At most one sign is taken, so "+-5" fails at the digit test below.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Without a first digit, 0 is returned and *value is left untouched.
    if (*p < '0' || *p > '9') return 0;
    uint32_t magnitude = 0;
    // Unsigned arithmetic wraps without undefined behaviour: "4294967297" gives 1. The loop stops
    // at the first non-digit, so "12abc" reads as 12. Negating in unsigned form also lets
    // "-2147483648" come out exactly.
    for (; *p >= '0' && *p <= '9'; ++p) magnitude = magnitude * 10u + static_cast<uint32_t>(*p - '0');
    *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return 1;
}

// The format's text decides whether the pair or the single double is filled. The result is
// sscanf's count, which is negative when the text ends before anything is read, so callers must
// compare it with the count they want.
int32_t scan_reals(const char* text, const char* format, ScanResult* result) {
    CLocaleScope locale;
    if (std::strcmp(format, SCAN_PAIR) == 0)
        return std::sscanf(text, format, &result->pair.re, &result->pair.im);
    return std::sscanf(text, format, &result->double_value);
}

// When the current frame has an I/O error target, the failure is raised as an I/O error for it;
// otherwise a continuing message is issued, followed by a traceback.
void report_bad_number(const char* name) {
    if (current_frame != nullptr && current_frame->io_error_target != nullptr)
        raise_error(MC_BAD_NUMBER_TEXT, MSG_IO_ERROR, name);
    raise_message(MC_BAD_NUMBER_TEXT, MSG_CONTINUE, name);
    print_traceback(CONVERSION_NOTICE, 0, 0);
}

// The scalar checks shared by scalar_as_int32 and scalar_as_double.
void check_scalar(const VariableRecord* variable) {
    // The array test comes first because an array's type field holds its element type, and an
    // int32 array would pass the later tests. Strings are let through, to be parsed by the
    // callers.
    if (is_array(variable) || variable->type == TYPE_STRUCTURE ||
        (variable->flags & VAR_FILE_ASSOCIATED))
        raise_message_var(MC_MUST_BE_SCALAR, variable, MSG_ERROR);
    if (variable->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, variable, MSG_ERROR);
    if (variable->type == TYPE_POINTER) raise_message(MC_FROM_POINTER, MSG_ERROR);
    if (variable->type == TYPE_OBJECT) raise_message(MC_FROM_OBJECT, MSG_ERROR);
}

}  // namespace

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
void convert_elements(const void* source, void* destination, int32_t n, int32_t source_type,
                      int32_t destination_type) {
    // Both numbers index the kernel table directly, so they must be checked first.
    if (source_type < 0 || source_type >= TYPE_COUNT || destination_type < 0 ||
        destination_type >= TYPE_COUNT) {
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "convert_elements: no such type pair");
    }
    // An empty conversion returns before a kernel is chosen, so even an impossible pair raises
    // nothing when n is 0.
    if (n <= 0) return;
    conversion_table.kernels[source_type][destination_type](source, destination, n, source_type,
                                                            destination_type);
}

// Returns 1 on success and 0 after reporting bad text. real_flag selects the mode: 0 for an
// integer, 1 for one double, 2 for a pair; scan_format is used only in the last two.
int32_t parse_number_text(const char* scan_format, const StringDescriptor* element,
                          const char* type_name_text, int32_t real_flag) {
    std::memset(&scan_result, 0, sizeof scan_result);
    // An empty string counts as a valid zero, and scan_result has just been cleared to give that.
    if (element->length == 0 || element->text == nullptr) return 1;
    int32_t wanted = real_flag == 2 ? 2 : 1;
    int32_t count;
    if (real_flag == 0) {
        // Integer text is read in place, since this scan writes nothing to it. The length is not
        // consulted, so the text must end in a terminator or some other non-digit.
        count = scan_int32(element->text, &scan_result.int32_value);
    } else {
        // The scanner's edits go to a copy: a shared text may lie in memory
        // that must not be written, even for a moment.
        char local[SCAN_COPY_SIZE];
        // Declared outside the branch that fills it, because text may point into it until the scan
        // is over.
        std::string long_copy;
        char* text = local;
        if (element->length < SCAN_COPY_SIZE) {
            std::memcpy(local, element->text, element->length);
            local[element->length] = '\0';
        } else {
            long_copy.assign(element->text, element->length);
            text = long_copy.data();
        }
        // Prepare, scan and restore must stay in this order, and the restore must run while the
        // copy still exists.
        prepare_number_text(text, real_flag == 2);
        count = scan_reals(text, scan_format, &scan_result);
        restore_number_text();
    }
    if (count == wanted) return 1;
    // A failed scan may have stored part of a pair; clearing it makes callers that ignore the
    // return value see zero.
    std::memset(&scan_result, 0, sizeof scan_result);
    report_bad_number(type_name_text);
    return 0;
}

// Reads a scalar of numeric or string type as an integer. Reals are truncated, so 2.9 gives 2, and
// a complex gives its real part. A string goes through the kernels, with the same handling of
// empty and bad text as an array element.
int32_t scalar_as_int32(const VariableRecord* variable) {
    check_scalar(variable);
    const VariableValue& v = variable->value;
    switch (variable->type) {
    case TYPE_BYTE: return v.byte_value;
    case TYPE_INT16: return v.int16_value;
    case TYPE_INT32: return v.int32_value;
    case TYPE_FLOAT: return real_to_int32(v.float_value);
    case TYPE_DOUBLE: return real_to_int32(v.double_value);
    case TYPE_COMPLEX: return real_to_int32(v.complex_value.re);
    case TYPE_DOUBLE_COMPLEX: return real_to_int32(v.dcomplex_value.re);
    case TYPE_STRING: {
        int32_t result = 0;
        convert_elements(&v.string, &result, 1, TYPE_STRING, TYPE_INT32);
        return result;
    }
    // check_scalar has already refused the known types without a numeric value, so only an
    // unexpected type number arrives here.
    default: raise_message(MC_NO_NUMERIC_VALUE, MSG_ERROR); return 0;
    }
}

// The same rules as scalar_as_int32 without the truncation: the string "2.5" gives 2.5 here and 2
// there.
double scalar_as_double(const VariableRecord* variable) {
    check_scalar(variable);
    const VariableValue& v = variable->value;
    switch (variable->type) {
    case TYPE_BYTE: return v.byte_value;
    case TYPE_INT16: return v.int16_value;
    case TYPE_INT32: return v.int32_value;
    case TYPE_FLOAT: return v.float_value;
    case TYPE_DOUBLE: return v.double_value;
    case TYPE_COMPLEX: return v.complex_value.re;
    case TYPE_DOUBLE_COMPLEX: return v.dcomplex_value.re;
    case TYPE_STRING: {
        double result = 0;
        convert_elements(&v.string, &result, 1, TYPE_STRING, TYPE_DOUBLE);
        return result;
    }
    default: raise_message(MC_NO_NUMERIC_VALUE, MSG_ERROR); return 0;
    }
}

// Returns the argument itself when it already has the type, otherwise a new temporary.
VariableRecord* convert_to_type(VariableRecord* value, int32_t type) {
    VariableRecord* slot[1] = {value};
    return convert_variable(1, slot, type);
}

// ---------------------------------------------------------------------------
// Conversion of whole values
// ---------------------------------------------------------------------------
namespace {

bool is_numeric_or_string(int32_t type) {
    return (type >= TYPE_BYTE && type <= TYPE_STRING) || type == TYPE_DOUBLE_COMPLEX;
}


// Valid only after is_array: in a scalar the same storage holds the value itself.
ArrayDescriptor* descriptor_of(VariableRecord* value) { return value->value.array.descriptor; }

// A new temporary of the type with an array of the given shape.
ArrayDescriptor* shaped_temporary(VariableRecord** result, int32_t type, int32_t dimension_count,
                                     const int32_t* dimensions) {
    VariableRecord* t = new_temporary();
    t->type = static_cast<uint8_t>(type);
    *result = t;
    ArrayDescriptor* d = create_array(dimension_count, dimensions, t, type_element_sizes[type]);
    // String elements must be empty descriptors until they are filled.
    if (type == TYPE_STRING) std::memset(d->data, 0, static_cast<size_t>(d->data_bytes));
    return d;
}

// The bytes of a value for reinterpretation.
void source_bytes(VariableRecord* value, const char** data, int64_t* size) {
    if (is_array(value)) {
        *data = static_cast<const char*>(descriptor_of(value)->data);
        *size = descriptor_of(value)->data_bytes;
    } else {
        *data = reinterpret_cast<const char*>(&value->value);
        *size = type_element_sizes[value->type];
    }
}

// Copies bytes unchanged into a value of another type. argv[1] is a byte offset and any further
// arguments are the dimensions, so argc must be at least 2. From a 16-byte array, a float scalar
// may start at offset 12 (12 + 4 = 16) but not at 13.
VariableRecord* reinterpret_variable(int32_t argc, VariableRecord** argv, int32_t target) {
    VariableRecord* v = argv[0];
    // A string's storage is a descriptor holding a pointer and a length, not characters, so its
    // bytes have no meaning as numbers.
    if (v->type == TYPE_STRING) raise_message_var(MC_STRING_REFUSED, v, MSG_ERROR);
    if (target == TYPE_STRING || target <= TYPE_UNDEFINED || target >= TYPE_COUNT ||
        type_element_sizes[target] == 0)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "reinterpretation to this type");
    const char* data;
    int64_t size;
    source_bytes(v, &data, &size);
    int32_t offset = scalar_as_int32(argv[1]);
    if (offset < 0) raise_message_var(MC_OFFSET_OUT_OF_RANGE, v, MSG_ERROR);
    int32_t element_size = type_element_sizes[target];
    if (argc == 2) {
        // The sum is made in 64 bits, since a large offset plus the element size could overflow
        // 32.
        if (static_cast<int64_t>(offset) + element_size > size)
            raise_message_var(MC_OFFSET_OUT_OF_RANGE, v, MSG_ERROR);
        VariableRecord* result = new_temporary();
        result->type = static_cast<uint8_t>(target);
        // Clears the bytes beyond a short element, which the copy below does not write.
        std::memset(&result->value, 0, sizeof result->value);
        std::memcpy(&result->value, data + offset, static_cast<size_t>(element_size));
        return result;
    }
    int32_t dimension_count = argc - 2;
    // Must come before the loop, which writes into an array of fixed size.
    if (dimension_count > MAX_DIMENSIONS)
        raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);
    int32_t dimensions[MAX_DIMENSIONS];
    for (int32_t i = 0; i < dimension_count; ++i) dimensions[i] = scalar_as_int32(argv[2 + i]);
    VariableRecord* result;
    ArrayDescriptor* d = shaped_temporary(&result, target, dimension_count, dimensions);
    // The array is built first because its data_bytes gives the size the dimensions ask for. The
    // temporary is released before the message, which would otherwise leave it behind.
    if (static_cast<int64_t>(offset) + d->data_bytes > size) {
        release_temporary(result);
        raise_message_var(MC_OFFSET_OUT_OF_RANGE, v, MSG_ERROR);
    }
    std::memcpy(d->data, data + offset, static_cast<size_t>(d->data_bytes));
    return result;
}

// ---------------------------------------------------------------------------
// Complex values from parts
// ---------------------------------------------------------------------------

// A part as a value of the part type (the argument itself when it has it).
VariableRecord* complex_part(VariableRecord* value, int32_t part_type) {
    check_convertible(value);
    if (value->type == part_type) return value;
    VariableRecord* argument = value;
    return convert_variable(1, &argument, part_type);
}

// A scalar part is repeated by holding its index at 0, and a missing imaginary part reads a local
// zero the same way. n must not exceed the element count of either array part.
template <typename Part, typename Complex>
void fill_complex(Complex* out, int32_t n, VariableRecord* real, VariableRecord* imaginary) {
    const Part* re = is_array(real) ? static_cast<const Part*>(descriptor_of(real)->data)
                                    : reinterpret_cast<const Part*>(&real->value);
    bool re_array = is_array(real);
    const Part zero = 0;
    const Part* im = &zero;
    bool im_array = false;
    if (imaginary != nullptr) {
        im_array = is_array(imaginary);
        im = im_array ? static_cast<const Part*>(descriptor_of(imaginary)->data)
                      : reinterpret_cast<const Part*>(&imaginary->value);
    }
    for (int32_t i = 0; i < n; ++i) {
        out[i].re = re[re_array ? i : 0];
        out[i].im = im[im_array ? i : 0];
    }
}

}  // namespace

// Refuses undefined, file-associated and non-numeric, non-string values.
void check_convertible(VariableRecord* value) {
    if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    if ((value->flags & VAR_FILE_ASSOCIATED) || !is_numeric_or_string(value->type))
        check_variable_usable(value);
}

// With one argument, converts the value and keeps an array's shape; with more, reinterprets its
// bytes. The argument is not changed.
VariableRecord* convert_variable(int32_t argc, VariableRecord** argv, int32_t target_type) {
    VariableRecord* v = argv[0];
    check_convertible(v);
    // Tested before the same-type shortcut, so a float array with an offset still yields the
    // requested part and not the whole array.
    if (argc >= 2) return reinterpret_variable(argc, argv, target_type);
    if (v->type == target_type) return v;
    if (target_type <= TYPE_UNDEFINED || target_type >= TYPE_COUNT || !is_numeric_or_string(target_type))
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "conversion to this type");
    VariableRecord* result;
    if (is_array(v)) {
        ArrayDescriptor* source = descriptor_of(v);
        ArrayDescriptor* d =
            shaped_temporary(&result, target_type, source->dimension_count, source->dimensions);
        convert_elements(source->data, d->data, source->element_count, v->type, target_type);
        return result;
    }
    result = new_temporary();
    result->type = static_cast<uint8_t>(target_type);
    // A string destination must start as an empty descriptor, and narrower numbers leave the rest
    // of the value zero.
    std::memset(&result->value, 0, sizeof result->value);
    if (target_type == TYPE_STRING) result->flags |= VAR_DYNAMIC;
    convert_elements(&v->value, &result->value, 1, v->type, target_type);
    return result;
}

// One argument is a value to convert, two are real and imaginary parts, and three or more are a
// reinterpretation with offset and dimensions. A second argument alone is therefore never taken as
// an offset.
VariableRecord* make_complex(int32_t argc, VariableRecord** argv, int32_t target_type) {
    if (target_type != TYPE_COMPLEX && target_type != TYPE_DOUBLE_COMPLEX)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "complex value of this type");
    if (argc >= 3) return convert_variable(argc, argv, target_type);
    VariableRecord* real_argument = argv[0];
    VariableRecord* imaginary_argument = argc == 2 ? argv[1] : nullptr;
    if (argc <= 1) {
        check_convertible(real_argument);
        if (real_argument->type == target_type) return real_argument;
        // A complex of the other precision is converted whole, because going through complex_part
        // would keep only its real part.
        if (real_argument->type == TYPE_COMPLEX || real_argument->type == TYPE_DOUBLE_COMPLEX)
            return convert_variable(1, argv, target_type);
    }
    // Parts are brought to the precision of the result first, so fill_complex can copy them
    // without converting.
    int32_t part_type = target_type == TYPE_COMPLEX ? TYPE_FLOAT : TYPE_DOUBLE;
    VariableRecord* real = complex_part(real_argument, part_type);
    VariableRecord* imaginary =
        imaginary_argument != nullptr ? complex_part(imaginary_argument, part_type) : nullptr;

    VariableRecord* shape = nullptr;
    bool real_array = is_array(real);
    bool imaginary_array = imaginary != nullptr && is_array(imaginary);
    // Two arrays give a result shaped like the one with fewer elements, the real part winning a
    // tie: 5 real and 3 imaginary elements give 3 complex values. With one array, the scalar part
    // is repeated over its shape.
    if (real_array && imaginary_array)
        shape = descriptor_of(imaginary)->element_count < descriptor_of(real)->element_count ? imaginary
                                                                                            : real;
    else if (real_array)
        shape = real;
    else if (imaginary_array)
        shape = imaginary;

    VariableRecord* result;
    void* out;
    int32_t n = 1;
    if (shape != nullptr) {
        ArrayDescriptor* s = descriptor_of(shape);
        ArrayDescriptor* d = shaped_temporary(&result, target_type, s->dimension_count, s->dimensions);
        out = d->data;
        n = d->element_count;
    } else {
        result = new_temporary();
        result->type = static_cast<uint8_t>(target_type);
        out = &result->value;
    }
    if (target_type == TYPE_COMPLEX)
        fill_complex<float>(static_cast<ComplexFloat*>(out), n, real, imaginary);
    else
        fill_complex<double>(static_cast<ComplexDouble*>(out), n, real, imaginary);
    // Released only now, since fill_complex reads the parts directly. Each goes with its original
    // argument because complex_part may have returned that argument and not a new temporary.
    release_if_temporary(real, real_argument);
    release_if_temporary(imaginary, imaginary_argument);
    return result;
}
