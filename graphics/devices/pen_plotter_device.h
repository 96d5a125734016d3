// The pen-plotter device (HP): the drawing written as text in the HP-GL
// plotter language to a file unit, in plotter units (1,016 to the inch,
// 400 to the centimetre) offset by a configurable origin: pens for colours,
// line types for line styles, pen-up moves and relative pen-down segments
// for lines, labels for text and, when enabled, the plotter's polygon fill.
#pragma once

#include <cstdint>
#include <string>

#include "include/device.h"

void plotter_begin_page();
void plotter_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context);
int32_t plotter_draw_text(const DevicePoint* position, const CoordContext* context,
                          const TextAttributes* attributes, const char* text);
void plotter_fill_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill);
// The erase operation: ends the page when something was drawn.
void plotter_end_page(const CoordContext* context);
void plotter_flush();
VariableRecord* plotter_keywords(int32_t argc, VariableRecord** argv, const char* keywords);
void plotter_show_settings(int32_t argc, VariableRecord** argv);

void plotter_open(const std::string& name);
// Ends the page, writes the closing text after an initialise text and
// closes the file; free_unit returns the unit number.
void plotter_close_file(bool free_unit);
// The exit handler: closes the file and frees its unit number.
void plotter_close();

// Fills the pen plotter's sizes and operations into its descriptor.
void plotter_install(DeviceDescriptor* descriptor);
