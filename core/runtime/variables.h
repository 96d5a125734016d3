// Core operations on variable records: assignment, scalars, element access,
// array creation, foreign data, freeing and the type checks of arguments.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Assignment: a temporary source is moved, any other deep-copied.
void copy_variable(VariableRecord* source, VariableRecord* destination);
// As copy_variable, moving wherever it can (any source with steal set).
void move_variable(VariableRecord* source, VariableRecord* destination, bool steal);
// Stores one scalar of the type read from value (a string descriptor for TYPE_STRING).
void set_scalar(VariableRecord* variable, int32_t type, const void* value);
// The element count and data address of an array, or 1 and the value field of a scalar.
void get_elements(VariableRecord* variable, int32_t* count, void** data, bool numeric);
// A new temporary holding one scalar of the type read from value (a string
// descriptor for TYPE_STRING, whose text is copied).
VariableRecord* new_scalar_temporary(int32_t type, const void* value);
inline VariableRecord* new_int32_temporary(int32_t value) {
    return new_scalar_temporary(TYPE_INT32, &value);
}
inline VariableRecord* new_double_temporary(double value) {
    return new_scalar_temporary(TYPE_DOUBLE, &value);
}
// A new array temporary of the type and shape (structures excluded). Its
// data is cleared when clear is set; string, pointer and object arrays are
// always cleared.
VariableRecord* new_array_temporary(int32_t type, int32_t dimension_count, const int32_t* dimensions,
                                    bool clear);

// The elements of a value, scalar or array alike: what get_elements gives,
// with the type and element size, so that one loop serves both forms.
struct ElementView {
    int32_t type;          // TypeCode
    int32_t count;         // element count (1 for a scalar)
    int32_t element_size;  // bytes per element (a structure's element length)
    void* data;            // the array's data, or the scalar's value field
    bool is_array;

    // The elements as T (T must be the element type of type).
    template <typename T> T* elements() const { return static_cast<T*>(data); }
    template <typename T> T& at(int32_t index) const { return static_cast<T*>(data)[index]; }
    // Element index converted to double (number types and strings; a string
    // that does not scan gives 0 with message MC_BAD_NUMBER_TEXT).
    double number_at(int32_t index) const;
};
// The view of a variable: undefined values are refused, file-associated ones
// too; with numeric, everything get_elements refuses in numeric context.
ElementView element_view(VariableRecord* variable, bool numeric);
// The same without any check, for a value the caller knows to be defined
// and not file-associated.
ElementView view_elements(VariableRecord* variable);

// An array descriptor of the given shape: with a variable, header and data in
// one block stored as its value (its type kept); without, the header alone.
ArrayDescriptor* create_array(int32_t dimension_count, const int32_t* dimensions,
                              VariableRecord* variable, int32_t element_size);
// A new temporary whose array is the caller's data, handed back through the
// callback when the value is freed.
VariableRecord* wrap_foreign_array(int32_t dimension_count, const int32_t* dimensions, int32_t type,
                                   void* data, ForeignFreeCallback free_callback,
                                   StructureDefinition* definition);
// The same, moved into the variable of that name in the current routine.
VariableRecord* wrap_foreign_array_named(const char* name, int32_t dimension_count,
                                         const int32_t* dimensions, int32_t type, void* data,
                                         ForeignFreeCallback free_callback,
                                         StructureDefinition* definition);
// Leaves the variable undefined and frees what its value owned.
void free_variable_value(VariableRecord* variable);

// The bit of mask matching the variable's type (tags of structures searched
// unless bit 8 is in the mask), and the matched type; 0 for none.
uint32_t variable_has_type(const VariableRecord* variable, uint32_t mask, int32_t* type);
// Raises the refusal of a variable that cannot be used in numeric context.
void check_variable_usable(VariableRecord* variable);
// Raises every refusal that applies (all but the last with action 0); returns
// 0 when nothing is refused.
int32_t check_variable_type(VariableRecord* variable, uint32_t forbidden_mask, bool recurse,
                            bool must_be_named, bool refuse_file);

// Refusal codes by TypeCode in numeric context (0: usable).
extern const int32_t numeric_refusal_codes[TYPE_COUNT];

// TEMPORARY(value): the value moved into a new temporary.
VariableRecord* make_temporary(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable variable_builtin_functions;
