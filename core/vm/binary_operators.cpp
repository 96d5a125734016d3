// Binary operator dispatch: the operator descriptors, built at compile time
// from the promotion rules below, and apply_binary_operator.
#include "core/vm/binary_operators.h"

#include <array>
#include <cstring>
#include <utility>

#include "core/runtime/conversion.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/instructions.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"

// ---------------------------------------------------------------------------
// Refusal kernels
// ---------------------------------------------------------------------------
template <int32_t Code>
void operator_type_error(const void*, const void*, void*, int32_t, int32_t, int32_t) {
    raise_message(Code, MSG_ERROR);
}
template void operator_type_error<MC_OPERATOR_TYPES>(const void*, const void*, void*, int32_t,
                                                     int32_t, int32_t);
template void operator_type_error<MC_COMPLEX_OPERATION>(const void*, const void*, void*, int32_t,
                                                        int32_t, int32_t);
template void operator_type_error<MC_OPERAND_TYPES>(const void*, const void*, void*, int32_t,
                                                    int32_t, int32_t);
template void operator_type_error<MC_POINTER_OPERAND>(const void*, const void*, void*, int32_t,
                                                      int32_t, int32_t);
template void operator_type_error<MC_OBJECT_OPERAND>(const void*, const void*, void*, int32_t,
                                                     int32_t, int32_t);

namespace {

// ---------------------------------------------------------------------------
// The tables of every descriptor.
//
// Kernel slots (the same layout for every operator):
//   1..7  the kernels of byte, 16-bit, 32-bit, float, double, complex, string
//   8     double complex
//   9     pointer (compared by id), 10 object reference (compared by id)
//   11    refusal MC_OPERAND_TYPES (structures; strings where the operator takes none)
//   12    refusal MC_OPERATOR_TYPES
// A type slot of an operator without a kernel for that type holds a refusal:
// MC_OPERATOR_TYPES for real and integer types, MC_COMPLEX_OPERATION for the complex types, MC_OPERAND_TYPES for
// strings, MC_POINTER_OPERAND for pointers and MC_OBJECT_OPERAND for object references.
//
// Promotion: the computation type of two numbers is the larger type code
// (byte < 16-bit < 32-bit < float < double < complex < double complex, so
// double with complex gives complex); a string in arithmetic counts as a
// float (it is scanned as a number). Strings concatenate with + and compare
// with strings; pointers and object references compare by id with their own
// kind only.
// ---------------------------------------------------------------------------
constexpr int32_t SLOT_DOUBLE_COMPLEX = 8;
constexpr int32_t SLOT_POINTER = 9;
constexpr int32_t SLOT_OBJECT = 10;
constexpr int32_t SLOT_NOT_ACCEPTED = 11;
constexpr int32_t SLOT_NOT_DEFINED = 12;

constexpr int32_t slot_of_type(int32_t type) {
    switch (type) {
    case TYPE_DOUBLE_COMPLEX: return SLOT_DOUBLE_COMPLEX;
    case TYPE_POINTER: return SLOT_POINTER;
    case TYPE_OBJECT: return SLOT_OBJECT;
    default: return type;   // byte .. string
    }
}

constexpr int32_t type_of_slot(int32_t slot) {
    switch (slot) {
    case SLOT_DOUBLE_COMPLEX: return TYPE_DOUBLE_COMPLEX;
    case SLOT_POINTER: return TYPE_POINTER;
    case SLOT_OBJECT: return TYPE_OBJECT;
    case SLOT_NOT_ACCEPTED:
    case SLOT_NOT_DEFINED: return TYPE_UNDEFINED;
    default: return slot;
    }
}

constexpr bool is_complex_type(int32_t t) { return t == TYPE_COMPLEX || t == TYPE_DOUBLE_COMPLEX; }

struct PairRule {
    uint8_t result;
    uint8_t slot;
    uint8_t left;    // conversion of the left operand, 0 for none
    uint8_t right;
};

constexpr uint8_t conversion(int32_t from, int32_t to) {
    return static_cast<uint8_t>(from == to ? 0 : to);
}

constexpr PairRule refused(int32_t slot) {
    return PairRule{TYPE_BYTE, static_cast<uint8_t>(slot), 0, 0};
}

constexpr PairRule computed(int32_t op, int32_t type, int32_t left, int32_t right) {
    bool comparison = op >= OPERATOR_EQ && op <= OPERATOR_GT;
    return PairRule{static_cast<uint8_t>(comparison ? TYPE_BYTE : type),
                    static_cast<uint8_t>(slot_of_type(type)), conversion(left, type),
                    conversion(right, type)};
}

constexpr int32_t larger_type(int32_t a, int32_t b) { return a > b ? a : b; }

constexpr PairRule pair_rule(int32_t op, int32_t left, int32_t right) {
    const bool equality = op == OPERATOR_EQ || op == OPERATOR_NE;
    if (left == TYPE_STRUCTURE || right == TYPE_STRUCTURE) return refused(SLOT_NOT_ACCEPTED);

    // Pointers, then object references: compared by id with their own kind;
    // a mixed pair converts the other operand, which refuses.
    if (left == TYPE_POINTER || right == TYPE_POINTER) {
        if (!equality) return refused(SLOT_POINTER);
        return computed(op, TYPE_POINTER, left, right);
    }
    if (left == TYPE_OBJECT || right == TYPE_OBJECT) {
        if (!equality) return refused(SLOT_OBJECT);
        return computed(op, TYPE_OBJECT, left, right);
    }

    // Strings.
    if (left == TYPE_STRING || right == TYPE_STRING) {
        if (op == OPERATOR_ADD) return computed(op, TYPE_STRING, left, right);
        if (op == OPERATOR_XOR) return refused(TYPE_STRING);
        if (op >= OPERATOR_EQ && left == TYPE_STRING && right == TYPE_STRING)
            return computed(op, TYPE_STRING, left, right);
    }
    const int32_t l = left == TYPE_STRING ? TYPE_FLOAT : left;
    const int32_t r = right == TYPE_STRING ? TYPE_FLOAT : right;

    if (op == OPERATOR_POWER_INTEGER) {
        // The exponent is always a 32-bit integer; integer bases widen to
        // the wider integer of the pair.
        int32_t base = r <= TYPE_INT32 ? larger_type(l, r) : l;
        PairRule rule = computed(op, base, left, base);
        rule.right = conversion(right, TYPE_INT32);
        return rule;
    }

    int32_t type = larger_type(l, r);
    if (op == OPERATOR_POWER_REAL && type < TYPE_FLOAT) type = TYPE_FLOAT;
    if (!has_element_kernel(op, type)) return refused(slot_of_type(type));
    return computed(op, type, left, right);
}

using PairTable = std::array<uint8_t, OPERATOR_PAIR_COUNT>;

template <int32_t Op> struct DescriptorTables {
    static constexpr PairTable build(int32_t field) {
        PairTable table{};
        for (int32_t right = 1; right <= 11; ++right) {
            for (int32_t left = 1; left <= 11; ++left) {
                PairRule rule = pair_rule(Op, left, right);
                uint8_t value = field == 0 ? rule.result
                                : field == 1 ? rule.slot
                                : field == 2 ? rule.left
                                             : rule.right;
                table[static_cast<size_t>(operator_pair_index(left, right))] = value;
            }
        }
        return table;
    }
    static constexpr PairTable result_types = build(0);
    static constexpr PairTable kernel_slots = build(1);
    static constexpr PairTable left_conversions = build(2);
    static constexpr PairTable right_conversions = build(3);
};

template <int32_t Op, int32_t Slot> constexpr ElementKernel slot_kernel() {
    constexpr int32_t type = type_of_slot(Slot);
    if constexpr (Slot == SLOT_NOT_ACCEPTED) return operator_type_error<MC_OPERAND_TYPES>;
    else if constexpr (Slot == SLOT_NOT_DEFINED) return operator_type_error<MC_OPERATOR_TYPES>;
    else if constexpr (has_element_kernel(Op, type)) return element_kernel<Op, type>;
    else if constexpr (type == TYPE_POINTER) return operator_type_error<MC_POINTER_OPERAND>;
    else if constexpr (type == TYPE_OBJECT) return operator_type_error<MC_OBJECT_OPERAND>;
    else if constexpr (type == TYPE_STRING) return operator_type_error<MC_OPERAND_TYPES>;
    else if constexpr (is_complex_type(type)) return operator_type_error<MC_COMPLEX_OPERATION>;
    else return operator_type_error<MC_OPERATOR_TYPES>;
}

template <int32_t Op, size_t... S>
constexpr OperatorDescriptor make_descriptor(std::index_sequence<S...>) {
    using Tables = DescriptorTables<Op>;
    return OperatorDescriptor{Tables::result_types.data(), Tables::kernel_slots.data(),
                              Tables::left_conversions.data(), Tables::right_conversions.data(),
                              {slot_kernel<Op, static_cast<int32_t>(S) + 1>()...}};
}

template <int32_t Op> constexpr OperatorDescriptor make_descriptor() {
    return make_descriptor<Op>(std::make_index_sequence<OPERATOR_KERNEL_SLOTS>{});
}

template <size_t... I>
constexpr std::array<OperatorDescriptor, OPERATOR_COUNT> make_descriptors(std::index_sequence<I...>) {
    return {make_descriptor<static_cast<int32_t>(I)>()...};
}

constexpr std::array<OperatorDescriptor, OPERATOR_COUNT> descriptor_array =
    make_descriptors(std::make_index_sequence<OPERATOR_COUNT>{});

// Compile-time checks of the promotion rules against the executor's inline
// path: two plain numbers give the larger type code, comparisons bytes.
constexpr bool inline_pairs_agree() {
    constexpr int32_t numbers[] = {TYPE_BYTE, TYPE_INT16, TYPE_INT32, TYPE_FLOAT,
                                   TYPE_DOUBLE, TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX};
    constexpr int32_t ops[] = {OPERATOR_ADD, OPERATOR_SUBTRACT, OPERATOR_MULTIPLY, OPERATOR_DIVIDE,
                               OPERATOR_EQ, OPERATOR_NE};
    for (int32_t op : ops)
        for (int32_t l : numbers)
            for (int32_t r : numbers) {
                PairRule rule = pair_rule(op, l, r);
                int32_t expected = op >= OPERATOR_EQ ? TYPE_BYTE : larger_type(l, r);
                if (rule.result != expected) return false;
            }
    return true;
}
static_assert(inline_pairs_agree());

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

// Room for one element of any type.
struct ScalarBuffer {
    alignas(16) unsigned char bytes[16];
};

bool is_refusal(ElementKernel kernel) {
    return kernel == operator_type_error<MC_OPERATOR_TYPES> ||
           kernel == operator_type_error<MC_COMPLEX_OPERATION> ||
           kernel == operator_type_error<MC_OPERAND_TYPES> ||
           kernel == operator_type_error<MC_POINTER_OPERAND> ||
           kernel == operator_type_error<MC_OBJECT_OPERAND>;
}

ArrayDescriptor* descriptor_of(const VariableRecord* v) { return v->value.array.descriptor; }

bool described(const VariableRecord* v) { return (v->flags & VAR_DESCRIBED) != 0; }

// File-associated and structure operands are refused before anything else.
void check_operand_usable(VariableRecord* v) {
    if (v->flags & (VAR_FILE_ASSOCIATED | VAR_STRUCTURE)) check_variable_usable(v);
}

void write_trailing_guard(ArrayDescriptor* d) {
    uint32_t guard = ARRAY_GUARD;
    int32_t offset = (d->data_bytes + 3) & ~3;
    std::memcpy(static_cast<char*>(d->data) + offset, &guard, sizeof guard);
}

// Converts an array operand to the type the kernel wants: in place when it
// is a temporary whose elements are at least as wide, else into a new
// temporary, which then stands for the operand (the old one is released
// when it was a temporary).
VariableRecord* convert_array_operand(VariableRecord* operand, int32_t type) {
    ArrayDescriptor* d = descriptor_of(operand);
    const int32_t new_size = type_element_sizes[type];
    const bool owned = !(d->array_flags & ARRAY_FOREIGN_DATA);
    if (is_temporary(operand) && operand->type != TYPE_STRING && type != TYPE_STRING &&
        type_element_sizes[operand->type] >= new_size) {
        convert_elements(d->data, d->data, d->element_count, operand->type, type);
        // The byte count follows the elements so that copies of the value
        // take exactly its elements; the trailing guard moves with it.
        d->element_size = new_size;
        d->data_bytes = d->element_count * new_size;
        if (owned) write_trailing_guard(d);
        operand->type = static_cast<uint8_t>(type);
        return operand;
    }
    VariableRecord* converted = new_temporary();
    converted->type = static_cast<uint8_t>(type);
    ArrayDescriptor* c = create_array(d->dimension_count, d->dimensions, converted, new_size);
    if (type == TYPE_STRING) std::memset(c->data, 0, static_cast<size_t>(c->data_bytes));
    convert_elements(d->data, c->data, d->element_count, operand->type, type);
    release_if_temporary(operand);
    return converted;
}

// The scalar buffers of one operation; string texts made by a conversion
// into them are freed when the operation ends, however it ends.
struct ScalarConversions {
    ScalarBuffer left;    // written by the conversion before any use
    ScalarBuffer right;
    bool left_string = false;
    bool right_string = false;

    void free_strings() {
        if (left_string) string_free(reinterpret_cast<StringDescriptor*>(left.bytes), 1);
        if (right_string) string_free(reinterpret_cast<StringDescriptor*>(right.bytes), 1);
        left_string = right_string = false;
    }
};

const void* convert_scalar(VariableRecord* operand, int32_t type, ScalarBuffer* buffer, bool* string) {
    if (type == TYPE_UNDEFINED) return &operand->value;
    convert_elements(&operand->value, buffer->bytes, 1, operand->type, type);
    *string = type == TYPE_STRING;
    return buffer->bytes;
}

void release_operands(VariableRecord* left, VariableRecord* right) {
    release_if_temporary(left);
    release_if_temporary(right, left);
}

// Runs the kernel where a scalar conversion made a string, freeing the
// string on every way out.
void run_with_strings(ElementKernel kernel, const void* l, const void* r, void* out, int32_t n,
                      int32_t la, int32_t ra, ScalarConversions* scalars) {
    RecoveryScope scope("binary operator");
    ScopeGuard free_strings([&] { scalars->free_strings(); });
    kernel(l, r, out, n, la, ra);
}

}  // namespace

const OperatorDescriptor operator_descriptors[OPERATOR_COUNT] = {
    descriptor_array[0],  descriptor_array[1],  descriptor_array[2],  descriptor_array[3],
    descriptor_array[4],  descriptor_array[5],  descriptor_array[6],  descriptor_array[7],
    descriptor_array[8],  descriptor_array[9],  descriptor_array[10], descriptor_array[11],
    descriptor_array[12], descriptor_array[13], descriptor_array[14], descriptor_array[15],
    descriptor_array[16], descriptor_array[17],
};

const OperatorDescriptor* operator_for_opcode(int32_t opcode, int32_t right_type) {
    switch (opcode) {
    case OP_ADD: return &operator_descriptors[OPERATOR_ADD];
    case OP_SUBTRACT: return &operator_descriptors[OPERATOR_SUBTRACT];
    case OP_MULTIPLY: return &operator_descriptors[OPERATOR_MULTIPLY];
    case OP_DIVIDE: return &operator_descriptors[OPERATOR_DIVIDE];
    case OP_MINIMUM: return &operator_descriptors[OPERATOR_MINIMUM];
    case OP_MAXIMUM: return &operator_descriptors[OPERATOR_MAXIMUM];
    case OP_POWER:
        return &operator_descriptors[right_type <= TYPE_INT32 ? OPERATOR_POWER_INTEGER
                                                              : OPERATOR_POWER_REAL];
    case OP_MODULO: return &operator_descriptors[OPERATOR_MODULO];
    case OP_AND: return &operator_descriptors[OPERATOR_AND];
    case OP_OR: return &operator_descriptors[OPERATOR_OR];
    case OP_XOR: return &operator_descriptors[OPERATOR_XOR];
    case OP_EQ: return &operator_descriptors[OPERATOR_EQ];
    case OP_NE: return &operator_descriptors[OPERATOR_NE];
    case OP_LE: return &operator_descriptors[OPERATOR_LE];
    case OP_LT: return &operator_descriptors[OPERATOR_LT];
    case OP_GE: return &operator_descriptors[OPERATOR_GE];
    case OP_GT: return &operator_descriptors[OPERATOR_GT];
    default: return nullptr;
    }
}

VariableRecord* apply_binary_operator(const OperatorDescriptor* descriptor, VariableRecord* left,
                                      VariableRecord* right) {
    if (left->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, left, MSG_ERROR);
    if (right->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, right, MSG_ERROR);
    if (left->type >= TYPE_COUNT || right->type >= TYPE_COUNT)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "binary operator: bad type code");

    const int32_t index = operator_pair_index(left->type, right->type);
    const int32_t result_type = descriptor->result_types[index];
    const ElementKernel kernel = descriptor->kernels[descriptor->kernel_slots[index] - 1];
    const int32_t left_conversion = descriptor->left_conversions[index];
    const int32_t right_conversion = descriptor->right_conversions[index];

    VariableRecord* result = new_temporary();
    result->type = static_cast<uint8_t>(result_type);
    if (result_type == TYPE_STRING) {
        result->flags |= VAR_DYNAMIC;
        result->value.string = StringDescriptor{0, 0, nullptr};
    }

    ScalarConversions scalars;
    bool left_array = described(left);
    bool right_array = described(right);

    // Two scalars: one kernel step into the result's value field.
    if (!left_array && !right_array) {
        const void* l = convert_scalar(left, left_conversion, &scalars.left, &scalars.left_string);
        const void* r;
        if (scalars.left_string) {
            try {
                RecoveryScope scope("binary operator");
                r = convert_scalar(right, right_conversion, &scalars.right, &scalars.right_string);
            } catch (UnwindSignal&) {
                scalars.free_strings();
                throw;
            }
        } else {
            r = convert_scalar(right, right_conversion, &scalars.right, &scalars.right_string);
        }
        if (scalars.left_string || scalars.right_string || result_type == TYPE_STRING)
            run_with_strings(kernel, l, r, &result->value, 1, 0, 0, &scalars);
        else
            kernel(l, r, &result->value, 1, 0, 0);
        release_operands(left, right);
        return result;
    }

    // Usability first: no conversion runs for a refused operand.
    if (left_array) check_operand_usable(left);
    if (right_array) check_operand_usable(right);
    if (is_refusal(kernel)) kernel(nullptr, nullptr, nullptr, 0, 0, 0);

    // Operands converted to the kernel's types.
    const void* l;
    if (left_array) {
        if (left_conversion != 0) left = convert_array_operand(left, left_conversion);
        l = descriptor_of(left)->data;
    } else {
        l = convert_scalar(left, left_conversion, &scalars.left, &scalars.left_string);
    }
    // From here a text made for a scalar operand is freed however the
    // operation ends.
    {
        ScopeGuard free_strings([&] { scalars.free_strings(); });
        RecoveryScope scope("binary operator");
        const void* r;
        if (right_array) {
            if (right_conversion != 0) right = convert_array_operand(right, right_conversion);
            r = descriptor_of(right)->data;
        } else {
            r = convert_scalar(right, right_conversion, &scalars.right, &scalars.right_string);
        }

        // The shape source: the array with fewer elements (the left on a
        // tie), or the one array.
        VariableRecord* shape;
        if (left_array && right_array)
            shape = descriptor_of(right)->element_count < descriptor_of(left)->element_count ? right
                                                                                             : left;
        else
            shape = left_array ? left : right;
        ArrayDescriptor* shape_descriptor = descriptor_of(shape);
        const int32_t n = shape_descriptor->element_count;

        // The result's storage: a temporary operand's array of the right
        // element size and length, else a new array.
        const int32_t result_size = type_element_sizes[result_type];
        VariableRecord* reused = nullptr;
        if (result_type != TYPE_STRING) {
            auto fits = [&](VariableRecord* v, bool array) {
                return array && is_temporary(v) && descriptor_of(v)->element_size == result_size &&
                       descriptor_of(v)->element_count == n;
            };
            if (fits(right, right_array)) reused = right;
            else if (fits(left, left_array)) reused = left;
        }
        void* out;
        if (reused != nullptr) {
            ArrayDescriptor* d = descriptor_of(reused);
            if (d != shape_descriptor) {
                d->dimension_count = shape_descriptor->dimension_count;
                std::memcpy(d->dimensions, shape_descriptor->dimensions, sizeof d->dimensions);
            }
            result->value.array.descriptor = d;
            result->value.array.structure = nullptr;
            result->flags |= VAR_ARRAY | VAR_DYNAMIC;
            reused->flags &= static_cast<uint8_t>(~(VAR_ARRAY | VAR_DYNAMIC));
            out = d->data;
        } else {
            ArrayDescriptor* d = create_array(shape_descriptor->dimension_count,
                                              shape_descriptor->dimensions, result, result_size);
            if (result_type == TYPE_STRING)
                std::memset(d->data, 0, static_cast<size_t>(d->data_bytes));
            out = d->data;
        }

        kernel(l, r, out, n, left_array, right_array);
    }
    release_operands(left, right);
    return result;
}
