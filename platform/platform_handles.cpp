// The handle table.
#include "platform/platform_handles.h"

#include <unordered_map>

namespace {

// Maps integer handles to typed object pointers in one table. handle_create files a pointer under
// the next number, handle_object gives it back while the entry lives, and handle_release drops the
// entry and hands the pointer to the caller without freeing it. Numbers only count up, so a
// released handle finds nothing afterwards.
struct HandleEntry {
    HandleKind kind;
    void* object;
};

// Kept for the whole run (never destroyed at exit), so that what it holds
// stays reachable to the end.
std::unordered_map<PlatformHandle, HandleEntry>* const handles = new std::unordered_map<PlatformHandle, HandleEntry>;
std::unordered_map<PlatformHandle, HandleEntry>& table() { return *handles; }
PlatformHandle next_handle = 0x100;

}  // namespace

PlatformHandle handle_create(HandleKind kind, void* object) {
    const PlatformHandle handle = next_handle++;
    table()[handle] = HandleEntry{kind, object};
    return handle;
}

void* handle_object(PlatformHandle handle, HandleKind kind) {
    auto it = table().find(handle);
    // A handle of another kind is answered like an unknown one, so the caller may cast the result
    // to the type it asked for.
    if (it == table().end() || it->second.kind != kind) return nullptr;
    return it->second.object;
}

HandleKind handle_kind(PlatformHandle handle) {
    auto it = table().find(handle);
    return it == table().end() ? HANDLE_NONE : it->second.kind;
}

void* handle_release(PlatformHandle handle) {
    auto it = table().find(handle);
    if (it == table().end()) return nullptr;
    void* object = it->second.object;
    table().erase(it);
    return object;
}

int32_t handle_count(HandleKind kind) {
    int32_t n = 0;
    for (const auto& entry : table())
        if (entry.second.kind == kind) ++n;
    return n;
}
