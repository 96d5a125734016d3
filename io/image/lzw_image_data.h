// LZW image data: the image block of GIF-style files, from the code-size
// byte to the end code (read) or the trailer (written). READ_LZW decodes
// the data on an open unit into a byte image; WRITE_LZW encodes one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "include/builtin.h"
#include "include/types.h"

extern const BuiltinTable lzw_builtin_procedures;

VariableRecord* lzw_read_image(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* lzw_write_image(int32_t argc, VariableRecord** argv, const char* keywords);

// The codecs on a stream. decode returns 0, or the message code that stops
// it (MC_LZW_CODE_SIZE, MC_LZW_CORRUPT, MC_LZW_TOO_MANY_PIXELS,
// MC_END_OF_FILE, MC_READ_ERROR); *short_picture is set when the data held
// fewer pixels than the image. Rows: the first decoded row is the last one
// of the image (row_bytes per row, row_count rows).
int32_t lzw_decode(FILE* stream, uint8_t* image, int64_t row_bytes, int64_t row_count, bool* short_picture);
// 0, or MC_WRITE_ERROR.
int32_t lzw_encode(FILE* stream, const uint8_t* image, int64_t row_bytes, int64_t row_count);
