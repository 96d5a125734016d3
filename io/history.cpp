// The command recall history ring.
#include "io/history.h"

#include <cstring>
#include <string>

#include "core/runtime/console_output.h"
#include "include/hook_table.h"
#include "core/runtime/memory.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/message_codes.h"

// Keeps recent command lines in a circular array, recalls them one step at a time, and lists them
// newest first as text or as a string array. Adding fills the slot at the write index and moves
// that index on, so once the ring is full the oldest line is replaced. Walking backwards from the
// write index, the first empty slot marks the end of the history. Stepping uses its own cursor,
// which adding a line leaves alone; a reset puts it back at the write index. Hooks connect adding,
// printing and the array form to the rest of the program.
HistoryRing history_ring = {nullptr, 0, 0, 0, 0, 0};

namespace {

constexpr const char* RING_WHAT = "recall history";

bool holds_line(const StringDescriptor& slot) { return slot.length > 0 && slot.text != nullptr; }

// Adding the size keeps the remainder from going negative: with 5 slots, index 0 gives 4. The ring
// must be allocated first, since a size of 0 would divide by zero.
int32_t older_slot(int32_t index) { return (index - 1 + history_ring.size) % history_ring.size; }
int32_t newer_slot(int32_t index) { return (index + 1) % history_ring.size; }

// The add-history hook that was installed before the ring's own.
HookAddHistory chained_add_history = nullptr;

void add_history_hook(const StringDescriptor* line) {
    history_add_line(line);
    // The earlier hook gets every line, including repeats and empty lines that the ring skips.
    if (chained_add_history != nullptr) chained_add_history(line);
}

}  // namespace

// The length setting is read only when the ring is allocated, so later changes do not resize it.
// Settings below 2 give the default length, and a failed allocation leaves the entries null, which
// callers must check.
void history_ensure_ring() {
    if (history_ring.entries != nullptr) return;
    int32_t size = history_length_setting >= 2 ? history_length_setting : HISTORY_DEFAULT_LENGTH;
    int32_t bytes = size * static_cast<int32_t>(sizeof(StringDescriptor));
    auto* entries = static_cast<StringDescriptor*>(allocate_block(bytes, RING_WHAT, MSG_EXIT));
    if (entries == nullptr) return;
    for (int32_t i = 0; i < size; ++i) entries[i] = StringDescriptor{0, 0, nullptr};
    history_ring = HistoryRing{entries, size, 0, 0, 0, 0};
}

void history_add_line(const StringDescriptor* line) {
    if (line == nullptr || !holds_line(*line)) return;
    history_ensure_ring();
    if (history_ring.entries == nullptr) return;
    const StringDescriptor& newest = history_ring.entries[older_slot(history_ring.write_index)];
    // Only an immediate repeat is dropped. In a new ring the newest slot has length 0, which
    // cannot match, so its null text is never compared.
    if (newest.length == line->length && std::memcmp(newest.text, line->text, line->length) == 0) return;
    StringDescriptor copy = {0, 0, nullptr};
    std::string text(line->text, line->length);
    string_set(&copy, text.c_str());
    StringDescriptor& slot = history_ring.entries[history_ring.write_index];
    // The old text is freed only after the copy is made, because the line passed in may be this
    // very slot, as returned by a recall step.
    string_free(&slot, 1);
    slot = copy;
    history_ring.write_index = newer_slot(history_ring.write_index);
}

void history_reset_cursor() {
    history_ensure_ring();
    history_ring.direction = 0;
    history_ring.steps = 0;
    history_ring.cursor = history_ring.write_index;
}

// After an older step the cursor is on the line shown; after a newer step it is one past it. With
// lines in slots 0 to 2 and the write index at 3, two older steps show 2 and 1, a newer step shows
// 2 and leaves the cursor at 3, and another older step shows 1. The result points into the ring,
// so it is not the caller's to free.
const StringDescriptor* history_step(int32_t direction) {
    history_ensure_ring();
    HistoryRing& ring = history_ring;
    if (ring.entries == nullptr) return nullptr;
    if (direction < 0) {
        // After a newer step the cursor first goes back onto the line shown.
        int32_t cursor = ring.cursor;
        int32_t steps = ring.steps;
        if (ring.direction > 0) {
            cursor = older_slot(cursor);
            ++steps;
        }
        // Nothing older (the whole ring stepped through, or an empty slot):
        // the state stays as it was, so that stepping newer again goes on
        // from the line shown.
        if (steps >= ring.size) return nullptr;
        int32_t slot = older_slot(cursor);
        if (!holds_line(ring.entries[slot])) return nullptr;
        ring.cursor = slot;
        ring.steps = steps + 1;
        ring.direction = -1;
        return &ring.entries[slot];
    }
    if (direction > 0) {
        if (ring.direction < 0) {
            ring.cursor = newer_slot(ring.cursor);
            --ring.steps;
        }
        ring.direction = 0;
        // Stepping newer from the newest line ends here, with the cursor back at the write index
        // and no steps left.
        if (ring.steps <= 0) return nullptr;
        const StringDescriptor* line = holds_line(ring.entries[ring.cursor]) ? &ring.entries[ring.cursor] : nullptr;
        ring.cursor = newer_slot(ring.cursor);
        --ring.steps;
        if (line != nullptr) ring.direction = 1;
        return line;
    }
    return nullptr;
}

void history_print() {
    history_ensure_ring();
    const HistoryRing& ring = history_ring;
    if (ring.entries == nullptr) return;
    reset_pager();
    print_formatted(OUT_PAGED | OUT_END_LINE, HISTORY_TITLE, static_cast<int>(ring.size));
    int32_t slot = ring.write_index;
    for (int32_t number = 1; number <= ring.size; ++number) {
        if (output_cancelled()) return;
        slot = older_slot(slot);
        const StringDescriptor& entry = ring.entries[slot];
        if (!holds_line(entry)) return;
        print_formatted(OUT_PAGED | OUT_END_LINE, "%4d  %.*s", static_cast<int>(number),
                        static_cast<int>(entry.length), entry.text);
    }
}

VariableRecord* history_as_array() {
    history_ensure_ring();
    const HistoryRing& ring = history_ring;
    if (ring.entries == nullptr) return nullptr;
    VariableRecord* result = new_temporary();
    result->type = TYPE_STRING;
    int32_t size = ring.size;
    ArrayDescriptor* array = create_array(1, &size, result, static_cast<int32_t>(sizeof(StringDescriptor)));
    auto* texts = static_cast<StringDescriptor*>(array->data);
    // The array has the full ring size, so elements beyond the stored lines stay empty strings.
    for (int32_t i = 0; i < size; ++i) texts[i] = StringDescriptor{0, 0, nullptr};
    int32_t slot = ring.write_index;
    for (int32_t i = 0; i < size; ++i) {
        slot = older_slot(slot);
        const StringDescriptor& entry = ring.entries[slot];
        if (!holds_line(entry)) break;
        std::string text(entry.text, entry.length);
        string_set(&texts[i], text.c_str());
    }
    return result;
}

void install_history_hooks() {
    // Without this test a second call would chain the hook to itself and recurse endlessly.
    if (hook_table.add_history != add_history_hook) {
        chained_add_history = set_hook_add_history(add_history_hook);
    }
    if (hook_table.print_history == nullptr) set_hook_print_history(history_print);
    if (hook_table.history_array == nullptr) set_hook_history_array(history_as_array);
}
