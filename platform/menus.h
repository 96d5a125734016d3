// Group D of the headless window system: menu bars, pop-up menus and the
// system menu. Items are reached by position or by command id as the flags
// say; a pop-up menu's choice comes from the responder (dialogs_clipboard.h)
// and arrives as WM_COMMAND at its owner.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform_handles.h"

enum MenuFlags : uint32_t {
    MF_STRING = 0x0, MF_BYCOMMAND = 0x0, MF_ENABLED = 0x0, MF_UNCHECKED = 0x0, MF_GRAYED = 0x1,
    MF_DISABLED = 0x2, MF_CHECKED = 0x8, MF_POPUP = 0x10, MF_BYPOSITION = 0x400, MF_SEPARATOR = 0x800,
};
constexpr uint32_t MENU_ITEM_MISSING = 0xFFFFFFFFu;

PlatformHandle create_menu();
PlatformHandle create_popup_menu();
// Destroys the menu and its sub-menus.
int32_t destroy_menu(PlatformHandle menu);
int32_t is_menu(PlatformHandle menu);
// A built-in menu description by resource id, or 0 when there is none.
// HELP_BROWSER_MENU: the help browser's menu bar: "File" (Introduction
// sends HELP_INTRODUCTION_COMMAND, Close sends HELP_CLOSE_COMMAND) and
// "Help files", whose one placeholder item the browser replaces with the
// help files.
constexpr int32_t HELP_BROWSER_MENU = 101;
constexpr uint32_t HELP_INTRODUCTION_COMMAND = 1176, HELP_CLOSE_COMMAND = 1177;
PlatformHandle load_menu(int32_t resource_id);

int32_t append_menu(PlatformHandle menu, uint32_t flags, uintptr_t id_or_submenu, const char* text);
// Replaces the item at a position (MF_BYPOSITION) or of a command id.
int32_t modify_menu(PlatformHandle menu, uint32_t item, uint32_t flags, uintptr_t id_or_submenu, const char* text);
// delete_menu destroys a sub-menu it removes; remove_menu keeps it.
int32_t delete_menu(PlatformHandle menu, uint32_t item, uint32_t flags);
int32_t remove_menu(PlatformHandle menu, uint32_t item, uint32_t flags);
// Return the previous state (MF_GRAYED / MF_CHECKED bits), or MENU_ITEM_MISSING.
uint32_t enable_menu_item(PlatformHandle menu, uint32_t item, uint32_t flags);
uint32_t check_menu_item(PlatformHandle menu, uint32_t item, uint32_t flags);
// The item's flags, or MENU_ITEM_MISSING.
uint32_t get_menu_state(PlatformHandle menu, uint32_t item, uint32_t flags);
std::string get_menu_string(PlatformHandle menu, uint32_t item, uint32_t flags);
int32_t get_menu_item_count(PlatformHandle menu);
// The command id at a position (-1 for a sub-menu or nothing).
int32_t get_menu_item_id(PlatformHandle menu, int32_t position);
PlatformHandle get_sub_menu(PlatformHandle menu, int32_t position);

int32_t set_menu(PlatformHandle window, PlatformHandle menu);
PlatformHandle get_menu(PlatformHandle window);
int32_t draw_menu_bar(PlatformHandle window);
int32_t menu_bar_draw_count(PlatformHandle window);
// Records which window a menu bar belongs to (create_window, set_menu).
void attach_menu(PlatformHandle menu, PlatformHandle window);

// The window's system menu (made on first use: restore, move, size,
// minimise, maximise, a separator, close).
PlatformHandle get_system_menu(PlatformHandle window, int32_t revert);

// Opens a pop-up menu: the responder's command id (0: dismissed) is sent
// to the owner as WM_COMMAND, unless the return-command flag is given, in
// which case it is the result. Every opening is recorded.
constexpr uint32_t TPM_RETURNCMD = 0x100;
int32_t track_popup_menu(PlatformHandle menu, uint32_t flags, int32_t x, int32_t y, PlatformHandle owner);
int32_t popup_menus_opened();
// Counts changes of menus (what a drawn menu bar shows).
int64_t menu_change_count();
// A pop-up menu that no scripted answer waits for is shown on an
// interactive screen (dialogs_clipboard.h) until a person chooses or
// dismisses it: its window while it is open (0 otherwise), and dismissal
// (a press elsewhere).
PlatformHandle open_popup_menu_window();
void dismiss_popup_menu();
