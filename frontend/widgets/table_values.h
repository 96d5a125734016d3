// The portable half of the table widget: the value a table shows, how its
// cells map onto the elements of that value, and the changes of shape
// (rows and columns inserted and deleted). Nothing here touches a window.
#pragma once

#include <cstdint>
#include <functional>

#include "include/types.h"

// Table flags this part reads and writes.
constexpr uint32_t TABLE_COLUMN_MAJOR = 0x2000;
constexpr uint32_t TABLE_STRUCTURE_VALUE = 0x4000;

struct TableData {
    VariableRecord* value;     // owned record, or null: no cells
    VariableRecord* formats;   // owned record, or null
    uint32_t flags;
    int32_t edit_column, edit_row;
};

enum TableSelectionType : int32_t { TABLE_SELECTION_CELL = 1, TABLE_SELECTION_RECTANGLE = 2 };

struct TableSelection {
    int32_t type;
    int32_t left, top, right, bottom;
};

// Value and formats become copies of the given ones (null: none; a
// temporary is moved); edit column and row -1.
void init_table_data(TableData* table, VariableRecord* value, VariableRecord* formats, uint32_t flags);
void free_table_data(TableData* table);

// Columns and rows (0, 0 without a value); a scalar value raises
// MC_TABLE_VALUE.
void table_dimensions(const TableData* table, int32_t* columns, int32_t* rows);
// The storage of cell (column, row) and its type, or null when the cell
// does not exist.
void* table_cell_address(const TableData* table, int32_t column, int32_t row, int32_t* type);

// Deletes count columns from first_column and / or count rows from
// first_row. A count of 0 or less, or a first index outside the table,
// prints MC_TABLE_DELETE_RANGE and changes nothing. A structure value loses
// whole elements (rows row-major, columns column-major; the other direction
// is left alone). Deleting every cell leaves the table without a value.
// Returns 1 when the value changed.
int32_t delete_table_rows_columns(TableData* table, int32_t columns, int32_t first_column, int32_t column_count,
                                  int32_t rows, int32_t first_row, int32_t row_count);
// Rebuilds an array (of at most two dimensions, or a structure array seen
// as one element per row) at new_fast x new_slow elements: element (f, s)
// takes the old element (map_fast(f), map_slow(s)) and stays zero where a
// map gives -1 or an index outside the old array; old elements not taken
// are released (their strings freed). An empty new shape leaves the value
// undefined. A result beyond the largest array raises MC_SIZE_OVERFLOW and
// changes nothing.
using TableIndexMap = std::function<int32_t(int32_t)>;
void reshape_table_array(VariableRecord* v, int32_t new_fast, int32_t new_slow, const TableIndexMap& map_fast,
                         const TableIndexMap& map_slow);
// Inserts zero-filled columns at column_position and / or rows at
// row_position (cut to the table; a negative position counts as 0; a count
// of 0 or less does nothing). A result beyond the largest array raises
// MC_SIZE_OVERFLOW and changes nothing. Returns 1 when the value changed.
int32_t insert_table_rows_columns(TableData* table, int32_t columns, int32_t column_position, int32_t column_count,
                                  int32_t rows, int32_t row_position, int32_t row_count);

// Converting one cell. Mode 0: the value to its display text; mode 2: the
// value to its edit text (the plain format, which reads back to the same
// value); mode 1: the text to the value, stored at value (a string cell
// takes an owned copy, its old text released). With an explicit format (not
// null, not empty) modes 0 and 1 run it through the format engine, whose
// state is put aside meanwhile: the display text is the last record the
// format writes, cut to the buffer; the result is 1, or 0 after an error in
// the format or the text (the format engine prints its message). Otherwise
// the default conversions apply (mode 0 the default output format of the
// type, without leading blanks), and the result is the number of items
// converted (0: the text holds no value, or the type has no text form, and
// nothing is stored). The cell's own value is never released by a display
// conversion.
enum TableCellMode : int32_t { CELL_TO_DISPLAY = 0, CELL_FROM_TEXT = 1, CELL_TO_EDIT = 2 };
int32_t format_table_cell(int32_t mode, int32_t type, void* value, const char* format, char* buffer, int32_t size);
// The display text of a cell (0 and the empty text when it does not exist),
// through the cell's explicit format when it has one.
int32_t table_cell_text(const TableData* table, int32_t column, int32_t row, char* buffer, int32_t size);
// Stores an edited text into a cell (read through the cell's explicit
// format when it has one); 0 when nothing was stored.
int32_t store_table_cell_text(TableData* table, int32_t column, int32_t row, const char* text);
// The edit text of a cell (the empty text when it does not exist).
void cell_edit_text(const TableData* table, int32_t column, int32_t row, char* buffer, int32_t size);

// The selected value as a new temporary: a cell as a scalar of its type, a
// rectangle of an array value as an array (columns along the first
// dimension), the whole table as a copy of its value. Null when the table
// has no value or the cell does not exist; an undefined temporary for a
// null selection or one of neither type. A negative coordinate, a reversed
// rectangle or one wholly outside the table raises MC_TABLE_CELL_NEGATIVE.
VariableRecord* read_table_selection(const TableData* table, const TableSelection* selection);

// Stores a value into the selection: into a cell (the new value's first
// element, converted to the cell's type), into a rectangle of an array
// table (row by row, cut to the new value and to the table), or in place of
// the whole value (a table without a value, or a rectangle that is exactly
// the table, given an array). A non-array value written to a rectangle
// goes to its top-left cell. Returns 1 after a store into a cell or a
// rectangle, 0 after a replacement, for a missing cell and for null
// arguments or a selection of neither type.
int32_t write_table_selection(TableData* table, const TableSelection* selection, VariableRecord* value);

struct WidgetRecord;
// The selection a selection keyword's value names: four integers (left,
// top, right, bottom, taken as they are) give a rectangle; a non-zero
// scalar the table's current native selection; either a single cell when
// its corners meet (the cell (0, 0) when nothing is selected). The type is
// set to rectangle first; an undefined or byte value, or an array of any
// other length, raises MC_MUST_BE_KIND.
void selection_from_value(WidgetRecord* widget, VariableRecord* value, TableSelection* selection);

// The explicit format of a cell (null when it has none): the scalar
// formats text for every cell, or element (column + row x dimension 1) of a
// formats array (the table's column first in either orientation).
const char* table_format_cell(const TableData* table, int32_t column, int32_t row);
// Replaces the formats (no selection), or sets those of a cell or a
// rectangle (cut to the new texts and to the table; cells outside the
// formats array are skipped). With a selection the formats must be an
// array (MC_TABLE_FORMATS; also for a single cell outside it). Returns 1
// when formats changed.
int32_t set_table_formats(TableData* table, const TableSelection* selection, VariableRecord* formats);
