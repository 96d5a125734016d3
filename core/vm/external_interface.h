// The interface for external code (its exported C functions are declared in
// include/external.h).
#pragma once

#include <cstdint>

#include "include/types.h"

// The text naming each TypeCode for external code.
extern const char* const external_type_names[TYPE_COUNT];

VariableRecord* new_long_temporary(int32_t value);
const char* string_variable_text(VariableRecord* variable, const char* what);
void store_type_name(VariableRecord* variable, int32_t type);
int32_t text_equal_nocase(const char* first, const char* second);
VariableRecord* new_blank_string(int32_t length);
void store_text(const char* text, VariableRecord* variable);
int32_t element_size_of(VariableRecord* variable);
void* data_pointer_of(VariableRecord* variable);
