// The Z-buffer device: an off-screen frame of one byte per pixel (a colour
// index) with an optional 16-bit depth buffer. Lines have dash patterns and a
// depth test; polygons are filled flat, with per-vertex colours (Gouraud) or
// a perspective-correct texture; every pixel write goes through a raster
// operation (copy, AND, OR, XOR) under a write mask.
#pragma once

#include <cstdint>

#include "include/device.h"

enum ZBufferRasterOp : int32_t { ZOP_COPY = 0, ZOP_AND = 1, ZOP_OR = 2, ZOP_XOR = 3 };

// Depth: z in normal units maps to trunc(z * k_depth_scale - k_depth_offset)
// with 8 fraction bits; the stored depth is that shifted right by 8.
constexpr double k_depth_scale = 65530.0 * 256.0;
constexpr double k_depth_offset = 32765.0 * 256.0;
constexpr int16_t ZBUFFER_EMPTY_DEPTH = -32765;
constexpr float k_min_span = 1e-4f;
constexpr float k_round = 0.5f;

struct ZBufferState {
    uint8_t* frame;        // W x H bytes, row 0 first
    int16_t* depth;        // W x H cells, present while z-buffering is on
    int32_t width, height;
    uint8_t z_off;
    int32_t raster_op;     // ZBufferRasterOp
    uint8_t mask;
    uint8_t mask_complement;
    uint8_t plain_copy;
};
extern ZBufferState zbuffer_state;

void zbuffer_alloc();
void zbuffer_free();
void zbuffer_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context);
void zbuffer_erase(const CoordContext* context);
void zbuffer_fill_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill);
void zbuffer_raster_io(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t write,
                       RasterRequest* request);
VariableRecord* zbuffer_configure(int32_t argc, VariableRecord** argv, const char* keywords);
void zbuffer_show(int32_t argc, VariableRecord** argv);
