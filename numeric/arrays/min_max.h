// Minimum and maximum: one scan for both extremes of a value, and the two
// extremum builtins built on it.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "core/runtime/system_variables.h"
#include "include/types.h"

// The subscript of the extremum builtins' result element when no subscript
// argument is given; it is the storage of !C.
inline int32_t& last_extremum_subscript = extremum_subscript_setting;

// Finds the smallest and the largest element of a value of any simple type
// (strings included) in one pass in storage order; stores their positions
// (pointers into the value's data) and, when data_start is not null, the
// start of the data. Equal values keep the earliest position. With skip set,
// infinite and NaN elements of the real and complex types are ignored (when
// none is finite both positions are the first element).
void min_max_scan(VariableRecord* value, void** minimum, void** maximum, void** data_start,
                  int32_t skip_non_finite);

// The vector unit the float and double scans use: 2 AVX-512, 1 AVX2, 0 the
// compiler's loops; capped at what the processor has (the widest at start-up).
// Returns the level in force before (the tests run every level).
int32_t set_min_max_vector_level(int32_t level);

// destinations and subscript_destinations: [maximum side, minimum side],
// entries may be null; side: 0 the maximum is the builtin's result, 1 the
// minimum.
void extremum_builtin_body(VariableRecord* value, VariableRecord** destinations,
                           VariableRecord** subscript_destinations, int32_t side);

// MAX(value [, subscript], MIN=, NAN=) and MIN(value [, subscript], MAX=, NAN=)
VariableRecord* array_max_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* array_min_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable min_max_builtin_functions;
