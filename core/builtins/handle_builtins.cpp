// The builtins of the numbered handle tree: making, freeing, moving and
// testing nodes and reading or setting their values.
#include "core/builtins/handle_builtins.h"

#include <cstring>
#include <iterator>

#include "include/builtin_api.h"
#include "core/runtime/handles.h"
#include "core/runtime/messages.h"
#include "core/builtins/type_conversion.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

namespace {

// The builtins here turn handle numbers into tree entries with handle_find and then link, unlink,
// free, fill or report on those entries. Those that take keywords parse them through process into
// static variables, which a later call of the same builtin overwrites, so each is read right after
// parsing. Entries are joined by parent, first-child and next-sibling links. An entry whose parent
// is the table's root is top level, and callers see 0 in place of the root's number. The two
// tables at the end bind the functions and procedures to their names.
constexpr const char* HANDLE_RECORD_TEXT = "handle";

HandleEntry* root() { return &handle_table.root; }

// The position keyword: 0..2, anything else the last child.
int32_t valid_position(int32_t position) {
    // FIRST_CHILD and SIBLING share one variable, so giving both can yield a value outside the
    // range, such as 3. That falls back to the last child without an error.
    return position >= HANDLE_LAST_CHILD && position <= HANDLE_NEXT_SIBLING ? position : HANDLE_LAST_CHILD;
}

uint32_t handle_number_of(VariableRecord* variable) {
    // A variable holds the number as a signed integer and the tree uses it unsigned. The bits are
    // kept both ways, so -1 is looked up as 4294967295.
    return static_cast<uint32_t>(scalar_as_int32(variable));
}

// The test compares with the address of the root inside the table, so the entry must not be null.
bool is_top_level(const HandleEntry* entry) { return entry->parent == root(); }

}  // namespace
// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------
namespace {

// Each keyword row adds to these flags, in the low bits, the value its switch stands for.
constexpr uint16_t SWITCH = KW_BIT | KW_CLEAR;

// These are static because the keyword table below holds their addresses.
int32_t create_position = 0;
int32_t create_no_copy = 0;
// Tells whether VALUE was given. create_value is used only when this is nonzero.
int32_t create_value_present = 0;
VariableRecord* create_value = nullptr;
// Three switches write to create_position. LAST_CHILD contributes the lowest position, 0, so
// giving it has the same effect as giving no position.
KeywordDescriptor create_keywords[] = {
    {"FIRST_CHILD", TYPE_INT32, 0xffff, SWITCH | HANDLE_FIRST_CHILD, nullptr, &create_position},
    {"LAST_CHILD", TYPE_INT32, 0xffff, SWITCH | HANDLE_LAST_CHILD, nullptr, &create_position},
    {"NO_COPY", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &create_no_copy},
    {"SIBLING", TYPE_INT32, 0xffff, SWITCH | HANDLE_NEXT_SIBLING, nullptr, &create_position},
    {"VALUE", TYPE_UNDEFINED, 0xffff, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &create_value_present,
     &create_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t value_set = 0;
int32_t value_no_copy = 0;
KeywordDescriptor value_keywords[] = {
    {"NO_COPY", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &value_no_copy},
    {"SET", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &value_set},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t move_position = 0;
KeywordDescriptor move_keywords[] = {
    {"FIRST_CHILD", TYPE_INT32, 0xffff, SWITCH | HANDLE_FIRST_CHILD, nullptr, &move_position},
    {"LAST_CHILD", TYPE_INT32, 0xffff, SWITCH | HANDLE_LAST_CHILD, nullptr, &move_position},
    {"SIBLING", TYPE_INT32, 0xffff, SWITCH | HANDLE_NEXT_SIBLING, nullptr, &move_position},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// One bit per query switch, so that two switches given are seen.
enum QuerySwitch : int32_t {
    QUERY_SWITCH_FIRST_CHILD = 0x01,
    QUERY_SWITCH_SIBLING = 0x02,
    QUERY_SWITCH_CHILD_COUNT = 0x04,
    QUERY_SWITCH_PARENT = 0x08,
    QUERY_SWITCH_VALID = 0x10,
};
// Collects the bits of the switches given. PARENT with SIBLING makes 0x0a, which equals no single
// switch.
int32_t query_switches = 0;
KeywordDescriptor valid_keywords[] = {
    {"FIRST_CHILD", TYPE_INT32, 0xffff, SWITCH | QUERY_SWITCH_FIRST_CHILD, nullptr, &query_switches},
    {"NUM_CHILDREN", TYPE_INT32, 0xffff, SWITCH | QUERY_SWITCH_CHILD_COUNT, nullptr, &query_switches},
    {"PARENT", TYPE_INT32, 0xffff, SWITCH | QUERY_SWITCH_PARENT, nullptr, &query_switches},
    {"SIBLING", TYPE_INT32, 0xffff, SWITCH | QUERY_SWITCH_SIBLING, nullptr, &query_switches},
    {"VALID_ID", TYPE_INT32, 0xffff, SWITCH | QUERY_SWITCH_VALID, nullptr, &query_switches},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Accepts no switch or exactly one. No switch means the same as VALID_ID, and any combination,
// even VALID_ID with another (0x11 with FIRST_CHILD), ends in the conflict error.
int32_t query_of_switches(int32_t switches) {
    switch (switches) {
    case 0:
    case QUERY_SWITCH_VALID: return HANDLE_QUERY_VALID;
    case QUERY_SWITCH_FIRST_CHILD: return HANDLE_QUERY_FIRST_CHILD;
    case QUERY_SWITCH_SIBLING: return HANDLE_QUERY_NEXT_SIBLING;
    case QUERY_SWITCH_CHILD_COUNT: return HANDLE_QUERY_CHILD_COUNT;
    case QUERY_SWITCH_PARENT: return HANDLE_QUERY_PARENT;
    default: raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR); return HANDLE_QUERY_VALID;
    }
}

int32_t process(int32_t argc, VariableRecord** argv, const char* keywords, KeywordDescriptor* table,
                VariableRecord** positional) {
    // The positional array must have room for as many plain arguments as the builtin's table entry
    // allows. The result is used as the number of them given.
    ArgumentRecord record{argc, argv, keywords, table, positional, 1};
    return process_arguments(&record);
}

// A constant is never taken apart: it belongs to compiled code.
int32_t may_steal(const VariableRecord* value, int32_t no_copy) {
    return no_copy && !(value->flags & VAR_CONSTANT) ? 1 : 0;
}

VariableRecord* int32_result(int32_t value) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    result->value.int32_value = value;
    return result;
}

// Counts direct children only, by walking the sibling chain, so the cost grows with the number of
// children.
int32_t child_count(const HandleEntry* entry) {
    int32_t count = 0;
    for (const HandleEntry* c = entry->first_child; c != nullptr; c = c->next_sibling) ++count;
    return count;
}

int32_t query_answer(uint32_t number, int32_t query) {
    // Only this query may meet an unknown number: it looks up with 0 and tests for null. The
    // others look up with 1 and use the entry untested, so they depend on that lookup not
    // returning null.
    if (query == HANDLE_QUERY_VALID) return handle_find(number, 0) != nullptr ? 1 : 0;
    HandleEntry* entry = handle_find(number, 1);
    switch (query) {
    case HANDLE_QUERY_FIRST_CHILD:
        return entry->first_child ? static_cast<int32_t>(entry->first_child->number) : 0;
    case HANDLE_QUERY_NEXT_SIBLING:
        // Top-level entries are chained as children of the root, but they are reported as having
        // no sibling, in line with the refusal to place a node beside one.
        if (is_top_level(entry) || entry->next_sibling == nullptr) return 0;
        return static_cast<int32_t>(entry->next_sibling->number);
    case HANDLE_QUERY_CHILD_COUNT: return child_count(entry);
    // Handles the parent query, the one value of query_of_switches not named above. A top-level
    // entry answers 0 rather than expose the root.
    default: return is_top_level(entry) ? 0 : static_cast<int32_t>(entry->parent->number);
    }
}

}  // namespace

// Makes a node and returns its number. The reference is looked up and checked before the node
// exists, so an error there leaves the tree as it was.
VariableRecord* tree_node_new_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    cleanup_stack(CLEANUP_PUSH_MARK);
    VariableRecord* positional[1] = {nullptr};
    const int32_t count = process(argc, argv, keywords, create_keywords, positional);
    const int32_t position = valid_position(create_position);
    const int32_t no_copy = create_no_copy;
    VariableRecord* value = create_value_present ? create_value : nullptr;

    HandleEntry* reference = nullptr;
    if (count >= 1 && positional[0] != nullptr) {
        // Number 0 gets no special treatment here, unlike in the move. Leaving the argument out is
        // what keeps the reference null.
        reference = handle_find(handle_number_of(positional[0]), 1);
        if (position == HANDLE_NEXT_SIBLING && is_top_level(reference))
            raise_message_var(MC_TOP_LEVEL_SIBLING, positional[0], MSG_ERROR);
    }
    HandleEntry* entry = handle_new(reference, position);
    if (value != nullptr && value->type != TYPE_UNDEFINED) {
        try {
            // The value is moved in once the node is already linked. If that fails, the caller
            // would have no number by which to free the node, so it is freed before the error
            // travels on.
            move_variable(value, &entry->value, may_steal(value, no_copy));
        } catch (UnwindSignal&) {
            handle_free(entry, 0);
            throw;
        }
    }
    VariableRecord* result = int32_result(static_cast<int32_t>(entry->number));
    // Released only after the last use of value, so that nothing parsing placed above the mark is
    // let go while it is still needed.
    cleanup_stack(CLEANUP_RELEASE_MARK);
    return result;
}

VariableRecord* tree_node_free_builtin(int32_t, VariableRecord** argv, const char*) {
    HandleEntry* entry = handle_find(handle_number_of(argv[0]), 1);
    handle_free(entry, 0);
    return nullptr;
}

// Without SET the node's value goes to the variable, and with SET the variable's value goes to the
// node. NO_COPY hands the data over instead of duplicating it, in either direction.
VariableRecord* tree_node_value_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[2] = {nullptr, nullptr};
    process(argc, argv, keywords, value_keywords, positional);
    const int32_t set = value_set;
    const int32_t no_copy = value_no_copy;
    HandleEntry* entry = handle_find(handle_number_of(positional[0]), 1);
    VariableRecord* variable = positional[1];
    if (set) {
        // Setting from an undefined variable empties the node. A value with dynamic data must go
        // through free_variable_value so the data is released, while a plain one can simply be
        // overwritten with a blank record.
        if (variable->type != TYPE_UNDEFINED) {
            move_variable(variable, &entry->value, may_steal(variable, no_copy));
        } else if (entry->value.flags & VAR_DYNAMIC) {
            free_variable_value(&entry->value);
        } else {
            entry->value = VariableRecord{};
        }
        return nullptr;
    }
    const int32_t zero = 0;
    // Storing a zero first leaves the variable a plain scalar, so the undefined case below need
    // only reset its type and flags.
    set_scalar(variable, TYPE_INT32, &zero);
    if (entry->value.type == TYPE_UNDEFINED) {
        variable->type = TYPE_UNDEFINED;
        variable->flags = 0;
    } else if (no_copy) {
        // The node gives up its data here, so a later read should not count on finding the value
        // in the node.
        move_variable(&entry->value, variable, 1);
    } else {
        copy_variable(&entry->value, variable);
    }
    return nullptr;
}

// The first argument is the reference and the second the node to move. All checks come before the
// unlinking, so a refused move leaves the tree unchanged.
VariableRecord* tree_node_move_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[2] = {nullptr, nullptr};
    process(argc, argv, keywords, move_keywords, positional);
    const int32_t position = valid_position(move_position);
    const uint32_t reference_number = handle_number_of(positional[0]);
    // Number 0 means no reference entry. It skips the lookup, the sibling check and the walk
    // upwards, and handle_link receives null.
    HandleEntry* reference = reference_number == 0 ? nullptr : handle_find(reference_number, 1);
    HandleEntry* moved = handle_find(handle_number_of(positional[1]), 1);
    if (position == HANDLE_NEXT_SIBLING && reference != nullptr && is_top_level(reference))
        raise_message_var(MC_TOP_LEVEL_SIBLING, positional[0], MSG_ERROR);
    // Walks from the reference up to the root looking for the moved node. If 5 is a child of 3,
    // moving 3 under 5 meets 3 on the second step and is refused, since linking it would make a
    // cycle cut off from the root. Moving a node under or beside itself is caught on the first
    // step.
    for (HandleEntry* e = reference; e != nullptr && e != root(); e = e->parent)
        if (e == moved)
            raise_message(MC_HANDLE_UNDER_ITSELF, MSG_ERROR, variable_display_name(positional[0]),
                          variable_display_name(positional[1]));
    // The old links must go before the new ones are made, because an entry has only one parent and
    // one next sibling.
    handle_unlink(moved);
    handle_link(reference, moved, position);
    return nullptr;
}

// Answers one query for a scalar or for each element of an array, and the result keeps the
// argument's shape.
VariableRecord* tree_node_valid_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[1] = {nullptr};
    process(argc, argv, keywords, valid_keywords, positional);
    const int32_t query = query_of_switches(query_switches);
    VariableRecord* argument = positional[0];
    // The type is tested before conversion, so undefined, file-associated and non-numeric
    // arguments go to check_variable_usable first.
    if (argument->type == TYPE_UNDEFINED || (argument->flags & VAR_FILE_ASSOCIATED) ||
        numeric_refusal_codes[argument->type] != 0)
        check_variable_usable(argument);

    VariableRecord* numbers = argument;
    if (argument->type != TYPE_INT32) {
        VariableRecord* slot[1] = {argument};
        numbers = convert_variable(1, slot, TYPE_INT32);
    }
    VariableRecord* result = numbers;
    // A temporary is reused for the answers, whether it came as the argument or from the
    // conversion. A named variable must keep its value, so a separate result of the same shape is
    // made.
    if (!is_temporary(numbers)) {
        if (is_array(numbers)) {
            const ArrayDescriptor* d = numbers->value.array.descriptor;
            result = new_temporary();
            result->type = TYPE_INT32;
            create_array(d->dimension_count, d->dimensions, result, static_cast<int32_t>(sizeof(int32_t)));
        } else {
            result = int32_result(0);
        }
    }
    int32_t count = 0;
    void* in = nullptr;
    void* out = nullptr;
    get_elements(numbers, &count, &in, 1);
    get_elements(result, &count, &out, 1);
    const int32_t* source = static_cast<const int32_t*>(in);
    int32_t* target = static_cast<int32_t*>(out);
    // Writing in place works because element i is read before it is overwritten. With the validity
    // query, {3, 99} gives {1, 0} if only 3 exists.
    for (int32_t i = 0; i < count; ++i)
        target[i] = query_answer(static_cast<uint32_t>(source[i]), query);
    if (numbers != argument && numbers != result) release_temporary(numbers);
    return result;
}

namespace {
// The two numbers after each name are the least and most plain arguments. The builtins index their
// arguments relying on the minimum, and the creating one, whose minimum is 0, tests its count.
const BuiltinEntry handle_function_entries[] = {
    {tree_node_new_builtin, "HANDLE_CREATE", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {tree_node_valid_builtin, "HANDLE_INFO", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
const BuiltinEntry handle_procedure_entries[] = {
    {tree_node_free_builtin, "HANDLE_FREE", 1, 1, 0, 0},
    {tree_node_value_builtin, "HANDLE_VALUE", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {tree_node_move_builtin, "HANDLE_MOVE", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable handle_builtin_functions = {
    handle_function_entries,
    static_cast<int32_t>(std::size(handle_function_entries)),
};
const BuiltinTable handle_builtin_procedures = {
    handle_procedure_entries,
    static_cast<int32_t>(std::size(handle_procedure_entries)),
};
