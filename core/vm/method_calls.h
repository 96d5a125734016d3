// Calls of methods from native code: the creation and destruction methods
// of objects, a builtin or user method run with the object first, and
// method calls by name.
#pragma once

#include <cstdint>

#include "include/types.h"

struct HeapEntry;

// Creation: 1 when the object may live, 0 when it was freed. Destruction:
// always 1, the entry freed. slot: the chain slot pointing at the entry, or null.
int32_t call_lifecycle_method(int32_t argc, VariableRecord** argv, const char* keywords,
                              HeapEntry* entry, HeapEntry** slot, bool is_creation);
// The truth of a creation method's result (a temporary is released).
int32_t value_is_true(VariableRecord* variable);

// Destroys the live object of that id (nothing for 0, a stale id or an
// object whose destruction is under way).
void destroy_object(HeapId id);

// Calls a builtin (native) or user method with the arguments, the object
// first; a builtin is checked against its keywords and argument counts.
// The result of a function, nullptr for a procedure.
VariableRecord* run_method(void* routine, bool native, bool is_function, int32_t count,
                           VariableRecord** arguments, const char* keywords);

// Calls the object's method of that name with the n arguments after the
// object; the result (functions), or null when there is no such method or
// the method failed (its message is reported as usual).
VariableRecord* call_method_by_name(int32_t argc, VariableRecord** argv, const char* keywords,
                                    HeapEntry* entry, const char* name, int32_t is_function);
