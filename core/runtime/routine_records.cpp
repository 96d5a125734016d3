// Routine records, their code blocks, name chains, slot assignment and
// common blocks.
#include "core/runtime/routine_records.h"

#include <cstring>

#include "core/runtime/code_strings.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "include/message_codes.h"

// Allocates routine records and common blocks, keeps each routine's sorted chain of variable
// names, and hands out variable slots. A name goes through routine_name_lookup, which yields the
// offset of its entry, and assign_variable_slot then gives that entry a local slot. Offsets are
// measured down from area_top, so they survive grow_routine_block, while pointers into an owned
// old block do not. The name cache serves compiling_routine alone, so its contents must belong to
// that routine while it is enabled.
RoutineHeader* compiling_routine = nullptr;
RoutineHeader* main_level_routine = nullptr;
uint8_t return_to_main_requested = 0;
int32_t pending_main_variables = 0;
uint8_t name_cache_enabled = 0;
uint8_t single_line_mode = 0;
uint8_t routine_file_obsolete = 0;
int32_t unit_start_code_length = 0;

namespace {

constexpr const char* ROUTINE_RECORD_TEXT = "routine record";
constexpr const char* ROUTINE_BLOCK_TEXT = "routine code block";
constexpr const char* COMMON_BLOCK_TEXT = "common block";

// Header and area share one allocation; the area starts 16-byte aligned.
constexpr int32_t HEADER_SPACE = (static_cast<int32_t>(sizeof(RoutineHeader)) + 15) & ~15;

RoutineHeader* frame_routine(int32_t depth) { return frame_routine_at_depth(depth); }

}  // namespace

// ---------------------------------------------------------------------------
// Records and blocks
// ---------------------------------------------------------------------------
RoutineHeader* find_or_create_routine(Symbol* name, Dictionary* table) {
    auto* routine = static_cast<RoutineHeader*>(dictionary_find(table, name));
    if (routine) return routine;
    routine = static_cast<RoutineHeader*>(
        allocate_small(sizeof(RoutineHeader), ROUTINE_RECORD_TEXT, MSG_ERROR));
    std::memset(routine, 0, sizeof *routine);
    routine->name = name;
    dictionary_insert_symbol(table, name, routine, nullptr, MSG_ERROR);
    return routine;
}

RoutineHeader* new_routine_block(RoutineHeader* routine, int32_t words, int32_t action) {
    int64_t wanted = static_cast<int64_t>(words) * KEYWORD_WORD_SIZE;
    // The size is rounded up to a multiple of 8. With 8-byte pointers, 2048 words make exactly
    // 16384 bytes and take the minimum, while 2049 words give 16392.
    int32_t size = wanted > MIN_ROUTINE_BLOCK ? static_cast<int32_t>((wanted + 7) & ~7LL)
                                              : MIN_ROUTINE_BLOCK;
    uint8_t* area;
    if (routine) {
        // The old block goes before the new one is allocated, so its code and names are lost even
        // if the allocation fails. The record is then left zeroed apart from its name.
        if ((routine->flags & ROUTINE_OWNS_BLOCK) && routine->block)
            release_block(routine->block, ROUTINE_BLOCK_TEXT, MSG_CONTINUE);
        Symbol* name = routine->name;
        std::memset(routine, 0, sizeof *routine);
        routine->name = name;
        area = static_cast<uint8_t*>(allocate_block(size, ROUTINE_BLOCK_TEXT, action));
        if (!area) return nullptr;
        routine->flags = ROUTINE_OWNS_BLOCK;
    } else {
        // Header and area are one allocation here, so ROUTINE_OWNS_BLOCK stays clear: the area
        // must not be released by itself, since it starts in the middle of that allocation.
        auto* whole = static_cast<uint8_t*>(
            allocate_block(HEADER_SPACE + size, ROUTINE_BLOCK_TEXT, action));
        if (!whole) return nullptr;
        routine = reinterpret_cast<RoutineHeader*>(whole);
        std::memset(routine, 0, sizeof *routine);
        area = whole + HEADER_SPACE;
    }
    routine->block = area;
    // code equal to block is the test used elsewhere for whether instructions go into the
    // routine's own block.
    routine->code = area;
    routine->block_size = size;
    routine->area_top = area + size;
    return routine;
}

// ---------------------------------------------------------------------------
// Name chains
// ---------------------------------------------------------------------------
int32_t routine_name_lookup(Symbol* name, RoutineHeader* routine, int32_t* chain_head,
                            bool insert, bool report) {
    // Cached offsets have a meaning only in the name area of compiling_routine, so lookups for
    // other routines walk the chain.
    bool use_cache = name_cache_enabled && name_cache && routine == compiling_routine;
    if (use_cache) {
        void* cached = dictionary_find(name_cache, name);
        // A null value counts as a miss, which is how release_name_entry withdraws a name from the
        // cache.
        if (cached) return static_cast<int32_t>(reinterpret_cast<intptr_t>(cached));
    }

    // Walk to the first entry whose name is not smaller.
    int32_t previous = 0;   // 0: the chain head word
    int32_t at = *chain_head;
    while (at != 0) {
        NameEntry* entry = name_entry_at(routine, at);
        int order = std::strcmp(entry->name->text, name->text);
        if (order == 0) return at;
        // The chain is sorted by strcmp, so the first larger name proves this one absent and marks
        // where it belongs. For B in a chain of A and C, previous ends at A and at stands on C.
        if (order > 0) break;
        previous = at;
        at = entry->next;
    }
    if (!insert) return 0;

    int32_t offset = 0;
    // Released entries are used first, and they need no room in the block.
    if (routine->free_names != 0) {
        offset = routine->free_names;
        routine->free_names = name_entry_at(routine, offset)->next;
    } else {
        for (;;) {
            // Code and names share the block from opposite ends, so their sum decides whether
            // another entry fits. The test is repeated after each growth.
            int32_t used = routine_own_code_length(routine) + routine->name_area_bytes;
            if (routine->block && used + NAME_ENTRY_SIZE <= routine->block_size) {
                routine->name_area_bytes += NAME_ENTRY_SIZE;
                // The total after the addition is the offset of the new entry, which ends where
                // the previous one begins. With 24-byte entries and no keyword table the first two
                // lie at 24 and 48. An offset is therefore never 0, which leaves 0 free to mean
                // the end of the chain.
                offset = routine->name_area_bytes;
                break;
            }
            int32_t new_size;
            if (routine->code == routine->block) {
                // Doubling, for example from 16384 to 32768 bytes, leaves room for the code to
                // grow too. While code goes elsewhere only the names grow, so twelve entries'
                // worth is added instead.
                new_size = routine->block_size ? 2 * routine->block_size : MIN_ROUTINE_BLOCK;
            } else {
                // Live strings may point into the old block's code.
                relocate_code_strings(routine);
                new_size = routine->block_size + NAME_AREA_GROWTH;
            }
            if (new_size < used + NAME_ENTRY_SIZE) new_size = used + NAME_AREA_GROWTH;
            // MSG_CONTINUE lets a failed allocation return here, so that report decides between
            // raising an error and answering 0. Nothing has been linked into the chain by then.
            if (!grow_routine_block(routine, new_size, nullptr, MSG_CONTINUE)) {
                if (report) raise_message(MC_NAME_AREA_FULL, MSG_ERROR);
                return 0;
            }
        }
    }

    // The entry's address is taken only now because growth may have moved the name area; previous
    // and at are offsets and still hold.
    NameEntry* entry = name_entry_at(routine, offset);
    entry->name = name;
    entry->block = nullptr;
    entry->slot = NO_SLOT;
    entry->next = at;
    if (previous == 0)
        *chain_head = offset;
    else
        name_entry_at(routine, previous)->next = offset;
    if (use_cache)
        dictionary_insert_symbol(name_cache, name,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(offset)), nullptr,
                                 MSG_CONTINUE);
    return offset;
}

void release_name_entry(RoutineHeader* routine, int32_t offset) {
    // link points at the word that leads to the entry, either the chain head or the next field of
    // its predecessor, so both cases are unlinked by the same assignment.
    int32_t* link = &routine->name_chain;
    while (*link != 0 && *link != offset) link = &name_entry_at(routine, *link)->next;
    if (*link == 0) return;   // not in the chain
    NameEntry* entry = name_entry_at(routine, offset);
    *link = entry->next;
    // Without this a later lookup would return the cached offset of a released entry, which may by
    // then carry another name.
    if (name_cache_enabled && name_cache && routine == compiling_routine && entry->name)
        dictionary_insert_symbol(name_cache, entry->name, nullptr, nullptr, MSG_CONTINUE);
    entry->name = nullptr;
    entry->block = nullptr;
    entry->slot = NO_SLOT;
    // The next field now links the free list, so it must be read for the unlinking above before it
    // is overwritten here.
    entry->next = routine->free_names;
    routine->free_names = offset;
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------
VariableRecord* assign_variable_slot(NameEntry* entry, RoutineHeader* routine) {
    if (entry->slot != NO_SLOT) {
        // slot is a byte offset, so it is divided by the 24-byte record size: 48 is variable 2. A
        // local has storage only if its routine runs in the current frame; otherwise the answer is
        // null.
        if (entry->block) return &entry->block->variables[entry->slot / VARIABLE_SLOT_SIZE];
        if (routine == frame_routine(0))
            return current_frame->locals + entry->slot / VARIABLE_SLOT_SIZE;
        return nullptr;
    }
    entry->block = nullptr;
    VariableRecord* added = nullptr;
    RoutineHeader* current = frame_routine(0);
    if (current && routine == current) {
        // The current frame is depth 0, so the search for further activations starts at 1. If the
        // routine is also running further out, the new variable is refused and the entry keeps
        // NO_SLOT, because only the current frame would be extended.
        for (int32_t depth = 1; RoutineHeader* outer = frame_routine(depth); ++depth) {
            if (outer == routine) {
                raise_compile_error(MC_NEW_VARIABLE_IN_RECURSION, MSG_CONTINUE,
                                    routine->name ? routine->name->text : "");
                return nullptr;
            }
        }
        added = add_frame_local();
        if (added) {
            added->type = TYPE_UNDEFINED;
            added->flags = 0;
        }
    } else if (current && routine == main_level_routine && frame_routine(1) != nullptr) {
        // The main-level frame is extended once the loop is back at the main level.
        return_to_main_requested = 1;
        ++pending_main_variables;
    }
    // The old count is the new index: with two variables present the slot becomes 48 and the count
    // 3. This also happens when no frame was extended and null is returned.
    entry->slot = routine->variable_count * VARIABLE_SLOT_SIZE;
    ++routine->variable_count;
    return added;
}

// ---------------------------------------------------------------------------
// Common blocks
// ---------------------------------------------------------------------------
CommonBlock* find_or_create_common(Symbol* name, int32_t n, bool create) {
    auto* block = static_cast<CommonBlock*>(dictionary_find(common_blocks, name));
    if (block) {
        // The size matters only when creating. A plain lookup returns the block whatever its size,
        // and a block with more than n variables is accepted as it is.
        if (create && block->variable_count < n) {
            raise_compile_error(MC_COMMON_BLOCK_TOO_SMALL, MSG_CONTINUE, name->text);
            return nullptr;
        }
        return block;
    }
    if (!create) return nullptr;
    // The head is rounded up to 8 bytes so that the variables behind it are aligned. Three
    // variables add 72 bytes to it, in the same allocation.
    constexpr int32_t head = (static_cast<int32_t>(sizeof(CommonBlock)) + 7) & ~7;
    int32_t size = head + n * VARIABLE_SLOT_SIZE;
    auto* bytes = static_cast<uint8_t*>(allocate_small(size, COMMON_BLOCK_TEXT, MSG_ERROR));
    std::memset(bytes, 0, static_cast<size_t>(size));
    block = reinterpret_cast<CommonBlock*>(bytes);
    block->name = name;
    block->variables = reinterpret_cast<VariableRecord*>(bytes + head);
    block->variable_count = n;
    dictionary_insert_symbol(common_blocks, name, block, nullptr, MSG_ERROR);
    return block;
}

int32_t routine_is_active(Symbol* name) {
    // The walk starts at the current frame and ends at the first depth without a routine. Names
    // are compared as Symbol pointers.
    for (int32_t depth = 0; RoutineHeader* routine = frame_routine(depth); ++depth)
        if (routine->name == name) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Block growth
// ---------------------------------------------------------------------------
bool grow_routine_block(RoutineHeader* routine, int32_t new_size, const char* what,
                        int32_t action) {
    bool code_in_block = routine->code == routine->block;
    // When code goes into a caller's buffer, code_length counts that buffer, so the bytes to keep
    // in this block are given by saved_code_length.
    int32_t code_bytes = code_in_block ? routine->code_length : routine->saved_code_length;
    if (new_size < code_bytes + routine->name_area_bytes) {
        raise_message(MC_INTERNAL_ERROR, action, "code block smaller than its contents");
        return false;
    }
    // The new block is obtained before the old one is given up, so a failed allocation leaves the
    // routine unchanged.
    auto* block = static_cast<uint8_t*>(allocate_block(new_size, what, action));
    if (!block) return false;
    if (routine->block && code_bytes > 0) std::memcpy(block, routine->block, code_bytes);
    // The name area is copied against the end of the new block, which keeps each entry at the same
    // distance from area_top. The chain, the free list and cached offsets therefore need no
    // adjustment.
    if (routine->area_top && routine->name_area_bytes > 0)
        std::memcpy(block + new_size - routine->name_area_bytes,
                    routine->area_top - routine->name_area_bytes, routine->name_area_bytes);
    if ((routine->flags & ROUTINE_OWNS_BLOCK) && routine->block)
        release_block(routine->block, what, MSG_CONTINUE);
    routine->block = block;
    // code follows the move only if it pointed at the old block; a caller's buffer stays in use.
    if (code_in_block) {
        routine->code = block;
        routine->buffer_limit = 0;
    }
    // Set even for a routine whose first block was allocated together with its header: the new
    // block is an allocation of its own and is released at the next growth.
    routine->flags |= ROUTINE_OWNS_BLOCK;
    routine->area_top = block + new_size;
    routine->block_size = new_size;
    return true;
}
