// The table widget on the grid control.
#include "frontend/widgets/table_widget.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/runtime/messages.h"
#include "frontend/front_end.h"
#include "frontend/standard_dialogs.h"
#include "frontend/widgets/native_realisation.h"
#include "frontend/widgets/native_subclass.h"
#include "frontend/widgets/native_values.h"
#include "frontend/widgets/table_operations.h"
#include "frontend/widgets/widget_creation.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/window_classes.h"
#include "frontend/window_utilities.h"
#include "include/builtin_api.h"
#include "platform/dialogs_clipboard.h"
#include "platform/fonts_text.h"
#include "platform/gdi_drawing.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {

// The two styles differ in one bit, 0x08000000, and frame_style_of picks the second for an
// insensitive table. grid_style_of starts from the frame's style, so the grid window gets the same
// choice.
constexpr uint32_t FRAME_STYLE = 0x56000000, FRAME_STYLE_DISABLED = 0x5E000000;
constexpr uint32_t COLUMN_HEADER_STYLE = 0x56800030, ROW_HEADER_STYLE = 0x56800070;
constexpr const char* REFERENCE_TEXT = "M";
constexpr const char* SPACING_TEXT = "M";
// Used by label_column_width, counted in widths of the text M: labels get at least ten of them,
// plus four of spacing. If M is 12 pixels wide, a short label gives 120 + 48 = 168 pixels and a
// label 200 pixels wide gives 248.
constexpr int32_t LABEL_REFERENCE_COUNT = 10, LABEL_SPACING_COUNT = 4;
// A value no header index takes, so the first click on a header cannot look like a second click on
// the same one.
constexpr int32_t UNSET = INT_MIN;
// Bit 30 of lparam in a key message tells that the key was already down before it. The editor
// procedure tests it so that a held key gives one event, not a stream of them.
constexpr uint32_t KEY_REPEAT_BIT = 1u << 30;

// Process-wide: a drag being turned into a cell selection, and the column
// and row header last clicked.
int32_t drag_flag = 0;
// Shared by the tables of the process, so equality with these alone does not show that a header is
// selected; header_click_on also tests the mode bit in the table's own state.
int32_t last_column_clicked = UNSET, last_row_clicked = UNSET;

WidgetCreationParameters& cp = creation_parameters;

intptr_t send(PlatformHandle window, uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0) {
    return send_message(window, message, wparam, lparam);
}

int32_t metric(int32_t index) { return hws_system_metric(index); }

bool is_table(const WidgetRecord* w) { return w != nullptr && w->kind == WIDGET_TABLE_KIND; }

// The table a frame window belongs to, or null.
WidgetRecord* table_of_frame(PlatformHandle frame) {
    // is_table accepts null, so a window that belongs to no widget and a widget of another kind
    // both come out as null here.
    WidgetRecord* w = widget_of_window(frame);
    return is_table(w) ? w : nullptr;
}

bool reports_events(const WidgetRecord* w) { return widget_events_enabled && (w->creation & CREATION_ALL_EVENTS); }

// For a table the requested size is a count of columns and rows, not pixels. A negative count
// reads as 0, so loops over the columns simply do not run.
int32_t table_columns(const WidgetRecord* w) { return std::max(w->requested_width, 0); }
int32_t table_rows(const WidgetRecord* w) { return std::max(w->requested_height, 0); }

WidgetEvent* table_event(WidgetRecord* w, int16_t type) {
    WidgetEvent* e = queue_widget_event(w, EVENT_ORDINARY);
    event_put_i16(e, EVENT_AT_TYPE, type);
    return e;
}

// The four integers lie one after another from byte 16 of the event. Two layouts share them: left,
// top, right, bottom for a cell selection, and start, length, column, row for a selection of text
// in the editor.
void queue_four(WidgetRecord* w, int16_t type, int32_t a, int32_t b, int32_t c, int32_t d) {
    WidgetEvent* e = table_event(w, type);
    event_put_i32(e, 16, a);
    event_put_i32(e, 20, b);
    event_put_i32(e, 24, c);
    event_put_i32(e, 28, d);
}

// Must run while the edit is still open: the cell is taken from edit_column and edit_row, which
// cancel_cell_edit sets back to -1.
void queue_character(WidgetRecord* w, int32_t offset, int32_t character) {
    const TableData& t = w->kind_part.table_data;
    WidgetEvent* e = table_event(w, TABLE_EVENT_CH);
    event_put_i32(e, EVENT_AT_TABLE_OFFSET, offset);
    event_put_byte(e, EVENT_AT_TABLE_CH, static_cast<uint8_t>(character));
    event_put_i32(e, EVENT_AT_TABLE_CH_X, t.edit_column);
    event_put_i32(e, EVENT_AT_TABLE_CH_Y, t.edit_row);
}

// Holds bit 0x80 of event_state_word while a cell's text is converted, so
// that the event pump does not dispatch messages into the conversion.
struct PumpHeld {
    // Remembers whether the bit was set already, so that a nested hold leaves it set when it ends
    // and the outermost one restores the earlier state. Changes made to the other bits meanwhile
    // are kept.
    uint32_t saved = event_state_word & EVENT_STATE_HOST_PUMPS;
    PumpHeld() { event_state_word |= EVENT_STATE_HOST_PUMPS; }
    ~PumpHeld() { event_state_word = (event_state_word & ~EVENT_STATE_HOST_PUMPS) | saved; }
};

// Invalidates the whole window with its background and then paints at once, without waiting for
// the message loop. A zero or destroyed handle is ignored, which covers tables that have no
// headers.
void repaint(PlatformHandle window) {
    if (window == 0 || !is_window(window)) return;
    invalidate_rect(window, nullptr, 1);
    update_window(window);
}

// The index is 0 for the column header and 1 for the row header, the same numbers
// create_table_window attaches them under and the which argument of the header functions uses.
PlatformHandle header_window(PlatformHandle grid, int32_t which) {
    return static_cast<PlatformHandle>(send(grid, GRID_HEADER_WINDOW, static_cast<uintptr_t>(which)));
}

void show_mark(PlatformHandle grid, int32_t on) { send(grid, GRID_SHOW_MARK, static_cast<uintptr_t>(on)); }

// The selection becomes none (cell -1, -1) without moving the anchor.
void clear_selection(PlatformHandle grid, WidgetRecord* w) {
    // set_table_selection spans a rectangle from the anchor to the given cell. With the anchor
    // left at (2, 3), passing (-1, -1) would select (-1, -1) to (2, 3), so the anchor is put at
    // (-1, -1) for the call and restored after it. The call notifies, so a table that reports
    // events queues one with four times -1.
    int32_t* anchor = w->kind_part.table_anchor;
    const int32_t column = anchor[0], row = anchor[1];
    anchor[0] = anchor[1] = -1;
    set_table_selection(grid, w, -1, -1, 1);
    anchor[0] = column;
    anchor[1] = row;
}

bool shift_held() { return (shift_key_state() & 0x8001) != 0; }

// A string array element, or null.
const StringDescriptor* label_at(const VariableRecord* labels, int32_t index) {
    // A scalar string counts as a single label at index 0. For an index from 0 to label_count - 1
    // the result is not null; beyond that, or for labels of another type, it is.
    if (labels == nullptr || labels->type != TYPE_STRING || index < 0) return nullptr;
    if (!is_array(labels)) return index == 0 ? &labels->value.string : nullptr;
    const ArrayDescriptor* a = labels->value.array.descriptor;
    return index < a->element_count ? static_cast<const StringDescriptor*>(a->data) + index : nullptr;
}

int32_t label_count(const VariableRecord* labels) {
    if (labels == nullptr || labels->type != TYPE_STRING) return 0;
    return is_array(labels) ? labels->value.array.descriptor->element_count : 1;
}

// ---------------------------------------------------------------------------
// The per-cell arrays at creation
// ---------------------------------------------------------------------------

bool defined(const VariableRecord* v) { return v != nullptr && v->type != TYPE_UNDEFINED; }

}  // namespace

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

namespace {
// A table whose making is cut short by an error (cells beyond any array,
// memory) leaves no half-made record in the tree.
struct HalfMadeTable {
    WidgetRecord* w;
    // Counts the exceptions in flight when the guard is made. The destructor compares against this
    // count instead of testing for non-zero, so a table made during some other unwinding is freed
    // only when its own making throws.
    int unwinding = std::uncaught_exceptions();
    ~HalfMadeTable() {
        if (w != nullptr && std::uncaught_exceptions() > unwinding) free_widget_record(w, 0);
    }
};
}  // namespace

WidgetRecord* create_table_record(WidgetRecord* parent) {
    WidgetRecord* w = new_kind_record(parent, WIDGET_TABLE_KIND);
    HalfMadeTable half_made{w};
    WidgetKindPart& k = w->kind_part;
    // The creation parameters carry the table flags in extra_1. The record keeps them without the
    // selection bit and the two alignment bits; the local copy still holds those for the setting
    // calls further down.
    const uint32_t flags = static_cast<uint32_t>(cp.extra_1);
    k.table_flags = flags & ~(TABLE_SELECTION_GIVEN | TABLE_ALIGNMENT_SCALAR | TABLE_ALIGNMENT_ARRAY);
    if (cp.keyword_bits & KEYWORD_FOCUS_EVENTS) w->state |= WIDGET_FOCUS_EVENTS;
    copy_creation_font_name(w);
    w->font = default_control_font();
    if (cp.editable) w->creation |= CREATION_EDITABLE;
    if (cp.all_events) w->creation |= CREATION_ALL_EVENTS;
    // An undefined value or formats record counts as not given. Only the orientation and structure
    // bits go into the table data, which keeps a flags word of its own beside table_flags.
    init_table_data(&k.table_data, defined(cp.value) ? cp.value : nullptr, defined(cp.formats) ? cp.formats : nullptr,
                    flags & (TABLE_COLUMN_MAJOR | TABLE_STRUCTURE_VALUE));
    k.table_anchor[0] = k.table_anchor[1] = 0;

    // Both counts stay 0 without a value, which the lambdas below read as unknown. A scalar value
    // raises an error in table_dimensions, and half_made then frees the record.
    int32_t value_columns = 0, value_rows = 0;
    if (k.table_data.value != nullptr) table_dimensions(&k.table_data, &value_columns, &value_rows);
    // Kept at 1 or more because visible divides the screen room by these cell sizes.
    const int32_t cw = std::max(reference_column_width(w->font), 1), rh = std::max(control_height_for_font(w->font), 1);
    const int32_t screen_w = static_cast<int32_t>(metric(SM_CXSCREEN) * TABLE_SCREEN_FRACTION);
    const int32_t screen_h = static_cast<int32_t>(metric(SM_CYSCREEN) * TABLE_SCREEN_FRACTION);
    auto count = [](int32_t size, int32_t from_value, int32_t scroll) {
        // How many columns or rows the table has: the given size wins, then the size of the value,
        // then the visible count, then the default. With no size, a value of 5 columns and a
        // visible count of 3, the table has 5 columns.
        if (size > 0) return size;
        if (from_value > 0) return from_value;
        return scroll >= 1 ? scroll : TABLE_DEFAULT_CELLS;
    };
    auto visible = [](int32_t scroll, int32_t size, int32_t from_value, int32_t cell, int32_t room) {
        // How many columns or rows are shown: here the visible count comes first. The number is
        // then cut to the room on the screen but stays at least 1: 20 columns of 70 pixels need
        // 1400, so a room of 1000 leaves 1000 / 70 = 14. The product is taken in 64 bits so that a
        // huge count cannot overflow.
        int32_t n = scroll > 0 ? scroll : size > 0 ? size : from_value > 0 ? from_value : TABLE_DEFAULT_CELLS;
        if (static_cast<int64_t>(cell) * n > room) n = std::max(room / cell, 1);
        return n;
    };
    w->requested_width = count(cp.x_size, value_columns, cp.x_scroll_size);
    w->requested_height = count(cp.y_size, value_rows, cp.y_scroll_size);
    w->scroll_width = visible(cp.x_scroll_size, cp.x_size, value_columns, cw, screen_w);
    w->scroll_height = visible(cp.y_scroll_size, cp.y_size, value_rows, rh, screen_h);
    // The six visible columns or rows a scrolled table takes when it was
    // given no visible count never show more than the table has.
    const CreationKeywordValues& kv = creation_keyword_values;
    if (!kv.x_scroll_given) w->scroll_width = std::min(w->scroll_width, w->requested_width);
    if (!kv.y_scroll_given) w->scroll_height = std::min(w->scroll_height, w->requested_height);
    w->scrolling = cp.scrolling;
    // This compares the visible counts as they were given, not the adjusted ones, so an omitted
    // count (0) is below any positive number of cells and turns scrolling on.
    if (cp.x_scroll_size < w->requested_width || cp.y_scroll_size < w->requested_height) w->scrolling = 1;
    if (w->scrolling) {
        const bool x_given = cp.x_scroll_size > 0, y_given = cp.y_scroll_size > 0;
        // A visible count given for one direction alone gives a scroll bar in that direction
        // alone; with both given, or neither, the table gets both bars.
        if (x_given || !y_given) k.table_state |= TABLE_HORIZONTAL_SCROLL;
        if (y_given || !x_given) k.table_state |= TABLE_VERTICAL_SCROLL;
    }
    const int32_t cells[2] = {w->requested_width, w->requested_height};
    // One alignment byte per cell, the column index running fastest whatever the orientation of
    // the value. cell_look reads it at column + row x columns. It exists before
    // set_table_alignment is called below.
    k.cell_alignment = new_held_table_array(TYPE_BYTE, 2, cells);
    w->native_style = 0;   // chosen at realisation

    // Unlike table_flags, this copy still holds the two alignment bits, so the setting calls see
    // how the alignment was given.
    const uint32_t settings = flags & ~static_cast<uint32_t>(TABLE_SELECTION_GIVEN);
    set_table_alignment(w, cp.table_alignment, settings);
    set_column_labels(w, cp.column_labels, settings);
    set_row_labels(w, cp.row_labels, settings);
    set_column_widths(w, cp.column_widths, settings);
    set_row_heights(w, cp.row_heights, settings);
    half_made.w = nullptr;
    return w;
}

// Runs from table_frame_proc when the frame is destroyed. The pens are zeroed and the edit cell
// reset as they are released. The notification record belongs to the grid, so its pointer is
// dropped, not freed; the null pointer also stops table_frame_proc from handing on further
// notifications.
void release_table_parts(WidgetRecord* w) {
    if (!is_table(w)) return;
    WidgetKindPart& k = w->kind_part;
    free_table_data(&k.table_data);
    k.table_data.edit_column = k.table_data.edit_row = -1;
    for (VariableRecord** held : {&k.cell_alignment, &k.column_labels, &k.row_labels, &k.column_widths, &k.row_heights})
        free_widget_value_record(held);
    for (PlatformHandle& pen : k.table_pens) {
        if (pen != 0) delete_object(pen);
        pen = 0;
    }
    k.grid_notification = nullptr;
}

int32_t table_row_height(const WidgetRecord* w) {
    const WidgetKindPart& k = w->kind_part;
    // A scalar height holds for all rows. It is cut to 32767 before the conversion to an integer,
    // so a huge number cannot overflow: 40.7 gives 40 and 1000000 gives 32767. A height below 1
    // falls through to the height that suits the font.
    if ((k.table_flags & TABLE_HEIGHTS_SCALAR) && defined(k.row_heights)) {
        const double given = view_elements(k.row_heights).number_at(0);
        if (given >= 1) return static_cast<int32_t>(std::min(given, 32767.0));
    }
    return control_height_for_font(w->font);
}

// Gives 0 until the table is realised and once its grid window is gone, so callers can test one
// value. In a table outer_window is the grid, while window is the frame around it.
PlatformHandle table_grid_window(const WidgetRecord* w) {
    if (!is_table(w) || !(w->state & WIDGET_REALISED) || !is_window(w->outer_window)) return 0;
    return w->outer_window;
}

// ---------------------------------------------------------------------------
// Realisation
// ---------------------------------------------------------------------------

int32_t label_column_width(const WidgetRecord* w, int32_t which) {
    // Beware of the index: here 0 measures the row labels, since they set the width of the row
    // header, whereas elsewhere in this code 0 means the column header. The result is 0 when there
    // are no labels, which lets table_geometry fall back to the reference width.
    const VariableRecord* labels = which == 0 ? w->kind_part.row_labels : w->kind_part.column_labels;
    const int32_t n = label_count(labels);
    if (n == 0) return 0;
    const PlatformHandle font = w->font;
    int32_t widest = LABEL_REFERENCE_COUNT * text_width_in_font(font, REFERENCE_TEXT, 1);
    for (int32_t i = 0; i < n; ++i) {
        const StringDescriptor* s = label_at(labels, i);
        if (s != nullptr && s->length > 0) widest = std::max(widest, text_width_in_font(font, s->text, s->length));
    }
    return widest + LABEL_SPACING_COUNT * text_width_in_font(font, SPACING_TEXT, 1);
}

namespace {

struct TableGeometry {
    PlatformRect grid, column_header, row_header;   // x, y, width, height in left, top, right, bottom
    int32_t row_header_width;
};

TableGeometry table_geometry(const WidgetRecord* w, uint32_t grid_style) {
    TableGeometry g{};
    const WidgetKindPart& k = w->kind_part;
    // The row header width comes from the stored width, else from the row labels, else from the
    // reference column width. It is handed back even for a table without headers, because
    // apply_column_widths uses it for columns that have no widths of their own.
    int32_t r = k.row_header_width;
    if (r == 0) r = label_column_width(w, 0);
    if (r == 0) r = reference_column_width(w->font);
    g.row_header_width = r;
    const int32_t t = control_height_for_font(w->font);
    const int32_t bx = metric(SM_CXBORDER), by = metric(SM_CYBORDER);
    const int32_t width = std::max<int32_t>(w->width, 0), height = std::max<int32_t>(w->height, 0);
    const bool headers = !(k.table_flags & TABLE_NO_HEADERS);
    // The headers take a strip at the left and at the top, each with room for two borders, and the
    // grid gets the rest. Without headers the grid starts at (0, 0) and the header rectangles stay
    // zero.
    const int32_t left = headers ? r + 2 * bx : 0, top = headers ? t + 2 * by : 0;
    int32_t gw = width - left, gh = height - top;
    // A framed child has a border of its own, drawn by frame_style_of, which takes one border
    // width from each side of the room inside.
    if (w->frame_mode == FRAME_FRAMED_CHILD) {
        gw -= 2 * bx;
        gh -= 2 * by;
    }
    gw = std::max(gw, 0);
    gh = std::max(gh, 0);
    g.grid = PlatformRect{left, top, gw, gh};
    if (headers) {
        // With a vertical scroll bar the column header stops where the bar begins, overlapping it
        // by one pixel so that no gap shows between them.
        const int32_t cw = (grid_style & WS_VSCROLL) ? std::max(gw - metric(SM_CXVSCROLL) + 1, 0) : gw;
        g.column_header = PlatformRect{left, 0, cw, top};
        // Whole rows: the row header ends at the last row the grid shows whole.
        const int32_t row = table_row_height(w);
        // A grid height of 100 with rows of 16 gives 100 / 16 x 16 = 96. The test below it holds
        // only when the grid height is an exact multiple of the row height: on version 4 or later,
        // with a screen height set, a grid of 96 then gets a row header of 80.
        int32_t rows_h = row > 0 ? gh / row * row : gh;
        if (row > 0 && w->screen_height > 0 && gh <= rows_h && is_version_4_or_later())
            rows_h = std::max(rows_h - row, 0);
        g.row_header = PlatformRect{0, top, left, rows_h};
    }
    return g;
}

uint32_t grid_style_of(const WidgetRecord* w, uint32_t frame_style) {
    // Starts from the frame's style so that a disabled frame also has a disabled grid, then adds
    // the border and the bars that create_table_record chose.
    uint32_t style = frame_style | WS_BORDER;
    if (w->kind_part.table_state & TABLE_HORIZONTAL_SCROLL) style |= WS_HSCROLL;
    if (w->kind_part.table_state & TABLE_VERTICAL_SCROLL) style |= WS_VSCROLL;
    return style;
}

uint32_t frame_style_of(const WidgetRecord* w) {
    uint32_t style = (w->keyword_bits & KEYWORD_INSENSITIVE) ? FRAME_STYLE_DISABLED : FRAME_STYLE;
    if (w->frame_mode == FRAME_FRAMED_CHILD) style |= WS_BORDER;
    return style;
}

PlatformHandle make_window(const char* class_name, uint32_t style, const PlatformRect& r, PlatformHandle parent,
                           int32_t id) {
    return create_window(0, class_name, "", style, r.left, r.top, std::max(r.right, 0), std::max(r.bottom, 0), parent,
                         id, nullptr);
}

void move_to_rect(PlatformHandle window, const PlatformRect& r) {
    if (window != 0 && is_window(window)) move_window(window, r.left, r.top, r.right, r.bottom, 1);
}

// Sends each stored width to the grid (every column takes the row header
// width when the table has none).
void apply_column_widths(PlatformHandle grid, const WidgetRecord* w, int32_t fallback) {
    const VariableRecord* widths = w->kind_part.column_widths;
    if (widths == nullptr) {
        for (int32_t c = 0; c < table_columns(w); ++c) send(grid, GRID_SET_WIDTH, static_cast<uintptr_t>(c), fallback);
        return;
    }
    // The stored widths may have any numeric type, while the grid takes integers. The original is
    // passed to release_if_temporary along with the converted record so that the table's own
    // widths are told from a temporary.
    VariableRecord* converted = convert_to_type(const_cast<VariableRecord*>(widths), TYPE_INT32);
    const ElementView v = view_elements(converted);
    for (int32_t c = 0; c < v.count; ++c) send(grid, GRID_SET_WIDTH, static_cast<uintptr_t>(c), v.at<int32_t>(c));
    release_if_temporary(converted, widths);
}

}  // namespace

void create_table_window(WidgetRecord* w) {
    WidgetKindPart& k = w->kind_part;
    // Comes before any window of the grid classes is made.
    grid_initialise(module_instance);
    if (w->font == 0) w->font = default_control_font();
    const uint32_t frame_style = frame_style_of(w);
    const PlatformHandle frame =
        create_window(0, window_class_name(CLASS_TABLE_FRAME), "", frame_style, w->x, w->y, std::max<int32_t>(w->width, 0),
                      std::max<int32_t>(w->height, 0), children_window(w->parent), CONTROL_ID, nullptr);
    if (frame == 0) raise_error(MC_ERROR_TEXT, MSG_ERROR, "The frame of a table cannot be made.");
    // Destroying the frame also destroys the child windows made so far. table_frame_proc is
    // installed only at the end of this function, so this cleanup does not run release_table_parts
    // and the record keeps its value and labels.
    auto failed = [frame](const char* step) {
        destroy_window(frame);
        raise_error(MC_ERROR_TEXT, MSG_ERROR, step);
    };
    // The geometry depends on the grid style, since a vertical scroll bar shortens the column
    // header; the style is therefore settled first.
    const uint32_t grid_style = grid_style_of(w, frame_style);
    const TableGeometry g = table_geometry(w, grid_style);
    const PlatformHandle grid = make_window(GRID_CLASS_NAME, grid_style, g.grid, frame, TABLE_GRID_ID);
    if (grid == 0) failed("The grid of a table cannot be made.");
    PlatformHandle headers[2] = {0, 0};
    if (!(k.table_flags & TABLE_NO_HEADERS)) {
        headers[0] = make_window(GRID_HEADER_CLASS_NAME, COLUMN_HEADER_STYLE, g.column_header, frame, TABLE_COLUMN_HEADER_ID);
        if (headers[0] == 0) failed("The column header of a table cannot be made.");
        send(grid, GRID_ATTACH_HEADER, 0, static_cast<intptr_t>(headers[0]));
        headers[1] = make_window(GRID_HEADER_CLASS_NAME, ROW_HEADER_STYLE, g.row_header, frame, TABLE_ROW_HEADER_ID);
        if (headers[1] == 0) failed("The row header of a table cannot be made.");
        send(grid, GRID_ATTACH_HEADER, 1, static_cast<intptr_t>(headers[1]));
    }
    send(grid, WM_SETFONT, w->font, 0);
    send(grid, GRID_SET_ROW_HEIGHT, 0, table_row_height(w));
    const PlatformHandle editor = grid_attach_editor(grid, TABLE_EDITOR_CLASS, TABLE_EDITOR_STYLE);
    if (editor == 0) failed("The cell editor of a table cannot be made.");
    // The inner call installs the new procedure and returns the one it replaces, which the outer
    // call stores in the window's user data. pass_to_replaced reads it from there, so nothing else
    // may use that slot of the editor.
    set_window_long(editor, GWL_USERDATA,
                    set_window_long(editor, GWL_WNDPROC, reinterpret_cast<intptr_t>(table_cell_editor_proc)));
    send(editor, EM_LIMITTEXT, TABLE_EDITOR_LIMIT);
    // The grid's own record, through which it passes the details of a notification. The frame
    // procedure handles no grid notifications while this is null.
    k.grid_notification = reinterpret_cast<GridNotification*>(send(grid, GRID_NOTIFICATION_RECORD));
    const int32_t columns = table_columns(w), rows = table_rows(w);
    // Sent without an argument the message asks how many columns there is room for. The room is
    // only ever raised here, and before the column count is set, so that the count fits.
    if (send(grid, GRID_COLUMN_ROOM) < columns) send(grid, GRID_COLUMN_ROOM, static_cast<uintptr_t>(columns));
    send(grid, GRID_SET_COLUMNS, static_cast<uintptr_t>(columns));
    send(grid, GRID_SET_ROWS, 0, rows);
    apply_column_widths(grid, w, g.row_header_width);
    // Brings back the view kept in grid_position; a negative position starts at the first column
    // or row.
    send(grid, GRID_SET_FIRST_POSITION, static_cast<uintptr_t>(std::max(k.grid_position[0], 0)));
    send(grid, GRID_SET_SECOND_POSITION, 0, std::max(k.grid_position[1], 0));
    send(grid, GRID_SET_FOCUS_EVENTS, (w->keyword_bits & KEYWORD_FOCUS_EVENTS) ? 1u : 0u);
    for (PlatformHandle header : headers)
        if (header != 0) send(header, WM_SETFONT, w->font, 0);
    for (int32_t i = 0; i < 2; ++i) {
        // The record owns the two grid line pens and release_table_parts deletes them; pens it
        // already has are used again.
        if (k.table_pens[i] == 0) k.table_pens[i] = create_pen(0, 1, rgb_colour(192, 192, 192));
        send(grid, GRID_SET_PEN, static_cast<uintptr_t>(i), static_cast<intptr_t>(k.table_pens[i]));
    }
    send(grid, GRID_SET_MARK_FRAME, 1);
    send(grid, GRID_SET_LINES, 1);
    // Cell (0, 0), which agrees with the anchor create_table_record set, so a first selection with
    // shift held extends from there.
    k.table_selection = TableSelection{TABLE_SELECTION_CELL, 0, 0, 0, 0};
    w->window = frame;
    w->outer_window = grid;
    w->state |= WIDGET_REALISED;
    // Installed in the same way as the editor's procedure, and only when the handles and the
    // realised bit are in place, because from here on notifications reach the table's handlers.
    set_window_long(frame, GWL_USERDATA, set_window_long(frame, GWL_WNDPROC, reinterpret_cast<intptr_t>(table_frame_proc)));
    tie_window(frame, w, "table");
    // Comes last, so that a focus notification it causes finds the frame tied to its widget.
    set_focus(grid);
}

// Before realisation this only corrects negative sizes in the record. Afterwards it moves the
// frame and lays the children out again by the same geometry as at creation.
void place_table(WidgetRecord* w) {
    if (w->width < 0) w->width = 0;
    if (w->height < 0) w->height = 0;
    if (!is_window(w->window)) return;
    move_window(w->window, w->x, w->y, w->width, w->height, 1);
    const PlatformHandle grid = child_by_id(w->window, TABLE_GRID_ID);
    // Read from the live window instead of the record, so the column header is fitted to the
    // scroll bar the grid has now. A table without headers has no such children, and move_to_rect
    // skips a zero handle.
    const uint32_t grid_style = grid != 0 ? static_cast<uint32_t>(get_window_long(grid, GWL_STYLE)) : 0;
    const TableGeometry g = table_geometry(w, grid_style);
    move_to_rect(grid, g.grid);
    move_to_rect(child_by_id(w->window, TABLE_COLUMN_HEADER_ID), g.column_header);
    move_to_rect(child_by_id(w->window, TABLE_ROW_HEADER_ID), g.row_header);
}

// ---------------------------------------------------------------------------
// Selection arithmetic
// ---------------------------------------------------------------------------

bool cell_in_selection(const TableSelection* s, int32_t column, int32_t row) {
    // The corners may come in any order, so a rectangle need not be normalised first. A cleared
    // selection is the cell (-1, -1), which matches no cell of the grid.
    if (s->type == TABLE_SELECTION_CELL) return column == s->left && row == s->top;
    if (s->type != TABLE_SELECTION_RECTANGLE) return false;
    return column >= std::min(s->left, s->right) && column <= std::max(s->left, s->right) &&
           row >= std::min(s->top, s->bottom) && row <= std::max(s->top, s->bottom);
}

// Orders each direction on its own and leaves the type alone: (5, 1) to (2, 4) becomes (2, 1) to
// (5, 4).
void normalise_table_selection(TableSelection* s) {
    if (s->right < s->left) std::swap(s->left, s->right);
    if (s->bottom < s->top) std::swap(s->top, s->bottom);
}

namespace {
// The cells of a selection as an ordered rectangle; false when it has none.
bool cells_of(const TableSelection* s, TableSelection* out) {
    if (s->type == TABLE_SELECTION_CELL) {
        *out = TableSelection{TABLE_SELECTION_RECTANGLE, s->left, s->top, s->left, s->top};
    } else if (s->type == TABLE_SELECTION_RECTANGLE) {
        *out = *s;
        normalise_table_selection(out);
    } else {
        return false;
    }
    // The corners are ordered by now, so only the far one needs testing. The cleared cell (-1, -1)
    // has no cells, while a rectangle from (-1, -1) to (2, 3) still covers some;
    // redraw_table_cells cuts off the negative part.
    return out->right >= 0 && out->bottom >= 0;
}
}  // namespace

void union_table_selections(TableSelection* out, const TableSelection* first, const TableSelection* second) {
    TableSelection a{}, b{};
    // A selection without cells must not take part in the minimum and maximum, or its -1 corner
    // would stretch the result. It is replaced by the other one: none joined with cell (3, 2)
    // gives the rectangle (3, 2) to (3, 2). Two empty ones give type 0, which draws nothing.
    const bool has_a = cells_of(first, &a), has_b = cells_of(second, &b);
    if (!has_a && !has_b) {
        *out = TableSelection{0, -1, -1, -1, -1};
        return;
    }
    if (!has_a) a = b;
    if (!has_b) b = a;
    *out = TableSelection{TABLE_SELECTION_RECTANGLE, std::min(a.left, b.left), std::min(a.top, b.top),
                          std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

void redraw_table_cells(PlatformHandle grid, const TableSelection* rectangle) {
    TableSelection r{};
    if (!cells_of(rectangle, &r)) return;
    // Only the cells the grid has can need drawing.
    const int32_t columns = static_cast<int32_t>(send(grid, GRID_GET_COLUMNS));
    const int32_t rows = static_cast<int32_t>(send(grid, GRID_GET_ROWS));
    const int32_t right = std::min(r.right, columns - 1), bottom = std::min(r.bottom, rows - 1);
    for (int32_t c = std::max(r.left, 0); c <= right; ++c)
        for (int32_t row = std::max(r.top, 0); row <= bottom; ++row)
            send(grid, GRID_REDRAW_CELL, static_cast<uintptr_t>(c), row);
}

// ---------------------------------------------------------------------------
// Anchor and selection
// ---------------------------------------------------------------------------

void set_table_anchor(PlatformHandle grid, WidgetRecord* w, int32_t column, int32_t row) {
    WidgetKindPart& k = w->kind_part;
    // Kept because the cells that were highlighted have to be drawn again once the new selection
    // is stored. The new anchor cell is not drawn here and no event is queued; callers go on to
    // set_table_selection or clear_selection, which do both.
    const TableSelection previous = k.table_selection;
    k.table_selection = TableSelection{TABLE_SELECTION_CELL, column, row, column, row};
    k.table_anchor[0] = column;
    k.table_anchor[1] = row;
    // Moving the anchor ends a selection made by a header click. The bit is cleared before the
    // repaint, so the header draws its cells as not selected.
    if (k.table_state & TABLE_COLUMN_HEADER_MODE) {
        k.table_state &= ~TABLE_COLUMN_HEADER_MODE;
        repaint(header_window(grid, 0));
    }
    if (k.table_state & TABLE_ROW_HEADER_MODE) {
        k.table_state &= ~TABLE_ROW_HEADER_MODE;
        repaint(header_window(grid, 1));
    }
    // Done after the state has changed, because cell_look takes the highlight from the stored
    // selection.
    redraw_table_cells(grid, &previous);
}

void set_table_selection(PlatformHandle grid, WidgetRecord* w, int32_t column, int32_t row, int32_t notify) {
    WidgetKindPart& k = w->kind_part;
    const TableSelection previous = k.table_selection;
    // The selection runs from the anchor to this cell, and the anchor itself does not move, so a
    // drag that turns back pivots on it. With the anchor at (3, 2), cell (1, 5) gives (1, 2) to
    // (3, 5) after ordering; the anchor cell itself gives a single cell.
    TableSelection s{TABLE_SELECTION_RECTANGLE, k.table_anchor[0], k.table_anchor[1], column, row};
    if (s.left == s.right && s.top == s.bottom) s.type = TABLE_SELECTION_CELL;
    normalise_table_selection(&s);
    k.table_selection = s;
    // Drawing the rectangle around the old and the new selection clears the highlight of cells
    // that have left it as well as setting it on those that joined.
    TableSelection both{};
    union_table_selections(&both, &previous, &s);
    if (grid != 0) redraw_table_cells(grid, &both);
    if (notify == 1 && reports_events(w)) queue_four(w, TABLE_EVENT_CELL_SEL, s.left, s.top, s.right, s.bottom);
}

// ---------------------------------------------------------------------------
// In-place editing
// ---------------------------------------------------------------------------

void begin_cell_edit(PlatformHandle grid, WidgetRecord* w, int32_t column, int32_t row) {
    TableData& t = w->kind_part.table_data;
    // The cell has to be known before the grid opens its editor: the empty texts passed below are
    // only placeholders, as the WM_SETTEXT case of table_cell_editor_proc puts in the text of
    // edit_column and edit_row instead.
    t.edit_column = column;
    t.edit_row = row;
    w->kind_part.table_state |= TABLE_CELL_EDITING;
    if (!grid_begin_edit(grid, "", "", "", 0, column, row)) {
        // The grid shows no editor there (a cell it does not have).
        t.edit_column = t.edit_row = -1;
        w->kind_part.table_state &= ~TABLE_CELL_EDITING;
    }
}

void end_cell_edit(PlatformHandle grid, WidgetRecord* w) {
    WidgetKindPart& k = w->kind_part;
    if (!(k.table_state & TABLE_CELL_EDITING)) return;
    char text[GRID_TEXT_SIZE] = {};
    // The text and the cell are read first, because closing the editor at the end of this function
    // resets edit_column and edit_row.
    send(grid, GRID_EDITOR_TEXT, TABLE_EDITOR_LIMIT, reinterpret_cast<intptr_t>(text));
    text[GRID_TEXT_SIZE - 1] = '\0';
    const int32_t column = k.table_data.edit_column, row = k.table_data.edit_row;
    int32_t stored;
    {
        // Held only for the conversions; the block ends before the event for a bad entry is
        // queued.
        PumpHeld held;
        // A text left as the editor opened it is not stored: the cell keeps
        // what the editor cannot hold (the end of a long string).
        char opened[GRID_TEXT_SIZE] = {};
        cell_edit_text(&k.table_data, column, row, opened, TABLE_EDITOR_LIMIT);
        // An unchanged text counts as stored, so it gives no event. A text that cannot be
        // converted, such as letters typed into an integer cell, gives 0: the cell keeps its old
        // value, and the editor is closed all the same.
        stored = std::strcmp(opened, text) == 0 ? 1 : store_table_cell_text(&k.table_data, column, row, text);
    }
    if (stored == 0 && reports_events(w)) {
        WidgetEvent* e = table_event(w, TABLE_EVENT_INVALID_ENTRY);
        event_put_string(e, EVENT_AT_TABLE_STR, text, static_cast<int32_t>(std::strlen(text)));
        event_put_i32(e, EVENT_AT_TABLE_STR_X, column);
        event_put_i32(e, EVENT_AT_TABLE_STR_Y, row);
        message_beep(MB_ICONEXCLAMATION);
    }
    cancel_cell_edit(grid, w);
}

void cancel_cell_edit(PlatformHandle grid, WidgetRecord* w) {
    WidgetKindPart& k = w->kind_part;
    if (!(k.table_state & TABLE_CELL_EDITING)) return;
    // The state is cleared before the grid closes the editor, so that drawing done meanwhile does
    // not treat the cell as being edited and a nested call returns at once.
    k.table_data.edit_column = k.table_data.edit_row = -1;
    k.table_state &= ~TABLE_CELL_EDITING;
    grid_end_edit(grid);
}

int32_t editor_caret_index(PlatformHandle edit) {
    const int32_t length = get_window_text_length(edit);
    // There is no character to point at in an empty text, so the index is -1.
    if (length <= 0) return -1;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    get_window_text(edit, text.data(), length + 1);
    PlatformRect format{};
    send(edit, EM_GETRECT, 0, reinterpret_cast<intptr_t>(&format));
    // The caret stands at the active end of the selection.
    const auto selection = static_cast<uint32_t>(send(edit, EM_GETSEL));
    // EM_GETSEL packs the start of the selection in the low word and its end in the high word; the
    // end is cut to the text that was read.
    const int32_t caret = std::min(static_cast<int32_t>(selection >> 16), length);
    const PlatformHandle font = static_cast<PlatformHandle>(send(edit, WM_GETFONT));
    const int32_t caret_x = format.left + (caret > 0 ? font_text_width(font, text.c_str(), caret) : 0);
    // Finds the first character whose left edge lies beyond the caret, but stops at the last one.
    // In "abcd" with visible letters, a caret before a gives 1, one after a gives 2, and one at
    // the end gives 3. A text of one character gives 0.
    int32_t k = 0;
    while (k < length - 1 && format.left + (k > 0 ? font_text_width(font, text.c_str(), k) : 0) <= caret_x) ++k;
    return k;
}

// ---------------------------------------------------------------------------
// Notifications
// ---------------------------------------------------------------------------

namespace {

int32_t cell_look(WidgetRecord* w, GridNotification* n) {
    WidgetKindPart& k = w->kind_part;
    {
        PumpHeld held;
        // The text goes straight into the grid's record. Messages are held off during the
        // conversion, which may run the format engine.
        table_cell_text(&k.table_data, n->column, n->row, n->text, GRID_TEXT_SIZE - 1);
    }
    n->alignment = GRID_ALIGN_LEFT;
    if (const VariableRecord* cells = k.cell_alignment) {
        const ArrayDescriptor* a = cells->value.array.descriptor;
        // An array of one dimension counts as a single row. With 4 columns, cell (1, 2) reads byte
        // 1 + 2 x 4 = 9. Cells outside the array, and codes other than 1 and 2, are aligned left.
        const int32_t columns = a->dimensions[0], rows = a->dimension_count > 1 ? a->dimensions[1] : 1;
        if (n->column >= 0 && n->row >= 0 && n->column < columns && n->row < rows) {
            const uint8_t code = static_cast<const uint8_t*>(a->data)[n->column + static_cast<int64_t>(n->row) * columns];
            n->alignment = code == 1 ? GRID_ALIGN_CENTRE : code == 2 ? GRID_ALIGN_RIGHT : GRID_ALIGN_LEFT;
        }
    }
    // Colours are set only for selected cells; for the others the record keeps the ones it came
    // with.
    if (cell_in_selection(&k.table_selection, n->column, n->row)) {
        n->text_colour = hws_sys_colour(COLOR_HIGHLIGHTTEXT);
        n->background = hws_sys_colour(COLOR_HIGHLIGHT);
    }
    if ((k.table_state & TABLE_CELL_EDITING) && n->column == k.table_data.edit_column && n->row == k.table_data.edit_row)
        n->mark = 1;
    return 0;
}

int32_t cell_selected(PlatformHandle grid, WidgetRecord* w, GridNotification* n) {
    // Both a selection made by the grid and a drag passed on by mouse_on_grid arrive here. Only
    // the former ends an edit, without storing its text, and shows the mark; during a drag the
    // mark stays as the press left it.
    if (!drag_flag) {
        // The grid's first position is its view (the first column shown),
        // so the mark that a press hid is shown again whatever the view.
        cancel_cell_edit(grid, w);
        show_mark(grid, 1);
        send(grid, GRID_REDRAW_CELL, static_cast<uintptr_t>(n->column), n->row);
    }
    // The anchor follows the selected cell only when no button and no shift key is held. Otherwise
    // the selection grows from the existing anchor: (1, 1) extended to (3, 2) selects two rows of
    // three cells.
    if (!(w->kind_part.table_state & TABLE_BUTTON_HELD) && !shift_held()) set_table_anchor(grid, w, n->column, n->row);
    set_table_selection(grid, w, n->column, n->row, 1);
    drag_flag = 0;
    return 0;
}

int32_t mouse_on_grid(PlatformHandle grid, WidgetRecord* w, GridNotification* n) {
    WidgetKindPart& k = w->kind_part;
    // A button of 0 is the release. It ends the held state, after which a selection moves the
    // anchor again.
    if (n->button == 0) {
        k.table_state &= ~TABLE_BUTTON_HELD;
        return 0;
    }
    k.table_state |= TABLE_BUTTON_HELD;
    if (n->code == GRID_N_DRAG) {
        // The drag extends the selection from the anchor the press set.
        drag_flag = 1;
        // The record is recast as a selection so that a drag takes the same path as one, with
        // drag_flag telling them apart.
        n->code = GRID_N_CELL_SELECTED;
        return cell_selected(grid, w, n);
    }
    if (!shift_held()) {
        // The record belongs to the grid, and setting the anchor redraws cells, for which the grid
        // can fill the same record again. The copy puts back the values of this press.
        const GridNotification kept = *n;
        set_table_anchor(grid, w, n->column, n->row);
        *n = kept;
    }
    drag_flag = 0;
    // A press leaves nothing selected but keeps the anchor; the selection is built by the drag or
    // selection notification that follows.
    show_mark(grid, 0);
    clear_selection(grid, w);
    return 0;
}

void queue_focus(WidgetRecord* w, int32_t gained) {
    // Focus events depend on a state bit of their own, not on the one for all events that
    // reports_events tests.
    if (!widget_events_enabled || !(w->state & WIDGET_FOCUS_EVENTS)) return;
    WidgetEvent* e = queue_widget_event(w, EVENT_FOCUS);
    event_put_i16(e, EVENT_AT_ENTER, static_cast<int16_t>(gained));
}

// The header of columns (which 0) or rows (which 1): its click selects the
// whole column or row, or ends the header selection.
int32_t header_click_on(PlatformHandle grid, WidgetRecord* w, GridNotification* n, int32_t which) {
    WidgetKindPart& k = w->kind_part;
    const uint32_t mode = which == 0 ? TABLE_COLUMN_HEADER_MODE : TABLE_ROW_HEADER_MODE;
    const uint32_t other = which == 0 ? TABLE_ROW_HEADER_MODE : TABLE_COLUMN_HEADER_MODE;
    int32_t& last = which == 0 ? last_column_clicked : last_row_clicked;
    if (n->button != 0) {
        const int32_t index = which == 0 ? n->column : n->row;
        const bool extend = (n->value & GRID_KEY_EXTEND) != 0;
        // At most one of the two headers shows a selection, so a click on one takes the other out
        // of its mode and repaints it.
        if (k.table_state & other) {
            k.table_state &= ~other;
            repaint(header_window(grid, 1 - which));
        }
        // A second click on the selected header ends the selection. The mode bit is needed as well
        // as the index: a third click finds the mode off and selects the column or row again.
        if ((k.table_state & mode) && index == last) {
            k.table_state &= ~mode;
            send(grid, GRID_REDRAW_CELL, static_cast<uintptr_t>(which == 0 ? index : 0), which == 0 ? 0 : index);
            repaint(header_window(grid, which));
            clear_selection(grid, w);
        } else {
            // An extending click moves only the far end and keeps the anchor. Click column 2, then
            // extend to column 5: the range is 2 to 5 and the selection runs from (2, 0) to the
            // last row of column 5.
            if (extend && (k.table_state & mode)) {
                k.header_range[1] = index;
            } else {
                k.header_range[0] = k.header_range[1] = index;
                // Written directly, not through set_table_anchor, which would also replace the
                // selection and end the header mode. The anchor goes to the first cell of the
                // column or row, so that the selection below spans all of it.
                k.table_anchor[0] = which == 0 ? index : 0;
                k.table_anchor[1] = which == 0 ? 0 : index;
            }
            k.table_state |= mode;
            repaint(header_window(grid, which));
            show_mark(grid, 0);
            // For a different header the old selection is cleared first, so a table that reports
            // events queues an event of -1 values before the one for the new selection.
            if (index != last) clear_selection(grid, w);
            send(grid, GRID_REDRAW_CELL, static_cast<uintptr_t>(n->column), n->row);
            if (which == 0) {
                // The far corner is the last cell the grid has: in a grid of 10 rows, a click on
                // column 2 selects (2, 0) to (2, 9).
                n->row = static_cast<int32_t>(send(grid, GRID_GET_ROWS)) - 1;
                set_table_selection(grid, w, index, n->row, 1);
            } else {
                n->column = static_cast<int32_t>(send(grid, GRID_GET_COLUMNS)) - 1;
                set_table_selection(grid, w, n->column, index, 1);
            }
        }
        last = index;
    }
    // Reached for presses and releases alike, so using a header drops an open edit without storing
    // its text.
    cancel_cell_edit(grid, w);
    return 0;
}

// The text of one header cell.
std::string header_text(const WidgetRecord* w, int32_t which, int32_t index) {
    const WidgetKindPart& k = w->kind_part;
    const VariableRecord* labels = which == 0 ? k.column_labels : k.row_labels;
    const uint32_t shown = which == 0 ? TABLE_SHOW_COLUMN_LABELS : TABLE_SHOW_ROW_LABELS;
    const int32_t count = which == 0 ? table_columns(w) : table_rows(w);
    // A label is used only when its flag is set and it is not empty. If labels exist but give
    // nothing for this index, the cell is blank. Only a table with no labels at all shows numbers,
    // counted from 0: its third column reads "2".
    if ((k.table_flags & shown) && index < count) {
        const StringDescriptor* s = label_at(labels, index);
        if (s != nullptr && s->length > 0) return std::string(s->text, s->length);
    }
    if (labels != nullptr) return std::string();
    return std::to_string(index);
}

int32_t header_notify(PlatformHandle grid, WidgetRecord* w, GridNotification* n, int32_t which) {
    WidgetKindPart& k = w->kind_part;
    const uint32_t mode = which == 0 ? TABLE_COLUMN_HEADER_MODE : TABLE_ROW_HEADER_MODE;
    switch (n->code) {
    case GRID_N_CELL_LOOK: {
        const int32_t index = which == 0 ? n->column : n->row;
        const std::string text = header_text(w, which, index);
        n->mark = 1;
        // The range is compared through its minimum and maximum because an extending click may lie
        // before the first one, as when column 5 is clicked and then extended to column 2.
        const bool selected = (k.table_state & mode) && index >= std::min(k.header_range[0], k.header_range[1]) &&
                              index <= std::max(k.header_range[0], k.header_range[1]);
        draw_header_cell(grid, n->column, n->row, text.c_str(), which, selected ? 1 : 0);
        return 0;
    }
    case GRID_N_BUTTON: return header_click_on(grid, w, n, which);
    case GRID_N_WIDTH_CHANGED:
        if (which != 0) return 1;
        if (reports_events(w)) {
            WidgetEvent* e = table_event(w, TABLE_EVENT_COL_WIDTH);
            event_put_i32(e, EVENT_AT_TABLE_COL, n->column);
            event_put_i32(e, EVENT_AT_TABLE_WIDTH, n->value);
        }
        return 0;
    default: return 1;
    }
}

// The procedure a subclass replaced (kept in the window's user data; the
// fallback when there was none).
intptr_t pass_to_replaced(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                          WindowProcedure fallback = def_window_proc) {
    const auto previous = reinterpret_cast<WindowProcedure>(get_window_long(window, GWL_USERDATA));
    // The second test keeps table_frame_proc from being called as its own predecessor, which would
    // recurse without end.
    if (previous == nullptr || previous == table_frame_proc) return fallback(window, message, wparam, lparam);
    return call_window_proc(previous, window, message, wparam, lparam);
}

}  // namespace

int32_t table_grid_notify(PlatformHandle grid, WidgetRecord* w, GridNotification* n) {
    switch (n->code) {
    case GRID_N_CELL_LOOK: return cell_look(w, n);
    case GRID_N_BUTTON:
    case GRID_N_DRAG: return mouse_on_grid(grid, w, n);
    case GRID_N_CELL_SELECTED: return cell_selected(grid, w, n);
    case GRID_N_EDIT_REQUEST:
    case GRID_N_EDIT_KEY:
        // In a table that is not editable the request is answered in the same way but opens no
        // editor.
        if (w->creation & CREATION_EDITABLE) begin_cell_edit(grid, w, n->column, n->row);
        return 0;
    case GRID_N_FOCUS_GAINED:
    case GRID_N_FOCUS_LOST: queue_focus(w, n->code == GRID_N_FOCUS_GAINED ? 1 : 0); return 1;
    default: return 1;
    }
}

int32_t column_header_notify(PlatformHandle grid, WidgetRecord* w, GridNotification* n) {
    return header_notify(grid, w, n, 0);
}

int32_t row_header_notify(PlatformHandle grid, WidgetRecord* w, GridNotification* n) {
    return header_notify(grid, w, n, 1);
}

// ---------------------------------------------------------------------------
// Header cells
// ---------------------------------------------------------------------------

void draw_header_cell(PlatformHandle grid, int32_t column, int32_t row, const char* text, int32_t which,
                      int32_t selected) {
    const PlatformHandle header = header_window(grid, which);
    if (header == 0 || !is_window(header)) return;
    // The header takes its cell edges from the grid, so they stay in line when it scrolls. The
    // missing coordinate is filled with the first column or row in view. Only the extent along the
    // header is taken from the result; the other comes from the header's client area.
    GridCellRect cell{which == 1 ? static_cast<int32_t>(send(grid, GRID_GET_FIRST_POSITION)) : column,
                      which == 1 ? row : static_cast<int32_t>(send(grid, GRID_GET_SECOND_POSITION)), {}};
    send(grid, GRID_CELL_RECT, 0, reinterpret_cast<intptr_t>(&cell));
    PlatformRect r;
    get_client_rect(header, &r);
    if (which == 1) {
        r.top = cell.rect.top;
        r.bottom = cell.rect.bottom - 1;
    } else {
        r.left = column == 0 ? 0 : cell.rect.left;
        r.right = cell.rect.right;
    }
    const PlatformHandle dc = get_dc(header);
    // The old objects and colours are kept so that they can be selected back before the device
    // context is released and the brush and pens made here are deleted; an object still selected
    // cannot be deleted properly.
    const PlatformHandle old_font = select_object(dc, static_cast<PlatformHandle>(send(grid, WM_GETFONT)));
    const ColourRef old_background = set_bk_colour(dc, hws_sys_colour(COLOR_BTNFACE));
    const PlatformHandle brush = create_solid_brush(hws_sys_colour(COLOR_BTNFACE));
    const PlatformHandle old_brush = select_object(dc, brush);
    const ColourRef old_text = set_text_colour(dc, hws_sys_colour(COLOR_BTNTEXT));
    const int32_t old_mode = set_bk_mode(dc, TRANSPARENT);
    const PlatformHandle old_pen = select_object(dc, get_stock_object(BLACK_PEN));
    fill_rect(dc, r.left, r.top, r.right, r.bottom, brush);
    // Black lines separate neighbouring header cells. The rectangle then shrinks by one pixel at
    // either end across them, so that the raised edge is drawn inside the header's border.
    if (which == 1) {
        move_to(dc, 0, r.top);
        line_to(dc, r.right, r.top);
        move_to(dc, 0, r.bottom);
        line_to(dc, r.right, r.bottom);
        r.left += 1;
        r.right -= 1;
    } else {
        move_to(dc, r.left, 0);
        line_to(dc, r.left, r.bottom);
        move_to(dc, r.right, 0);
        line_to(dc, r.right, r.bottom);
        r.top += 1;
        r.bottom -= 1;
    }
    // Light at the top left and dark at the bottom right make the cell look raised. Exchanging the
    // two colours for a selected cell makes it look pressed in.
    const PlatformHandle light = create_pen(0, 1, hws_sys_colour(selected ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT));
    const PlatformHandle dark = create_pen(0, 1, hws_sys_colour(selected ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW));
    select_object(dc, light);
    move_to(dc, r.left, r.bottom - 1);
    line_to(dc, r.left, r.top);
    line_to(dc, r.right, r.top);
    select_object(dc, dark);
    move_to(dc, r.left, r.bottom - 1);
    line_to(dc, r.right - 1, r.bottom - 1);
    // A line leaves out its end point, so this one runs to one pixel above the top in order to
    // draw the corner.
    line_to(dc, r.right - 1, r.top - 1);
    // Makes the height even for centring the text: a cell 17 pixels high loses its top row and
    // becomes 16.
    if (which == 1) r.top += (r.bottom - r.top) % 2;
    // Moves the text one pixel right and down, in keeping with the pressed look.
    if (selected) {
        r.left += 1;
        r.right += 1;
        r.top += 1;
        r.bottom += 1;
    }
    draw_text(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    select_object(dc, old_pen);
    select_object(dc, old_brush);
    select_object(dc, old_font);
    set_bk_mode(dc, old_mode);
    set_text_colour(dc, old_text);
    set_bk_colour(dc, old_background);
    release_dc(header, dc);
    delete_object(brush);
    delete_object(light);
    delete_object(dark);
}

// ---------------------------------------------------------------------------
// Window procedures
// ---------------------------------------------------------------------------

intptr_t table_frame_class_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = widget_of_window(window);
    if (message == WM_SETCURSOR && w != nullptr && (w->state & WIDGET_TRACKING_EVENTS)) track_pointer(w);
    if (message == WM_LBUTTONDOWN && is_table(w)) {
        const PlatformHandle grid = table_grid_window(w);
        PlatformRect r{};
        if (grid != 0 && get_window_rect(grid, &r)) {
            // The grid's corner is brought into the frame's client coordinates, in which the click
            // is given. With the grid at (60, 20), a click at (30, 10) lies in the empty corner
            // between the headers and clears the selection, while one at (30, 25) does not.
            PlatformPoint corner{r.left, r.top};
            screen_to_client(window, &corner);
            const int32_t x = low_word(static_cast<uintptr_t>(lparam)), y = high_word(static_cast<uintptr_t>(lparam));
            if (x < corner.x && y < corner.y) {
                w->kind_part.table_anchor[0] = w->kind_part.table_anchor[1] = -1;
                show_mark(grid, 0);
                // Also ends both header modes and repaints the headers. It queues no event itself;
                // the call after it stores the empty selection and reports it.
                set_table_anchor(grid, w, -1, -1);
                set_table_selection(grid, w, -1, -1, 1);
            }
        }
    }
    return def_window_proc(window, message, wparam, lparam);
}

intptr_t table_frame_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = table_of_frame(window);
    if (message == WM_DESTROY) {
        if (w != nullptr) {
            // Done while the widget can still be found from its window; its property is removed
            // just after. The message then goes on to the replaced procedure.
            release_table_parts(w);
            // The default font is shared with other controls, so only a font of the table's own is
            // deleted. Setting it to 0 makes create_table_window choose the default again if the
            // table is realised anew.
            if (w->font != 0 && w->font != default_control_font()) delete_font(w->font);
            w->font = 0;
        }
        clear_window_property(window, PROPERTY_WIDGET);
    } else if (message == WM_COMMAND && w != nullptr && w->kind_part.grid_notification != nullptr) {
        // The low word names the child that sent the notification; what happened stands in the
        // grid's record. The handler's result goes back to the grid as the result of the message.
        const int32_t id = low_word(wparam);
        const PlatformHandle grid = child_by_id(window, TABLE_GRID_ID);
        GridNotification* n = w->kind_part.grid_notification;
        if (grid != 0) {
            if (id == TABLE_GRID_ID) return table_grid_notify(grid, w, n);
            if (id == TABLE_COLUMN_HEADER_ID) return column_header_notify(grid, w, n);
            if (id == TABLE_ROW_HEADER_ID) return row_header_notify(grid, w, n);
        }
    }
    return pass_to_replaced(window, message, wparam, lparam, table_frame_class_proc);
}

intptr_t table_cell_editor_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // The editor is a child of the grid and the grid a child of the frame, and only the frame is
    // tied to the widget. When no table is found the message goes on unchanged.
    const PlatformHandle grid = get_parent(window);
    WidgetRecord* w = grid != 0 ? table_of_frame(get_parent(grid)) : nullptr;
    if (w == nullptr) return pass_to_replaced(window, message, wparam, lparam);
    TableData& t = w->kind_part.table_data;
    const bool events = reports_events(w);
    auto selection_event = [&](int16_t type) {
        const auto s = static_cast<uint32_t>(send(window, EM_GETSEL));
        // The event carries the start and the length, not the end: characters 2 up to 5 are
        // reported as 2 and 3. An empty selection has length 0.
        const int32_t start = static_cast<int32_t>(s & 0xFFFF), end = static_cast<int32_t>(s >> 16);
        queue_four(w, type, start, end - start, t.edit_column, t.edit_row);
    };
    switch (message) {
    case WM_SETTEXT: {
        // The editor always opens on the cell's plain edit text.
        char text[GRID_TEXT_SIZE] = {};
        {
            PumpHeld held;
            cell_edit_text(&t, t.edit_column, t.edit_row, text, TABLE_EDITOR_LIMIT);
        }
        return pass_to_replaced(window, message, wparam, reinterpret_cast<intptr_t>(text));
    }
    case WM_KEYDOWN:
        // Queued before the editor acts on the key, so the event describes the text about to be
        // deleted. Repeats of a held key still delete, but without an event.
        if (!(static_cast<uint32_t>(lparam) & KEY_REPEAT_BIT) && wparam == VK_DELETE && events)
            selection_event(TABLE_EVENT_DEL);
        break;
    case WM_LBUTTONUP:
        if (events) selection_event(TABLE_EVENT_TEXT_SEL);
        break;
    case WM_CHAR: {
        // Repeats skip the handling of Enter and Escape as well as the events, and go straight to
        // the editor.
        if (static_cast<uint32_t>(lparam) & KEY_REPEAT_BIT) break;
        const auto c = static_cast<unsigned char>(wparam & 0xFF);
        if (c == '\r') {
            // Queued before the edit ends, as that resets the cell the event names. The offset is
            // that of the last character, or -1 for an empty text. The character does not reach
            // the editor itself.
            if (events) queue_character(w, get_window_text_length(window) - 1, c);
            end_cell_edit(grid, w);
            return 0;
        }
        if (c == 0x1B) {
            cancel_cell_edit(grid, w);
            break;
        }
        // The index is taken before the editor inserts the character, so it reflects the text and
        // caret as they were when the key was struck. Control characters such as backspace give no
        // event but still reach the editor.
        if (events && (std::isprint(c) || std::isblank(c) || std::isalpha(c)))
            queue_character(w, editor_caret_index(window), c);
        break;
    }
    default: break;
    }
    return pass_to_replaced(window, message, wparam, lparam);
}
