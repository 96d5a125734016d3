// Argument and keyword processing of builtins, the per-call clean-up stack,
// and the truth tests of scalar values.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// ---------------------------------------------------------------------------
// Arguments and keywords
// ---------------------------------------------------------------------------

// The argument block of one builtin call.
struct ArgumentRecord {
    int32_t argument_count;
    VariableRecord** arguments;        // the operand-stack slots of the call
    const char* keywords;              // one NUL-terminated name per argument, or null
    KeywordDescriptor* keyword_table;  // the builtin's static table (null: no keywords)
    VariableRecord** positional;       // receives the positional arguments in order
    int32_t caller_mask;               // entries apply when their mask shares a bit
};

// One item of a keyword table's clear list: a region zeroed at every call.
// The list ends with a null address.
struct KeywordClearItem {
    void* address;
    int32_t byte_count;
};

// Splits the arguments into positional ones (stored in the output array) and
// keyword values (stored in the table's targets); returns the positional count.
int32_t process_arguments(ArgumentRecord* record);

// Binds one keyword value. name points at the given name and is advanced past
// it (and its NUL); search_start is the index (among the table's keyword
// entries) where the search begins and is advanced past the matched entry.
// inherited: the value is a tag of a keyword structure (not found: ignored;
// a temporary value is released after it is stored).
void match_keyword(VariableRecord* value, const char** name, KeywordDescriptor* table,
                   int32_t* search_start, bool inherited);

// Passes the tags of a keyword structure as keywords.
void process_inherited_keywords(VariableRecord* structure_value, KeywordDescriptor* table);

// The clear list of a table that begins with a head entry (empty name): built
// once in permanent memory, stored in the head's target, and returned.
KeywordClearItem* build_keyword_clear_list(KeywordDescriptor* table);

// The first given keyword name that is a non-empty prefix of keyword_text, or
// the empty text. count is the number of names in the list.
const char* find_given_keyword(int32_t count, const char* keywords, const char* keyword_text);

// The caller mask of the process_arguments call in progress.
extern int32_t keyword_caller_mask;

// ---------------------------------------------------------------------------
// Clean-up stack
// ---------------------------------------------------------------------------

enum CleanupKind : int32_t {
    CLEANUP_STRINGS = 0,    // count StringDescriptors whose texts are freed
    CLEANUP_TEMPORARY = 1,  // a temporary released if it is still one
};

struct CleanupEntry {
    void* pointer;
    int32_t count;
    int32_t kind;   // CleanupKind
};

constexpr int32_t CLEANUP_STACK_ENTRIES = 256;   // 255 usable
constexpr int32_t CLEANUP_MARK_LIMIT = 31;       // mark levels 1 .. 31

struct CleanupStack {
    CleanupEntry entries[CLEANUP_STACK_ENTRIES];
    int32_t count;                              // entries in use
    int32_t level;                              // marks pushed
    int32_t marks[CLEANUP_MARK_LIMIT + 1];      // marks[level]: the count when it was pushed
};
extern CleanupStack cleanup_state;

enum CleanupOperation : int32_t {
    CLEANUP_RESET_TO_FRAME = 0,  // release everything since the current frame was entered
    CLEANUP_PUSH_MARK = 1,
    CLEANUP_RELEASE_MARK = 2,    // release the entries above the top mark and pop it
    CLEANUP_SAVE_LEVEL = 3,      // the current frame keeps the level
};

// Registers something to release when the enclosing mark is released (or an
// unwinding error resets the stack). A registered temporary must not be
// released by anyone else.
void record_cleanup(void* pointer, int32_t count, int32_t kind);
void cleanup_stack(int32_t operation);
// Releases what was registered since the stack held count entries under
// level marks: the builtin call does it when a builtin returns, so that no
// builtin can leave converted keyword values behind.
void release_cleanup_since(int32_t count, int32_t level);
// The level is kept in the current call frame (cleanup_level); while no
// frame exists, one main-level slot stands in.


// ---------------------------------------------------------------------------
// Truth of scalars
// ---------------------------------------------------------------------------

// Keyword switches and builtins: integers when not 0, reals and complex
// values by a non-zero real part, strings when not empty, heap ids when not
// 0; undefined is false. Arrays, structures and file-associated variables
// are message MC_MUST_BE_SCALAR.
int32_t is_true(const VariableRecord* variable);

// Conditions of control statements: integers when odd, reals and complex
// values by a non-zero real part, strings when not empty. A non-scalar is
// message MC_MUST_BE_SCALAR; undefined values, pointers and object references are refused.
int32_t condition_is_true(VariableRecord* variable);
