// The widget creation builtins (WIDGET_BASE .. WIDGET_TABLE): one keyword
// driven creator checks the keywords against the kind, converts sizes to
// pixels, checks the parent and hands over to the back end's creator for
// the kind; then the user value and routines are attached, the widget is
// mapped, realised under a realised parent and linked to its group leader.
#include <cmath>
#include <cstring>

#include "frontend/widgets/widget_builtins.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/widgets/widget_creation.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "include/builtin_api.h"

// Carries one creation request to the back end. Creators are handed just the parent record, so
// sizes, modes and keyword bits reach them through this global. The numbered extra_ fields change
// meaning with the kind: extra_1 is the maximum of a slider, the menu flag of a button and the
// horizontal pad of a container.
WidgetCreationParameters creation_parameters = {};
// Holds keyword values that still need converting or combining before they go into
// creation_parameters. The _given fields tell an explicit zero from an absent keyword, since both
// leave the value itself at 0.
CreationKeywordValues creation_keyword_values = {};

namespace {

// Ten bits, one for each kind number from 0 to 9.
constexpr uint16_t ALL = 0x3FF;
// Turns a kind number into its mask bit, so K(3) | K(9) is 0x208. create_widget passes K(kind)
// with the arguments to be matched against these masks, so the literal numbers in the table must
// agree with the WIDGET_ kind constants.
constexpr uint16_t K(int kind) { return static_cast<uint16_t>(1u << kind); }
constexpr uint16_t VALUE_KINDS = K(1) | K(2) | K(3) | K(5) | K(6) | K(8) | K(9);
constexpr uint16_t FONT_KINDS = VALUE_KINDS;

// The keyword table stores addresses inside these two globals, so they are cleared in place for a
// new call and must not be replaced by local records.
CreationKeywordValues& kv = creation_keyword_values;
// Packs the bits a keyword stands for into the 16-bit flags field next to KW_BIT. Keywords such as
// WRAP and TRACKING_EVENTS can then share one target word. The cast drops bits above bit 15, so a
// bit used here has to fit below that.
constexpr uint16_t kw_bit(uint32_t bits) { return static_cast<uint16_t>(KW_BIT | bits); }
WidgetCreationParameters& cp = creation_parameters;

// Sorted by name (byte order).
KeywordDescriptor creation_keywords[] = {
    // CREATION KEYWORDS BEGIN
    {"ALIGNMENT", TYPE_UNDEFINED, K(9), KW_BY_REFERENCE_TEMPORARY, nullptr, &kv.table_alignment},
    {"ALIGN_BOTTOM", TYPE_INT32, ALL, KW_BIT | 1, nullptr, &kv.align_far},
    {"ALIGN_CENTER", TYPE_INT32, ALL, KW_BIT | 1, nullptr, &kv.align_centre},
    {"ALIGN_LEFT", TYPE_INT32, ALL, KW_BIT | 1, nullptr, &kv.align_near},
    {"ALIGN_RIGHT", TYPE_INT32, ALL, KW_BIT | 1, nullptr, &kv.align_far},
    {"ALIGN_TOP", TYPE_INT32, ALL, KW_BIT | 1, nullptr, &kv.align_near},
    {"ALL_EVENTS", TYPE_INT32, K(3) | K(9), 0, nullptr, &cp.all_events},
    {"APPEND", TYPE_INT32, K(3), 0, nullptr, &cp.mode},
    {"APP_MBAR", TYPE_UNDEFINED, K(0), KW_BY_REFERENCE, nullptr, &kv.app_menu_bar},
    {"APP_SCROLL", TYPE_INT32, K(4), 0, &kv.extra_4_given, &cp.extra_4},
    {"BASE_ALIGN_BOTTOM", TYPE_INT32, K(0), KW_BIT | 1, nullptr, &kv.base_align_far},
    {"BASE_ALIGN_CENTER", TYPE_INT32, K(0), KW_BIT | 1, nullptr, &kv.base_align_centre},
    {"BASE_ALIGN_LEFT", TYPE_INT32, K(0), KW_BIT | 1, nullptr, &kv.base_align_near},
    {"BASE_ALIGN_RIGHT", TYPE_INT32, K(0), KW_BIT | 1, nullptr, &kv.base_align_far},
    {"BASE_ALIGN_TOP", TYPE_INT32, K(0), KW_BIT | 1, nullptr, &kv.base_align_near},
    {"BUTTON_EVENTS", TYPE_INT32, K(4), kw_bit(KEYWORD_DRAW_BUTTON), nullptr, &cp.keyword_bits},
    {"COLORS", TYPE_INT32, K(4), 0, nullptr, &cp.mode},
    {"COLOR_MODEL", TYPE_INT32, K(4), 0, nullptr, &cp.count},
    {"COLUMN", TYPE_INT32, K(0), 0, &kv.column_given, &kv.column_count},
    {"COLUMN_LABELS", TYPE_UNDEFINED, K(9), KW_BY_REFERENCE_TEMPORARY, nullptr, &kv.column_labels},
    {"COLUMN_MAJOR", TYPE_INT32, K(9), 0, nullptr, &cp.count},
    {"COLUMN_WIDTHS", TYPE_UNDEFINED, K(9), KW_BY_REFERENCE_TEMPORARY, nullptr, &kv.column_widths},
    {"DISPLAY_NAME", TYPE_STRING, ALL, 0, nullptr, &kv.display_name},
    {"DRAG", TYPE_INT32, K(2), 0, nullptr, &cp.extra_3},
    {"DYNAMIC_RESIZE", TYPE_INT32, ALL, 0, nullptr, &kv.fit_value},
    {"EDITABLE", TYPE_INT32, K(3) | K(9), 0, nullptr, &cp.editable},
    {"EVENT_FUNC", TYPE_STRING, ALL, 0, nullptr, &kv.event_function},
    {"EVENT_PRO", TYPE_STRING, ALL, 0, nullptr, &kv.event_procedure},
    {"EXCLUSIVE", TYPE_INT32, K(0), KW_BIT | 1, nullptr, &kv.group_exclusive},
    {"EXPOSE_EVENTS", TYPE_INT32, K(4), kw_bit(KEYWORD_DRAW_EXPOSE), nullptr, &cp.keyword_bits},
    {"FLOATING", TYPE_INT32, K(0), kw_bit(MODE_FLOATING), nullptr, &kv.mode_bits},
    {"FONT", TYPE_STRING, FONT_KINDS, 0, nullptr, &cp.font_name},
    {"FORMAT", TYPE_UNDEFINED, K(9), KW_BY_REFERENCE_TEMPORARY, nullptr, &kv.formats},
    {"FRAME", TYPE_INT32, ALL, 0, nullptr, &cp.frame_width},
    {"FUNC_GET_VALUE", TYPE_STRING, ALL, 0, nullptr, &kv.value_getter},
    {"GRAPHICS_LEVEL", TYPE_INT32, K(4), 0, &kv.graphics_level_given, &kv.graphics_level},
    {"GRID_LAYOUT", TYPE_INT32, K(0), 0, nullptr, &kv.grid_layout},
    {"GROUP_LEADER", TYPE_INT32, ALL, 0, &kv.leader_given, &kv.leader},
    {"KBRD_FOCUS_EVENTS", TYPE_INT32, ALL, kw_bit(KEYWORD_FOCUS_EVENTS), nullptr, &cp.keyword_bits},
    {"KILL_NOTIFY", TYPE_STRING, ALL, 0, nullptr, &kv.kill_notify},
    {"MAP", TYPE_INT32, K(0), 0, &kv.map_given, &kv.map},
    {"MAXIMUM", TYPE_INT32, K(2), 0, nullptr, &cp.extra_1},
    {"MBAR", TYPE_UNDEFINED, K(0), KW_BY_REFERENCE, nullptr, &kv.menu_bar},
    {"MENU", TYPE_INT32, K(1), 0, nullptr, &cp.extra_1},
    {"MINIMUM", TYPE_INT32, K(2), 0, nullptr, &cp.extra_2},
    {"MODAL", TYPE_INT32, K(0), kw_bit(MODE_MODAL), nullptr, &kv.mode_bits},
    {"MOTION_EVENTS", TYPE_INT32, K(4), kw_bit(KEYWORD_DRAW_MOTION), nullptr, &cp.keyword_bits},
    {"NONEXCLUSIVE", TYPE_INT32, K(0), KW_BIT | 1, nullptr, &kv.group_nonexclusive},
    {"NOTIFY_REALIZE", TYPE_STRING, ALL, 0, nullptr, &kv.realise_notify},
    {"NO_COPY", TYPE_INT32, ALL, 0, nullptr, &kv.no_copy},
    {"NO_HEADERS", TYPE_INT32, K(9), KW_BIT | 0x10, nullptr, &kv.table_flag_bits},
    {"NO_NEWLINE", TYPE_INT32, K(3), 0, nullptr, &cp.count},
    {"NO_RELEASE", TYPE_INT32, K(1), kw_bit(KEYWORD_NO_RELEASE), nullptr, &cp.keyword_bits},
    {"PRO_SET_VALUE", TYPE_STRING, ALL, 0, nullptr, &kv.value_setter},
    {"RESIZEABLE_COLUMNS", TYPE_INT32, K(9), 0, nullptr, &cp.extra_7},
    {"RESIZEABLE_ROWS", TYPE_INT32, K(9), 0, nullptr, &cp.extra_8},
    {"RETAIN", TYPE_INT32, K(4), 0, nullptr, &cp.extra_2},
    {"ROW", TYPE_INT32, K(0), 0, &kv.row_given, &kv.row_count},
    {"ROW_HEIGHTS", TYPE_UNDEFINED, K(9), KW_BY_REFERENCE_TEMPORARY, nullptr, &kv.row_heights},
    {"ROW_LABELS", TYPE_UNDEFINED, K(9), KW_BY_REFERENCE_TEMPORARY, nullptr, &kv.row_labels},
    {"SCROLL", TYPE_INT32, K(0) | K(3) | K(4) | K(9), 0, nullptr, &cp.scrolling},
    {"SCR_XSIZE", TYPE_DOUBLE, ALL, 0, &kv.screen_x_given, &kv.screen_x},
    {"SCR_YSIZE", TYPE_DOUBLE, ALL, 0, &kv.screen_y_given, &kv.screen_y},
    {"SENSITIVE", TYPE_INT32, ALL, 0, &kv.sensitive_given, &kv.sensitive},
    {"SEPARATOR", TYPE_INT32, K(1), kw_bit(KEYWORD_SEPARATOR), nullptr, &cp.keyword_bits},
    {"SPACE", TYPE_DOUBLE, K(0), 0, &kv.space_given, &kv.space},
    {"SUPPRESS_VALUE", TYPE_INT32, K(2), kw_bit(KEYWORD_SUPPRESS_VALUE), nullptr, &cp.keyword_bits},
    {"TITLE", TYPE_STRING, K(0) | K(2) | K(8), 0, nullptr, &cp.title},
    {"TLB_FRAME_ATTR", TYPE_INT32, K(0), 0, nullptr, &kv.frame_attributes},
    {"TLB_KILL_REQUEST_EVENTS", TYPE_INT32, K(0), 0, nullptr, &kv.close_events},
    {"TLB_SIZE_EVENTS", TYPE_INT32, K(0), kw_bit(KEYWORD_SIZE_EVENTS), nullptr, &cp.keyword_bits},
    {"TRACKING_EVENTS", TYPE_INT32, ALL, kw_bit(KEYWORD_TRACKING), nullptr, &cp.keyword_bits},
    {"UNITS", TYPE_INT32, ALL, 0, nullptr, &kv.units},
    {"UVALUE", TYPE_UNDEFINED, ALL, KW_BY_REFERENCE_TEMPORARY, nullptr, &kv.user_value},
    {"VALUE", TYPE_UNDEFINED, VALUE_KINDS, KW_BY_REFERENCE_TEMPORARY, nullptr, &cp.value},
    {"VERTICAL", TYPE_INT32, K(2), 0, nullptr, &cp.count},
    {"VIEWPORT_EVENTS", TYPE_INT32, K(4), kw_bit(KEYWORD_DRAW_VIEWPORT), nullptr, &cp.keyword_bits},
    {"WRAP", TYPE_INT32, K(3), kw_bit(KEYWORD_WRAP), nullptr, &cp.keyword_bits},
    {"XOFFSET", TYPE_DOUBLE, ALL, 0, &kv.x_offset_given, &kv.x_offset},
    {"XPAD", TYPE_DOUBLE, K(0), 0, &kv.x_pad_given, &kv.x_pad},
    {"XSIZE", TYPE_DOUBLE, ALL, 0, &kv.x_size_given, &kv.x_size},
    {"X_BITMAP_EXTRA", TYPE_INT32, K(1), 0, nullptr, &cp.extra_2},
    {"X_SCROLL_SIZE", TYPE_DOUBLE, ALL, 0, &kv.x_scroll_given, &kv.x_scroll},
    {"YOFFSET", TYPE_DOUBLE, ALL, 0, &kv.y_offset_given, &kv.y_offset},
    {"YPAD", TYPE_DOUBLE, K(0), 0, &kv.y_pad_given, &kv.y_pad},
    {"YSIZE", TYPE_DOUBLE, ALL, 0, &kv.y_size_given, &kv.y_size},
    {"Y_SCROLL_SIZE", TYPE_DOUBLE, ALL, 0, &kv.y_scroll_given, &kv.y_scroll},
    // CREATION KEYWORDS END
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Real keyword values become pixels by truncation toward zero; values far
// beyond any screen are clamped rather than converted out of range.
int32_t to_pixels(double value, double factor) { return real_to_int32(value * factor); }

// Attaches the routine names to a finished record. The fourth argument is 1 for a function and 0
// for a procedure. An event function takes precedence: if EVENT_FUNC and EVENT_PRO are both given,
// the procedure name is ignored. An empty name leaves that routine unset.
void set_names(WidgetRecord* w) {
    if (kv.event_function.length)
        set_procedure_name(w, kv.event_function.text, kv.event_function.length, 1, PROCEDURE_EVENT);
    else if (kv.event_procedure.length)
        set_procedure_name(w, kv.event_procedure.text, kv.event_procedure.length, 0, PROCEDURE_EVENT);
    if (kv.kill_notify.length)
        set_procedure_name(w, kv.kill_notify.text, kv.kill_notify.length, 0, PROCEDURE_KILL_NOTIFY);
    if (kv.value_getter.length)
        set_procedure_name(w, kv.value_getter.text, kv.value_getter.length, 1, PROCEDURE_GET_VALUE);
    if (kv.value_setter.length)
        set_procedure_name(w, kv.value_setter.text, kv.value_setter.length, 0, PROCEDURE_SET_VALUE);
    if (kv.realise_notify.length) {
        set_procedure_name(w, kv.realise_notify.text, kv.realise_notify.length, 0, PROCEDURE_REALISE_NOTIFY);
        // The mark goes on the top-level record rather than on w, so it speaks for the whole tree.
        w->top->state |= WIDGET_HAS_REALISE_NOTIFY;
    }
}

// Builds the mode word of a base from the raw keywords and refuses combinations that cannot work
// together. It needs the pixel conversion, the scrolling flag and the leader lookup done first,
// because it tests or overwrites their results.
void check_container_keywords(bool has_parent, WidgetRecord* leader) {
    if (kv.menu_bar && kv.app_menu_bar) raise_error(MC_MENU_BAR_FORMS, MSG_ERROR);
    // Starts with the FLOATING and MODAL bits, which the keyword table gathers in mode_bits; the
    // layout bits are added below.
    cp.mode = kv.mode_bits;
    // The given flag matters here: COLUMN=0 still selects a column base, with a count of 0 that
    // the test further down refuses.
    if (kv.column_given) {
        cp.mode |= MODE_COLUMN;
        cp.count = kv.column_count;
    }
    if (kv.row_given) {
        cp.mode |= MODE_ROW;
        cp.count = kv.row_count;
    }
    // The exclusive form wins when both group keywords are set.
    if (kv.group_exclusive) cp.mode |= MODE_GROUP_EXCLUSIVE;
    else if (kv.group_nonexclusive) cp.mode |= MODE_GROUP_NONEXCLUSIVE;
    if ((cp.mode & MODE_ROW) && (cp.mode & MODE_COLUMN)) raise_error(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
    if ((cp.mode & (MODE_EXCLUSIVE | MODE_GROUP_EXCLUSIVE | MODE_GROUP_NONEXCLUSIVE)) ==
        (MODE_EXCLUSIVE | MODE_GROUP_EXCLUSIVE | MODE_GROUP_NONEXCLUSIVE))
        raise_error(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
    // The layout divides by the count: a row or column base holds at least
    // one row or column.
    if ((cp.mode & (MODE_ROW | MODE_COLUMN)) && cp.count < 1)
        raise_error(MC_ERROR_TEXT, MSG_ERROR, "A base needs at least one row or column.");
    const bool group = (cp.mode & (MODE_EXCLUSIVE | MODE_GROUP_EXCLUSIVE | MODE_GROUP_NONEXCLUSIVE)) != 0;
    // A base that has some mode but no direction becomes a single column. FLOATING alone, for
    // example, ends as MODE_FLOATING | MODE_COLUMN with a count of 1. This follows the count
    // check, which would otherwise see a count of 0.
    if (cp.mode != 0 && !(cp.mode & (MODE_ROW | MODE_COLUMN))) {
        cp.mode |= MODE_COLUMN;
        cp.count = 1;
    }
    // Plain and group bases go back to -1, the same "not given" value create_widget starts with,
    // so XPAD=5 together with EXCLUSIVE has no effect.
    if (cp.mode == 0 || group) cp.extra_1 = cp.extra_2 = cp.extra_3 = -1;
    if (cp.mode & MODE_MODAL) {
        // The given flags are tested as well as cp.scrolling, because a scroll size that truncates
        // to 0 pixels does not switch scrolling on but is still refused here.
        if (cp.scrolling || kv.x_scroll_given || kv.y_scroll_given) raise_error(MC_MODAL_SCROLLING, MSG_ERROR);
        if (kv.menu_bar || kv.app_menu_bar) raise_error(MC_MENU_BAR_PARENT, MSG_ERROR);
        if (leader == nullptr) raise_error(MC_NO_GROUP_LEADER, MSG_ERROR, "a modal base needs a group leader");
        // MODAL together with FLOATING counts as modal alone, so the floating test below does not
        // apply to it.
        cp.mode &= ~MODE_FLOATING;
    }
    if ((cp.mode & MODE_FLOATING) && leader == nullptr)
        raise_error(MC_NO_GROUP_LEADER, MSG_ERROR, "a floating base needs a group leader");
    // A container as leader restricts its followers: a floating leader takes floating or modal
    // bases, and a modal leader takes modal bases only. Leaders of other kinds impose nothing
    // here.
    if (leader != nullptr && leader->kind == WIDGET_CONTAINER) {
        const bool leader_floating = (leader->creation & CREATION_FLOATING) != 0;
        const bool leader_modal = (leader->creation & CREATION_MODAL) != 0;
        if (leader_floating && !(cp.mode & (MODE_FLOATING | MODE_MODAL))) raise_error(MC_LEADER_FLOATING, MSG_ERROR);
        if (leader_modal && !(cp.mode & MODE_MODAL)) raise_error(MC_LEADER_MODAL, MSG_ERROR);
    }
    if (kv.close_events && has_parent) raise_error(MC_CLOSE_EVENTS_REFUSED, MSG_ERROR);
    // Base alignment.
    cp.extra_4 = kv.base_align_far ? 3 : kv.base_align_centre ? 2 : kv.base_align_near ? 1 : 0;
    // Tells the back end that a menu bar is wanted, whichever of the two keywords asked for it.
    cp.extra_5 = (kv.menu_bar || kv.app_menu_bar) ? 1 : 0;
    if (kv.app_menu_bar) cp.mode |= MODE_APP_MENU_BAR;
    cp.frame_attributes = static_cast<uint32_t>(kv.frame_attributes);
}

// Sorts the button's value into none, text or bitmap, left in cp.count. For a button, extra_1
// holds MENU and extra_2 holds X_BITMAP_EXTRA. The mode set here is provisional: create_widget may
// replace it once the parent is known.
void check_button_value() {
    cp.count = BUTTON_VALUE_NONE;
    if (cp.extra_1) cp.mode = BUTTON_MENU;
    if (cp.value == nullptr || cp.value->type == TYPE_UNDEFINED) return;
    check_button_value_shape(cp.value, cp.extra_2);
}

// Checks the range and leaves the starting value in cp.mode. Without keywords the range is 0 to
// 100, from the default of 100 that create_widget puts in extra_1 and the cleared extra_2.
void check_slider_value() {
    const int32_t maximum = cp.extra_1, minimum = cp.extra_2;
    // A missing or undefined value starts at the minimum, which lies inside the range by
    // definition.
    int32_t value = minimum;
    if (cp.value != nullptr && cp.value->type != TYPE_UNDEFINED) {
        if (is_array(cp.value) || cp.value->type == TYPE_STRUCTURE)
            raise_error_var(MC_MUST_BE_SCALAR, cp.value, MSG_ERROR);
        value = scalar_as_int32(cp.value);
    }
    if (maximum == minimum) raise_error(MC_WIDGET_RANGE_EMPTY, MSG_ERROR);
    // The ends may be given in reverse. MINIMUM=50 with MAXIMUM=0 gives low 0 and high 50, and a
    // slider without a value then starts at 50.
    const int32_t low = minimum < maximum ? minimum : maximum;
    const int32_t high = minimum < maximum ? maximum : minimum;
    if (value < low || value > high) raise_error(MC_WIDGET_VALUE_RANGE, MSG_ERROR);
    cp.mode = value;
}

// Accepts a missing or undefined value as "no text". Labels pass true and must have a single
// string; text, list and dropdown widgets pass false and may have an array of strings.
void check_string_value(bool scalar) {
    VariableRecord* value = cp.value;
    if (value == nullptr || value->type == TYPE_UNDEFINED) return;
    if (scalar && (is_array(value) || value->type == TYPE_STRUCTURE))
        raise_error_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
    if (value->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, value, MSG_ERROR);
}

// The parent check: which kinds a parent can hold.
bool parent_accepts(const WidgetRecord* parent, int32_t kind) {
    // Without a parent argument the root stands in as parent, so a widget that is not a container
    // is refused here.
    if (parent == &widget_root) return kind == WIDGET_CONTAINER;
    switch (parent->kind) {
    case WIDGET_CONTAINER:
        // Menu bars, button groups and containers marked as menus hold buttons and nothing else;
        // other containers take all kinds.
        if ((parent->creation & (CREATION_MENU_BAR | CREATION_EXCLUSIVE_GROUP | CREATION_NONEXCLUSIVE_GROUP)) ||
            (parent->state & WIDGET_MENU))
            return kind == WIDGET_BUTTON_KIND;
        return true;
    case WIDGET_BUTTON_KIND:
        // A button can be a parent only while it is a menu, and then only of buttons and stubs.
        return (parent->state & WIDGET_MENU) && (kind == WIDGET_BUTTON_KIND || kind == WIDGET_STUB_KIND);
    case WIDGET_STUB_KIND: return true;
    default: return false;
    }
}

// The root is ruled out first, so a top-level widget never counts as a child of a row or column
// base.
bool parent_is_row_or_column_base(const WidgetRecord* parent) {
    return parent != &widget_root && parent->kind == WIDGET_CONTAINER &&
           (parent->creation & CREATION_ROW_COLUMN_BASE);
}

}  // namespace

// Accepts a scalar string or a two-dimensional byte array and records the outcome in the shared
// creation_parameters, so a caller reads the result from there. Bitmap sizes are written for the
// byte array alone; other types raise an error.
void check_button_value_shape(VariableRecord* value, int32_t bitmap_extra) {
    if (value->type == TYPE_STRING) {
        if (is_array(value)) raise_error_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
        cp.count = BUTTON_VALUE_TEXT;
    } else if (value->type == TYPE_BYTE) {
        if (!is_array(value)) raise_error_var(MC_MUST_BE_ARRAY, value, MSG_ERROR);
        const ArrayDescriptor* a = value->value.array.descriptor;
        if (a->dimension_count != 2)
            raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, a->dimension_count, variable_display_name(value));
        cp.count = BUTTON_VALUE_BITMAP;
        // The extra bits (1 to 7) are unused columns of the last byte.
        const int32_t extra = bitmap_extra >= 1 && bitmap_extra <= 7 ? bitmap_extra : 0;
        // The first dimension counts bytes of 8 pixels. A 4 by 20 array with 3 extra bits is 8 * 4
        // - 3 = 29 wide and 20 high; with the default of -1, or with 8, the extra counts as 0 and
        // the width is 32.
        cp.bitmap_width = 8 * a->dimensions[0] - extra;
        cp.bitmap_height = a->dimensions[1];
    } else {
        raise_error(MC_WIDGET_VALUE_TYPE, MSG_ERROR);
    }
}

// Gives the pixels per unit on both axes: units 1 is inches, 2 is centimetres, and other values
// mean pixels with a factor of 1. At 4 pixels per millimetre, a centimetre is 4 * 10 = 40 pixels,
// so a size of 2.5 becomes 100.
void unit_factors(int32_t units, const char* display_name, float* x_factor, float* y_factor) {
    *x_factor = *y_factor = 1.0f;
    if (units != 1 && units != 2) return;
    float x = DEFAULT_PIXELS_PER_MM, y = DEFAULT_PIXELS_PER_MM;
    // The defaults are loaded first, so they stand when the back end offers no such query.
    if (window_system_ops.screen_pixels_per_unit) window_system_ops.screen_pixels_per_unit(display_name, &x, &y);
    const float unit = units == 1 ? MM_PER_INCH : MM_PER_CENTIMETRE;
    *x_factor = x * unit;
    *y_factor = y * unit;
}

// Takes a creation call from arguments to widget number. The order matters: defaults before the
// keywords are read, units before conversion, conversion before the checks for the kind, and the
// parent check before a record is made. Steps that need the record come after the creator.
VariableRecord* create_widget(int32_t argc, VariableRecord** argv, const char* keywords, int32_t kind) {
    ensure_window_system_ops();
    // Both records outlive the call, so what the previous creation left must be wiped before
    // keywords are read into them.
    std::memset(static_cast<void*>(&kv), 0, sizeof kv);
    std::memset(static_cast<void*>(&cp), 0, sizeof cp);
    // Zero is a valid offset, so -1 stands for "not given".
    cp.x_offset = cp.y_offset = -1;
    cp.retention = -1;
    // These defaults must be in place before process_arguments, because the table points straight
    // into cp for the slider's MAXIMUM, the button's X_BITMAP_EXTRA and the drawing area's RETAIN.
    switch (kind) {
    case WIDGET_CONTAINER: cp.extra_1 = cp.extra_2 = cp.extra_3 = -1; break;
    case WIDGET_BUTTON_KIND:
    case WIDGET_DRAWING_KIND: cp.extra_2 = -1; break;
    case WIDGET_SLIDER_KIND: cp.extra_1 = 100; break;
    default: break;
    }
    cleanup_stack(CLEANUP_PUSH_MARK);
    // Pairs with the mark pushed above, so it is released when this scope is left, whichever
    // return is taken.
    ScopeGuard pop_mark([] { cleanup_stack(CLEANUP_RELEASE_MARK); });
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, creation_keywords, positional, K(kind)};
    const int32_t count = process_arguments(&record);

    float xf, yf;
    // Has to follow process_arguments, since UNITS and DISPLAY_NAME are themselves keywords.
    unit_factors(kv.units, kv.display_name.length ? kv.display_name.text : nullptr, &xf, &yf);
    // Sizes and scroll sizes of these kinds are not lengths in UNITS: XSIZE=20 stays 20 with
    // UNITS=1. Their offsets and the SCR_ sizes are still scaled.
    const bool unscaled = kind == WIDGET_TEXT_KIND || kind == WIDGET_LIST_KIND || kind == WIDGET_TABLE_KIND;
    const double sx = unscaled ? 1.0 : xf, sy = unscaled ? 1.0 : yf;
    if (kind == WIDGET_CONTAINER) {
        // SPACE is a single number, so its factor draws on both axes, while each pad below uses
        // the factor of its own axis.
        if (kv.space_given) cp.extra_3 = to_pixels(kv.space, (xf + yf) * SPACE_UNIT_CONSTANT);
        if (kv.x_pad_given) cp.extra_1 = to_pixels(kv.x_pad, xf);
        if (kv.y_pad_given) cp.extra_2 = to_pixels(kv.y_pad, yf);
    }
    if (kv.x_offset_given) cp.x_offset = to_pixels(kv.x_offset, xf);
    if (kv.y_offset_given) cp.y_offset = to_pixels(kv.y_offset, yf);
    if (kv.x_size_given) cp.x_size = to_pixels(kv.x_size, sx);
    if (kv.y_size_given) cp.y_size = to_pixels(kv.y_size, sy);
    if (kv.x_scroll_given) cp.x_scroll_size = to_pixels(kv.x_scroll, sx);
    if (kv.y_scroll_given) cp.y_scroll_size = to_pixels(kv.y_scroll, sy);
    // A scroll size that is not 0 after conversion implies SCROLL. A size of 0.4 pixels truncates
    // to 0 and does not.
    if (!cp.scrolling && (cp.x_scroll_size != 0 || cp.y_scroll_size != 0)) cp.scrolling = 1;
    // kv.sensitive is also 0 when the keyword is absent, so the given flag is what keeps ordinary
    // widgets sensitive.
    if (kv.sensitive_given && kv.sensitive == 0) cp.keyword_bits |= KEYWORD_INSENSITIVE;
    if (cp.font_name.length == 0) cp.font_name = default_font_name;
    if (cp.value != nullptr && (cp.value->flags & VAR_FILE_ASSOCIATED))
        raise_error_var(MC_FILE_ASSOCIATED_REFUSED, cp.value, MSG_ERROR);
    WidgetRecord* leader = nullptr;
    if (kv.leader_given) {
        leader = find_widget(static_cast<uint32_t>(kv.leader));
        if (leader == nullptr) raise_error(MC_INVALID_WIDGET_ID, MSG_ERROR, kv.leader);
        // Relies on raise_error not returning for MSG_ERROR, as leader is dereferenced here. The
        // number is kept so that the leader can be looked up again after realisation.
        cp.leader_id = leader->id;
    }
    if ((cp.keyword_bits & KEYWORD_FOCUS_EVENTS) && kind != WIDGET_CONTAINER && kind != WIDGET_TEXT_KIND &&
        kind != WIDGET_TABLE_KIND)
        raise_error(MC_FOCUS_EVENTS_REFUSED, MSG_ERROR);
    // Left and top share "near", right and bottom share "far". When several are set, far wins over
    // centre and centre over near, so ALIGN_LEFT with ALIGN_RIGHT gives 3.
    cp.alignment = kv.align_far ? 3 : kv.align_centre ? 2 : kv.align_near ? 1 : 0;

    const bool has_parent = count >= 1;
    switch (kind) {
    case WIDGET_CONTAINER: check_container_keywords(has_parent, leader); break;
    case WIDGET_BUTTON_KIND: check_button_value(); break;
    case WIDGET_SLIDER_KIND: check_slider_value(); break;
    case WIDGET_TEXT_KIND:
    case WIDGET_LIST_KIND:
    case WIDGET_DROPDOWN_KIND: check_string_value(false); break;
    case WIDGET_DRAWING_KIND:
        // Anything but an explicit GRAPHICS_LEVEL=2 selects direct graphics, which becomes a
        // creation bit once the record exists.
        cp.extra_3 = !(kv.graphics_level_given && kv.graphics_level == 2) ? 1 : 0;
        if (kv.extra_4_given) cp.extra_4 = 1;
        cp.retention = cp.extra_2;
        break;
    case WIDGET_LABEL_KIND: check_string_value(true); break;
    case WIDGET_TABLE_KIND: check_table_keywords(xf, yf); break;
    default: break;
    }

    WindowSystemBracket bracket;
    WidgetRecord* parent = &widget_root;
    if (has_parent) {
        // Menu bars and modal bases belong to top-level widgets, so giving a parent with either is
        // an error.
        if (kv.menu_bar || kv.app_menu_bar) raise_error(MC_MENU_BAR_PARENT, MSG_ERROR);
        if (kind == WIDGET_CONTAINER && (cp.mode & MODE_MODAL)) raise_error(MC_MODAL_PARENT, MSG_ERROR);
        const int32_t id = widget_id_argument(positional[0]);
        parent = find_widget(static_cast<uint32_t>(id));
        if (parent == nullptr) raise_error(MC_INVALID_WIDGET_ID, MSG_ERROR, id);
        cp.frame_mode = cp.frame_width > 0 ? FRAME_FRAMED_CHILD : FRAME_PLAIN_CHILD;
    } else {
        cp.frame_mode = FRAME_TOP_LEVEL;
    }
    // A parent that is being destroyed is reported like an unknown number, so no child is added to
    // a tree on its way out.
    if (parent->state & WIDGET_DYING) raise_error(MC_INVALID_WIDGET_ID, MSG_ERROR, static_cast<int32_t>(parent->id));
    // Layout, realisation and destruction walk the tree recursively: its
    // depth is bounded so that no walk can run out of stack.
    int32_t depth = 0;
    // Counts the parent and its ancestors below the root: 0 for a top-level base, 1 for its child.
    // The new widget is one level deeper, so the longest chain is WIDGET_NESTING_LIMIT records.
    for (const WidgetRecord* r = parent; r != &widget_root; r = r->parent) ++depth;
    if (depth >= WIDGET_NESTING_LIMIT) raise_error(MC_ERROR_TEXT, MSG_ERROR, "Widgets are nested too deeply.");
    if (!parent_accepts(parent, kind)) raise_error(MC_WIDGET_PARENT, MSG_ERROR);
    // The parent decides the button's nature here, overriding MENU: a button in a group base
    // becomes a toggle, one in a menu bar becomes a menu. Both lose the frame that FRAME may have
    // asked for.
    if (kind == WIDGET_BUTTON_KIND && parent != &widget_root && parent->kind == WIDGET_CONTAINER) {
        if (parent->creation & (CREATION_EXCLUSIVE_GROUP | CREATION_NONEXCLUSIVE_GROUP)) {
            cp.mode = BUTTON_TOGGLE;
            cp.frame_mode = FRAME_PLAIN_CHILD;
        } else if (parent->creation & CREATION_MENU_BAR) {
            cp.mode = BUTTON_MENU;
            cp.frame_mode = FRAME_PLAIN_CHILD;
        }
    }

    WidgetRecord* w = nullptr;
    // Stubs are built here without the back end's creator, so the fields and geometry have to be
    // copied from cp by hand.
    if (kind == WIDGET_STUB_KIND) {
        w = create_widget_record(parent, 0, 0, WIDGET_STUB_KIND);
        w->keyword_bits = cp.keyword_bits;
        w->frame_mode = cp.frame_mode;
        w->frame_width = cp.frame_width;
        // A negative x offset counts as not given, while a negative y offset becomes 0. Under a
        // row or column base the y offset is ignored.
        const bool x_given = cp.x_offset >= 0 && kv.x_offset_given;
        const bool y_given = kv.y_offset_given && !parent_is_row_or_column_base(parent);
        if (x_given || y_given)
            set_widget_offset(w, x_given, cp.x_offset < 0 ? 0 : cp.x_offset, y_given, cp.y_offset < 0 ? 0 : cp.y_offset);
        if (cp.x_size != 0 || cp.y_size != 0) set_widget_size(w, cp.x_size != 0, cp.x_size, cp.y_size != 0, cp.y_size);
    } else {
        // A back end may leave a kind's slot empty; that is an error, not a call through null.
        WidgetCreatorOperation creator = window_system_ops.create_record[kind];
        if (creator == nullptr) raise_error(MC_ERROR_TEXT, MSG_ERROR, "This kind of widget is not available.");
        w = creator(parent);
    }
    release_table_keyword_values();
    // Saved now because the record may be gone after realisation, and the number is also the
    // result.
    const uint16_t id = w->id;

    // A base with a zero mode word stays plain: GRID_LAYOUT and the BASE_ALIGN keywords leave no
    // bits on it.
    if (kind == WIDGET_CONTAINER && cp.mode != 0) {
        w->creation |= CREATION_ROW_COLUMN_BASE;
        static const uint32_t base_bits[] = {0, CREATION_BASE_ALIGN_NEAR, CREATION_BASE_ALIGN_CENTRE,
                                             CREATION_BASE_ALIGN_FAR};
        // Entry 0 of the table is the "no alignment" case; the range test keeps the index within
        // its four entries.
        if (cp.extra_4 >= 1 && cp.extra_4 <= 3) w->creation |= base_bits[cp.extra_4];
        if (kv.grid_layout) w->creation |= CREATION_GRID_LAYOUT;
    }
    if (kind == WIDGET_DRAWING_KIND && cp.extra_3 == 1) w->creation |= CREATION_DIRECT_GRAPHICS;
    if (parent_is_row_or_column_base(parent)) {
        int32_t alignment = cp.alignment;
        // A label with no alignment of its own is centred, unless the parent base sets an
        // alignment for its children.
        if (kind == WIDGET_LABEL_KIND && alignment == 0 &&
            !(parent->creation & (CREATION_BASE_ALIGN_NEAR | CREATION_BASE_ALIGN_CENTRE | CREATION_BASE_ALIGN_FAR)))
            alignment = 2;
        static const uint32_t child_bits[] = {0, CREATION_CHILD_ALIGN_NEAR, CREATION_CHILD_ALIGN_CENTRE,
                                              CREATION_CHILD_ALIGN_FAR};
        if (alignment >= 1 && alignment <= 3) w->creation |= child_bits[alignment];
    }

    // Written after the creator has run, as nothing before it in this function stores a value in
    // extra_6 beyond the initial zero.
    if (kv.menu_bar) set_scalar(kv.menu_bar, TYPE_INT32, &cp.extra_6);
    if (kv.app_menu_bar) set_scalar(kv.app_menu_bar, TYPE_INT32, &cp.extra_6);
    if (kv.user_value != nullptr && kv.user_value->type != TYPE_UNDEFINED) {
        if (kv.user_value->flags & VAR_FILE_ASSOCIATED)
            raise_error_var(MC_FILE_ASSOCIATED_REFUSED, kv.user_value, MSG_ERROR);
        move_variable(kv.user_value, &w->user_value, kv.no_copy != 0);
        // The value now belongs to the widget record, so flags that described it as a temporary or
        // a constant of the caller must not stay with it.
        w->user_value.flags &= static_cast<uint8_t>(~(VAR_TEMPORARY | VAR_CONSTANT));
    }
    // Comes before realisation, so the realise routine's name is already on the record by then.
    set_names(w);
    w->top->state |= WIDGET_MAPPED;

    if (kind == WIDGET_CONTAINER && kv.map_given) {
        // A modal base cannot be created hidden: MAP=0 yields a message and creation goes on with
        // the base mapped.
        if ((w->creation & CREATION_MODAL) && kv.map == 0) {
            raise_message(MC_MODAL_STAYS_MAPPED, MSG_CONTINUE);
        } else {
            if (window_system_ops.map_widget) window_system_ops.map_widget(w, kv.map != 0);
            if (kv.map == 0) w->top->state &= ~static_cast<uint32_t>(WIDGET_MAPPED);
        }
    }
    // Under a parent that is not yet realised the widget stays unrealised here, and a new
    // top-level base is not realised either.
    if (parent != &widget_root && (parent->state & WIDGET_REALISED)) realise_through_back_end(w);
    // The old pointer may be stale after realisation, so the record is fetched again by number,
    // and a widget that has vanished raises an error.
    w = find_widget(id);
    if (w == nullptr) raise_error(MC_INVALID_WIDGET_ID, MSG_ERROR, static_cast<int32_t>(id));
    // The leader may have vanished too. Its old pointer is only compared with a fresh lookup, so
    // the link is made just when the same record is still registered.
    if (leader != nullptr && find_widget(cp.leader_id) == leader) add_notify_link(leader, w);
    // Screen sizes are applied last, to the finished widget. Menu bars and children of buttons are
    // left out, and negative sizes become 0.
    if ((kv.screen_x_given || kv.screen_y_given) && !(w->creation & CREATION_MENU_BAR) &&
        !(parent != &widget_root && parent->kind == WIDGET_BUTTON_KIND)) {
        const int32_t x = kv.screen_x_given ? to_pixels(kv.screen_x, xf) : 0;
        const int32_t y = kv.screen_y_given ? to_pixels(kv.screen_y, yf) : 0;
        set_widget_screen_size(w, kv.screen_x_given, x < 0 ? 0 : x, kv.screen_y_given, y < 0 ? 0 : y);
    }
    if (kv.close_events) w->state |= WIDGET_CLOSE_EVENTS;
    if (kv.fit_value) w->state |= WIDGET_FIT_VALUE;
    return new_int32_temporary(id);
}

// ---------------------------------------------------------------------------
// The ten builtins
// ---------------------------------------------------------------------------

#define WIDGET_CREATOR(name, kind)                                                  \
    VariableRecord* name(int32_t argc, VariableRecord** argv, const char* keywords) { \
        return create_widget(argc, argv, keywords, kind);                           \
    }
// The ten builtins differ in nothing but the kind they pass. An eleventh kind would also need a
// wider ALL mask and a slot in the back end's create_record table.
WIDGET_CREATOR(create_container_widget, WIDGET_CONTAINER)
WIDGET_CREATOR(create_button_widget, WIDGET_BUTTON_KIND)
WIDGET_CREATOR(create_slider_widget, WIDGET_SLIDER_KIND)
WIDGET_CREATOR(create_text_field_widget, WIDGET_TEXT_KIND)
WIDGET_CREATOR(create_drawing_area_widget, WIDGET_DRAWING_KIND)
WIDGET_CREATOR(create_label_widget, WIDGET_LABEL_KIND)
WIDGET_CREATOR(create_list_widget, WIDGET_LIST_KIND)
WIDGET_CREATOR(create_kind7_widget, WIDGET_STUB_KIND)
WIDGET_CREATOR(create_dropdown_list_widget, WIDGET_DROPDOWN_KIND)
WIDGET_CREATOR(create_table_widget, WIDGET_TABLE_KIND)
#undef WIDGET_CREATOR

const KeywordDescriptor* widget_creation_keyword_table() { return creation_keywords; }
