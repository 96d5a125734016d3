// Windows as in-memory frames.
#include "platform/frame_windows.h"

#include <cstdio>
#include <cstring>
#include <new>

DisplayFacts display_facts = {1280, 1024, 338, 270, 8, 256};

PlatformHandle create_window(uint32_t ex_style, const char* class_name, const char* text, uint32_t style, int32_t x,
                             int32_t y, int32_t width, int32_t height, PlatformHandle parent_or_owner,
                             int32_t menu_or_id, void*) {
    if (width <= 0 || height <= 0) return 0;
    PixelFrame* frame = frame_create(width, height);
    if (frame == nullptr) return 0;
    auto* window = new (std::nothrow) FrameWindow{};
    if (window == nullptr) {
        frame_destroy(frame);
        return 0;
    }
    std::snprintf(window->class_name, sizeof window->class_name, "%s", class_name ? class_name : "");
    std::snprintf(window->text, sizeof window->text, "%s", text ? text : "");
    window->style = style;
    window->ex_style = ex_style;
    window->rect = PlatformRect{x, y, x + width, y + height};
    window->parent = parent_or_owner;
    window->id = menu_or_id;
    window->visible = (style & WS_VISIBLE) ? 1 : 0;
    window->frame = frame;
    return handle_create(HANDLE_WINDOW, window);
}

FrameWindow* window_record(PlatformHandle window) {
    return static_cast<FrameWindow*>(handle_object(window, HANDLE_WINDOW));
}

int32_t destroy_window(PlatformHandle window) {
    FrameWindow* record = window_record(window);
    if (record == nullptr) return 0;
    handle_release(window);
    frame_destroy(record->frame);
    delete record;
    return 1;
}

int32_t is_window(PlatformHandle window) { return window_record(window) != nullptr ? 1 : 0; }

PixelFrame* window_frame(PlatformHandle window) {
    FrameWindow* record = window_record(window);
    return record != nullptr ? record->frame : nullptr;
}

int32_t get_client_rect(PlatformHandle window, PlatformRect* rect) {
    FrameWindow* record = window_record(window);
    if (record == nullptr) return 0;
    *rect = PlatformRect{0, 0, record->frame->width, record->frame->height};
    return 1;
}

int32_t get_window_rect(PlatformHandle window, PlatformRect* rect) {
    FrameWindow* record = window_record(window);
    if (record == nullptr) return 0;
    *rect = record->rect;
    return 1;
}

int32_t set_window_text(PlatformHandle window, const char* text) {
    FrameWindow* record = window_record(window);
    if (record == nullptr) return 0;
    std::snprintf(record->text, sizeof record->text, "%s", text ? text : "");
    return 1;
}

int32_t get_window_text(PlatformHandle window, char* buffer, int32_t size) {
    FrameWindow* record = window_record(window);
    if (record == nullptr || size <= 0) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", record->text);
    return static_cast<int32_t>(std::strlen(buffer));
}

int32_t show_window(PlatformHandle window, int32_t command) {
    FrameWindow* record = window_record(window);
    if (record == nullptr) return 0;
    const int32_t was_visible = record->visible;
    switch (command) {
    case SW_HIDE: record->visible = 0; break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED: record->visible = 1; record->iconic = 1; break;
    default: record->visible = 1; record->iconic = 0; break;
    }
    return was_visible;
}

int32_t is_visible(PlatformHandle window) {
    FrameWindow* record = window_record(window);
    return record != nullptr && record->visible ? 1 : 0;
}

int32_t is_iconic(PlatformHandle window) {
    FrameWindow* record = window_record(window);
    return record != nullptr && record->iconic ? 1 : 0;
}

int32_t update_window(PlatformHandle window) {
    FrameWindow* record = window_record(window);
    if (record == nullptr) return 0;
    ++record->paint_count;
    return 1;
}
