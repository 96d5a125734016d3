// Array creation: arrays of a type and shape (cleared, uncleared, filled with
// their element indices, or only tested for whether they would fit), one
// value replicated into an array, and the size-information vector of a value.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// The fill argument of make_array.
enum ArrayFillMode : int32_t {
    FILL_ZERO = 0,       // every data byte cleared
    FILL_NONE = 1,       // data left as allocated (string, pointer and object arrays are cleared)
    FILL_INDEX = 2,      // element i holds i converted to the array's type
    FILL_SIZE_TEST = 3,  // no array: a 16-bit integer, 1 when it would fit, else 0
};

// A new temporary array of the type. With a dimension vector its first
// dimension_count entries are the dimensions; without one (null) each of the
// first dimension_count arguments is read as a 32-bit integer dimension.
VariableRecord* make_array(int32_t type, int32_t dimension_count, const int32_t* dimensions,
                           VariableRecord** arguments, int32_t fill_mode);

// A new temporary of the value's type and the given shape, every element a
// copy of the value (a scalar, or a structure of one element).
VariableRecord* replicate_value(VariableRecord* value, int32_t dimension_count,
                                const int32_t* dimensions);

// The body of the typed creation builtins: keywords, then make_array of the
// type from the positional dimensions.
VariableRecord* make_typed_array(int32_t argc, VariableRecord** argv, const char* keywords,
                                 int32_t type);

// Builtins.
VariableRecord* make_byte_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* make_int16_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* make_int32_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* make_float_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* make_double_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* make_complex_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* make_double_complex_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* make_object_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* make_string_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* make_pointer_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* byte_index_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* int16_index_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* int32_index_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* float_index_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* double_index_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* complex_index_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* string_index_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* double_complex_index_array(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* create_array_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* repeat_value_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* size_info_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// The family's builtin functions.
extern const BuiltinTable array_creation_builtin_functions;
