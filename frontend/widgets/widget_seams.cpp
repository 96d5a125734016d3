// The widgets' part in the engine's walks, listings and statement cycle:
// the values the widgets hold take part in relocating code strings and in
// marking reachable heap variables, the information builtin lists the
// widget statistics, and the interactive level destroys the widgets marked
// for destruction.
//
// No widget exists yet, so each of these does nothing; the widget registry
// fills them in when it is built.
#include "core/runtime/heap.h"
#include "core/runtime/value_walker.h"
#include "core/session/information.h"
#include "core/vm/executor.h"
#include "frontend/widgets/widget_core.h"

void visit_widget_holders(ValueHolderVisitor, void*) {}

void visit_widget_values(uint32_t, HeapRefCallback) {}

void widget_statistics() {}

void destroy_marked_widgets() {}

int32_t events_pending() { return 0; }

void destroy_all_top_levels(int32_t) {}
