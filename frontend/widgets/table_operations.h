// The table operations of the back end: what the widget core asks of a
// table beyond its creation (window-system slots 59 to 72 and the table
// kind's value slots). They keep the table's per-cell arrays (alignment,
// labels, column widths) in step with its value, and drive the grid
// through its messages when the table is realised; an unrealised table
// only keeps the new state. Setters read their parameters from
// creation_parameters, which WIDGET_CONTROL fills: the table flags in
// extra_1 (TableKeywordBits, TABLE_SELECTION_GIVEN when a selection
// applies), the scratch selection in selection_words and the converted
// keyword values in table_alignment .. formats.
#pragma once

#include <cstdint>

#include "frontend/widgets/table_values.h"
#include "frontend/widgets/widget_records.h"

// The most columns and rows a table shows, and the most cells: the grid's
// own column limit, and a per-cell alignment array of at most 256 MB.
constexpr int32_t TABLE_COLUMN_LIMIT = 1 << 20;
constexpr int32_t TABLE_ROW_LIMIT = 1 << 28;
constexpr int64_t TABLE_CELL_LIMIT = int64_t{1} << 28;

// A widget value record holding the value (a temporary's value taken over,
// the temporary left with its holder), and one holding a zeroed array.
VariableRecord* held_value(VariableRecord* value);
VariableRecord* new_held_table_array(int32_t type, int32_t dimension_count, const int32_t* dimensions);

// The creation parameters' table flags and scratch selection.
uint32_t table_parameter_flags();
void set_table_parameter_flags(uint32_t flags);
TableSelection scratch_table_selection();
void set_scratch_table_selection(const TableSelection& selection);

// The table keywords WIDGET_TABLE and WIDGET_CONTROL share, checked and
// converted (the alignment to bytes, widths and heights scaled by the unit
// factors to 16-bit pixels; converted values are released with the call's
// clean-up mark) into the creation parameters; returns the table flags
// they give (which are arrays, which scalars, labels shown or not).
struct TableKeywordValues {
    VariableRecord *alignment, *column_labels, *row_labels, *column_widths, *row_heights, *formats;
};
uint32_t convert_table_keywords(const TableKeywordValues& values, float x_factor, float y_factor);
// A table's new value: an array (MC_MUST_BE_ARRAY), a structure array of
// one dimension without array tags (TABLE_STRUCTURE_VALUE is returned), any
// other of at most two dimensions.
uint32_t check_table_value(VariableRecord* value);

// Refuses (MC_NOT_A_TABLE) a record that is not a table.
void require_table(const WidgetRecord* w);

// Slot 59: the corners of the table's selection, whatever its type.
void get_table_selection_corners(WidgetRecord* w, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// Slot 60: the grid's position pair (0, 0 while unrealised).
void get_grid_position(WidgetRecord* w, int32_t* first, int32_t* second);
// Slots 61 and 62: 32-bit widths of the columns (heights of the rows) of
// the scratch selection when the table flags have TABLE_SELECTION_GIVEN,
// else of every column (row); out stays undefined when the range is empty.
void get_column_widths(WidgetRecord* w, VariableRecord* out);
void get_row_heights(WidgetRecord* w, VariableRecord* out);
// Slot 63: the in-place editor's selection (start, length), -1, -1 unless a
// cell of a realised table is being edited.
void get_editor_selection(WidgetRecord* w, int32_t* start, int32_t* length);
// Slot 64: the cell being edited, row first (-1, -1 when none).
void get_edit_cell(WidgetRecord* w, int32_t* row, int32_t* column);
// Slot 65: the scratch selection's corners become the table's; alignment,
// labels, column widths (and row heights) from the parameters; the formats
// when the table flags carry them.
void set_table_attributes(WidgetRecord* w);
// Slot 66: the grid's position pair (kept for realisation while unrealised).
void set_grid_position(WidgetRecord* w, int32_t first, int32_t second);
// Slot 67: a realised table's selection from four 32-bit integers (left,
// top, right, bottom), without an event.
void set_table_selection_value(WidgetRecord* w, VariableRecord* four);
// Slot 68: the editor's selection while a cell is edited.
void set_editor_selection(WidgetRecord* w, int32_t start, int32_t length);
// Slot 69: a realised table stores the edit in progress and opens the
// editor on the cell (row first).
void edit_table_cell(WidgetRecord* w, int32_t row, int32_t column);
// Slot 70: the column and / or row count. A negative count, or one beyond
// the limits above, is refused with MC_TABLE_SIZE_RANGE and changes nothing.
void set_table_size(WidgetRecord* w, int32_t columns_given, int32_t columns, int32_t rows_given, int32_t rows);
// Slot 71: deletes the selected columns and / or rows (the scratch
// selection with TABLE_SELECTION_GIVEN, else the table's selection).
void remove_table_rows_columns(WidgetRecord* w, int32_t delete_columns, int32_t delete_rows);
// Slot 72: inserts columns and / or rows at the scratch selection's left
// column and top row (TABLE_SELECTION_GIVEN), else at the end.
void add_table_rows_columns(WidgetRecord* w, int32_t insert_columns, int32_t column_count, int32_t insert_rows,
                            int32_t row_count);
// Slots 83 + 9 and 93 + 9: the selected cells (TABLE_SELECTION_GIVEN) or
// the whole value; the creation parameters' value stored there.
VariableRecord* table_get_value(WidgetRecord* w);
void table_set_value(WidgetRecord* w);

// What the slots and the table's creation call.
void set_table_alignment(WidgetRecord* w, VariableRecord* alignment, uint32_t table_flags);
void set_column_labels(WidgetRecord* w, VariableRecord* labels, uint32_t table_flags);
void set_row_labels(WidgetRecord* w, VariableRecord* labels, uint32_t table_flags);
void set_column_widths(WidgetRecord* w, VariableRecord* widths, uint32_t table_flags);
void set_row_heights(WidgetRecord* w, VariableRecord* heights, uint32_t table_flags);
// Enlarges the per-cell arrays to columns x rows (never shrinks them), the
// entries of columns and rows inserted at the positions zero (left
// alignment, empty labels) and new columns of the default width.
void grow_table_arrays(WidgetRecord* w, int32_t rows, int32_t columns, int32_t row_position, int32_t row_count,
                       int32_t column_position, int32_t column_count);
void shrink_table_arrays(WidgetRecord* w, int32_t delete_columns, int32_t first_column, int32_t column_count,
                         int32_t delete_rows, int32_t first_row, int32_t row_count);
// Negative starts become 0; counts are cut to what the table has from the
// start on, never below 0.
void clip_table_ranges(WidgetRecord* w, int32_t first_column, int32_t* column_count, int32_t first_row,
                       int32_t* row_count);

// Fills the table slots of the operation table.
void fill_table_window_system_ops(WindowSystemOps* ops);
