// The array constructor: scalars and arrays joined along one dimension.
#include "core/vm/concatenation.h"

#include <cstring>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

namespace {

const char* const STRUCTURE_MISMATCH_TEXT = "the structure of the first element";

const char* operand_data(const VariableRecord* v) {
    return is_array(v) ? static_cast<const char*>(v->value.array.descriptor->data)
                       : reinterpret_cast<const char*>(&v->value);
}

// The operand's dimensions with 1s beyond its dimension count.
void operand_dimensions(const VariableRecord* v, int64_t* dimensions) {
    for (int32_t k = 0; k < MAX_DIMENSIONS; ++k) dimensions[k] = 1;
    if (!is_array(v)) return;
    const ArrayDescriptor* d = v->value.array.descriptor;
    for (int32_t k = 0; k < d->dimension_count; ++k) dimensions[k] = d->dimensions[k];
}

int32_t operand_dimension_count(const VariableRecord* v) {
    return is_array(v) ? v->value.array.descriptor->dimension_count : 0;
}

// Copies n string descriptors giving each its own text; when that fails the
// ones not reached are left empty.
void copy_strings(StringDescriptor* destination, const StringDescriptor* source, int32_t n) {
    std::memcpy(static_cast<void*>(destination), source, static_cast<size_t>(n) * sizeof(StringDescriptor));
    int32_t i = 0;
    try {
        RecoveryScope scope("concatenate_arrays");
        for (; i < n; ++i) string_own_copy(&destination[i], 1);
    } catch (UnwindSignal&) {
        for (int32_t j = i + 1; j < n; ++j) destination[j] = StringDescriptor{0, 0, nullptr};
        throw;
    }
}

}  // namespace

// Rows: the operand's type; columns: the type joined so far. Numbers combine
// by their code (as the arithmetic operators do), and strings, pointers,
// object references and structures win over numbers in that order; mixing
// pointers or object references with other types then makes the element
// conversion refuse the others.
const uint8_t concatenation_result_types[TYPE_COUNT][TYPE_COUNT] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {4, 4, 4, 4, 4, 5, 6, 7, 8, 9, 10, 11},
    {5, 5, 5, 5, 5, 5, 6, 7, 8, 9, 10, 11},
    {6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10, 11},
    {7, 7, 7, 7, 7, 7, 7, 7, 8, 7, 10, 11},
    {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
    {9, 9, 9, 9, 9, 9, 9, 7, 8, 9, 10, 11},
    {10, 10, 10, 10, 10, 10, 10, 10, 8, 10, 10, 11},
    {11, 11, 11, 11, 11, 11, 11, 11, 8, 11, 11, 11},
};

VariableRecord* concatenate_arrays(int32_t operand_count, VariableRecord** operands,
                                   int32_t dimension) {
    int32_t m = operand_count;
    int32_t k = dimension;
    if (m < 1 || k < 0) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "concatenation without operands");
    if (k >= MAX_DIMENSIONS) raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);

    // 1. Every operand is defined and not file-associated.
    for (int32_t i = 0; i < m; ++i) {
        if (operands[i]->type == TYPE_UNDEFINED)
            raise_message_var(MC_UNDEFINED_VARIABLE, operands[i], MSG_ERROR);
        if (operands[i]->flags & VAR_FILE_ASSOCIATED)
            raise_message_var(MC_FILE_ASSOCIATED_REFUSED, operands[i], MSG_ERROR);
    }

    // 2. The result type.
    VariableRecord* first = operands[0];
    int32_t type = first->type;
    for (int32_t i = 0; i < m; ++i) {
        int32_t t = operands[i]->type;
        type = t == TYPE_STRUCTURE ? int32_t{TYPE_STRUCTURE} : int32_t{concatenation_result_types[t][type]};
    }

    // 3. Shapes: every dimension but the joined one must be the first operand's.
    int64_t first_dimensions[MAX_DIMENSIONS];
    operand_dimensions(first, first_dimensions);
    int32_t dimension_count = k + 1;
    int64_t joined = 0;
    std::vector<int64_t> extents(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) {
        int64_t d[MAX_DIMENSIONS];
        operand_dimensions(operands[i], d);
        for (int32_t j = 0; j < MAX_DIMENSIONS; ++j)
            if (j != k && d[j] != first_dimensions[j])
                raise_message_var(MC_CONCATENATION_DIMENSIONS, operands[i], MSG_ERROR);
        extents[static_cast<size_t>(i)] = d[k];
        joined += d[k];
        if (operand_dimension_count(operands[i]) > dimension_count)
            dimension_count = operand_dimension_count(operands[i]);
    }

    // 4. Structures join only structures of one definition.
    StructureDefinition* definition = nullptr;
    if (first->type == TYPE_STRUCTURE) {
        definition = first->value.array.structure;
        for (int32_t i = 1; i < m; ++i) {
            VariableRecord* v = operands[i];
            if (v->type != TYPE_STRUCTURE) raise_message_var(MC_MUST_BE_STRUCTURE, v, MSG_ERROR);
            if (v->value.array.structure != definition)
                raise_message(MC_STRUCTURE_MISMATCH, MSG_ERROR, variable_display_name(v),
                              STRUCTURE_MISMATCH_TEXT);
        }
    } else {
        for (int32_t i = 1; i < m; ++i)
            if (operands[i]->type == TYPE_STRUCTURE)
                check_variable_type(operands[i], type_bit(TYPE_STRUCTURE), 0, 0, 0);
    }

    // 5. The result array.
    int32_t dimensions[MAX_DIMENSIONS];
    for (int32_t j = 0; j < dimension_count; ++j) {
        int64_t value = j == k ? joined : first_dimensions[j];
        if (value > INT32_MAX) raise_message(MC_COUNT_OVERFLOW, MSG_ERROR);
        dimensions[j] = static_cast<int32_t>(value);
    }
    int32_t element_size =
        type == TYPE_STRUCTURE ? definition->element_length : type_element_sizes[type];
    VariableRecord* result = new_temporary();
    result->type = static_cast<uint8_t>(type);
    ArrayDescriptor* array = create_array(dimension_count, dimensions, result, element_size);
    char* destination = static_cast<char*>(array->data);
    if (type == TYPE_STRUCTURE) {
        result->flags |= VAR_STRUCTURE;
        result->value.array.structure = definition;
        definition->reference_count++;
    }
    // Until filled, strings and structure contents hold nothing of their own.
    if (type == TYPE_STRING || type == TYPE_STRUCTURE)
        std::memset(destination, 0, static_cast<size_t>(array->data_bytes));

    // 6. One pass per combination of the dimensions above the joined one;
    // in each, every operand contributes its next chunk.
    int64_t below = 1;
    for (int32_t j = 0; j < k; ++j) below *= first_dimensions[j];
    int64_t passes = 1;
    for (int32_t j = k + 1; j < MAX_DIMENSIONS; ++j) passes *= first_dimensions[j];
    for (int64_t p = 0; p < passes; ++p) {
        for (int32_t i = 0; i < m; ++i) {
            VariableRecord* v = operands[i];
            int64_t chunk = extents[static_cast<size_t>(i)] * below;
            // The operand's chunks are as long as its own elements, which
            // differ from the result's when it is converted.
            const int64_t source_size = type == TYPE_STRUCTURE ? element_size : type_element_sizes[v->type];
            const char* source = operand_data(v) + p * chunk * source_size;
            int32_t n = static_cast<int32_t>(chunk);
            if (type == TYPE_STRUCTURE) {
                std::memcpy(destination, source, static_cast<size_t>(chunk * element_size));
                duplicate_structure_strings(definition, destination, n);
            } else if (type == TYPE_STRING && v->type == TYPE_STRING) {
                copy_strings(reinterpret_cast<StringDescriptor*>(destination),
                             reinterpret_cast<const StringDescriptor*>(source), n);
            } else {
                convert_elements(source, destination, n, v->type, type);
            }
            destination += chunk * element_size;
        }
    }
    return result;
}
