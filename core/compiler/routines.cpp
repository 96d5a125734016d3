// The routine-header, COMMON and forward-declaration statements.
#include "core/compiler/routines.h"

#include <cstring>
#include <utility>

#include "core/runtime/memory.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/compiler/emit.h"
#include "core/compiler/parser.h"
#include "include/message_codes.h"

namespace {

// Turns a parsed routine heading, COMMON or forward declaration into routine records and name
// bindings. compile_routine_header picks the statement kind from its word. A heading builds a new
// routine, makes it compiling_routine, sorts the parameters and gives each a slot. COMMON binds
// names in the current compiling_routine to slots of a shared block, taken from the written list
// or copied from a routine that already binds the block. Both rely on name entries starting with
// NO_SLOT and no block, which is how a second, different use of a name is noticed. The pair list
// belongs to the statement and is given back through compile_free.
void release_pairs(ParameterPair* pairs) {
    if (pairs) compile_free(pairs);
}

}  // namespace

// ---------------------------------------------------------------------------
// Parameter ordering
// ---------------------------------------------------------------------------
void sort_parameter_pairs(ParameterPair* pairs, int32_t count) {
    // Selection by swapping: a keyword pair at i gives way to the next positional pair if one
    // follows, else to the smallest keyword name. Taking the nearest positional keeps their
    // written order. For example (K2,x) (a) (K1,y) (b) becomes a K2 K1 b, then a b K1 K2.
    for (int32_t i = 0; i < count; ++i) {
        if (pairs[i].second == nullptr) continue;   // positional: already in place
        int32_t best = i;
        for (int32_t j = i + 1; j < count; ++j) {
            // A positional pair beats every keyword, so the search stops here even if a smaller
            // keyword name was already chosen.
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
    // Only the part after the first "::" is compared. A name without "::" is never a lifecycle
    // method.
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
    // With the fixed symbol present, identity of the symbol decides; the text comparison serves
    // only while there is none.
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
    // A fresh entry has NO_SLOT and no block, and takes the binding. Repeating the same block and
    // slot passes silently; on a conflict the first binding stays and compilation goes on.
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
    // The chain links entries by offset within the routine, and offset 0 ends it.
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

// Visitor for dictionary_visit: records the first routine that binds the block and returns 0,
// otherwise returns 1. Entries with a null value are passed over.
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
    // The second attempt is for a remembered definer that no longer binds the block: it is
    // forgotten and the dictionaries are searched afresh. A definer found by the search has
    // already passed binds_block.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!block->defining_routine) {
            DefiningRoutineSearch search{block, nullptr};
            // Procedures are searched first; functions only if no procedure binds the block.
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
            // The slot is copied along with the name, so both routines reach the same variable of
            // the block even if the chain lists the names in another order.
            if (entry->block == block) bind_name(entry->name, block, entry->slot);
            at = entry->next;
        }
        return;
    }
}

void compile_common(Symbol* name, int32_t method_mark, ParameterPair* pairs, int32_t count) {
    if (method_mark) {
        // MSG_ERROR unwinds past the release at the end of compile_routine_header, so the list is
        // released before raising.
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
    // Variables are laid out in written order: the third one gets slot 2 * VARIABLE_SLOT_SIZE.
    for (int32_t i = 0; i < count; ++i) bind_name(pairs[i].first, block, i * VARIABLE_SLOT_SIZE);
}

// Starts a new routine from its heading. The checks come first, so a rejected heading leaves
// compiling_routine as it was.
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
    // A heading is accepted only while the unit is still at main level and has emitted nothing
    // since unit_start_code_length.
    if (compiling_routine != main_level_routine ||
        (compiling_routine && compiling_routine->code_length != unit_start_code_length)) {
        raise_compile_error(MC_ROUTINE_HEADER_MISPLACED, MSG_CONTINUE, name->text);
        return;
    }
    // This does not stop the compilation: the message is informational and a return to main level
    // is requested.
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

    // A method has the object as an extra parameter 0. With two written parameters p is 3, and the
    // written ones take positions 1 and 2.
    int32_t first = method_mark ? 1 : 0;
    int32_t p = count + first;
    RoutineHeader* routine = new_routine_block(nullptr, p, MSG_ERROR);
    if (!routine) return;
    routine->name = name;
    routine->flags = flags;
    routine->variable_count = p;
    routine->parameter_count = p;
    // The keyword table, one word per parameter, is counted as used name area before any name is
    // entered.
    routine->name_area_bytes = p * KEYWORD_WORD_SIZE;
    routine->newest_file_record = -1;
    compiling_routine = routine;

    // Both caches are emptied as compiling_routine changes, so lookups for the new routine cannot
    // hit entries made for an earlier one.
    if (name_cache_enabled && name_cache) dictionary_clear(name_cache);
    if (constant_hash)
        std::memset(constant_hash, 0, CONSTANT_HASH_SIZE * sizeof constant_hash[0]);

    // Sorting must precede both loops below: keyword i and slot i have to describe the same
    // parameter.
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

    // Each parameter's slot is its position times VARIABLE_SLOT_SIZE. A variable name used twice,
    // or one equal to a method's object name, finds its slot taken and is reported as a conflict.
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

// Dispatches on the first letters. "FO" has to be tested before the plain "F" of a function
// heading. A null or other word does nothing but release the list.
void compile_routine_header(const char* word, Symbol* name, int32_t method_mark,
                            ParameterPair* pairs, int32_t count) {
    char first = word ? word[0] : 0;
    if (first == 'C') {
        compile_common(name, method_mark, pairs, count);
    } else if (first == 'F' && word[1] == 'O') {
        // Enters the declared name and each listed name in user_functions; no routine is started.
        find_or_create_routine(name, user_functions);
        for (int32_t i = 0; i < count; ++i)
            if (pairs[i].first) find_or_create_routine(pairs[i].first, user_functions);
    } else if (first == 'F' || first == 'P') {
        compile_heading(first == 'F', name, method_mark, pairs, count);
    }
    release_pairs(pairs);
}
