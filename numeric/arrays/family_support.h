// What the array families share beyond the builtin API (whose
// TemporaryGuard and argument refusals they use).
#pragma once

#include <cstdint>

#include "include/builtin_api.h"
#include "include/message_codes.h"
#include "include/types.h"

// The dimensions of an array value (or none for a scalar).
inline const ArrayDescriptor* array_of(const VariableRecord* v) {
    return is_array(v) ? v->value.array.descriptor : nullptr;
}
