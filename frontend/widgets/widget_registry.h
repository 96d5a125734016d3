// The widget registry and the notify links (declared with the records in
// widget_records.h); what tests and listings read of them.
#pragma once

#include <cstdint>

#include "core/runtime/numbered_table.h"
#include "frontend/widgets/widget_records.h"

constexpr int32_t WIDGET_REGISTRY_BUCKETS = 421;

// One link from a group leader (source) to a member (target).
struct NotifyLink {
    NotifyLink* link;
    uint16_t source;
    uint16_t target;
};

extern NumberedTable<WidgetRecord, &WidgetRecord::id, WIDGET_REGISTRY_BUCKETS> widget_registry;
extern uint8_t widget_ids_wrapped;
// In ascending order of target id; links of one target in creation order.
extern NotifyLink* notify_links;

// Sets the id counter (tests of the wrap).
void reset_widget_id_counter(uint16_t counter, uint8_t wrapped);
void print_notify_link_statistics();
void print_registry_statistics();
