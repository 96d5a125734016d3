// The page-description device (PS): PostScript page descriptions that
// follow the Document Structuring Conventions, optionally encapsulated with
// a 128 x 128 one-bit preview. Device units are thousandths of a
// centimetre; a prolog support file copied into every output file defines
// the procedures the page body calls. Text and fonts: page_fonts.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "include/device.h"

struct OutputLineState;

void page_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context);
void page_end(const CoordContext* context);
void page_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill);
void page_flush();
// Takes a new colour table (colours are read from the shared table).
void page_load_colours(int32_t first, int32_t count);
void page_write_raster(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t write,
                       RasterRequest* request);
VariableRecord* page_keywords(int32_t argc, VariableRecord** argv, const char* keywords);
void page_show_settings(int32_t argc, VariableRecord** argv);

void page_open(const std::string& name);
// Writes the trailer when the header was written and closes the file;
// free_unit returns the unit number.
void page_close_file(bool free_unit);
// The exit handler.
void page_close();

// What the text output needs of the driver: the header and page start
// (opening the default file when none is open), whether output can go to
// the page now, the writer, the pending path, the colour, the preview and
// the page's drawn mark.
void page_language_begin();
bool page_output_ready();
OutputLineState* page_writer();
void page_stroke_path();
void page_set_colour(int32_t colour);
void page_preview_point(int32_t x, int32_t y);
void page_mark_drawn();

// The support files lie in this subdirectory of the installation root.
extern const char* const PAGE_SUPPORT_DIRECTORY[2];
// Opens a support file (name with extension) for reading; null when it is
// missing. The path is left in path (FILE_NAME_SIZE * 4 bytes).
std::FILE* open_support_file(const char* name, const char* extension, char* path);
void close_support_file(std::FILE* file);

void page_install(DeviceDescriptor* descriptor);
