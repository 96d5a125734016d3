// Element conversion between type codes, scalar values of arguments, and the
// free-format texts of one element of each type.
#pragma once

#include <cstdint>

#include "include/types.h"

// Free-format rendering of one element, indexed by TypeCode: a printf text
// that renders exactly type_field_widths[type] characters (integers take an
// int, reals a double, the complex types two doubles). Types without a fixed
// rendering (undefined, string, structure, pointer, object) have an empty
// text and width 0.
extern const char* const type_format_texts[TYPE_COUNT];
extern const int32_t type_field_widths[TYPE_COUNT];

// The one real-to-integer rule: truncation toward zero, then the low-order
// 32 bits of the result (two's complement). NaN and infinities give 0.
int32_t real_to_int32(double value);

// Converts n elements from the source type to the destination type. Number
// elements may be converted in place (the same data as source and
// destination, whatever the two widths). Strings
// get owned copies of their texts; a string that does not scan as a number
// gives 0 with message MC_BAD_NUMBER_TEXT (execution continues).
void convert_elements(const void* source, void* destination, int32_t n, int32_t source_type,
                      int32_t destination_type);

// The result area of one scan: one number, or the two parts of a pair.
union ScanResult {
    int32_t int32_value;
    double double_value;
    ComplexDouble pair;
    unsigned char bytes[16];
};
extern ScanResult scan_result;

// Scanner formats of parse_number_text.
constexpr const char* SCAN_INT32 = "%d";
constexpr const char* SCAN_DOUBLE = "%lf";
constexpr const char* SCAN_PAIR = " (%lf ,%lf";

// Scans one number (two for a pair format) from the string into scan_result.
// real_flag: 0 integer, 1 real, 2 a parenthesised pair. An empty string gives
// 0. Text that does not give the number(s) gives 0 and message MC_BAD_NUMBER_TEXT naming
// type_name; returns 1 on success, 0 after the message.
int32_t parse_number_text(const char* scan_format, const StringDescriptor* element,
                          const char* type_name, int32_t real_flag);

// The value of a scalar argument.
int32_t scalar_as_int32(const VariableRecord* variable);
double scalar_as_double(const VariableRecord* variable);

// The value converted to the type: the value itself when it has the type
// already, else a new temporary (release it with release_if_temporary(result,
// value)). Refusals as for the conversion builtins.
VariableRecord* convert_to_type(VariableRecord* value, int32_t type);

// Refuses undefined, file-associated and non-numeric, non-string values.
void check_convertible(VariableRecord* value);

// The common worker of the numeric conversion builtins: with one argument,
// the value converted (returned itself when it already has the type); with
// two, the scalar of the target type at a byte offset of the value; with
// more, an array of the given dimensions taken from that offset.
VariableRecord* convert_variable(int32_t argc, VariableRecord** argv, int32_t target_type);

// Complex values from one value or from a real and an imaginary part
// (target TYPE_COMPLEX or TYPE_DOUBLE_COMPLEX).
VariableRecord* make_complex(int32_t argc, VariableRecord** argv, int32_t target_type);
