// The widget registry (ids to records), the notify links that take member
// top-levels along with their group leader, and the housekeeping of the
// registry: finishing interrupted destructions and the statistics listing.
#include <cstring>

#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/numbered_table.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/widgets/widget_registry.h"
#include "include/builtin_api.h"

// Maps 16-bit ids to widget records through a chained hash table and keeps a linked list of id
// pairs, the notify links. register_widget_id both hands out new ids and looks up existing ones.
// Links hold ids rather than pointers, so a link may outlive its widgets and each id is resolved
// again before a record is touched. After an interrupted destruction, destroy_marked_widgets frees
// the marked subtrees, then prunes links, then runs the deferred destructions.
NumberedTable<WidgetRecord, &WidgetRecord::id, WIDGET_REGISTRY_BUCKETS> widget_registry = {};
uint8_t widget_ids_wrapped = 0;
NotifyLink* notify_links = nullptr;
RecordPool notify_link_pool = {nullptr};
int32_t notify_links_created = 0;

extern RecordPool widget_record_pool, widget_event_pool, procedure_name_pool;

namespace {
constexpr int32_t STATISTICS_LINE = OUT_PAGED | OUT_END_LINE;
constexpr int32_t NOTIFY_LINK_REFILL = 20;
// After the counter wraps, ids start again from here.
constexpr uint16_t WIDGET_ID_RESTART = 2;

// The next free id, or 0 when every id is in use.
uint16_t next_widget_id() {
    // At most one pass over the whole id space: with every id taken the
    // allocator gives up instead of looping.
    for (int32_t tries = 0; tries <= 0xffff; ++tries) {
        // A counter of 0xffff plus one is cut to 16 bits and gives 0, which register_widget_id
        // reads as a request for a new id. The search then goes on from 2, with lookups switched
        // on.
        uint16_t candidate = static_cast<uint16_t>(widget_registry.counter + 1);
        if (candidate == 0) {
            widget_ids_wrapped = 1;
            candidate = WIDGET_ID_RESTART;
        }
        widget_registry.counter = candidate;
        if (!widget_ids_wrapped || widget_registry.find(candidate) == nullptr) return candidate;
    }
    return 0;
}

int32_t free_records(const RecordPool& pool) {
    int32_t n = 0;
    for (void* r = pool.free_list; r != nullptr; r = *static_cast<void**>(r)) ++n;
    return n;
}
}  // namespace

// Pass a nonzero wrapped when ids above counter may be registered, because with zero the allocator
// hands them out without a lookup. After (0xfffe, 0) the next id is 0xffff.
void reset_widget_id_counter(uint16_t counter, uint8_t wrapped) {
    widget_registry.counter = counter;
    widget_ids_wrapped = wrapped;
}

// A nonzero low half of id makes this a pure lookup that ignores w; zero gives w a fresh id and
// registers it. With a null w nothing is created, and an id of 0 yields null.
WidgetRecord* register_widget_id(WidgetRecord* w, uint32_t id) {
    const uint16_t key = static_cast<uint16_t>(id & 0xffff);
    if (key != 0) return widget_registry.find(key);
    if (w == nullptr) return nullptr;
    const uint16_t fresh = next_widget_id();
    if (fresh == 0) return nullptr;
    // The table is keyed by the record's own id field, so the id must be in place before the
    // insertion.
    w->id = fresh;
    widget_registry.insert(w);
    return w;
}

void unregister_widget_id(uint32_t id) {
    if (!widget_registry.remove(static_cast<uint16_t>(id & 0xffff)))
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "widget registry: removing an identifier that is not registered");
}

// Stops at the first id that names no widget. With code 0 and ids 5, 8, 7 of which only 8 is
// unregistered, records gets the widget for 5 and a null, its third slot stays untouched, output
// receives 8 and the result is 0.
int32_t widget_records_from_ids(const int32_t* ids, WidgetRecord** records, int32_t count, int32_t code,
                                VariableRecord* output) {
    int32_t missing = 0;
    bool found_all = true;
    for (int32_t i = 0; i < count; ++i) {
        WidgetRecord* w = ids[i] == 0 ? nullptr : register_widget_id(nullptr, static_cast<uint32_t>(ids[i]));
        if (records) records[i] = w;
        if (w == nullptr) {
            missing = ids[i];
            found_all = false;
            if (code != 0) raise_message_dynamic(code, MSG_ERROR, missing);
            break;
        }
    }
    if (output != nullptr) set_scalar(output, TYPE_INT32, &missing);
    return found_all ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Notify links
// ---------------------------------------------------------------------------

void add_notify_link(WidgetRecord* source, WidgetRecord* target) {
    if (source == target) return;
    // slot addresses the pointer that leads to the current link, so inserting at the head needs no
    // special case. A new link for target 5 in a list of 3, 5, 9 lands just before the 9.
    NotifyLink** slot = &notify_links;
    for (NotifyLink* link = notify_links; link != nullptr; link = link->link)
        if (link->source == source->id && link->target == target->id) return;
    while (*slot != nullptr && (*slot)->target <= target->id) slot = &(*slot)->link;
    auto* link = static_cast<NotifyLink*>(pool_take(&notify_link_pool, NOTIFY_LINK_REFILL, sizeof(NotifyLink),
                                                    &notify_links_created, "notify link", MSG_ERROR));
    link->source = source->id;
    link->target = target->id;
    link->link = *slot;
    *slot = link;
    // The bits say that links may exist, so that other widgets can skip the list. The removal
    // functions here leave them set.
    source->state |= WIDGET_LINK_SOURCE;
    target->state |= WIDGET_LINK_TARGET;
}

// destroy_widget calls this with values saved from a record it has already freed. Links to the
// widget are just dropped, while links from it destroy their targets.
void remove_notify_links(uint16_t id, uint32_t link_bits) {
    if (link_bits & WIDGET_LINK_TARGET) {
        for (NotifyLink** slot = &notify_links; *slot != nullptr;) {
            if ((*slot)->target == id) {
                NotifyLink* gone = *slot;
                *slot = gone->link;
                pool_give(&notify_link_pool, gone);
            } else {
                slot = &(*slot)->link;
            }
        }
    }
    if (!(link_bits & WIDGET_LINK_SOURCE)) return;
    // Destroying a target can run this function again and return links to the pool, including the
    // one slot points into, so the scan restarts after each destruction. The link just followed is
    // already unlinked by then.
    for (bool again = true; again;) {
        again = false;
        for (NotifyLink** slot = &notify_links; *slot != nullptr;) {
            if ((*slot)->source != id) {
                slot = &(*slot)->link;
                continue;
            }
            NotifyLink* gone = *slot;
            const uint16_t target_id = gone->target;
            *slot = gone->link;
            pool_give(&notify_link_pool, gone);
            WidgetRecord* target = register_widget_id(nullptr, target_id);
            if (target != nullptr && !(target->state & WIDGET_DYING)) {
                destroy_widget_through_back_end(target);
                again = true;   // the list may have changed: scan from its head
                break;
            }
        }
    }
}

// Passes flag on for targets that are live, mapped top-levels and skips the rest. Without a
// back-end operation nothing happens.
void notify_link_targets(WidgetRecord* source, int32_t flag) {
    if (!(source->state & WIDGET_LINK_SOURCE)) return;
    const uint16_t source_id = source->id;
    for (NotifyLink* link = notify_links; link != nullptr; link = link->link) {
        if (link->source != source_id) continue;
        WidgetRecord* target = register_widget_id(nullptr, link->target);
        if (target == nullptr || !is_top_level(target)) continue;
        if (!(target->state & WIDGET_MAPPED) || (target->state & WIDGET_DYING)) continue;
        if (window_system_ops.iconify_top_level) window_system_ops.iconify_top_level(target, flag);
    }
}

// A link goes only when both of its ends are missing or dying. After a removal slot stays put,
// since it already leads to the following link.
void prune_notify_links() {
    auto gone = [](uint16_t id) {
        WidgetRecord* w = register_widget_id(nullptr, id);
        return w == nullptr || (w->state & WIDGET_DYING);
    };
    for (NotifyLink** slot = &notify_links; *slot != nullptr;) {
        if (gone((*slot)->source) && gone((*slot)->target)) {
            NotifyLink* link = *slot;
            *slot = link->link;
            pool_give(&notify_link_pool, link);
        } else {
            slot = &(*slot)->link;
        }
    }
}

// ---------------------------------------------------------------------------
// Housekeeping
// ---------------------------------------------------------------------------

void destroy_widget_subtree(WidgetRecord* w, int32_t nested) {
    // The subtree's events go first, while every record they name still lives.
    if (nested == 0) drop_subtree_events(w);
    // next is read first because the recursive call unlinks the child and returns its record to
    // the pool. Unlike destroy_widget, this path calls no kill-notify routine.
    for (WidgetRecord* child = w->first_child; child != nullptr;) {
        WidgetRecord* next = child->next_sibling;
        destroy_widget_subtree(child, 1);
        child = next;
    }
    free_widget_record(w, nested);
}

// destroy_widget restores kill_notify_running only when the user routine returns normally, so a
// value still set here is taken to mean that an error cut a destruction short.
void destroy_marked_widgets() {
    if (!kill_notify_running) return;
    kill_notify_running = 0;
    for (int32_t b = 0; b < WIDGET_REGISTRY_BUCKETS; ++b) {
        for (WidgetRecord* w = widget_registry.buckets[b]; w != nullptr;) {
            // Picks the topmost widget of each marked subtree, whose descendants are then freed
            // along with it.
            if ((w->state & WIDGET_DYING) && !(w->parent->state & WIDGET_DYING)) {
                destroy_widget_subtree(w, 0);
                // The freed subtree may have had records in this same chain, so the bucket is read
                // again from its head.
                w = widget_registry.buckets[b];
            } else {
                w = w->next;
            }
        }
    }
    prune_notify_links();
    run_deferred_destructions();
}

void print_notify_link_statistics() {
    print_formatted(STATISTICS_LINE, "Notify links:");
    int32_t n = 0;
    for (NotifyLink* link = notify_links; link != nullptr; link = link->link) ++n;
    print_formatted(STATISTICS_LINE, "    Links: %d", n);
    for (NotifyLink* link = notify_links; link != nullptr && !output_cancelled(); link = link->link)
        print_formatted(STATISTICS_LINE, "        %d -> %d", link->source, link->target);
    print_formatted(STATISTICS_LINE, "    Free link records: %d", free_records(notify_link_pool));
}

void print_registry_statistics() {
    print_formatted(STATISTICS_LINE, "Widget registry:");
    const ChainStatistics s = widget_registry.statistics();
    print_formatted(STATISTICS_LINE, "    Registered widgets: %d", s.entries);
    print_formatted(STATISTICS_LINE, "    Shortest chain: %d, longest chain: %d", s.shortest, s.longest);
    print_formatted(STATISTICS_LINE, "    Empty buckets: %d (%.1f%%)", s.empty,
                    100.0 * s.empty / WIDGET_REGISTRY_BUCKETS);
    // Averages over occupied buckets: 30 widgets in 21 of them give 1.42857. One entry implies an
    // occupied bucket, so the divisor is not zero.
    if (s.entries != 0)
        print_formatted(STATISTICS_LINE, "    Average chain length: %g",
                        static_cast<double>(s.entries) / (WIDGET_REGISTRY_BUCKETS - s.empty));
    print_formatted(STATISTICS_LINE, "Chain lengths:");
    widget_registry.for_each_length_run([](int32_t first, int32_t last, int32_t length) {
        if (output_cancelled()) return false;
        if (first == last) print_formatted(STATISTICS_LINE, "    Bucket %d: %d", first, length);
        else print_formatted(STATISTICS_LINE, "    Buckets %d-%d: %d", first, last, length);
        return true;
    });
}

namespace {

const char* const kind_names[WIDGET_KIND_COUNT] = {"BASE", "BUTTON", "SLIDER", "TEXT", "DRAW",
                                                   "LABEL", "LIST", "STUB", "DROPLIST", "TABLE"};

// One line per widget, children indented under their parents.
void list_widget_tree(const WidgetRecord* w, int32_t depth) {
    for (; w != nullptr && !output_cancelled(); w = w->next_sibling) {
        const ProcedureNameRecord* routine = w->procedures[PROCEDURE_EVENT];
        // The empty string padded to 4 + 2 * depth columns forms the indent: 4 spaces for a
        // top-level, 8 for a grandchild.
        print_formatted(STATISTICS_LINE, "%*s%-6d %-8s%s%s%s%s%s", 4 + 2 * depth, "", static_cast<int>(w->id),
                        w->kind < WIDGET_KIND_COUNT ? kind_names[w->kind] : "?",
                        (w->state & WIDGET_REALISED) ? " realised" : "",
                        is_top_level(w) && !(w->state & WIDGET_MAPPED) ? " unmapped" : "",
                        (w->state & WIDGET_DYING) ? " dying" : "", routine ? " event: " : "",
                        routine ? routine->name->text : "");
        list_widget_tree(w->first_child, depth + 1);
    }
}

}  // namespace

void print_widget_statistics() {
    ensure_window_system_ops();
    WindowSystemBracket bracket;
    if (default_font_name.length == 0) print_formatted(STATISTICS_LINE, "Default font: (system default)");
    else print_formatted(STATISTICS_LINE, "Default font: %s", default_font_name.text);
    print_formatted(STATISTICS_LINE, "Widget records: %d free, %d made", free_records(widget_record_pool),
                    widget_records_created);
    print_formatted(STATISTICS_LINE, "Event records: %d free, %d made", free_records(widget_event_pool),
                    widget_events_created);
    print_formatted(STATISTICS_LINE, "Procedure-name records: %d free, %d made", free_records(procedure_name_pool),
                    procedure_names_created);
    print_formatted(STATISTICS_LINE, "Widgets:");
    if (widget_root.first_child == nullptr) print_formatted(STATISTICS_LINE, "    (none)");
    list_widget_tree(widget_root.first_child, 0);
    print_notify_link_statistics();
    print_registry_statistics();
}
