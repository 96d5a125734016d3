// Argument services of the numeric builtins: checking and converting the
// arguments handed to a kernel (KernelArgumentSpec tables), the working
// type of a computation, shape checks, conversion and release of argument
// lists, result arrays, and the calls back into a user function while a
// kernel runs.
#pragma once

#include <cstdint>

#include "include/types.h"

struct CallRecord;

// One static entry per argument of a numeric builtin.
enum KernelArgumentMode : uint16_t {
    KERNEL_CHECK = 0x01,        // check the type and rank, convert to the wanted type
    KERNEL_OUTPUT = 0x02,       // a named variable (exactly 2: its old value is freed first)
};
enum KernelArgumentFlags : uint8_t {
    KERNEL_SQUARE = 0x01,       // a square matrix
    KERNEL_TRANSPOSE = 0x02,    // transposed for the kernel
};
enum KernelOutputFlags : uint16_t {
    KERNEL_COPY_BACK = 0x01,           // the converted value goes back into the caller's variable
    KERNEL_TRANSPOSE_BACK = 0x02,      // transposed back first
};

struct KernelArgumentSpec {
    uint16_t allowed_ranks;     // bit d: d dimensions allowed (bit 0: a scalar)
    uint16_t allowed_types;     // bit t: TypeCode t allowed
    uint16_t mode;              // KernelArgumentMode
    int16_t wanted_type;        // 0: keep the argument's type
    uint8_t flags;              // KernelArgumentFlags
    uint16_t output_flags;      // KernelOutputFlags
    VariableRecord* converted;  // the converted temporary, or null
    VariableRecord* used;       // the converted temporary or the argument itself
    VariableValue value;        // a copy of the used variable's value field
};

// The user function that the running numeric builtin calls back.
extern CallRecord* current_callback_record;

void prepare_kernel_arguments(int32_t count, VariableRecord** arguments, KernelArgumentSpec* argument_specs);
void finish_kernel_arguments(int32_t count, VariableRecord** arguments, KernelArgumentSpec* argument_specs);

// process_arguments against the keyword table shared by the numeric
// builtins (the precision keyword); returns the positional count, and
// whether the precision keyword was given and its value.
int32_t process_kernel_keywords(int32_t argc, VariableRecord** argv, const char* keywords,
                                VariableRecord** positional, int32_t* precision_given,
                                int32_t* precision_value);

// The TypeCode a kernel works in. allowed: 12 flags by TypeCode. With
// force_precision the precision follows double_precision, with force_kind
// the complexness follows complex_kind. Missing (null) arguments are skipped.
int32_t result_type(const uint8_t* allowed, int32_t force_precision, int32_t double_precision,
                    int32_t force_kind, int32_t complex_kind, int32_t n, VariableRecord** arguments);

enum ArrayShapeKind : int32_t {
    SHAPE_VECTOR = 0,
    SHAPE_SQUARE_MATRIX = 1,
    SHAPE_MATRIX = 2,
};
// Checks the variable's shape (message MC_ARGUMENT_SHAPE naming the argument); non-zero
// sizes must match. The sizes found are stored before the check. A one-element array
// passes as a 1 x 1 matrix.
void check_array_shape(VariableRecord* variable, int32_t size_a, int32_t size_b, int32_t kind,
                       const char* argument_name, int32_t* first_size, int32_t* second_size);

// Converts n argument slots to the common type (or each to its own entry of
// types), transposing those whose flag is set. Missing arguments give null,
// count 0 and element size 0; a scalar gives count 1, its value field and
// element size 0. shortest receives the index of the array with the fewest
// elements (0 when all are scalars).
void convert_kernel_arguments(int32_t n, VariableRecord** arguments, const uint8_t* transpose,
                              int32_t common_type, const uint8_t* types,
                              VariableRecord** converted, int32_t* counts, void** data,
                              int32_t* element_sizes, int32_t* shortest);
// Releases (last to first) each converted variable that is not the argument given.
void release_converted_arguments(int32_t n, VariableRecord** arguments, VariableRecord** converted);

// The slot receives the transpose of its variable; the previous one is
// released when it is a temporary other than given and the transpose.
void transpose_argument(VariableRecord** slot, VariableRecord* given);

// A new array temporary (cleared when clear is set, as new_array_temporary);
// returns its data.
void* make_array_data(int32_t type, int32_t dimension_count, const int32_t* dimensions,
                      bool clear, VariableRecord** temporary);
// A new temporary of the type shaped like the variable; returns its data.
void* make_result_like(VariableRecord* variable, int32_t type, VariableRecord** temporary);

// Fills a call record for the user function named by a scalar string.
void prepare_named_function_call(int32_t argument_count, VariableRecord* name, CallRecord* record);

// Signature codes of call_with_signature.
enum CallSignatureCode : uint8_t {
    SIG_INT32_VALUE = 0,     // argument: int32 value. Result: a scalar
    SIG_FLOAT_ADDRESS = 1,   // argument: float*. Output: a scalar stored at a W*
    SIG_DOUBLE_ADDRESS = 2,  // argument: double*
    SIG_INT32_ARRAY = 3,     // argument: count, int32* data
    SIG_WORK_ARRAY = 4,      // argument: count, W* data. Output: count, W* destination
    SIG_SET_COUNT = 5,       // count for the following SIG_COUNTED_ARRAY arguments (no position)
    SIG_COUNTED_ARRAY = 6,   // argument: W* data of the set count
    SIG_INT32_ARRAY_7 = 7,   // as SIG_INT32_ARRAY
    SIG_END_INPUTS = 8,      // the remaining positions are outputs
};
// Calls the user function of current_callback_record. signature: the working
// TypeCode W (32-bit integer, float or double), one code per argument
// position, then the result code (without SIG_END_INPUTS) or one code per
// output. The variable arguments follow the codes in order; a result array
// takes its count as the last variable argument.
void call_with_signature(const uint8_t* signature, void* result, ...);

// Kernel callbacks for functions of one real argument.
float user_function_float(float x);
double user_function_double(double x);
