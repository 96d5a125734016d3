// Interned names and the ordered name tables of the system.
#include "core/runtime/names_dictionaries.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "include/message_codes.h"
#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/memory.h"

// ===========================================================================
// Interning
// ===========================================================================
namespace {

// The 256 hash weights: a fixed pseudo-random sequence (64-bit mixing of the
// byte value), computed once at compile time.
constexpr std::array<uint32_t, 256> make_hash_weights() {
    std::array<uint32_t, 256> weights{};
    uint64_t state = 0x2545f4914f6cdd1dull;
    for (int i = 0; i < 256; ++i) {
        state += 0x9e3779b97f4a7c15ull;
        // Only the copy z is mixed, while state advances by a fixed step, so weight i depends on i
        // alone; the table keeps bits 16 to 47 of the result.
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        weights[i] = static_cast<uint32_t>(z >> 16);
    }
    return weights;
}
constexpr std::array<uint32_t, 256> hash_weights = make_hash_weights();

Symbol* symbol_buckets[SYMBOL_BUCKET_COUNT];

// Receives the upper-case copy of a name to be folded.
char fold_buffer[STRING_MAX_LENGTH + 2];

// The sum wraps at 32 bits and doubles at every step, so a character's weight is shifted out once
// 32 more have followed. In a longer name just the last 32 characters choose the bucket; names of
// equal length that differ earlier share a chain and are told apart by memcmp.
uint32_t name_hash(const char* text, int32_t length) {
    uint32_t h = 0;
    for (int32_t i = 0; i < length; ++i)
        h = 2u * h + hash_weights[static_cast<unsigned char>(text[i])];
    return h;
}

}  // namespace

// Folding comes first, so that the hash, the search and the stored copy see the same upper-case
// bytes. The search leaves link at the place where a new symbol belongs, so a miss is linked in
// without a second walk. With a positive length the text needs no NUL, unless INTERN_KEEP_TEXT
// stores the pointer itself.
Symbol* intern_name(const char* text, int32_t length, int32_t flags, int32_t action) {
    if (text == nullptr) return nullptr;
    if (length <= 0) length = static_cast<int32_t>(std::strlen(text));

    std::string long_fold;   // only for a name longer than the fold buffer
    if (flags & INTERN_FOLD) {
        // The next folding call overwrites this buffer, and long_fold dies on return, so no symbol
        // may keep a pointer to either.
        char* out = fold_buffer;
        if (length > static_cast<int32_t>(sizeof fold_buffer) - 1) {
            long_fold.resize(static_cast<size_t>(length));
            out = long_fold.data();
        }
        for (int32_t i = 0; i < length; ++i) {
            char c = text[i];
            out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        text = out;
    }

    Symbol** link = &symbol_buckets[name_hash(text, length) % SYMBOL_BUCKET_COUNT];
    // Chains are ordered by ascending length, then by descending text.
    while (*link != nullptr && (*link)->length < length) link = &(*link)->next;
    while (*link != nullptr && (*link)->length == length) {
        int order = std::memcmp(text, (*link)->text, static_cast<size_t>(length));
        if (order == 0) return *link;
        // A text greater than this entry belongs in front of it, and later entries of this length
        // are smaller still. With STOP and EXIT in one chain, NULL passes STOP, stops at EXIT and
        // is linked between them.
        if (order > 0) break;
        link = &(*link)->next;
    }
    if (flags & INTERN_LOOKUP_ONLY) return nullptr;

    // A folded name is always stored as its own copy.
    bool keep_text = (flags & INTERN_KEEP_TEXT) && !(flags & INTERN_FOLD);
    size_t size = sizeof(Symbol) + (keep_text ? 0 : static_cast<size_t>(length) + 1);
    auto* symbol = static_cast<Symbol*>(allocate_small(static_cast<int32_t>(size), "name", action));
    if (symbol == nullptr) return nullptr;
    if (keep_text) {
        // The caller's pointer is stored, so the text must stay unchanged and have its NUL right
        // at length: dictionaries compare symbol texts with strcmp.
        symbol->text = text;
    } else {
        // The copy sits directly behind the Symbol in the same block, which is why size has length
        // + 1 added.
        char* copy = reinterpret_cast<char*>(symbol + 1);
        std::memcpy(copy, text, static_cast<size_t>(length));
        copy[length] = '\0';
        symbol->text = copy;
    }
    symbol->length = length;
    symbol->next = *link;
    *link = symbol;
    return symbol;
}

// The order must follow FixedName, because fixed_name indexes by it: entry 3, RETURN, is
// FIXED_RETURN. The texts must be upper case here, since they are interned without folding.
const char* const fixed_name_texts[FIXED_NAME_COUNT] = {
    "CALL_FUNCTION", "CALL_PROCEDURE", "EXECUTE", "RETURN", "RETALL",
    "STOP",          "NULL",           "_EXTRA",  "INIT",   "CLEANUP",
    "SELF",          "INHERITS",       "CLASS",   "$MAIN$", "HELP",
};

Symbol* fixed_names[FIXED_NAME_COUNT];

// Must run before fixed_name is used, which gives null until then. A name that was interned
// earlier yields its existing Symbol, so comparison by identity still holds.
void intern_fixed_names() {
    for (int i = 0; i < FIXED_NAME_COUNT; ++i)
        fixed_names[i] = intern_name(fixed_name_texts[i], 0, INTERN_KEEP_TEXT, MSG_EXIT);
}

// ===========================================================================
// Dictionaries
// ===========================================================================
Dictionary* common_blocks;
// These pointers are null until create_global_dictionaries has run.
Dictionary* name_cache;
Dictionary* structure_definitions;
Dictionary* tag_names;
Dictionary* device_table;
Dictionary* display_driver_table;
Dictionary* builtin_functions;
Dictionary* builtin_procedures;
Dictionary* saved_heap_ids;
Dictionary* system_variables;
Dictionary* user_functions;
Dictionary* user_procedures;
Dictionary* classes;

Dictionary* dictionary_list;
int32_t dictionary_nodes_created;

namespace {

constexpr int32_t NODE_REFILL = 100;
// One pool serves the nodes of all dictionaries, headers included; what release_subtree gives back
// can be taken again by another dictionary.
RecordPool node_pool;

// The header's key: every real key sorts after it. The header is never
// compared against (the walk always steps right from it), so even a key
// with the empty text or the integer 0 is an ordinary entry.
const SymbolKey header_symbol_key = {nullptr, ""};

DictionaryNode* take_node(int32_t action) {
    return static_cast<DictionaryNode*>(pool_take(&node_pool, NODE_REFILL,
                                                  sizeof(DictionaryNode),
                                                  &dictionary_nodes_created,
                                                  "dictionary node", action));
}

inline const char* key_text(const void* key) {
    return static_cast<const SymbolKey*>(key)->text;
}

// Order of a key against a node's key: < 0, 0 or > 0. The header sorts
// before everything.
inline int compare_key(const Dictionary* d, const void* key, const DictionaryNode* node) {
    if (node == d->header) return 1;
    if (d->key_kind == KEY_UNSIGNED) {
        // Compared rather than subtracted: the difference of 4000000000 and 1 does not fit a
        // signed 32-bit result and would come out negative.
        uint32_t a = int_of_key(key), b = int_of_key(node->key);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    return std::strcmp(key_text(key), key_text(node->key));
}

// Places the sought key in the sentinel, so that every walk ends there.
inline void set_sentinel(Dictionary* d, const void* key) {
    if (d->key_kind == KEY_UNSIGNED) {
        d->sentinel.key = key;
    } else {
        // Just the text pointer is taken over, so the key record may be a local variable of the
        // caller, as in dictionary_find_text.
        d->sentinel_key.text = key_text(key);
        d->sentinel.key = &d->sentinel_key;
    }
}

// The child of parent on the key's side.
inline DictionaryNode*& child_toward(Dictionary* d, DictionaryNode* parent, const void* key) {
    // The result is a reference to the link itself, so that rotate can hang another node there by
    // assigning to it.
    return compare_key(d, key, parent) < 0 ? parent->left : parent->right;
}

// Rotates parent's child on the key's side with that child's own child on
// the key's side; the grandchild takes the child's place. Returns it.
DictionaryNode* rotate(Dictionary* d, const void* key, DictionaryNode* parent) {
    DictionaryNode*& slot = child_toward(d, parent, key);
    DictionaryNode* child = slot;
    DictionaryNode* grandchild;
    // With child 50, its left child 40 and key 35, 40 moves up, 50 becomes its right child, and
    // the old right subtree of 40 goes to the left of 50. Key order is unchanged.
    if (compare_key(d, key, child) < 0) {
        grandchild = child->left;
        child->left = grandchild->right;
        grandchild->right = child;
    } else {
        grandchild = child->right;
        child->right = grandchild->left;
        grandchild->left = child;
    }
    slot = grandchild;
    return grandchild;
}

struct InsertPath {
    DictionaryNode* current;
    DictionaryNode* parent;
    DictionaryNode* grand;
    DictionaryNode* great;
};

// Splits the current node (red, its children black) and restores the
// red-black rules above it.
void split(Dictionary* d, const void* key, InsertPath& p) {
    // Passing the red up from the two children to their parent keeps the number of black nodes on
    // every path below unchanged.
    p.current->red = 1;
    p.current->left->red = 0;
    p.current->right->red = 0;
    // Two reds in a row must be rotated away. The root is kept black, so a red parent is not the
    // root and grand is a real node; great is at least the header.
    if (p.parent->red) {
        p.grand->red = 1;
        // The key turns opposite ways at grand and parent, so one more rotation straightens the
        // path first. With grand 50, parent 30 and current 40, the first rotation puts 40 above
        // 30, the second puts it above 50; 40 ends black with red children 30 and 50.
        if ((compare_key(d, key, p.grand) < 0) != (compare_key(d, key, p.parent) < 0))
            p.parent = rotate(d, key, p.grand);
        // The walk resumes from the new top. The ancestors in p are now out of date, but the next
        // two nodes down have black children and cause no split, and by the time another rotation
        // can be due they have been refilled.
        p.current = rotate(d, key, p.great);
        p.current->red = 0;
    }
    // A split may have reddened the root; making it black again adds one black node to every path
    // alike.
    d->header->right->red = 0;
    d->sentinel.red = 0;
}

// Children go first, because a node's links may not be read once it is back in the pool. Keys and
// values are left to their owners.
void release_subtree(Dictionary* d, DictionaryNode* node) {
    if (node == &d->sentinel) return;
    release_subtree(d, node->left);
    release_subtree(d, node->right);
    pool_give(&node_pool, node);
}

// Recursion takes the left side and the loop the right. A 0 from a callback passes up through all
// levels and ends the walk. Exactly one of the two callbacks is set.
int32_t visit_subtree(Dictionary* d, DictionaryNode* node, void* user, DictionaryVisitor symbol_cb,
                      DictionaryIntVisitor int_cb) {
    while (node != &d->sentinel) {
        if (!visit_subtree(d, node->left, user, symbol_cb, int_cb)) return 0;
        int32_t go_on = symbol_cb ? symbol_cb(node->key, node->value, user)
                                  : int_cb(int_of_key(node->key), node->value, user);
        if (!go_on) return 0;
        // The link is read after the callback has returned, so a callback must not insert into or
        // clear this dictionary: a rotation could make the walk skip or repeat entries.
        node = node->right;
    }
    return 1;
}

}  // namespace

Dictionary* dictionary_create(const char* name, DictionaryKeyKind key_kind, int32_t action) {
    auto* d = static_cast<Dictionary*>(allocate_small(sizeof(Dictionary), "dictionary", action));
    if (d == nullptr) return nullptr;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    const char* text = name ? name : "";
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(
        allocate_small(static_cast<int32_t>(length + 1), "dictionary name", action));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
        d->name = copy;
    } else {
        // A failed name allocation is tolerated; the literal keeps the name printable for the
        // report.
        d->name = "(dictionary)";
    }
    d->key_kind = key_kind;
    d->count = 0;

    // Pointing to itself, the sentinel lets code read the children or colour of a missing child
    // without a null test.
    d->sentinel.left = &d->sentinel;
    d->sentinel.right = &d->sentinel;
    d->sentinel.red = 0;
    d->sentinel_key.text = "";
    d->sentinel.key = key_kind == KEY_UNSIGNED ? key_of_int(0) : &d->sentinel_key;

    DictionaryNode* header = take_node(action);
    if (header == nullptr) return nullptr;
    header->left = &d->sentinel;
    header->right = &d->sentinel;
    header->key = key_kind == KEY_UNSIGNED ? key_of_int(0) : &header_symbol_key;
    header->value = nullptr;
    header->red = 0;
    d->header = header;

    // Linked in last, so the list holds just dictionaries that have their header.
    d->next = dictionary_list;
    dictionary_list = d;
    return d;
}

// Inserts in a single downward pass: any node met with two red children is split on the way, so
// the new node's parent can be fixed with local rotations and no walk back up. The key pointer is
// stored, not the record, so a symbol key must outlive its entry.
int32_t dictionary_insert(Dictionary* d, const void* key, void* value, void** previous,
                          int32_t action) {
    if (previous) *previous = nullptr;
    DictionaryNode* sentinel = &d->sentinel;
    InsertPath p{d->header, d->header, d->header, d->header};
    for (;;) {
        int order = compare_key(d, key, p.current);
        if (order == 0) {   // an existing key keeps its node
            // The old key pointer stays in the node as well; the new key record is not retained.
            if (previous) *previous = p.current->value;
            p.current->value = value;
            return 1;
        }
        DictionaryNode*& slot = order < 0 ? p.current->left : p.current->right;
        if (slot == sentinel) {
            DictionaryNode* node = take_node(action);
            if (node == nullptr) return 0;
            node->key = key;
            node->value = value;
            node->left = sentinel;
            node->right = sentinel;
            node->red = 0;
            slot = node;
            ++d->count;
            p.great = p.grand;
            p.grand = p.parent;
            p.parent = p.current;
            // The new node goes through split like any other: it turns red, its children are the
            // black sentinel, and a red parent is resolved by rotation.
            p.current = node;
            split(d, key, p);
            return 1;
        }
        p.great = p.grand;
        p.grand = p.parent;
        p.parent = p.current;
        p.current = slot;
        if (p.current->left->red && p.current->right->red) split(d, key, p);
    }
}

int32_t dictionary_insert_symbol(Dictionary* d, const Symbol* key, void* value, void** previous,
                                 int32_t action) {
    return dictionary_insert(d, key, value, previous, action);
}

int32_t dictionary_insert_int(Dictionary* d, uint32_t key, void* value, void** previous,
                              int32_t action) {
    return dictionary_insert(d, key_of_int(key), value, previous, action);
}

// A replaced value is not reported; use dictionary_insert_symbol when the old value has to be
// released.
int32_t dictionary_add_symbol(Dictionary* d, const Symbol* key, void* value, int32_t action) {
    return dictionary_insert(d, key, value, nullptr, action);
}

// The sought key is planted in the sentinel, so the loop needs no end test: it stops at the real
// node or at the sentinel. An empty tree stops at once. Each search writes to the dictionary, so
// two searches must not overlap in one dictionary.
void* dictionary_find(Dictionary* d, const void* key) {
    set_sentinel(d, key);
    DictionaryNode* node = d->header->right;
    for (;;) {
        int order = compare_key(d, key, node);
        if (order == 0) break;
        node = order < 0 ? node->left : node->right;
    }
    // A stored null value looks the same as a missing key.
    return node == &d->sentinel ? nullptr : node->value;
}

void* dictionary_find_symbol(Dictionary* d, const void* key_record) {
    return dictionary_find(d, key_record);
}

void* dictionary_find_text(Dictionary* d, const char* text) {
    SymbolKey key = {nullptr, text};
    return dictionary_find(d, &key);
}

// For KEY_UNSIGNED dictionaries only; with symbol keys the integer would be followed as an
// address.
void* dictionary_find_int(Dictionary* d, uint32_t key) {
    return dictionary_find(d, key_of_int(key));
}

// The header node, the name and the place in dictionary_list remain, so the dictionary can be
// filled again.
void dictionary_clear(Dictionary* d) {
    release_subtree(d, d->header->right);
    d->header->left = &d->sentinel;
    d->header->right = &d->sentinel;
    d->header->red = 0;
    d->count = 0;
}

int32_t dictionary_visit(Dictionary* d, void* user, DictionaryVisitor callback) {
    return visit_subtree(d, d->header->right, user, callback, nullptr);
}

int32_t dictionary_visit_int(Dictionary* d, void* user, DictionaryIntVisitor callback) {
    return visit_subtree(d, d->header->right, user, nullptr, callback);
}

int32_t dictionary_count(const Dictionary* d) { return d->count; }

// ---------------------------------------------------------------------------
// Report
// ---------------------------------------------------------------------------
void column_list_item(int32_t* column, const char* text) {
    int32_t length = static_cast<int32_t>(std::strlen(text));
    // The gap is 1 to 12, so neighbouring names never touch. ABC from column 0 ends at 7; the next
    // gap is 5 and the next name starts at 12. A name ending exactly at 12 is followed by 12
    // blanks.
    int32_t gap = *column == 0 ? 4 : 12 - *column % 12;
    // At 80 columns the limit is 70: from column 60 the gap alone reaches 72, so the line breaks.
    // A name too long for any line is printed at column 0 rather than after an endless row of
    // breaks.
    if (*column + gap + length > terminal_size.columns - 10 && *column != 0) {
        print_formatted(OUT_PAGED | OUT_END_LINE, "%s", "");
        *column = 0;
        gap = 4;
    }
    print_formatted(OUT_PAGED, "%*s%s", static_cast<int>(gap), "", text);
    *column += gap + length;
}

void column_list_end(int32_t* column) {
    // Nothing is printed for a line not begun, so an empty dictionary adds no blank line.
    if (*column != 0) print_formatted(OUT_PAGED | OUT_END_LINE, "%s", "");
    *column = 0;
}

namespace {

int32_t report_symbol_key(const void* key, void*, void* user) {
    column_list_item(static_cast<int32_t*>(user), key_text(key));
    return 1;
}

int32_t report_int_key(uint32_t key, void*, void* user) {
    char text[16];
    // The largest 32-bit value has 10 digits, so text and NUL take 11 of the 16 bytes.
    std::snprintf(text, sizeof text, "%10u", key);
    column_list_item(static_cast<int32_t*>(user), text);
    return 1;
}

}  // namespace

// Free nodes are derived, not counted: each dictionary uses one node for its header besides its
// entries. With 200 nodes created, 13 dictionaries and 150 entries, 37 are free.
void dictionary_report() {
    int32_t dictionaries = 0, entries = 0;
    for (Dictionary* d = dictionary_list; d; d = d->next) {
        ++dictionaries;
        entries += d->count;
    }
    print_formatted(OUT_PAGED | OUT_FLUSH_FIRST | OUT_END_LINE, "Dictionaries:");
    print_formatted(OUT_PAGED | OUT_END_LINE,
                    "    %d dictionaries, %d free nodes, %d entries", dictionaries,
                    dictionary_nodes_created - entries - dictionaries, entries);
    for (Dictionary* d = dictionary_list; d; d = d->next) {
        print_formatted(OUT_PAGED | OUT_END_LINE, "%s (%s keys): %d", d->name,
                        d->key_kind == KEY_UNSIGNED ? "integer" : "name", d->count);
        int32_t column = 0;
        if (d->key_kind == KEY_UNSIGNED)
            dictionary_visit_int(d, &column, report_int_key);
        else
            dictionary_visit(d, &column, report_symbol_key);
        column_list_end(&column);
    }
}

// Later calls return at once, so the pointers keep their dictionaries. As each new one goes to the
// front of the list, the report shows classes first and common blocks last.
void create_global_dictionaries() {
    static bool created = false;
    if (created) return;
    created = true;
    common_blocks = dictionary_create("common blocks", KEY_SYMBOL, MSG_EXIT);
    name_cache = dictionary_create("name cache", KEY_SYMBOL, MSG_EXIT);
    structure_definitions = dictionary_create("structure definitions", KEY_SYMBOL, MSG_EXIT);
    tag_names = dictionary_create("tag names", KEY_SYMBOL, MSG_EXIT);
    device_table = dictionary_create("devices", KEY_SYMBOL, MSG_EXIT);
    display_driver_table = dictionary_create("display drivers", KEY_SYMBOL, MSG_EXIT);
    builtin_functions = dictionary_create("builtin functions", KEY_SYMBOL, MSG_EXIT);
    builtin_procedures = dictionary_create("builtin procedures", KEY_SYMBOL, MSG_EXIT);
    saved_heap_ids = dictionary_create("saved heap ids", KEY_UNSIGNED, MSG_EXIT);
    system_variables = dictionary_create("system variables", KEY_SYMBOL, MSG_EXIT);
    user_functions = dictionary_create("user functions", KEY_SYMBOL, MSG_EXIT);
    user_procedures = dictionary_create("user procedures", KEY_SYMBOL, MSG_EXIT);
    classes = dictionary_create("classes", KEY_SYMBOL, MSG_EXIT);
}
