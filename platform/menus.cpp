// Menus.
#include "platform/menus.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/dialogs_clipboard.h"
#include "platform/fonts_text.h"
#include "platform/frame_windows.h"
#include "platform/system_facts.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"

namespace {

// Keeps menus as lists of items behind handles and tracks the one popup that may be open on the
// screen. Callers build menus with append_menu and address items through find_item by position or
// command id; an item with MF_POPUP holds the handle of its sub-menu, so menus form a tree that
// destroy_menu takes down whole. track_popup_menu takes a waiting response or runs menu_on_screen,
// whose modal loop ends when popup_menu_proc or dismiss_popup_menu sets open_menu.done. The chosen
// command is then returned or sent to the owner as WM_COMMAND.
struct MenuItem {
    std::string text;
    uint32_t flags;          // MF_GRAYED, MF_CHECKED, MF_POPUP, MF_SEPARATOR
    uintptr_t id;            // command id, or the sub-menu of MF_POPUP
};

struct Menu {
    std::vector<MenuItem> items;
    int32_t popup;
    // Set for a system menu as well. destroy_menu uses it to find the window record that still
    // names the menu.
    PlatformHandle window;   // of a menu bar
    int32_t draws;
};

int32_t popups_opened = 0;
int64_t menu_changes = 0;

Menu* menu_of(PlatformHandle menu) { return static_cast<Menu*>(handle_object(menu, HANDLE_MENU)); }

PlatformHandle make_menu(int32_t popup) {
    auto* menu = new (std::nothrow) Menu{};
    if (menu == nullptr) return 0;
    menu->popup = popup;
    return handle_create(HANDLE_MENU, menu);
}

// The item an item reference names: by position or by command id (the
// search by command goes into sub-menus). Sets *owner to its menu.
MenuItem* find_item(PlatformHandle menu, uint32_t item, uint32_t flags, Menu** owner, size_t* index) {
    Menu* m = menu_of(menu);
    if (m == nullptr) return nullptr;
    // Positions refer to this menu alone. Being unsigned, a negative position turns into a large
    // number and is refused by the size test.
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return nullptr;
        *owner = m;
        *index = item;
        return &m->items[item];
    }
    // Depth first in item order, so the first item with the command wins. A popup item is never
    // returned itself, since its id is a menu handle that could equal a command number. *owner and
    // *index are set only when an item is found.
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        if (it.flags & MF_POPUP) {
            if (MenuItem* inner = find_item(static_cast<PlatformHandle>(it.id), item, flags, owner, index)) return inner;
        } else if (!(it.flags & MF_SEPARATOR) && it.id == item) {
            *owner = m;
            *index = i;
            return &it;
        }
    }
    return nullptr;
}

// Masks out flags that describe the call and not the item, such as MF_BYPOSITION, so that they do
// not turn up in get_menu_state.
MenuItem make_item(uint32_t flags, uintptr_t id_or_submenu, const char* text) {
    return MenuItem{text ? text : "", flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR),
                    id_or_submenu};
}

}  // namespace

PlatformHandle create_menu() { return make_menu(0); }
PlatformHandle create_popup_menu() { return make_menu(1); }

int32_t destroy_menu(PlatformHandle menu) {
    Menu* m = menu_of(menu);
    if (m == nullptr) return 0;
    // Released before the sub-menus are visited, so that a menu met twice in the tree is no longer
    // found the second time, while m stays usable until the delete.
    handle_release(menu);
    for (const MenuItem& item : m->items)
        if (item.flags & MF_POPUP) destroy_menu(static_cast<PlatformHandle>(item.id));
    if (FrameWindow* w = window_record(m->window)) {
        // Only the field that names this menu is cleared; the window's other menu stays.
        if (w->menu == menu) w->menu = 0;
        if (w->system_menu == menu) w->system_menu = 0;
    }
    delete m;
    return 1;
}

int32_t is_menu(PlatformHandle menu) { return menu_of(menu) != nullptr ? 1 : 0; }

PlatformHandle load_menu(int32_t resource_id) {
    if (resource_id != HELP_BROWSER_MENU) return 0;
    const PlatformHandle bar = create_menu();
    const PlatformHandle file = create_popup_menu();
    append_menu(file, MF_STRING, HELP_INTRODUCTION_COMMAND, "&Introduction");
    append_menu(file, MF_SEPARATOR, 0, nullptr);
    append_menu(file, MF_STRING, HELP_CLOSE_COMMAND, "&Close");
    append_menu(bar, MF_POPUP, file, "&File");
    const PlatformHandle files = create_popup_menu();
    append_menu(files, MF_STRING | MF_GRAYED, 0, "(no help files)");
    append_menu(bar, MF_POPUP, files, "&Help files");
    return bar;
}

int32_t append_menu(PlatformHandle menu, uint32_t flags, uintptr_t id_or_submenu, const char* text) {
    ++menu_changes;
    Menu* m = menu_of(menu);
    if (m == nullptr) return 0;
    if ((flags & MF_POPUP) && menu_of(static_cast<PlatformHandle>(id_or_submenu)) == nullptr) return 0;
    m->items.push_back(make_item(flags, id_or_submenu, text));
    return 1;
}

int32_t modify_menu(PlatformHandle menu, uint32_t item, uint32_t flags, uintptr_t id_or_submenu, const char* text) {
    ++menu_changes;
    Menu* owner;
    size_t index;
    MenuItem* it = find_item(menu, item, flags, &owner, &index);
    if (it == nullptr) return 0;
    // Checked before the item is replaced, so a refused call leaves it as it was. The replacement
    // is complete: a check mark or grey state lasts only when flags carries it again.
    if ((flags & MF_POPUP) && menu_of(static_cast<PlatformHandle>(id_or_submenu)) == nullptr) return 0;
    *it = make_item(flags, id_or_submenu, text);
    return 1;
}

// Takes out the item only. A sub-menu it named stays alive and is then the caller's to destroy,
// unlike with delete_menu.
int32_t remove_menu(PlatformHandle menu, uint32_t item, uint32_t flags) {
    ++menu_changes;
    Menu* owner;
    size_t index;
    if (find_item(menu, item, flags, &owner, &index) == nullptr) return 0;
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
    return 1;
}

int32_t delete_menu(PlatformHandle menu, uint32_t item, uint32_t flags) {
    ++menu_changes;
    Menu* owner;
    size_t index;
    MenuItem* it = find_item(menu, item, flags, &owner, &index);
    if (it == nullptr) return 0;
    // A copy is needed because it points into the vector, and the erase below moves or destroys
    // that element.
    const MenuItem gone = *it;
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
    if (gone.flags & MF_POPUP) destroy_menu(static_cast<PlatformHandle>(gone.id));
    return 1;
}

uint32_t enable_menu_item(PlatformHandle menu, uint32_t item, uint32_t flags) {
    ++menu_changes;
    Menu* owner;
    size_t index;
    MenuItem* it = find_item(menu, item, flags, &owner, &index);
    if (it == nullptr) return MENU_ITEM_MISSING;
    const uint32_t previous = it->flags & (MF_GRAYED | MF_DISABLED);
    // Both bits are replaced by those in flags, so passing neither enables the item. The old bits
    // are returned: enabling a greyed item gives MF_GRAYED, and 0 means it was enabled already.
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return previous;
}

uint32_t check_menu_item(PlatformHandle menu, uint32_t item, uint32_t flags) {
    ++menu_changes;
    Menu* owner;
    size_t index;
    MenuItem* it = find_item(menu, item, flags, &owner, &index);
    if (it == nullptr) return MENU_ITEM_MISSING;
    const uint32_t previous = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return previous;
}

uint32_t get_menu_state(PlatformHandle menu, uint32_t item, uint32_t flags) {
    Menu* owner;
    size_t index;
    MenuItem* it = find_item(menu, item, flags, &owner, &index);
    return it != nullptr ? it->flags : MENU_ITEM_MISSING;
}

std::string get_menu_string(PlatformHandle menu, uint32_t item, uint32_t flags) {
    Menu* owner;
    size_t index;
    MenuItem* it = find_item(menu, item, flags, &owner, &index);
    return it != nullptr ? it->text : std::string();
}

int32_t get_menu_item_count(PlatformHandle menu) {
    Menu* m = menu_of(menu);
    return m != nullptr ? static_cast<int32_t>(m->items.size()) : -1;
}

int32_t get_menu_item_id(PlatformHandle menu, int32_t position) {
    Menu* m = menu_of(menu);
    if (m == nullptr || position < 0 || static_cast<size_t>(position) >= m->items.size()) return -1;
    const MenuItem& it = m->items[static_cast<size_t>(position)];
    return (it.flags & (MF_POPUP | MF_SEPARATOR)) ? -1 : static_cast<int32_t>(it.id);
}

PlatformHandle get_sub_menu(PlatformHandle menu, int32_t position) {
    Menu* m = menu_of(menu);
    if (m == nullptr || position < 0 || static_cast<size_t>(position) >= m->items.size()) return 0;
    const MenuItem& it = m->items[static_cast<size_t>(position)];
    return (it.flags & MF_POPUP) ? static_cast<PlatformHandle>(it.id) : 0;
}

void attach_menu(PlatformHandle menu, PlatformHandle window) {
    if (Menu* m = menu_of(menu)) m->window = window;
}

int32_t set_menu(PlatformHandle window, PlatformHandle menu) {
    ++menu_changes;
    FrameWindow* w = window_record(window);
    if (w == nullptr || (menu != 0 && menu_of(menu) == nullptr)) return 0;
    // The old menu is detached but not destroyed. Doing this before attach_menu matters when the
    // same menu is set again: the other order would leave its window at 0.
    if (w->menu != 0)
        if (Menu* old = menu_of(w->menu)) old->window = 0;
    w->menu = menu;
    attach_menu(menu, window);
    recompute_client_area(window);
    return 1;
}

PlatformHandle get_menu(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    return w != nullptr ? w->menu : 0;
}

int32_t draw_menu_bar(PlatformHandle window) {
    ++menu_changes;
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    if (Menu* m = menu_of(w->menu)) ++m->draws;
    return 1;
}

int32_t menu_bar_draw_count(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    Menu* m = w != nullptr ? menu_of(w->menu) : nullptr;
    return m != nullptr ? m->draws : 0;
}

PlatformHandle get_system_menu(PlatformHandle window, int32_t revert) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    // A revert throws the present menu away and builds the standard one at once, but returns 0;
    // the caller needs a second call without revert for the handle.
    if (revert && w->system_menu != 0) {
        destroy_menu(w->system_menu);
        w->system_menu = 0;
    }
    if (w->system_menu == 0) {
        const PlatformHandle menu = create_popup_menu();
        append_menu(menu, MF_STRING, SC_RESTORE, "Restore");
        append_menu(menu, MF_STRING, SC_MOVE, "Move");
        append_menu(menu, MF_STRING, SC_SIZE, "Size");
        append_menu(menu, MF_STRING, SC_MINIMIZE, "Minimize");
        append_menu(menu, MF_STRING, SC_MAXIMIZE, "Maximize");
        append_menu(menu, MF_SEPARATOR, 0, nullptr);
        append_menu(menu, MF_STRING, SC_CLOSE, "Close");
        w->system_menu = menu;
        menu_of(menu)->window = window;
    }
    return revert ? 0 : w->system_menu;
}

namespace {

// The menu open on the screen: its window, its menu and what was chosen.
struct OpenMenu {
    PlatformHandle window, menu;
    // done ends the modal loop, command counts only once done is set, and hot is the index of the
    // highlighted item or -1.
    int32_t done, command, hot;
};
OpenMenu open_menu = {0, 0, 0, 0, -1};

constexpr int32_t MENU_SEPARATOR_HEIGHT = 8;

// Painting, hit testing and the window's height all use this, so that a click lands on the row
// that was drawn.
int32_t menu_row_height() { return font_metrics(0).height + 4; }

int32_t menu_item_at(const Menu* m, int32_t y) {
    // Starts at 2 as the painting does. With rows 20 high, an item, a separator and an item take 2
    // to 21, 22 to 29 and 30 to 49, so y 25 gives 1 and y 50 gives -1.
    int32_t top = 2;
    for (size_t i = 0; i < m->items.size(); ++i) {
        const int32_t h = (m->items[i].flags & MF_SEPARATOR) ? MENU_SEPARATOR_HEIGHT : menu_row_height();
        if (y >= top && y < top + h) return static_cast<int32_t>(i);
        top += h;
    }
    return -1;
}

intptr_t popup_menu_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    Menu* m = menu_of(open_menu.menu);
    // While create_window runs, open_menu.window is still 0, so the messages of the creation go to
    // the default procedure; so do those that come after the menu is destroyed.
    if (m == nullptr || window != open_menu.window) return def_window_proc(window, message, wparam, lparam);
    switch (message) {
    case WM_PAINT: {
        PlatformRect r;
        get_client_rect(window, &r);
        const PlatformHandle dc = get_dc(window);
        set_bk_mode(dc, TRANSPARENT);
        fill_rect(dc, 0, 0, r.right, r.bottom, sys_colour_brush(COLOR_MENU));
        int32_t top = 2;
        for (size_t i = 0; i < m->items.size(); ++i) {
            const MenuItem& item = m->items[i];
            if (item.flags & MF_SEPARATOR) {
                fill_rect(dc, 2, top + 3, r.right - 2, top + 4, sys_colour_brush(COLOR_BTNSHADOW));
                fill_rect(dc, 2, top + 4, r.right - 2, top + 5, sys_colour_brush(COLOR_BTNHIGHLIGHT));
                top += MENU_SEPARATOR_HEIGHT;
                continue;
            }
            const int32_t h = menu_row_height();
            const bool hot = static_cast<int32_t>(i) == open_menu.hot && !(item.flags & (MF_GRAYED | MF_DISABLED));
            if (hot) fill_rect(dc, 2, top, r.right - 2, top + h, sys_colour_brush(COLOR_HIGHLIGHT));
            const int32_t colour = (item.flags & (MF_GRAYED | MF_DISABLED)) ? COLOR_GRAYTEXT
                                   : hot                                      ? COLOR_HIGHLIGHTTEXT
                                                                              : COLOR_MENUTEXT;
            set_text_colour(dc, hws_sys_colour(colour));
            if (item.flags & MF_CHECKED) {
                PlatformRect mark{4, top, 18, top + h};
                draw_text(dc, "x", 1, &mark, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            }
            PlatformRect text{20, top, r.right - 8, top + h};
            draw_text(dc, item.text.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
            top += h;
        }
        release_dc(window, dc);
        return def_window_proc(window, message, wparam, lparam);
    }
    case WM_MOUSEMOVE: {
        const int32_t hot = menu_item_at(m, signed_high(lparam));
        if (hot != open_menu.hot) {
            open_menu.hot = hot;
            invalidate_rect(window, nullptr, 1);
        }
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_LBUTTONDOWN: {
        const int32_t at = menu_item_at(m, signed_high(lparam));
        if (at < 0) {
            // Only a press outside the rows dismisses the menu. A release there is ignored, as it
            // may belong to the click that opened the menu.
            if (message == WM_LBUTTONDOWN) open_menu.done = 1;
            return 0;
        }
        const MenuItem& item = m->items[static_cast<size_t>(at)];
        if (item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP)) return 0;
        open_menu.command = static_cast<int32_t>(item.id);
        open_menu.done = 1;
        return 0;
    }
    case WM_KEYDOWN: {
        // Up and Down move over the items that can be chosen, Enter
        // chooses, Escape dismisses.
        const int32_t n = static_cast<int32_t>(m->items.size());
        if (wparam == VK_ESCAPE) {
            open_menu.done = 1;
        } else if (wparam == VK_RETURN) {
            if (open_menu.hot >= 0 && open_menu.hot < n) {
                const MenuItem& item = m->items[static_cast<size_t>(open_menu.hot)];
                if (!(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP))) {
                    open_menu.command = static_cast<int32_t>(item.id);
                    open_menu.done = 1;
                }
            }
        } else if ((wparam == VK_DOWN || wparam == VK_UP) && n > 0) {
            int32_t at = open_menu.hot;
            // At most n steps, so a menu with nothing to choose cannot loop for ever. Adding n
            // keeps the remainder from going negative when Up leaves the first item: with 3 items,
            // Up from 0 gives (0 - 1 + 3) % 3 = 2, and Down from 2 wraps to 0.
            for (int32_t step = 0; step < n; ++step) {
                at = wparam == VK_DOWN ? (at + 1 + n) % n : (at - 1 + n) % n;
                const uint32_t flags = m->items[static_cast<size_t>(at)].flags;
                if (!(flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))) break;
            }
            open_menu.hot = at;
            invalidate_rect(window, nullptr, 1);
        }
        return 0;
    }
    default: return def_window_proc(window, message, wparam, lparam);
    }
}

// The menu shown at (x, y) until a person chooses an item or dismisses it:
// the chosen command, 0 when dismissed.
int32_t menu_on_screen(PlatformHandle menu, int32_t x, int32_t y, PlatformHandle owner) {
    Menu* m = menu_of(menu);
    // One menu at a time: open_menu is shared, so a second call while one is open returns 0 at
    // once.
    if (open_menu.window != 0 || m == nullptr) return 0;
    if (find_class("#32768") == nullptr)
        register_class(WindowClass{"#32768", CS_DBLCLKS, popup_menu_proc, 0, 0, load_cursor(IDC_ARROW), 0});
    // height starts with the margins of 2 above and below the rows: two items 20 high and a
    // separator need 4 + 20 + 20 + 8 = 52. The 40 added to a text's width leave room for the mark
    // column and the right edge.
    int32_t width = 80, height = 4;
    for (const MenuItem& item : m->items) {
        height += (item.flags & MF_SEPARATOR) ? MENU_SEPARATOR_HEIGHT : menu_row_height();
        width = std::max(width, font_text_width(0, item.text.c_str(), -1) + 40);
    }
    PlatformHandle top = owner;
    while (FrameWindow* o = window_record(top)) {
        if (!(o->style & WS_CHILD)) break;
        top = o->parent;
    }
    open_menu = OpenMenu{0, menu, 0, 0, -1};
    open_menu.window = create_window(WS_EX_TOPMOST, "#32768", "", WS_POPUP | WS_BORDER | WS_VISIBLE, x, y, width,
                                     height, is_window(top) ? top : 0, 0, nullptr);
    if (open_menu.window != 0 && is_window(owner)) run_modal_loop(&open_menu.done, open_menu.window);
    // The result is copied and the state reset before destroy_window, so that the messages of the
    // destruction no longer meet an open menu.
    const PlatformHandle shown = open_menu.window;
    const int32_t command = open_menu.done ? open_menu.command : 0;
    open_menu = OpenMenu{0, 0, 0, 0, -1};
    if (is_window(shown)) destroy_window(shown);
    return command;
}

}  // namespace

PlatformHandle open_popup_menu_window() { return open_menu.window; }

void dismiss_popup_menu() {
    // command is still 0 unless an item was chosen, so the loop ends as a dismissal.
    if (open_menu.window != 0) open_menu.done = 1;
}

int32_t track_popup_menu(PlatformHandle menu, uint32_t flags, int32_t x, int32_t y, PlatformHandle owner) {
    if (menu_of(menu) == nullptr) return 0;
    ++popups_opened;
    record_interaction(Interaction{INTERACTION_POPUP_MENU, owner, "", "", static_cast<int32_t>(menu), x, y});
    // A waiting response goes before the screen; without an interactive screen the answer comes
    // from take_response as well.
    const int32_t command = !response_waiting(RESPOND_POPUP_MENU) && interactive_screen()
                                ? menu_on_screen(menu, x, y, owner)
                                : static_cast<int32_t>(take_response(RESPOND_POPUP_MENU, 0).answer);
    if (command != 0) {
        // A prepared answer may name any number, so it must match an item of this menu that is not
        // greyed or disabled; otherwise the call returns 0 and the owner hears nothing.
        const uint32_t state = get_menu_state(menu, static_cast<uint32_t>(command), MF_BYCOMMAND);
        if (state == MENU_ITEM_MISSING || (state & (MF_GRAYED | MF_DISABLED))) return 0;
    }
    if (flags & TPM_RETURNCMD) return command;
    // The owner may have gone while the menu was open. Without TPM_RETURNCMD the result is 1 even
    // when the menu was dismissed, so a dismissal shows only in the missing WM_COMMAND.
    if (command != 0 && is_window(owner)) send_message(owner, WM_COMMAND, make_wparam(static_cast<uint32_t>(command), 0), 0);
    return 1;
}

int32_t popup_menus_opened() { return popups_opened; }
int64_t menu_change_count() { return menu_changes; }
