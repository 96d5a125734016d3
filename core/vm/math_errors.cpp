// The math-error word and its reading together with the processor's
// floating-point status.
#include "core/vm/math_errors.h"

#include <cfenv>

#include "core/runtime/messages.h"
#include "core/runtime/system_variables.h"

// Fault bits gather here until check_math_errors takes them and zeroes the word; the
// floating-point conditions stay in the processor's status until that same call.
int32_t math_error_flags = 0;
// -1 has every bit set, so no condition is masked until set_math_error_mask narrows it.
int32_t math_error_report_mask = -1;

namespace {

struct MathErrorReport {
    int32_t bit;
    const char* text;
};

// Messages come out in the order of these rows when several bits are found together.
constexpr MathErrorReport math_error_reports[] = {
    {MATH_ERROR_INTEGER_DIVIDE, "Program caused arithmetic error: Integer divide by 0"},
    {MATH_ERROR_INTEGER_OVERFLOW, "Program caused arithmetic error: Integer overflow"},
    {MATH_ERROR_FLOAT_DIVIDE, "Program caused arithmetic error: Floating divide by 0"},
    {MATH_ERROR_FLOAT_UNDERFLOW, "Program caused arithmetic error: Floating underflow"},
    {MATH_ERROR_FLOAT_OVERFLOW, "Program caused arithmetic error: Floating overflow"},
    {MATH_ERROR_FLOAT_INVALID, "Program caused arithmetic error: Floating illegal operand"},
};

int32_t floating_status_bits() {
    // The inexact exception is not asked for, since ordinary rounding raises it.
    int raised = std::fetestexcept(FE_DIVBYZERO | FE_UNDERFLOW | FE_OVERFLOW | FE_INVALID);
    int32_t result = 0;
    if (raised & FE_DIVBYZERO) result |= MATH_ERROR_FLOAT_DIVIDE;
    if (raised & FE_UNDERFLOW) result |= MATH_ERROR_FLOAT_UNDERFLOW;
    if (raised & FE_OVERFLOW) result |= MATH_ERROR_FLOAT_OVERFLOW;
    if (raised & FE_INVALID) result |= MATH_ERROR_FLOAT_INVALID;
    return result;
}

}  // namespace

int32_t check_math_errors(bool report, int32_t /*mode*/) {
    int32_t found = math_error_flags | floating_status_bits();
    math_error_flags = 0;
    // Both sources are emptied before a message is raised, so the next call does not find the same
    // faults again.
    std::feclearexcept(FE_ALL_EXCEPT);
    if (report && found != 0) {
        // With found 0x11 and a mask of 0x10, the floating divide message alone is printed, yet
        // 0x11 is returned.
        for (const MathErrorReport& entry : math_error_reports)
            if (found & entry.bit & math_error_report_mask) raise_message(MC_TEXT_ONLY, MSG_CONTINUE, entry.text);
    }
    return found;
}

void set_math_error_trapping(int32_t mode) {
    // Modes outside the range are clamped: -3 becomes 0 and 7 becomes 2.
    if (mode < 0) mode = 0;
    if (mode > 2) mode = 2;
    math_report_setting = static_cast<int16_t>(mode);
    // Mode 2 turns on both checks, mode 1 the one at the end, mode 0 neither.
    math_check_at_end = mode >= 1 ? 1 : 0;
    math_check_each_statement = mode >= 2 ? 1 : 0;
}

void set_math_error_mask(int32_t mask) { math_error_report_mask = mask; }
