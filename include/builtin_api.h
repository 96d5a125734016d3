// The builtin API: the one header a builtin family includes. It gathers the
// core's services for builtins: taking positional and keyword arguments,
// the truth of values, type conversion, element views, temporaries, raising
// messages, clean-up on unwind and calls back into user routines.
//
// A builtin taking an array and a keyword:
//
//     int32_t scale_given = 0;
//     double scale_value = 1;
//     KeywordDescriptor scale_keywords[] = {
//         {"SCALE", TYPE_DOUBLE, 1, 0, &scale_given, &scale_value},
//         {nullptr, 0, 0, 0, nullptr, nullptr},
//     };
//     VariableRecord* scaled_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
//         scale_given = 0;
//         VariableRecord* positional[MAX_CALL_ARGUMENTS];
//         ArgumentRecord record{argc, argv, keywords, scale_keywords, positional, 1};
//         if (process_arguments(&record) != 1) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
//         VariableRecord* values = convert_to_type(positional[0], TYPE_DOUBLE);
//         ScopeGuard release([&] { release_if_temporary(values, positional[0]); });
//         ElementView in = element_view(values, true);
//         VariableRecord* result = in.is_array ? new_array_temporary(TYPE_DOUBLE, 1, &in.count, false)
//                                              : new_double_temporary(0);
//         ElementView out = element_view(result, true);
//         for (int32_t i = 0; i < in.count; ++i) out.at<double>(i) = in.at<double>(i) * scale_value;
//         return result;
//     }
//
// Keyword targets live in static storage; a builtin that calls user code
// copies them to locals first, since the user code may call it again.
#pragma once

#include "include/builtin.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"
#include "include/types.h"

// Positional and keyword arguments (process_arguments, ArgumentRecord,
// KeywordDescriptor, keyword flags), the per-call clean-up stack, and two of
// the truth rules: condition_is_true (conditions of statements: odd
// integers, non-zero reals, non-empty strings) and is_true (non-zero).
#include "core/vm/arguments.h"

// The third truth rule: value_is_true, the result of an object's creation method.
#include "core/runtime/objects.h"

// Type conversion: convert_to_type, convert_elements, scalar_as_int32,
// scalar_as_double, real_to_int32 (the one real-to-integer rule).
#include "core/runtime/conversion.h"

// Temporaries: new_temporary, release_temporary, release_if_temporary,
// scratch_array.
#include "core/runtime/temporaries.h"

// Values: new_scalar_temporary, new_int32_temporary, new_double_temporary,
// new_array_temporary, element_view and ElementView, get_elements,
// create_array, set_scalar, copy_variable, free_variable_value, and the
// type checks of arguments.
#include "core/runtime/variables.h"

// Strings held by values: new_string_temporary, string_own_copy, string_free.
#include "core/runtime/strings.h"

// Names of variables in messages (variable_display_name), memory blocks.
#include "core/runtime/display_names.h"
#include "core/runtime/memory.h"

// Calls of user routines from native code: CallRecord, call_user_routine.
#include "core/vm/frames.h"

// The numeric builtins: KernelArgumentSpec tables, working types, result
// arrays, user-function callbacks; the math-error check around kernels.
#include "core/vm/kernel_arguments.h"
#include "core/vm/math_errors.h"

// ---------------------------------------------------------------------------
// Temporaries a builtin holds while it works, and the common refusals
// ---------------------------------------------------------------------------

// Owns temporaries until they are handed on: every temporary still held when
// the guard goes out of scope (a message unwinding, or the builtin's own
// clean-up) is released. A result is taken back with keep() before it is
// returned.
class TemporaryGuard {
public:
    TemporaryGuard() = default;
    ~TemporaryGuard() {
        for (int32_t i = count_ - 1; i >= 0; --i)
            if (held_[i] != nullptr) release_temporary(held_[i]);
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;

    // Holds the temporary (a named variable or null is ignored); returns it.
    VariableRecord* hold(VariableRecord* v) {
        if (v == nullptr || !is_temporary(v)) return v;
        for (int32_t i = 0; i < count_; ++i)
            if (held_[i] == v) return v;
        if (count_ == CAPACITY) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "temporary guard is full");
        held_[count_++] = v;
        return v;
    }
    // Stops holding it (it is returned or has moved on); returns it.
    VariableRecord* keep(VariableRecord* v) {
        for (int32_t i = 0; i < count_; ++i)
            if (held_[i] == v) held_[i] = nullptr;
        return v;
    }
    // Releases it now when it is held.
    void release(VariableRecord* v) {
        for (int32_t i = 0; i < count_; ++i)
            if (held_[i] == v) {
                held_[i] = nullptr;
                release_temporary(v);
                return;
            }
    }
    // A fresh temporary, held.
    VariableRecord* fresh() { return hold(new_temporary()); }
    // The value converted to the type; a new temporary the conversion made
    // is held, the value itself never is (an argument stays its caller's).
    VariableRecord* convert(VariableRecord* value, int32_t type) {
        VariableRecord* c = convert_to_type(value, type);
        if (c != value) hold(c);
        return c;
    }
    // A scratch block of count elements of size bytes, held; its data.
    void* scratch(int64_t count, int32_t size) {
        if (count < 1) count = 1;
        if (count * size > INT32_MAX)
            raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, "scratch memory");
        VariableRecord* t = fresh();
        t->type = TYPE_BYTE;
        int32_t n = static_cast<int32_t>(count);
        return create_array(1, &n, t, size)->data;
    }

private:
    static constexpr int32_t CAPACITY = 16;
    VariableRecord* held_[CAPACITY] = {};
    int32_t count_ = 0;
};

// The dimensions of an array value (or none for a scalar).
inline const ArrayDescriptor* array_of(const VariableRecord* v) {
    return is_array(v) ? v->value.array.descriptor : nullptr;
}

// MC_MUST_BE_STRING unless the value is a string, MC_MUST_BE_SCALAR unless
// it is a scalar.
inline void require_scalar_string(VariableRecord* v) {
    if (v->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, v, MSG_ERROR);
    if (v->flags & VAR_ARRAY) raise_error_var(MC_MUST_BE_SCALAR, v, MSG_ERROR);
}

// MC_MUST_BE_ARRAY unless the value is an array.
inline void require_array(VariableRecord* v) {
    if (!is_array(v)) raise_message_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
}

// The refusals of a value used as numbers: file-associated values and the
// types numeric operations refuse; strings are MC_STRING_REFUSED.
inline void require_numbers(VariableRecord* v) {
    if (v->type >= TYPE_COUNT) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "bad type code");
    if ((v->flags & VAR_FILE_ASSOCIATED) || numeric_refusal_codes[v->type] != 0) check_variable_usable(v);
    if (v->type == TYPE_STRING) raise_message_var(MC_STRING_REFUSED, v, MSG_ERROR);
}
