// The widgets' native back end on the headless window system: a base with
// every kind of control realised as windows, user actions injected into
// those windows arriving as widget events, the values of the controls, the
// drawing area as a graphics window, and the faults the back end guards
// against (equal slider ends, a forgotten pointer widget, text read without
// the clipboard, a graphics object's size tag).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frontend/front_end.h"
#include "frontend/widgets/native_operations.h"
#include "frontend/widgets/native_realisation.h"
#include "frontend/widgets/native_subclass.h"
#include "frontend/widgets/native_values.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/window_classes.h"
#include "frontend/window_utilities.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/devices/display_device.h"
#include "core/runtime/heap.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "include/builtin_api.h"
#include "platform/dialogs_clipboard.h"
#include "platform/gdi_drawing.h"
#include "platform/menus.h"
#include "platform/nonclient_drawing.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// The item count goes in by address as the single dimension. The result is a temporary: a caller
// either hands it to store_widget_value with true as the last argument or releases it itself with
// release_temporary. Every call here passes at least one item.
VariableRecord* strings(const std::vector<std::string>& items) {
    const int32_t n = static_cast<int32_t>(items.size());
    VariableRecord* v = new_array_temporary(TYPE_STRING, 1, &n, true);
    auto* s = static_cast<StringDescriptor*>(v->value.array.descriptor->data);
    for (int32_t i = 0; i < n; ++i) string_set(&s[i], items[static_cast<size_t>(i)].c_str());
    return v;
}

// Turns a string array back into C++ strings for comparison. Each string is built from the
// descriptor's length, not from a terminator, and for a zero length the text pointer is not read
// at all: "" stands in for it. The value must be an array, because the descriptor is followed
// without a check.
std::vector<std::string> lines_of(const VariableRecord* v) {
    std::vector<std::string> out;
    const ArrayDescriptor* d = v->value.array.descriptor;
    const auto* s = static_cast<const StringDescriptor*>(d->data);
    for (int32_t i = 0; i < d->element_count; ++i) out.emplace_back(s[i].length ? s[i].text : "", s[i].length);
    return out;
}

// Makes and fills in a record only; no window exists until realise_widget or realize_widget_tree
// has run over the tree it belongs to. The requested size is set equal to the extent in pixels, so
// a caller that needs it in other units has to overwrite it afterwards, as the constructor below
// does for the text field and the list.
WidgetRecord* child(WidgetRecord* parent, int32_t kind, uint32_t style, int32_t x, int32_t y, int32_t w, int32_t h) {
    WidgetRecord* r = create_widget_record(parent, 0, 0, kind);
    r->native_style = style;
    r->requested_x = x;
    r->requested_y = y;
    set_widget_position(r, x, y);
    set_widget_extent(r, w, h);
    // The layout of a free base places each child at its requested offset.
    r->requested_x = x;
    r->requested_y = y;
    r->requested_width = w;
    r->requested_height = h;
    return r;
}

// A base holding a button, a slider, a text field, a label, a list, a
// dropdown list and a drawing area, realised as windows.
struct RealisedBase {
    // A member initialiser runs before the constructor body, so this holds the setting from before
    // the body switches events on. The destructor puts it back, which keeps one test's setting
    // from reaching the next.
    int32_t saved_events = widget_events_enabled;
    WidgetRecord *top, *button, *slider, *text, *label, *list, *dropdown, *draw;

    RealisedBase() {
        // The flag outlives the object, so bases built later in the same process skip the
        // registration, while a failed attempt is tried again by the next base. Two tests further
        // down keep flags of their own, so register_window_classes can run more than once in a
        // process.
        static bool registered = false;
        if (!registered) registered = register_window_classes();
        ensure_window_system_ops();
        widget_events_enabled = 1;
        top = create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER);
        top->native_style = 0x12CF0000;
        top->frame_mode = FRAME_TOP_LEVEL;
        top->kind_part.mapped = 1;
        // With WIDGET_CLOSE_EVENTS set, the close box queues an EVENT_CLOSE_REQUEST and leaves the
        // base alive. CloseBoxWithoutCloseEvents clears the bit to reach the other two outcomes.
        top->state |= WIDGET_CLOSE_EVENTS | WIDGET_MAPPED;
        set_widget_position(top, 10, 10);
        set_widget_extent(top, 400, 300);
        button = child(top, WIDGET_BUTTON_KIND, 0x54000000, 5, 5, 80, 24);
        // For a button, the count field tells what sort of value it holds. It is set before the
        // value is stored, and the menu tests follow the same order.
        button->kind_part.count = BUTTON_VALUE_TEXT;
        store_widget_value(button, strings({"Press"}), true);
        slider = child(top, WIDGET_SLIDER_KIND, 0x56000006, 5, 40, 150, 40);
        slider->kind_part.maximum = 100;
        slider->kind_part.minimum = 0;
        // The slider's mode field is its current value, here the middle of 0 to 100. The value
        // label is expected to read "50" right after realisation.
        slider->kind_part.mode = 50;
        text = child(top, WIDGET_TEXT_KIND, 0x54800100, 5, 90, 150, 24);
        text->requested_width = 20;   // characters and lines
        text->requested_height = 1;
        // These two bits decide what typing does: CREATION_EDITABLE lets it change the text, and
        // CREATION_ALL_EVENTS has it reported. The editing test drops the first and keeps the
        // second.
        text->creation = CREATION_EDITABLE | CREATION_ALL_EVENTS;
        label = child(top, WIDGET_LABEL_KIND, 0x54000080, 200, 5, 80, 20);
        store_widget_value(label, strings({"Hello"}), true);
        list = child(top, WIDGET_LIST_KIND, 0x54B00001, 200, 40, 120, 80);
        // As with the text field, these replace the pixel sizes that child() has just stored, so
        // they must come after the call to it.
        list->requested_width = 12;
        list->requested_height = 3;
        store_widget_value(list, strings({"one", "two", "three"}), true);
        dropdown = child(top, WIDGET_DROPDOWN_KIND, 0x54000000, 200, 130, 120, 24);
        store_widget_value(dropdown, strings({"red", "green", "blue"}), true);
        draw = child(top, WIDGET_DRAWING_KIND, 0x56000000, 5, 130, 160, 120);
        // Asks for button events in the drawing area, so a single click arrives as two events, a
        // press and a release.
        draw->creation = CREATION_DRAW_BUTTON;
        // One call on the top-level realises the whole tree, so it comes after all the records
        // have been filled in. Widgets that a test adds later need realize_widget_tree on the
        // base.
        window_system_ops.realise_widget(top);
    }
    ~RealisedBase() {
        if (find_widget(top->id) == top) window_system_ops.destroy_widget_windows(top);
        // The event setting is restored last, so the windows are torn down with events still
        // switched on.
        widget_events_enabled = saved_events;
    }

    // The events queued on the top-level, taken off the queue.
    std::vector<WidgetEvent*> taken;
    // Children's events are queued on their top-level, so emptying this one queue collects them
    // all, oldest first. Each event goes into the returned vector and also into taken, which keeps
    // the records alive for inspection until release_taken is called. Results of several calls
    // pile up in taken until then.
    std::vector<WidgetEvent*> events() {
        std::vector<WidgetEvent*> out;
        while (top->queue_head != nullptr) {
            WidgetEvent* e = unlink_widget_event(top, nullptr, 0);
            out.push_back(e);
            taken.push_back(e);
        }
        return out;
    }
    // Each record is passed as both the first and the last of a chain, so one record is released
    // at a time. Pointers returned by events() must not be used afterwards. Clearing the vector
    // makes a second call do nothing.
    void release_taken() {
        for (WidgetEvent* e : taken) release_event_records(e, e);
        taken.clear();
    }
};

struct NativeWidgetsTest : engine_test::EngineTest {};

// Checks the realised tree from the outside: that each record has a window, that the window leads
// back to its record, and that position, caption and contents match what the constructor put in
// the records.
TEST_F(NativeWidgetsTest, EveryControlIsAWindowWhereItsGeometrySays) {
    RealisedBase base;
    ASSERT_TRUE(base.top->state & WIDGET_REALISED);
    for (WidgetRecord* w : {base.button, base.slider, base.text, base.label, base.list, base.dropdown, base.draw}) {
        SCOPED_TRACE(w->kind);
        ASSERT_TRUE(is_window(w->window));
        // The window carries the widget's id, not a pointer to it. Messages find their record
        // through this property, which WindowsOfUnknownWidgetsPassMessagesOn uses to cut the link.
        EXPECT_EQ(get_window_property(w->window, PROPERTY_WIDGET), w->id);
        EXPECT_TRUE(w->state & WIDGET_REALISED);
    }
    PlatformRect r;
    get_window_rect(base.button->window, &r);
    PlatformPoint origin{0, 0};
    // get_window_rect answers in screen coordinates, while a child's position counts from the
    // client area of its parent. Taking off the screen position of the client origin removes both
    // the base's own position of 10, 10 and its frame, which leaves the 5, 5 given to child().
    client_to_screen(base.top->window, &origin);
    EXPECT_EQ(r.left - origin.x, 5);
    EXPECT_EQ(r.top - origin.y, 5);
    EXPECT_EQ(r.right - r.left, 80);
    char caption[32];
    get_window_text(base.button->window, caption, sizeof caption);
    EXPECT_STREQ(caption, "Press");
    EXPECT_EQ(send_message(base.list->window, LB_GETCOUNT, 0, 0), 3);
    // The dropdown widget's own window is only a holder; the combo box is its child with the id
    // CONTROL_ID. Combo box messages have to go to that child, unlike the list, which is addressed
    // directly.
    EXPECT_EQ(send_message(child_by_id(base.dropdown->window, CONTROL_ID), CB_GETCOUNT, 0, 0), 3);
    // The slider's value label shows its value.
    const auto value_label = static_cast<PlatformHandle>(get_window_property(base.slider->window, PROPERTY_SLIDER_VALUE));
    get_window_text(value_label, caption, sizeof caption);
    EXPECT_STREQ(caption, "50");
}

// (widget, user action, event fields expected)
TEST_F(NativeWidgetsTest, UserActionsArriveAsEvents) {
    RealisedBase base;
    struct Case {
        const char* action;
        std::function<void()> act;
        // One check for each expected event, in order of arrival. The length of this list is also
        // the expected number of events.
        std::vector<std::function<void(WidgetEvent*)>> expect;
    };
    // Builds a check for the widget and the kind of an event. The inner lambda captures both by
    // value, since it is called long after this one has returned, and it can stand in a case
    // directly, as the close case does.
    auto on = [](WidgetRecord* w, int32_t kind) {
        return [w, kind](WidgetEvent* e) {
            EXPECT_EQ(e->widget, w);
            EXPECT_EQ(e->special_kind, kind);
        };
    };
    const PlatformHandle combo = child_by_id(base.dropdown->window, CONTROL_ID);
    std::vector<Case> cases = {
        {"click the button", [&] { inject_click(base.button->window, 5, 5, BUTTON_LEFT, 0); },
         {[&](WidgetEvent* e) {
             on(base.button, EVENT_ORDINARY)(e);
             EXPECT_EQ(event_get_i32(e, EVENT_AT_SELECT), 1);
         }}},
        {"drag the slider and let go",
         [&] {
             // Without CREATION_SLIDER_DRAG the tracking step reports nothing, so the three steps
             // give one event, marked as not dragging. A hundred positions on the bar make one
             // unit of the value here, so 7500 comes back as 75.
             inject_scroll(base.slider->window, SB_CTL, SB_THUMBTRACK, 7500);
             inject_scroll(base.slider->window, SB_CTL, SB_THUMBPOSITION, 7500);
             inject_scroll(base.slider->window, SB_CTL, SB_ENDSCROLL, 0);
         },
         {[&](WidgetEvent* e) {
             on(base.slider, EVENT_ORDINARY)(e);
             EXPECT_EQ(event_get_i32(e, EVENT_AT_SLIDER_VALUE), 75);
             EXPECT_EQ(event_get_i16(e, EVENT_AT_SLIDER_DRAG), 0);
         }}},
        {"type into the text field",
         [&] {
             // The field gets the focus before the keys are sent.
             inject_focus(base.text->window);
             inject_text(base.text->window, "ab");
         },
         {[&](WidgetEvent* e) {
              on(base.text, EVENT_ORDINARY)(e);
              EXPECT_EQ(event_get_i16(e, EVENT_AT_TYPE), TEXT_EVENT_CH);
              // The offset is the caret position after the insertion, not that of the character:
              // 'a' goes in at 0 and reports 1, then 'b' goes in at 1 and reports 2.
              EXPECT_EQ(event_get_i32(e, EVENT_AT_TEXT_OFFSET), 1);
              EXPECT_EQ(e->image.bytes[EVENT_AT_TEXT_CH], 'a');
          },
          [&](WidgetEvent* e) {
              EXPECT_EQ(event_get_i32(e, EVENT_AT_TEXT_OFFSET), 2);
              EXPECT_EQ(e->image.bytes[EVENT_AT_TEXT_CH], 'b');
          }}},
        {"choose from the list", [&] { inject_choose(base.list->window, 2, 0); },
         {[&](WidgetEvent* e) {
             on(base.list, EVENT_ORDINARY)(e);
             // Indices count from 0, so 2 is "three", the last of the items.
             EXPECT_EQ(event_get_i32(e, EVENT_AT_LIST_INDEX), 2);
             EXPECT_EQ(event_get_i32(e, EVENT_AT_LIST_CLICKS), 1);
         }}},
        {"choose from the dropdown list", [&] { inject_choose(combo, 1, 0); },
         {[&](WidgetEvent* e) {
             // The choice is made in the inner combo box, but the event names the dropdown widget
             // that owns it.
             on(base.dropdown, EVENT_ORDINARY)(e);
             EXPECT_EQ(event_get_i32(e, EVENT_AT_LIST_INDEX), 1);
         }}},
        {"click in the drawing area", [&] { inject_click(base.draw->window, 10, 20, BUTTON_LEFT, 0); },
         {[&](WidgetEvent* e) {
              on(base.draw, EVENT_ORDINARY)(e);
              EXPECT_EQ(event_get_i16(e, EVENT_AT_TYPE), 0);
              EXPECT_EQ(event_get_i16(e, EVENT_AT_DRAW_X), 10);
              // Window coordinates count down from the top and drawing coordinates count up from
              // the bottom. The area is 120 high, so row 20 from the top is 120 - 1 - 20 = 99 from
              // the bottom. The column, 10, needs no change.
              EXPECT_EQ(event_get_i16(e, EVENT_AT_DRAW_Y), 120 - 1 - 20);
              EXPECT_EQ(e->image.bytes[EVENT_AT_DRAW_PRESS], 1);
          },
          [&](WidgetEvent* e) {
              EXPECT_EQ(event_get_i16(e, EVENT_AT_TYPE), 1);
              EXPECT_EQ(e->image.bytes[EVENT_AT_DRAW_RELEASE], 1);
          }}},
        {"close the top-level", [&] { inject_close(base.top->window); },
         {on(base.top, EVENT_CLOSE_REQUEST)}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Realising the base or an earlier case may have left events behind. The queue is emptied
        // first so that the count below covers this action alone.
        base.events();
        base.release_taken();
        c.act();
        std::vector<WidgetEvent*> got = base.events();
        // This has to be an assertion that stops the test: the loop after it indexes expect by the
        // number of events received and would run past its end if there were more.
        ASSERT_EQ(got.size(), c.expect.size());
        for (size_t i = 0; i < got.size(); ++i) c.expect[i](got[i]);
        base.release_taken();
    }
    // The close request leaves the top-level alive.
    EXPECT_EQ(find_widget(base.top->id), base.top);
}

// Follows one edit control through typing over a selection, a backspace with nothing to delete,
// and Enter in a field that may not be edited. The queue is emptied between the steps, because
// each step checks an exact number of events.
TEST_F(NativeWidgetsTest, TextFieldEventsFollowTheEditingRules) {
    RealisedBase base;
    const PlatformHandle edit = base.text->window;
    inject_focus(edit);
    inject_text(edit, "hello");
    base.events();
    base.release_taken();
    // Typing over a selection: the deletion, then the insertion.
    send_message(edit, EM_SETSEL, 1, 3);
    // The selection from 1 to 3 covers "el" in "hello". Replacing it is reported as a deletion at
    // offset 1 of length 2, followed by the inserted character, so a program that applies the
    // events in order arrives at "hXlo".
    inject_text(edit, "X");
    std::vector<WidgetEvent*> got = base.events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(event_get_i16(got[0], EVENT_AT_TYPE), TEXT_EVENT_DEL);
    EXPECT_EQ(event_get_i32(got[0], EVENT_AT_TEXT_OFFSET), 1);
    EXPECT_EQ(event_get_i32(got[0], EVENT_AT_TEXT_LENGTH), 2);
    EXPECT_EQ(event_get_i16(got[1], EVENT_AT_TYPE), TEXT_EVENT_CH);
    base.release_taken();
    // Backspace at the start of an empty selection deletes nothing.
    send_message(edit, EM_SETSEL, 0, 0);
    inject_key(edit, VK_BACK, '\b', 1, 0);
    EXPECT_TRUE(base.events().empty());
    // A field that is not editable reports Enter as a line feed and keeps its text.
    base.text->creation = CREATION_ALL_EVENTS;
    char before[64];
    get_window_text(edit, before, sizeof before);
    // The key arrives as a carriage return but is reported as a line feed, the one character that
    // stands for a new line in these events.
    inject_key(edit, VK_RETURN, '\r', 1, 0);
    got = base.events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->image.bytes[EVENT_AT_TEXT_CH], '\n');
    char after[64];
    get_window_text(edit, after, sizeof after);
    EXPECT_STREQ(before, after);
    base.release_taken();
}

// A click on one toggle of an exclusive group changes two widgets. The order matters to a program
// that keeps track of the choice: it hears of the old one going off before the new one comes on,
// so at no moment does it count two as set.
TEST_F(NativeWidgetsTest, ExclusiveToggleReportsTheUnsetSiblingFirst) {
    RealisedBase base;
    WidgetRecord* group = create_widget_record(base.top, 0, 0, WIDGET_CONTAINER);
    group->native_style = 0x52000000;
    // The exclusive rule is set in the container's mode as well as in its creation bits below.
    group->kind_part.mode = MODE_COLUMN | MODE_EXCLUSIVE;
    group->creation = CREATION_EXCLUSIVE_GROUP;
    group->kind_part.mapped = 1;
    set_widget_position(group, 300, 200);
    set_widget_extent(group, 90, 60);
    WidgetRecord* a = child(group, WIDGET_BUTTON_KIND, 0x54000009, 0, 0, 80, 20);
    WidgetRecord* b = child(group, WIDGET_BUTTON_KIND, 0x54000009, 0, 25, 80, 20);
    a->kind_part.mode = b->kind_part.mode = BUTTON_TOGGLE;
    // The base was realised by its constructor. Running over the tree again gives windows to the
    // group and its two buttons, which were added since.
    realize_widget_tree(base.top);
    // The first click only sets the stage: it leaves a selected, so that the click on b has a
    // sibling to unset. Its events are thrown away.
    inject_click(a->window, 2, 2, BUTTON_LEFT, 0);
    base.events();
    base.release_taken();
    inject_click(b->window, 2, 2, BUTTON_LEFT, 0);
    std::vector<WidgetEvent*> got = base.events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->widget, a);
    EXPECT_EQ(event_get_i32(got[0], EVENT_AT_SELECT), 0);
    EXPECT_EQ(got[1]->widget, b);
    EXPECT_EQ(event_get_i32(got[1], EVENT_AT_SELECT), 1);
    base.release_taken();
}

// Puts a known text on the clipboard, reads the field in several ways, and checks at the end that
// the clipboard still holds the same text. A reading that went by way of copying would overwrite
// it.
TEST_F(NativeWidgetsTest, TextValuesAreReadWithoutTheClipboard) {
    RealisedBase base;
    open_clipboard(0);
    set_clipboard_text("the user's own");
    close_clipboard();
    // The cases fix how text is cut into lines. A carriage return with a line feed ends a line,
    // and one at the very end adds no empty line, so "ab\r\ncd\r\n" gives two lines. Two in a row
    // give an empty line between them. A line feed alone is ordinary text and stays in the string,
    // and an empty field gives one empty string, not an empty array.
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\r\ncd", {"ab", "cd"}},
        {"ab\r\ncd\r\n", {"ab", "cd"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"", {""}},
        {"a\n", {"a\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text goes straight into the window, past the record, so the expected lines can only
        // come from reading the window.
        set_window_text(base.text->window, c.text);
        VariableRecord* value = window_system_ops.get_value[WIDGET_TEXT_KIND](base.text);
        EXPECT_EQ(lines_of(value), c.lines);
        release_temporary(value);
    }
    // Only the selection, which stays as it was.
    set_window_text(base.text->window, "abcdef");
    send_message(base.text->window, EM_SETSEL, 2, 4);
    // The parameters are a global that the back end reads during the call. Here extra_1 asks for
    // the selection only, which from 2 to 4 of "abcdef" is "cd". It is set back at once, or later
    // readings would be cut down too.
    creation_parameters.extra_1 = 1;
    VariableRecord* selected = window_system_ops.get_value[WIDGET_TEXT_KIND](base.text);
    creation_parameters.extra_1 = 0;
    EXPECT_EQ(lines_of(selected), std::vector<std::string>{"cd"});
    release_temporary(selected);
    int32_t start = 0, length = 0;
    text_selection(base.text, &start, &length);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(length, 2);
    open_clipboard(0);
    EXPECT_EQ(get_clipboard_text(), "the user's own");
    close_clipboard();

    // A field without a window gives back the text it stores.
    WidgetRecord* unrealised = create_widget_record(base.top, 0, 0, WIDGET_TEXT_KIND);
    unrealised->native_style = 0x54800144;
    creation_parameters = WidgetCreationParameters{};
    creation_parameters.value = strings({"a", "b"});
    window_system_ops.set_value[WIDGET_TEXT_KIND](unrealised);
    // The temporary is released before the stored value is looked at, so the checks below also
    // show that the widget does not depend on the caller's array.
    release_temporary(creation_parameters.value);
    creation_parameters.value = nullptr;
    // While there is no window, each line break is stored as an element of its own. Reading the
    // value joins the pieces and cuts them into lines by the same rule as above, so "a", "\r\n",
    // "b", "\r\n" comes back as "a" and "b".
    EXPECT_EQ(lines_of(unrealised->kind_part.value), (std::vector<std::string>{"a", "\r\n", "b", "\r\n"}));
    VariableRecord* stored = window_system_ops.get_value[WIDGET_TEXT_KIND](unrealised);
    EXPECT_EQ(lines_of(stored), (std::vector<std::string>{"a", "b"}));
    release_temporary(stored);
}

TEST_F(NativeWidgetsTest, SliderValuesAndRanges) {
    RealisedBase base;
    creation_parameters = WidgetCreationParameters{};
    // For a slider the new value travels in mode. 150 lies beyond the maximum and is brought down
    // to 100, which the record, the label and the bar must all agree on.
    creation_parameters.mode = 150;
    window_system_ops.set_value[WIDGET_SLIDER_KIND](base.slider);
    EXPECT_EQ(base.slider->kind_part.mode, 100);
    char caption[16];
    get_window_text(static_cast<PlatformHandle>(get_window_property(base.slider->window, PROPERTY_SLIDER_VALUE)),
                    caption, sizeof caption);
    EXPECT_STREQ(caption, "100");
    // A horizontal bar stands at the far end of its range when the value is the maximum. The
    // vertical slider below runs the other way.
    EXPECT_EQ(get_scroll_pos(base.slider->window, SB_CTL), SLIDER_BAR_RANGE);
    // A new minimum keeps the maximum and clamps the value.
    window_system_ops.set_slider_range(base.slider, 1, 10, 0, 0);
    int32_t low = 0, high = 0;
    window_system_ops.get_slider_range(base.slider, &low, &high);
    EXPECT_EQ(low, 10);
    EXPECT_EQ(high, 100);
    // Ends that become equal are refused as at creation, and nothing changes.
    EXPECT_EQ(engine_test::unwind_code([&] { window_system_ops.set_slider_range(base.slider, 1, 100, 0, 0); }), MC_WIDGET_RANGE_EMPTY);
    window_system_ops.get_slider_range(base.slider, &low, &high);
    EXPECT_EQ(low, 10);
    // With both ends at 7 the span is zero and there is nothing to scale by, so the position is
    // fixed at 0 instead of being divided out.
    EXPECT_EQ(slider_bar_position(5, 7, 7), 0);
    // A vertical slider shows its maximum at the top.
    WidgetRecord* vertical = child(base.top, WIDGET_SLIDER_KIND, 0x56000007, 350, 5, 40, 150);
    vertical->kind_part.count = 1;
    vertical->kind_part.maximum = 100;
    vertical->kind_part.minimum = 0;
    vertical->kind_part.mode = 100;
    realize_widget_tree(base.top);
    // The scale is turned over for a vertical bar: the value 100 stands at position 0, the top,
    // and moving the thumb to SLIDER_BAR_RANGE, the bottom, stores 0.
    EXPECT_EQ(get_scroll_pos(vertical->window, SB_CTL), 0);
    inject_scroll(vertical->window, SB_CTL, SB_THUMBPOSITION, SLIDER_BAR_RANGE);
    EXPECT_EQ(vertical->kind_part.mode, 0);
}

TEST_F(NativeWidgetsTest, ListsDropdownsLabelsAndBitmaps) {
    RealisedBase base;
    // The list has three items, so index 7 matches none. The request is accepted and leaves
    // nothing selected, which reads back as -1.
    window_system_ops.select_list_item(base.list, 7);
    EXPECT_EQ(window_system_ops.get_list_selection(base.list), -1);
    window_system_ops.select_list_item(base.list, 1);
    EXPECT_EQ(window_system_ops.get_list_selection(base.list), 1);
    EXPECT_EQ(window_system_ops.get_list_count(base.list), 3);
    window_system_ops.select_dropdown_item(base.dropdown, 2);
    EXPECT_EQ(window_system_ops.get_dropdown_selection(base.dropdown), 2);
    EXPECT_EQ(window_system_ops.get_dropdown_count(base.dropdown), 3);
    // Filling something that is no combo box changes nothing (and stops nothing).
    VariableRecord* items = strings({"x"});
    // A window handle of 0 stands for a combo box that is not there. The function answers 0 and
    // returns normally.
    EXPECT_EQ(set_dropdown_value(0, items), 0);
    release_temporary(items);
    // An unrealised drawing area has no window number yet.
    WidgetRecord* later = create_widget_record(base.top, 0, 0, WIDGET_DRAWING_KIND);
    VariableRecord* number = window_system_ops.get_value[WIDGET_DRAWING_KIND](later);
    // -1 cannot be mistaken for a real window number, as those are indices counted from 0.
    EXPECT_EQ(number->value.int32_value, -1);
    release_temporary(number);
    destroy_widget(later, 0);
    VariableRecord* label = window_system_ops.get_value[WIDGET_LABEL_KIND](base.label);
    EXPECT_EQ(std::string(label->value.string.text, label->value.string.length), "Hello");
    release_temporary(label);
    // Three bytes a row are laid out four; the first pixel black becomes 0x7F.
    const int32_t dims[2] = {3, 1};
    VariableRecord* bytes = new_array_temporary(TYPE_BYTE, 2, dims, true);
    static_cast<uint8_t*>(bytes->value.array.descriptor->data)[0] = 0x01;
    // The array is 3 bytes by 1 row, which at eight pixels a byte makes 24 by 1. The lowest bit is
    // the leftmost pixel, so 0x01 turned round is 0x80, and inverted it is 0x7F.
    const PlatformHandle bitmap = button_bitmap_from_bytes(bytes, 24, 1);
    ASSERT_NE(bitmap, 0u);
    const PlatformHandle dc = create_compatible_dc(0);
    select_object(dc, bitmap);
    // One byte for each of four pixels. The values depend on the colours the device context uses,
    // so only their relation is checked: the first differs and the next ones are alike.
    uint8_t row[4] = {0};
    get_frame_bits(dc, 0, 0, 4, 1, row, 4);
    // The device context goes first, because a bitmap that is still selected into one cannot be
    // deleted.
    delete_dc(dc);
    // The first pixel differs from the three after it.
    EXPECT_NE(row[0], row[1]);
    EXPECT_EQ(row[1], row[2]);
    delete_object(bitmap);
    release_temporary(bytes);
}

// Follows a drawing area from its window number to the pixels on the screen and then to its end.
// The number is the widget's value and an index into graphics_windows, and it is the link between
// the widget and the graphics side.
TEST_F(NativeWidgetsTest, DrawingAreaIsAGraphicsWindow) {
    RealisedBase base;
    VariableRecord* value = window_system_ops.get_value[WIDGET_DRAWING_KIND](base.draw);
    const int32_t index = value->value.int32_value;
    release_temporary(value);
    GraphicsWindow* g = graphics_window_at(index);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->window, base.draw->window);
    EXPECT_EQ(window_frame(base.draw->window)->width, 160);
    // It is seen through the colour table, not through the base's colours.
    EXPECT_NE(window_palette(base.draw->window), 0u);
    EXPECT_NE(window_palette(base.draw->window), window_palette(base.top->window));
    // What it draws is what the screen shows, through the colour table.
    select_graphics_window(index);
    CoordContext context{};
    context.colour = 200;
    display_erase(&context);
    ComposedImage image;
    compose_window(base.top->window, &image);
    PlatformRect r;
    get_window_rect(base.draw->window, &r);
    PlatformRect top_rect;
    get_window_rect(base.top->window, &top_rect);
    // The composed image covers the whole top-level, frame included, so its first pixel is the
    // top-level's upper left corner. Subtracting that corner turns the drawing area's screen
    // position into a row and a column, and the 5 moves the sample inside the area. The index is
    // then row times image width plus column.
    const uint32_t shown = image.pixels[static_cast<size_t>(r.top - top_rect.top + 5) * image.width +
                                        static_cast<size_t>(r.left - top_rect.left + 5)];
    uint8_t red = 0, green = 0, blue = 0;
    palette_entry(window_palette(base.draw->window), 200, &red, &green, &blue);
    EXPECT_EQ(red, colour_table.red[200]);
    // A composed pixel has red in bits 16 to 23, green in bits 8 to 15 and blue in the lowest
    // byte. The expected value is put together from the palette entry, which was matched with the
    // colour table just before.
    EXPECT_EQ(shown, (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue);
    // A repaint keeps the picture.
    invalidate_tree(base.top->window);
    compose_window(base.top->window, &image);
    EXPECT_EQ(image.pixels[static_cast<size_t>(r.top - top_rect.top + 5) * image.width +
                           static_cast<size_t>(r.left - top_rect.left + 5)], shown);
    // The window goes with its widget, and its index is free again.
    window_system_ops.destroy_widget_windows(base.draw);
    EXPECT_EQ(graphics_window_at(index), nullptr);
    EXPECT_FALSE(graphics_windows[index].in_use);
    // So do the windows of drawing areas that go with their base.
    WidgetRecord* inner = child(base.top, WIDGET_DRAWING_KIND, 0x56000000, 300, 200, 20, 20);
    realize_widget_tree(base.top);
    // The index is copied out because the record goes with the base further down, while the slot
    // in graphics_windows can still be looked at by number.
    const int32_t inner_index = inner->kind_part.window_index;
    ASSERT_GE(inner_index, 0);
    EXPECT_TRUE(graphics_windows[inner_index].in_use);
    window_system_ops.destroy_widget_windows(base.top);
    EXPECT_FALSE(graphics_windows[inner_index].in_use);
}

// The back end remembers the widget that was last under the pointer so that it can report when the
// pointer leaves it. If that widget is destroyed the memory has to be cleared, or the next
// movement would use a record that no longer exists.
TEST_F(NativeWidgetsTest, DestroyedWidgetUnderThePointerIsForgotten) {
    RealisedBase base;
    base.label->state |= WIDGET_TRACKING_EVENTS;
    track_pointer(base.label);
    EXPECT_EQ(last_pointer_widget(), base.label);
    window_system_ops.destroy_widget_windows(base.label);
    EXPECT_EQ(last_pointer_widget(), nullptr);
    base.events();
    base.release_taken();
    // Moving on reports nothing about the widget that went.
    track_pointer(nullptr);
    EXPECT_TRUE(base.events().empty());
}

TEST_F(NativeWidgetsTest, TimerStepsChainUntilTheDelayIsUsed) {
    RealisedBase base;
    // A single timer step covers at most 65535 milliseconds, so a longer delay is used up in
    // pieces. The first call takes 65535 and leaves 4465, the second takes those 4465, and the
    // third finds nothing left and queues the event.
    base.button->timer_remainder = 70000;
    widget_timer_elapsed(base.button->id);
    EXPECT_TRUE(base.events().empty());
    EXPECT_EQ(base.button->timer_remainder, 70000 - 65535);
    widget_timer_elapsed(base.button->id);
    EXPECT_TRUE(base.events().empty());
    widget_timer_elapsed(base.button->id);
    std::vector<WidgetEvent*> got = base.events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->special_kind, EVENT_TIMER);
    base.release_taken();
    // The timer belongs to the main window under the widget's id, not to the button's window, so
    // it is stopped there by hand.
    kill_timer(main_window, base.button->id);
}

// A top-level with a menu bar: items get command ids in order, a chosen
// item queues its button event, and the frame grows by one menu row.
TEST_F(NativeWidgetsTest, MenuBarItemsBecomeCommandsAndEvents) {
    ensure_window_system_ops();
    static bool registered = false;
    if (!registered) registered = register_window_classes();
    const int32_t saved = widget_events_enabled;
    widget_events_enabled = 1;
    WidgetRecord* top = create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER);
    top->native_style = 0x12CF0000;
    top->kind_part.mapped = 1;
    // The extent is deliberately small, so that the width check below finds a frame made wider for
    // the menu bar.
    set_widget_extent(top, 60, 50);
    WidgetRecord* bar = create_widget_record(top, 0, 0, WIDGET_CONTAINER);
    // This creation bit turns a container into the menu bar of its top-level. The buttons below it
    // become menu entries instead of button windows.
    bar->creation = CREATION_MENU_BAR;
    WidgetRecord* file = create_widget_record(bar, 0, 0, WIDGET_BUTTON_KIND);
    // A button of this mode opens a menu, and its own children are the entries of that menu.
    file->kind_part.mode = BUTTON_MENU;
    file->kind_part.count = BUTTON_VALUE_TEXT;
    store_widget_value(file, strings({"File"}), true);
    WidgetRecord* open = create_widget_record(file, 0, 0, WIDGET_BUTTON_KIND);
    open->kind_part.count = BUTTON_VALUE_TEXT;
    store_widget_value(open, strings({"Open"}), true);
    WidgetRecord* quit = create_widget_record(file, 0, 0, WIDGET_BUTTON_KIND);
    quit->kind_part.count = BUTTON_VALUE_TEXT;
    // Puts a separator line in front of Quit. It takes up a place in the menu but is not a widget
    // and gets no command id.
    quit->keyword_bits = KEYWORD_SEPARATOR;
    store_widget_value(quit, strings({"Quit"}), true);
    window_system_ops.realise_widget(top);
    const int32_t open_id = open->kind_part.backend_words[WORD_MENU_COMMAND];
    EXPECT_GE(open_id, FIRST_MENU_COMMAND);
    // Ids are handed out along the tree and skip the separator, so Quit follows Open directly
    // although a line stands between them.
    EXPECT_EQ(quit->kind_part.backend_words[WORD_MENU_COMMAND], open_id + 1);
    const PlatformHandle menu = get_menu(top->window);
    ASSERT_NE(menu, 0u);
    // For a menu button, outer_window holds the handle of its menu, not of a window.
    EXPECT_EQ(get_menu_item_count(file->outer_window), 3);   // Open, separator, Quit
    // Positions count from 0 and include the separator: Open is 0, the line is 1 and Quit is 2.
    // Code that works by position must therefore not take it for the number of the child.
    EXPECT_EQ(menu_position(quit), 2);
    // The frame is wide enough for the menu bar and one row taller.
    PlatformRect outer, client;
    get_window_rect(top->window, &outer);
    get_client_rect(top->window, &client);
    EXPECT_GE(outer.right - outer.left, menubar_width(menu));
    EXPECT_EQ(find_menu_item(top, open_id + 1), quit);
    // This is what the system sends when a menu entry is chosen: the command id in the low word,
    // and zeros in the high word and in the last parameter. The id is then looked up among the
    // widgets of this top-level.
    send_message(top->window, WM_COMMAND, make_wparam(static_cast<uint32_t>(open_id + 1), 0), 0);
    ASSERT_NE(top->queue_head, nullptr);
    EXPECT_EQ(top->queue_head->widget, quit);
    EXPECT_EQ(event_get_i32(top->queue_head, EVENT_AT_SELECT), 1);
    // A greyed entry, and one that goes, take their places in the menu.
    window_system_ops.set_sensitivity(open, 0);
    EXPECT_TRUE(get_menu_state(file->outer_window, 0, MF_BYPOSITION) & MF_GRAYED);
    window_system_ops.destroy_widget_windows(quit);
    // The count falls from three to one, because the separator goes together with the entry it was
    // made for.
    EXPECT_EQ(get_menu_item_count(file->outer_window), 1);
    window_system_ops.destroy_widget_windows(top);
    widget_events_enabled = saved;
}

TEST_F(NativeWidgetsTest, DefaultButtonsFocusAndTheSystemMenu) {
    RealisedBase base;
    // The default button is remembered by widget id on the top-level. Enter sent to the
    // top-level's window then presses it, and the event names the button.
    base.top->kind_part.default_id = base.button->id;
    base.top->state |= WIDGET_FOCUS_EVENTS;
    base.top->kind_part.backend_words[WORD_FRAME_BITS] = 0x1 | 0x4;
    // Enter presses the default button.
    send_message(base.top->window, WM_KEYDOWN, VK_RETURN, 0);
    std::vector<WidgetEvent*> got = base.events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->widget, base.button);
    base.release_taken();
    // Escape without a cancel button does nothing.
    send_message(base.top->window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(base.events().empty());
    // Close and size are greyed, move is not.
    inject_system_menu_open(base.top->window);
    // With 0 as the second argument the window's own system menu is returned and not reset, so the
    // states read next are the ones left by opening it. They are read by command, which does not
    // depend on where the entries stand.
    const PlatformHandle system = get_system_menu(base.top->window, 0);
    EXPECT_TRUE(get_menu_state(system, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(get_menu_state(system, SC_SIZE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_FALSE(get_menu_state(system, SC_MOVE, MF_BYCOMMAND) & MF_GRAYED);
    // Activation of a top-level with focus events.
    send_message(base.top->window, WM_ACTIVATE, WA_ACTIVE, 0);
    got = base.events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->special_kind, EVENT_FOCUS);
    EXPECT_EQ(event_get_i16(got[0], EVENT_AT_ENTER), 1);
    base.release_taken();
}

TEST_F(NativeWidgetsTest, SensitivityMappingAndTracking) {
    RealisedBase base;
    window_system_ops.set_sensitivity(base.button, 0);
    EXPECT_FALSE(is_window_enabled(base.button->window));
    // The record keeps the opposite sense of the argument: a sensitivity of 0 sets the
    // KEYWORD_INSENSITIVE bit. Window and record are both checked because both must change.
    EXPECT_TRUE(base.button->keyword_bits & KEYWORD_INSENSITIVE);
    inject_click(base.button->window, 5, 5, BUTTON_LEFT, 0);
    EXPECT_TRUE(base.events().empty());
    window_system_ops.set_sensitivity(base.button, 1);
    EXPECT_TRUE(is_window_enabled(base.button->window));
    // Mapping only shows or hides the windows. They are kept meanwhile, so the same window is
    // visible again after the second call.
    window_system_ops.map_widget(base.top, 0);
    EXPECT_FALSE(is_visible(base.top->window));
    window_system_ops.map_widget(base.top, 1);
    EXPECT_TRUE(is_visible(base.top->window));
    // From a container into its child only the child's entry is reported,
    // and back only the child's leaving.
    base.top->state |= WIDGET_TRACKING_EVENTS;
    base.label->state |= WIDGET_TRACKING_EVENTS;
    // Starts from no widget at all and then enters the base, so that the following step is a move
    // from a container into its child. The events of these two steps are dropped.
    track_pointer(nullptr);
    track_pointer(base.top);
    base.events();
    base.release_taken();
    // The label lies inside the base, so the pointer has not left the base and only one event is
    // due. The same holds on the way back: the base was never left, so it is not entered again.
    track_pointer(base.label);
    std::vector<WidgetEvent*> got = base.events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->widget, base.label);
    EXPECT_EQ(event_get_i16(got[0], EVENT_AT_ENTER), 1);
    base.release_taken();
    track_pointer(base.top);
    got = base.events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->widget, base.label);
    EXPECT_EQ(event_get_i16(got[0], EVENT_AT_ENTER), 0);
    base.release_taken();
    // Ends with no widget under the pointer while the records still exist, so that nothing of this
    // base is remembered afterwards.
    track_pointer(nullptr);
    base.events();
    base.release_taken();
}

TEST_F(NativeWidgetsTest, TextQueriesAndSelection) {
    RealisedBase base;
    WidgetRecord* field = base.text;
    set_window_text(field->window, "ab\r\ncdef");
    struct Case {
        int32_t column, line, offset;
    } cases[] = {{0, 0, 0}, {2, 0, 2}, {3, 0, -1}, {1, 1, 5}, {0, 5, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column * 10 + c.line);
        EXPECT_EQ(window_system_ops.offset_of_position(field, c.column, c.line), c.offset);
    }
    int32_t column = 0, line = 0;
    window_system_ops.position_of_offset(field, 8, &column, &line);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(column, 4);
    window_system_ops.position_of_offset(field, 9, &column, &line);
    EXPECT_EQ(line, -1);
    EXPECT_EQ(window_system_ops.get_text_length(field), 8);
    // The third argument is a length, not an end as in EM_SETSEL. 1 and 3 select offsets 1 to 4
    // and are read back as 1 and 3.
    window_system_ops.set_text_selection(field, 1, 3);
    int32_t start = 0, length = 0;
    window_system_ops.get_text_selection(field, &start, &length);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(length, 3);
    // Appending on a realised field adds after the text and leaves the
    // caret at the start of what was added.
    creation_parameters = WidgetCreationParameters{};
    creation_parameters.value = strings({"gh"});
    // A mode of 1 appends instead of replacing. The text was 8 characters long, so "gh" begins at
    // offset 8, and no line break is put in front of it or after it.
    creation_parameters.mode = 1;
    window_system_ops.set_value[WIDGET_TEXT_KIND](field);
    release_temporary(creation_parameters.value);
    creation_parameters = WidgetCreationParameters{};
    char text[32];
    get_window_text(field->window, text, sizeof text);
    EXPECT_STREQ(text, "ab\r\ncdefgh");
    window_system_ops.get_text_selection(field, &start, &length);
    EXPECT_EQ(start, 8);
    EXPECT_EQ(length, 0);
}

// A message for a window whose widget is gone is passed on, never acted on.
TEST_F(NativeWidgetsTest, WindowsOfUnknownWidgetsPassMessagesOn) {
    RealisedBase base;
    const PlatformHandle edit = base.text->window;
    // No widget has this id, so the lookup through the property finds nothing. The control still
    // handles the character itself, which is why the text changes while no event is queued.
    set_window_property(edit, PROPERTY_WIDGET, 65000);
    inject_text(edit, "z");
    EXPECT_TRUE(base.events().empty());
    char text[8];
    get_window_text(edit, text, sizeof text);
    EXPECT_STREQ(text, "z");
    // The proper id is put back before the base goes, so that the window leads to its widget again
    // while it is being destroyed. The same is done for the top-level at the end.
    set_window_property(edit, PROPERTY_WIDGET, base.text->id);
    set_window_property(base.top->window, PROPERTY_WIDGET, 65000);
    EXPECT_EQ(send_message(base.top->window, WM_KEYDOWN, VK_RETURN, 0), 0);
    EXPECT_TRUE(base.events().empty());
    set_window_property(base.top->window, PROPERTY_WIDGET, base.top->id);
}

TEST_F(NativeWidgetsTest, DropdownListOpensAndChoosesWithTheMouse) {
    RealisedBase base;
    const PlatformHandle combo = child_by_id(base.dropdown->window, CONTROL_ID);
    inject_click(combo, 20, 10, BUTTON_LEFT, 0);
    ASSERT_EQ(send_message(combo, CB_GETDROPPEDSTATE, 0, 0), 1);
    // The dropped list is a window of its own, which the combo box's model gives access to
    // together with the height of its rows.
    const ControlModel* model = control_model(combo);
    // The second item of the list that dropped below it.
    inject_click(model->dropped, 5, model->item_height + model->item_height / 2, BUTTON_LEFT, 0);
    std::vector<WidgetEvent*> got = base.events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->widget, base.dropdown);
    EXPECT_EQ(event_get_i32(got[0], EVENT_AT_LIST_INDEX), 1);
    EXPECT_EQ(window_system_ops.get_dropdown_selection(base.dropdown), 1);
    base.release_taken();
}

// A drawing area's graphics object learns the position and drawing size in
// its size tag, and only when the tag is large enough to hold them.
TEST_F(NativeWidgetsTest, GraphicsObjectSizeTagIsCheckedBeforeWriting) {
    // This test needs heap variables and structures but no base, so it sets up the heap and the
    // window system operations itself.
    engine_test::set_up_heap_engine(false);
    ensure_window_system_ops();
    // Ten floats take 40 bytes and forty take 160. The fields read back below lie at bytes 112 and
    // 132, which are inside the full tag but far beyond the short one.
    const FieldDims short_tag{1, {10}}, full_tag{1, {40}};
    for (const FieldDims* dims : {&short_tag, &full_tag}) {
        SCOPED_TRACE(dims->dimensions[0]);
        // The second tag stands guard directly behind the first. A write that ran over the end of
        // DRAWING_SIZE would come upon it or pass it.
        FieldSpec fields[] = {{"DRAWING_SIZE", dims, TYPE_FLOAT, 0}, {"AFTER", nullptr, TYPE_INT32, 0},
                              {nullptr, nullptr, 0, 0}};
        // Each shape is defined under a name of its own, so the second pass does not meet the
        // definition of the first.
        StructureDefinition* definition =
            define_structure(dims == &short_tag ? "NATIVE_SHORT_SIZE_TAG" : "NATIVE_FULL_SIZE_TAG", fields);
        VariableRecord* value = nullptr;
        int32_t one = 1;
        auto* data = static_cast<uint8_t*>(create_structure_variable(definition, 1, &one, &value, 1));
        const int32_t after = definition->tags[1].offset;
        std::memset(data, 0, static_cast<size_t>(definition->element_length));
        *reinterpret_cast<int32_t*>(data + after) = 12345;
        HeapEntry* entry = heap_new_entry(TYPE_POINTER, value, true, MSG_ERROR);
        WidgetRecord* draw = create_widget_record(&widget_root, 0, 0, WIDGET_DRAWING_KIND);
        // The widget refers to its graphics object by heap id, so the back end has to look the
        // entry up when it has something to write there.
        draw->kind_part.graphics_object = entry->id;
        set_widget_position(draw, 7, 9);
        // As with the slider range, each value follows a flag that says whether it is given: width
        // 300 and height 200.
        window_system_ops.set_drawing_size(draw, 1, 300, 1, 200);
        // The result is read through the heap entry and not through data, since the entry is what
        // the widget's id leads to.
        HeapEntry* found = heap_find(entry->id);
        const auto* tag = static_cast<const uint8_t*>(found->value.value.array.descriptor->data);
        if (dims == &short_tag) {
            // Nothing of the element changed.
            for (int32_t i = 0; i < after; ++i) EXPECT_EQ(tag[i], 0) << i;
        } else {
            float width = 0, x = 0;
            std::memcpy(&width, tag + 112, sizeof width);
            std::memcpy(&x, tag + 132, sizeof x);
            EXPECT_EQ(width, 300.0f);
            EXPECT_EQ(x, 7.0f);
        }
        // The guard is checked for both shapes: the short tag must be left alone, and the full one
        // must be filled without running over.
        EXPECT_EQ(*reinterpret_cast<const int32_t*>(tag + after), 12345);
        // The widget goes before the heap entry, so it never refers to an entry that has been
        // freed.
        destroy_widget(draw, 0);
        heap_free_entry(entry->id, nullptr, false);
        release_temporary(value);
    }
}

// A modal top-level disables the others while it lives, is centred on a
// larger leader, keeps only move and close in its system menu, and gives
// the input back when it goes.
TEST_F(NativeWidgetsTest, ModalTopLevelHoldsTheInputWhileItLives) {
    RealisedBase base;
    WidgetRecord* modal = create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER);
    modal->native_style = 0x92C80000;
    modal->creation = CREATION_MODAL;
    modal->frame_mode = FRAME_TOP_LEVEL;
    modal->kind_part.mapped = 1;
    modal->kind_part.leader_id = base.top->id;
    // With both offsets at 0 the dialog does not land in the corner of the screen but is placed
    // from its leader, as the checks on its position show.
    modal->requested_x = modal->requested_y = 0;
    modal->requested_width = 100;
    modal->requested_height = 80;
    set_widget_extent(modal, 100, 80);
    // The dialog is put on the modal stack before it is realised, and by the time it has a window
    // the other top-level no longer takes input.
    push_modal(modal);
    window_system_ops.realise_widget(modal);
    ASSERT_TRUE(is_window(modal->window));
    EXPECT_FALSE(is_window_enabled(base.top->window));
    PlatformRect leader, dialog;
    get_window_rect(base.top->window, &leader);
    get_window_rect(modal->window, &dialog);
    const int32_t width = dialog.right - dialog.left, height = dialog.bottom - dialog.top;
    // Half of the space left over goes on each side, measured between outer frames. For instance,
    // a leader 410 wide and a dialog 110 wide leave 300, so the dialog starts 150 to the right of
    // the leader. Both sides of the check use the same integer division, so an odd remainder does
    // no harm.
    EXPECT_EQ(dialog.left, leader.left + (leader.right - leader.left - width) / 2);
    EXPECT_EQ(dialog.top, leader.top + (leader.bottom - leader.top - height) / 2);
    const PlatformHandle system = get_system_menu(modal->window, 0);
    // The size entry is taken out of the menu altogether, unlike in the test above, where it stays
    // and is only greyed.
    EXPECT_EQ(get_menu_state(system, SC_SIZE, MF_BYCOMMAND), MENU_ITEM_MISSING);
    EXPECT_NE(get_menu_state(system, SC_MOVE, MF_BYCOMMAND), MENU_ITEM_MISSING);
    EXPECT_NE(get_menu_state(system, SC_CLOSE, MF_BYCOMMAND), MENU_ITEM_MISSING);
    window_system_ops.destroy_widget_windows(modal);
    EXPECT_TRUE(is_window_enabled(base.top->window));
    // The destruction also takes the dialog off the stack. An entry left there would go on holding
    // the input for a window that is gone.
    EXPECT_EQ(modal_stack.count, 0);
}

// A menu button in a base drops its menu when pressed; the chosen entry
// reports itself.
TEST_F(NativeWidgetsTest, MenuButtonDropsItsMenu) {
    RealisedBase base;
    WidgetRecord* menu = child(base.top, WIDGET_BUTTON_KIND, 0x54000000, 300, 260, 60, 24);
    menu->kind_part.mode = BUTTON_MENU;
    menu->kind_part.count = BUTTON_VALUE_TEXT;
    store_widget_value(menu, strings({"Choose"}), true);
    create_widget_record(menu, 0, 0, WIDGET_BUTTON_KIND);
    // The two entries are given no text. They still become menu items and get command ids when the
    // tree is realised.
    WidgetRecord* second = create_widget_record(menu, 0, 0, WIDGET_BUTTON_KIND);
    realize_widget_tree(base.top);
    ASSERT_TRUE(is_window(menu->window));
    EXPECT_EQ(get_menu_item_count(menu->outer_window), 2);
    // The pop-up menu waits for a choice inside the click, so the answer has to be laid down
    // before it. It is read from the second entry after realisation, because the command id is
    // given out only then.
    respond(RESPOND_POPUP_MENU, second->kind_part.backend_words[WORD_MENU_COMMAND]);
    inject_click(menu->window, 5, 5, BUTTON_LEFT, 0);
    std::vector<WidgetEvent*> got = base.events();
    // The press on the menu button itself is not reported. The one event belongs to the entry that
    // was chosen.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->widget, second);
    EXPECT_EQ(event_get_i32(got[0], EVENT_AT_SELECT), 1);
    base.release_taken();
}

// Resizing a top-level that asks for size events queues one event with the
// new client size, and a newer size replaces a pending one; minimising
// and the restore after it queue nothing.
TEST_F(NativeWidgetsTest, ResizeEventsCarryTheClientSize) {
    RealisedBase base;
    // Set on the record after realisation; the resize handling goes by the record, so no new
    // window is needed.
    base.top->creation |= CREATION_SIZE_EVENTS;
    base.events();
    base.release_taken();
    inject_resize(base.top->window, 500, 400);
    inject_resize(base.top->window, 520, 410);
    PlatformRect client;
    // The sizes injected are those of the outer frame, so the expected numbers are taken from the
    // client area after the second resize. Its left and top are 0, which makes right and bottom
    // the width and height.
    get_client_rect(base.top->window, &client);
    std::vector<WidgetEvent*> got = base.events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->widget, base.top);
    EXPECT_EQ(event_get_i16(got[0], EVENT_AT_BASE_X), client.right);
    EXPECT_EQ(event_get_i16(got[0], EVENT_AT_BASE_Y), client.bottom);
    base.release_taken();
    show_window(base.top->window, SW_MINIMIZE);
    show_window(base.top->window, SW_RESTORE);
    EXPECT_TRUE(base.events().empty());
}

// The frame allowance of a top-level's style is what its window adds
// around the client area, so that the client area is the laid-out size.
TEST_F(NativeWidgetsTest, FrameAllowancesByStyle) {
    static bool registered = false;
    if (!registered) registered = register_window_classes();
    for (uint32_t style : {WS_CAPTION | WS_SYSMENU, WS_BORDER, WS_OVERLAPPEDWINDOW, WS_POPUP | WS_CAPTION,
                           WS_POPUP | WS_DLGFRAME}) {
        SCOPED_TRACE(style);
        // Starting from -1 makes an allowance that was not filled in show up: the window would be
        // only 199 wide and could not hold a client area of 200.
        int32_t width = -1, height = -1;
        frame_border_size(style, &width, &height);
        // The window is made as large as the wanted client area plus the allowance. The client
        // area then comes out at exactly 200 by 100 if the allowance is right, whatever the style
        // adds.
        const PlatformHandle window = create_window(0, window_class_name(CLASS_CONTAINER), "", style, 0, 0,
                                                    200 + width, 100 + height, 0, 0, nullptr);
        PlatformRect client;
        get_client_rect(window, &client);
        EXPECT_EQ(client.right, 200);
        EXPECT_EQ(client.bottom, 100);
        destroy_window(window);
    }
    // A menu bar wider than asked for wraps only when the width runs out.
    const PlatformHandle menu = create_menu();
    for (const char* text : {"File", "Edit", "View"}) append_menu(menu, MF_STRING, 1, text);
    const int32_t one_row = menubar_width(menu);
    // A width that is just enough must still give one row, so the comparison in the wrapping may
    // not be strict at the limit. A third of that width cannot hold all three entries and needs
    // more rows.
    EXPECT_EQ(menubar_height(menu, one_row), hws_system_metric(SM_CYMENU));
    EXPECT_GT(menubar_height(menu, one_row / 3), hws_system_metric(SM_CYMENU));
    // A menu without entries takes up no height, so a frame does not grow for it.
    EXPECT_EQ(menubar_height(create_menu(), 100), 0);
}

// The close box without close events: a top-level with a kill
// notification (or delayed destruction) is hidden for the next wait to
// destroy; any other goes at once.
TEST_F(NativeWidgetsTest, CloseBoxWithoutCloseEvents) {
    {
        // This base has a block of its own, so it is destroyed before the second one is built and
        // the two never exist together.
        RealisedBase base;
        base.top->state &= ~WIDGET_CLOSE_EVENTS;
        base.top->state |= WIDGET_DELAY_DESTROY;
        inject_close(base.top->window);
        // In the delayed case the close box only marks and hides the top-level. The record is
        // still there, which is why it can be looked at here, and the flag in event_state_word
        // tells the next wait that there is something to destroy.
        EXPECT_TRUE(base.top->state & WIDGET_DESTROY_PENDING);
        EXPECT_FALSE(is_visible(base.top->window));
        EXPECT_TRUE(event_state_word & EVENT_STATE_CLOSED);
    }
    RealisedBase base;
    base.top->state &= ~WIDGET_CLOSE_EVENTS;
    // The ids and the window handle are copied first, since the records are gone after the close
    // and can then be looked for only by these.
    const uint16_t id = base.top->id, draw = base.draw->id;
    const PlatformHandle window = base.top->window;
    inject_close(window);
    EXPECT_EQ(find_widget(id), nullptr);
    // The drawing area was not closed itself; it goes because its top-level does.
    EXPECT_EQ(find_widget(draw), nullptr);
    EXPECT_FALSE(is_window(window));
}

// A slider that asks for drag events reports each new value while its
// thumb moves (marked as dragging) and the value where it was let go.
TEST_F(NativeWidgetsTest, DraggingSliderReportsWhileItMoves) {
    RealisedBase base;
    base.slider->creation |= CREATION_SLIDER_DRAG;
    base.events();
    base.release_taken();
    inject_scroll(base.slider->window, SB_CTL, SB_THUMBTRACK, 2000);
    inject_scroll(base.slider->window, SB_CTL, SB_THUMBTRACK, 2000);   // the same value again: nothing
    inject_scroll(base.slider->window, SB_CTL, SB_THUMBTRACK, 3000);
    // Letting go reports 30 again although the value did not change, because the program needs to
    // hear that the drag is over. The check for a repeated value applies only while the thumb
    // moves.
    inject_scroll(base.slider->window, SB_CTL, SB_THUMBPOSITION, 3000);
    // The end of scrolling adds no event of its own: the release has already been reported.
    inject_scroll(base.slider->window, SB_CTL, SB_ENDSCROLL, 0);
    std::vector<WidgetEvent*> got = base.events();
    ASSERT_EQ(got.size(), 3u);
    // Of the five steps three are reported: 2000 as 20 and 3000 as 30 while dragging, then 30 once
    // more with the drag mark at 0.
    const int32_t values[3] = {20, 30, 30}, drags[3] = {1, 1, 0};
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(event_get_i32(got[i], EVENT_AT_SLIDER_VALUE), values[i]);
        EXPECT_EQ(event_get_i16(got[i], EVENT_AT_SLIDER_DRAG), drags[i]);
    }
    base.release_taken();
}

}  // namespace
