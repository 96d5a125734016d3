// The table widget on the grid control: its record (made by the creation
// builtin), its windows (a frame holding the grid, child 100, the column
// header, 101, and the row header, 102, with the grid's in-place editor),
// and the procedures that answer the grid's notifications, draw the header
// cells, keep the anchor cell and the selection, run in-place editing and
// queue the table's widget events.
#pragma once

#include <cstdint>

#include "frontend/widgets/widget_records.h"
#include "platform/grid_control.h"

// Child ids of the frame's windows.
constexpr int32_t TABLE_GRID_ID = 100, TABLE_COLUMN_HEADER_ID = 101, TABLE_ROW_HEADER_ID = 102;
// Columns and rows of a table given neither a size nor a value.
constexpr int32_t TABLE_DEFAULT_CELLS = 6;
// At most this fraction of the screen is given to the visible cells.
constexpr double TABLE_SCREEN_FRACTION = 0.8;
// The in-place editor's class, style and text limit.
constexpr const char* TABLE_EDITOR_CLASS = "EDIT";
constexpr uint32_t TABLE_EDITOR_STYLE = 0x44800180;
constexpr int32_t TABLE_EDITOR_LIMIT = 255;

// Creation (slot 73 + 9): the record under the parent, from the creation
// parameters that check_table_keywords filled.
WidgetRecord* create_table_record(WidgetRecord* parent);

// Realisation: the frame, the grid, the headers and the editor; the
// re-placer moves them to the widget's geometry.
void create_table_window(WidgetRecord* w);
void place_table(WidgetRecord* w);
// The width of a label column: 0 without labels, else the wider of ten
// reference characters and the widest label, plus four spacing characters
// (which 0: the row labels, otherwise the column labels).
int32_t label_column_width(const WidgetRecord* w, int32_t which);
// The height of the table's rows: one height given for every row, else the
// control height of its font.
int32_t table_row_height(const WidgetRecord* w);
// Releases the table's value, formats, per-cell arrays and pens (each left
// empty; safe to call again).
void release_table_parts(WidgetRecord* w);
// The grid window of a realised table (0 otherwise).
PlatformHandle table_grid_window(const WidgetRecord* w);

// Window procedures: the frame's class procedure, the subclass put in front
// of every table frame, and the subclass of the in-place editor.
intptr_t table_frame_class_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t table_frame_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t table_cell_editor_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The grid's and the headers' notifications: 0 handled, 1 not handled.
int32_t table_grid_notify(PlatformHandle grid, WidgetRecord* w, GridNotification* n);
int32_t column_header_notify(PlatformHandle grid, WidgetRecord* w, GridNotification* n);
int32_t row_header_notify(PlatformHandle grid, WidgetRecord* w, GridNotification* n);

// The selection becomes the cell and the anchor moves there (header
// selection modes end); the selection runs from the anchor to the cell,
// with a selection event when notify is 1 and the table reports events.
void set_table_anchor(PlatformHandle grid, WidgetRecord* w, int32_t column, int32_t row);
void set_table_selection(PlatformHandle grid, WidgetRecord* w, int32_t column, int32_t row, int32_t notify);

// In-place editing: the editor over a cell; its text stored (a text the
// cell refuses is reported with an event and a beep when the table reports
// events); the edit abandoned.
void begin_cell_edit(PlatformHandle grid, WidgetRecord* w, int32_t column, int32_t row);
void end_cell_edit(PlatformHandle grid, WidgetRecord* w);
void cancel_cell_edit(PlatformHandle grid, WidgetRecord* w);

// Selection arithmetic: a cell selection holds (left, top); a rectangle the
// cells between its corners in either order; any other type nothing.
bool cell_in_selection(const TableSelection* selection, int32_t column, int32_t row);
void normalise_table_selection(TableSelection* selection);
// The smallest rectangle holding both (a selection without cells adds none).
void union_table_selections(TableSelection* out, const TableSelection* first, const TableSelection* second);
// Redraws every cell of the rectangle that the grid shows.
void redraw_table_cells(PlatformHandle grid, const TableSelection* rectangle);
// Draws one header cell (which 0 the column header, 1 the row header).
void draw_header_cell(PlatformHandle grid, int32_t column, int32_t row, const char* text, int32_t which,
                      int32_t selected);
// The character index the editor's caret stands at, as measured on its
// text (-1 for an empty text; at most the length less 1).
int32_t editor_caret_index(PlatformHandle edit);
