// A session with widget events on and a table realised in a base, for the
// table tests; every top-level is destroyed after each test.
#pragma once

#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_core.h"
#include "frontend/widgets/widget_records.h"
#include "tests/unit/support/engine_test_support.h"

class TableSessionTest : public engine_test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        saved_events = widget_events_enabled;
        widget_events_enabled = 1;
    }
    void TearDown() override {
        destroy_all_top_levels(1);
        widget_events_enabled = saved_events;
        SessionTest::TearDown();
    }
    // The table made by the creation line in a realised base b: the first
    // child of the newest top-level, or null when that is no table.
    WidgetRecord* realise_table(const char* creation) {
        run({"b = widget_base()", creation, "widget_control, b, /realize"});
        WidgetRecord* top = widget_root.first_child;
        while (top != nullptr && top->next_sibling != nullptr) top = top->next_sibling;
        table = top != nullptr ? top->first_child : nullptr;
        if (table == nullptr || table->kind != WIDGET_TABLE_KIND) return nullptr;
        grid = table_grid_window(table);
        return table;
    }
    int32_t saved_events = 0;
    WidgetRecord* table = nullptr;
    PlatformHandle grid = 0;
};
