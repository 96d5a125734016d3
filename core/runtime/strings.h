// Strings: descriptor operations (copy, free, size, compare).
#pragma once

#include <cstdint>

#include "include/types.h"

// Copy a NUL-terminated text converting the letters (C character classes).
// The destination may be the text itself. Returns the position of the copied NUL.
char* copy_upper_case(char* destination, const char* text);
char* copy_lower_case(char* destination, const char* text);

// After a raw copy of n descriptors: every owned descriptor with a non-zero
// length gets a fresh copy of its text; shared texts stay shared. A failure
// empties that descriptor and raises MC_ALLOCATION_FAILED (action 2).
void string_own_copy(StringDescriptor* descriptors, int32_t n);
// The same, printing MC_ALLOCATION_FAILED with the what-text (null: a fixed one) and going on.
void string_own_copy_quiet(StringDescriptor* descriptors, int32_t n, const char* what);
// Releases every owned text and empties those descriptors; shared ones stay.
void string_free(StringDescriptor* descriptors, int32_t n);
// Releases the descriptor's text when it owns it and empties the descriptor
// (a shared text is only let go).
void string_clear(StringDescriptor* descriptor);
// The descriptor gets an owned copy of the text (null or empty: empty descriptor).
// The descriptor's previous content is not freed.
void string_set(StringDescriptor* descriptor, const char* text);
// The descriptor shares the symbol's text (not owned).
void string_point_at_symbol(StringDescriptor* descriptor, const Symbol* symbol);
// Makes room for length characters (owned, length + 1 bytes); 0 empties it.
// The length is set; the contents are the caller's to fill.
void string_reserve(StringDescriptor* descriptor, int32_t length);
// Byte-wise unsigned comparison: -1, 0 or 1 (empty compares as "").
int32_t string_compare(const StringDescriptor* a, const StringDescriptor* b);
// A new TYPE_STRING temporary with VAR_DYNAMIC owning a copy of the text.
VariableRecord* new_string_temporary(const char* text);

