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

extern const BuiltinTable type_conversion_builtin_functions;
