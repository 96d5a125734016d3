// Routine records, name chains, slot assignment, common blocks and the
// routine-header, COMMON and forward-declaration statements.
#include "core/compiler/routines.h"

#include <cstring>
#include <utility>

#include "core/runtime/memory.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/compiler/emit.h"
#include "include/message_codes.h"

// Shared compiler state. The command input and the lexer own these; the
// weak definitions keep the routine services usable on their own.
__attribute__((weak)) RoutineHeader* compiling_routine = nullptr;
__attribute__((weak)) RoutineHeader* main_level_routine = nullptr;
__attribute__((weak)) uint8_t return_to_main_requested = 0;
__attribute__((weak)) int32_t pending_main_variables = 0;
__attribute__((weak)) uint8_t name_cache_enabled = 0;
__attribute__((weak)) uint8_t single_line_mode = 0;
__attribute__((weak)) uint8_t routine_file_obsolete = 0;
__attribute__((weak)) int32_t unit_start_code_length = 0;

RoutineFrameServices routine_frame_services = {};

// Releases compile-time blocks of the unit (the parser's).
void compile_free(void* block) __attribute__((weak));

namespace {

constexpr const char* ROUTINE_RECORD_TEXT = "routine record";
constexpr const char* ROUTINE_BLOCK_TEXT = "routine code block";
constexpr const char* COMMON_BLOCK_TEXT = "common block";

// Header and area share one allocation; the area starts 16-byte aligned.
constexpr int32_t HEADER_SPACE = (static_cast<int32_t>(sizeof(RoutineHeader)) + 15) & ~15;

void release_pairs(ParameterPair* pairs) {
    if (pairs && compile_free) compile_free(pairs);
}

RoutineHeader* frame_routine(int32_t depth) {
    return routine_frame_services.frame_routine ? routine_frame_services.frame_routine(depth)
                                                : nullptr;
}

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
    int32_t size = wanted > MIN_ROUTINE_BLOCK ? static_cast<int32_t>((wanted + 7) & ~7LL)
                                              : MIN_ROUTINE_BLOCK;
    uint8_t* area;
    if (routine) {
        if ((routine->flags & ROUTINE_OWNS_BLOCK) && routine->block)
            release_block(routine->block, ROUTINE_BLOCK_TEXT, MSG_CONTINUE);
        Symbol* name = routine->name;
        std::memset(routine, 0, sizeof *routine);
        routine->name = name;
        area = static_cast<uint8_t*>(allocate_block(size, ROUTINE_BLOCK_TEXT, action));
        if (!area) return nullptr;
        routine->flags = ROUTINE_OWNS_BLOCK;
    } else {
        auto* whole = static_cast<uint8_t*>(
            allocate_block(HEADER_SPACE + size, ROUTINE_BLOCK_TEXT, action));
        if (!whole) return nullptr;
        routine = reinterpret_cast<RoutineHeader*>(whole);
        std::memset(routine, 0, sizeof *routine);
        area = whole + HEADER_SPACE;
    }
    routine->block = area;
    routine->code = area;
    routine->block_size = size;
    routine->area_top = area + size;
    return routine;
}

// ---------------------------------------------------------------------------
// Name chains
// ---------------------------------------------------------------------------
int32_t routine_name_lookup(Symbol* name, RoutineHeader* routine, int32_t* chain_head,
                            int32_t insert, int32_t report) {
    bool use_cache = name_cache_enabled && name_cache && routine == compiling_routine;
    if (use_cache) {
        void* cached = dictionary_find(name_cache, name);
        if (cached) return static_cast<int32_t>(reinterpret_cast<intptr_t>(cached));
    }

    // Walk to the first entry whose name is not smaller.
    int32_t previous = 0;   // 0: the chain head word
    int32_t at = *chain_head;
    while (at != 0) {
        NameEntry* entry = name_entry_at(routine, at);
        int order = std::strcmp(entry->name->text, name->text);
        if (order == 0) return at;
        if (order > 0) break;
        previous = at;
        at = entry->next;
    }
    if (!insert) return 0;

    int32_t offset = 0;
    if (routine->free_names != 0) {
        offset = routine->free_names;
        routine->free_names = name_entry_at(routine, offset)->next;
    } else {
        for (;;) {
            int32_t used = routine_own_code_length(routine) + routine->name_area_bytes;
            if (routine->block && used + NAME_ENTRY_SIZE <= routine->block_size) {
                routine->name_area_bytes += NAME_ENTRY_SIZE;
                offset = routine->name_area_bytes;
                break;
            }
            int32_t new_size;
            if (routine->code == routine->block) {
                new_size = routine->block_size ? 2 * routine->block_size : MIN_ROUTINE_BLOCK;
            } else {
                // Live strings may point into the old block's code.
                relocate_code_strings(routine);
                new_size = routine->block_size + NAME_AREA_GROWTH;
            }
            if (new_size < used + NAME_ENTRY_SIZE) new_size = used + NAME_AREA_GROWTH;
            if (!grow_routine_block(routine, new_size, nullptr, MSG_CONTINUE)) {
                if (report) raise_message(MC_NAME_AREA_FULL, MSG_ERROR);
                return 0;
            }
        }
    }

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
    int32_t* link = &routine->name_chain;
    while (*link != 0 && *link != offset) link = &name_entry_at(routine, *link)->next;
    if (*link == 0) return;   // not in the chain
    NameEntry* entry = name_entry_at(routine, offset);
    *link = entry->next;
    if (name_cache_enabled && name_cache && routine == compiling_routine && entry->name)
        dictionary_insert_symbol(name_cache, entry->name, nullptr, nullptr, MSG_CONTINUE);
    entry->name = nullptr;
    entry->block = nullptr;
    entry->slot = NO_SLOT;
    entry->next = routine->free_names;
    routine->free_names = offset;
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------
VariableRecord* assign_variable_slot(NameEntry* entry, RoutineHeader* routine) {
    if (entry->slot != NO_SLOT) {
        if (entry->block) return &entry->block->variables[entry->slot / VARIABLE_SLOT_SIZE];
        if (routine == frame_routine(0) && routine_frame_services.current_locals)
            return routine_frame_services.current_locals() + entry->slot / VARIABLE_SLOT_SIZE;
        return nullptr;
    }
    entry->block = nullptr;
    VariableRecord* added = nullptr;
    RoutineHeader* current = frame_routine(0);
    if (current && routine == current) {
        for (int32_t depth = 1; RoutineHeader* outer = frame_routine(depth); ++depth) {
            if (outer == routine) {
                raise_compile_error(MC_NEW_VARIABLE_IN_RECURSION, MSG_CONTINUE,
                                    routine->name ? routine->name->text : "");
                return nullptr;
            }
        }
        if (routine_frame_services.add_current_local) {
            added = routine_frame_services.add_current_local();
            if (added) {
                added->type = TYPE_UNDEFINED;
                added->flags = 0;
            }
        }
    } else if (current && routine == main_level_routine && frame_routine(1) != nullptr) {
        // The main-level frame is extended once the loop is back at the main level.
        return_to_main_requested = 1;
        ++pending_main_variables;
    }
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
        if (create && block->variable_count < n) {
            raise_compile_error(MC_COMMON_BLOCK_TOO_SMALL, MSG_CONTINUE, name->text);
            return nullptr;
        }
        return block;
    }
    if (!create) return nullptr;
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
    for (int32_t depth = 0; RoutineHeader* routine = frame_routine(depth); ++depth)
        if (routine->name == name) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Parameter ordering
// ---------------------------------------------------------------------------
void sort_parameter_pairs(ParameterPair* pairs, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (pairs[i].second == nullptr) continue;   // positional: already in place
        int32_t best = i;
        for (int32_t j = i + 1; j < count; ++j) {
            if (pairs[j].second == nullptr) {
                best = j;
                break;
            }
            if (std::strcmp(pairs[j].first->text, pairs[best].first->text) < 0) best = j;
        }
        if (best != i) std::swap(pairs[i], pairs[best]);
    }
}

// ---------------------------------------------------------------------------
// Routine-header, COMMON and forward-declaration statements
// ---------------------------------------------------------------------------
namespace {

bool is_lifecycle_method_name(const Symbol* name) {
    const char* text = name ? std::strstr(name->text, "::") : nullptr;
    if (!text) return false;
    text += 2;
    for (FixedName which : {FIXED_INIT, FIXED_CLEANUP}) {
        const Symbol* fixed = fixed_name(which);
        const char* fixed_text = fixed ? fixed->text : fixed_name_texts[which];
        if (std::strcmp(text, fixed_text) == 0) return true;
    }
    return false;
}

bool is_extra_keywords_name(const Symbol* name) {
    const Symbol* fixed = fixed_name(FIXED_EXTRA);
    if (fixed) return name == fixed;
    return std::strcmp(name->text, fixed_name_texts[FIXED_EXTRA]) == 0;
}

Symbol* object_parameter_name() {
    Symbol* fixed = fixed_name(FIXED_SELF);
    return fixed ? fixed
                 : intern_name(fixed_name_texts[FIXED_SELF], 0, INTERN_KEEP_TEXT, MSG_ERROR);
}

// Binds name in the compiling routine to block and slot (block null: a
// local); a different existing binding is message MC_DEFINITION_CONFLICT.
void bind_name(Symbol* name, CommonBlock* block, int32_t slot) {
    RoutineHeader* routine = compiling_routine;
    int32_t offset = routine_name_lookup(name, routine, &routine->name_chain, 1, 1);
    NameEntry* entry = name_entry_at(routine, offset);
    if (entry->slot == NO_SLOT && entry->block == nullptr) {
        entry->block = block;
        entry->slot = slot;
    } else if (entry->block != block || entry->slot != slot) {
        raise_compile_error(MC_DEFINITION_CONFLICT, MSG_CONTINUE, name->text);
    }
}

bool binds_block(const RoutineHeader* routine, const CommonBlock* block) {
    if (!routine->area_top) return false;
    for (int32_t at = routine->name_chain; at != 0;) {
        const NameEntry* entry = name_entry_at(routine, at);
        if (entry->block == block) return true;
        at = entry->next;
    }
    return false;
}

struct DefiningRoutineSearch {
    const CommonBlock* block;
    RoutineHeader* found;
};

int32_t find_defining_routine(const void*, void* value, void* user) {
    auto* search = static_cast<DefiningRoutineSearch*>(user);
    auto* routine = static_cast<RoutineHeader*>(value);
    if (routine && binds_block(routine, search->block)) {
        search->found = routine;
        return 0;
    }
    return 1;
}

// COMMON with the block name alone: the routine takes over the block's
// variables under the names its defining routine gives them.
void take_over_common(CommonBlock* block) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!block->defining_routine) {
            DefiningRoutineSearch search{block, nullptr};
            if (user_procedures) dictionary_visit(user_procedures, &search, find_defining_routine);
            if (!search.found && user_functions)
                dictionary_visit(user_functions, &search, find_defining_routine);
            if (!search.found) {
                raise_compile_error(MC_COMMON_BLOCK_CONFLICT, MSG_CONTINUE, block->name->text);
                return;
            }
            block->defining_routine = search.found;
        }
        RoutineHeader* definer = block->defining_routine;
        if (!binds_block(definer, block)) {
            // The defining routine was compiled again without the block.
            block->defining_routine = nullptr;
            continue;
        }
        for (int32_t at = definer->name_chain; at != 0;) {
            const NameEntry* entry = name_entry_at(definer, at);
            if (entry->block == block) bind_name(entry->name, block, entry->slot);
            at = entry->next;
        }
        return;
    }
}

void compile_common(Symbol* name, int32_t method_mark, ParameterPair* pairs, int32_t count) {
    if (method_mark) {
        release_pairs(pairs);
        raise_compile_error(MC_SYNTAX_ERROR, MSG_ERROR);
        return;
    }
    if (count == 0) {
        CommonBlock* block = find_or_create_common(name, 0, 0);
        if (block)
            take_over_common(block);
        else
            raise_compile_error(MC_COMMON_BLOCK_CONFLICT, MSG_CONTINUE, name->text);
        return;
    }
    // A failure was counted as a compile error by find_or_create_common.
    CommonBlock* block = find_or_create_common(name, count, 1);
    if (!block) return;
    for (int32_t i = 0; i < count; ++i) bind_name(pairs[i].first, block, i * VARIABLE_SLOT_SIZE);
}

void compile_heading(bool function, Symbol* name, int32_t method_mark, ParameterPair* pairs,
                     int32_t count) {
    if (count > MAX_PARAMETERS) {
        release_pairs(pairs);
        raise_compile_error(MC_TOO_MANY_PARAMETERS, MSG_ERROR);
        return;
    }
    if (single_line_mode) {
        raise_compile_error(MC_ROUTINE_HEADER_IN_LINE, MSG_CONTINUE);
        return;
    }
    if (compiling_routine != main_level_routine ||
        (compiling_routine && compiling_routine->code_length != unit_start_code_length)) {
        raise_compile_error(MC_ROUTINE_HEADER_MISPLACED, MSG_CONTINUE, name->text);
        return;
    }
    if (routine_is_active(name)) {
        raise_message(MC_RECOMPILING_ACTIVE_ROUTINE, MSG_INFO, name->text);
        return_to_main_requested = 1;
    }

    uint32_t flags = function ? static_cast<uint32_t>(ROUTINE_FUNCTION) : 0u;
    if (routine_file_obsolete) flags |= ROUTINE_OBSOLETE;
    if (method_mark) {
        flags |= ROUTINE_METHOD;
        if (is_lifecycle_method_name(name)) flags |= ROUTINE_LIFECYCLE_METHOD;
        class_method_compiled(name);
    }

    int32_t first = method_mark ? 1 : 0;
    int32_t p = count + first;
    RoutineHeader* routine = new_routine_block(nullptr, p, MSG_ERROR);
    if (!routine) return;
    routine->name = name;
    routine->flags = flags;
    routine->variable_count = p;
    routine->parameter_count = p;
    routine->name_area_bytes = p * KEYWORD_WORD_SIZE;
    routine->newest_file_record = -1;
    compiling_routine = routine;

    if (name_cache_enabled && name_cache) dictionary_clear(name_cache);
    if (constant_hash)
        std::memset(constant_hash, 0, CONSTANT_HASH_SIZE * sizeof constant_hash[0]);

    sort_parameter_pairs(pairs, count);
    Symbol** keywords = routine_keyword_table(routine);
    if (method_mark) keywords[0] = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        bool keyword = pairs[i].second != nullptr;
        keywords[first + i] = keyword ? pairs[i].first : nullptr;
        if (keyword) {
            routine->flags |= ROUTINE_KEYWORD_PARAMETERS;
            if (is_extra_keywords_name(pairs[i].first)) routine->flags |= ROUTINE_EXTRA_KEYWORDS;
        }
    }

    emit_position();
    position_pending = 1;

    for (int32_t i = 0; i < p; ++i) {
        Symbol* variable;
        if (i < first)
            variable = object_parameter_name();
        else
            variable = pairs[i - first].second ? pairs[i - first].second : pairs[i - first].first;
        int32_t offset = routine_name_lookup(variable, routine, &routine->name_chain, 1, 1);
        NameEntry* entry = name_entry_at(routine, offset);
        if (entry->slot == NO_SLOT && entry->block == nullptr)
            entry->slot = i * VARIABLE_SLOT_SIZE;
        else
            raise_compile_error(MC_DEFINITION_CONFLICT, MSG_CONTINUE, variable->text);
    }
}

}  // namespace

void compile_routine_header(const char* word, Symbol* name, int32_t method_mark,
                            ParameterPair* pairs, int32_t count) {
    char first = word ? word[0] : 0;
    if (first == 'C') {
        compile_common(name, method_mark, pairs, count);
    } else if (first == 'F' && word[1] == 'O') {
        find_or_create_routine(name, user_functions);
        for (int32_t i = 0; i < count; ++i)
            if (pairs[i].first) find_or_create_routine(pairs[i].first, user_functions);
    } else if (first == 'F' || first == 'P') {
        compile_heading(first == 'F', name, method_mark, pairs, count);
    }
    release_pairs(pairs);
}
