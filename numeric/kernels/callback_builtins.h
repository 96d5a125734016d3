// What the numeric builtins that work in float or double share: the working
// type table, the codes of a callback signature for the working type, and
// the conversions of their arguments into held temporaries.
#pragma once

#include <cstdint>

#include "include/builtin_api.h"
#include "numeric/kernels/callback_scope.h"
#include "numeric/kernels/kernel_vectors.h"

// result_type's table of the two working types.
constexpr uint8_t float_or_double[12] = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};

template <typename T> constexpr uint8_t work_type() { return sizeof(T) == 8 ? TYPE_DOUBLE : TYPE_FLOAT; }
template <typename T> constexpr uint8_t scalar_code() { return sizeof(T) == 8 ? SIG_DOUBLE_ADDRESS : SIG_FLOAT_ADDRESS; }

// A fresh array temporary of the type holding the value's elements, for a
// kernel that changes its input.
inline VariableRecord* fresh_copy(VariableRecord* value, int32_t type, TemporaryGuard& temps) {
    ElementView in = element_view(value, true);
    int32_t n = in.count;
    VariableRecord* t = temps.hold(new_array_temporary(type, 1, &n, false));
    convert_elements(in.data, element_data_of(t), n, in.type, type);
    return t;
}

// The elements of a variable of the working type as a 1-based kernel vector.
template <typename T> KernelVector<T> vector_of(VariableRecord* v) {
    return kernel_vector_view<T>(static_cast<T*>(element_data_of(v)), 1, element_count_of(v));
}
