// The metafile device (CGM): the device operations written as an ISO 8632
// computer graphics metafile on a file unit, one picture per page, in one
// of three encodings: 1 binary, 2 clear text, 3 binary cut into fixed
// records of 1,440 bytes.
#pragma once

#include <cstdint>
#include <string>

#include "include/device.h"

enum MetafileEncoding : int32_t {
    METAFILE_BINARY = 1,
    METAFILE_CLEAR_TEXT = 2,
    METAFILE_RECORDS = 3,
};

constexpr int32_t METAFILE_RECORD_BYTES = 1440;
constexpr int32_t METAFILE_BUFFER_BYTES = 4096;
constexpr int32_t METAFILE_POLYLINE_POINTS = 256;

// One table of element-writing operations per encoding.
struct MetafileEncoder {
    void (*begin_element)(int32_t element_class, int32_t id, int32_t length);
    void (*end_element)();
    void (*put_byte)(int32_t value);
    void (*put_word)(int32_t value);
    void (*put_real)(double value);
    void (*put_string)(const char* text);
    void (*finish)();
    int32_t (*string_length)(const char* text);
};

void metafile_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context);
int32_t metafile_draw_text(const DevicePoint* position, const CoordContext* context,
                           const TextAttributes* attributes, const char* text);
void metafile_erase(const CoordContext* context);
void metafile_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill);
void metafile_flush();
void metafile_load_colours(int32_t first, int32_t count);
void metafile_write_raster(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t write,
                           RasterRequest* request);
VariableRecord* metafile_keywords(int32_t argc, VariableRecord** argv, const char* keywords);
void metafile_show_settings(int32_t argc, VariableRecord** argv);

// A colour as a metafile colour index: 0..255, and 2 and above written as 1
// (with one warning) until a colour table is loaded.
int32_t metafile_colour_index(int32_t colour);

void metafile_open(const std::string& name);
void metafile_close(bool free_unit);
void metafile_exit_handler();

// Fills the metafile device's operations into its descriptor.
void metafile_install(DeviceDescriptor* descriptor);
