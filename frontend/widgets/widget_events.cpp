// WIDGET_EVENT: waiting for (or polling) the next widget event, passing it
// up through the event routines of the widget tree, and the event
// structures user code receives; and WIDGET_INFO, the query builtin.
#include <cstring>

#include "core/runtime/front_end_services.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/routine_records.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/session/signals.h"
#include "frontend/front_end.h"
#include "frontend/widgets/table_operations.h"
#include "frontend/widgets/widget_builtins.h"
#include "frontend/widgets/widget_creation.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/window_utilities.h"
#include "include/builtin_api.h"
#include "include/scope_guard.h"

namespace {

// ---------------------------------------------------------------------------
// Event structure definitions
// ---------------------------------------------------------------------------

#define HEAD {"ID", nullptr, TYPE_INT32, 0}, {"TOP", nullptr, TYPE_INT32, 0}, {"HANDLER", nullptr, TYPE_INT32, 0}
// A row with a null name closes each table, so no row count is kept beside it.
#define END {nullptr, nullptr, 0, 0}
// The shared head puts ID, TOP and HANDLER at tags 0 to 2. validate_event_structure checks for
// that order, and the code that stores a handler id addresses tag 2 by index, so no event table
// may put a field before them. This table also serves the events that carry nothing more.
const FieldSpec head_only[] = {HEAD, END};
// Used for both tracking and keyboard focus events, which differ only in the structure name they
// are given.
const FieldSpec enter_fields[] = {HEAD, {"ENTER", nullptr, TYPE_INT16, 0}, END};
const FieldSpec base_fields[] = {HEAD, {"X", nullptr, TYPE_INT16, 0}, {"Y", nullptr, TYPE_INT16, 0}, END};
const FieldSpec button_fields[] = {HEAD, {"SELECT", nullptr, TYPE_INT32, 0}, END};
const FieldSpec slider_fields[] = {HEAD, {"VALUE", nullptr, TYPE_INT32, 0}, {"DRAG", nullptr, TYPE_INT16, 0}, END};
const FieldSpec text_ch_fields[] = {HEAD, {"TYPE", nullptr, TYPE_INT16, 0}, {"OFFSET", nullptr, TYPE_INT32, 0},
                                    {"CH", nullptr, TYPE_BYTE, 0}, END};
// STR is a string descriptor inside the event image. build_event_structure hands its ownership to
// the new structure by clearing the descriptor left behind in the event.
const FieldSpec text_str_fields[] = {HEAD, {"TYPE", nullptr, TYPE_INT16, 0}, {"OFFSET", nullptr, TYPE_INT32, 0},
                                     {"STR", nullptr, TYPE_STRING, 0}, END};
// One layout under two names: deletions and selections both report an offset and a length.
const FieldSpec text_length_fields[] = {HEAD, {"TYPE", nullptr, TYPE_INT16, 0}, {"OFFSET", nullptr, TYPE_INT32, 0},
                                        {"LENGTH", nullptr, TYPE_INT32, 0}, END};
// For ordinary events the image bytes are copied straight into the structure, so the order and
// types of the fields here are the byte layout of the image. Changing a field means changing
// whatever fills the image too.
const FieldSpec draw_fields[] = {HEAD, {"TYPE", nullptr, TYPE_INT16, 0}, {"X", nullptr, TYPE_INT16, 0},
                                 {"Y", nullptr, TYPE_INT16, 0}, {"PRESS", nullptr, TYPE_BYTE, 0},
                                 {"RELEASE", nullptr, TYPE_BYTE, 0}, {"CLICKS", nullptr, TYPE_INT32, 0}, END};
const FieldSpec list_fields[] = {HEAD, {"INDEX", nullptr, TYPE_INT32, 0}, {"CLICKS", nullptr, TYPE_INT32, 0}, END};
const FieldSpec droplist_fields[] = {HEAD, {"INDEX", nullptr, TYPE_INT32, 0}, END};
const FieldSpec table_ch_fields[] = {HEAD, {"TYPE", nullptr, TYPE_INT16, 0}, {"OFFSET", nullptr, TYPE_INT32, 0},
                                     {"CH", nullptr, TYPE_BYTE, 0}, {"X", nullptr, TYPE_INT32, 0},
                                     {"Y", nullptr, TYPE_INT32, 0}, END};
const FieldSpec table_length_fields[] = {HEAD, {"TYPE", nullptr, TYPE_INT16, 0}, {"OFFSET", nullptr, TYPE_INT32, 0},
                                         {"LENGTH", nullptr, TYPE_INT32, 0}, {"X", nullptr, TYPE_INT32, 0},
                                         {"Y", nullptr, TYPE_INT32, 0}, END};
const FieldSpec table_cell_fields[] = {HEAD, {"TYPE", nullptr, TYPE_INT16, 0}, {"SEL_LEFT", nullptr, TYPE_INT32, 0},
                                       {"SEL_TOP", nullptr, TYPE_INT32, 0}, {"SEL_RIGHT", nullptr, TYPE_INT32, 0},
                                       {"SEL_BOTTOM", nullptr, TYPE_INT32, 0}, END};
const FieldSpec table_width_fields[] = {HEAD, {"TYPE", nullptr, TYPE_INT16, 0}, {"COL", nullptr, TYPE_INT32, 0},
                                        {"WIDTH", nullptr, TYPE_INT32, 0}, END};
// Tables report a rejected entry with its text. As with STR in text events, the descriptor passes
// from the event to the structure.
const FieldSpec table_invalid_fields[] = {HEAD, {"TYPE", nullptr, TYPE_INT16, 0}, {"STR", nullptr, TYPE_STRING, 0},
                                          {"X", nullptr, TYPE_INT32, 0}, {"Y", nullptr, TYPE_INT32, 0}, END};
// Twelve floats in the order of the GEOMETRY_ indexes. Query 27 copies a plain float array over
// each element, and it scales the first eight by position (even ones horizontal, odd ones
// vertical), so the rows can't be reordered on their own.
const FieldSpec geometry_fields[] = {
    {"XOFFSET", nullptr, TYPE_FLOAT, 0}, {"YOFFSET", nullptr, TYPE_FLOAT, 0}, {"XSIZE", nullptr, TYPE_FLOAT, 0},
    {"YSIZE", nullptr, TYPE_FLOAT, 0}, {"SCR_XSIZE", nullptr, TYPE_FLOAT, 0}, {"SCR_YSIZE", nullptr, TYPE_FLOAT, 0},
    {"DRAW_XSIZE", nullptr, TYPE_FLOAT, 0}, {"DRAW_YSIZE", nullptr, TYPE_FLOAT, 0}, {"MARGIN", nullptr, TYPE_FLOAT, 0},
    {"XPAD", nullptr, TYPE_FLOAT, 0}, {"YPAD", nullptr, TYPE_FLOAT, 0}, {"SPACE", nullptr, TYPE_FLOAT, 0}, END};
const FieldSpec version_fields[] = {{"STYLE", nullptr, TYPE_STRING, 0}, {"TOOLKIT", nullptr, TYPE_STRING, 0},
                                    {"RELEASE", nullptr, TYPE_STRING, 0}, END};
#undef HEAD
#undef END

StructureDefinition* event_definition(const char* name, const FieldSpec* fields) {
    return define_structure(name, fields);
}

// The definition of an event: by special kind, then by the widget's kind
// (and the event type of text fields and tables).
StructureDefinition* definition_for(const WidgetEvent* event, int32_t kind) {
    // A null event stands for a wait that ended without one; user code then gets a structure with
    // just the three head fields, all of them part of the same layout as a real event.
    if (event == nullptr) return event_definition("WIDGET_NOEVENT", head_only);
    // These kinds are tested before the widget kind because their layout doesn't depend on the
    // widget that received them: a timer on a button gives WIDGET_TIMER, not WIDGET_BUTTON.
    // EVENT_VALUE_SET has no case, since build_event_structure handles it before coming here.
    switch (event->special_kind) {
    case EVENT_TIMER: return event_definition("WIDGET_TIMER", head_only);
    case EVENT_CLOSE_REQUEST: return event_definition("WIDGET_KILL_REQUEST", head_only);
    case EVENT_TRACKING: return event_definition("WIDGET_TRACKING", enter_fields);
    case EVENT_FOCUS: return event_definition("WIDGET_KBRD_FOCUS", enter_fields);
    default: break;
    }
    // Read for all ordinary events, but used only in the text and table cases below; other kinds
    // ignore the value.
    const int16_t type = event_get_i16(event, EVENT_AT_TYPE);
    switch (kind) {
    case WIDGET_CONTAINER: return event_definition("WIDGET_BASE", base_fields);
    case WIDGET_BUTTON_KIND: return event_definition("WIDGET_BUTTON", button_fields);
    case WIDGET_SLIDER_KIND: return event_definition("WIDGET_SLIDER", slider_fields);
    case WIDGET_TEXT_KIND:
        switch (type) {
        case TEXT_EVENT_CH: return event_definition("WIDGET_TEXT_CH", text_ch_fields);
        case TEXT_EVENT_STR: return event_definition("WIDGET_TEXT_STR", text_str_fields);
        case TEXT_EVENT_DEL: return event_definition("WIDGET_TEXT_DEL", text_length_fields);
        // Any text type other than the three above is taken as a selection, so a new text event
        // type needs its own case here.
        default: return event_definition("WIDGET_TEXT_SEL", text_length_fields);
        }
    case WIDGET_DRAWING_KIND: return event_definition("WIDGET_DRAW", draw_fields);
    case WIDGET_LABEL_KIND: return event_definition("WIDGET_LABEL", head_only);
    case WIDGET_LIST_KIND: return event_definition("WIDGET_LIST", list_fields);
    case WIDGET_STUB_KIND: return event_definition("WIDGET_STUB", head_only);
    case WIDGET_DROPDOWN_KIND: return event_definition("WIDGET_DROPLIST", droplist_fields);
    case WIDGET_TABLE_KIND:
        switch (type) {
        case TABLE_EVENT_CH: return event_definition("WIDGET_TABLE_CH", table_ch_fields);
        case TABLE_EVENT_DEL: return event_definition("WIDGET_TABLE_DEL", table_length_fields);
        case TABLE_EVENT_TEXT_SEL: return event_definition("WIDGET_TABLE_TEXT_SEL", table_length_fields);
        case TABLE_EVENT_CELL_SEL: return event_definition("WIDGET_TABLE_CELL_SEL", table_cell_fields);
        case TABLE_EVENT_COL_WIDTH: return event_definition("WIDGET_TABLE_COL_WIDTH", table_width_fields);
        // The fallback layout holds a string descriptor. A new table event type without its own
        // case would have its image bytes read as that descriptor.
        default: return event_definition("WIDGET_TABLE_INVALID_ENTRY", table_invalid_fields);
        }
    default: return event_definition("WIDGET_NOEVENT", head_only);
    }
}

int32_t tag_offset(const StructureDefinition* d, int32_t i) { return d->tags[i].offset; }

// ---------------------------------------------------------------------------
// The wait
// ---------------------------------------------------------------------------

struct WaitKeywordValues {
    // Null when BAD_ID is absent. When present, it receives the id that ended the wait, and a bad
    // id ends the wait quietly instead of raising an error.
    VariableRecord* bad_id;
    int32_t no_wait, keep_busy, expose_return, manager_mode, yield_to_terminal;
};
// The keyword descriptors hold fixed addresses, so their values land in this one static.
// wait_widget_event clears it before parsing and copies it to a local right after, because an
// event routine may itself call WIDGET_EVENT and overwrite it while the outer wait is still
// running.
WaitKeywordValues wk;

// BAD_ID is the one row passed by reference, since the wait writes to the caller's variable; the
// others are plain integers tested as switches.
KeywordDescriptor wait_keywords[] = {
    {"BAD_ID", TYPE_UNDEFINED, 1, KW_BY_REFERENCE, nullptr, &wk.bad_id},
    {"EXPOSE_RETURN", TYPE_INT32, 1, 0, nullptr, &wk.expose_return},
    {"NOWAIT", TYPE_INT32, 1, 0, nullptr, &wk.no_wait},
    {"SAVE_HOURGLASS", TYPE_INT32, 1, 0, nullptr, &wk.keep_busy},
    {"XMANAGER_BLOCK", TYPE_INT32, 1, 0, nullptr, &wk.manager_mode},
    {"YIELD_TO_TTY", TYPE_INT32, 1, 0, nullptr, &wk.yield_to_terminal},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Bounds one internal call. The count runs across all outer cycles, and an internal call makes one
// inner pass per event, so it delivers at most ten events and gives up at the start of the
// eleventh pass. Without the bound, event routines that keep producing events could hold the
// internal caller forever.
constexpr int32_t INTERNAL_PASS_LIMIT = 10;

// Null and zero together mean "start from the beginning" for both forms of the wait: the id list
// and the walk over the top-levels.
void reset_event_cursors() {
    event_cursor_top_level = nullptr;
    event_cursor_index = 0;
}

// All events of a tree sit in the queue of its top-level, so a wait on an inner widget must filter
// by subtree, while a wait on the top-level takes the whole queue. With a modal widget active,
// only a wait on that very widget gets events, except that drawing-area events still pass so that
// other windows can be served.
bool is_eligible(const WidgetEvent* e, const WidgetRecord* w, const WidgetRecord* top, const WidgetRecord* modal) {
    if (!(w == top || widget_in_subtree(w, e->widget))) return false;
    return modal == nullptr || w == modal || (e->widget != nullptr && e->widget->kind == WIDGET_DRAWING_KIND);
}

// Drawing-area event types that coalesce: motion (2) and viewport moves (3).
bool drawing_type_coalesces(int16_t type) { return type == 2 || type == 3; }

// Looks through the queues without removing anything. EXPOSE_RETURN uses it to end a wait when
// such an event is queued anywhere, even under a top-level that the ids of the wait don't cover.
bool drawing_event_4_pending() {
    for (WidgetRecord* top = widget_root.first_child; top; top = top->next_sibling) {
        // Both bits must be set, which is why the masked state is compared with the full mask
        // rather than tested for non-zero.
        if ((top->state & (WIDGET_REALISED | WIDGET_MANAGED)) != (WIDGET_REALISED | WIDGET_MANAGED)) continue;
        if (top->state & (WIDGET_DESTROY_PENDING | WIDGET_DYING)) continue;
        for (WidgetEvent* e = top->queue_head; e; e = e->next)
            if (e->special_kind == EVENT_ORDINARY && e->widget && e->widget->kind == WIDGET_DRAWING_KIND &&
                event_get_i16(e, EVENT_AT_TYPE) == 4)
                return true;
    }
    return false;
}

// An id argument: its ids (a scalar gives one).
void read_ids(VariableRecord* v, TemporaryGuard& held, int32_t** ids, int32_t* count) {
    // Checks the variable before its type and value are read; after this only LONG is accepted,
    // with no conversion from other integer types.
    require_usable(v);
    if (v->type != TYPE_INT32)
        raise_error(MC_MUST_BE_KIND, MSG_ERROR, "must be", "LONG", variable_display_name(v));
    if (is_array(v)) {
        *count = v->value.array.descriptor->element_count;
        *ids = static_cast<int32_t*>(held.scratch(*count, 4));
        // The ids are copied into scratch memory held by the caller's guard. The wait looks them
        // up again after running event routines, and by then the user's array may have changed or
        // gone.
        std::memcpy(*ids, v->value.array.descriptor->data, sizeof(int32_t) * static_cast<size_t>(*count));
    } else {
        *count = 1;
        *ids = static_cast<int32_t*>(held.scratch(1, 4));
        (*ids)[0] = v->value.int32_value;
    }
}

}  // namespace

namespace {
// The action of the messages of the wait in progress: the internal form
// reports with action 0 and goes on.
int32_t event_message_action = MSG_ERROR;
}  // namespace

// Returns 1 when the value can go on up the tree as an event and 0 when it counts as swallowed. A
// null routine_name marks a direct check, where each failure raises an error. With a name, the
// value came from an event function: anything but a structure swallows the event, and a malformed
// structure is an error unless the internal wait is running.
int32_t validate_event_structure(VariableRecord* value, const char* routine_name) {
    if (value == nullptr || value->type != TYPE_STRUCTURE) {
        // An event function that returns, say, 0 is the normal way to swallow an event, so no
        // message is given.
        if (routine_name != nullptr) return 0;
        raise_error_var(MC_MUST_BE_STRUCTURE, value, MSG_ERROR);
    }
    bool ok = !(value->flags & VAR_FILE_ASSOCIATED);
    const StructureDefinition* d = value->value.array.structure;
    static const char* const names[3] = {"ID", "TOP", "HANDLER"};
    // Must come before the loop, which reads tags 0 to 2 without checking the count.
    if (ok && d->tag_count < 3) ok = false;
    for (int32_t i = 0; ok && i < 3; ++i) {
        const StructureTag& tag = d->tags[i];
        // Name, type and scalar form are all checked because the handler id is later written as
        // four raw bytes at the offset of tag 2.
        if (std::strcmp(tag.name_entry->name->text, names[i]) != 0 || tag.declaration.type != TYPE_INT32 ||
            (tag.declaration.flags & VAR_ARRAY))
            ok = false;
    }
    if (!ok) {
        // event_message_action is set by the wait in progress, so the same bad structure stops a
        // user's WIDGET_EVENT call but only reports during serve_widget_events.
        if (routine_name != nullptr && event_message_action == MSG_CONTINUE) {
            // The internal form reports and goes on: the event is swallowed.
            raise_message(MC_EVENT_STRUCTURE, MSG_CONTINUE, routine_name);
            return 0;
        }
        if (routine_name != nullptr) raise_error(MC_EVENT_STRUCTURE, MSG_ERROR, routine_name);
        raise_error(MC_EVENT_STRUCTURE_INVALID, MSG_ERROR);
    }
    // HANDLER is cleared so that the id of the previous handler doesn't travel on. The wait fills
    // it in again just before the next event routine; if there is none, the caller of WIDGET_EVENT
    // sees 0.
    int32_t zero = 0;
    std::memcpy(static_cast<uint8_t*>(value->value.array.descriptor->data) + d->tags[2].offset, &zero, 4);
    return 1;
}

namespace {
// Called once for each routine on the way up, so every handler sees its own widget in HANDLER
// while ID and TOP stay as they were. The id is widened first because the field is four bytes.
void set_event_handler_field(VariableRecord* structure, const WidgetRecord* w) {
    const StructureDefinition* d = structure->value.array.structure;
    const int32_t id = w->id;
    std::memcpy(static_cast<uint8_t*>(structure->value.array.descriptor->data) + tag_offset(d, 2), &id, 4);
}
}  // namespace

// Consumes the event: its records are released before returning, so callers must read what they
// need from it beforehand. The result is a temporary that the caller owns. A null event gives an
// empty WIDGET_NOEVENT structure.
VariableRecord* build_event_structure(WidgetEvent* event, int32_t kind) {
    VariableRecord* result = nullptr;
    // Here the event carries a complete user structure instead of a byte image, so its own
    // definition is kept and only the head fields are overwritten.
    if (event != nullptr && event->special_kind == EVENT_VALUE_SET) {
        result = new_temporary();
        move_variable(&event->image.value, result, true);
        // The value now belongs to the result. Clearing the variable in the event keeps
        // release_event_records from freeing the same data a second time.
        std::memset(static_cast<void*>(&event->image.value), 0, sizeof(VariableRecord));
        // ID and TOP come from the widget that received the event, whatever the sender put in
        // them, and HANDLER starts at 0.
        const int32_t head[3] = {event->widget->id, event->widget->top->id, 0};
        const StructureDefinition* d = result->value.array.structure;
        auto* data = static_cast<uint8_t*>(result->value.array.descriptor->data);
        for (int32_t i = 0; i < 3; ++i) std::memcpy(data + tag_offset(d, i), &head[i], 4);
    } else {
        StructureDefinition* d = definition_for(event, kind);
        void* data = create_structure_variable(d, 0, nullptr, &result, 1);
        if (event != nullptr) {
            // The head goes into the image first, so that one copy below fills the whole
            // structure.
            event_put_i32(event, EVENT_AT_ID, event->widget->id);
            event_put_i32(event, EVENT_AT_TOP, event->widget->top->id);
            event_put_i32(event, EVENT_AT_HANDLER, 0);
            // The smaller of the two sizes bounds the copy. A head_only definition takes just the
            // first bytes of the image, and a definition longer than the image can't read past its
            // end.
            const int32_t n = std::min(d->element_length, WIDGET_EVENT_IMAGE_BYTES);
            std::memcpy(data, event->image.bytes, static_cast<size_t>(n));
            // Owned strings now belong to the structure.
            for (int32_t i = 0; i < d->tag_count; ++i)
                if (d->tags[i].declaration.type == TYPE_STRING && d->tags[i].offset + 16 <= WIDGET_EVENT_IMAGE_BYTES)
                    std::memset(event->image.bytes + d->tags[i].offset, 0, sizeof(StringDescriptor));
        }
    }
    // Must stay last, after the value or strings have been moved out and cleared in the event;
    // otherwise the structure would keep pointers to freed memory.
    if (event != nullptr) release_event_records(event, event);
    return result;
}

// Returns the next event that a wait on w may see, unlinked and owned by the caller, or null.
// Setting *destroyed to 1 tells the caller that widgets went away while messages ran, so its
// record pointers must be looked up again before use. Runs of motion, viewport or drag events are
// reduced to the newest one here.
WidgetEvent* take_widget_event(WidgetRecord* w, int32_t* destroyed) {
    WindowSystemBracket bracket;
    *destroyed = 0;
    // Kept apart from the record, because w may be freed while messages run below and its id could
    // then no longer be read from it.
    const uint16_t id = w->id;
    for (;;) {
        // The queue, the modal widget and the predecessor are worked out afresh on each round,
        // since processing messages can change all three.
        WidgetRecord* top = w->top;
        WidgetRecord* modal = modal_stack.count > 0 ? modal_stack.entries[modal_stack.count - 1] : nullptr;
        WidgetEvent* previous = nullptr;
        WidgetEvent* e = top->queue_head;
        while (e != nullptr && !is_eligible(e, w, top, modal)) previous = e, e = e->next;
        if (e == nullptr) return nullptr;
        unlink_widget_event(top, previous, 0);
        WidgetRecord* source = e->widget;
        // Only ordinary events of widgets created with motion, viewport or drag reporting qualify.
        // On a drawing area the type must also be 2 or 3, so an event of type 4, for example, is
        // delivered individually.
        const bool coalesces =
            e->special_kind == EVENT_ORDINARY &&
            (source->creation & (CREATION_DRAW_MOTION | CREATION_DRAW_VIEWPORT | CREATION_SLIDER_DRAG)) &&
            (source->kind != WIDGET_DRAWING_KIND || drawing_type_coalesces(event_get_i16(e, EVENT_AT_TYPE)));
        if (!coalesces) {
            // The event leaves the queue and will be freed by its receiver, so the widget must not
            // go on pointing at it.
            if (source->newest_event == e) source->newest_event = nullptr;
            return e;
        }
        // This is the last event known for the widget. Running the waiting messages gives a newer
        // one the chance to arrive and replace it, so a slow event routine isn't fed positions
        // that are already out of date.
        if (source->newest_event == e) {
            const uint16_t source_id = source->id;
            if (process_window_messages(0) != 0 && find_widget(source_id) == nullptr) {
                // The widget went while messages ran; its events went with it.
                *destroyed = 1;
                return nullptr;
            }
            // The record is compared as well as the id, so an id that now belongs to a different
            // record also counts as gone. The event was already unlinked, so it is released here.
            if (find_widget(id) != w || find_widget(source_id) != source) {
                *destroyed = 1;
                release_event_records(e, e);
                return nullptr;
            }
        }
        // Nothing newer arrived, so this event is the one to deliver. Clearing the pointer leaves
        // the next event of this widget to start a new run.
        if (source->newest_event == e || source->newest_event == nullptr) {
            source->newest_event = nullptr;
            return e;
        }
        // A newer event of the same widget is queued.
        if (source->kind == WIDGET_DRAWING_KIND &&
            event_get_i16(source->newest_event, EVENT_AT_TYPE) != event_get_i16(e, EVENT_AT_TYPE))
            return e;
        // A newer event replaces this one, so it is dropped and the search starts again. With
        // motions A, B and C queued and C the newest, A and B are released in two rounds; C then
        // runs the messages once and is returned if nothing follows it.
        release_event_records(e, e);
    }
}

// Carries out destructions that were only marked earlier and returns the last id destroyed, or 0
// if there was none. With records it looks at just those widgets and clears their entries;
// without, it goes through the top-levels. A non-zero result ends the wait in the callers.
int32_t destroy_pending_widgets(WidgetRecord** records, int32_t count, VariableRecord* output) {
    int32_t last = 0;
    // A widget that is already dying is left out, so its destruction isn't started a second time
    // from here.
    auto pending = [](const WidgetRecord* w) {
        return (w->state & WIDGET_DESTROY_PENDING) && !(w->state & WIDGET_DYING);
    };
    if (records != nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            if (records[i] == nullptr || !pending(records[i])) continue;
            // The id is saved first, because the record can't be read once the widget is
            // destroyed.
            last = records[i]->id;
            destroy_widget_through_back_end(records[i]);
            records[i] = nullptr;
        }
    } else {
        // After each destruction the walk starts again from the first top-level, since the
        // destroyed record's sibling link is gone and the destruction may have changed the rest of
        // the list.
        for (bool again = true; again;) {
            again = false;
            for (WidgetRecord* top = widget_root.first_child; top; top = top->next_sibling) {
                if (!pending(top)) continue;
                last = top->id;
                destroy_widget_through_back_end(top);
                again = true;
                break;
            }
        }
    }
    if (last == 0) return 0;
    process_window_messages(0);
    // With ids, the loss of an awaited widget is reported: through the BAD_ID variable if given,
    // otherwise as an error. Without ids it is an ordinary end and no error is raised.
    if (output != nullptr) set_scalar(output, TYPE_INT32, &last);
    else if (records != nullptr) raise_error(MC_INVALID_WIDGET_ID, MSG_ERROR, last);
    return last;
}

// Tells whether some top-level is still worth waiting for. Mode 0 asks for a realised one, mode 1
// for one that is also managed, and mode 2 for one that also lacks the manager mark. Other modes
// give 0.
int32_t manager_activity_test(int32_t mode) {
    // Each pair is a mask and the value wanted under it. WIDGET_DYING appears only in the masks,
    // so it must be clear; in mode 2 the same goes for WIDGET_MANAGER_MARK.
    static const uint32_t masks[3][2] = {
        {WIDGET_REALISED | WIDGET_DYING, WIDGET_REALISED},
        {WIDGET_REALISED | WIDGET_DYING | WIDGET_MANAGED, WIDGET_REALISED | WIDGET_MANAGED},
        {WIDGET_REALISED | WIDGET_DYING | WIDGET_MANAGED | WIDGET_MANAGER_MARK, WIDGET_REALISED | WIDGET_MANAGED},
    };
    // Remembered before mode may be lowered to 1: the lowering relaxes the test of the top-levels,
    // but the check of the call chain below still applies.
    const bool mode_2_asked = mode == 2;
    if (mode == 2 && (non_interactive_mode || host_drives_events)) mode = 1;
    if (mode < 0 || mode > 2) return 0;
    bool found = false;
    for (WidgetRecord* top = widget_root.first_child; top && !found; top = top->next_sibling)
        found = (top->state & masks[mode][0]) == masks[mode][1];
    if (!found || !mode_2_asked) return found ? 1 : 0;
    static Symbol* manager_name = nullptr;
    // Looks the name up without creating it. If it isn't known, no routine of that name can be in
    // the call chain, so the answer is 1. A failed lookup is tried again on the next call, because
    // the routine may be compiled later.
    if (manager_name == nullptr) manager_name = intern_name("XMANAGER", 8, INTERN_LOOKUP_ONLY, MSG_CONTINUE);
    if (manager_name == nullptr) return 1;
    int32_t active = 0;
    // Counts active calls of the manager whose flag bit 0x1 is clear, stopping at two. One such
    // frame gives 1; a second, nested one gives 0, so the inner call doesn't block inside the
    // outer one.
    for (CallFrame* f = current_frame; f != nullptr && active < 2; f = f->caller)
        if (f->routine && f->routine->name == manager_name && !(f->routine->flags & 0x1)) ++active;
    return active <= 1 ? 1 : 0;
}

// Each outer cycle checks the widgets, finds one event and offers it to the event routines from
// its widget upwards. An event that no routine swallows is returned as a structure; a swallowed
// one starts the next cycle. When no more events can or may come, a WIDGET_NOEVENT structure is
// returned, and an interrupt gives null. The internal form takes no arguments, does not block and
// reports problems without stopping.
VariableRecord* wait_widget_event(int32_t argc, VariableRecord** argv, const char* keywords, int32_t internal) {
    TemporaryGuard held;
    WaitKeywordValues k = {};
    int32_t count = 0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    if (!internal) {
        std::memset(static_cast<void*>(&wk), 0, sizeof wk);
        ArgumentRecord record{argc, argv, keywords, wait_keywords, positional, 1};
        count = process_arguments(&record);
        k = wk;
    } else {
        // The internal form skips argument parsing and leaves wk alone, so it behaves like a call
        // without ids and with NOWAIT.
        k.no_wait = 1;
    }
    const int32_t action = internal ? MSG_CONTINUE : MSG_ERROR;
    const int32_t saved_action = event_message_action;
    // validate_event_structure reads this to choose between an error and a plain report. The guard
    // puts the old value back, since waits nest when an event routine calls WIDGET_EVENT.
    event_message_action = action;
    ScopeGuard restore_action([&] { event_message_action = saved_action; });
    ensure_window_system_ops();
    // The cursors stay where the last wait left them, so that successive
    // waits serve the top-levels in turn (creating or destroying a widget
    // resets them).
    if (event_cursor_index < 0) event_cursor_index = 0;
    int32_t* ids = nullptr;
    int32_t id_count = 0;
    if (count >= 1) {
        read_ids(positional[0], held, &ids, &id_count);
    } else if (k.bad_id != nullptr) {
        raise_message(MC_BAD_ID_OUTPUT, action);
        return nullptr;
    }
    // Stays null without ids, which is also what tells destroy_pending_widgets to go through the
    // top-levels instead.
    auto** records = id_count ? static_cast<WidgetRecord**>(held.scratch(id_count, sizeof(WidgetRecord*))) : nullptr;
    WindowSystemBracket bracket;
    int32_t internal_cycles = 0;
    VariableRecord* structure = nullptr;
    // Refreshes the records from the ids, which stay valid as numbers when records are freed. With
    // BAD_ID the error code passed is 0, and a false result simply ends the wait.
    auto look_up = [&]() -> bool {
        return widget_records_from_ids(ids, records, id_count, k.bad_id ? 0 : MC_INVALID_WIDGET_ID, k.bad_id) != 0;
    };
    for (;;) {   // outer cycle
        // The program is about to wait for the user, so the busy cursor is taken down unless
        // SAVE_HOURGLASS asks to keep it.
        if (!k.keep_busy && widget_busy_flag) busy_cursor_slot(0);
        // With NOWAIT the loop below ends after one search and doesn't reach its own message
        // processing, so messages already waiting must be turned into events here.
        if (k.no_wait) process_window_messages(0);
        // Repeated in each outer cycle because the event routines of the previous cycle may have
        // destroyed widgets.
        if (id_count && !look_up()) break;
        // Destructions requested by event routines are carried out here, between two events, when
        // no routine called from this loop is still using the records.
        if (destroy_pending_widgets(records, id_count, k.bad_id) != 0) break;
        // Without ids, the wait lasts only as long as a suitable top-level exists; otherwise the
        // call would block with nothing on the screen to answer it.
        if (!id_count && !manager_activity_test(k.manager_mode ? 2 : 1)) break;
        WidgetEvent* event = nullptr;
        WidgetRecord* found_at = nullptr;
        bool end_wait = false;
        while (event == nullptr && !end_wait) {   // inner cycle
            if (internal && ++internal_cycles > INTERNAL_PASS_LIMIT) {
                end_wait = true;
                break;
            }
            int32_t destroyed = 0;
            if (id_count) {
                for (int32_t tries = 0; tries < id_count && event == nullptr; ++tries) {
                    // The cursor counts from 1, with 0 meaning not started, and moves on before
                    // each try. With three ids it goes 0 to 1, 2 to 3 and 3 back to 1. It stays on
                    // the id that gave an event, so the next search begins with the one after it.
                    event_cursor_index = event_cursor_index >= id_count ? 1 : event_cursor_index + 1;
                    WidgetRecord* w = records[event_cursor_index - 1];
                    event = take_widget_event(w, &destroyed);
                    if (event) found_at = w;
                    // The records may point at freed widgets now. A successful lookup refills them
                    // and the round goes on; a failed one means that an awaited widget is gone.
                    if (destroyed && !look_up()) {
                        end_wait = true;
                        break;
                    }
                }
            } else {
                // The first pass runs from the cursor to the end of the list, the second from the
                // beginning. With top-levels A, B and C and the last event from A, the search
                // tries B and C first and then A, so a busy A can't starve the others.
                for (int32_t pass = 0; pass < 2 && event == nullptr && !end_wait; ++pass) {
                    WidgetRecord* start = pass == 0 && event_cursor_top_level ? event_cursor_top_level
                                                                              : widget_root.first_child;
                    if (pass == 1) reset_event_cursors();
                    for (WidgetRecord* top = start; top != nullptr;) {
                        if (top->state & WIDGET_DYING) {
                            top = top->next_sibling;
                            continue;
                        }
                        event = take_widget_event(top, &destroyed);
                        if (event) {
                            found_at = top;
                            // The next search starts behind this top-level. If it was the last one
                            // the cursor becomes null, which means the first again.
                            event_cursor_top_level = top->next_sibling;
                            break;
                        }
                        if (destroyed) {
                            // The sibling link of top can't be followed after a destruction, so
                            // the walk restarts from the first top-level, and the wait ends if
                            // none is left.
                            top = widget_root.first_child;
                            if (top == nullptr) end_wait = true;
                            continue;
                        }
                        top = top->next_sibling;
                    }
                    if (start == widget_root.first_child) break;   // the first pass covered every top-level
                }
                if (event == nullptr) event_cursor_top_level = nullptr;
            }
            if (event != nullptr || end_wait) break;
            // One search over the queues is all NOWAIT asks for; the result is then
            // WIDGET_NOEVENT.
            if (k.no_wait) {
                end_wait = true;
                break;
            }
            // The event stays in its queue. The caller gets WIDGET_NOEVENT as a sign to return and
            // let the drawing be dealt with.
            if (k.expose_return && drawing_event_4_pending()) {
                end_wait = true;
                break;
            }
            // Tested on each turn of the loop, as a wait could otherwise go on for as long as the
            // user does nothing. This is the one exit during the wait that gives null rather than
            // a structure.
            if (poll_interrupt(0)) {
                raise_message(MC_INTERRUPTED, action);
                return nullptr;
            }
            // Lets a wait end when the console has input, so the command line stays usable while
            // widgets are shown. The operation is optional in the back end.
            if (k.yield_to_terminal && window_system_ops.pump_and_check_console &&
                window_system_ops.pump_and_check_console()) {
                end_wait = true;
                break;
            }
            if (window_system_ops.process_messages == nullptr) {
                end_wait = true;   // nothing can ever arrive
                break;
            }
            const int32_t processed = process_window_messages(1);
            if (processed & PROCESS_MESSAGES_NOTHING_CAN_ARRIVE) {
                end_wait = true;   // no event can ever come: waiting on would spin
                break;
            }
            // No message was processed, so no widget can have changed through one, and the checks
            // below are skipped.
            if (processed == 0) continue;
            // Messages have run and may have destroyed widgets, so the records are refreshed
            // before the next search uses them.
            if (id_count) {
                if (!look_up()) end_wait = true;
            } else if (widget_root.first_child == nullptr) {
                end_wait = true;
            }
            if (!end_wait && destroy_pending_widgets(records, id_count, k.bad_id) != 0) end_wait = true;
        }
        if (event == nullptr) break;
        // Deliver: up the tree through the event routines.
        WidgetRecord* source = event->widget;
        // The climb ends at the widget the wait was asked for, not at the root: a wait on an inner
        // base doesn't call the event routines of its ancestors.
        const uint16_t stop_id = found_at ? found_at->id : source->top->id;
        // Taken before the event is turned into a structure, because that frees the event, and
        // because the widget itself may be gone after the first routine.
        const uint16_t source_id = source->id;
        structure = held.hold(build_event_structure(event, source->kind));
        bool swallowed = false;
        // The walk goes by id and looks each widget up again, since any routine on the way may
        // destroy parts of the tree. If a lookup fails the climb stops, and the event as it stands
        // is returned to the caller.
        for (WidgetRecord* w = find_widget(source_id); w != nullptr && w != &widget_root;) {
            const uint16_t here = w->id;
            // Read before the routine runs, as w may be freed by it. 0 marks a top-level, whose
            // parent is the hidden root.
            const uint16_t parent_id = w->parent != &widget_root ? w->parent->id : 0;
            if (ProcedureNameRecord* routine = w->procedures[PROCEDURE_EVENT]) {
                set_event_handler_field(structure, w);
                const Symbol* name = routine->name;
                reset_event_cursors();
                VariableRecord* result = call_widget_procedure(routine, 1, &structure);
                const bool changed = event_cursor_top_level == nullptr && event_cursor_index == 0;
                // A procedure ends the climb by having handled the event, and so does a function
                // without a result. A function that returns an event structure passes that one to
                // the parents: a compound widget can so replace a button event with its own before
                // the base above sees it.
                if (!routine->is_function || result == nullptr) {
                    swallowed = true;
                } else {
                    held.hold(result);
                    if (!validate_event_structure(result, name->text)) {
                        swallowed = true;
                    } else if (changed && find_widget(here) == nullptr) {
                        swallowed = true;
                    } else {
                        // The function's result takes the place of the old structure, which is
                        // released at once instead of piling up in the guard during a long climb.
                        held.release(structure);
                        structure = result;
                    }
                }
                if (swallowed) break;
            }
            // Reached when this level had no routine or its routine passed an event on. At the
            // stop widget or a top-level, what is left goes to the caller of WIDGET_EVENT.
            if (here == stop_id || parent_id == 0) break;
            w = find_widget(parent_id);
        }
        // Nothing is left to return, so the next outer cycle starts with new checks. Clearing the
        // pointer matters: if that cycle ends the wait, the code after the loop must build a
        // WIDGET_NOEVENT structure.
        if (swallowed) {
            held.release(structure);
            structure = nullptr;
            continue;
        }
        break;
    }
    // Every way out of the loop without a deliverable event comes here, so user code can read ID
    // from the result in either case.
    if (structure == nullptr) structure = held.hold(build_event_structure(nullptr, 0));
    event_state_word &= ~static_cast<uint32_t>(EVENT_STATE_WIDGET_EVENT);
    // Takes the structure out of the guard, which would otherwise release it on return, and hands
    // it to the caller.
    return held.keep(structure);
}

VariableRecord* wait_widget_event_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return wait_widget_event(argc, argv, keywords, 0);
}

// Handles what is queued without blocking, for callers that have no use for an event. One that
// reaches the top without being swallowed is dropped with the temporary.
void serve_widget_events() {
    VariableRecord* result = wait_widget_event(0, nullptr, nullptr, 1);
    if (result != nullptr) release_temporary(result);
}

VariableRecord* serve_widget_events_builtin(int32_t, VariableRecord**, const char*) {
    serve_widget_events();
    return nullptr;
}

// ---------------------------------------------------------------------------
// WIDGET_INFO
// ---------------------------------------------------------------------------

namespace {

// The low seven bits hold the query number, up to 127, and the bits above describe the shape of
// the answer and whether ids are looked up first. TABLE_SELECT, for example, is 0x800 + 0x80 + 35
// = 0x8A3: masked with 0x7F it gives 35, and QUERY_FOUR asks for four values per widget.
enum QueryCodeBits : int32_t {
    QUERY_NUMBER = 0x7F, QUERY_FOUR = 0x80, QUERY_TWO = 0x100, QUERY_STRING = 0x200, QUERY_NO_LOOKUP = 0x400,
    QUERY_NEEDS_IDS = 0x800,
};
constexpr int32_t N = QUERY_NEEDS_IDS;

// code says which query was asked; the other fields are the arguments that some queries need.
// offset_given is separate from offset because an offset of 0 is a valid question.
struct QueryKeywordValues {
    int32_t code;
    int32_t units;
    int32_t offset;
    int32_t offset_given;
    int32_t xy[2];
    VariableRecord* table_selection;
};
// The fixed target of the keyword table, cleared before each parse and copied to a local
// afterwards, like wk for the wait.
QueryKeywordValues qk;
int32_t xy_buffer[2];
KeywordArrayTarget xy_target = {xy_buffer, 2, 2, 0};

// The query word travels in the flags field of the descriptor next to KW_BIT, so both must fit in
// 16 bits without overlapping. All these rows share qk.code as their target.
#define QUERY(name, word) {name, TYPE_INT32, 1, static_cast<uint16_t>(KW_BIT | (word)), nullptr, &qk.code}
// VERSION contributes no bits, so a call without any query keyword also ends up as query 0 and
// returns the version structure.
KeywordDescriptor query_keywords[] = {
    QUERY("ACTIVE", 1),
    QUERY("CHILD", N | 3),
    QUERY("COLUMN_WIDTHS", N | 39),
    QUERY("DRAW_BUTTON_EVENTS", N | 18),
    QUERY("DRAW_EXPOSE_EVENTS", N | 19),
    QUERY("DRAW_MOTION_EVENTS", N | 20),
    QUERY("DRAW_VIEWPORT_EVENTS", N | 21),
    QUERY("DROPLIST_NUMBER", N | 30),
    QUERY("DROPLIST_SELECT", N | 31),
    QUERY("DYNAMIC_RESIZE", N | 34),
    QUERY("EVENT_FUNC", N | QUERY_STRING | 9),
    QUERY("EVENT_PRO", N | QUERY_STRING | 10),
    QUERY("GEOMETRY", N | 27),
    QUERY("KBRD_FOCUS_EVENTS", N | 44),
    QUERY("KIND_PAIR", N | QUERY_TWO | 29),
    QUERY("LIST_NUMBER", N | 22),
    QUERY("LIST_NUM_VISIBLE", N | 25),
    QUERY("LIST_SELECT", N | 23),
    QUERY("LIST_TOP", N | 24),
    QUERY("MANAGED", QUERY_NO_LOOKUP | 42),
    QUERY("MODAL", N | 43),
    QUERY("PARENT", N | 4),
    QUERY("REALIZED", N | 8),
    QUERY("ROW_HEIGHTS", N | 40),
    QUERY("SIBLING", N | 5),
    QUERY("SLIDER_MIN_MAX", N | QUERY_TWO | 26),
    QUERY("TABLE_ALL_EVENTS", N | 36),
    QUERY("TABLE_EDITABLE", N | 37),
    QUERY("TABLE_EDIT_CELL", N | QUERY_TWO | 41),
    QUERY("TABLE_SELECT", N | QUERY_FOUR | 35),
    QUERY("TABLE_VIEW", N | QUERY_TWO | 38),
    QUERY("TEXT_ALL_EVENTS", N | 12),
    QUERY("TEXT_EDITABLE", N | 13),
    QUERY("TEXT_NUMBER", N | 16),
    {"TEXT_OFFSET_TO_XY", TYPE_INT32, 1, 0, &qk.offset_given, &qk.offset},
    QUERY("TEXT_SELECT", N | QUERY_TWO | 17),
    QUERY("TEXT_TOP_LINE", N | 11),
    {"TEXT_XY_TO_OFFSET", TYPE_INT32, 1, KW_ARRAY, nullptr, &xy_target},
    QUERY("TLB_KILL_REQUEST_EVENTS", N | 33),
    QUERY("TRACKING_EVENTS", N | 28),
    QUERY("TYPE", N | 7),
    {"UNITS", TYPE_INT32, 1, 0, nullptr, &qk.units},
    QUERY("UPDATE", N | 32),
    {"USE_TABLE_SELECT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY, nullptr, &qk.table_selection},
    QUERY("VALID_ID", N | QUERY_NO_LOOKUP | 6),
    QUERY("VERSION", 0),
    QUERY("XMANAGER_BLOCK", 2),
    {nullptr, 0, 0, 0, nullptr, nullptr},
};
#undef QUERY

// Query 29: per kind, whether it has a value and whether it holds children.
const int32_t kind_pairs[WIDGET_KIND_COUNT][2] = {
    {0, 1}, {1, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 0},
};

// The margin and space of query 27 become units of the mean factor.
constexpr float GEOMETRY_MEAN_CONSTANT = 2.0f;

int32_t bit(const WidgetRecord*, uint32_t word, uint32_t mask) { return (word & mask) ? 1 : 0; }

// A widget has one event routine slot, holding either a function or a procedure. Asking for the
// other sort gives an empty string, so at most one of EVENT_FUNC and EVENT_PRO names a routine.
const char* routine_name(const WidgetRecord* w, bool function) {
    const ProcedureNameRecord* r = w->procedures[PROCEDURE_EVENT];
    if (r == nullptr || (r->is_function != 0) != function) return "";
    return r->name->text;
}

// One widget's answer of a one-, two- or four-value integer query.
void answer(int32_t number, WidgetRecord* w, const QueryKeywordValues& k, int32_t* out) {
    const WindowSystemOps& ops = window_system_ops;
    // Back-end operations may be absent; the fallback is then the same value that a widget of the
    // wrong kind gets.
    auto slot = [&](WidgetQueryOperation op, int32_t fallback) { return op ? op(w) : fallback; };
    switch (number) {
    case 3: out[0] = w->first_child ? w->first_child->id : 0; break;
    // A top-level hangs below the hidden root, whose id must not reach user code, so its parent is
    // given as 0.
    case 4: out[0] = is_top_level(w) ? 0 : w->parent->id; break;
    case 5: out[0] = w->next_sibling ? w->next_sibling->id : 0; break;
    case 7: out[0] = w->kind; break;
    case 8: out[0] = bit(w, w->state, WIDGET_REALISED); break;
    case 11: out[0] = w->kind == WIDGET_TEXT_KIND ? slot(ops.get_first_line, 0) : 0; break;
    case 12: case 36: out[0] = bit(w, w->creation, CREATION_ALL_EVENTS); break;
    case 13: case 37: out[0] = bit(w, w->creation, CREATION_EDITABLE); break;
    case 14:
        out[0] = (w->kind == WIDGET_TEXT_KIND && ops.offset_of_position) ? ops.offset_of_position(w, k.xy[0], k.xy[1]) : 0;
        break;
    case 15:
        out[0] = out[1] = 0;
        if (w->kind == WIDGET_TEXT_KIND && ops.position_of_offset) ops.position_of_offset(w, k.offset, &out[0], &out[1]);
        break;
    case 16: out[0] = w->kind == WIDGET_TEXT_KIND ? slot(ops.get_text_length, 0) : 0; break;
    case 17:
        out[0] = out[1] = 0;
        if (w->kind == WIDGET_TEXT_KIND && ops.get_text_selection) ops.get_text_selection(w, &out[0], &out[1]);
        else if (w->kind == WIDGET_TABLE_KIND && ops.table_editor_selection) ops.table_editor_selection(w, &out[0], &out[1]);
        break;
    case 18: out[0] = bit(w, w->creation, CREATION_DRAW_BUTTON); break;
    case 19: out[0] = bit(w, w->creation, CREATION_DRAW_EXPOSE); break;
    case 20: out[0] = bit(w, w->creation, CREATION_DRAW_MOTION); break;
    case 21: out[0] = bit(w, w->creation, CREATION_DRAW_VIEWPORT); break;
    // The list and droplist queries answer -1 for a widget of another kind, because 0 is a valid
    // index or count.
    case 22: out[0] = w->kind == WIDGET_LIST_KIND ? slot(ops.get_list_count, -1) : -1; break;
    case 23: out[0] = w->kind == WIDGET_LIST_KIND ? slot(ops.get_list_selection, -1) : -1; break;
    case 24: out[0] = w->kind == WIDGET_LIST_KIND ? slot(ops.get_list_top, -1) : -1; break;
    case 25: out[0] = w->kind == WIDGET_LIST_KIND ? slot(ops.get_list_visible_count, -1) : -1; break;
    case 26:
        out[0] = out[1] = 0;
        if (w->kind == WIDGET_SLIDER_KIND) {
            // Without a back-end operation the range comes from the widget record itself.
            if (ops.get_slider_range) ops.get_slider_range(w, &out[0], &out[1]);
            else out[0] = w->kind_part.minimum, out[1] = w->kind_part.maximum;
        }
        break;
    case 28: out[0] = bit(w, w->state, WIDGET_TRACKING_EVENTS); break;
    // The remainder keeps the index within the table.
    case 29: out[0] = kind_pairs[w->kind % WIDGET_KIND_COUNT][0]; out[1] = kind_pairs[w->kind % WIDGET_KIND_COUNT][1]; break;
    case 30: out[0] = w->kind == WIDGET_DROPDOWN_KIND ? slot(ops.get_dropdown_count, -1) : -1; break;
    case 31: out[0] = w->kind == WIDGET_DROPDOWN_KIND ? slot(ops.get_dropdown_selection, -1) : -1; break;
    case 32: out[0] = (w->state & WIDGET_NO_FINAL_PUMP) ? 0 : 1; break;
    case 33: out[0] = bit(w, w->state, WIDGET_CLOSE_EVENTS); break;
    case 34: out[0] = bit(w, w->state, WIDGET_FIT_VALUE); break;
    case 35:
        // Four times -1 is the answer for a widget that isn't a table; it is also what remains if
        // the back end has no such operation.
        out[0] = out[1] = out[2] = out[3] = -1;
        if (w->kind == WIDGET_TABLE_KIND && ops.table_selection) ops.table_selection(w, &out[0], &out[1], &out[2], &out[3]);
        break;
    case 38:
        out[0] = out[1] = 0;
        if (w->kind == WIDGET_TABLE_KIND && ops.table_view) ops.table_view(w, &out[0], &out[1]);
        break;
    case 41:
        out[0] = out[1] = -1;
        if (w->kind == WIDGET_TABLE_KIND && ops.table_edit_cell) ops.table_edit_cell(w, &out[0], &out[1]);
        break;
    case 43: out[0] = bit(w, w->creation, CREATION_MODAL); break;
    case 44: out[0] = bit(w, w->state, WIDGET_FOCUS_EVENTS); break;
    // The numbers answered by query_widget_builtin itself (0, 1, 2, 6, 9, 10, 27, 39, 40 and 42)
    // don't get this far. A new query keyword needs a case here or a branch there.
    default: raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "WIDGET_INFO: a query number outside the known ones");
    }
}

// The shape depends on the count: a scalar 0 for none, a scalar id for one, and an array for two
// or more. The state test wants bits 0x80 and 0x01 set and 0x40 clear, so 0x81 counts and 0xC1
// doesn't.
VariableRecord* managed_top_level_ids() {
    int32_t n = 0;
    for (WidgetRecord* top = widget_root.first_child; top; top = top->next_sibling)
        if ((top->state & 0xC1) == 0x81) ++n;
    if (n <= 1) {
        int32_t id = 0;
        for (WidgetRecord* top = widget_root.first_child; top; top = top->next_sibling)
            if ((top->state & 0xC1) == 0x81) id = top->id;
        return new_int32_temporary(id);
    }
    // n was counted with the same test as the loop below uses; the two must stay alike, or the
    // array would be overrun or left partly unfilled.
    VariableRecord* result = new_array_temporary(TYPE_INT32, 1, &n, false);
    auto* data = static_cast<int32_t*>(result->value.array.descriptor->data);
    int32_t i = 0;
    for (WidgetRecord* top = widget_root.first_child; top; top = top->next_sibling)
        if ((top->state & 0xC1) == 0x81) data[i++] = top->id;
    return result;
}

VariableRecord* version_structure() {
    StringDescriptor texts[3] = {{0, 0, nullptr}, {0, 0, nullptr}, {0, 0, nullptr}};
    VariableRecord* result = nullptr;
    StructureDefinition* d = define_structure("WIDGET_VERSION", version_fields);
    auto* data = static_cast<uint8_t*>(create_structure_variable(d, 0, nullptr, &result, 1));
    if (window_system_ops.toolkit_information) {
        window_system_ops.toolkit_information(texts);
    } else {
        static const char* const fallback[3] = {"Linux", "Oriel", "1.0"};
        // The descriptors point at literals and are marked as not owned, so the loop below copies
        // the text instead of giving the structure a pointer to constant memory.
        for (int32_t i = 0; i < 3; ++i) texts[i] = {static_cast<uint16_t>(std::strlen(fallback[i])), 0, const_cast<char*>(fallback[i])};
    }
    for (int32_t i = 0; i < 3; ++i) {
        // An owned text moves into the structure; a shared one is copied.
        StringDescriptor text = texts[i];
        if (!text.owned && text.length) string_own_copy(&text, 1);
        // The descriptor is copied as raw bytes, which passes ownership of the text to the
        // structure; the local one isn't freed.
        std::memcpy(data + d->tags[i].offset, &text, sizeof text);
    }
    return result;
}

}  // namespace

// Answers in order of special cases: queries without ids, validity and managed tests, geometry,
// table sizes, routine names, and last the integer queries through answer. A scalar id gives a
// scalar or one small vector; an array of ids gives one answer per id.
VariableRecord* query_widget_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    ensure_window_system_ops();
    std::memset(static_cast<void*>(&qk), 0, sizeof qk);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, query_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    QueryKeywordValues k = qk;
    // These two keywords carry arguments instead of a query word, so the code is set by hand and
    // replaces whatever the other keywords asked. The position form comes second and wins if both
    // are given.
    if (k.offset_given) k.code = N | QUERY_TWO | 15;
    if (xy_target.count_received == 2) {
        k.code = N | 14;
        k.xy[0] = xy_buffer[0];
        k.xy[1] = xy_buffer[1];
    }
    const int32_t number = k.code & QUERY_NUMBER;
    float xf, yf;
    unit_factors(k.units, nullptr, &xf, &yf);
    TemporaryGuard held;
    switch (number) {
    case 0: return version_structure();
    case 1: return new_int32_temporary(manager_activity_test(1));
    case 2: return new_int32_temporary(manager_activity_test(2));
    default: break;
    }
    // MANAGED has two meanings: without an id it lists the managed top-levels, and with ids it
    // tests each of them.
    if (number == 42 && count == 0) return managed_top_level_ids();
    if (count == 0) raise_error(MC_QUERY_NEEDS_ID, MSG_ERROR);
    int32_t* ids = nullptr;
    int32_t n = 0;
    read_ids(positional[0], held, &ids, &n);
    // The form of the argument decides the form of the answer, so an array of one id gives an
    // array, not a scalar.
    const bool array = is_array(positional[0]);
    auto** records = static_cast<WidgetRecord**>(held.scratch(n, sizeof(WidgetRecord*)));
    // Skipped for VALID_ID and MANAGED, whose purpose is to accept ids that may no longer exist.
    // For them the records stay unset and must not be read.
    if (!(k.code & QUERY_NO_LOOKUP)) widget_records_from_ids(ids, records, n, MC_INVALID_WIDGET_ID, nullptr);
    WindowSystemBracket bracket;
    if (number == 6 || number == 42) {
        VariableRecord* result = array ? new_array_temporary(TYPE_INT32, 1, &n, false) : new_int32_temporary(0);
        int32_t* out = array ? static_cast<int32_t*>(result->value.array.descriptor->data) : &result->value.int32_value;
        for (int32_t i = 0; i < n; ++i) {
            // Id 0 is answered without a lookup, so it counts as neither valid nor managed.
            WidgetRecord* w = ids[i] ? find_widget(static_cast<uint32_t>(ids[i])) : nullptr;
            out[i] = number == 6 ? (w != nullptr) : (w != nullptr && (w->state & WIDGET_MANAGED) ? 1 : 0);
        }
        return result;
    }
    if (number == 27) {
        StructureDefinition* d = define_structure("WIDGET_GEOMETRY", geometry_fields);
        VariableRecord* result = nullptr;
        const int32_t dims[1] = {n};
        auto* data = static_cast<float*>(create_structure_variable(d, array ? 1 : 0, array ? dims : nullptr, &result, 1));
        held.hold(result);
        for (int32_t i = 0; i < n; ++i) {
            float g[GEOMETRY_FIELD_COUNT];
            if (window_system_ops.geometry_query) window_system_ops.geometry_query(records[i], g);
            else geometry_query(records[i], g);
            // The first eight fields alternate between horizontal and vertical, so the parity of
            // the index picks the factor.
            for (int32_t j = 0; j < 8; ++j) g[j] /= (j % 2 == 0) ? xf : yf;
            g[GEOMETRY_X_PAD] /= xf;
            g[GEOMETRY_Y_PAD] /= yf;
            // Margin and space have no direction, so they are divided by the mean of both factors.
            // With factors 4 and 2 and a margin of 6 this gives 6 / 6 * 2 = 2, the same as 6 / 3.
            g[GEOMETRY_MARGIN] = g[GEOMETRY_MARGIN] / (xf + yf) * GEOMETRY_MEAN_CONSTANT;
            g[GEOMETRY_SPACE] = g[GEOMETRY_SPACE] / (xf + yf) * GEOMETRY_MEAN_CONSTANT;
            // Relies on each structure element being exactly GEOMETRY_FIELD_COUNT floats without
            // padding, as geometry_fields declares.
            std::memcpy(data + i * GEOMETRY_FIELD_COUNT, g, sizeof g);
        }
        return held.keep(result);
    }
    if (number == 39 || number == 40) {
        // Each table has its own number of columns and rows, so the answers for several widgets
        // wouldn't fit one regular array.
        if (n != 1) raise_error_var(MC_MUST_BE_SCALAR, positional[0], MSG_ERROR);
        WidgetRecord* w = records[0];
        if (w->kind != WIDGET_TABLE_KIND) return new_int32_temporary(0);
        // Only the selected columns or rows, when a selection is given.
        uint32_t flags = table_parameter_flags() & ~static_cast<uint32_t>(TABLE_SELECTION_GIVEN);
        // An undefined variable is treated like a missing keyword, and the sizes of the whole
        // table are returned.
        if (k.table_selection != nullptr && k.table_selection->type != TYPE_UNDEFINED) {
            TableSelection s{0, 0, 0, 0, 0};
            selection_from_value(w, k.table_selection, &s);
            set_scratch_table_selection(s);
            flags |= TABLE_SELECTION_GIVEN;
        }
        set_table_parameter_flags(flags);
        // The flags are shared state read by the table operations. Clearing them on leaving keeps
        // a selection given here from limiting a later operation.
        ScopeGuard forget([] { set_table_parameter_flags(0); });
        VariableRecord* sizes = held.fresh();
        if (number == 39 && window_system_ops.table_column_widths) window_system_ops.table_column_widths(w, sizes);
        if (number == 40 && window_system_ops.table_row_heights) window_system_ops.table_row_heights(w, sizes);
        // The back end had no operation or filled in nothing, and the answer is the same 0 as for
        // a widget that isn't a table.
        if (sizes->type == TYPE_UNDEFINED) return new_int32_temporary(0);
        // Converted before the division so that fractions survive: a width of 50 with a factor of
        // 20 becomes 2.5, not 2.
        VariableRecord* reals = held.convert(sizes, TYPE_FLOAT);
        ElementView view = element_view(reals, true);
        for (int32_t i = 0; i < view.count; ++i) view.at<float>(i) /= number == 39 ? xf : yf;
        VariableRecord* result = new_temporary();
        move_variable(reals, result, false);
        return result;
    }
    if (k.code & QUERY_STRING) {
        VariableRecord* result = nullptr;
        if (array) {
            result = held.hold(new_array_temporary(TYPE_STRING, 1, &n, true));
            auto* out = static_cast<StringDescriptor*>(result->value.array.descriptor->data);
            for (int32_t i = 0; i < n; ++i) {
                const char* text = routine_name(records[i], number == 9);
                out[i] = {static_cast<uint16_t>(std::strlen(text)), 0, const_cast<char*>(text)};
                // The descriptor first points at the name in the routine record; the copy gives
                // the array its own text. Empty strings need no storage and are left as they are.
                if (out[i].length) string_own_copy(&out[i], 1);
            }
            return held.keep(result);
        }
        return new_string_temporary(routine_name(records[0], number == 9));
    }
    // The number of values answer writes for one widget. It must agree with the case for that
    // number, because answer has no other limit on how far it writes.
    const int32_t per = (k.code & QUERY_FOUR) ? 4 : (k.code & QUERY_TWO) ? 2 : 1;
    VariableRecord* result;
    int32_t* out;
    if (per == 1 && !array) {
        result = held.hold(new_int32_temporary(0));
        out = &result->value.int32_value;
    } else {
        // The values of one widget lie together as the first dimension. TABLE_SELECT for three
        // widgets gives a 4 by 3 array, with the third widget starting at element 8. For a scalar
        // id only the first dimension is used.
        int32_t dims[2] = {per, n};
        result = per == 1 ? held.hold(new_array_temporary(TYPE_INT32, 1, &n, false))
                          : held.hold(new_array_temporary(TYPE_INT32, array ? 2 : 1, dims, false));
        out = static_cast<int32_t*>(result->value.array.descriptor->data);
    }
    for (int32_t i = 0; i < n; ++i) answer(number, records[i], k, out + i * per);
    return held.keep(result);
}
