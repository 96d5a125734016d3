// The routine-header, COMMON and forward-declaration statements. The
// routine records they fill are the runtime's (core/runtime/routine_records.h).
#pragma once

#include <cstdint>

#include "include/types.h"
#include "core/runtime/routine_records.h"

// ---------------------------------------------------------------------------
// Routine-header, COMMON and forward-declaration statements
// ---------------------------------------------------------------------------

// One parameter (or COMMON variable) as the parameter-list actions build
// it: (variable, null) for a positional parameter, (keyword name, variable)
// for a keyword parameter.
struct ParameterPair {
    Symbol* first;
    Symbol* second;
};

// Orders a parameter list: positional parameters first in written order,
// then keyword parameters by ascending byte order of their keyword names.
void sort_parameter_pairs(ParameterPair* pairs, int32_t count);

// The statement's parts: its reserved word's text (the first letters decide
// the kind: "C" COMMON, "FO" forward declaration, other "F" a function
// heading, "P" a procedure heading), the routine (or block) name, whether the
// name was written as a method (class "::" method), and the pair list with its
// count (0 without a list; the list was taken from compile_alloc and is
// released here). For a forward declaration each pair's first word is a name.
void compile_routine_header(const char* word, Symbol* name, int32_t method_mark,
                            ParameterPair* pairs, int32_t count);
