// Interned names and the ordered name tables of the system.
//
// Every name is interned once as a Symbol, so names compare by identity.
// Dictionaries are ordered maps held in top-down red-black trees, keyed by
// Symbol (byte-wise text order) or by unsigned 32-bit integers.
#pragma once

#include <cstdint>

#include "include/types.h"

// ---------------------------------------------------------------------------
// Interning
// ---------------------------------------------------------------------------
enum InternFlags : int32_t {
    INTERN_FOLD = 0x1,          // fold lower-case letters to upper case (the folded copy is stored)
    INTERN_LOOKUP_ONLY = 0x2,   // null when the name is not interned yet
    INTERN_KEEP_TEXT = 0x4,     // keep the caller's text (it lives for ever); not with INTERN_FOLD
};

constexpr int32_t SYMBOL_BUCKET_COUNT = 1051;

// Length 0: the text ends with a NUL. Null when not found (lookup only) or
// when a new symbol cannot be allocated (after the allocator's message with
// the caller's action).
Symbol* intern_name(const char* text, int32_t length, int32_t flags, int32_t action);

// The fixed names that the core compares against, by identity.
enum FixedName : int32_t {
    FIXED_CALL_FUNCTION = 0,   // the call-by-name function (always the first)
    FIXED_CALL_PROCEDURE,      // the call-by-name procedure
    FIXED_EXECUTE,             // the execute-string function
    FIXED_RETURN,              // the return statement
    FIXED_RETALL,              // return to the main level
    FIXED_STOP,                // the stop statement
    FIXED_NULL,                // the null word of the input/output-error statement
    FIXED_EXTRA,               // the extra-keywords parameter
    FIXED_INIT,                // the creation method
    FIXED_CLEANUP,             // the destruction method
    FIXED_SELF,                // the implicit object parameter
    FIXED_INHERITS,            // the inheritance marker of structure constructors
    FIXED_CLASS,               // the class marker of structure constructors
    FIXED_MAIN,                // the main-level routine's name
    FIXED_HELP,                // the information builtin, recognised by the traceback
    FIXED_NAME_COUNT
};
static_assert(FIXED_NAME_COUNT == 15);

extern const char* const fixed_name_texts[FIXED_NAME_COUNT];
extern Symbol* fixed_names[FIXED_NAME_COUNT];   // filled by intern_fixed_names

// Interns the fixed names (their static texts kept, action 1).
void intern_fixed_names();

inline Symbol* fixed_name(FixedName which) { return fixed_names[which]; }

// ---------------------------------------------------------------------------
// Dictionaries
// ---------------------------------------------------------------------------
enum DictionaryKeyKind : int32_t {
    KEY_SYMBOL = 0,     // Symbols, or any record whose second word is a NUL-terminated text
    KEY_UNSIGNED = 1,   // u32 values compared unsigned; 0 is reserved
};

// Any record whose second word points to a NUL-terminated text can serve as
// a KEY_SYMBOL key; this is its shape (a Symbol has it).
struct SymbolKey {
    const void* first;
    const char* text;
};
static_assert(offsetof(SymbolKey, text) == offsetof(Symbol, text));

// For KEY_UNSIGNED the key word holds the integer itself (see key_of_int).
struct DictionaryNode {
    DictionaryNode* left;
    DictionaryNode* right;
    const void* key;
    void* value;
    uint32_t red;
};

struct Dictionary {
    int32_t count;
    const char* name;              // owned copy, or a fixed text when no copy could be had
    DictionaryKeyKind key_kind;
    DictionaryNode* header;        // its right child is the root
    Dictionary* next;              // next in the global list (older)
    SymbolKey sentinel_key;        // its text is set to the key being sought
    DictionaryNode sentinel;       // every missing child; left and right point to itself
};

inline const void* key_of_int(uint32_t key) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(key));
}
inline uint32_t int_of_key(const void* key) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
}

// Visit callbacks: a result of 0 stops the walk.
typedef int32_t (*DictionaryVisitor)(const void* key, void* value, void* user);
typedef int32_t (*DictionaryIntVisitor)(uint32_t key, void* value, void* user);

Dictionary* dictionary_create(const char* name, DictionaryKeyKind key_kind, int32_t action);

// 1, or 0 when a node cannot be allocated (the tree is unchanged). An existing
// key keeps its node and takes the new value; previous gets the old value
// (null for a new key). previous may be null.
int32_t dictionary_insert(Dictionary* dictionary, const void* key, void* value, void** previous,
                          int32_t action);
int32_t dictionary_insert_symbol(Dictionary* dictionary, const Symbol* key, void* value,
                                 void** previous, int32_t action);
int32_t dictionary_insert_int(Dictionary* dictionary, uint32_t key, void* value, void** previous,
                              int32_t action);
int32_t dictionary_add_symbol(Dictionary* dictionary, const Symbol* key, void* value,
                              int32_t action);

// The value, or null when the key is not present.
void* dictionary_find(Dictionary* dictionary, const void* key);
void* dictionary_find_symbol(Dictionary* dictionary, const void* key_record);
void* dictionary_find_text(Dictionary* dictionary, const char* text);
void* dictionary_find_int(Dictionary* dictionary, uint32_t key);

void dictionary_clear(Dictionary* dictionary);

// In-order walks (ascending keys). 0 when a callback stopped the walk, else 1.
int32_t dictionary_visit(Dictionary* dictionary, void* user, DictionaryVisitor callback);
int32_t dictionary_visit_int(Dictionary* dictionary, void* user, DictionaryIntVisitor callback);

int32_t dictionary_count(const Dictionary* dictionary);

// The dictionary listing of the information builtin (paged).
void dictionary_report();

// Names laid out in columns of 12 (4 blanks at the start of a line), wrapped
// before the terminal width less 10; used by the dictionary report and by
// other listings. column starts at 0; column_list_end ends an open line.
void column_list_item(int32_t* column, const char* text);
void column_list_end(int32_t* column);

// Creates the global dictionaries once (action 1: a failure ends the interpreter).
void create_global_dictionaries();

extern Dictionary* common_blocks;
extern Dictionary* name_cache;
extern Dictionary* structure_definitions;
extern Dictionary* tag_names;
extern Dictionary* device_table;
extern Dictionary* display_driver_table;
extern Dictionary* builtin_functions;
extern Dictionary* builtin_procedures;
extern Dictionary* saved_heap_ids;      // the only KEY_UNSIGNED one
extern Dictionary* system_variables;
extern Dictionary* user_functions;
extern Dictionary* user_procedures;
extern Dictionary* classes;

// Every dictionary ever created, newest first.
extern Dictionary* dictionary_list;
// Nodes the node pool has taken from the allocator (the free ones are this
// less the entries and the headers of all dictionaries).
extern int32_t dictionary_nodes_created;
