// Builtin routines: the entry signature, the table entries and keyword tables.
#pragma once

#include <cstdint>

#include "include/types.h"

// entry(argument count, argument vector, keyword-name list). The keyword-name
// list holds one NUL-terminated name per argument, one after the other (the
// empty name for a positional argument); it is null when the call has no
// keywords. A function returns its result (normally a temporary); a
// procedure's result is ignored (it returns null).
typedef VariableRecord* (*BuiltinRoutine)(int32_t argc, VariableRecord** argv, const char* keywords);

enum BuiltinFlags : uint8_t {
    BUILTIN_OBSOLETE = 0x01,        // calls draw a compile-time warning
    BUILTIN_ACCEPTS_KEYWORDS = 0x02,
};

struct BuiltinEntry {
    BuiltinRoutine entry;
    const char* name;        // upper case
    uint8_t min_args;
    uint8_t max_args;
    uint8_t flags;           // BuiltinFlags
    uint8_t spare;
};

// A family of builtins: each family file defines its own table and the
// start-up registers the families in a fixed order.
struct BuiltinTable {
    const BuiltinEntry* entries;
    int32_t count;
};

enum KeywordFlags : uint16_t {
    KW_BIT = 0x8000,           // target i32: low 12 bits ORed in when the value is true
    KW_CLEAR = 0x4000,         // target cleared at every call
    KW_BY_REFERENCE = 0x2000,  // target receives the VariableRecord pointer
    KW_ARRAY = 0x1000,         // target is a KeywordArrayTarget
};
constexpr uint16_t KW_BY_REFERENCE_TEMPORARY = 0x3000;   // by reference, temporaries accepted
// A switch: cleared at every call, bits ORed in when the value is true.
constexpr uint16_t KW_SWITCH = KW_BIT | KW_CLEAR;

// The most arguments a call passes (positional and keyword together), and so
// the size of a builtin's positional array.
constexpr int32_t MAX_CALL_ARGUMENTS = 64;

struct KeywordArrayTarget {
    void* buffer;
    int32_t minimum_count;
    int32_t maximum_count;
    int32_t count_received;
};

struct KeywordDescriptor {
    const char* name;        // upper case; null ends the table
    uint8_t type;            // target TypeCode
    uint16_t mask;           // applies to callers whose mask shares a bit
    uint16_t flags;          // KeywordFlags (a head entry: the entry count)
    int32_t* present;        // may be null
    void* target;
};
