// The container's methods: builtins named CONTAINER::METHOD over the
// ordered list of object references that core/runtime/container keeps.
#include "core/builtins/container_builtins.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "include/builtin_api.h"
#include "core/runtime/container.h"
#include "core/runtime/heap.h"
#include "core/runtime/messages.h"
#include "core/builtins/type_conversion.h"
#include "core/vm/method_calls.h"
#include "core/runtime/conversion.h"
#include "core/runtime/objects.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"

namespace {

// The values of a value as 32-bit integers (converted when needed).
std::vector<int32_t> int32_values(VariableRecord* value) {
    // A 32-bit integer value is read in place; any other type goes through a converted copy, which
    // must be released again below.
    VariableRecord* source = value->type == TYPE_INT32 ? value : convert_variable(1, &value, TYPE_INT32);
    const ElementView elements = view_elements(source);
    std::vector<int32_t> values(static_cast<size_t>(elements.count));
    // The elements are copied out before the release, because the view points into the storage of
    // source.
    std::memcpy(values.data(), elements.data, values.size() * sizeof(int32_t));
    release_if_temporary(source, value);
    return values;
}

// The ids a value holds: object references and pointers as they are,
// anything else read as 32-bit integers.
std::vector<HeapId> ids_of(VariableRecord* value) {
    // The result is a copy, so callers can go on using the ids while the container or the argument
    // changes.
    std::vector<HeapId> ids;
    if (value->type == TYPE_OBJECT || value->type == TYPE_POINTER) {
        const ElementView elements = view_elements(value);
        ids.resize(static_cast<size_t>(elements.count));
        std::memcpy(ids.data(), elements.data, ids.size() * sizeof(HeapId));
        return ids;
    }
    // Each integer is taken as a heap id without a check that such an object exists.
    for (int32_t v : int32_values(value)) ids.push_back(static_cast<HeapId>(v));
    return ids;
}

// The pointer is good only while the object lives. Code that may run other methods in between
// should ask for it again, as container_cleanup does.
ContainerFields* self_fields(VariableRecord* self) { return container_fields_of(object_deref(self)); }

VariableRecord* int32_scalar(int32_t value) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    result->value.int32_value = value;
    return result;
}

// A 32-bit integer scalar, or an object-reference scalar or vector of ids.
VariableRecord* reference_result(const std::vector<HeapId>& ids, bool force_vector) {
    // One id gives a scalar unless force_vector is set: {7} becomes the scalar reference 7, or a
    // vector of one element holding 7 when forced. Callers with no ids return the integer -1 and
    // do not come here.
    VariableRecord* result = new_temporary();
    result->type = TYPE_OBJECT;
    if (ids.size() == 1 && !force_vector) {
        result->value.heap_id = ids[0];
        return result;
    }
    int32_t dims[1] = {static_cast<int32_t>(ids.size())};
    ArrayDescriptor* d = create_array(1, dims, result, static_cast<int32_t>(sizeof(HeapId)));
    std::memcpy(d->data, ids.data(), ids.size() * sizeof(HeapId));
    return result;
}

// A single value comes back as a scalar, so the result of a test on one object can be used
// directly as a condition; several values keep their order in a vector.
VariableRecord* int32_result(const std::vector<int32_t>& values) {
    if (values.size() == 1) return int32_scalar(values[0]);
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    int32_t dims[1] = {static_cast<int32_t>(values.size())};
    ArrayDescriptor* d = create_array(1, dims, result, static_cast<int32_t>(sizeof(int32_t)));
    std::memcpy(d->data, values.data(), values.size() * sizeof(int32_t));
    return result;
}

// The target is null when the caller gave no COUNT keyword, and then nothing is written.
void set_count_output(VariableRecord* target, int32_t count) {
    if (target != nullptr) set_scalar(target, TYPE_INT32, &count);
}

// ---------------------------------------------------------------------------
// Keyword tables (copied to locals before any work)
// ---------------------------------------------------------------------------

VariableRecord* add_position = nullptr;
// The keyword values land in file-scope variables. A nested call of the same method would
// overwrite them, so each method copies them before it does its work. The row with a null name
// ends the table.
KeywordDescriptor add_keywords[] = {
    {"POSITION", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, nullptr, &add_position},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// ALL and POSITION are both accepted in one call; container_remove looks at ALL first, and
// POSITION then has no effect.
int32_t remove_all = 0;
VariableRecord* remove_position = nullptr;
KeywordDescriptor remove_keywords[] = {
    {"ALL", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &remove_all},
    {"POSITION", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, nullptr, &remove_position},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// COUNT is the only output here and must refer to the caller's own variable. ISA and POSITION are
// only read, so their flag admits temporaries as well.
int32_t get_all = 0;
VariableRecord* get_count = nullptr;
VariableRecord* get_isa = nullptr;
VariableRecord* get_position = nullptr;
KeywordDescriptor get_keywords[] = {
    {"ALL", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &get_all},
    {"COUNT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &get_count},
    {"ISA", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, nullptr, &get_isa},
    {"POSITION", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, nullptr, &get_position},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Sorts the arguments into keyword variables and positional ones, and returns the number of
// positional arguments. That number includes the object itself, which arrives as positional[0].
// The array passed in must have room for the largest count in the method's table entry.
int32_t run_keywords(int32_t argc, VariableRecord** argv, const char* keywords,
                     KeywordDescriptor* table, VariableRecord** positional) {
    ArgumentRecord record{argc, argv, keywords, table, positional, 1};
    return process_arguments(&record);
}

}  // namespace

VariableRecord* container_define_builtin(int32_t, VariableRecord**, const char*) {
    container_initialise();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------
VariableRecord* container_init(int32_t, VariableRecord** argv, const char*) {
    // Starts the object with a reset list and answers a 16-bit 1 on each call that gets this far.
    container_reset(self_fields(argv[0]));
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT16;
    result->value.int16_value = 1;
    return result;
}

// Takes elements from the front until none is left. An element leaves the list before its object
// is destroyed, so a destruction method that looks into this container no longer finds it there.
VariableRecord* container_cleanup(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* self = argv[0];
    // The fields are found again after every destruction: an element's
    // destruction method may use the container.
    for (;;) {
        ContainerFields* c = self_fields(self);
        if (c->count <= 0) break;
        bool found = false;
        HeapId element = container_take_at(c, 0, &found);
        if (!found) break;
        // A zero id is a null reference with no object behind it; it is dropped from the list and
        // the loop goes on.
        if (element != 0) destroy_object(element);
    }
    return nullptr;
}

// Inserts one object or an array of them, at the end or at the places given by POSITION. Types and
// counts are checked before the first insertion, so a call that fails these checks leaves the list
// as it was.
VariableRecord* container_add(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[2] = {nullptr, nullptr};
    run_keywords(argc, argv, keywords, add_keywords, positional);
    VariableRecord* position = add_position;
    ContainerFields* c = self_fields(positional[0]);
    VariableRecord* objects = positional[1];
    // ids_of would also accept pointers and integers, so the type is tested here first; only
    // object references may enter the list.
    if (objects->type != TYPE_OBJECT || (objects->flags & VAR_FILE_ASSOCIATED))
        raise_message_var(MC_MUST_BE_OBJECT, objects, MSG_ERROR);
    std::vector<HeapId> ids = ids_of(objects);
    std::vector<int32_t> positions;
    // A POSITION variable that is undefined counts as not given, and the objects are then
    // appended.
    if (position != nullptr && position->type != TYPE_UNDEFINED) {
        positions = int32_values(position);
        // Each object needs its own position: three objects with two positions raise the error.
        if (positions.size() != ids.size()) raise_message(MC_CONTAINER_POSITION_COUNT, MSG_ERROR);
    }
    // The insertions happen one after another, so a later position refers to the list as the
    // earlier ones left it. Without positions c->count is read afresh on each pass: with two
    // elements present, two new ones go to positions 2 and 3.
    for (size_t i = 0; i < ids.size(); ++i)
        container_insert(c, ids[i], positions.empty() ? c->count : positions[i]);
    return nullptr;
}

// Removes by one of three rules, tried in this order: ALL empties the list, given objects are
// removed by id, otherwise the element at POSITION goes, or the first one when no position is
// given. An empty container raises an error under all three.
VariableRecord* container_remove(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[2] = {nullptr, nullptr};
    int32_t n = run_keywords(argc, argv, keywords, remove_keywords, positional);
    bool all = remove_all != 0;
    VariableRecord* position = remove_position;
    ContainerFields* c = self_fields(positional[0]);
    if (c->count <= 0) raise_message(MC_CONTAINER_EMPTY, MSG_ERROR);
    if (all) {
        HeapId current = c->first_link;
        // The walk is bounded by the count as well as by the null link at the end, so a chain that
        // does not match its count cannot keep it running.
        for (int32_t steps = 0; steps < c->count && current != 0; ++steps) {
            ContainerLink* link = container_link_at(current);
            if (link == nullptr) break;
            // The next id is read before the link is freed, since it is stored in that link.
            HeapId next = link->next;
            container_free_link(current);
            current = next;
        }
        // The links were freed directly, so the count and both ends are reset by hand. The objects
        // themselves are not destroyed in this branch, unlike in container_cleanup.
        c->count = 0;
        c->first_link = 0;
        c->last_link = 0;
        return nullptr;
    }
    // The count of positional arguments includes the object, so 2 means that something to remove
    // was given. An undefined variable is treated as absent and falls through to the removal by
    // position.
    if (n >= 2 && positional[1] != nullptr && positional[1]->type != TYPE_UNDEFINED) {
        for (HeapId id : ids_of(positional[1])) container_remove_object(self_fields(positional[0]), id);
        return nullptr;
    }
    int32_t k = 0;
    if (position != nullptr && position->type != TYPE_UNDEFINED) k = scalar_as_int32(position);
    container_remove_at(c, k);
    return nullptr;
}

// Works in two stages: most paths first collect positions and then turn them into ids at the end,
// while ALL without ISA gathers the ids straight from the chain. When nothing is found the result
// is the integer -1 and COUNT is 0.
VariableRecord* container_get(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[1] = {nullptr};
    run_keywords(argc, argv, keywords, get_keywords, positional);
    bool all = get_all != 0;
    VariableRecord* count_target = get_count;
    VariableRecord* isa = get_isa;
    VariableRecord* position = get_position;
    ContainerFields* c = self_fields(positional[0]);
    if (c->count <= 0) {
        set_count_output(count_target, 0);
        return int32_scalar(-1);
    }
    // ISA is looked at only together with ALL, and POSITION only without it. With neither keyword
    // the first element is returned.
    std::vector<int32_t> positions;
    if (!all) {
        if (position != nullptr && position->type != TYPE_UNDEFINED) positions = int32_values(position);
        else positions.push_back(0);
    } else if (isa != nullptr && isa->type != TYPE_UNDEFINED) {
        if (isa->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, isa, MSG_ERROR);
        if (isa->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, isa, MSG_ERROR);
        // A string without text is read as an empty name. The length test in the loop then matches
        // no element, and the call ends with -1.
        const char* name = isa->value.string.text ? isa->value.string.text : "";
        int32_t length = isa->value.string.length;
        HeapId current = c->first_link;
        for (int32_t i = 0; i < c->count && current != 0; ++i) {
            ContainerLink* link = container_link_at(current);
            if (link == nullptr) break;
            HeapEntry* entry = heap_find_checked(link->element, MSG_ERROR);
            // The position is kept, not the id: if the elements at 1 and 3 are of the class,
            // positions becomes {1, 3} and the common code at the end looks them up.
            if (length > 0 && class_isa(class_of_entry(entry), name, length, 1, MSG_ERROR))
                positions.push_back(i);
            current = link->next;
        }
        if (positions.empty()) {
            set_count_output(count_target, 0);
            return int32_scalar(-1);
        }
    } else {
        std::vector<HeapId> ids;
        HeapId current = c->first_link;
        for (int32_t i = 0; i < c->count && current != 0; ++i) {
            ContainerLink* link = container_link_at(current);
            if (link == nullptr) break;
            ids.push_back(link->element);
            current = link->next;
        }
        if (ids.empty()) {
            set_count_output(count_target, 0);
            return int32_scalar(-1);
        }
        set_count_output(count_target, static_cast<int32_t>(ids.size()));
        // The vector is forced here, so ALL on a container of one element gives a vector of length
        // 1. A single match with ISA, or a single POSITION, gives a scalar instead.
        return reference_result(ids, true);
    }
    std::vector<HeapId> ids(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) ids[i] = container_object_at(c, positions[i]);
    set_count_output(count_target, static_cast<int32_t>(ids.size()));
    return reference_result(ids, false);
}

VariableRecord* container_count(int32_t, VariableRecord** argv, const char*) {
    return int32_scalar(self_fields(argv[0])->count);
}

// Tests each given id against the list and returns the answers in the order of the argument, as a
// scalar for one object and a vector for several.
VariableRecord* container_is_contained(int32_t, VariableRecord** argv, const char*) {
    ContainerFields* c = self_fields(argv[0]);
    std::vector<HeapId> ids = ids_of(argv[1]);
    std::vector<int32_t> found(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) found[i] = container_contains(c, ids[i]);
    return int32_result(found);
}

// Takes the element out and inserts it again, so the destination counts in the list without it.
// With A B C D, a move from 0 to 2 first leaves B C D and then gives B C A D, where A does stand
// at position 2.
VariableRecord* container_move(int32_t, VariableRecord** argv, const char*) {
    ContainerFields* c = self_fields(argv[0]);
    if (c->count <= 0) raise_message(MC_CONTAINER_EMPTY, MSG_ERROR);
    int32_t from = scalar_as_int32(argv[1]);
    int32_t to = scalar_as_int32(argv[2]);
    // Both positions are tested against the full count before the element is taken; an error
    // afterwards would lose it from the list.
    if (from < 0 || from >= c->count) raise_message(MC_CONTAINER_SOURCE_POSITION, MSG_ERROR);
    if (to < 0 || to >= c->count) raise_message(MC_CONTAINER_DESTINATION_POSITION, MSG_ERROR);
    bool found = false;
    HeapId element = container_take_at(c, from, &found);
    if (found) container_insert(c, element, to);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
namespace {

// The two numbers after the name are the smallest and largest argument counts, and they include
// the object itself: COUNT with 1 and 1 takes nothing else. Keywords are accepted only where the
// flag is set.
const BuiltinEntry container_function_entries[] = {
    {container_init, "CONTAINER::INIT", 1, 1, 0, 0},
    {container_get, "CONTAINER::GET", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {container_count, "CONTAINER::COUNT", 1, 1, 0, 0},
    {container_is_contained, "CONTAINER::ISCONTAINED", 2, 2, 0, 0},
};
// Procedures return nullptr, while the functions above return a new temporary. REMOVE allows one
// argument because ALL, POSITION or the default can stand in for the objects.
const BuiltinEntry container_procedure_entries[] = {
    {container_define_builtin, "CONTAINER__DEFINE", 0, 0, 0, 0},
    {container_cleanup, "CONTAINER::CLEANUP", 1, 1, 0, 0},
    {container_add, "CONTAINER::ADD", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {container_remove, "CONTAINER::REMOVE", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {container_move, "CONTAINER::MOVE", 3, 3, 0, 0},
};

}  // namespace

const BuiltinTable container_builtin_functions = {
    container_function_entries,
    static_cast<int32_t>(std::size(container_function_entries))};
const BuiltinTable container_builtin_procedures = {
    container_procedure_entries,
    static_cast<int32_t>(std::size(container_procedure_entries))};
