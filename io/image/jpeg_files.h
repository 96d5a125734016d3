// JPEG files: WRITE_JPEG compresses a byte image (grey, or true colour in
// one of three interleavings) and READ_JPEG decompresses one, optionally
// quantised to a colour table, through the JPEG library. Both work on the
// stream of a unit given by keyword or of a file they open themselves.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

extern const BuiltinTable jpeg_builtin_procedures;

VariableRecord* jpeg_writer_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* jpeg_reader_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
