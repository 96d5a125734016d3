// Thinning of binary images.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Binarises the w by h input (non-zero is foreground; the outer rows and
// columns become background) into output (which may be the same buffer) and
// thins it: 0 background and removed pixels, 1 or 2 the remaining ones.
// spans: scratch of two entries per row.
void thin_binary_image(const uint8_t* input, uint8_t* output, int32_t w, int32_t h, int32_t* spans);

// THIN(image): the thinned byte image.
VariableRecord* thinning_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable thinning_builtin_functions;
