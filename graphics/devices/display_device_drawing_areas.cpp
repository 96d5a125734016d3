// The graphics contexts of drawing areas.
#include "graphics/devices/display_device_drawing_areas.h"

#include <new>

#include "graphics/devices/display_device.h"
#include "platform/frame_windows.h"
#include "platform/gdi_drawing.h"
#include "platform/window_messages.h"

// Ties drawing areas to graphics windows through records that hang in chains chosen by window
// handle. A record is created first, then attached, which takes a free slot of graphics_windows
// and puts the record at the head of its chain. Only then can it be activated, since activation
// looks the window up by the index the attach stored. A lookup by window walks just the one chain
// its handle selects. Discarding unlinks the record, gives up its index and deletes it, so its
// pointer must not be used afterwards.
WindowGraphics* graphics_context_chains[GRAPHICS_CONTEXT_CHAIN_COUNT];

namespace {

// A record that was never attached has chain -1 and is left alone. The walk holds the address of
// the link, so the chain head and later records are removed by the same assignment.
void unchain(WindowGraphics* record) {
    if (record->chain < 0 || record->chain >= GRAPHICS_CONTEXT_CHAIN_COUNT) return;
    for (WindowGraphics** p = &graphics_context_chains[record->chain]; *p != nullptr; p = &(*p)->link)
        if (*p == record) {
            *p = record->link;
            break;
        }
    record->link = nullptr;
    record->chain = -1;
}

}  // namespace

WindowGraphics* new_window_graphics() {
    auto* record = new (std::nothrow) WindowGraphics{};
    if (record == nullptr) return nullptr;
    record->index = -1;
    record->chain = -1;
    return record;
}

int32_t open_window_graphics(WindowGraphics* record, int32_t kind, int32_t mode) {
    if (record == nullptr) return WINDOW_GRAPHICS_FAILED;
    record->kind = kind;
    // Modes other than 2 are stored as 0, so a request for 1 gives 0.
    record->mode = mode == 2 ? 2 : 0;
    return 0;
}

int32_t graphics_window_chain(PlatformHandle window, int32_t) {
    return static_cast<int32_t>(window % GRAPHICS_CONTEXT_CHAIN_COUNT);
}

int32_t free_graphics_window_index() {
    // Drawing areas take the free indices, as WINDOW, /FREE does.
    for (int32_t i = NUMBERED_WINDOW_LIMIT; i < GRAPHICS_WINDOW_LIMIT; ++i)
        if (!graphics_windows[i].in_use) return i;
    return -1;
}

int32_t attach_window_graphics(WindowGraphics* record, PlatformHandle window) {
    if (record == nullptr || !is_window(window)) return 0;
    const int32_t index = free_graphics_window_index();
    if (index < 0) return 0;
    GraphicsWindow& g = graphics_windows[index];
    // Clears what an earlier window left in the slot, so palette starts at 0, which
    // activate_graphics_window tests.
    g = GraphicsWindow{};
    g.index = index;
    g.in_use = 1;
    g.window = window;
    g.dc = get_dc(window);
    g.drawing_area = 1;
    record->index = index;
    record->window = window;
    record->chain = graphics_window_chain(window, 0);
    record->link = graphics_context_chains[record->chain];
    graphics_context_chains[record->chain] = record;
    return 1;
}

int32_t activate_graphics_window(WindowGraphics* record) {
    if (record == nullptr || graphics_window_at(record->index) == nullptr) return 0;
    PlatformRect r;
    get_client_rect(record->window, &r);
    // A client area 512 high gives height 511 and page_y 512.
    record->height = r.bottom - 1;
    record->page_x = static_cast<float>(r.right);
    record->page_y = static_cast<float>(r.bottom);
    select_graphics_window(record->index);
    // The drawing area shows its colour indices through the colour table.
    if (graphics_windows[record->index].palette == 0) display_load_colour_table(0, 256);
    return 1;
}

WindowGraphics* window_graphics_of_window(PlatformHandle window) {
    for (WindowGraphics* r = graphics_context_chains[graphics_window_chain(window, 0)]; r != nullptr; r = r->link)
        if (r->window == window) return r;
    return nullptr;
}

void discard_window_graphics(WindowGraphics* record) {
    if (record == nullptr) return;
    // Unlinked before the delete, or a later lookup would follow a link into freed memory.
    unchain(record);
    if (record->index >= 0) release_drawing_area_window(record->index);
    delete record;
}

void timer_wake() {
    // A null message ends a wait for window messages, so the wait looks at
    // the event the timer queued.
    post_message(0, WM_NULL, 0, 0);
}
