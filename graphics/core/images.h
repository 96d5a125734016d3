// Image display (TV, TVSCL) and read-back (TVRD) through the current
// device's raster operation.
#pragma once

#include <cstdint>
#include <vector>

#include "include/builtin.h"
#include "include/device.h"

// Reads the interleave from request->channel_stride and fills the layout
// words (channel, pixel and row strides) and the image's width and height.
void image_dimensions(VariableRecord* image, RasterRequest* request, int32_t* width, int32_t* height);

// The size in device pixels at which a raster device shows a width x height
// image: the display sizes given (one given size alone keeps the image's
// proportions), else the image's own size.
void raster_display_size(const RasterRequest* request, int32_t width, int32_t height, int32_t* out_width,
                         int32_t* out_height);

// Copies the first channel of a width x height image (elements of 1 or 2
// bytes as the request says, its pixel and row strides) to out_width x
// out_height contiguous elements, each output pixel taking the image pixel
// under its centre. The caller checks the output size against its page.
void resample_raster(const void* data, int32_t width, int32_t height, const RasterRequest* request,
                     int32_t out_width, int32_t out_height, std::vector<uint8_t>* out);

VariableRecord* display_scaled_image_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* display_image_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* read_image_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable image_builtin_functions;
extern const BuiltinTable image_builtin_procedures;
