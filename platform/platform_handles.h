// The handle table of the headless window system: every window, pen, brush,
// bitmap, palette and device context is a typed object reached through a
// non-zero integer handle that is not reused within a run.
#pragma once

#include <cstdint>

typedef uint32_t PlatformHandle;

enum HandleKind : int32_t {
    HANDLE_NONE = 0,
    HANDLE_WINDOW = 1,
    HANDLE_MENU = 2,
    HANDLE_FONT = 3,
    HANDLE_PEN = 4,
    HANDLE_BRUSH = 5,
    HANDLE_BITMAP = 6,
    HANDLE_PALETTE = 7,
    HANDLE_DC = 8,
    HANDLE_ICON = 9,
    HANDLE_CURSOR = 10,
    HANDLE_TIMER = 11,
    HANDLE_GLOBAL = 12,
};

// Enters an object (owned by the caller's group until handle_release) and
// returns its handle.
PlatformHandle handle_create(HandleKind kind, void* object);
// The object of a handle of that kind, or null (freed, unknown or another kind).
void* handle_object(PlatformHandle handle, HandleKind kind);
HandleKind handle_kind(PlatformHandle handle);
// Forgets the handle; returns its object for the caller to free.
void* handle_release(PlatformHandle handle);
// Live handles of a kind (tests and listings).
int32_t handle_count(HandleKind kind);
