// The table operations of the back end.
#include "frontend/widgets/table_operations.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/runtime/messages.h"
#include "core/runtime/structures.h"
#include "frontend/standard_dialogs.h"
#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_layout.h"
#include "include/builtin_api.h"
#include "platform/frame_windows.h"
#include "platform/grid_control.h"
#include "platform/standard_controls.h"
#include "platform/window_messages.h"

namespace {

// One shared block carries a call's arguments: convert_table_keywords fills its array pointers,
// the setters for flags and selection fill the rest, and the operations further down read them
// back. Its contents must therefore still belong to the current call when set_table_attributes,
// table_set_value or a selection-based operation runs.
WidgetCreationParameters& cp = creation_parameters;

intptr_t send(PlatformHandle window, uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0) {
    return send_message(window, message, wparam, lparam);
}

// Callers pass optional keyword records straight through, so a null pointer and an undefined
// record both count as not given.
bool defined(const VariableRecord* v) { return v != nullptr && v->type != TYPE_UNDEFINED; }

// The requested size of a table widget is its column and row count. A negative request counts as
// zero, so loops over the table simply do not run.
int32_t columns_of(const WidgetRecord* w) { return std::max(w->requested_width, 0); }
int32_t rows_of(const WidgetRecord* w) { return std::max(w->requested_height, 0); }

// The window may be gone already, so a stale or zero handle is ignored. Invalidation alone would
// wait for the next paint message; the update call paints at once.
void repaint(PlatformHandle window) {
    if (window == 0 || !is_window(window)) return;
    invalidate_rect(window, nullptr, 1);
    update_window(window);
}

// Redrawing of the grid held off for the scope (a realised table only).
struct RedrawSuspended {
    PlatformHandle grid;
    explicit RedrawSuspended(PlatformHandle g) : grid(g) {
        if (grid != 0) send(grid, GRID_SUSPEND_REDRAW, 0);
    }
    // The message with 1 undoes the 0 sent by the constructor, on early returns from the scope as
    // well. A table without a grid passes handle 0 and sends nothing either way.
    ~RedrawSuspended() {
        if (grid != 0) send(grid, GRID_SUSPEND_REDRAW, 1);
    }
};

uint32_t& table_keyword_bits(WidgetRecord* w) { return w->kind_part.table_flags; }

// Bits are switched on first and off second, so a bit named in both words ends up cleared. Callers
// use it on pairs that exclude each other, such as the scalar and array forms of one keyword.
void set_bits(uint32_t& word, uint32_t on, uint32_t off) { word = (word | on) & ~off; }

// Stored widths are 16-bit integers, so the default is capped at 32767 to survive being written
// into such an array.
int32_t default_width(const WidgetRecord* w) { return std::min(reference_column_width(w->font), 32767); }

// Element i of a per-cell number array (any numeric type; a scalar is its
// element 0), or the fallback outside it.
int32_t held_number(VariableRecord* v, int32_t i, int32_t fallback) {
    // An index past the end is not an error here: a list shorter than the table gives the fallback
    // for the remaining entries. With three widths held, column 5 gets the fallback.
    if (!defined(v) || i < 0) return fallback;
    const ElementView view = view_elements(v);
    if (i >= view.count) return fallback;
    return static_cast<int32_t>(view.number_at(i));
}

// Undefined counts as 0 and a scalar as 1, which lets callers compare counts without checking the
// kind of record first.
int32_t element_count(const VariableRecord* v) {
    if (!defined(v)) return 0;
    return is_array(v) ? v->value.array.descriptor->element_count : 1;
}

// The first dimension of an array and the rest (a scalar is one by one).
void shape_of(const VariableRecord* v, int32_t* fast, int32_t* slow) {
    *fast = *slow = 1;
    // The first dimension varies fastest in memory, so entry (c, r) lies at c + r * fast. An array
    // of 4 by 3 gives fast 4 and slow 3; a plain list of 7 gives fast 7 and slow 1.
    if (!is_array(v)) return;
    const ArrayDescriptor* d = v->value.array.descriptor;
    *fast = std::max(d->dimensions[0], 1);
    *slow = d->element_count / *fast;
}

// The new record is made before the old one is freed, so the value is still readable while it is
// being taken over. The caller keeps responsibility for releasing the value record it passed in.
void replace_held(VariableRecord** holder, VariableRecord* value) {
    VariableRecord* fresh = held_value(value);
    free_widget_value_record(holder);
    *holder = fresh;
}

// Index maps of an insertion (new index to old, -1 for the new entries)
// and of a deletion (the kept entries close up).
TableIndexMap inserted_at(int32_t at, int32_t count) {
    // With at 2 and count 3, new entries 0 and 1 map to themselves, 2 to 4 map to -1, and 5 maps
    // to old entry 2. A count of zero or less gives the identity map, which set_table_size relies
    // on when it grows a table at its end.
    return [at, count](int32_t i) { return count <= 0 || i < at ? i : i < at + count ? -1 : i - count; };
}
TableIndexMap deleted_at(int32_t first, int32_t count) {
    // With first 1 and count 2, entry 0 stays, 1 maps to old entry 3 and 2 to old entry 4. The map
    // knows nothing of the old length, so the caller must shorten the array by the same count.
    return [first, count](int32_t i) { return count <= 0 || i < first ? i : i + count; };
}
const TableIndexMap same_index = [](int32_t i) { return i; };

// A per-cell array after the reshape: an empty one goes.
void drop_if_empty(VariableRecord** holder) {
    // Freeing the record when nothing is left makes later defined() tests treat the attribute as
    // not given.
    if (*holder != nullptr && (*holder)->type == TYPE_UNDEFINED) free_widget_value_record(holder);
}

// Refuses a count beyond what a table holds.
void check_table_counts(int64_t columns, int64_t rows) {
    // The counts come in as 64-bit numbers so that a caller can add an insertion to the present
    // size without overflow, and so that the product tested for the cell limit cannot wrap either.
    if (columns < 0 || columns > TABLE_COLUMN_LIMIT)
        raise_error(MC_TABLE_SIZE_RANGE, MSG_ERROR, "columns", TABLE_COLUMN_LIMIT);
    if (rows < 0 || rows > TABLE_ROW_LIMIT) raise_error(MC_TABLE_SIZE_RANGE, MSG_ERROR, "rows", TABLE_ROW_LIMIT);
    if (columns * rows > TABLE_CELL_LIMIT)
        raise_error(MC_TABLE_SIZE_RANGE, MSG_ERROR, "cells", static_cast<int32_t>(TABLE_CELL_LIMIT));
}

// Structure tables hold one element per row or per column, so insertion and deletion must work on
// whole elements. The two operations ask this before they touch anything.
bool structure_value(const WidgetRecord* w) {
    const VariableRecord* v = w->kind_part.table_data.value;
    return v != nullptr && v->type == TYPE_STRUCTURE;
}

bool column_major(const WidgetRecord* w) { return (w->kind_part.table_data.flags & TABLE_COLUMN_MAJOR) != 0; }

// The range a deletion takes along one direction: 1 with first and count
// set, 0 when it quietly takes nothing, -1 when it is refused.
int32_t deletion_range(bool from_scratch, int32_t a, int32_t b, int32_t total, int32_t* first, int32_t* count) {
    // The two sources of a selection follow different rules. A range from the call is trimmed to
    // the table and refused when nothing remains; one from the table's own selection is skipped
    // quietly when a corner is negative, which stands for no selection in that direction.
    if (total <= 0) return -1;
    if (from_scratch) {
        if (a < 0 && b < 0) return -1;
        // With 5 entries, corners -1 and 2 become first 0 and count 3, while corners 3 and 9
        // become first 3 and count 2. The subtraction is done in 64 bits so that extreme corners
        // cannot overflow.
        a = std::max(a, 0);
        *first = a;
        *count = static_cast<int32_t>(std::clamp<int64_t>(int64_t{b} - a + 1, 0, std::max(total - a, 0)));
        return *count > 0 ? 1 : -1;
    }
    if (a < 0 || b < 0) return 0;
    // Only the far end is trimmed here: with 5 entries, corners 3 and 9 give count 2, but a start
    // of 5 or reversed corners are refused.
    if (a > total - 1 || b < a) return -1;
    *first = a;
    *count = std::min(b, total - 1) - a + 1;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

VariableRecord* held_value(VariableRecord* value) {
    VariableRecord* record = new_widget_value_record();
    move_variable(value, record, false);
    // The record now belongs to the widget. The temporary and constant marks describe the value it
    // came from, and a held record must carry neither, since it outlives the call and is changed
    // in place later.
    record->flags &= static_cast<uint8_t>(~(VAR_TEMPORARY | VAR_CONSTANT));
    return record;
}

VariableRecord* new_held_table_array(int32_t type, int32_t dimension_count, const int32_t* dimensions) {
    VariableRecord* zeros = new_array_temporary(type, dimension_count, dimensions, true);
    VariableRecord* record = held_value(zeros);
    // held_value makes a separate record for the widget, so the temporary that served as its
    // source still has to be released here.
    release_temporary(zeros);
    return record;
}

uint32_t table_parameter_flags() { return static_cast<uint32_t>(cp.extra_1); }
// The flags sit in a signed general-purpose word of the shared block; both accessors cast, so the
// bit pattern survives the round trip.
void set_table_parameter_flags(uint32_t flags) { cp.extra_1 = static_cast<int32_t>(flags); }

TableSelection scratch_table_selection() {
    // The five words are kept in the order type, left, top, right, bottom. This function and
    // set_scratch_table_selection must agree on that order. The words mean something only while
    // TABLE_SELECTION_GIVEN is set in the parameter flags.
    const int32_t* s = cp.selection_words;
    return TableSelection{s[0], s[1], s[2], s[3], s[4]};
}

void set_scratch_table_selection(const TableSelection& selection) {
    int32_t* s = cp.selection_words;
    s[0] = selection.type;
    s[1] = selection.left;
    s[2] = selection.top;
    s[3] = selection.right;
    s[4] = selection.bottom;
}

namespace {

// Widths and heights: reals scaled by the unit factor, then 16-bit pixels.
VariableRecord* table_pixel_sizes(VariableRecord* sizes, float factor) {
    // Scaling is done in double before rounding to whole pixels, so a size of 2.5 with a factor of
    // 96 gives 240. A result outside the 16-bit range is clamped rather than wrapped: 400 at a
    // factor of 100 is stored as 32767.
    VariableRecord* reals = convert_to_type(sizes, TYPE_DOUBLE);
    const ElementView v = view_elements(reals);
    auto pixels_of = [&](int32_t i) {
        return static_cast<int16_t>(std::clamp(real_to_int32(v.at<double>(i) * factor), -32768, 32767));
    };
    VariableRecord* pixels;
    if (v.is_array) {
        pixels = new_array_temporary(TYPE_INT16, 1, &v.count, false);
        auto* out = static_cast<int16_t*>(pixels->value.array.descriptor->data);
        for (int32_t i = 0; i < v.count; ++i) out[i] = pixels_of(i);
    } else {
        const int16_t p = pixels_of(0);
        pixels = new_scalar_temporary(TYPE_INT16, &p);
    }
    // The view points into the converted reals, so they can be released only after the pixels have
    // been computed.
    release_if_temporary(reals, sizes);
    return pixels;
}

}  // namespace

// Checks the keywords, brings alignment to bytes and sizes to pixels, and leaves the results in
// the shared block. The returned flags record for each keyword whether it came as a scalar or an
// array, which the setters cannot always tell later. The block is written only after the checks
// have passed, so an error raised midway leaves its previous pointers in place.
uint32_t convert_table_keywords(const TableKeywordValues& values, float x_factor, float y_factor) {
    uint32_t flags = 0;
    VariableRecord* alignment = values.alignment;
    if (defined(alignment)) {
        if (alignment->type < TYPE_BYTE || alignment->type > TYPE_COMPLEX) raise_error(MC_TABLE_ALIGNMENT, MSG_ERROR);
        flags |= is_array(alignment) ? TABLE_ALIGNMENT_ARRAY : TABLE_ALIGNMENT_SCALAR;
        VariableRecord* bytes = convert_to_type(alignment, TYPE_BYTE);
        // The conversion can hand back the caller's own record when the type already fits. Only a
        // new record is registered for cleanup, as the caller's must not be freed here.
        if (bytes != alignment) record_cleanup(bytes, 1, CLEANUP_TEMPORARY);
        alignment = bytes;
    }
    const uint32_t shown[2] = {TABLE_SHOW_COLUMN_LABELS, TABLE_SHOW_ROW_LABELS};
    const uint32_t unshown[2] = {TABLE_COLUMN_LABELS_UNSHOWN, TABLE_ROW_LABELS_UNSHOWN};
    VariableRecord* labels[2] = {values.column_labels, values.row_labels};
    for (int32_t i = 0; i < 2; ++i) {
        if (!defined(labels[i])) continue;
        if (labels[i]->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, labels[i], MSG_ERROR);
        // A scalar label is accepted only if it is empty, and then means that the headers show no
        // labels; labels themselves must come as an array.
        if (!is_array(labels[i]) && labels[i]->value.string.length != 0) raise_error(MC_TABLE_LABEL_SCALAR, MSG_ERROR);
        flags |= is_array(labels[i]) ? shown[i] : unshown[i];
    }
    VariableRecord* sizes[2] = {values.column_widths, values.row_heights};
    const float factors[2] = {x_factor, y_factor};
    const uint32_t scalar_bits[2] = {TABLE_WIDTHS_SCALAR, TABLE_HEIGHTS_SCALAR};
    const uint32_t array_bits[2] = {TABLE_WIDTHS_ARRAY, TABLE_HEIGHTS_ARRAY};
    for (int32_t i = 0; i < 2; ++i) {
        // This is a reference into the local array, so assigning the pixel version below also
        // changes what is stored in the shared block at the end.
        VariableRecord*& v = sizes[i];
        if (!defined(v)) continue;
        if (v->type < TYPE_BYTE || v->type > TYPE_DOUBLE) raise_error(MC_TABLE_SIZES_NUMERIC, MSG_ERROR);
        flags |= is_array(v) ? array_bits[i] : scalar_bits[i];
        v = table_pixel_sizes(v, factors[i]);
        // table_pixel_sizes returns a new temporary for scalars and arrays alike, so it is
        // registered without the comparison that alignment needs.
        record_cleanup(v, 1, CLEANUP_TEMPORARY);
    }
    VariableRecord* formats = values.formats;
    if (defined(formats)) {
        if (formats->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, formats, MSG_ERROR);
        flags |= is_array(formats) ? TABLE_FORMATS_ARRAY : TABLE_FORMATS_SCALAR;
    }
    cp.table_alignment = alignment;
    cp.column_labels = values.column_labels;
    cp.row_labels = values.row_labels;
    cp.column_widths = sizes[0];
    cp.row_heights = sizes[1];
    cp.formats = formats;
    return flags;
}

// Ordinary arrays may have up to two dimensions, matching columns and rows. A structure array must
// have one dimension because its tags supply the other, and each tag must be a scalar to fit in
// one cell.
uint32_t check_table_value(VariableRecord* value) {
    if (!is_array(value)) raise_error_var(MC_MUST_BE_ARRAY, value, MSG_ERROR);
    const ArrayDescriptor* a = value->value.array.descriptor;
    if (value->type != TYPE_STRUCTURE) {
        if (a->dimension_count > 2) raise_error(MC_TABLE_VALUE_DIMENSIONS, MSG_ERROR);
        return 0;
    }
    if (a->dimension_count != 1) raise_error(MC_TABLE_STRUCTURE_DIMENSIONS, MSG_ERROR);
    const StructureDefinition* d = value->value.array.structure;
    for (int32_t i = 0; i < d->tag_count; ++i)
        if (d->tags[i].declaration.flags & VAR_ARRAY) raise_error(MC_TABLE_STRUCTURE_ARRAY_TAG, MSG_ERROR);
    return TABLE_STRUCTURE_VALUE;
}

void require_table(const WidgetRecord* w) {
    // A null widget is reported with id 0 and must be caught first, since the kind test reads the
    // widget. The functions that call this go on to use the table part of the record, so they
    // depend on raise_error not returning.
    if (w == nullptr) raise_error(MC_NOT_A_TABLE, MSG_ERROR, 0);
    if (w->kind != WIDGET_TABLE_KIND) raise_error(MC_NOT_A_TABLE, MSG_ERROR, static_cast<int32_t>(w->id));
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

void get_table_selection_corners(WidgetRecord* w, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    require_table(w);
    const TableSelection& s = w->kind_part.table_selection;
    *left = s.left;
    *top = s.top;
    *right = s.right;
    *bottom = s.bottom;
}

void get_grid_position(WidgetRecord* w, int32_t* first, int32_t* second) {
    require_table(w);
    // Without a grid both positions are reported as 0.
    const PlatformHandle grid = table_grid_window(w);
    *first = grid ? static_cast<int32_t>(send(grid, GRID_GET_FIRST_POSITION)) : 0;
    *second = grid ? static_cast<int32_t>(send(grid, GRID_GET_SECOND_POSITION)) : 0;
}

namespace {

// The widths of the columns (heights of the rows) of the queried range,
// each from the grid when realised, else from what the table keeps.
template <typename Size>
void sizes_of_range(WidgetRecord* w, VariableRecord* out, bool columns, Size size_of) {
    require_table(w);
    const int32_t total = columns ? columns_of(w) : rows_of(w);
    int32_t first = 0, last = total - 1;
    if (table_parameter_flags() & TABLE_SELECTION_GIVEN) {
        const TableSelection s = scratch_table_selection();
        // The selection's corners are inclusive and may lie outside the table, for example a left
        // of -1, so they are trimmed to valid indices. In a table of 10 columns, corners -1 and 12
        // give columns 0 to 9.
        first = std::max(columns ? s.left : s.top, 0);
        last = std::min(columns ? s.right : s.bottom, last);
    }
    // An empty range returns before the output is freed, so the caller's variable keeps whatever
    // it held.
    if (last < first) return;
    const int32_t n = last - first + 1;
    // The old contents must go before the type is set and the new array is created in the same
    // variable.
    free_variable_value(out);
    out->type = TYPE_INT32;
    auto* data = static_cast<int32_t*>(create_array(1, &n, out, sizeof(int32_t))->data);
    const PlatformHandle grid = table_grid_window(w);
    // The grid handle is 0 for a table not yet realised; the callback then falls back to the
    // stored sizes.
    for (int32_t i = 0; i < n; ++i) data[i] = size_of(grid, first + i);
}

}  // namespace

void get_column_widths(WidgetRecord* w, VariableRecord* out) {
    sizes_of_range(w, out, true, [w](PlatformHandle grid, int32_t column) {
        if (grid != 0) return static_cast<int32_t>(send(grid, GRID_GET_WIDTH, static_cast<uintptr_t>(column)));
        const int32_t fallback = default_width(w);
        if (!(table_keyword_bits(w) & TABLE_WIDTHS_ARRAY)) return fallback;
        return held_number(w->kind_part.column_widths, column, fallback);
    });
}

void get_row_heights(WidgetRecord* w, VariableRecord* out) {
    sizes_of_range(w, out, false, [w](PlatformHandle grid, int32_t row) {
        if (grid != 0) return static_cast<int32_t>(send(grid, GRID_ROW_HEIGHT, 0, row));
        const int32_t fallback = control_height_for_font(w->font);
        const uint32_t bits = table_keyword_bits(w);
        if (bits & TABLE_HEIGHTS_ARRAY) return held_number(w->kind_part.row_heights, row, fallback);
        // A single height applies to all rows, so element 0 is read whatever the row. Reading it
        // at the row's own index would give the fallback from row 1 on.
        if (bits & TABLE_HEIGHTS_SCALAR) return held_number(w->kind_part.row_heights, 0, fallback);
        return fallback;
    });
}

namespace {

// The in-place editor of a realised table while a cell is edited, else 0.
PlatformHandle open_editor(WidgetRecord* w) {
    const PlatformHandle grid = table_grid_window(w);
    // The editing state is tested before the grid is asked, and the handle it returns is checked
    // too, so callers get either a live window or 0.
    if (grid == 0 || !(w->kind_part.table_state & TABLE_CELL_EDITING)) return 0;
    const auto editor = static_cast<PlatformHandle>(send(grid, GRID_EDITOR_WINDOW));
    return is_window(editor) ? editor : 0;
}

}  // namespace

void get_editor_selection(WidgetRecord* w, int32_t* start, int32_t* length) {
    require_table(w);
    *start = *length = -1;
    const PlatformHandle editor = open_editor(w);
    if (editor == 0) return;
    // EM_GETSEL packs the start into the low 16 bits and the end into the high 16. A result of
    // 0x00050002 is start 2 and end 5, reported as length 3. The values stay at -1 when no cell is
    // being edited.
    const auto range = static_cast<uint32_t>(send(editor, EM_GETSEL));
    *start = static_cast<int32_t>(range & 0xFFFF);
    *length = static_cast<int32_t>(range >> 16) - *start;
}

void get_edit_cell(WidgetRecord* w, int32_t* row, int32_t* column) {
    require_table(w);
    *row = w->kind_part.table_data.edit_row;
    *column = w->kind_part.table_data.edit_column;
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

void set_table_alignment(WidgetRecord* w, VariableRecord* alignment, uint32_t table_flags) {
    require_table(w);
    WidgetKindPart& k = w->kind_part;
    // The record and the flags must agree: a defined record with neither alignment bit set changes
    // nothing.
    if (!defined(alignment) || !(table_flags & (TABLE_ALIGNMENT_SCALAR | TABLE_ALIGNMENT_ARRAY))) return;
    int32_t first_column = 0, last_column = columns_of(w) - 1, first_row = 0, last_row = rows_of(w) - 1;
    if (table_flags & TABLE_SELECTION_GIVEN) {
        const TableSelection s = scratch_table_selection();
        first_column = std::max(s.left, 0);
        last_column = s.right;
        first_row = std::max(s.top, 0);
        last_row = s.bottom;
    }
    if (defined(k.cell_alignment)) {
        int32_t fast, slow;
        shape_of(k.cell_alignment, &fast, &slow);
        // The loops write straight into the stored array, so the range is cut to that array's own
        // shape, which may differ from the table's. A corner beyond the table is thereby harmless
        // too.
        last_column = std::min(last_column, fast - 1);
        last_row = std::min(last_row, slow - 1);
        auto* cells = static_cast<uint8_t*>(view_elements(k.cell_alignment).data);
        // Values from convert_table_keywords are bytes already; this conversion serves callers
        // that pass another numeric type, as the codes are read through a byte pointer.
        VariableRecord* bytes = convert_to_type(alignment, TYPE_BYTE);
        const ElementView from = view_elements(bytes);
        const auto* codes = static_cast<const uint8_t*>(from.data);
        int32_t from_fast, from_slow;
        shape_of(bytes, &from_fast, &from_slow);
        for (int32_t r = first_row; r <= last_row; ++r)
            for (int32_t c = first_column; c <= last_column; ++c) {
                // The row is widened to 64 bits before multiplying, because the offset of a cell
                // in a large table may exceed 32 bits. Cells that a given array does not reach
                // keep their code.
                uint8_t& cell = cells[c + static_cast<int64_t>(r) * fast];
                if (table_flags & TABLE_ALIGNMENT_SCALAR) cell = codes[0];
                else if (c < from_fast && r < from_slow) cell = codes[c + static_cast<int64_t>(r) * from_fast];
            }
        release_if_temporary(bytes, alignment);
    }
    if (table_flags & TABLE_ALIGNMENT_SCALAR) set_bits(table_keyword_bits(w), TABLE_ALIGNMENT_SCALAR, TABLE_ALIGNMENT_ARRAY);
    else set_bits(table_keyword_bits(w), TABLE_ALIGNMENT_ARRAY, TABLE_ALIGNMENT_SCALAR);
    repaint(table_grid_window(w));
}

namespace {

void set_labels(WidgetRecord* w, VariableRecord* labels, uint32_t table_flags, int32_t which) {
    require_table(w);
    // Labels not given leave both the stored labels and the shown bits as they are, which lets
    // set_table_attributes call this without testing first.
    if (!defined(labels)) return;
    const uint32_t shown = which == 0 ? TABLE_SHOW_COLUMN_LABELS : TABLE_SHOW_ROW_LABELS;
    const uint32_t unshown = which == 0 ? TABLE_COLUMN_LABELS_UNSHOWN : TABLE_ROW_LABELS_UNSHOWN;
    // The labels are taken over even when they are to be hidden; the bits set next decide which of
    // the two states the table is in.
    replace_held(which == 0 ? &w->kind_part.column_labels : &w->kind_part.row_labels, labels);
    if (table_flags & shown) set_bits(table_keyword_bits(w), shown, unshown);
    else set_bits(table_keyword_bits(w), unshown, shown);
    const PlatformHandle grid = table_grid_window(w);
    // Labels are drawn in the header windows rather than the grid itself, so only the header
    // concerned is repainted: 0 for columns and 1 for rows.
    if (grid != 0) repaint(static_cast<PlatformHandle>(send(grid, GRID_HEADER_WINDOW, static_cast<uintptr_t>(which))));
}

}  // namespace

void set_column_labels(WidgetRecord* w, VariableRecord* labels, uint32_t table_flags) {
    set_labels(w, labels, table_flags, 0);
}

void set_row_labels(WidgetRecord* w, VariableRecord* labels, uint32_t table_flags) {
    set_labels(w, labels, table_flags, 1);
}

void set_column_widths(WidgetRecord* w, VariableRecord* widths, uint32_t table_flags) {
    require_table(w);
    if (!defined(widths)) return;
    WidgetKindPart& k = w->kind_part;
    const int32_t columns = columns_of(w), fallback = default_width(w);
    int32_t first = 0, last = columns - 1;
    if (table_flags & TABLE_SELECTION_GIVEN) {
        const TableSelection s = scratch_table_selection();
        first = s.left;
        // A selection reaching left of column 0 takes in the row header. The value -1 marks its
        // width as wanted, and the first given width replaces that mark below.
        if (first <= -1) {
            first = 0;
            k.row_header_width = -1;
        }
        last = std::min(s.right, columns - 1);
    }
    const ElementView given = view_elements(widths);
    if (k.row_header_width == -1) k.row_header_width = static_cast<int32_t>(given.number_at(0));
    if (columns > 0) {
        // The widths are rebuilt as a full list with one entry per column: first the old ones,
        // then the given ones over the selected columns. Writing into the old record would not do,
        // as it may be a scalar or shorter than the table.
        VariableRecord* fresh = new_array_temporary(TYPE_INT16, 1, &columns, true);
        TemporaryGuard held;
        // The guard releases the temporary when the block is left; replace_held makes the widget's
        // own record from it.
        held.hold(fresh);
        auto* out = static_cast<int16_t*>(fresh->value.array.descriptor->data);
        VariableRecord* old = k.column_widths;
        // One held width stands for all columns, so it is spread over the list before the new
        // widths go in. Without this, columns after the first would fall back to the default
        // width.
        const bool single = defined(old) && element_count(old) == 1;
        for (int32_t c = 0; c < columns; ++c)
            out[c] = static_cast<int16_t>(held_number(old, single ? 0 : c, fallback));
        if (!given.is_array) {
            for (int32_t c = first; c <= last; ++c) out[c] = static_cast<int16_t>(given.number_at(0));
        } else {
            // The sum is formed in 64 bits because the left corner comes from the caller and could
            // otherwise overflow. Surplus widths past the last column are dropped.
            for (int32_t i = 0; i < given.count && int64_t{first} + i < columns; ++i)
                out[first + i] = static_cast<int16_t>(given.number_at(i));
        }
        replace_held(&k.column_widths, fresh);
    }
    if (table_flags & TABLE_WIDTHS_SCALAR) set_bits(table_keyword_bits(w), TABLE_WIDTHS_SCALAR, TABLE_WIDTHS_ARRAY);
    else if (table_flags & TABLE_WIDTHS_ARRAY) set_bits(table_keyword_bits(w), TABLE_WIDTHS_ARRAY, TABLE_WIDTHS_SCALAR);
    const PlatformHandle grid = table_grid_window(w);
    // The stored list is enough for a table without a grid. For a realised one the columns in the
    // range are sent one by one.
    if (grid == 0 || !(table_keyword_bits(w) & (TABLE_WIDTHS_SCALAR | TABLE_WIDTHS_ARRAY))) return;
    for (int32_t c = first; c <= last; ++c)
        send(grid, GRID_SET_WIDTH, static_cast<uintptr_t>(c), held_number(k.column_widths, c, fallback));
    place_table(w);
}

void set_row_heights(WidgetRecord* w, VariableRecord* heights, uint32_t table_flags) {
    require_table(w);
    // An undefined record keeps the present heights, so only a given keyword changes the bits and
    // the grid.
    if (!defined(heights)) return;
    replace_held(&w->kind_part.row_heights, heights);
    if (table_flags & TABLE_HEIGHTS_SCALAR) set_bits(table_keyword_bits(w), TABLE_HEIGHTS_SCALAR, TABLE_HEIGHTS_ARRAY);
    else if (table_flags & TABLE_HEIGHTS_ARRAY) set_bits(table_keyword_bits(w), TABLE_HEIGHTS_ARRAY, TABLE_HEIGHTS_SCALAR);
    // The grid shows one height given for every row.
    if (const PlatformHandle grid = table_grid_window(w)) send(grid, GRID_SET_ROW_HEIGHT, 0, table_row_height(w));
}

void set_table_attributes(WidgetRecord* w) {
    require_table(w);
    WidgetKindPart& k = w->kind_part;
    // Applies the keywords left in the shared block by convert_table_keywords. Each setter ignores
    // an undefined record, so keywords that were not given fall through without effect. The
    // setters for alignment and widths read the scratch selection again themselves, so it must not
    // change during this function.
    const uint32_t flags = table_parameter_flags();
    // A selection given with the call becomes the table's (its type kept);
    // without one the table's own selection stays.
    const TableSelection s = scratch_table_selection();
    if (flags & TABLE_SELECTION_GIVEN) {
        k.table_selection.left = s.left;
        k.table_selection.top = s.top;
        k.table_selection.right = s.right;
        k.table_selection.bottom = s.bottom;
    }
    set_table_alignment(w, cp.table_alignment, flags);
    set_column_labels(w, cp.column_labels, flags);
    set_row_labels(w, cp.row_labels, flags);
    set_column_widths(w, cp.column_widths, flags);
    set_row_heights(w, cp.row_heights, flags);
    if ((flags & (TABLE_FORMATS_SCALAR | TABLE_FORMATS_ARRAY)) && defined(cp.formats)) {
        // A null selection tells the formats to apply without a range, so the scratch words are
        // passed only when the flags say they were given.
        set_table_formats(&k.table_data, (flags & TABLE_SELECTION_GIVEN) ? &s : nullptr, cp.formats);
        repaint(table_grid_window(w));
    }
}

// ---------------------------------------------------------------------------
// Grid position, selection and editing
// ---------------------------------------------------------------------------

void set_grid_position(WidgetRecord* w, int32_t first, int32_t second) {
    require_table(w);
    const PlatformHandle grid = table_grid_window(w);
    // Without a grid the position is kept in the widget record only.
    if (grid == 0) {
        w->kind_part.grid_position[0] = first;
        w->kind_part.grid_position[1] = second;
        return;
    }
    RedrawSuspended suspended(grid);
    send(grid, GRID_SET_FIRST_POSITION, static_cast<uintptr_t>(first));
    send(grid, GRID_SET_SECOND_POSITION, 0, second);
}

void set_table_selection_value(WidgetRecord* w, VariableRecord* four) {
    require_table(w);
    const PlatformHandle grid = table_grid_window(w);
    if (grid == 0 || !defined(four)) return;
    VariableRecord* words = convert_to_type(four, TYPE_INT32);
    const ElementView v = view_elements(words);
    // Missing elements stay 0, so a shorter array is accepted. The corners are copied out before
    // the converted record is released.
    int32_t corners[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < 4 && i < v.count; ++i) corners[i] = v.at<int32_t>(i);
    release_if_temporary(words, four);
    // The first two numbers become the anchor of the selection and the last two its other end. The
    // anchor must be stored before set_table_selection is called with only that other end.
    w->kind_part.table_anchor[0] = corners[0];
    w->kind_part.table_anchor[1] = corners[1];
    send(grid, GRID_SHOW_MARK, 0);
    set_table_selection(grid, w, corners[2], corners[3], 0);
}

void set_editor_selection(WidgetRecord* w, int32_t start, int32_t length) {
    require_table(w);
    const PlatformHandle editor = open_editor(w);
    // EM_SETSEL wants an end position, not a length, and the sum is clamped instead of
    // overflowing. Start 2 with length 3 selects up to 5; start 0 with length -1 gives the end -1,
    // which the control takes as the whole text.
    const auto end = static_cast<intptr_t>(std::clamp<int64_t>(int64_t{start} + length, INT32_MIN, INT32_MAX));
    if (editor != 0) send(editor, EM_SETSEL, static_cast<uintptr_t>(start), end);
}

void edit_table_cell(WidgetRecord* w, int32_t row, int32_t column) {
    require_table(w);
    const PlatformHandle grid = table_grid_window(w);
    if (grid == 0) return;
    // An edit still open is closed first, so that there is one editor at a time. The new edit
    // takes column before row, the reverse of this function's own parameters.
    end_cell_edit(grid, w);
    begin_cell_edit(grid, w, column, row);
}

// ---------------------------------------------------------------------------
// Size, insertion and deletion
// ---------------------------------------------------------------------------

void grow_table_arrays(WidgetRecord* w, int32_t rows, int32_t columns, int32_t row_position, int32_t row_count,
                       int32_t column_position, int32_t column_count) {
    require_table(w);
    WidgetKindPart& k = w->kind_part;
    // The new counts are compared with the widget's present size, so callers must run this before
    // they store the new size; afterwards it would see no growth and return. A table that only
    // shrinks keeps its arrays as they are.
    if (columns <= columns_of(w) && rows <= rows_of(w)) return;
    const TableIndexMap column_map = inserted_at(column_position, column_count);
    const TableIndexMap row_map = inserted_at(row_position, row_count);
    if (defined(k.cell_alignment)) {
        int32_t fast, slow;
        shape_of(k.cell_alignment, &fast, &slow);
        // Entries beyond the shown table move along with the insertion.
        reshape_table_array(k.cell_alignment, std::max(columns, fast + std::max(column_count, 0)),
                            std::max(rows, slow + std::max(row_count, 0)), column_map, row_map);
    } else if (columns > 0 && rows > 0) {
        // Columns form the first dimension, as set_table_alignment expects when it computes a
        // cell's offset.
        const int32_t cells[2] = {columns, rows};
        k.cell_alignment = new_held_table_array(TYPE_BYTE, 2, cells);
    }
    // Labels grow where the table has them: a table without labels keeps
    // numbering its headers.
    auto grow_list = [](VariableRecord* list, int32_t count, int32_t inserted, const TableIndexMap& map) {
        if (!defined(list) || !is_array(list)) return;
        const int32_t n = element_count(list);
        // The list must cover the new table and also keep its own surplus. With 6 labels on a
        // table of 4 columns, inserting 1 gives a target of max(5, 7) = 7.
        const int32_t target = std::max(count, n + std::max(inserted, 0));
        if (target > n) reshape_table_array(list, target, 1, map, same_index);
    };
    if (columns > columns_of(w)) grow_list(k.column_labels, columns, column_count, column_map);
    if (rows > rows_of(w)) grow_list(k.row_labels, rows, row_count, row_map);
    // Widths given for every column grow with them; the new columns take
    // the default width that the grid gives them.
    VariableRecord* widths = k.column_widths;
    const int32_t width_count = std::max(columns, element_count(widths) + std::max(column_count, 0));
    // A width given as a scalar covers new columns already, so only a true list is extended, and
    // only when it is too short.
    if (!(table_keyword_bits(w) & TABLE_WIDTHS_SCALAR) && defined(widths) && is_array(widths) &&
        width_count > element_count(widths)) {
        const int32_t old_count = element_count(widths);
        // The new entries are written below through a 16-bit pointer, so a list of another type is
        // converted first. The widths pointer is read again because replace_held frees the old
        // record.
        if (widths->type != TYPE_INT16) {
            VariableRecord* converted = convert_to_type(widths, TYPE_INT16);
            replace_held(&k.column_widths, converted);
            release_temporary(converted);
            widths = k.column_widths;
        }
        // The data pointer is fetched after the reshape, since the array may have been moved by
        // it.
        reshape_table_array(widths, width_count, 1, column_map, same_index);
        auto* out = static_cast<int16_t*>(widths->value.array.descriptor->data);
        for (int32_t c = 0; c < width_count; ++c) {
            // Three old widths with 2 columns inserted at 1 make 5 entries: 0, 3 and 4 come from
            // old 0, 1 and 2, while 1 and 2 map to -1 and take the default. The second test
            // catches entries added at the end, whose index has no old counterpart.
            const int32_t from = column_map(c);
            if (from < 0 || from >= old_count) out[c] = static_cast<int16_t>(default_width(w));
        }
    }
}

void shrink_table_arrays(WidgetRecord* w, int32_t delete_columns, int32_t first_column, int32_t column_count,
                         int32_t delete_rows, int32_t first_row, int32_t row_count) {
    require_table(w);
    WidgetKindPart& k = w->kind_part;
    // One array, in place of the old; a range it does not reach leaves it
    // alone (with the message).
    auto shrink = [](VariableRecord** holder, bool columns, int32_t first_c, int32_t count_c, bool rows,
                     int32_t first_r, int32_t count_r, bool one_dimension_rows) {
        VariableRecord* v = *holder;
        if (!defined(v) || !is_array(v) || (!columns && !rows)) return;
        int32_t fast, slow;
        shape_of(v, &fast, &slow);
        // A list holds its entries along its one dimension.
        if (one_dimension_rows) {
            // Row labels are a list, so their rows run along the first dimension. The row range is
            // moved into the column slots so that the code below can treat the list like a single
            // row of cells.
            first_c = first_r;
            count_c = count_r;
            columns = rows;
            rows = false;
        }
        auto bad = [](int32_t first, int32_t count, int32_t size) { return count <= 0 || first < 0 || first >= size; };
        // An attribute may be shorter than the table. Deleting column 5 when only 3 labels are
        // held raises the message and leaves the labels whole, and the other arrays are still
        // handled.
        if ((columns && bad(first_c, count_c, fast)) || (rows && bad(first_r, count_r, slow))) {
            raise_message(MC_TABLE_DELETE_RANGE, MSG_CONTINUE);
            return;
        }
        // The count is cut to what the array has from the first entry on, so the new size cannot
        // go below zero. A direction not being deleted gets count 0, which makes its map the
        // identity.
        count_c = columns ? std::min(count_c, fast - first_c) : 0;
        count_r = rows ? std::min(count_r, slow - first_r) : 0;
        reshape_table_array(v, fast - count_c, slow - count_r, deleted_at(first_c, count_c), deleted_at(first_r, count_r));
        drop_if_empty(holder);
    };
    shrink(&k.cell_alignment, delete_columns, first_column, column_count, delete_rows, first_row, row_count, false);
    // Each list follows its own direction only: column labels change with columns and row labels
    // with rows, while the cell alignments above lose both ranges in one reshape.
    if (delete_columns) shrink(&k.column_labels, true, first_column, column_count, false, 0, 0, false);
    if (delete_rows) shrink(&k.row_labels, false, 0, 0, true, first_row, row_count, true);
    if (delete_columns && !(table_keyword_bits(w) & TABLE_WIDTHS_SCALAR))
        shrink(&k.column_widths, true, first_column, column_count, false, 0, 0, false);
}

void clip_table_ranges(WidgetRecord* w, int32_t first_column, int32_t* column_count, int32_t first_row,
                       int32_t* row_count) {
    require_table(w);
    // Only the local copy of the start is raised to 0; the caller gets back the counts alone. In a
    // table of 10 columns, a start of 8 with a count of 5 leaves 2, and a start past the end
    // leaves 0.
    first_column = std::max(first_column, 0);
    first_row = std::max(first_row, 0);
    *column_count = std::clamp(*column_count, 0, std::max(columns_of(w) - first_column, 0));
    *row_count = std::clamp(*row_count, 0, std::max(rows_of(w) - first_row, 0));
}

void set_table_size(WidgetRecord* w, int32_t columns_given, int32_t columns, int32_t rows_given, int32_t rows) {
    require_table(w);
    const int32_t new_columns = columns_given ? columns : columns_of(w);
    const int32_t new_rows = rows_given ? rows : rows_of(w);
    // The limits are checked before anything changes, so a refused size leaves the table as it
    // was. A direction not given is checked with its present count.
    check_table_counts(new_columns, new_rows);
    // Insertion counts of 0 give identity maps, so new entries are added at the end. The call must
    // come before the new size is stored, because growth is judged against the old one.
    grow_table_arrays(w, new_rows, new_columns, 0, 0, 0, 0);
    w->requested_width = new_columns;
    w->requested_height = new_rows;
    const PlatformHandle grid = table_grid_window(w);
    if (grid == 0) return;
    if (columns_given) {
        // The grid's own count is read before it changes; the loop below starts from it, so
        // columns already shown keep their widths.
        const int32_t shown = static_cast<int32_t>(send(grid, GRID_GET_COLUMNS));
        // The room for columns is raised before the count, and it is never lowered here.
        if (send(grid, GRID_COLUMN_ROOM) < new_columns) send(grid, GRID_COLUMN_ROOM, static_cast<uintptr_t>(new_columns));
        send(grid, GRID_SET_COLUMNS, static_cast<uintptr_t>(new_columns));
        // New columns take their stored widths, or the default one, as the
        // columns of a new table do.
        const int32_t fallback = default_width(w);
        VariableRecord* widths = (table_keyword_bits(w) & TABLE_WIDTHS_ARRAY) ? w->kind_part.column_widths : nullptr;
        for (int32_t c = std::max(shown, 0); c < new_columns; ++c)
            send(grid, GRID_SET_WIDTH, static_cast<uintptr_t>(c), held_number(widths, c, fallback));
    }
    if (rows_given) send(grid, GRID_SET_ROWS, 0, new_rows);
    repaint(grid);
}

void remove_table_rows_columns(WidgetRecord* w, int32_t delete_columns, int32_t delete_rows) {
    require_table(w);
    WidgetKindPart& k = w->kind_part;
    if (!delete_columns && !delete_rows) return;
    // A structure table loses whole elements only.
    if (structure_value(w) && (column_major(w) ? delete_rows : delete_columns)) {
        raise_message(MC_TABLE_DELETE_RANGE, MSG_CONTINUE);
        return;
    }
    const bool from_scratch = (table_parameter_flags() & TABLE_SELECTION_GIVEN) != 0;
    const TableSelection s = from_scratch ? scratch_table_selection() : k.table_selection;
    int32_t first_column = 0, column_count = 0, first_row = 0, row_count = 0;
    if (delete_columns) {
        // Both ranges are worked out before any data is touched, so a refusal in one direction
        // leaves the other undeleted as well. A result of 0 switches that direction off and lets
        // the other go on.
        const int32_t found = deletion_range(from_scratch, s.left, s.right, columns_of(w), &first_column, &column_count);
        if (found < 0) {
            raise_message(MC_TABLE_DELETE_RANGE, MSG_CONTINUE);
            return;
        }
        delete_columns = found;
    }
    if (delete_rows) {
        const int32_t found = deletion_range(from_scratch, s.top, s.bottom, rows_of(w), &first_row, &row_count);
        if (found < 0) {
            raise_message(MC_TABLE_DELETE_RANGE, MSG_CONTINUE);
            return;
        }
        delete_rows = found;
    }
    if (!delete_columns && !delete_rows) return;
    if (!delete_columns) column_count = 0;
    if (!delete_rows) row_count = 0;
    // The value goes first, then the per-cell arrays, then the stored size. The new counts are
    // computed from the size still held, so it is overwritten last.
    delete_table_rows_columns(&k.table_data, delete_columns, first_column, column_count, delete_rows, first_row,
                              row_count);
    shrink_table_arrays(w, delete_columns, first_column, column_count, delete_rows, first_row, row_count);
    const int32_t columns = columns_of(w) - column_count, rows = rows_of(w) - row_count;
    w->requested_width = columns;
    w->requested_height = rows;
    const PlatformHandle grid = table_grid_window(w);
    if (grid == 0) return;
    // The columns after the deleted ones keep their widths.
    for (int32_t c = first_column; delete_columns && c < columns; ++c)
        send(grid, GRID_SET_WIDTH, static_cast<uintptr_t>(c),
             send(grid, GRID_GET_WIDTH, static_cast<uintptr_t>(c + column_count)));
    {
        RedrawSuspended suspended(grid);
        if (delete_columns) send(grid, GRID_SET_COLUMNS, static_cast<uintptr_t>(columns));
        if (delete_rows) send(grid, GRID_SET_ROWS, 0, rows);
    }
    repaint(grid);
}

void add_table_rows_columns(WidgetRecord* w, int32_t insert_columns, int32_t column_count, int32_t insert_rows,
                            int32_t row_count) {
    require_table(w);
    WidgetKindPart& k = w->kind_part;
    // An insertion of zero or fewer entries counts as not asked for, and its count is zeroed so
    // that the sums further down stay correct.
    insert_columns = insert_columns && column_count > 0;
    insert_rows = insert_rows && row_count > 0;
    if (!insert_columns) column_count = 0;
    if (!insert_rows) row_count = 0;
    if (!insert_columns && !insert_rows) return;
    // A structure table gains whole elements only.
    if (structure_value(w) && (column_major(w) ? insert_rows : insert_columns)) {
        raise_message(MC_TABLE_INSERT_DIRECTION, MSG_CONTINUE);
        return;
    }
    const int32_t old_columns = columns_of(w), old_rows = rows_of(w);
    check_table_counts(static_cast<int64_t>(old_columns) + column_count, static_cast<int64_t>(old_rows) + row_count);
    // Without a selection the new entries go after the last ones. With one they go before its left
    // or top corner, clamped so that -1 inserts at the front and a corner past the end appends.
    int32_t column_at = old_columns, row_at = old_rows;
    if (table_parameter_flags() & TABLE_SELECTION_GIVEN) {
        const TableSelection s = scratch_table_selection();
        column_at = s.left;
        row_at = s.top;
    }
    column_at = std::clamp(column_at, 0, old_columns);
    row_at = std::clamp(row_at, 0, old_rows);
    insert_table_rows_columns(&k.table_data, insert_columns, column_at, column_count, insert_rows, row_at, row_count);
    const int32_t columns = old_columns + column_count, rows = old_rows + row_count;
    // The grid's present widths are not consulted here; the stored arrays are reshaped on their
    // own. As in set_table_size, this has to precede the storing of the new size.
    grow_table_arrays(w, rows, columns, row_at, row_count, column_at, column_count);
    w->requested_width = columns;
    w->requested_height = rows;
    const PlatformHandle grid = table_grid_window(w);
    if (grid == 0) return;
    {
        RedrawSuspended suspended(grid);
        if (insert_columns) {
            if (send(grid, GRID_COLUMN_ROOM) < columns) send(grid, GRID_COLUMN_ROOM, static_cast<uintptr_t>(columns));
            send(grid, GRID_SET_COLUMNS, static_cast<uintptr_t>(columns));
            // The widths move to the right from the last column down, so none is overwritten
            // before it is read. Inserting 2 columns at 1 into 4 gives column 5 the width of 3,
            // column 4 that of 2 and column 3 that of 1.
            for (int32_t c = columns - 1; c >= column_at + column_count; --c)
                send(grid, GRID_SET_WIDTH, static_cast<uintptr_t>(c),
                     send(grid, GRID_GET_WIDTH, static_cast<uintptr_t>(c - column_count)));
            // The inserted columns still show the widths of the columns that stood there, so they
            // are reset only after the move has read them.
            for (int32_t c = column_at; c < column_at + column_count; ++c)
                send(grid, GRID_SET_WIDTH, static_cast<uintptr_t>(c), default_width(w));
        }
        if (insert_rows) send(grid, GRID_SET_ROWS, 0, rows);
    }
    repaint(grid);
}

// ---------------------------------------------------------------------------
// The value
// ---------------------------------------------------------------------------

VariableRecord* table_get_value(WidgetRecord* w) {
    require_table(w);
    const TableData& t = w->kind_part.table_data;
    if (table_parameter_flags() & TABLE_SELECTION_GIVEN) {
        const TableSelection s = scratch_table_selection();
        return read_table_selection(&t, &s);
    }
    // A table without a value has nothing to read.
    if (t.value == nullptr) return nullptr;
    // The extent comes from the value itself, not from the widget's size, which set_table_size can
    // change without touching the value. Corners are inclusive, so 4 columns and 3 rows read as 0,
    // 0, 3, 2.
    int32_t columns, rows;
    table_dimensions(&t, &columns, &rows);
    const TableSelection whole{TABLE_SELECTION_RECTANGLE, 0, 0, columns - 1, rows - 1};
    return read_table_selection(&t, &whole);
}

void table_set_value(WidgetRecord* w) {
    require_table(w);
    TableData& t = w->kind_part.table_data;
    VariableRecord* value = cp.value;
    if (!defined(value)) return;
    // Without a selection and without a held value, the write starts from the single cell at 0, 0.
    // With a held value, the rectangle is widened to cover all of it.
    TableSelection s{TABLE_SELECTION_RECTANGLE, 0, 0, 0, 0};
    if (table_parameter_flags() & TABLE_SELECTION_GIVEN) {
        s = scratch_table_selection();
    } else if (t.value != nullptr) {
        int32_t columns, rows;
        table_dimensions(&t, &columns, &rows);
        s.right = columns - 1;
        s.bottom = rows - 1;
    }
    write_table_selection(&t, &s, value);
    repaint(table_grid_window(w));
}

void fill_table_window_system_ops(WindowSystemOps* ops) {
    ops->table_selection = get_table_selection_corners;
    ops->table_view = get_grid_position;
    ops->table_column_widths = get_column_widths;
    ops->table_row_heights = get_row_heights;
    ops->table_editor_selection = get_editor_selection;
    ops->table_edit_cell = get_edit_cell;
    ops->table_apply_attributes = set_table_attributes;
    ops->table_set_view = set_grid_position;
    ops->table_set_selection = set_table_selection_value;
    ops->table_set_editor_selection = set_editor_selection;
    ops->table_start_edit = edit_table_cell;
    ops->table_set_size = set_table_size;
    ops->table_delete = remove_table_rows_columns;
    ops->table_insert = add_table_rows_columns;
    // Reading and writing a value are looked up by widget kind, so only the table's own slot is
    // filled; the other entries are operations that exist for tables alone.
    ops->get_value[WIDGET_TABLE_KIND] = table_get_value;
    ops->set_value[WIDGET_TABLE_KIND] = table_set_value;
}
