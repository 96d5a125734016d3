// Image display (TV, TVSCL) and read-back (TVRD) through the current
// device's raster operation.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/device.h"

// Reads the interleave from request->channel_stride and fills the layout
// words (channel, pixel and row strides) and the image's width and height.
void image_dimensions(VariableRecord* image, RasterRequest* request, int32_t* width, int32_t* height);

VariableRecord* display_scaled_image_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* display_image_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* read_image_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable image_builtin_functions;
extern const BuiltinTable image_builtin_procedures;
