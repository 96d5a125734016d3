// The math-error word: integer faults that the element kernels record, read
// together with the processor's floating-point status.
#pragma once

#include <cstdint>

#include "core/runtime/system_variables.h"

// Bits of the accumulated math-error status. The integer kernels set
// MATH_ERROR_INTEGER_DIVIDE in math_error_flags; the floating-point bits are
// gathered from the processor's status when the status is read.
enum MathErrorBits : int32_t {
    MATH_ERROR_INTEGER_DIVIDE = 0x01,    // integer division or modulo by zero
    MATH_ERROR_INTEGER_OVERFLOW = 0x02,  // reserved: integer arithmetic wraps silently
    MATH_ERROR_FLOAT_DIVIDE = 0x10,      // floating division by zero
    MATH_ERROR_FLOAT_UNDERFLOW = 0x20,
    MATH_ERROR_FLOAT_OVERFLOW = 0x40,
    MATH_ERROR_FLOAT_INVALID = 0x80,     // invalid operation (a NaN was made)
};

// The common math-error word of the interpreter.
extern int32_t math_error_flags;

// The settings the executor reads (math_check_each_statement and
// math_check_at_end) are kept in system variables' storage
// (core/runtime/system_variables.h).

// Returns the accumulated integer and floating-point math-error bits and
// clears them (the word and the processor's exception flags). With report 1,
// one message is printed for each condition found. mode is accepted for the
// callers' sake and does not change the result.
int32_t check_math_errors(bool report, int32_t mode);

// How math errors are reported by the executor: 0 never, 1 at the end of
// each execution and at breakpoints, 2 after every statement (the settings
// that !EXCEPT holds, which follows the mode).
void set_math_error_trapping(int32_t mode);
// The conditions that check_math_errors reports as messages (all bits by
// default); the conditions outside the mask are still returned and cleared.
void set_math_error_mask(int32_t mask);
extern int32_t math_error_report_mask;
