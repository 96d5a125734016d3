// Binary operator dispatch: the static operator descriptors and
// apply_binary_operator, which settles the result type, converts the
// operands, finds or reuses the result storage and runs one element kernel.
#pragma once

#include <cstdint>

#include "core/vm/binary_kernels.h"
#include "include/types.h"

constexpr int32_t OPERATOR_PAIR_COUNT = 121;   // (left type TYPE_BYTE..TYPE_OBJECT) x (right type TYPE_BYTE..TYPE_OBJECT)
constexpr int32_t OPERATOR_KERNEL_SLOTS = 12;

// One binary operator. Each table is indexed by the pair of operand types L
// and R (both 1 .. 11) at (R - 1) * 11 + (L - 1).
struct OperatorDescriptor {
    const uint8_t* result_types;       // TypeCode of the result
    const uint8_t* kernel_slots;       // 1 .. 12: the slot whose kernel computes the pair
    const uint8_t* left_conversions;   // TypeCode the left operand is converted to, 0 for none
    const uint8_t* right_conversions;  // the same for the right operand
    ElementKernel kernels[OPERATOR_KERNEL_SLOTS];
};

constexpr int32_t operator_pair_index(int32_t left_type, int32_t right_type) {
    return (right_type - 1) * 11 + (left_type - 1);
}

// The descriptors, indexed by OperatorIndex.
extern const OperatorDescriptor operator_descriptors[OPERATOR_COUNT];

// The descriptor of a binary opcode (OP_ADD .. OP_GT); the power operator is
// chosen by the right operand's type (32-bit integer or narrower: integer
// exponent). Null for any other opcode.
const OperatorDescriptor* operator_for_opcode(int32_t opcode, int32_t right_type);

// Evaluates left op right and returns a new temporary holding the result.
// Operands that are temporaries are consumed (released before the return;
// the result may have taken over the storage of one of them); named
// variables are never changed.
VariableRecord* apply_binary_operator(const OperatorDescriptor* descriptor, VariableRecord* left,
                                      VariableRecord* right);

// The refusal kernels: each ignores its arguments and raises its message
// (MC_OPERATOR_TYPES, MC_COMPLEX_OPERATION, MC_OPERAND_TYPES, MC_POINTER_OPERAND or MC_OBJECT_OPERAND) with the unwind action.
template <int32_t Code>
void operator_type_error(const void* left, const void* right, void* result, int32_t n,
                         int32_t left_is_array, int32_t right_is_array);
