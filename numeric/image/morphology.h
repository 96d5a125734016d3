// Binary and grey-level morphology of byte images of up to three
// dimensions: dilation and erosion by a structuring element.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// DILATE(image, structure [, x0, y0, z0], /GRAY, VALUES=v) and ERODE(...).
// The structure's non-zero elements form the shape and (x0, y0, z0) its
// origin (the centre by default); GRAY or VALUES choose the grey kernels.
VariableRecord* dilate_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* erode_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable morphology_builtin_functions;
