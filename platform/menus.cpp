// Menus.
#include "platform/menus.h"

#include <new>
#include <vector>

#include "platform/dialogs_clipboard.h"
#include "platform/frame_windows.h"
#include "platform/window_messages.h"

namespace {

struct MenuItem {
    std::string text;
    uint32_t flags;          // MF_GRAYED, MF_CHECKED, MF_POPUP, MF_SEPARATOR
    uintptr_t id;            // command id, or the sub-menu of MF_POPUP
};

struct Menu {
    std::vector<MenuItem> items;
    int32_t popup;
    PlatformHandle window;   // of a menu bar
    int32_t draws;
};

int32_t popups_opened = 0;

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
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return nullptr;
        *owner = m;
        *index = item;
        return &m->items[item];
    }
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
    handle_release(menu);
    for (const MenuItem& item : m->items)
        if (item.flags & MF_POPUP) destroy_menu(static_cast<PlatformHandle>(item.id));
    if (FrameWindow* w = window_record(m->window)) {
        if (w->menu == menu) w->menu = 0;
        if (w->system_menu == menu) w->system_menu = 0;
    }
    delete m;
    return 1;
}

int32_t is_menu(PlatformHandle menu) { return menu_of(menu) != nullptr ? 1 : 0; }

PlatformHandle load_menu(int32_t) { return 0; }

int32_t append_menu(PlatformHandle menu, uint32_t flags, uintptr_t id_or_submenu, const char* text) {
    Menu* m = menu_of(menu);
    if (m == nullptr) return 0;
    if ((flags & MF_POPUP) && menu_of(static_cast<PlatformHandle>(id_or_submenu)) == nullptr) return 0;
    m->items.push_back(make_item(flags, id_or_submenu, text));
    return 1;
}

int32_t modify_menu(PlatformHandle menu, uint32_t item, uint32_t flags, uintptr_t id_or_submenu, const char* text) {
    Menu* owner;
    size_t index;
    MenuItem* it = find_item(menu, item, flags, &owner, &index);
    if (it == nullptr) return 0;
    if ((flags & MF_POPUP) && menu_of(static_cast<PlatformHandle>(id_or_submenu)) == nullptr) return 0;
    *it = make_item(flags, id_or_submenu, text);
    return 1;
}

int32_t remove_menu(PlatformHandle menu, uint32_t item, uint32_t flags) {
    Menu* owner;
    size_t index;
    if (find_item(menu, item, flags, &owner, &index) == nullptr) return 0;
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
    return 1;
}

int32_t delete_menu(PlatformHandle menu, uint32_t item, uint32_t flags) {
    Menu* owner;
    size_t index;
    MenuItem* it = find_item(menu, item, flags, &owner, &index);
    if (it == nullptr) return 0;
    const MenuItem gone = *it;
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
    if (gone.flags & MF_POPUP) destroy_menu(static_cast<PlatformHandle>(gone.id));
    return 1;
}

uint32_t enable_menu_item(PlatformHandle menu, uint32_t item, uint32_t flags) {
    Menu* owner;
    size_t index;
    MenuItem* it = find_item(menu, item, flags, &owner, &index);
    if (it == nullptr) return MENU_ITEM_MISSING;
    const uint32_t previous = it->flags & (MF_GRAYED | MF_DISABLED);
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return previous;
}

uint32_t check_menu_item(PlatformHandle menu, uint32_t item, uint32_t flags) {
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
    FrameWindow* w = window_record(window);
    if (w == nullptr || (menu != 0 && menu_of(menu) == nullptr)) return 0;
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

int32_t track_popup_menu(PlatformHandle menu, uint32_t flags, int32_t x, int32_t y, PlatformHandle owner) {
    if (menu_of(menu) == nullptr) return 0;
    ++popups_opened;
    record_interaction(Interaction{INTERACTION_POPUP_MENU, owner, "", "", static_cast<int32_t>(menu), x, y});
    const int32_t command = static_cast<int32_t>(take_response(RESPOND_POPUP_MENU, 0).answer);
    if (command != 0) {
        const uint32_t state = get_menu_state(menu, static_cast<uint32_t>(command), MF_BYCOMMAND);
        if (state == MENU_ITEM_MISSING || (state & (MF_GRAYED | MF_DISABLED))) return 0;
    }
    if (flags & TPM_RETURNCMD) return command;
    if (command != 0 && is_window(owner)) send_message(owner, WM_COMMAND, make_wparam(static_cast<uint32_t>(command), 0), 0);
    return 1;
}

int32_t popup_menus_opened() { return popups_opened; }
