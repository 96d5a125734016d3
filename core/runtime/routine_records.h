// Routine records, their name areas and common blocks.
//
// Every user routine, and the interactive main level, is a RoutineHeader
// that owns one code block: the routine's internal code grows upwards from
// the bottom, its name area grows downwards from the top. The name area
// holds the keyword table (one word per parameter, at the very top) and
// below it the NameEntry records, chained in name order, each bound to a
// local slot or to a variable of a CommonBlock. The compiler fills the
// records; the frames, the display names and the walker read them.
#pragma once

#include <cstdint>

#include "include/types.h"

struct Dictionary;
struct CallFrame;

// ---------------------------------------------------------------------------
// Routine records
// ---------------------------------------------------------------------------
enum RoutineFlags : uint32_t {
    ROUTINE_FUNCTION = 0x01,
    ROUTINE_KEYWORD_PARAMETERS = 0x02,   // has keyword parameters
    ROUTINE_RESTORED_ENTRIES = 0x04,     // an activation is running (FOR caches in use)
    ROUTINE_EXTRA_KEYWORDS = 0x08,       // one keyword parameter takes the extra keywords
    ROUTINE_OWNS_BLOCK = 0x10,           // the block was allocated for this record
    ROUTINE_METHOD = 0x20,
    ROUTINE_LIFECYCLE_METHOD = 0x40,     // the creation or destruction method
    ROUTINE_OBSOLETE = 0x80,             // its source lies among the obsolete routines
};

struct RoutineHeader {
    Symbol* name;
    uint32_t flags;               // RoutineFlags
    uint8_t* block;               // the code block
    int32_t block_size;           // bytes
    uint8_t* code;                // where instructions go: the block, or a caller's buffer
    int32_t buffer_limit;         // 0: code goes into the block; else the caller's buffer size
    int32_t code_length;          // bytes emitted; offset of the next instruction
    int32_t saved_code_length;    // the routine's own code length while compiling elsewhere
    int32_t variable_count;       // local slots of a frame
    int32_t parameter_count;      // the object parameter of a method included
    uint8_t* area_top;            // end of the block; name entries addressed downwards
    int32_t name_area_bytes;      // bytes used at the top (keyword table and entries)
    int32_t name_chain;           // offset of the first NameEntry in name order, 0 when empty
    int32_t for_chain;            // code offset of the newest FOR instruction
    uint16_t loop_value_count;    // 2 per OP_FOR, 3 per OP_FOR_STEP (16-byte units)
    int32_t newest_file_record;   // code offset of the newest OP_FILE_LINE, -1 when none
    int32_t free_names;           // offset of the first released NameEntry, 0 when none
};

// One name the routine uses as a variable.
struct NameEntry {
    Symbol* name;
    struct CommonBlock* block;    // null for a local
    int32_t next;                 // offset of the next entry in name order, 0 at the end
    int32_t slot;                 // slot x 24, -1 while no slot is assigned
};
constexpr int32_t NAME_ENTRY_SIZE = static_cast<int32_t>(sizeof(NameEntry));
constexpr int32_t VARIABLE_SLOT_SIZE = static_cast<int32_t>(sizeof(VariableRecord));   // 24
constexpr int32_t NO_SLOT = -1;
// A keyword-table word (one per parameter at the top of the name area).
constexpr int32_t KEYWORD_WORD_SIZE = static_cast<int32_t>(sizeof(Symbol*));

constexpr int32_t MIN_ROUTINE_BLOCK = 16384;   // bytes
constexpr int32_t NAME_AREA_GROWTH = 12 * NAME_ENTRY_SIZE;   // growth while code lies elsewhere
constexpr int32_t MAX_PARAMETERS = 63;

// The entry at offset below the routine's area top.
inline NameEntry* name_entry_at(const RoutineHeader* routine, int32_t offset) {
    return reinterpret_cast<NameEntry*>(routine->area_top - offset);
}
// The offset of an entry of the routine's name area.
inline int32_t name_entry_offset(const RoutineHeader* routine, const NameEntry* entry) {
    return static_cast<int32_t>(routine->area_top - reinterpret_cast<const uint8_t*>(entry));
}
// The keyword table: word i is the keyword Symbol of parameter i, null for
// a positional parameter.
inline Symbol** routine_keyword_table(const RoutineHeader* routine) {
    return reinterpret_cast<Symbol**>(routine->area_top -
                                      routine->parameter_count * KEYWORD_WORD_SIZE);
}
// The routine's own code length (also while code goes into a caller's buffer).
inline int32_t routine_own_code_length(const RoutineHeader* routine) {
    return routine->code == routine->block ? routine->code_length : routine->saved_code_length;
}

// ---------------------------------------------------------------------------
// Common blocks (permanent; the variables follow the record)
// ---------------------------------------------------------------------------
struct CommonBlock {
    Symbol* name;
    VariableRecord* variables;
    RoutineHeader* defining_routine;   // cache, filled on demand
    int32_t variable_count;
};

// ---------------------------------------------------------------------------
// Routine state shared by the compiler, the command input and the frames
// ---------------------------------------------------------------------------
extern RoutineHeader* compiling_routine;    // the routine code is emitted into
extern RoutineHeader* main_level_routine;   // the interactive main level
extern uint8_t return_to_main_requested;
extern int32_t pending_main_variables;
extern uint8_t name_cache_enabled;          // routine_name_lookup consults name_cache
extern uint8_t single_line_mode;            // compiling one command line or executed string
extern uint8_t routine_file_obsolete;       // the source file being compiled is obsolete
extern int32_t unit_start_code_length;      // compiling_routine's code length when the unit began

// ---------------------------------------------------------------------------
// Routine tables, name areas and common blocks
// ---------------------------------------------------------------------------

// The record of that name in table (user_functions or user_procedures); a
// zeroed record naming it is allocated permanently and inserted when there
// is none (allocation failure unwinds).
RoutineHeader* find_or_create_routine(Symbol* name, Dictionary* table);

// Gives a routine a fresh code block of words keyword words (at least
// MIN_ROUTINE_BLOCK bytes). Without a routine, a new header is allocated
// together with its block (header first). The header is cleared (an
// existing routine keeps its name); code and block are the area's start,
// the code length 0, the area top the area's end. Null when the allocation
// fails (the allocator reports it with the action).
RoutineHeader* new_routine_block(RoutineHeader* routine, int32_t words, int32_t action);

// The offset of the name's NameEntry in the routine's chain (chain_head is
// the word holding the chain's first offset, normally &routine->name_chain);
// 0 when the name is not there and not inserted, or when the area cannot
// grow and report is 0 (with report set that is message MC_NAME_AREA_FULL, unwinding).
int32_t routine_name_lookup(Symbol* name, RoutineHeader* routine, int32_t* chain_head,
                            bool insert, bool report);

// Gives an entry without a slot the next local slot; returns the new
// VariableRecord when one was added to a running frame, else null. For an
// entry with a slot, its VariableRecord in the current frame or common block.
VariableRecord* assign_variable_slot(NameEntry* entry, RoutineHeader* routine);

// The common block of that name. An existing block with fewer than n
// variables when creating: compile error MC_COMMON_BLOCK_TOO_SMALL and null. A missing block:
// created with n undefined variables when create is set, else null.
CommonBlock* find_or_create_common(Symbol* name, int32_t n, bool create);

// True when a frame on the call stack runs a routine of that name.
int32_t routine_is_active(Symbol* name);

// Releases a name entry to the routine's free-names list (it is unlinked
// from the chain first).
void release_name_entry(RoutineHeader* routine, int32_t offset);

// Moves the routine's code and name area into a new block of new_size
// bytes; false when the block cannot be allocated (reported by the
// allocator with what and action).
bool grow_routine_block(RoutineHeader* routine, int32_t new_size, const char* what,
                        int32_t action);
