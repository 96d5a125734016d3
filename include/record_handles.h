// Registry of permanent records: 32-bit handles for records that a binding
// layout stores in a 32-bit word (instruction operands, loop caches). The
// records are never freed, so a handle never dangles. Handle 0 is null.
#pragma once

#include <cstdint>

uint32_t record_handle(const void* record);   // the same record always gets the same handle
void* record_at(uint32_t handle);             // null for 0 or an unknown handle

template <typename T> inline T* record_as(uint32_t handle) {
    return static_cast<T*>(record_at(handle));
}
