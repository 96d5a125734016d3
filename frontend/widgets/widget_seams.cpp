// The widgets' part in the engine's walks, listings and statement cycle:
// the values the widgets hold take part in relocating code strings and in
// marking reachable heap variables, and the information builtin lists the
// widget statistics. (destroy_marked_widgets, which the interactive level
// calls after an error, lives with the registry.)
#include "core/runtime/heap.h"
#include "core/runtime/value_walker.h"
#include "core/session/information.h"
#include "core/vm/executor.h"
#include "frontend/widgets/widget_core.h"
#include "frontend/widgets/widget_registry.h"

// The object reference of an object-graphics drawing area, visited as a
// heap reference.
VariableRecord object_reference_holder = {TYPE_OBJECT, 0, {}, {}};

namespace {
// The structures of value-set events waiting in a top-level's queue.
template <typename Visit> void for_each_queued_value(WidgetRecord* w, Visit visit) {
    if (!is_top_level(w)) return;
    for (WidgetEvent* e = w->queue_head; e != nullptr; e = e->next)
        if (e->special_kind == EVENT_VALUE_SET && e->image.value.type != TYPE_UNDEFINED) visit(&e->image.value);
}
// The values a table keeps besides its user value: the cells' value, the
// formats, the labels and the per-cell arrays. They may hold strings of
// code blocks and, in pointer and object cells, heap references.
template <typename Visit> void for_each_table_value(WidgetRecord* w, Visit visit) {
    if (w->kind != WIDGET_TABLE_KIND) return;
    const WidgetKindPart& k = w->kind_part;
    for (VariableRecord* v : {k.table_data.value, k.table_data.formats, k.cell_alignment, k.column_labels,
                              k.row_labels, k.column_widths, k.row_heights})
        if (v != nullptr && v->type != TYPE_UNDEFINED) visit(v);
}
}  // namespace

void visit_widget_holders(ValueHolderVisitor visitor, void* user) {
    widget_registry.for_each([&](WidgetRecord* w) {
        if (w->user_value.type != TYPE_UNDEFINED) visitor(&w->user_value, nullptr, user);
        if (w->kind_part.value != nullptr && w->kind_part.value->type != TYPE_UNDEFINED)
            visitor(w->kind_part.value, nullptr, user);
        for_each_queued_value(w, [&](VariableRecord* v) { visitor(v, nullptr, user); });
        for_each_table_value(w, [&](VariableRecord* v) { visitor(v, nullptr, user); });
    });
}

void visit_widget_values(uint32_t mask, HeapRefCallback callback) {
    widget_registry.for_each([&](WidgetRecord* w) {
        object_reference_holder.value.heap_id =
            w->kind == WIDGET_DRAWING_KIND ? w->kind_part.graphics_object : 0;
        if (object_reference_holder.value.heap_id != 0 && (mask & 0x4))
            walk_heap_refs(mask, &object_reference_holder, callback);
        walk_heap_refs(mask, &w->user_value, callback);
        if (w->kind_part.value != nullptr) walk_heap_refs(mask, w->kind_part.value, callback);
        for_each_queued_value(w, [&](VariableRecord* v) { walk_heap_refs(mask, v, callback); });
        for_each_table_value(w, [&](VariableRecord* v) { walk_heap_refs(mask, v, callback); });
    });
    object_reference_holder.value.heap_id = 0;
}

void widget_statistics() { print_widget_statistics(); }
