// Window classes, windows, their procedures and window management.
#include "platform/frame_windows.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "platform/dialogs_clipboard.h"
#include "platform/menus.h"
#include "platform/nonclient_drawing.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

// Keeps windows as records behind handles and drives them by sending messages to their procedures.
// A top level's rectangle is in screen coordinates, a child's is relative to its parent's client
// area, and the drawing, hit-testing and mapping code converts between them by climbing the parent
// chain. Sibling lists run from topmost to lowest, which decides hit tests, painting order and
// what covers what. Changes mark windows invalid; update_window and update_tree paint them later
// into the top level's pixel store. A procedure may destroy windows during any message, so handles
// are looked up or tested again after sending. Two counters let other code notice changes of
// geometry and look.
DisplayFacts display_facts = {1280, 1024, 338, 270, 8, 256};

namespace {

// A window is at most this wide and high and lies within this reach of its
// parent's origin (that of 16-bit coordinates), so that its pixels fit in
// memory and its edges, also on the screen, in 32 bits.
constexpr int32_t MAX_WINDOW_EXTENT = 32767;
// Negative sizes become 0 and larger ones are cut, so a requested width of 40000 is stored as
// 32767.
int32_t window_extent(int32_t size) { return std::clamp(size, 0, MAX_WINDOW_EXTENT); }
// Gives the signed 16-bit range, -32768 to 32767.
int32_t window_position(int32_t at) { return std::clamp(at, -MAX_WINDOW_EXTENT - 1, MAX_WINDOW_EXTENT); }
// The far edge of a window starting at start, kept within 32 bits.
int32_t far_edge(int32_t start, int32_t extent) {
    // The sum is formed in 64 bits before it is cut, so it cannot overflow on the way: start 30000
    // with extent 32767 gives 62767.
    return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t{start} + extent));
}

// Kept for the whole run, like the handle table.
std::map<std::string, WindowClass>& classes() {
    static auto* registry = new std::map<std::string, WindowClass>;
    return *registry;
}
// The first entry is the topmost window: create_window inserts new top levels at the front, and
// window_from_point takes the first hit.
std::vector<PlatformHandle>& top_levels() {
    static auto* list = new std::vector<PlatformHandle>;
    return *list;
}

// Class names are compared without regard to case.
std::string class_key(const std::string& name) {
    std::string key = name;
    // The cast to unsigned char is required: toupper is undefined for the negative values a plain
    // char above 127 may have.
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

// 0 means none. active_window holds a top level, because set_active_window climbs to it first,
// while the focus and the capture may be children. destroy_window clears each of them so that no
// dead handle stays behind.
PlatformHandle focus_window = 0, active_window = 0, capture_window = 0;
// Counts every change of where windows lie and what of them shows, so that
// device contexts know when to work out their surfaces again.
int64_t geometry_generation = 0;
// Called after a visible top level is created or a hidden one is shown; null when nobody listens.
WindowShownObserver shown_observer = nullptr;
// Counts changes that may alter how windows look without drawing into
// them or moving them: texts, focus, activation, enabling, scroll bars,
// pending paints.
int64_t look_changes = 0;

// This style bit also decides what the parent field means: the containing window for a child, the
// owner for a top level. Loops that climb the parent chain must therefore stop at the first window
// without it.
bool is_child(const FrameWindow* w) { return (w->style & WS_CHILD) != 0; }

// The non-client insets of a window: left, top, right, bottom.
PlatformRect insets(const FrameWindow* w) {
    PlatformRect in{0, 0, 0, 0};
    // A window without a class has no frame at all, so its client area is its whole rectangle.
    if (w->window_class == nullptr) return in;
    int32_t fx = 0, fy = 0;
    frame_thickness(w, &fx, &fy);
    if (w->ex_style & WS_EX_CLIENTEDGE) {
        fx += hws_system_metric(SM_CXEDGE);
        fy += hws_system_metric(SM_CYEDGE);
    }
    in = PlatformRect{fx, fy, fx, fy};
    // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so both must be set; testing for
    // a nonzero result would give a caption to a window that merely has a border.
    if ((w->style & WS_CAPTION) == WS_CAPTION) in.top += hws_system_metric(SM_CYCAPTION) - hws_system_metric(SM_CYBORDER);
    if (!is_child(w) && w->menu != 0) in.top += hws_system_metric(SM_CYMENU);
    // The style bits decide the room for scroll bars, not the shown fields of the bar states.
    // Whoever shows or hides a bar must change both, as show_scroll_bar does.
    if (w->style & WS_VSCROLL) in.right += hws_system_metric(SM_CXVSCROLL);
    if (w->style & WS_HSCROLL) in.bottom += hws_system_metric(SM_CYHSCROLL);
    return in;
}

void client_size(const FrameWindow* w, int32_t* width, int32_t* height) {
    // A window smaller than its own frame gets a client area of 0 rather than a negative size.
    PlatformRect in = insets(w);
    *width = std::max(0, w->rect.right - w->rect.left - in.left - in.right);
    *height = std::max(0, w->rect.bottom - w->rect.top - in.top - in.bottom);
}

// Gives the window a frame of its client size, keeping what overlaps. A
// top level's frame holds the pixels of its client area and of all its
// children; a child's frame has no pixels of its own.
void resize_frame(FrameWindow* w) {
    int32_t width, height;
    client_size(w, &width, &height);
    PixelFrame* old = w->frame;
    // With an unchanged size the frame and its pixels stay, so callers may call this whenever the
    // size might have changed.
    if (old != nullptr && old->width == width && old->height == height) return;
    ++geometry_generation;
    if (is_child(w)) {
        // A child draws into its top level's pixels, so its frame only carries the client size
        // that background erasing and recompute_client_area read.
        w->frame = frame_create_storeless(width, height);
        frame_destroy(old);
        return;
    }
    PixelFrame* frame = frame_create(width, height);
    if (frame != nullptr && old != nullptr && old->pixels != nullptr) {
        // Rows are copied one by one because the two frames have different row lengths. Going from
        // 100x50 to 80x60 copies 80 bytes of 50 rows, and row 1 is read at offset 100 but written
        // at offset 80.
        const int32_t cw = std::min(width, old->width), ch = std::min(height, old->height);
        for (int32_t y = 0; y < ch; ++y)
            std::memcpy(frame->pixels + static_cast<size_t>(y) * width, old->pixels + static_cast<size_t>(y) * old->width,
                        static_cast<size_t>(cw));
    }
    // When frame_create gives null the window is left without a frame, which is why users of the
    // frame test it for null.
    w->frame = frame;
    frame_destroy(old);
}

// The list that holds the window's stacking order: its parent's children or the top levels. Null
// for a child whose parent no longer exists. The pointer is good only as long as the parent's
// record lives.
std::vector<PlatformHandle>* sibling_list(FrameWindow* w) {
    if (is_child(w)) {
        FrameWindow* parent = window_record(w->parent);
        return parent != nullptr ? &parent->children : nullptr;
    }
    return &top_levels();
}

// Needs the parent's record to find the list, so destroy_window destroys children before it
// releases the window itself.
void unlink(PlatformHandle handle, FrameWindow* w) {
    ++geometry_generation;
    std::vector<PlatformHandle>* list = sibling_list(w);
    if (list != nullptr) list->erase(std::remove(list->begin(), list->end(), handle), list->end());
}

// Climbs from child to parent and stops at the first window that is not a child, so it never
// passes from a pop-up to its owner. Gives 0 for a dead handle or a broken chain.
PlatformHandle top_level_of(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    while (w != nullptr && is_child(w)) {
        window = w->parent;
        w = window_record(window);
    }
    return w != nullptr ? window : 0;
}

// A window counts as its own descendant, which lets the callers drop the focus both from a window
// and from anything inside it. Ownership does not count.
bool is_descendant(PlatformHandle window, PlatformHandle ancestor) {
    for (FrameWindow* w = window_record(window); w != nullptr; w = window_record(w->parent)) {
        if (window == ancestor) return true;
        if (!is_child(w)) return false;
        window = w->parent;
    }
    return false;
}

void send_size(PlatformHandle handle, FrameWindow* w, int32_t kind) {
    int32_t width, height;
    // WM_SIZE carries the client size, not the size of the window's rectangle, and a minimized
    // window reports 0 by 0.
    client_size(w, &width, &height);
    if (kind == SIZE_MINIMIZED) width = height = 0;
    send_message(handle, WM_SIZE, static_cast<uintptr_t>(kind), make_lparam(width, height));
}

void send_move(PlatformHandle handle, FrameWindow* w) {
    // WM_MOVE carries the corner of the client area: a window at left 100 with a left inset of 4
    // reports 104. For a child this is relative to the parent's client area.
    PlatformPoint origin = client_origin(handle);
    send_message(handle, WM_MOVE, 0, make_lparam(w->rect.left + origin.x, w->rect.top + origin.y));
}

// What of a list of rectangles lies outside another rectangle.
void subtract(std::vector<PlatformRect>& list, const PlatformRect& cut) {
    // An empty cut must leave early; inside a rectangle it would otherwise split it into needless
    // pieces.
    if (cut.left >= cut.right || cut.top >= cut.bottom) return;
    std::vector<PlatformRect> out;
    out.reserve(list.size() + 4);
    for (const PlatformRect& r : list) {
        // Right and bottom edges are exclusive, so rectangles that merely touch do not overlap and
        // are kept whole.
        if (cut.left >= r.right || cut.right <= r.left || cut.top >= r.bottom || cut.bottom <= r.top) {
            out.push_back(r);
            continue;
        }
        // What remains is at most four disjoint strips. Cutting {20,30,60,70} out of {0,0,100,100}
        // leaves {0,0,100,30} above, {0,70,100,100} below, {0,30,20,70} at the left and
        // {60,30,100,70} at the right.
        if (cut.top > r.top) out.push_back(PlatformRect{r.left, r.top, r.right, cut.top});
        if (cut.bottom < r.bottom) out.push_back(PlatformRect{r.left, cut.bottom, r.right, r.bottom});
        // The side strips cover only the rows shared with the cut; at full height they would
        // overlap the strips above and below.
        const int32_t top = std::max(r.top, cut.top), bottom = std::min(r.bottom, cut.bottom);
        if (cut.left > r.left) out.push_back(PlatformRect{r.left, top, cut.left, bottom});
        if (cut.right < r.right) out.push_back(PlatformRect{cut.right, top, r.right, bottom});
    }
    list.swap(out);
}

PlatformRect intersect(const PlatformRect& a, const PlatformRect& b) {
    PlatformRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet give all zeros instead of crossed edges, so that callers can
    // test for an empty result.
    if (r.left >= r.right || r.top >= r.bottom) r = PlatformRect{0, 0, 0, 0};
    return r;
}

// Where a window's client area starts in its top level's store.
PlatformPoint store_client_offset(PlatformHandle window);

// Where a window's rectangle starts in its top level's store.
PlatformPoint store_window_offset(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    // The store begins at the top level's client corner, so the rectangle of the top level itself
    // starts at negative coordinates, by the size of its insets.
    if (w == nullptr || !is_child(w)) {
        const PlatformPoint origin = client_origin(window);
        return PlatformPoint{-origin.x, -origin.y};
    }
    // This and store_client_offset call each other, one level up each time, until a top level ends
    // the climb. A child at left 10 with an inset of 2 starts at 10 and its client area at 12; a
    // grandchild at left 5 then starts at 17.
    const PlatformPoint p = store_client_offset(w->parent);
    return PlatformPoint{p.x + w->rect.left, p.y + w->rect.top};
}

PlatformPoint store_client_offset(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w == nullptr || !is_child(w)) return PlatformPoint{0, 0};
    const PlatformPoint p = store_window_offset(window);
    const PlatformPoint origin = client_origin(window);
    return PlatformPoint{p.x + origin.x, p.y + origin.y};
}

// The window's rectangle in its top level's store.
PlatformRect store_window_rect(PlatformHandle window) {
    // The record is used without a null test, so the handle must name a live window;
    // window_draw_surface looks its handles up beforehand.
    FrameWindow* w = window_record(window);
    const PlatformPoint p = store_window_offset(window);
    return PlatformRect{p.x, p.y, p.x + w->rect.right - w->rect.left, p.y + w->rect.bottom - w->rect.top};
}

PlatformRect store_client_rect(PlatformHandle window) {
    int32_t width, height;
    client_size(window_record(window), &width, &height);
    const PlatformPoint p = store_client_offset(window);
    return PlatformRect{p.x, p.y, p.x + width, p.y + height};
}

void paint_one(PlatformHandle window);

// A window moved, changed size, stacking or visibility: what it uncovered
// of its parent and siblings, and itself, are painted again.
void geometry_moved(PlatformHandle window, FrameWindow* w, bool sized) {
    // Only marks windows; the painting waits for an update. The list of siblings includes the
    // window itself. A top level that merely moved needs no painting, since its pixels move with
    // its own store.
    ++geometry_generation;
    if (is_child(w)) {
        if (FrameWindow* parent = window_record(w->parent)) {
            parent->invalid = 1;
            parent->erase = 1;
            for (PlatformHandle sibling : parent->children) invalidate_tree(sibling);
        }
    } else if (sized) {
        invalidate_tree(window);
    }
}

}  // namespace

void frame_thickness(const FrameWindow* w, int32_t* x, int32_t* y) {
    *x = *y = 0;
    // Goes from the strongest style to the weakest, and the order matters: a caption contains the
    // WS_BORDER bit, so testing the plain border earlier would give captioned windows the thin
    // frame.
    if (w->style & WS_THICKFRAME) {
        *x = hws_system_metric(SM_CXFRAME);
        *y = hws_system_metric(SM_CYFRAME);
    } else if ((w->style & WS_CAPTION) == WS_CAPTION || (w->style & WS_DLGFRAME)) {
        *x = hws_system_metric(SM_CXDLGFRAME);
        *y = hws_system_metric(SM_CYDLGFRAME);
    } else if (w->style & WS_BORDER) {
        *x = hws_system_metric(SM_CXBORDER);
        *y = hws_system_metric(SM_CYBORDER);
    }
}

int32_t register_class(const WindowClass& window_class) {
    const std::string key = class_key(window_class.name);
    // A name already taken in any letter case is refused and the first registration stays.
    if (key.empty() || classes().count(key)) return 0;
    classes()[key] = window_class;
    return 1;
}

int32_t unregister_class(const char* name) { return classes().erase(class_key(name ? name : "")) ? 1 : 0; }

const WindowClass* find_class(const char* name) {
    // Runs before the lookup, so that the classes it registers can be found from the first
    // create_window on.
    register_standard_controls();
    auto it = classes().find(class_key(name ? name : ""));
    // The entry's address is handed out and kept in each window's window_class. Registering
    // further classes does not move it, because map nodes stay where they are.
    return it == classes().end() ? nullptr : &it->second;
}

PlatformHandle create_window(uint32_t ex_style, const char* class_name, const char* text, uint32_t style, int32_t x,
                             int32_t y, int32_t width, int32_t height, PlatformHandle parent_or_owner,
                             int32_t menu_or_id, void* create_param) {
    // An unknown class is accepted when the size is positive: the window then has no procedure, no
    // frame insets and gets no messages, and the callers below test window_class for that.
    const WindowClass* window_class = find_class(class_name);
    if (window_class == nullptr && (width <= 0 || height <= 0)) return 0;
    // The parent must be alive, because its record is used without a further test when the child
    // joins its list.
    if ((style & WS_CHILD) && !is_window(parent_or_owner)) return 0;
    auto* window = new (std::nothrow) FrameWindow{};
    if (window == nullptr) return 0;
    std::snprintf(window->class_name, sizeof window->class_name, "%s", class_name ? class_name : "");
    window->text = text ? text : "";
    window->style = style;
    window->ex_style = ex_style;
    // x and y are replaced by the limited values, so WM_CREATE reports the position the window
    // really has, while width and height are reported as requested.
    x = window_position(x);
    y = window_position(y);
    window->rect = PlatformRect{x, y, far_edge(x, window_extent(width)), far_edge(y, window_extent(height))};
    window->parent = parent_or_owner;
    window->window_class = window_class;
    window->procedure = window_class != nullptr ? window_class->procedure : nullptr;
    window->enabled = (style & WS_DISABLED) ? 0 : 1;
    window->redraw = 1;
    // One argument serves two purposes: a child takes it as its identifier, while a top level
    // takes it as its menu, and only if it really is a menu handle.
    if (style & WS_CHILD)
        window->id = menu_or_id;
    else if (menu_or_id != 0 && handle_kind(static_cast<PlatformHandle>(menu_or_id)) == HANDLE_MENU)
        window->menu = static_cast<PlatformHandle>(menu_or_id);
    // The bar states start in step with the style bits that insets reads; the upper end of both
    // ranges starts at 100.
    window->scroll[SB_HORZ].shown = (style & WS_HSCROLL) ? 1 : 0;
    window->scroll[SB_VERT].shown = (style & WS_VSCROLL) ? 1 : 0;
    window->scroll[SB_HORZ].maximum = window->scroll[SB_VERT].maximum = 100;
    window->visible = (style & WS_VISIBLE) ? 1 : 0;
    resize_frame(window);
    // Without a class the frame is all there is, so failing to get one ends the creation. A window
    // with a class goes on without pixels.
    if (window->frame == nullptr && window_class == nullptr) {
        delete window;
        return 0;
    }
    // The handle and the place in the sibling list must exist before the first message, because
    // the procedure may already look the window up or create children in it.
    const PlatformHandle handle = handle_create(HANDLE_WINDOW, window);
    ++geometry_generation;
    window->invalid = 1;
    window->erase = 1;
    // A new child goes to the end of its list, below its older siblings, whereas a new top level
    // goes to the front, above the others.
    if (style & WS_CHILD)
        window_record(parent_or_owner)->children.push_back(handle);
    else
        top_levels().insert(top_levels().begin(), handle);
    if (window->menu != 0) attach_menu(window->menu, handle);
    if (window_class != nullptr) {
        CreateStruct create{create_param, parent_or_owner, menu_or_id, style, ex_style, x, y, width, height,
                            window->text.c_str(), window->class_name};
        // The procedure refuses the creation by returning -1. The window is already linked, so it
        // takes the full destroy_window to remove it again.
        if (send_message(handle, WM_CREATE, 0, reinterpret_cast<intptr_t>(&create)) == -1) {
            destroy_window(handle);
            return 0;
        }
        // The procedure may destroy the window from any of these, or set
        // its size itself.
        if (!is_window(handle)) return 0;
        // WM_CREATE may have changed styles or the menu and with them the insets, so the frame is
        // fitted again before WM_SIZE reports the client size.
        resize_frame(window);
        send_size(handle, window, SIZE_RESTORED);
        if (!is_window(handle)) return 0;
        send_move(handle, window);
        if (!is_window(handle)) return 0;
        if (window->visible) send_message(handle, WM_SHOWWINDOW, 1, 0);
        if (!is_window(handle)) return 0;
    }
    // The observer may also destroy the window, hence one more test before the handle is returned.
    if (window->visible && !is_child(window) && shown_observer != nullptr) shown_observer(handle);
    if (!is_window(handle)) return 0;
    return handle;
}

FrameWindow* window_record(PlatformHandle window) {
    // Asking for the window kind makes this the common test of a handle: the functions here take a
    // null record as "no such window" and leave early.
    return static_cast<FrameWindow*>(handle_object(window, HANDLE_WINDOW));
}

int32_t destroy_window(PlatformHandle window) {
    FrameWindow* record = window_record(window);
    // The destroying flag makes a nested call from a WM_DESTROY handler return 0. It also keeps
    // the record alive during that message, so the pointer can still be used afterwards without a
    // new lookup.
    if (record == nullptr || record->destroying) return 0;
    record->destroying = 1;
    // Owned pop-ups close first.
    if (!is_child(record)) {
        // The owned windows are collected first, since destroying one erases it from the list
        // being walked. Each is looked up again inside destroy_window, so one that went with an
        // earlier one is skipped.
        std::vector<PlatformHandle> owned;
        for (PlatformHandle other : top_levels())
            if (other != window && window_record(other) != nullptr && window_record(other)->parent == window)
                owned.push_back(other);
        for (PlatformHandle other : owned) destroy_window(other);
    }
    // The window hears of its end while its children still exist, so its handler can still read
    // from them.
    if (record->window_class != nullptr) send_message(window, WM_DESTROY, 0, 0);
    // A copy is walked because every destroyed child unlinks itself from record->children.
    const std::vector<PlatformHandle> children = record->children;
    for (PlatformHandle child : children) destroy_window(child);
    // Cleared without WM_KILLFOCUS or WM_ACTIVATE, as the window that would receive it is going.
    // The second test catches a focus handle that no longer names a window.
    if (focus_window != 0 && (focus_window == window || !is_window(focus_window))) focus_window = 0;
    if (active_window == window) active_window = 0;
    if (capture_window == window) capture_window = 0;
    if (is_child(record))
        if (FrameWindow* parent = window_record(record->parent)) {
            // The child uncovers parts of its parent and siblings, so they are marked for painting
            // while the parent can still be reached through the record.
            parent->invalid = 1;
            parent->erase = 1;
            for (PlatformHandle sibling : parent->children)
                if (sibling != window) invalidate_tree(sibling);
        }
    unlink(window, record);
    forget_window_messages(window);
    if (record->menu != 0) destroy_menu(record->menu);
    if (record->system_menu != 0) destroy_menu(record->system_menu);
    free_control_model(record->control);
    // The handle is released before the record is deleted, so that a lookup cannot reach freed
    // memory. Everything that needs the handle or the record, such as unlinking and dropping its
    // messages, has to come before.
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

PlatformHandle get_parent(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    // get_parent and get_owner read the same field; the child style decides which of the two gives
    // an answer and which gives 0.
    return w != nullptr && is_child(w) ? w->parent : 0;
}

PlatformHandle get_owner(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    return w != nullptr && !is_child(w) ? w->parent : 0;
}

PlatformHandle first_child(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    return w != nullptr && !w->children.empty() ? w->children.front() : 0;
}

// Gives the next lower window in the stacking order, or 0 for the lowest one.
PlatformHandle next_sibling(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    std::vector<PlatformHandle>* list = sibling_list(w);
    if (list == nullptr) return 0;
    auto it = std::find(list->begin(), list->end(), window);
    return it != list->end() && it + 1 != list->end() ? *(it + 1) : 0;
}

PlatformHandle child_by_id(PlatformHandle window, int32_t id) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    // Searches direct children only. When several share an identifier the topmost wins.
    for (PlatformHandle child : w->children)
        if (window_record(child)->id == id) return child;
    return 0;
}

// Returns a copy, so a caller may create or destroy windows while walking it.
std::vector<PlatformHandle> top_level_windows() { return top_levels(); }

intptr_t get_window_long(PlatformHandle window, int32_t index) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    switch (index) {
    case GWL_STYLE: return static_cast<intptr_t>(w->style);
    case GWL_EXSTYLE: return static_cast<intptr_t>(w->ex_style);
    case GWL_WNDPROC: return reinterpret_cast<intptr_t>(w->procedure);
    case GWL_USERDATA: return w->user_data;
    case GWL_ID: return w->id;
    default:
        // Any other index is a byte offset into the window's extra bytes, and the last valid one
        // is WINDOW_EXTRA_BYTES - 4. The value is copied with memcpy because the offset need not
        // be aligned.
        if (index < 0 || index + 4 > WINDOW_EXTRA_BYTES) return 0;
        int32_t value;
        std::memcpy(&value, w->extra + index, 4);
        return value;
    }
}

intptr_t set_window_long(PlatformHandle window, int32_t index, intptr_t value) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    // Read before the change, through the same index rules, so that the caller gets the old value
    // back.
    const intptr_t previous = get_window_long(window, index);
    switch (index) {
    case GWL_STYLE:
        w->style = static_cast<uint32_t>(value);
        // The enabled flag follows the new style here. A change that alters the insets does not
        // resize the frame by itself; recompute_client_area does that.
        w->enabled = (w->style & WS_DISABLED) ? 0 : 1;
        ++geometry_generation;
        break;
    case GWL_EXSTYLE: w->ex_style = static_cast<uint32_t>(value); ++geometry_generation; break;
    case GWL_WNDPROC: w->procedure = reinterpret_cast<WindowProcedure>(value); break;
    case GWL_USERDATA: w->user_data = value; break;
    case GWL_ID: w->id = static_cast<int32_t>(value); break;
    default: {
        if (index < 0 || index + 4 > WINDOW_EXTRA_BYTES) return 0;
        // Extra bytes are stored as 32-bit words, so only the low half of a 64-bit value is kept.
        const int32_t word = static_cast<int32_t>(value);
        std::memcpy(w->extra + index, &word, 4);
    }
    }
    return previous;
}

intptr_t call_window_proc(WindowProcedure procedure, PlatformHandle window, uint32_t message, uintptr_t wparam,
                          intptr_t lparam) {
    // A null procedure falls back to the default handling, so a window without one still answers
    // messages.
    if (procedure == nullptr) return def_window_proc(window, message, wparam, lparam);
    return procedure(window, message, wparam, lparam);
}

intptr_t def_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    switch (message) {
    case WM_CLOSE: destroy_window(window); return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are used by the system and must be masked off:
        // 0xF063 becomes 0xF060, which is SC_CLOSE.
        switch (wparam & 0xFFF0u) {
        // Closing goes through WM_CLOSE rather than straight to destroy_window, so that the
        // procedure can ask the user or refuse.
        case SC_CLOSE: send_message(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: show_window(window, SW_MINIMIZE); break;
        case SC_MAXIMIZE: show_window(window, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: show_window(window, SW_RESTORE); break;
        default: break;
        }
        return 0;
    case WM_SETCURSOR:
        // The parent is asked first and a nonzero answer ends the search, so a parent can override
        // the cursor of its children.
        if (is_child(w) && send_message(w->parent, WM_SETCURSOR, wparam, lparam)) return 1;
        if (low_word(static_cast<uintptr_t>(lparam)) == HTCLIENT && w->window_class != nullptr &&
            w->window_class->cursor != 0) {
            set_cursor(w->window_class->cursor);
            return 1;
        }
        return 0;
    case WM_NCHITTEST: {
        // The coordinates are read as signed because a point may lie left of or above the screen's
        // origin: 0xFFFF means -1.
        PlatformPoint p{signed_low(lparam), signed_high(lparam)};
        PlatformRect r{0, 0, 0, 0};
        get_window_rect(window, &r);
        if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom) return HTNOWHERE;
        return nonclient_hit(window, PlatformPoint{p.x - r.left, p.y - r.top});
    }
    case WM_SETREDRAW: w->redraw = wparam ? 1 : 0; return 0;
    case WM_SETTEXT:
        w->text = lparam ? reinterpret_cast<const char*>(lparam) : "";
        ++look_changes;
        return 1;
    case WM_GETTEXT: {
        // wparam is the buffer's size including the terminator. A size of 0 must leave here, since
        // subtracting 1 from it would wrap to a huge count. With size 5 the text "Window" gives
        // "Wind" and returns 4.
        if (wparam == 0 || lparam == 0) return 0;
        char* buffer = reinterpret_cast<char*>(lparam);
        const size_t n = std::min(w->text.size(), static_cast<size_t>(wparam) - 1);
        std::memcpy(buffer, w->text.data(), n);
        buffer[n] = '\0';
        return static_cast<intptr_t>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<intptr_t>(w->text.size());
    // Only the handle is stored; destroy_window does not delete the font, so that stays with
    // whoever made it.
    case WM_SETFONT: w->font = static_cast<PlatformHandle>(wparam); return 0;
    case WM_GETFONT: return w->font;
    // Marks the window as painted, so that one whose procedure ignores WM_PAINT is not painted
    // again at each update.
    case WM_PAINT: w->invalid = 0; return 0;
    case WM_NCPAINT: paint_nonclient(window); return 0;
    case WM_NCLBUTTONDOWN:
        nonclient_button_down(window, static_cast<int32_t>(wparam), PlatformPoint{signed_low(lparam), signed_high(lparam)});
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: nonclient_drag(window, message, lparam); return 0;
    case WM_ERASEBKGND: {
        // Returning 0 tells the sender that nothing was erased. Otherwise the DC arrives in
        // wparam, and the frame gives the client size even for a child without pixels.
        if (w->window_class == nullptr || w->window_class->background == 0 || w->frame == nullptr) return 0;
        const PlatformHandle dc = static_cast<PlatformHandle>(wparam);
        fill_rect(dc, 0, 0, w->frame->width, w->frame->height, w->window_class->background);
        return 1;
    }
    default: return 0;
    }
}

int32_t set_window_text(PlatformHandle window, const char* text) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    // A window without a class gets no messages, so its text is set directly. For others the
    // procedure may handle WM_SETTEXT itself, as a control can.
    if (w->window_class == nullptr) {
        w->text = text ? text : "";
        return 1;
    }
    return send_message(window, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text ? text : "")) ? 1 : 0;
}

int32_t get_window_text(PlatformHandle window, char* buffer, int32_t size) {
    FrameWindow* w = window_record(window);
    if (w == nullptr || size <= 0) return 0;
    if (w->window_class == nullptr) return static_cast<int32_t>(def_window_proc(window, WM_GETTEXT, size, reinterpret_cast<intptr_t>(buffer)));
    return static_cast<int32_t>(send_message(window, WM_GETTEXT, static_cast<uintptr_t>(size), reinterpret_cast<intptr_t>(buffer)));
}

int32_t get_window_text_length(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    if (w->window_class == nullptr) return static_cast<int32_t>(w->text.size());
    return static_cast<int32_t>(send_message(window, WM_GETTEXTLENGTH, 0, 0));
}

PlatformPoint client_origin(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return PlatformPoint{0, 0};
    PlatformRect in = insets(w);
    return PlatformPoint{in.left, in.top};
}

int32_t get_client_rect(PlatformHandle window, PlatformRect* rect) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    int32_t width, height;
    client_size(w, &width, &height);
    *rect = PlatformRect{0, 0, width, height};
    return 1;
}

int32_t get_window_rect(PlatformHandle window, PlatformRect* rect) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    *rect = w->rect;
    // A child's rectangle is moved by the screen position of its parent's client area. With the
    // parent at (100,50), insets of 4 and 20 and the child at (10,5), the child's corner is at
    // (114,75).
    if (is_child(w)) {
        PlatformPoint p{0, 0};
        client_to_screen(w->parent, &p);
        *rect = PlatformRect{rect->left + p.x, rect->top + p.y, rect->right + p.x, rect->bottom + p.y};
    }
    return 1;
}

int32_t client_to_screen(PlatformHandle window, PlatformPoint* point) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    // Calls get_window_rect, which for a child calls back here for its parent; the recursion
    // climbs one level each time and ends at the top level.
    PlatformRect r{0, 0, 0, 0};
    get_window_rect(window, &r);
    PlatformPoint origin = client_origin(window);
    point->x += r.left + origin.x;
    point->y += r.top + origin.y;
    return 1;
}

int32_t screen_to_client(PlatformHandle window, PlatformPoint* point) {
    // Finds where the client corner lies on the screen and subtracts it, which keeps this the
    // exact inverse of client_to_screen.
    PlatformPoint zero{0, 0};
    if (!client_to_screen(window, &zero)) return 0;
    point->x -= zero.x;
    point->y -= zero.y;
    return 1;
}

int32_t map_window_points(PlatformHandle from, PlatformHandle to, PlatformPoint* points, int32_t count) {
    // A handle of 0 stands for the screen and keeps the offset 0. All points shift by the same
    // difference between the two client corners.
    PlatformPoint a{0, 0}, b{0, 0};
    if (from != 0) client_to_screen(from, &a);
    if (to != 0) client_to_screen(to, &b);
    for (int32_t i = 0; i < count; ++i) {
        points[i].x += a.x - b.x;
        points[i].y += a.y - b.y;
    }
    return 1;
}

int32_t set_window_pos(PlatformHandle window, PlatformHandle insert_after, int32_t x, int32_t y, int32_t width,
                       int32_t height, uint32_t flags) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    // The procedure gets the request by address and may alter it, so position, size and flags are
    // read back from this structure afterwards.
    WindowPosition position{window, insert_after, x, y, width, height, flags};
    if (w->window_class != nullptr)
        send_message(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<intptr_t>(&position));
    if ((w = window_record(window)) == nullptr) return 0;
    const PlatformRect old = w->rect;
    PlatformRect next = old;
    if (!(position.flags & SWP_NOMOVE)) {
        next.left = window_position(position.x);
        next.top = window_position(position.y);
        // A move keeps the old extent. A new size, applied next, starts from next.left and
        // next.top, so both together come out right.
        next.right = far_edge(next.left, old.right - old.left);
        next.bottom = far_edge(next.top, old.bottom - old.top);
    }
    if (!(position.flags & SWP_NOSIZE)) {
        next.right = far_edge(next.left, window_extent(position.width));
        next.bottom = far_edge(next.top, window_extent(position.height));
    }
    w->rect = next;
    if (!(position.flags & SWP_NOZORDER)) {
        std::vector<PlatformHandle>* list = sibling_list(w);
        if (list != nullptr) {
            list->erase(std::remove(list->begin(), list->end(), window), list->end());
            // The front of the list is the top. Any other handle places the window directly below
            // the one named: moving C after A in A, B, C gives A, C, B. A handle not in the list
            // puts the window at the bottom.
            if (insert_after == HWND_BOTTOM) {
                list->push_back(window);
            } else if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST) {
                list->insert(list->begin(), window);
                if (insert_after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
            } else {
                auto it = std::find(list->begin(), list->end(), insert_after);
                list->insert(it == list->end() ? list->end() : it + 1, window);
            }
        }
    }
    const bool moved = next.left != old.left || next.top != old.top;
    const bool sized = (next.right - next.left) != (old.right - old.left) || (next.bottom - next.top) != (old.bottom - old.top);
    // The frame is fitted and the geometry counted before any message goes out, so that handlers
    // which draw or ask for sizes find the new state.
    if (sized) resize_frame(w);
    if (moved || sized || !(position.flags & SWP_NOZORDER)) geometry_moved(window, w, sized);
    if (w->window_class != nullptr) {
        if (moved) send_move(window, w);
        // The WM_MOVE handler may have destroyed the window, so the handle is tested before w is
        // used again.
        if (sized && is_window(window)) send_size(window, w, w->zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED);
    }
    if (is_window(window) && !(position.flags & SWP_NOACTIVATE) && !is_child(w) && w->visible)
        set_active_window(window);
    return 1;
}

int32_t move_window(PlatformHandle window, int32_t x, int32_t y, int32_t width, int32_t height, int32_t repaint) {
    // insert_after is unused here because SWP_NOZORDER leaves the stacking order alone.
    if (!set_window_pos(window, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE)) return 0;
    if (repaint) invalidate_rect(window, nullptr, 1);
    return 1;
}

int32_t show_window(PlatformHandle window, int32_t command) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    const int32_t was_visible = w->visible;
    const bool show = command != SW_HIDE;
    // Runs only when the visibility really changes, so showing a window twice sends one
    // WM_SHOWWINDOW. The visible flag and the WS_VISIBLE bit must stay in step.
    if (show != (was_visible != 0)) {
        w->visible = show ? 1 : 0;
        geometry_moved(window, w, false);
        if (show) w->style |= WS_VISIBLE; else w->style &= ~WS_VISIBLE;
        if (w->window_class != nullptr) send_message(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
        // Both the message and the observer may destroy the window; the earlier visibility is
        // returned all the same.
        if ((w = window_record(window)) == nullptr) return was_visible;
        if (show && !is_child(w) && shown_observer != nullptr) shown_observer(window);
        if ((w = window_record(window)) == nullptr) return was_visible;
    }
    switch (command) {
    case SW_HIDE:
        // Focus must not remain in a hidden window or in anything inside it. It is dropped without
        // a message.
        if (focus_window != 0 && is_descendant(focus_window, window)) focus_window = 0;
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        if (!w->iconic) {
            w->iconic = 1;
            // Minimizing leaves the rectangle as it is; only the flag changes, and WM_SIZE reports
            // 0 by 0.
            if (w->window_class != nullptr) send_size(window, w, SIZE_MINIMIZED);
        }
        break;
    case SW_SHOWMAXIMIZED:
        if (!w->zoomed) {
            w->iconic = 0;
            w->zoomed = 1;
            // A maximized window fills the whole display, {0,0,1280,1024} with the facts as
            // initialized. The frame is resized before WM_SIZE so that the handler can draw at the
            // new size.
            w->rect = PlatformRect{0, 0, display_facts.width, display_facts.height};
            resize_frame(w);
            geometry_moved(window, w, true);
            if (w->window_class != nullptr) send_size(window, w, SIZE_MAXIMIZED);
        }
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        if (w->iconic || w->zoomed) {
            w->iconic = 0;
            w->zoomed = 0;
            if (w->window_class != nullptr) send_size(window, w, SIZE_RESTORED);
        }
        break;
    default: break;
    }
    // is_window comes first because the size messages above may have freed the record that
    // is_child reads.
    if (is_window(window) && show && command != SW_SHOWNA && command != SW_MINIMIZE && !is_child(w))
        set_active_window(window);
    return was_visible;
}

int32_t is_visible(PlatformHandle window) {
    // A window shows only if it and each parent up to its top level are visible. Owners do not
    // count, and neither does being minimized.
    for (FrameWindow* w = window_record(window); w != nullptr; w = window_record(w->parent)) {
        if (!w->visible) return 0;
        if (!is_child(w)) return 1;
    }
    return 0;
}

int32_t is_iconic(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    return w != nullptr && w->iconic ? 1 : 0;
}

int32_t is_zoomed(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    return w != nullptr && w->zoomed ? 1 : 0;
}

int32_t enable_window(PlatformHandle window, int32_t enable) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    ++look_changes;
    // The result tells whether the window was disabled before the call, also when nothing changes;
    // in that case no WM_ENABLE is sent.
    const int32_t was_disabled = w->enabled ? 0 : 1;
    if ((enable != 0) == (w->enabled != 0)) return was_disabled;
    w->enabled = enable ? 1 : 0;
    if (enable) w->style &= ~WS_DISABLED; else w->style |= WS_DISABLED;
    // A disabled window must not keep the focus, nor may anything inside it.
    if (!enable && focus_window != 0 && is_descendant(focus_window, window)) focus_window = 0;
    if (w->window_class != nullptr) send_message(window, WM_ENABLE, enable ? 1 : 0, 0);
    return was_disabled;
}

int32_t is_window_enabled(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    return w != nullptr && w->enabled ? 1 : 0;
}

PlatformHandle set_focus(PlatformHandle window) {
    ++look_changes;
    const PlatformHandle previous = focus_window;
    if (window != 0 && !is_window(window)) return 0;
    if (window == focus_window) return previous;
    if (window != 0) {
        // The top level is activated before the focus moves, so WM_ACTIVATE arrives ahead of
        // WM_KILLFOCUS and WM_SETFOCUS.
        const PlatformHandle top = top_level_of(window);
        if (top != active_window) set_active_window(top);
    }
    // Set before the messages, so that a handler calling get_focus sees the new window.
    focus_window = window;
    if (previous != 0 && is_window(previous)) send_message(previous, WM_KILLFOCUS, window, 0);
    // The WM_KILLFOCUS handler may move the focus elsewhere or destroy the window; then
    // WM_SETFOCUS would announce something no longer true.
    if (window != 0 && focus_window == window && is_window(window)) send_message(window, WM_SETFOCUS, previous, 0);
    return previous;
}

PlatformHandle get_focus() { return focus_window; }

PlatformHandle set_active_window(PlatformHandle window) {
    ++look_changes;
    const PlatformHandle previous = active_window;
    if (window != 0) window = top_level_of(window);
    if (window == active_window) return previous;
    // Set before the messages go out, so that a handler which activates the same window again
    // finds nothing to do instead of recursing.
    active_window = window;
    if (previous != 0 && is_window(previous))
        send_message(previous, WM_ACTIVATE, make_wparam(WA_INACTIVE, is_iconic(previous)), window);
    if (window != 0 && is_window(window))
        send_message(window, WM_ACTIVATE, make_wparam(WA_ACTIVE, is_iconic(window)), previous);
    return previous;
}

PlatformHandle get_active_window() { return active_window; }

PlatformHandle set_capture(PlatformHandle window) {
    const PlatformHandle previous = capture_window;
    // Anything that is not a live window clears the capture.
    capture_window = is_window(window) ? window : 0;
    return previous;
}

int32_t release_capture() {
    capture_window = 0;
    return 1;
}

PlatformHandle get_capture() { return capture_window; }

// The rectangle is ignored and the whole window becomes invalid. A pending erase is kept: passing
// erase 0 after an earlier 1 still erases at the next painting.
int32_t invalidate_rect(PlatformHandle window, const PlatformRect*, int32_t erase) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    ++look_changes;
    w->invalid = 1;
    if (erase) w->erase = 1;
    return 1;
}

namespace {

// The non-client area of a child (its border and its own scroll bars), the
// background erased with the class brush, then the window's own painting.
void paint_one(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w->window_class == nullptr) {
        w->invalid = 0;
        return;
    }
    // Only children paint their non-client area here, because a top level's store holds nothing
    // outside its client area.
    if (is_child(w)) send_message(window, WM_NCPAINT, 1, 0);
    if ((w = window_record(window)) == nullptr) return;
    if (w->erase) {
        // Cleared before the message, so that a handler asking for another erase is not
        // overridden.
        w->erase = 0;
        const PlatformHandle dc = get_dc(window);
        send_message(window, WM_ERASEBKGND, dc, 0);
        release_dc(window, dc);
        if ((w = window_record(window)) == nullptr) return;
    }
    send_message(window, WM_PAINT, 0, 0);
    // Marks the window painted even when its procedure did not pass WM_PAINT on to the default
    // handling.
    if ((w = window_record(window)) != nullptr) w->invalid = 0;
}

}  // namespace

int32_t update_window(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    // Counts calls, whether or not anything needed painting.
    ++w->paint_count;
    if (w->invalid) paint_one(window);
    else if (w->window_class == nullptr) w->invalid = 0;
    if ((w = window_record(window)) == nullptr) return 1;
    // Walks a copy, since painting runs procedures that may change the list, and looks each child
    // up again. The order is from the lowest to the topmost, and hidden children are skipped with
    // all they contain.
    const std::vector<PlatformHandle> children = w->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        FrameWindow* c = window_record(*it);
        if (c != nullptr && c->visible) update_tree(*it);
    }
    return 1;
}

namespace {

ScrollBarState* bar_of(PlatformHandle window, int32_t bar) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return nullptr;
    // SB_CTL means that the window itself is a scroll-bar control, which keeps its state
    // elsewhere. The other two values index the window's own pair, so anything else must be
    // refused before that.
    if (bar == SB_CTL) return scroll_bar_control_state(window);
    if (bar != SB_HORZ && bar != SB_VERT) return nullptr;
    return &w->scroll[bar];
}

// A scroll-bar control, or a child's own bar, is drawn again when it changes.
void bar_changed(PlatformHandle window, int32_t bar) {
    ++look_changes;
    FrameWindow* w = window_record(window);
    if (w != nullptr && (bar == SB_CTL || is_child(w))) invalidate_rect(window, nullptr, 0);
}

int32_t clamp_position(const ScrollBarState& s, int32_t position) {
    // The highest position is where the last page still fits: a range of 0 to 100 with page 10
    // ends at 91, so 95 becomes 91. With page 200 it would be -99; the max lifts it to the
    // minimum, as clamp needs its bounds in order.
    const int32_t top = s.page > 0 ? s.maximum - s.page + 1 : s.maximum;
    return std::clamp(position, s.minimum, std::max(s.minimum, top));
}

}  // namespace

int32_t set_scroll_range(PlatformHandle window, int32_t bar, int32_t minimum, int32_t maximum, int32_t) {
    ScrollBarState* s = bar_of(window, bar);
    if (s == nullptr) return 0;
    s->minimum = minimum;
    s->maximum = maximum;
    // A narrower range may leave the old position outside: 80 becomes 50 when the range shrinks to
    // 0 to 50 without a page.
    s->position = clamp_position(*s, s->position);
    bar_changed(window, bar);
    return 1;
}

int32_t get_scroll_range(PlatformHandle window, int32_t bar, int32_t* minimum, int32_t* maximum) {
    ScrollBarState* s = bar_of(window, bar);
    if (s == nullptr) return 0;
    *minimum = s->minimum;
    *maximum = s->maximum;
    return 1;
}

int32_t set_scroll_pos(PlatformHandle window, int32_t bar, int32_t position, int32_t) {
    ScrollBarState* s = bar_of(window, bar);
    if (s == nullptr) return 0;
    const int32_t previous = s->position;
    s->position = clamp_position(*s, position);
    bar_changed(window, bar);
    // Returns the position before the change, unlike set_scroll_info, which returns the new one.
    return previous;
}

int32_t get_scroll_pos(PlatformHandle window, int32_t bar) {
    ScrollBarState* s = bar_of(window, bar);
    return s != nullptr ? s->position : 0;
}

int32_t set_scroll_info(PlatformHandle window, int32_t bar, const ScrollBarState& state, int32_t) {
    ScrollBarState* s = bar_of(window, bar);
    if (s == nullptr) return 0;
    // The caller's state replaces everything but shown, which must stay in step with the style
    // bits and is changed by show_scroll_bar.
    const int32_t shown = s->shown;
    *s = state;
    s->shown = shown;
    s->page = std::max(0, s->page);
    s->position = clamp_position(*s, s->position);
    bar_changed(window, bar);
    return s->position;
}

int32_t get_scroll_info(PlatformHandle window, int32_t bar, ScrollBarState* state) {
    ScrollBarState* s = bar_of(window, bar);
    if (s == nullptr) return 0;
    *state = *s;
    return 1;
}

int32_t show_scroll_bar(PlatformHandle window, int32_t bar, int32_t show) {
    FrameWindow* w = window_record(window);
    if (w == nullptr || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    const uint32_t bit = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
    w->scroll[bar].shown = show ? 1 : 0;
    // insets reads the style bit, so it must change before the client area is worked out again.
    if (show) w->style |= bit; else w->style &= ~bit;
    return recompute_client_area(window);
}

int32_t recompute_client_area(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    int32_t width, height;
    client_size(w, &width, &height);
    // The frame still has the size from before the change, which makes it the reference for
    // telling whether the client area differs. Without a frame the old size counts as 0.
    const int32_t old_width = w->frame != nullptr ? w->frame->width : 0;
    const int32_t old_height = w->frame != nullptr ? w->frame->height : 0;
    ++geometry_generation;
    // Painted again even when the size is the same, since the non-client parts may look different.
    invalidate_tree(window);
    if (old_width == width && old_height == height) return 1;
    resize_frame(w);
    if (w->window_class != nullptr) send_size(window, w, w->zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED);
    return 1;
}

int32_t scroll_window(PlatformHandle window, int32_t dx, int32_t dy) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    // Only the children are shifted; the window's own pixels are not, so it is marked for erasing
    // and painting in full. SWP_NOZORDER also keeps set_window_pos from reordering the list being
    // walked.
    for (PlatformHandle child : w->children) {
        FrameWindow* c = window_record(child);
        set_window_pos(child, 0, c->rect.left + dx, c->rect.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    w->invalid = 1;
    w->erase = 1;
    return 1;
}

int64_t window_geometry_generation() { return geometry_generation; }

void note_look_change() { ++look_changes; }

int64_t window_look_serial() {
    // Adds the counters for geometry, look, drawing, palettes and menus, so that a caller can
    // compare a single number to learn that something changed.
    return geometry_generation + look_changes + window_drawing_count() + realized_palette_count() +
           menu_change_count();
}

WindowShownObserver set_window_shown_observer(WindowShownObserver observer) {
    // The previous observer is returned so that the caller can put it back.
    const WindowShownObserver previous = shown_observer;
    shown_observer = observer;
    return previous;
}

PlatformHandle top_level_window(PlatformHandle window) { return top_level_of(window); }

int32_t window_draw_surface(PlatformHandle window, int32_t whole_window, DrawSurface* surface) {
    FrameWindow* w = window_record(window);
    const PlatformHandle top = top_level_of(window);
    FrameWindow* t = window_record(top);
    // 0 means there are no pixels to draw into. A hidden or fully covered window instead returns 1
    // with an empty clip list, so that drawing goes nowhere.
    if (w == nullptr || t == nullptr || t->frame == nullptr || t->frame->pixels == nullptr) return 0;
    PixelFrame* store = t->frame;
    surface->store = store;
    surface->clip.clear();
    const PlatformRect bounds{0, 0, store->width, store->height};
    if (window == top) {
        // A top level draws straight into its store, whose origin is its client corner, so
        // whole_window makes no difference here.
        surface->origin_x = surface->origin_y = 0;
        surface->width = store->width;
        surface->height = store->height;
        surface->clip.push_back(bounds);
    } else {
        const PlatformRect r = whole_window ? store_window_rect(window) : store_client_rect(window);
        const PlatformPoint origin = whole_window ? store_window_offset(window) : store_client_offset(window);
        surface->origin_x = origin.x;
        surface->origin_y = origin.y;
        surface->width = r.right - r.left;
        surface->height = r.bottom - r.top;
        PlatformRect visible_part = intersect(r, bounds);
        bool shown = true;
        // Climbs to the top level and cuts the rectangle to each parent's client area. In a parent
        // whose client area ends at 80, a child from 10 to 110 keeps 10 to 80. One hidden window
        // on the way hides it all.
        for (PlatformHandle h = window; h != top && shown; h = window_record(h)->parent) {
            FrameWindow* a = window_record(h);
            if (!a->visible) shown = false;
            else visible_part = intersect(visible_part, store_client_rect(a->parent));
        }
        if (!shown || visible_part.right <= visible_part.left) return 1;
        surface->clip.push_back(visible_part);
        // Higher siblings of the window and of each of its parents cover it.
        for (PlatformHandle h = window; h != top; h = window_record(h)->parent) {
            FrameWindow* parent = window_record(window_record(h)->parent);
            for (PlatformHandle sibling : parent->children) {
                // Those listed before h lie above it; from h on they lie below and cover nothing.
                if (sibling == h) break;
                FrameWindow* s = window_record(sibling);
                if (s != nullptr && s->visible) subtract(surface->clip, store_window_rect(sibling));
            }
        }
    }
    // So do its own children.
    for (PlatformHandle child : w->children) {
        FrameWindow* c = window_record(child);
        if (c != nullptr && c->visible) subtract(surface->clip, store_window_rect(child));
    }
    return 1;
}

int32_t invalidate_tree(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    // Marks the window and everything inside it, hidden children included, so that they are
    // painted when they show.
    ++look_changes;
    w->invalid = 1;
    w->erase = 1;
    for (PlatformHandle child : w->children) invalidate_tree(child);
    return 1;
}

int32_t update_tree(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    // Paints only what is marked but always goes on to the children, as a child may be invalid
    // inside a valid parent.
    if (w->invalid) paint_one(window);
    if ((w = window_record(window)) == nullptr) return 1;
    // Lower siblings first, so that what overlaps ends on top.
    const std::vector<PlatformHandle> children = w->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        FrameWindow* c = window_record(*it);
        if (c != nullptr && c->visible) update_tree(*it);
    }
    return 1;
}

PlatformHandle window_from_point(PlatformPoint screen) {
    std::vector<PlatformHandle> list = top_levels();
    PlatformHandle found = 0;
    // The first hit is the topmost, so the search stops there. Edges at the right and bottom are
    // exclusive, so adjoining windows never both claim a point.
    for (PlatformHandle top : list) {
        PlatformRect r;
        if (!is_visible(top) || !get_window_rect(top, &r)) continue;
        if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) {
            found = top;
            break;
        }
    }
    // Down through the children, topmost first.
    while (found != 0) {
        PlatformHandle deeper = 0;
        // Children are tried only once their parent contains the point, so a part of a child that
        // reaches beyond its parent cannot be hit. The loop ends at the deepest window under the
        // point; 0 comes back when no top level is there.
        for (PlatformHandle child : window_record(found)->children) {
            PlatformRect r;
            if (!is_visible(child) || !get_window_rect(child, &r)) continue;
            if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) {
                deeper = child;
                break;
            }
        }
        if (deeper == 0) break;
        found = deeper;
    }
    return found;
}
