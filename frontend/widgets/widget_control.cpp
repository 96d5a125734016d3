// WIDGET_CONTROL, the modification builtin, and its companions: whether
// widget events wait, value-set events and realise notifications.
#include <cmath>
#include <cstring>

#include "frontend/front_end.h"
#include "frontend/widgets/table_operations.h"
#include "frontend/widgets/widget_builtins.h"
#include "frontend/widgets/widget_core.h"
#include "frontend/widgets/widget_creation.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/window_utilities.h"
#include "include/builtin_api.h"
#include "include/scope_guard.h"

namespace {

// Changes one widget, or the whole widget system, as the keywords of a single call ask. The
// builtin parses the keywords into one static block, takes its own copy, and hands copy and widget
// to a long fixed sequence: user value, state bits, routine names, realisation, geometry, value,
// kind-specific settings, destruction. Steps that may run user routines are followed by a new
// lookup by id, since the record may be gone. Back-end work goes through a table of optional
// hooks, with value and table options passed in the shared creation parameters. Window messages
// are processed once, at the end.
enum ControlFlags : int32_t {
    CONTROL_REALISE = 0x1, CONTROL_DESTROY = 0x2, CONTROL_RESET = 0x4, CONTROL_CLEAR_EVENTS = 0x8,
    CONTROL_HOURGLASS = 0x10, CONTROL_FOCUS = 0x20, CONTROL_NO_COPY = 0x40,
};

// A numeric keyword with a separate mark of its presence, because 0 is a meaningful value:
// SENSITIVE=0 has given 1 and value 0, while a call without SENSITIVE has given 0 and changes
// nothing.
struct Setting {
    int32_t given;
    int32_t value;
};
struct RealSetting {
    int32_t given;
    double value;
};

// Every keyword target of the builtin. The whole block is copied to the
// call before any user routine can run (a nested call overwrites it).
struct ModificationKeywordValues {
    // Several on/off keywords share this word, each setting its own ControlFlags bit through
    // KW_BIT. They have no presence mark, so REALIZE=0 reads the same as no REALIZE.
    int32_t flags;
    VariableRecord *event_procedure, *event_function, *kill_notify, *value_getter, *value_setter, *default_font,
        *further_text, *realise_notify;
    Setting sensitive, map, tracking, set_button, iconify, bitmap_extra;
    int32_t append, no_newline, use_text_select;
    VariableRecord* bad_id;
    VariableRecord *table_alignment, *column_labels, *row_labels, *column_widths, *row_heights, *formats;
    // Unlike the plain fields, this pair and its count aren't keyword targets: the builtin copies
    // them from the array target after parsing. The text selection, table view and edit cell work
    // the same way.
    int32_t draw_view[2];
    int32_t draw_view_count;
    VariableRecord* draw_view_out;
    Setting leader;
    VariableRecord *top_size_out, *top_offset_out;
    RealSetting top_x, top_y;
    Setting default_button, cancel_button;
    RealSetting screen_x, screen_y, size_x, size_y, offset_x, offset_y, draw_x, draw_y;
    Setting update, focus_events;
    RealSetting timer;
    Setting editable, all_text_events, all_table_events, top_line;
    int32_t selection[2];
    int32_t selection_count;
    Setting draw_button, draw_expose, draw_motion, draw_viewport;
    Setting list_select, list_top, droplist_select, slider_min, slider_max;
    int32_t units;
    Setting managed, manager_mark, close_events, fit_value, delay_destroy, show;
    VariableRecord* send_event;
    VariableRecord* use_table_select;
    int32_t table_view[2];
    int32_t table_view_count;
    VariableRecord* table_select;
    int32_t edit_cell[2];
    int32_t edit_cell_count;
    Setting table_columns, table_rows, delete_columns, delete_rows, insert_columns, insert_rows;
    VariableRecord* title;
    VariableRecord *set_user_value, *get_user_value, *set_value, *get_value;
};
// Static because the descriptors below hold the addresses of its fields. It is only the landing
// place of the parser; the steps read the call's copy.
ModificationKeywordValues mk;

int32_t draw_view_buffer[2], selection_buffer[2], table_view_buffer[2], edit_cell_buffer[2];
// A drawing view or a text selection may be one number or two, so the code that uses them tests
// the count before reading the second. The table view and the edited cell need exactly two, and
// their second number is read without a test.
KeywordArrayTarget draw_view_target = {draw_view_buffer, 1, 2, 0};
KeywordArrayTarget selection_target = {selection_buffer, 1, 2, 0};
KeywordArrayTarget table_view_target = {table_view_buffer, 2, 2, 0};
KeywordArrayTarget edit_cell_target = {edit_cell_buffer, 2, 2, 0};

constexpr uint16_t M = 1;
// REF marks the variables the builtin writes to, such as BAD_ID and GET_VALUE. REF_T marks those
// it reads, where an expression will do as well as a named variable.
constexpr uint16_t REF = KW_BY_REFERENCE;
constexpr uint16_t REF_T = KW_BY_REFERENCE_TEMPORARY;

// Ties a keyword to both halves of a Setting, so that presence and value are filled together; REAL
// does the same for a RealSetting.
#define SETTING(name, field) {name, TYPE_INT32, M, 0, &mk.field.given, &mk.field.value}
#define REAL(name, field) {name, TYPE_DOUBLE, M, 0, &mk.field.given, &mk.field.value}

// The names stand in byte order, in which the underscore follows the capital letters: EDITABLE
// comes before EDIT_CELL, and XSIZE before X_BITMAP_EXTRA. Put a new keyword in its place in that
// order, and keep the entry with the null name last.
KeywordDescriptor control_keywords[] = {
    {"ALIGNMENT", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.table_alignment},
    SETTING("ALL_TABLE_EVENTS", all_table_events),
    SETTING("ALL_TEXT_EVENTS", all_text_events),
    {"APPEND", TYPE_INT32, M, 0, nullptr, &mk.append},
    {"BAD_ID", TYPE_UNDEFINED, M, REF, nullptr, &mk.bad_id},
    SETTING("CANCEL_BUTTON", cancel_button),
    {"CLEAR_EVENTS", TYPE_INT32, M, static_cast<uint16_t>(KW_BIT | static_cast<uint32_t>(CONTROL_CLEAR_EVENTS)), nullptr, &mk.flags},
    {"COLUMN_LABELS", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.column_labels},
    {"COLUMN_WIDTHS", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.column_widths},
    SETTING("DEFAULT_BUTTON", default_button),
    {"DEFAULT_FONT", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.default_font},
    SETTING("DELAY_DESTROY", delay_destroy),
    SETTING("DELETE_COLUMNS", delete_columns),
    SETTING("DELETE_ROWS", delete_rows),
    {"DESTROY", TYPE_INT32, M, static_cast<uint16_t>(KW_BIT | static_cast<uint32_t>(CONTROL_DESTROY)), nullptr, &mk.flags},
    SETTING("DRAW_BUTTON_EVENTS", draw_button),
    SETTING("DRAW_EXPOSE_EVENTS", draw_expose),
    SETTING("DRAW_MOTION_EVENTS", draw_motion),
    SETTING("DRAW_VIEWPORT_EVENTS", draw_viewport),
    REAL("DRAW_XSIZE", draw_x),
    REAL("DRAW_YSIZE", draw_y),
    SETTING("DYNAMIC_RESIZE", fit_value),
    SETTING("EDITABLE", editable),
    {"EDIT_CELL", TYPE_INT32, M, KW_ARRAY, nullptr, &edit_cell_target},
    {"EVENT_FUNC", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.event_function},
    {"EVENT_PRO", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.event_procedure},
    {"FORMAT", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.formats},
    {"FUNC_GET_VALUE", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.value_getter},
    {"GET_DRAW_VIEW", TYPE_UNDEFINED, M, REF, nullptr, &mk.draw_view_out},
    {"GET_UVALUE", TYPE_UNDEFINED, M, REF, nullptr, &mk.get_user_value},
    {"GET_VALUE", TYPE_UNDEFINED, M, REF, nullptr, &mk.get_value},
    SETTING("GROUP_LEADER", leader),
    {"HOURGLASS", TYPE_INT32, M, static_cast<uint16_t>(KW_BIT | static_cast<uint32_t>(CONTROL_HOURGLASS)), nullptr, &mk.flags},
    SETTING("ICONIFY", iconify),
    {"INPUT_FOCUS", TYPE_INT32, M, static_cast<uint16_t>(KW_BIT | static_cast<uint32_t>(CONTROL_FOCUS)), nullptr, &mk.flags},
    SETTING("INSERT_COLUMNS", insert_columns),
    SETTING("INSERT_ROWS", insert_rows),
    SETTING("KBRD_FOCUS_EVENTS", focus_events),
    {"KILL_NOTIFY", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.kill_notify},
    SETTING("MANAGED", managed),
    SETTING("MAP", map),
    {"NOTIFY_REALIZE", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.realise_notify},
    {"NO_COPY", TYPE_INT32, M, static_cast<uint16_t>(KW_BIT | static_cast<uint32_t>(CONTROL_NO_COPY)), nullptr, &mk.flags},
    {"NO_NEWLINE", TYPE_INT32, M, 0, nullptr, &mk.no_newline},
    {"PRO_SET_VALUE", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.value_setter},
    {"REALIZE", TYPE_INT32, M, static_cast<uint16_t>(KW_BIT | static_cast<uint32_t>(CONTROL_REALISE)), nullptr, &mk.flags},
    {"RESET", TYPE_INT32, M, static_cast<uint16_t>(KW_BIT | static_cast<uint32_t>(CONTROL_RESET)), nullptr, &mk.flags},
    {"ROW_HEIGHTS", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.row_heights},
    {"ROW_LABELS", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.row_labels},
    REAL("SCR_XSIZE", screen_x),
    REAL("SCR_YSIZE", screen_y),
    {"SEND_EVENT", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.send_event},
    SETTING("SENSITIVE", sensitive),
    SETTING("SET_BUTTON", set_button),
    {"SET_DRAW_VIEW", TYPE_INT32, M, KW_ARRAY, nullptr, &draw_view_target},
    SETTING("SET_DROPLIST_SELECT", droplist_select),
    SETTING("SET_LIST_SELECT", list_select),
    SETTING("SET_LIST_TOP", list_top),
    SETTING("SET_SLIDER_MAX", slider_max),
    SETTING("SET_SLIDER_MIN", slider_min),
    {"SET_TABLE_SELECT", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.table_select},
    {"SET_TABLE_VIEW", TYPE_INT32, M, KW_ARRAY, nullptr, &table_view_target},
    {"SET_TEXT_SELECT", TYPE_INT32, M, KW_ARRAY, nullptr, &selection_target},
    SETTING("SET_TEXT_TOP_LINE", top_line),
    {"SET_UNAME", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.further_text},
    {"SET_UVALUE", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.set_user_value},
    {"SET_VALUE", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.set_value},
    SETTING("SHOW", show),
    SETTING("TABLE_XSIZE", table_columns),
    SETTING("TABLE_YSIZE", table_rows),
    REAL("TIMER", timer),
    {"TLB_GET_OFFSET", TYPE_UNDEFINED, M, REF, nullptr, &mk.top_offset_out},
    {"TLB_GET_SIZE", TYPE_UNDEFINED, M, REF, nullptr, &mk.top_size_out},
    SETTING("TLB_KILL_REQUEST_EVENTS", close_events),
    {"TLB_SET_TITLE", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.title},
    REAL("TLB_SET_XOFFSET", top_x),
    REAL("TLB_SET_YOFFSET", top_y),
    SETTING("TRACKING_EVENTS", tracking),
    {"UNITS", TYPE_INT32, M, 0, nullptr, &mk.units},
    SETTING("UPDATE", update),
    {"USE_TABLE_SELECT", TYPE_UNDEFINED, M, REF_T, nullptr, &mk.use_table_select},
    {"USE_TEXT_SELECT", TYPE_INT32, M, 0, nullptr, &mk.use_text_select},
    SETTING("XMANAGER_ACTIVE_COMMAND", manager_mark),
    REAL("XOFFSET", offset_x),
    REAL("XSIZE", size_x),
    SETTING("X_BITMAP_EXTRA", bitmap_extra),
    REAL("YOFFSET", offset_y),
    REAL("YSIZE", size_y),
    {nullptr, 0, 0, 0, nullptr, nullptr},
};
#undef SETTING
#undef REAL

// A keyword left out (null) and one passed an undefined variable count alike as not given. Output
// keywords are tested against null instead, since their variable is often still undefined.
bool defined(const VariableRecord* v) { return v != nullptr && v->type != TYPE_UNDEFINED; }

// A routine-name or text keyword: usable, scalar and a string; its text.
const StringDescriptor* name_keyword(VariableRecord* v) {
    // An absent keyword gives null rather than an error, so callers can pass a keyword through
    // without testing it first.
    if (v == nullptr) return nullptr;
    require_usable(v);
    if (is_array(v) || v->type == TYPE_STRUCTURE) raise_error_var(MC_MUST_BE_SCALAR, v, MSG_ERROR);
    if (v->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, v, MSG_ERROR);
    // The result points into the caller's variable and is no copy; it must not be kept beyond the
    // call.
    return &v->value.string;
}

void set_name(WidgetRecord* w, const StringDescriptor* name, int32_t is_function, int32_t slot) {
    // No keyword leaves the stored name alone. An empty string is not the same: it goes on to
    // set_procedure_name with length 0.
    if (name == nullptr) return;
    set_procedure_name(w, name->text, name->length, is_function, slot);
}

// Looks the widget up again after user code ran; null when it is gone.
WidgetRecord* again(uint16_t id) {
    WidgetRecord* w = find_widget(id);
    // A record that can still be found but is already being destroyed counts as gone, so callers
    // need only test for null.
    return (w != nullptr && !(w->state & WIDGET_DYING)) ? w : nullptr;
}

// The value (a temporary of the call) goes to the output variable.
void store_output(VariableRecord* out, VariableRecord* value) { move_variable(value, out, false); }

int32_t pixels(double value, float factor) {
    // Scales a size or position to whole pixels: 2.5 units at a factor of 40 give 100. NaN and
    // negative values both become 0, so the result is never below 0, and callers can use -1 to
    // mean not given.
    const double v = value * factor;
    if (std::isnan(v)) return 0;
    return real_to_int32(v < 0 ? 0 : v);
}

// The table selection variable, when given, becomes the creation
// parameters' scratch selection and sets their selection flag; otherwise
// the flag is cleared.
void take_table_selection(const ModificationKeywordValues& k, WidgetRecord* w) {
    // Cleared first because the flags outlast a single use: a selection left from an earlier step
    // would otherwise limit this one. The other table flags are kept.
    uint32_t flags = table_parameter_flags() & ~static_cast<uint32_t>(TABLE_SELECTION_GIVEN);
    if (defined(k.use_table_select)) {
        TableSelection s{0, 0, 0, 0, 0};
        // An error raised during the conversion leaves the shared flags as they were, because they
        // are written back only at the end.
        selection_from_value(w, k.use_table_select, &s);
        set_scratch_table_selection(s);
        flags |= TABLE_SELECTION_GIVEN;
    }
    set_table_parameter_flags(flags);
}

// The table's own settings (after its value): checked and converted first,
// so that a refused keyword changes nothing; then size, deletion,
// insertion, grid position, selection, editing and the attributes.
void modify_table(const ModificationKeywordValues& k, WidgetRecord* w, float xf, float yf, bool* pump) {
    WidgetCreationParameters& cp = creation_parameters;
    set_table_parameter_flags(0);
    // The converted values are the call's: none outlives it in the parameters.
    ScopeGuard forget([&cp] {
        // Runs when the function is left by an error as well as at its normal end. The parameters
        // are shared by the widget builtins, so a pointer left here would refer to a value already
        // released.
        cp.table_alignment = cp.column_labels = cp.row_labels = nullptr;
        cp.column_widths = cp.row_heights = cp.formats = nullptr;
        set_table_parameter_flags(0);
    });
    // Label, format, width, height and alignment values are converted into the creation
    // parameters, and the flags returned tell which were given. The unit factors go in because
    // widths and heights may be in other units than pixels.
    uint32_t flags = convert_table_keywords(TableKeywordValues{k.table_alignment, k.column_labels, k.row_labels,
                                                               k.column_widths, k.row_heights, k.formats},
                                            xf, yf);
    const bool attributes = defined(k.table_alignment) || defined(k.column_labels) || defined(k.row_labels) ||
                            defined(k.column_widths) || defined(k.row_heights) || defined(k.formats);
    // The selection value: four numbers.
    VariableRecord* corners = nullptr;
    // Keeps the converted corners alive until the function ends, which covers their use by the
    // selection hook further down.
    TemporaryGuard held;
    if (defined(k.table_select)) {
        VariableRecord* v = k.table_select;
        require_usable(v);
        if (!is_array(v)) raise_error_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
        // Strings and types numbered above double complex are refused, and so is any count but
        // four. The four numbers are then converted to 32-bit integers for the hook.
        if (v->type == TYPE_STRING || v->type > TYPE_DOUBLE_COMPLEX || element_count_of(v) != 4)
            raise_error(MC_MUST_BE_KIND, MSG_ERROR, "must be", "a four-element numeric array",
                        variable_display_name(v));
        corners = held.convert(v, TYPE_INT32);
    }
    // True only if the keyword was given and differs from the widget's present bit. With the bit
    // already set, EDITABLE=1 is no change and EDITABLE=0 is one; any value other than 0 counts as
    // 1.
    auto changed = [w](const Setting& s, uint32_t bit) {
        return s.given && ((w->creation & bit) != 0) != (s.value != 0);
    };
    const bool editable = changed(k.editable, CREATION_EDITABLE);
    const bool all_events = changed(k.all_table_events, CREATION_ALL_EVENTS);
    if (editable) flags |= TABLE_EDITABLE_CHANGED;
    if (all_events) flags |= TABLE_ALL_EVENTS_CHANGED;
    set_table_parameter_flags(flags);
    // Must follow the line that stores the flags: it reads them back, changes the selection bit
    // and keeps the rest. In the opposite order the selection bit would be overwritten.
    take_table_selection(k, w);
    // Editing and the table's events follow at once: the frame's procedures
    // read both bits as each message comes.
    if (editable) w->creation = k.editable.value ? w->creation | CREATION_EDITABLE : w->creation & ~CREATION_EDITABLE;
    if (all_events)
        w->creation = k.all_table_events.value ? w->creation | CREATION_ALL_EVENTS : w->creation & ~CREATION_ALL_EVENTS;
    const WindowSystemOps& ops = window_system_ops;
    // The size is changed before cells are deleted, inserted, shown, selected or edited, so the
    // positions in the later keywords refer to the table as these steps leave it.
    if ((k.table_columns.given || k.table_rows.given) && ops.table_set_size) {
        ops.table_set_size(w, k.table_columns.given, k.table_columns.value, k.table_rows.given, k.table_rows.value);
        *pump = true;
    }
    // Deletion keywords are switches, so DELETE_ROWS=0 does nothing. The size and insertion
    // keywords carry a number instead, and for them being given is enough, with the number left to
    // the hook.
    const bool delete_columns = k.delete_columns.given && k.delete_columns.value;
    const bool delete_rows = k.delete_rows.given && k.delete_rows.value;
    if ((delete_columns || delete_rows) && ops.table_delete) {
        ops.table_delete(w, delete_columns, delete_rows);
        *pump = true;
    }
    if ((k.insert_columns.given || k.insert_rows.given) && ops.table_insert) {
        ops.table_insert(w, k.insert_columns.given, k.insert_columns.value, k.insert_rows.given, k.insert_rows.value);
        *pump = true;
    }
    // Negative positions become 0, so a view of [-3, 5] starts at 0 and 5. The edited cell below
    // is treated alike.
    if (k.table_view_count > 0 && ops.table_set_view)
        ops.table_set_view(w, std::max(k.table_view[0], 0), std::max(k.table_view[1], 0));
    if (corners != nullptr && ops.table_set_selection) ops.table_set_selection(w, corners);
    // On a table, SET_TEXT_SELECT addresses the text in the in-place editor rather than the cells.
    // With one number the second is taken as 0.
    if (k.selection_count > 0 && ops.table_set_editor_selection)
        ops.table_set_editor_selection(w, k.selection[0], k.selection_count > 1 ? k.selection[1] : 0);
    if (k.edit_cell_count > 0 && ops.table_start_edit)
        ops.table_start_edit(w, std::max(k.edit_cell[0], 0), std::max(k.edit_cell[1], 0));
    // Labels, widths, heights, formats and alignment come last, when the numbers of columns and
    // rows are final. The hook reads the converted values from the creation parameters, so it has
    // to run before the guard clears them.
    if (attributes && ops.table_apply_attributes) ops.table_apply_attributes(w);
}

// Steps 5 to 9 of the builtin on one widget; false when the call ends
// early (the widget went away, or a bad id went to the output variable).
bool modify_one(const ModificationKeywordValues& k, WidgetRecord* w, bool* pump) {
    // The id outlives the record. After user code has run, w is replaced by a lookup of this id,
    // and top is read anew from the result.
    const uint16_t id = w->id;
    const bool move = (k.flags & CONTROL_NO_COPY) != 0;
    // User value.
    if (k.get_user_value != nullptr) {
        // A constant or a temporary can't carry a result back to the caller, so it is refused
        // before anything is freed.
        if (k.get_user_value->flags & (VAR_CONSTANT | VAR_TEMPORARY))
            raise_error_var(MC_MUST_BE_NAMED_VARIABLE, k.get_user_value, MSG_ERROR);
        free_variable_value(k.get_user_value);
        std::memset(static_cast<void*>(&k.get_user_value->value), 0, sizeof k.get_user_value->value);
        // The output is emptied before the widget is asked, so a widget without a user value
        // leaves the caller's variable undefined rather than with its old contents.
        k.get_user_value->type = TYPE_UNDEFINED;
        k.get_user_value->flags = 0;
        if (w->user_value.type != TYPE_UNDEFINED) {
            if (move) {
                // With NO_COPY the value changes hands instead of being duplicated, which spares
                // large data. The widget's own field is then zeroed, so that two owners don't
                // release the same data, and a second GET_UVALUE returns an undefined variable.
                move_variable(&w->user_value, k.get_user_value, true);
                std::memset(static_cast<void*>(&w->user_value), 0, sizeof w->user_value);
            } else {
                copy_variable(&w->user_value, k.get_user_value);
            }
        }
    }
    // Comes after the read, so one call with both GET_UVALUE and SET_UVALUE returns the old value
    // and stores the new one. An undefined variable just clears the user value.
    if (k.set_user_value != nullptr) {
        if (k.set_user_value->flags & VAR_FILE_ASSOCIATED)
            raise_error_var(MC_FILE_ASSOCIATED_REFUSED, k.set_user_value, MSG_ERROR);
        free_variable_value(&w->user_value);
        std::memset(static_cast<void*>(&w->user_value), 0, sizeof w->user_value);
        if (defined(k.set_user_value)) {
            move_variable(k.set_user_value, &w->user_value, move);
            // The value now belongs to the widget and outlives the call, so marks that came from
            // the caller's expression or constant must not stay on it.
            w->user_value.flags &= static_cast<uint8_t>(~(VAR_TEMPORARY | VAR_CONSTANT));
        }
    }
    WidgetRecord* top = w->top;
    // These bits live on the top-level widget and hold for its whole tree, so the keywords may be
    // given with any widget in it. An absent keyword leaves the bit alone.
    auto set_top_bit = [&](const Setting& s, uint32_t bit) {
        if (!s.given) return;
        if (s.value) top->state |= bit;
        else top->state &= ~bit;
    };
    set_top_bit(k.managed, WIDGET_MANAGED);
    set_top_bit(k.manager_mark, WIDGET_MANAGER_MARK);
    if (k.close_events.given) {
        // Unlike the settings around it, this one must be asked of the top-level widget itself;
        // naming a descendant is an error.
        if (!is_top_level(w)) raise_error(MC_CLOSE_EVENTS_REFUSED, MSG_ERROR);
        set_top_bit(k.close_events, WIDGET_CLOSE_EVENTS);
    }
    if (k.fit_value.given) {
        // Only buttons, labels and dropdown lists can resize to fit their value; other kinds are
        // refused rather than ignored.
        if (w->kind != WIDGET_BUTTON_KIND && w->kind != WIDGET_LABEL_KIND && w->kind != WIDGET_DROPDOWN_KIND)
            raise_error(MC_FIT_REFUSED, MSG_ERROR);
        if (k.fit_value.value) w->state |= WIDGET_FIT_VALUE;
        else w->state &= ~static_cast<uint32_t>(WIDGET_FIT_VALUE);
    }
    // A widget already being destroyed gets no further than this. The steps above touch only its
    // record, so a user value can still be read or replaced while the widget goes away.
    if (w->state & WIDGET_DYING) return false;
    WidgetRecord* leader = nullptr;
    if (k.leader.given) {
        // Looked up here so that a bad leader stops the call before routine names, realisation or
        // geometry are touched. The link itself is made near the end, after the container checks
        // on the leader.
        leader = find_widget(static_cast<uint32_t>(k.leader.value));
        if (leader == nullptr) {
            // With BAD_ID the unknown id is handed back and the call ends quietly; without it the
            // same id raises an error.
            if (k.bad_id) {
                set_scalar(k.bad_id, TYPE_INT32, &k.leader.value);
                return false;
            }
            raise_error(MC_INVALID_WIDGET_ID, MSG_ERROR, k.leader.value);
        }
    }
    set_top_bit(k.delay_destroy, WIDGET_DELAY_DESTROY);
    if (defined(k.send_event)) {
        if (!(w->state & WIDGET_REALISED)) raise_error(MC_WIDGET_NOT_REALISED, MSG_ERROR);
        send_value_event(w, k.send_event, move);
    }
    if (k.show.given && window_system_ops.raise_top_level) window_system_ops.raise_top_level(top, k.show.value != 0);
    // Routine names.
    const StringDescriptor* event_procedure = name_keyword(k.event_procedure);
    const StringDescriptor* event_function = name_keyword(k.event_function);
    if (event_procedure) set_name(w, event_procedure, 0, PROCEDURE_EVENT);
    // Both names go into the same slot, so a function given along with a procedure replaces it. An
    // empty function name is skipped in that case: EVENT_PRO='a' with EVENT_FUNC='' keeps 'a',
    // while EVENT_FUNC='' alone is still passed on.
    if (event_function && (event_function->length != 0 || !event_procedure)) set_name(w, event_function, 1, PROCEDURE_EVENT);
    set_name(w, name_keyword(k.kill_notify), 0, PROCEDURE_KILL_NOTIFY);
    set_name(w, name_keyword(k.value_getter), 1, PROCEDURE_GET_VALUE);
    set_name(w, name_keyword(k.value_setter), 0, PROCEDURE_SET_VALUE);
    if (const StringDescriptor* n = name_keyword(k.realise_notify)) {
        set_name(w, n, 0, PROCEDURE_REALISE_NOTIFY);
        // Tells the realise step that some widget in this tree has a routine to call, which saves
        // walking trees that have none. An empty name doesn't set the bit, nor does it clear it
        // for the others.
        if (n->length) top->state |= WIDGET_HAS_REALISE_NOTIFY;
    }
    // Realise.
    if ((k.flags & CONTROL_REALISE) && !(w->state & WIDGET_REALISED)) {
        // A widget that is already realised skips this block, so repeating REALIZE is harmless.
        // The lookup that follows is needed because w may not have survived.
        realise_through_back_end(w);
        if (!(w = again(id))) return false;
        top = w->top;
        // The mapped bit is set ahead of the notify routines, so they see the state that this call
        // asks for. The window itself is mapped or hidden in the later MAP step.
        if (k.map.given) {
            if (k.map.value) top->state |= WIDGET_MAPPED;
            else top->state &= ~static_cast<uint32_t>(WIDGET_MAPPED);
        }
        if (is_top_level(w) && (w->creation & CREATION_MODAL)) push_modal(w);
        if (top->state & WIDGET_HAS_REALISE_NOTIFY) {
            // Starts at the top-level widget even if the call named a descendant, and runs user
            // routines that may destroy either of them.
            call_realise_notifications(top);
            if (!(w = again(id))) return false;
            top = w->top;
        }
        *pump = true;
    }
    if (k.sensitive.given) {
        if (window_system_ops.set_sensitivity) window_system_ops.set_sensitivity(w, k.sensitive.value != 0);
        // The record stores the opposite of the keyword: SENSITIVE=0 sets the bit. It is kept even
        // without a hook, so the record always shows the last request.
        if (k.sensitive.value) w->keyword_bits &= ~static_cast<uint32_t>(KEYWORD_INSENSITIVE);
        else w->keyword_bits |= KEYWORD_INSENSITIVE;
        *pump = true;
    }
    if (k.timer.given) {
        if (!(w->state & WIDGET_REALISED)) raise_error(MC_WIDGET_NOT_REALISED, MSG_ERROR);
        // NaN needs its own test, because comparing it with 0 is false and would let it through as
        // a delay.
        if (std::isnan(k.timer.value) || k.timer.value < 0)
            raise_error(MC_ERROR_TEXT, MSG_ERROR, "Timer delay must be zero or more seconds.");
        // A positive delay starts a timer, the back end's own if it has one. A delay of 0 starts
        // none: the timer event is made on the spot.
        if (k.timer.value != 0) {
            if (window_system_ops.start_timer) window_system_ops.start_timer(w, k.timer.value);
            else start_widget_timer(w, k.timer.value);
        } else {
            WidgetEvent* event = new_widget_event(w);
            event->special_kind = EVENT_TIMER;
        }
        if (!(w = again(id))) return false;
        top = w->top;
    }
    float xf, yf;
    // One pair of factors serves the whole call: sizes and positions going in are multiplied by
    // it, and those reported back are divided by it.
    unit_factors(k.units, nullptr, &xf, &yf);
    // Geometry.
    const bool geometry = k.offset_x.given || k.offset_y.given || k.screen_x.given || k.screen_y.given ||
                          k.size_x.given || k.size_y.given;
    if (geometry) {
        // Menu bars and widgets whose parent is a button take no geometry. The root record is
        // excluded first, because a top-level widget's parent is the root and not a real widget.
        if ((w->creation & CREATION_MENU_BAR) || (w->parent != &widget_root && w->parent->kind == WIDGET_BUTTON_KIND))
            raise_error(MC_GEOMETRY_REFUSED, MSG_ERROR);
        if (k.offset_x.given || k.offset_y.given) {
            // A row or column base places its children itself, so an offset for one of them would
            // have no lasting meaning and is refused.
            if (w->parent != &widget_root && (w->parent->creation & CREATION_ROW_COLUMN_BASE))
                raise_error(MC_OFFSET_REFUSED, MSG_ERROR);
            if (window_system_ops.set_widget_offset)
                window_system_ops.set_widget_offset(w, k.offset_x.given, pixels(k.offset_x.value, xf), k.offset_y.given,
                                                    pixels(k.offset_y.value, yf));
        }
        if ((k.screen_x.given || k.screen_y.given) && window_system_ops.set_widget_screen_size)
            window_system_ops.set_widget_screen_size(w, k.screen_x.given, pixels(k.screen_x.value, xf), k.screen_y.given,
                                                     pixels(k.screen_y.value, yf));
        if (k.size_x.given || k.size_y.given) {
            // Sizes of text, list and table widgets are taken as they are, whatever UNITS says. At
            // a factor of 40, XSIZE=20 stays 20 for a list but becomes 800 for a drawing area.
            const bool unscaled = w->kind == WIDGET_TEXT_KIND || w->kind == WIDGET_LIST_KIND || w->kind == WIDGET_TABLE_KIND;
            if (window_system_ops.set_widget_size)
                window_system_ops.set_widget_size(w, k.size_x.given, pixels(k.size_x.value, unscaled ? 1.0f : xf),
                                                  k.size_y.given, pixels(k.size_y.value, unscaled ? 1.0f : yf));
        }
        *pump = true;
        // Resizing may set off further work that removes the widget, so the record is looked up
        // again before the next step.
        if (!(w = again(id))) return false;
        top = w->top;
    }
    if (k.update.given && window_system_ops.set_redraw) window_system_ops.set_redraw(w, k.update.value != 0);
    if (k.focus_events.given) {
        // Keyboard focus events exist for containers, text widgets and tables; asking any other
        // kind for them is an error.
        if (w->kind != WIDGET_CONTAINER && w->kind != WIDGET_TEXT_KIND && w->kind != WIDGET_TABLE_KIND)
            raise_error(MC_FOCUS_EVENTS_REFUSED, MSG_ERROR);
        if (window_system_ops.set_focus_events) window_system_ops.set_focus_events(w, k.focus_events.value != 0);
        if (k.focus_events.value) w->state |= WIDGET_FOCUS_EVENTS;
        else w->state &= ~static_cast<uint32_t>(WIDGET_FOCUS_EVENTS);
    }
    // The widget's value, read.
    if (k.get_value != nullptr) {
        VariableRecord* value = nullptr;
        TemporaryGuard held;
        // A value routine set by the user takes the place of the kind's own reader. It receives
        // the widget id as a temporary, which the guard releases even if the routine fails.
        if (w->procedures[PROCEDURE_GET_VALUE] != nullptr) {
            VariableRecord* argument = held.hold(new_int32_temporary(id));
            value = held.hold(call_widget_procedure(w->procedures[PROCEDURE_GET_VALUE], 1, &argument));
            if (!(w = again(id))) return false;
            top = w->top;
        } else {
            if (w->kind == WIDGET_BUTTON_KIND && (w->creation & CREATION_BITMAP_BUTTON))
                raise_error(MC_BITMAP_BUTTON_VALUE, MSG_ERROR);
            if (w->kind == WIDGET_TEXT_KIND) {
                // The reader takes only the widget, so its options travel in the shared creation
                // parameters. They are set right before the call, since anything run in between
                // could overwrite them.
                creation_parameters.mode = k.append;
                creation_parameters.count = k.no_newline;
                creation_parameters.extra_1 = k.use_text_select;
            }
            if (w->kind == WIDGET_TABLE_KIND) take_table_selection(k, w);
            WidgetValueOperation get = window_system_ops.get_value[w->kind];
            // A kind without an entry has no readable value, which is reported as an error naming
            // the widget.
            if (get == nullptr) raise_error(MC_WIDGET_NO_VALUE, MSG_ERROR, static_cast<int32_t>(id));
            value = held.hold(get(w));
        }
        if (value != nullptr) store_output(k.get_value, value);
        else {
            // The reader may return null. The caller's variable is then emptied, so an old value
            // isn't mistaken for the widget's.
            free_variable_value(k.get_value);
            std::memset(static_cast<void*>(k.get_value), 0, sizeof(VariableRecord));
        }
    }
    // The widget's value, set.
    if (k.set_value != nullptr) {
        VariableRecord* value = k.set_value;
        if (value->flags & VAR_FILE_ASSOCIATED) raise_error_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);
        // As with reading, a routine set by the user replaces the kind's own setter. It gets the
        // value unchecked, since only that routine knows which shapes it accepts.
        if (w->procedures[PROCEDURE_SET_VALUE] != nullptr) {
            VariableRecord* arguments[2] = {new_int32_temporary(id), value};
            TemporaryGuard held;
            // Just the id is held for release: the second argument is the caller's variable and
            // not this function's to free.
            held.hold(arguments[0]);
            call_widget_procedure(w->procedures[PROCEDURE_SET_VALUE], 2, arguments);
            if (!(w = again(id))) return false;
            top = w->top;
        } else {
            WidgetCreationParameters& cp = creation_parameters;
            // Lent to the setter for this one operation. The pointer is dropped right after it,
            // because the variable belongs to the caller.
            cp.value = value;
            switch (w->kind) {
            case WIDGET_BUTTON_KIND: check_button_value_shape(value, k.bitmap_extra.given ? k.bitmap_extra.value : 0); break;
            case WIDGET_SLIDER_KIND:
                if (is_array(value) || value->type == TYPE_STRUCTURE) raise_error_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
                cp.mode = scalar_as_int32(value);
                break;
            case WIDGET_TEXT_KIND:
                // Arrays are allowed here, since only the type is tested, and the same goes for
                // lists. A label takes a single string, so it is tested for being scalar too.
                if (value->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, value, MSG_ERROR);
                cp.mode = k.append;
                cp.count = k.no_newline;
                cp.extra_1 = k.use_text_select;
                break;
            case WIDGET_LABEL_KIND:
                if (is_array(value) || value->type == TYPE_STRUCTURE) raise_error_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
                if (value->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, value, MSG_ERROR);
                break;
            case WIDGET_LIST_KIND:
                if (value->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, value, MSG_ERROR);
                break;
            case WIDGET_TABLE_KIND:
                // Into the selected cells, or as the whole value.
                if (!defined(k.use_table_select)) check_table_value(value);
                take_table_selection(k, w);
                break;
            default: break;
            }
            // Looked up after the checks, so a value of the wrong type is reported as such before
            // a missing setter is.
            WidgetOperation set = window_system_ops.set_value[w->kind];
            if (set == nullptr) raise_error(MC_WIDGET_NO_VALUE, MSG_ERROR, static_cast<int32_t>(id));
            set(w);
            cp.value = nullptr;
            *pump = true;
            if (!(w = again(id))) return false;
            top = w->top;
        }
    }
    // Kind-specific settings.
    switch (w->kind) {
    case WIDGET_CONTAINER:
        // Default and cancel buttons apply to modal and floating containers; for any other
        // container both keywords are passed over without an error.
        if ((k.default_button.given || k.cancel_button.given) && (w->creation & (CREATION_MODAL | CREATION_FLOATING))) {
            int32_t ids[2] = {k.default_button.given ? k.default_button.value : 0,
                              k.cancel_button.given ? k.cancel_button.value : 0};
            for (int32_t id_value : ids) {
                // An id of 0 means no button and needs no lookup. Both ids are checked before
                // either is used, so a bad cancel id doesn't leave a new default button behind.
                if (id_value == 0 || find_widget(static_cast<uint32_t>(id_value)) != nullptr) continue;
                if (k.bad_id) {
                    set_scalar(k.bad_id, TYPE_INT32, &id_value);
                    return false;
                }
                raise_error(MC_INVALID_WIDGET_ID, MSG_ERROR, id_value);
            }
            if (window_system_ops.set_default_buttons) window_system_ops.set_default_buttons(w, ids[0], ids[1]);
            // The hook above receives zeros too, but the record keeps its earlier id when the new
            // one is 0.
            if (ids[0]) w->kind_part.default_id = static_cast<uint16_t>(ids[0]);
            if (ids[1]) w->kind_part.cancel_id = static_cast<uint16_t>(ids[1]);
        }
        if (leader != nullptr && leader->kind == WIDGET_CONTAINER) {
            const bool floating = (w->creation & CREATION_FLOATING) != 0, modal = (w->creation & CREATION_MODAL) != 0;
            // A floating leader may lead only floating or modal containers, and a modal leader
            // only modal ones. The test comes before the link is made, so a refused leader leaves
            // no link.
            if ((leader->creation & CREATION_FLOATING) && !floating && !modal) raise_error(MC_LEADER_FLOATING, MSG_ERROR);
            if ((leader->creation & CREATION_MODAL) && !modal) raise_error(MC_LEADER_MODAL, MSG_ERROR);
        }
        break;
    case WIDGET_SLIDER_KIND:
        if (k.slider_min.given || k.slider_max.given) {
            // The ends may not meet: every position formula divides by
            // their distance.
            const int32_t minimum = k.slider_min.given ? k.slider_min.value : w->kind_part.minimum;
            const int32_t maximum = k.slider_max.given ? k.slider_max.value : w->kind_part.maximum;
            if (minimum == maximum) raise_error(MC_WIDGET_RANGE_EMPTY, MSG_ERROR);
            if (window_system_ops.set_slider_range)
                window_system_ops.set_slider_range(w, k.slider_min.given, k.slider_min.value, k.slider_max.given,
                                                   k.slider_max.value);
            else {
                w->kind_part.minimum = minimum;
                w->kind_part.maximum = maximum;
            }
            *pump = true;
        }
        break;
    case WIDGET_TEXT_KIND: {
        // The new bits are built in a copy, so the hook runs only if something changed, and it can
        // compare them with the old ones still in the record.
        uint32_t bits = w->creation;
        if (k.editable.given) bits = k.editable.value ? bits | CREATION_EDITABLE : bits & ~CREATION_EDITABLE;
        if (k.all_text_events.given)
            bits = k.all_text_events.value ? bits | CREATION_ALL_EVENTS : bits & ~CREATION_ALL_EVENTS;
        if (bits != w->creation) {
            if (window_system_ops.set_text_edit_bits) window_system_ops.set_text_edit_bits(w, bits);
            w->creation = bits;
        }
        if (k.top_line.given && window_system_ops.scroll_to_line) window_system_ops.scroll_to_line(w, k.top_line.value);
        // Negative numbers become 0, and a missing second number counts as 0.
        if (k.selection_count > 0 && window_system_ops.set_text_selection)
            window_system_ops.set_text_selection(w, std::max(k.selection[0], 0),
                                                 k.selection_count > 1 ? std::max(k.selection[1], 0) : 0);
        break;
    }
    case WIDGET_DRAWING_KIND: {
        // Read before any new view is set, so a call that does both gets the old view back.
        if (k.draw_view_out != nullptr && window_system_ops.get_drawing_view) {
            TemporaryGuard held;
            VariableRecord* view = held.hold(window_system_ops.get_drawing_view(w));
            if (view != nullptr) store_output(k.draw_view_out, view);
        }
        if (k.draw_view_count > 0 && window_system_ops.set_drawing_view) {
            // A single number serves for both directions: SET_DRAW_VIEW=50 gives 50 and 50.
            window_system_ops.set_drawing_view(w, k.draw_view[0], k.draw_view_count > 1 ? k.draw_view[1] : k.draw_view[0]);
            *pump = true;
        }
        if ((k.draw_x.given || k.draw_y.given) && window_system_ops.set_drawing_size) {
            // The -1 stands for a direction that wasn't given. It can't be confused with a real
            // size, because pixels never returns less than 0.
            window_system_ops.set_drawing_size(w, k.draw_x.given, k.draw_x.given ? pixels(k.draw_x.value, xf) : -1,
                                               k.draw_y.given, k.draw_y.given ? pixels(k.draw_y.value, yf) : -1);
            *pump = true;
        }
        uint32_t bits = w->creation;
        auto apply = [&](const Setting& s, uint32_t bit) {
            if (s.given) bits = s.value ? bits | bit : bits & ~bit;
        };
        apply(k.draw_motion, CREATION_DRAW_MOTION);
        apply(k.draw_button, CREATION_DRAW_BUTTON);
        apply(k.draw_expose, CREATION_DRAW_EXPOSE);
        apply(k.draw_viewport, CREATION_DRAW_VIEWPORT);
        // The four event switches are gathered first and passed on together, so the hook runs once
        // at most, and not at all when nothing changed.
        if (bits != w->creation) {
            if (window_system_ops.set_drawing_event_bits) window_system_ops.set_drawing_event_bits(w, bits);
            w->creation = bits;
        }
        break;
    }
    case WIDGET_LIST_KIND:
        if (k.list_select.given && window_system_ops.select_list_item) window_system_ops.select_list_item(w, k.list_select.value);
        if (k.list_top.given && window_system_ops.set_list_top) window_system_ops.set_list_top(w, k.list_top.value);
        break;
    case WIDGET_TABLE_KIND: modify_table(k, w, xf, yf, pump); break;
    case WIDGET_DROPDOWN_KIND:
        // A negative index is passed over without an error and leaves the present choice as it is.
        if (k.droplist_select.given && k.droplist_select.value >= 0) {
            if (window_system_ops.select_dropdown_item) window_system_ops.select_dropdown_item(w, k.droplist_select.value);
            *pump = true;
        }
        break;
    default: break;
    }
    if (k.tracking.given) {
        // Where the back end has a hook, it is left to act on the request; the state bit is
        // changed here only if there is none.
        if (window_system_ops.set_tracking_events) window_system_ops.set_tracking_events(w, k.tracking.value != 0);
        else if (k.tracking.value) w->state |= WIDGET_TRACKING_EVENTS;
        else w->state &= ~static_cast<uint32_t>(WIDGET_TRACKING_EVENTS);
        *pump = true;
    }
    if (k.map.given) {
        // Hiding a modal top-level widget is refused with a message, but the call goes on with its
        // remaining keywords.
        if (is_top_level(w) && (w->creation & CREATION_MODAL) && k.map.value == 0) {
            raise_message(MC_MODAL_STAYS_MAPPED, MSG_CONTINUE);
        } else {
            // The hook gets the widget that was named, while the mapped bit is kept on its
            // top-level widget.
            if (window_system_ops.map_widget) window_system_ops.map_widget(w, k.map.value != 0);
            if (k.map.value) top->state |= WIDGET_MAPPED;
            else top->state &= ~static_cast<uint32_t>(WIDGET_MAPPED);
            *pump = true;
        }
    }
    // Placed after SEND_EVENT and TIMER, and it reaches the widget's descendants as well as the
    // widget itself.
    if (k.flags & CONTROL_CLEAR_EVENTS) drop_subtree_events(w);
    if (k.iconify.given && window_system_ops.iconify_top_level) {
        window_system_ops.iconify_top_level(top, k.iconify.value != 0);
        *pump = true;
    }
    if (k.set_button.given) {
        if (window_system_ops.set_button_selection) window_system_ops.set_button_selection(w, k.set_button.value != 0);
        if (k.set_button.value) w->keyword_bits |= KEYWORD_BUTTON_SELECTED;
        else w->keyword_bits &= ~static_cast<uint32_t>(KEYWORD_BUTTON_SELECTED);
        *pump = true;
    }
    // Made only now, when the container checks have accepted the leader.
    if (leader != nullptr) add_notify_link(leader, w);
    if ((k.flags & CONTROL_FOCUS) && window_system_ops.give_focus) {
        window_system_ops.give_focus(w);
        *pump = true;
    }
    if (k.top_size_out != nullptr || k.top_offset_out != nullptr) {
        // A window that doesn't exist yet has no size or position to report. The question comes
        // after the geometry and mapping steps, so the answer includes what this call changed.
        if (!(w->state & WIDGET_REALISED)) raise_error(MC_WIDGET_NOT_REALISED, MSG_ERROR);
        struct Output {
            VariableRecord* out;
            WidgetValueOperation op;
        } outputs[2] = {{k.top_size_out, window_system_ops.client_size},
                        {k.top_offset_out, window_system_ops.client_position}};
        for (const Output& o : outputs) {
            if (o.out == nullptr || o.op == nullptr) continue;
            TemporaryGuard held;
            VariableRecord* pair = held.hold(o.op(top));
            if (pair == nullptr) continue;
            // The reverse of pixels: 400 pixels at a factor of 40 are reported as 10. The pair is
            // a temporary, so it can be changed in place; a result of another type or shorter than
            // two is passed on as it is.
            if (pair->type == TYPE_FLOAT && is_array(pair) && pair->value.array.descriptor->element_count >= 2) {
                float* data = static_cast<float*>(pair->value.array.descriptor->data);
                data[0] /= xf;
                data[1] /= yf;
            }
            store_output(o.out, pair);
        }
        *pump = true;
    }
    if ((k.top_x.given || k.top_y.given) && window_system_ops.move_top_level) {
        // Again -1 marks the direction to leave alone. A negative offset given by the caller has
        // already become 0.
        window_system_ops.move_top_level(top, k.top_x.given ? pixels(k.top_x.value, xf) : -1,
                                         k.top_y.given ? pixels(k.top_y.value, yf) : -1);
        *pump = true;
    }
    if (const StringDescriptor* title = name_keyword(k.title)) {
        // An empty string may carry no text pointer, so the back end is given a real empty text
        // instead.
        if (window_system_ops.set_title) window_system_ops.set_title(top, title->length ? title->text : "");
        set_widget_title(top, title->text, title->length);
        *pump = true;
    }
    // Destruction comes after the other settings, so values asked for in the same call have been
    // fetched by now. If the widget survives the request, the function carries on with the record
    // it finds.
    if (k.flags & CONTROL_DESTROY) {
        destroy_widget_through_back_end(w);
        *pump = true;
        if (!(w = again(id))) return true;
        top = w->top;
    }
    // A tree marked this way cancels the message processing asked for by its own steps, unless
    // HOURGLASS was given. The early returns above don't get here and leave the request standing.
    if (!(k.flags & CONTROL_HOURGLASS) && (top->state & WIDGET_NO_FINAL_PUMP)) *pump = false;
    return true;
}

}  // namespace

// Tells whether any top-level widget has something to serve. A destruction waiting to be carried
// out counts as work even with an empty queue; queued events count only if the tree is realised
// and managed. This is more than a query: when nothing waits and the busy flag is set, it also
// ends the busy cursor.
int32_t events_pending() {
    for (WidgetRecord* top = widget_root.first_child; top != nullptr; top = top->next_sibling) {
        if (top->state & WIDGET_DYING) continue;
        if (top->state & WIDGET_DESTROY_PENDING) return 1;
        if ((top->state & WIDGET_REALISED) && (top->state & WIDGET_MANAGED) && top->queue_head != nullptr) return 1;
    }
    if (widget_busy_flag) busy_cursor_slot(0);
    return 0;
}

void send_value_event(WidgetRecord* w, VariableRecord* structure, bool move) {
    // Checked before the event is created, so a refused structure leaves no half-filled event
    // behind.
    validate_event_structure(structure, nullptr);
    WidgetEvent* event = new_widget_event(w);
    event->special_kind = EVENT_VALUE_SET;
    // The image must be zeroed before the value moves in, so that its other fields don't hold
    // leftovers.
    std::memset(static_cast<void*>(&event->image), 0, sizeof event->image);
    move_variable(structure, &event->image.value, move);
    // The event keeps the value after the call that sent it has ended, so the caller's temporary
    // and constant marks are taken off.
    event->image.value.flags &= static_cast<uint8_t>(~(VAR_TEMPORARY | VAR_CONSTANT));
    event_state_word |= EVENT_STATE_WIDGET_EVENT;
}

void call_realise_notifications(WidgetRecord* w) {
    const uint16_t id = w->id;
    for (WidgetRecord* child = w->first_child; child != nullptr;) {
        // The next sibling is remembered by id, because the child's routines may destroy the
        // child, the sibling or both. If that sibling is gone, the walk of this level stops there.
        const uint16_t next_id = child->next_sibling ? child->next_sibling->id : 0;
        call_realise_notifications(child);
        child = next_id ? find_widget(next_id) : nullptr;
    }
    // Children are notified before their parent, and their routines may have destroyed it, hence
    // the lookup before its own routine is called.
    w = find_widget(id);
    if (w == nullptr || (w->state & WIDGET_DYING)) return;
    if (w->procedures[PROCEDURE_REALISE_NOTIFY] == nullptr || (w->state & WIDGET_REALISE_NOTIFIED)) return;
    // Set before the call, so that a routine which itself realises the tree again doesn't get
    // called a second time. Each widget is notified once.
    w->state |= WIDGET_REALISE_NOTIFIED;
    VariableRecord* argument = new_int32_temporary(id);
    // Marks the id as a constant, so the user routine can't assign to its argument.
    argument->flags |= VAR_CONSTANT;
    TemporaryGuard held;
    held.hold(argument);
    call_widget_procedure(w->procedures[PROCEDURE_REALISE_NOTIFY], 1, &argument);
}

VariableRecord* modify_widget_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    ensure_window_system_ops();
    WindowSystemBracket bracket;
    // Keywords that weren't passed are not written by the parser, so the block must start at zero
    // for every call; otherwise settings of the previous call would be repeated.
    std::memset(static_cast<void*>(&mk), 0, sizeof mk);
    cleanup_stack(CLEANUP_PUSH_MARK);
    // Releases what was pushed since the mark on every way out, errors included.
    ScopeGuard pop_mark([] { cleanup_stack(CLEANUP_RELEASE_MARK); });
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, control_keywords, positional, M};
    const int32_t count = process_arguments(&record);
    // Counts and contents move from the static buffers into the block, so that the copy taken
    // below is complete and a nested call can't disturb it.
    mk.draw_view_count = draw_view_target.count_received;
    std::memcpy(mk.draw_view, draw_view_buffer, sizeof mk.draw_view);
    mk.selection_count = selection_target.count_received;
    std::memcpy(mk.selection, selection_buffer, sizeof mk.selection);
    mk.table_view_count = table_view_target.count_received;
    std::memcpy(mk.table_view, table_view_buffer, sizeof mk.table_view);
    mk.edit_cell_count = edit_cell_target.count_received;
    std::memcpy(mk.edit_cell, edit_cell_buffer, sizeof mk.edit_cell);
    // The call's own copy: user routines may call the builtin again.
    const ModificationKeywordValues k = mk;

    // The routine-name and text keywords are checked before anything acts.
    for (VariableRecord* v : {k.event_procedure, k.event_function, k.kill_notify, k.value_getter, k.value_setter,
                              k.default_font, k.further_text, k.realise_notify})
        name_keyword(v);
    // Handled before any widget is looked at, so DEFAULT_FONT works in a call without a widget id.
    // An empty name leaves the present font in force.
    if (const StringDescriptor* font = name_keyword(k.default_font); font != nullptr && font->length) {
        string_free(&default_font_name, 1);
        // For a moment the name shares the caller's text; the copy made two lines down ends that,
        // so the caller's string may then be freed or changed.
        default_font_name = *font;
        default_font_name.owned = 1;   // marks the text as one to copy: the name keeps its own copy
        string_own_copy(&default_font_name, 1);
    }
    bool pump = false;
    // Also needs no widget. The busy cursor goes up before the widget's settings are applied,
    // which may take a while.
    if (k.flags & CONTROL_HOURGLASS) {
        busy_cursor_slot(1);
        pump = true;
    }
    if (count >= 1) {
        const int32_t id = widget_id_argument(positional[0]);
        WidgetRecord* w = nullptr;
        // Given BAD_ID, an unknown id is stored there and nothing is raised, which is why the
        // error code passed is 0. The widget is then skipped, but RESET and the message processing
        // below still take place.
        if (widget_records_from_ids(&id, &w, 1, k.bad_id ? 0 : MC_INVALID_WIDGET_ID, k.bad_id) && w != nullptr)
            modify_one(k, w, &pump);
    }
    // Runs after the named widget has been dealt with, so values requested from it in the same
    // call are delivered before everything is destroyed.
    if (k.flags & CONTROL_RESET) {
        destroy_all_top_levels(0);
        pump = true;
    }
    // The steps only note that the windows need attention, and it is given once here, when no
    // record pointer is in use any more and widgets may safely disappear.
    if (pump) process_window_messages(0);
    return nullptr;
}
