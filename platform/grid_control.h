// Group J of the headless window system: the grid control that tables show
// their cells in. A grid owns no data: when it paints it asks its parent for
// each visible cell's text and look, and it reports presses, drags, edit
// requests, focus changes and column-width changes, all through WM_COMMAND
// to its parent with the child id, the notification code and the address
// of its notification record. Two header strips (attached with
// GRID_ATTACH_HEADER) are drawn by the parent through the same record; an
// in-place editor (an edit control the grid owns) is shown over a cell
// while it is edited.
#pragma once

#include <cstdint>

#include "platform/frame_windows.h"

constexpr const char* GRID_CLASS_NAME = "OrielGrid";
constexpr const char* GRID_HEADER_CLASS_NAME = "OrielGridHeader";

// Messages a grid answers.
enum GridMessage : uint32_t {
    GRID_SET_ROWS = 1134,            // 0, row count
    GRID_SET_COLUMNS = 1135,         // column count, 0
    GRID_SET_WIDTH = 1136,           // column, width
    GRID_SET_FOCUS_EVENTS = 1140,    // flag, 0
    GRID_ATTACH_HEADER = 1143,       // 0 column header / 1 row header, header window
    GRID_GET_WIDTH = 1152,           // column, 0 -> width
    GRID_CELL_RECT = 1154,           // 0, GridCellRect*
    GRID_GET_ROWS = 1157,
    GRID_GET_COLUMNS = 1158,
    GRID_HEADER_WINDOW = 1159,       // 0 or 1 -> header window
    GRID_SET_LINES = 1164,           // flag, 0: grid lines drawn
    GRID_NOTIFICATION_RECORD = 1165, // -> GridNotification*
    GRID_SET_MARK_FRAME = 1167,      // flag, 0: the current-cell mark is framed
    GRID_SET_SECOND_POSITION = 1173, // 0, value
    GRID_GET_SECOND_POSITION = 1174, // -> value (a row: headers take column extents from it)
    GRID_SUSPEND_REDRAW = 1175,      // 0 suspend, 1 resume
    GRID_SET_PEN = 1177,             // 0 or 1, pen
    GRID_ROW_HEIGHT = 1178,          // 0, row -> height
    GRID_SET_ROW_HEIGHT = 1179,      // 0, height: every row's height (0: the font's again)
    GRID_EDITOR_WINDOW = 1184,
    GRID_REDRAW_CELL = 1185,         // column, row
    GRID_COLUMN_ROOM = 1193,         // 0 -> room; count -> makes room
    GRID_SET_FIRST_POSITION = 1221,  // value, 0 -> a column (headers take row extents from it)
    GRID_SHOW_MARK = 1222,           // 0 hide, 1 show
    GRID_GET_FIRST_POSITION = 1223,  // -> value (0: the mark is to be shown again)
    GRID_EDITOR_TEXT = 1225          // size, buffer
};

// Notification codes (the high word of WM_COMMAND's first parameter).
enum GridNotificationCode : int32_t {
    GRID_N_CELL_LOOK = 1144,
    GRID_N_BUTTON = 1150,
    GRID_N_EDIT_REQUEST = 1152,
    GRID_N_EDIT_KEY = 1153,
    GRID_N_DRAG = 1154,
    GRID_N_FOCUS_GAINED = 1155,
    GRID_N_FOCUS_LOST = 1156,
    GRID_N_CELL_SELECTED = 1157,
    GRID_N_WIDTH_CHANGED = 1163
};

// Alignment codes of the record's alignment field.
constexpr int32_t GRID_ALIGN_LEFT = 0, GRID_ALIGN_RIGHT = 2, GRID_ALIGN_CENTRE = 6;
// The key-state bit of a header click that extends the header selection.
constexpr int32_t GRID_KEY_EXTEND = 0x2;
constexpr int32_t GRID_TEXT_SIZE = 256;

// The grid's notification record (nineteen words; the text is a pointer to
// the grid's own buffer of GRID_TEXT_SIZE bytes).
struct GridNotification {
    int32_t code;
    int32_t value;        // header clicks: key state; width change: the new width
    int32_t button;       // non-zero while pressed
    int32_t column, row;
    ColourRef text_colour, background;
    int32_t alignment;
    char* text;
    int32_t mark;         // 1: the cell is edited (grid) or drawn by the parent (header)
    int32_t reserved[7];
};

struct GridCellRect {
    int32_t column, row;
    PlatformRect rect;    // grid client coordinates
};

// Registers the grid and header classes (idempotent); the instance is kept
// for the caller's sake only.
int32_t grid_initialise(uintptr_t instance);
// Creates the grid's in-place editor (hidden) of the class and style given.
PlatformHandle grid_attach_editor(PlatformHandle grid, const char* edit_class, uint32_t style);
// Shows the editor over the cell and sets its text (WM_SETTEXT) to t1.
int32_t grid_begin_edit(PlatformHandle grid, const char* t1, const char* t2, const char* t3, int32_t flags,
                        int32_t column, int32_t row);
int32_t grid_end_edit(PlatformHandle grid);
// The cell the editor is open on (-1, -1 when none).
int32_t grid_edit_cell(PlatformHandle grid, int32_t* column, int32_t* row);
// The current cell and whether its mark is shown.
int32_t grid_current_cell(PlatformHandle grid, int32_t* column, int32_t* row);
int32_t grid_mark_shown(PlatformHandle grid);
// The cell under a point of the grid's client area; 0 when none.
int32_t grid_cell_at(PlatformHandle grid, int32_t x, int32_t y, int32_t* column, int32_t* row);

// The keyboard's Shift state: 0x8000 while down (as the key-state query
// answers it).
int32_t shift_key_state();
void set_shift_key_state(int32_t state);

// What a user does to a grid (tests and the screen's events come through
// these): the button pressed on a cell (with Shift held or not), dragged to
// a cell, released; an edit asked for; a header clicked (which 0 the column
// header, 1 the row header; extend: the selection is extended); a column's
// width changed on the column header.
int32_t grid_press(PlatformHandle grid, int32_t column, int32_t row, int32_t shift);
int32_t grid_drag(PlatformHandle grid, int32_t column, int32_t row);
int32_t grid_release(PlatformHandle grid, int32_t column, int32_t row);
int32_t grid_edit_request(PlatformHandle grid, int32_t column, int32_t row);
int32_t header_click(PlatformHandle grid, int32_t which, int32_t index, int32_t extend);
int32_t header_width_change(PlatformHandle grid, int32_t column, int32_t width);
