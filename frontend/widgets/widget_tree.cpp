// The widget records and their tree, the per-top-level event queues, the
// attached user routines and the destruction of widgets.
#include <cstring>
#include <limits>

#include "core/runtime/memory.h"
#include "core/runtime/names_dictionaries.h"
#include "frontend/front_end.h"
#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "include/builtin_api.h"

// Builds the widget tree under a static root, queues events on the top-level that owns each
// widget, and takes subtrees apart again. Destruction normally enters through
// destroy_widget_through_back_end; destroy_widget then marks the subtree, drops its events,
// destroys the children, runs the kill-notify routine, frees the record and follows its notify
// links. Kill-notify routines are user code and can ask for further destructions in the middle of
// one, so a request for an ancestor of a widget being destroyed is deferred by id. Records come
// from shared pools and are reused, so pointers must be dropped before a record goes back.
WidgetRecord widget_root = {};
int32_t window_system_ops_installed = 0;
// 1 while a kill-notify routine runs, then back to its earlier value. An error that leaves the
// routine skips that restore, and destroy_marked_widgets uses the leftover value as its signal to
// clean up.
int32_t kill_notify_running = 0;
int32_t suppress_kill_notify = 0;
WidgetRecord* event_cursor_top_level = nullptr;
int32_t event_cursor_index = 0;
StringDescriptor default_font_name = {0, 0, nullptr};
int32_t widget_records_created = 0, widget_events_created = 0, procedure_names_created = 0;
ModalStack modal_stack = {nullptr, 0, 0};

RecordPool widget_record_pool = {nullptr};
RecordPool widget_event_pool = {nullptr};
RecordPool procedure_name_pool = {nullptr};

namespace {
constexpr int32_t WIDGET_RECORD_REFILL = 20;
constexpr int32_t WIDGET_EVENT_REFILL = 25;
constexpr int32_t PROCEDURE_NAME_REFILL = 20;
constexpr int32_t MODAL_STACK_STEP = 20;

void reset_event_cursors() {
    event_cursor_top_level = nullptr;
    event_cursor_index = 0;
}
}  // namespace

void install_window_system_ops() {
    window_system_ops = backend_window_system_ops;
    window_system_ops_installed = 1;
}

// ---------------------------------------------------------------------------
// Geometry fields
// ---------------------------------------------------------------------------

int16_t clamp_to_int16(int64_t value) {
    // Clamping keeps the sign and direction of large values: 40000 becomes 32767, where a plain
    // cast would typically give -25536.
    if (value > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (value < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(value);
}

void set_widget_position(WidgetRecord* w, int64_t x, int64_t y) {
    w->x = clamp_to_int16(x);
    w->y = clamp_to_int16(y);
}

void set_widget_extent(WidgetRecord* w, int64_t width, int64_t height) {
    w->width = clamp_to_int16(width);
    w->height = clamp_to_int16(height);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

WidgetRecord* create_widget_record(WidgetRecord* parent, PlatformHandle window, PlatformHandle outer_window,
                                   int32_t kind) {
    WindowSystemBracket bracket;
    auto* w = static_cast<WidgetRecord*>(pool_take(&widget_record_pool, WIDGET_RECORD_REFILL, sizeof(WidgetRecord),
                                                   &widget_records_created, "widget record", MSG_ERROR));
    std::memset(static_cast<void*>(w), 0, sizeof(WidgetRecord));
    w->kind = static_cast<uint16_t>(kind);
    w->window = window ? window : outer_window;
    w->outer_window = outer_window;
    w->requested_x = -1;
    w->requested_y = -1;
    w->kind_part.window_index = -1;
    w->kind_part.selection = -1;
    w->kind_part.retention = -1;
    // The id is taken before the record enters the tree, so a failure only has to return the
    // record to the pool.
    if (register_widget_id(w, 0) == nullptr) {
        // Every id is in use: the record goes back and the message stands.
        pool_give(&widget_record_pool, w);
        raise_error(MC_ERROR_TEXT, MSG_ERROR, "Every widget identifier is in use.");
    }
    w->parent = parent;
    // A child of the root is its own top-level, and deeper widgets inherit theirs from the parent.
    // Event functions reach the queue through this pointer without climbing the tree.
    w->top = parent == &widget_root ? w : parent->top;
    WidgetRecord** slot = &parent->first_child;
    while (*slot != nullptr) slot = &(*slot)->next_sibling;
    *slot = w;
    reset_event_cursors();
    return w;
}

void set_widget_title(WidgetRecord* w, const char* text, int32_t length) {
    if (w->title != nullptr) release_block(w->title, "widget title", MSG_ERROR);
    w->title = nullptr;
    w->title_length = 0;
    if (text == nullptr || length <= 0) return;
    // title_length has 16 bits, so a length of 65536 would be stored as 0 without this limit. The
    // old title is already released here, so text must not point into it.
    if (length > 0xfffe) length = 0xfffe;
    w->title = static_cast<char*>(allocate_block(length + 1, "widget title", MSG_ERROR));
    std::memcpy(w->title, text, static_cast<size_t>(length));
    w->title[length] = '\0';
    w->title_length = static_cast<uint16_t>(length);
}

// Allocates the block on first use, so merely calling this gives the widget a value block. Passing
// null to store_widget_value releases it again.
VariableRecord* widget_value_block(WidgetRecord* w) {
    if (w->kind_part.value == nullptr) {
        w->kind_part.value =
            static_cast<VariableRecord*>(allocate_block(sizeof(VariableRecord), "widget value", MSG_ERROR));
        std::memset(static_cast<void*>(w->kind_part.value), 0, sizeof(VariableRecord));
    }
    return w->kind_part.value;
}

void store_widget_value(WidgetRecord* w, VariableRecord* value, bool move) {
    if (value == nullptr) {
        if (w->kind_part.value != nullptr) {
            free_variable_value(w->kind_part.value);
            release_block(w->kind_part.value, "widget value", MSG_ERROR);
            w->kind_part.value = nullptr;
        }
        return;
    }
    VariableRecord* block = widget_value_block(w);
    // The old value is freed before the new one is read, so value must not be the widget's own
    // block.
    free_variable_value(block);
    std::memset(static_cast<void*>(block), 0, sizeof(VariableRecord));
    // A temporary gives up its value; a named variable keeps its own unless moved.
    move_variable(value, block, move);
    block->flags &= static_cast<uint8_t>(~(VAR_TEMPORARY | VAR_CONSTANT));
}

void remove_from_modal_stack(WidgetRecord* w) {
    if (modal_stack.count <= 0 || modal_stack.entries == nullptr) return;
    for (int32_t i = 0; i < modal_stack.count; ++i) {
        if (modal_stack.entries[i] != w) continue;
        for (int32_t j = i + 1; j < modal_stack.count; ++j) modal_stack.entries[j - 1] = modal_stack.entries[j];
        --modal_stack.count;
        return;
    }
}

// A top-level already on the stack keeps its position instead of moving to the end. The array
// grows from 0 to 20 to 40 entries, and the old one is released only after its contents are
// copied.
void push_modal(WidgetRecord* top_level) {
    for (int32_t i = 0; i < modal_stack.count; ++i)
        if (modal_stack.entries[i] == top_level) return;
    if (modal_stack.count >= modal_stack.capacity) {
        const int32_t capacity = modal_stack.capacity + MODAL_STACK_STEP;
        auto* entries = static_cast<WidgetRecord**>(
            allocate_block(capacity * static_cast<int32_t>(sizeof(WidgetRecord*)), "modal stack", MSG_ERROR));
        if (modal_stack.count > 0)
            std::memcpy(entries, modal_stack.entries, sizeof(WidgetRecord*) * static_cast<size_t>(modal_stack.count));
        if (modal_stack.entries != nullptr) release_block(modal_stack.entries, "modal stack", MSG_ERROR);
        modal_stack.entries = entries;
        modal_stack.capacity = capacity;
    }
    modal_stack.entries[modal_stack.count++] = top_level;
}

// Frees this one record and what it owns; children must already be gone, because nothing here
// walks them. With nested nonzero the caller has dropped the subtree's events beforehand. The
// record goes back to the pool last, since its fields are read until then.
void free_widget_record(WidgetRecord* w, int32_t nested) {
    for (ProcedureNameRecord*& record : w->procedures) {
        if (record != nullptr) pool_give(&procedure_name_pool, record);
        record = nullptr;
    }
    unregister_widget_id(w->id);
    WidgetRecord** slot = &w->parent->first_child;
    while (*slot != nullptr && *slot != w) slot = &(*slot)->next_sibling;
    if (*slot == w) *slot = w->next_sibling;
    if (nested == 0) drop_subtree_events(w);
    free_variable_value(&w->user_value);
    store_widget_value(w, nullptr, false);
    string_free(&w->kind_part.font_name, 1);
    set_widget_title(w, nullptr, 0);
    release_table_parts(w);
    remove_from_modal_stack(w);
    if (event_cursor_top_level == w) reset_event_cursors();
    pool_give(&widget_record_pool, w);
}

// Marks the whole subtree before any user code runs. A kill-notify routine that asks to destroy
// one of these widgets then finds it dying, and destroy_widget returns at once.
void mark_widget_subtree(WidgetRecord* w) {
    w->state |= WIDGET_DYING;
    for (WidgetRecord* child = w->first_child; child != nullptr; child = child->next_sibling)
        mark_widget_subtree(child);
}

// A widget counts as part of its own subtree. Once both share a top-level, a w that is that
// top-level contains other, so no climb is needed.
bool widget_in_subtree(const WidgetRecord* w, const WidgetRecord* other) {
    if (other == nullptr || w == nullptr || other->top != w->top) return false;
    if (w == w->top) return true;
    for (const WidgetRecord* r = other; r != nullptr && r != &widget_root; r = r->parent)
        if (r == w) return true;
    return false;
}

namespace {

// The destructions in progress (outermost first); a kill notification runs
// user code in the middle of one.
constexpr int32_t DESTRUCTION_NESTING = 64;
WidgetRecord* destructions_in_progress[DESTRUCTION_NESTING];
// Counts the entries of destructions_in_progress. A widget is on that stack only while its
// kill-notify routine runs, and not at all when 64 are already there.
int32_t destruction_depth = 0;
// Widgets whose destruction was asked for while a descendant's was in
// progress, by id; destroyed when the outermost destruction is done.
uint16_t deferred_destructions[DESTRUCTION_NESTING];
int32_t deferred_count = 0;

// Whether destroying w now would free records that a destruction in
// progress still works on (w is one of their ancestors).
bool holds_destruction_in_progress(const WidgetRecord* w) {
    // Climbs from each tracked widget, starting with the widget itself. If B lies under A and B's
    // kill-notify routine asks to destroy A, the climb from B reaches A and the request has to
    // wait.
    for (int32_t i = 0; i < destruction_depth; ++i)
        for (const WidgetRecord* r = destructions_in_progress[i]; r != nullptr && r != &widget_root; r = r->parent)
            if (r == w) return true;
    return false;
}

// Defers the destruction of w when it must wait; true when it was deferred.
bool defer_destruction(WidgetRecord* w) {
    if (!holds_destruction_in_progress(w)) return false;
    if (!(w->state & WIDGET_DESTROY_DEFERRED) && deferred_count < DESTRUCTION_NESTING) {
        w->state |= WIDGET_DESTROY_DEFERRED;
        deferred_destructions[deferred_count++] = w->id;
    }
    return true;
}

}  // namespace

void run_deferred_destructions() {
    while (deferred_count > 0 && destruction_depth == 0) {
        // The entry is taken off before the destruction starts, because that destruction can call
        // this function again. The last request runs first: with 7 and then 9 deferred, 9 goes
        // first. Its id may no longer resolve by then, hence the null test.
        WidgetRecord* w = find_widget(deferred_destructions[--deferred_count]);
        if (w == nullptr || (w->state & WIDGET_DYING)) continue;
        w->state &= ~static_cast<uint32_t>(WIDGET_DESTROY_DEFERRED);
        destroy_widget_through_back_end(w);
    }
}

void destroy_widget(WidgetRecord* w, int32_t nested) {
    WindowSystemBracket bracket;
    if (nested == 0) {
        if (w->state & WIDGET_DYING) return;
        // Deferral is decided before marking, so a deferred widget stays live until its turn.
        // Events are dropped before any kill-notify routine runs, while every widget they name
        // still exists.
        if (defer_destruction(w)) return;
        mark_widget_subtree(w);
        drop_subtree_events(w);
    }
    w->state &= ~static_cast<uint32_t>(WIDGET_MANAGED | WIDGET_MANAGER_MARK);
    reset_event_cursors();
    for (WidgetRecord* child = w->first_child; child != nullptr;) {
        // The child is freed by the call, so its sibling is read first. That sibling stays valid
        // during the child's kill-notify routine because it is marked dying, and requests to
        // destroy it return early.
        WidgetRecord* next = child->next_sibling;
        destroy_widget(child, 1);
        child = next;
    }
    // By now the children are gone, but the widget is still registered and linked, so its routine
    // can look up the id it receives.
    if (!suppress_kill_notify && w->procedures[PROCEDURE_KILL_NOTIFY] != nullptr) {
        const int32_t saved = kill_notify_running;
        kill_notify_running = 1;
        VariableRecord* id = new_int32_temporary(w->id);
        id->flags |= VAR_CONSTANT;
        TemporaryGuard held;
        held.hold(id);
        // Remembered because a destruction that found the stack full pushed nothing and must not
        // pop an entry belonging to another.
        const bool tracked = destruction_depth < DESTRUCTION_NESTING;
        if (tracked) destructions_in_progress[destruction_depth++] = w;
        // An error in the routine leaves the destruction to
        // destroy_marked_widgets; the record stays tracked no longer.
        ScopeGuard untrack([&] {
            if (tracked) --destruction_depth;
        });
        call_widget_procedure(w->procedures[PROCEDURE_KILL_NOTIFY], 1, &id);
        // Deliberately outside the scope guard: when an error leaves the routine this line is
        // skipped, and the flag stays 1 for destroy_marked_widgets.
        kill_notify_running = saved;
    }
    // Copied now because free_widget_record returns the record to the pool and the link removal
    // still needs both values.
    const uint16_t id = w->id;
    const uint32_t link_bits = w->state & (WIDGET_LINK_SOURCE | WIDGET_LINK_TARGET);
    free_widget_record(w, nested);
    if (link_bits) remove_notify_links(id, link_bits);
    if (nested == 0) run_deferred_destructions();
}

// Checks for deferral before the back end is asked to destroy any windows; the same test inside
// destroy_widget would come after that for a widget that must wait.
void destroy_widget_through_back_end(WidgetRecord* w) {
    if (!(w->state & WIDGET_DYING) && defer_destruction(w)) return;
    if (window_system_ops.destroy_widget_windows) window_system_ops.destroy_widget_windows(w);
    else destroy_widget(w, 0);
}

void realise_through_back_end(WidgetRecord* w) {
    if (window_system_ops.realise_widget) window_system_ops.realise_widget(w);
}

void destroy_all_top_levels(int32_t quietly) {
    ensure_window_system_ops();
    const int32_t saved = suppress_kill_notify;
    suppress_kill_notify = quietly;
    ScopeGuard restore([&] { suppress_kill_notify = saved; });
    for (;;) {
        // Each round starts again at the root, because destroying one top-level can take others
        // with it. Dying and deferred ones are skipped, or the loop would pick the same widget
        // forever.
        WidgetRecord* top = widget_root.first_child;
        while (top != nullptr && (top->state & (WIDGET_DYING | WIDGET_DESTROY_DEFERRED))) top = top->next_sibling;
        if (top == nullptr) break;
        destroy_widget_through_back_end(top);
    }
}

// ---------------------------------------------------------------------------
// User routines
// ---------------------------------------------------------------------------

void set_procedure_name(WidgetRecord* w, const char* name, int32_t length, int32_t is_function, int32_t slot) {
    ProcedureNameRecord*& record = w->procedures[slot];
    if (name == nullptr || length <= 0) {
        if (record != nullptr) pool_give(&procedure_name_pool, record);
        record = nullptr;
        return;
    }
    // Refuses a name such as a::b. The check and the interning come before the slot's record is
    // touched, so after an error the previous routine stays attached.
    for (int32_t i = 0; i + 1 < length; ++i)
        if (name[i] == ':' && name[i + 1] == ':') raise_error(MC_METHOD_SEPARATOR_IN_NAME, MSG_ERROR, name);
    Symbol* symbol = intern_name(name, length, INTERN_FOLD, MSG_ERROR);
    if (record == nullptr)
        record = static_cast<ProcedureNameRecord*>(pool_take(&procedure_name_pool, PROCEDURE_NAME_REFILL,
                                                              sizeof(ProcedureNameRecord), &procedure_names_created,
                                                              "procedure name", MSG_ERROR));
    record->is_function = is_function ? 1 : 0;
    record->name = symbol;
    record->unused = nullptr;
}

VariableRecord* call_widget_procedure(ProcedureNameRecord* record, int32_t argc, VariableRecord** argv) {
    CallRecord call = {};
    call.is_function = record->is_function;
    call.argument_count = static_cast<uint8_t>(argc);
    call.name = record->name;
    call.arguments = argv;
    call.keywords = nullptr;
    // User code runs outside the window-system bracket, and the guard enters it again even when
    // the routine raises an error. The caller is therefore expected to hold the bracket.
    window_system_bracket_leave();
    ScopeGuard reenter([] { window_system_bracket_enter(); });
    call_user_routine(&call);
    return record->is_function ? call.result : nullptr;
}

// ---------------------------------------------------------------------------
// Event queues
// ---------------------------------------------------------------------------

namespace {

// Events whose image holds an owned string field: text-field insertions of
// text and refused table entries.
int32_t owned_string_offset(const WidgetEvent* event) {
    // A value-set event uses its image as a variable rather than as event fields, so it is turned
    // away before any bytes are read as a type. -1 means no owned string.
    if (event->special_kind != EVENT_ORDINARY || event->widget == nullptr) return -1;
    const int16_t type = event_get_i16(event, EVENT_AT_TYPE);
    if (event->widget->kind == WIDGET_TEXT_KIND && type == TEXT_EVENT_STR) return EVENT_AT_TEXT_STR;
    if (event->widget->kind == WIDGET_TABLE_KIND && type == TABLE_EVENT_INVALID_ENTRY) return EVENT_AT_TABLE_STR;
    return -1;
}

void release_event_contents(WidgetEvent* event) {
    // Events never outlive their widgets: a widget's events are dropped
    // before its record is freed.
    if (event->widget != nullptr && event->widget->newest_event == event) event->widget->newest_event = nullptr;
    if (event->special_kind == EVENT_VALUE_SET) {
        free_variable_value(&event->image.value);
        return;
    }
    const int32_t at = owned_string_offset(event);
    if (at >= 0) {
        StringDescriptor text;
        std::memcpy(&text, event->image.bytes + at, sizeof text);
        string_free(&text, 1);
        std::memset(event->image.bytes + at, 0, sizeof text);
    }
}

}  // namespace

void event_put_i16(WidgetEvent* event, int32_t offset, int16_t value) {
    std::memcpy(event->image.bytes + offset, &value, sizeof value);
}
void event_put_i32(WidgetEvent* event, int32_t offset, int32_t value) {
    std::memcpy(event->image.bytes + offset, &value, sizeof value);
}
void event_put_byte(WidgetEvent* event, int32_t offset, uint8_t value) { event->image.bytes[offset] = value; }
int16_t event_get_i16(const WidgetEvent* event, int32_t offset) {
    int16_t value;
    std::memcpy(&value, event->image.bytes + offset, sizeof value);
    return value;
}
int32_t event_get_i32(const WidgetEvent* event, int32_t offset) {
    int32_t value;
    std::memcpy(&value, event->image.bytes + offset, sizeof value);
    return value;
}
// Frees the string already in the field, so the field must hold a valid descriptor or zeros;
// take_event_record provides the zeros. Null text or a length of 0 or less leaves an empty
// descriptor.
void event_put_string(WidgetEvent* event, int32_t offset, const char* text, int32_t length) {
    StringDescriptor old;
    std::memcpy(&old, event->image.bytes + offset, sizeof old);
    string_free(&old, 1);
    StringDescriptor copy = {0, 0, nullptr};
    if (text != nullptr && length > 0) {
        if (length > 0xfffe) length = 0xfffe;
        copy.length = static_cast<uint16_t>(length);
        copy.owned = 1;   // marks the text as one to copy: the event owns its copy
        copy.text = const_cast<char*>(text);
        string_own_copy(&copy, 1);
    }
    std::memcpy(event->image.bytes + offset, &copy, sizeof copy);
}

WidgetEvent* take_event_record() {
    auto* event = static_cast<WidgetEvent*>(pool_take(&widget_event_pool, WIDGET_EVENT_REFILL, sizeof(WidgetEvent),
                                                      &widget_events_created, "widget event", MSG_ERROR));
    std::memset(static_cast<void*>(event), 0, sizeof(WidgetEvent));
    return event;
}

// The top-level's newest_event doubles as the tail of the queue, which makes appending quick; when
// it is null on a queue with events, the tail is found by walking. For other widgets the field is
// just their own latest event.
void append_widget_event(WidgetRecord* w, WidgetEvent* event) {
    WidgetRecord* top = w->top;
    event->widget = w;
    event->next = nullptr;
    if (top->queue_head == nullptr) top->queue_head = event;
    else if (top->newest_event != nullptr) top->newest_event->next = event;
    else {
        WidgetEvent* tail = top->queue_head;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = event;
    }
    top->newest_event = event;
    w->newest_event = event;
}

WidgetEvent* new_widget_event(WidgetRecord* w) {
    event_state_word |= EVENT_STATE_WIDGET_EVENT;
    WidgetEvent* event = take_event_record();
    append_widget_event(w, event);
    return event;
}

// Keeps one event per widget and special kind: a match is returned where it stands in the queue,
// with its old contents still in it.
WidgetEvent* find_or_new_widget_event(WidgetRecord* w, int32_t special_kind) {
    for (WidgetEvent* event = w->top->queue_head; event != nullptr; event = event->next) {
        if (event->widget == w && event->special_kind == special_kind) {
            event_state_word |= EVENT_STATE_WIDGET_EVENT;
            return event;
        }
    }
    WidgetEvent* event = new_widget_event(w);
    event->special_kind = special_kind;
    return event;
}

// A null previous means the head of the queue. If the removed event was the tail, previous becomes
// the tail. Null comes back both for no event and for a released one; otherwise the caller owns
// the event.
WidgetEvent* unlink_widget_event(WidgetRecord* top, WidgetEvent* previous, int32_t release) {
    WidgetEvent* event = previous ? previous->next : top->queue_head;
    if (event == nullptr) return nullptr;
    if (previous) previous->next = event->next;
    else top->queue_head = event->next;
    if (top->newest_event == event) top->newest_event = previous;
    event->next = nullptr;
    if (release) {
        release_event_records(event, event);
        return nullptr;
    }
    return event;
}

// Releases first through last inclusive, or to the end of the chain when last is null. The events
// must already be off their queue, since no queue pointers are changed here.
void release_event_records(WidgetEvent* first, WidgetEvent* last) {
    WidgetEvent* event = first;
    while (event != nullptr) {
        WidgetEvent* next = event == last ? nullptr : event->next;
        release_event_contents(event);
        pool_give(&widget_event_pool, event);
        event = next;
    }
}

void drop_subtree_events(WidgetRecord* w) {
    WidgetRecord* top = w->top;
    if (top == nullptr) return;
    WidgetEvent* previous = nullptr;
    for (WidgetEvent* event = top->queue_head; event != nullptr;) {
        WidgetEvent* next = event->next;
        // For a top-level the whole queue goes, including events that name no widget, which
        // widget_in_subtree would reject. previous advances only past events that stay, so it ends
        // up as the new tail.
        if (w == top || widget_in_subtree(w, event->widget)) {
            if (event->widget != nullptr) event->widget->newest_event = nullptr;
            if (previous) previous->next = next;
            else top->queue_head = next;
            release_event_records(event, event);
        } else {
            previous = event;
        }
        event = next;
    }
    // The queue's tail is the last event left.
    top->newest_event = previous;
}

// Only checks that the argument is a usable non-string scalar and converts it. Whether the number
// names a widget is left to the lookup, which uses the low 16 bits.
int32_t widget_id_argument(VariableRecord* v) {
    require_usable(v);
    if (is_array(v)) raise_error_var(MC_MUST_BE_SCALAR, v, MSG_ERROR);
    if (v->type == TYPE_STRING) raise_error_var(MC_STRING_REFUSED, v, MSG_ERROR);
    return scalar_as_int32(v);
}
