// Registry of permanent records (see include/record_handles.h).
#include "include/record_handles.h"

#include <unordered_map>
#include <vector>

namespace {
// The table's storage and length as plain words, for the lookups of the
// executor's hot paths (constant-initialised, so valid before any
// constructor has run).
void* const* record_words = nullptr;
uint32_t record_count = 0;

std::vector<void*>& records() {
    // Handle 0 is null; handle 1 is never given out (a code word of 1 marks
    // an inheritance item of a structure constructor).
    static std::vector<void*> table{nullptr, nullptr};
    return table;
}
std::unordered_map<const void*, uint32_t>& handles() {
    static std::unordered_map<const void*, uint32_t> map;
    return map;
}
}  // namespace

uint32_t record_handle(const void* record) {
    if (!record) return 0;
    auto& map = handles();
    auto found = map.find(record);
    if (found != map.end()) return found->second;
    auto& table = records();
    uint32_t handle = static_cast<uint32_t>(table.size());
    table.push_back(const_cast<void*>(record));
    record_words = table.data();
    record_count = static_cast<uint32_t>(table.size());
    map.emplace(record, handle);
    return handle;
}

void* record_at(uint32_t handle) { return handle < record_count ? record_words[handle] : nullptr; }
