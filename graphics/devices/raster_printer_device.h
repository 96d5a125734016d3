// The raster printer device (PCL): pages drawn into one-bit bitmaps (one,
// or three colour planes) and written at each page end as PCL raster
// graphics: plain rows, separately positioned runs, or rows compressed with
// PCL methods 0, 1 and 2 chosen per row by cost. Landscape pages are sent
// rotated, column by column.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/device.h"

void printer_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context);
void printer_end_page(const CoordContext* context);
void printer_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill);
void printer_flush();
void printer_load_colours(int32_t first, int32_t count);
void printer_write_raster(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t write,
                          RasterRequest* request);
VariableRecord* printer_keywords(int32_t argc, VariableRecord** argv, const char* keywords);
void printer_show_settings(int32_t argc, VariableRecord** argv);

void printer_open(const std::string& name);
void printer_close_file(bool free_unit);
void printer_close();

// The encodings of one row (exposed for their tests): the bytes of PCL
// compression method 1 and method 2, and the costs of methods 0..2 (60,000
// when a method would need 128 or more pairs or packets).
std::vector<uint8_t> printer_encode_run_length(const uint8_t* row, int32_t count);
std::vector<uint8_t> printer_encode_packed_bits(const uint8_t* row, int32_t count);
void printer_method_costs(const uint8_t* row, int32_t count, int32_t costs[3]);
// The method chosen for a row given the current method: the least cost,
// with 5 added for a method other than the current one; lowest on ties.
int32_t printer_choose_method(const int32_t costs[3], int32_t current);
// The supported resolution for a requested one and its code 1..4.
int32_t printer_round_resolution(int32_t requested, int32_t* code);

// 17 x 17 x 17 nodes per plane, (red, green, blue) node indices.
void colour_correct_grid(const uint8_t* grids[3], uint8_t red, uint8_t green, uint8_t blue, uint8_t out[3]);

void printer_install(DeviceDescriptor* descriptor);
