// Type-conversion builtins: conversion of values to another type, the
// reinterpretation of their bytes, complex values from parts, string and
// byte reshaping, and the string builtin.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// A string (or string array) as a byte array of rows of the longest length.
VariableRecord* strings_to_bytes(VariableRecord* strings);
// Each row of a byte array (up to its first zero byte) as one string.
VariableRecord* bytes_to_strings(VariableRecord* bytes);

// Builtins.
VariableRecord* convert_to_byte(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* convert_to_int16(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* convert_to_int32(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* convert_to_float(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* convert_to_double(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* complex_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* double_complex_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* to_string_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// ---------------------------------------------------------------------------
// The formatted path of the string builtin
// ---------------------------------------------------------------------------

constexpr int32_t STRING_LINE_STORE_SIZE = 1024;
// Transfer words of the string builtin: free-format or explicit-format
// output into a text buffer without the console bracket.
constexpr int32_t STRING_TRANSFER_FREE = 0x1205 | 0x24000;
constexpr int32_t STRING_TRANSFER_FORMAT = 0x2207 | 0x24000;

// The lines printed by one formatted conversion.
struct StringLineStore {
    VariableRecord* lines;      // temporary string array of STRING_LINE_STORE_SIZE slots
    int32_t stored_count;
    int32_t delivered_count;
    int32_t next_slot;
};
extern StringLineStore string_line_store;

// The line callback of the formatted conversion: stores the completed line
// (length characters, possibly ending in a newline) and returns where the
// next line starts (the buffer start).
char* collect_output_line(char* line, int32_t length);

// Runs the data-transfer engine on the values to standard output's settings
// with the transfer word and format text (null without a format), handing
// every completed line to collect_output_line. Set by the transfer module;
// while it is null, the formatted forms of the string builtin are refused
// with an internal error.
typedef int32_t (*StringTransferRunner)(int32_t count, VariableRecord** values, int32_t flags,
                                        const char* format);
extern StringTransferRunner string_transfer_runner;

extern const BuiltinTable type_conversion_builtin_functions;
