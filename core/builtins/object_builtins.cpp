// The object builtins: creating and destroying objects, testing
// references, class names and class membership.
#include "core/builtins/object_builtins.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "include/builtin_api.h"
#include "core/runtime/heap.h"
#include "core/vm/method_calls.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/builtins/heap_builtins.h"

namespace {


// Creates, destroys and inspects objects, which the language holds as heap ids, with 0 as the null
// reference. Creation builds a structure value of the class, puts it in a heap entry and runs the
// lifecycle method; destruction marks the entry and runs the lifecycle method in its other mode.
// The class queries go from an id to its heap entry and on to the class record, or from a name to
// a symbol and the class dictionary. The two variables here are keyword targets, written while
// OBJ_CLASS parses its arguments.
VariableRecord* class_count_target = nullptr;
int32_t class_superclass_flag = 0;
KeywordDescriptor class_name_keywords[] = {
    {"COUNT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &class_count_target},
    {"SUPERCLASS", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &class_superclass_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------
VariableRecord* object_create(int32_t argc, VariableRecord** argv, const char* keywords) {
    // The result starts as the null reference, so the early returns below hand back a valid object
    // value that refers to nothing.
    VariableRecord* result = new_temporary();
    result->type = TYPE_OBJECT;
    result->value.heap_id = 0;
    if (argc < 1 || (keywords != nullptr && keywords[0] != '\0')) return result;
    VariableRecord* name = argv[0];
    if (name->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, name, MSG_ERROR);
    if (name->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, name, MSG_ERROR);
    if (name->value.string.length == 0 || name->value.string.text == nullptr) return result;

    // The name is folded before the lookup, so the letter case the program used doesn't matter.
    Symbol* class_name = intern_name(name->value.string.text, name->value.string.length, INTERN_FOLD,
                                     MSG_ERROR);
    StructureDefinition* definition = class_of_structure(class_name);
    VariableRecord* value = nullptr;
    create_structure_variable(definition, 0, nullptr, &value, 1);
    HeapEntry* entry = heap_new_entry(TYPE_OBJECT, value, 1, MSG_ERROR);
    // The temporary is released only once the heap entry has been made from it.
    release_temporary(value);
    result->value.heap_id = entry->id;
    // The last argument 1 asks for creation, where object_destroy passes 0. The id is stored in
    // the result beforehand, and a zero return from the call sets it back to 0, so the program
    // sees a null reference when creation is turned down.
    if (call_lifecycle_method(argc, argv, keywords, entry, nullptr, 1) == 0) result->value.heap_id = 0;
    return result;
}

VariableRecord* object_destroy(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 1 || (keywords != nullptr && keywords[0] != '\0')) return nullptr;
    VariableRecord* objects = argv[0];
    if (objects->type != TYPE_OBJECT || (objects->flags & VAR_FILE_ASSOCIATED))
        raise_message_var(MC_MUST_BE_OBJECT, objects, MSG_ERROR);
    // The ids are taken first: a destruction method may free the value
    // that holds them.
    std::vector<HeapId> ids;
    if (objects->flags & VAR_ARRAY) {
        const ArrayDescriptor* d = objects->value.array.descriptor;
        // The vector gets its full size first, because memcpy writes straight into its storage and
        // doesn't make it grow.
        ids.resize(static_cast<size_t>(d->element_count));
        std::memcpy(ids.data(), d->data, ids.size() * sizeof(HeapId));
    } else {
        ids.push_back(objects->value.heap_id);
    }
    for (HeapId id : ids) {
        // The id is looked up again in each round, since a destruction method run for an earlier
        // id may have removed this entry. With the ids 7, 7 the second round finds either no entry
        // or one already marked, and skips it.
        HeapEntry* entry = heap_find(id);
        if (entry == nullptr || !(entry->flags & HEAP_OBJECT) || (entry->flags & HEAP_DESTROYING)) continue;
        // The mark goes on before the method runs. Without it, a destruction method that destroys
        // its own object would start the same destruction again.
        entry->flags |= HEAP_DESTROYING;
        call_lifecycle_method(argc, argv, keywords, entry, nullptr, 0);
    }
    return nullptr;
}

// Only the kind differs from the pointer test; the checks and the shape of the result come from
// heap_valid_common.
VariableRecord* object_valid_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return heap_valid_common(TYPE_OBJECT, argc, argv, keywords);
}

VariableRecord* class_name_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[1] = {nullptr};
    ArgumentRecord record{argc, argv, keywords, class_name_keywords, positional, 1};
    int32_t n = process_arguments(&record);
    // Both targets are copied to locals right after parsing, because they are shared by all calls
    // and another parse of this keyword table would write to them.
    VariableRecord* count_target = class_count_target;
    bool superclasses = class_superclass_flag != 0;
    if (n < 1) raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, "OBJ_CLASS");
    VariableRecord* value = positional[0];
    if (value->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
    ClassRecord* klass = nullptr;
    if (value->type == TYPE_OBJECT) {
        HeapEntry* entry = heap_find(value->value.heap_id);
        // A null or stale reference leaves klass null, which ends in an empty string and a count
        // of 0 instead of an error.
        if (entry != nullptr && (entry->flags & HEAP_OBJECT)) klass = class_of_entry(entry);
    } else if (value->type == TYPE_STRING) {
        if (value->value.string.length > 0 && value->value.string.text != nullptr) {
            // The lookup doesn't add the name to the symbol table, so asking about an unknown
            // class leaves no trace and gives a null symbol.
            Symbol* symbol = intern_name(value->value.string.text, value->value.string.length,
                                         INTERN_FOLD | INTERN_LOOKUP_ONLY, MSG_ERROR);
            if (symbol != nullptr && classes != nullptr)
                klass = static_cast<ClassRecord*>(dictionary_find_symbol(classes, symbol));
        }
    } else {
        raise_message_var(MC_CLASS_NAME_ARGUMENT, value, MSG_ERROR);
    }
    int32_t count = 0;
    // The class is already settled here and the argument isn't read again, so the COUNT variable
    // may be the same one that was passed as the argument.
    if (count_target != nullptr) set_scalar(count_target, TYPE_INT32, &count);

    VariableRecord* result = nullptr;
    int32_t names = 0;
    // For a class with two direct superclasses, a plain call gives its name and a count of 1,
    // while SUPERCLASS gives an array of two names and a count of 2. A class without superclasses
    // gives an empty string and 0 for SUPERCLASS.
    if (klass != nullptr && !superclasses) {
        result = new_temporary();
        result->type = TYPE_STRING;
        string_point_at_symbol(&result->value.string, klass->name);
        names = 1;
    } else if (klass != nullptr && klass->superclass_count > 0) {
        names = klass->superclass_count;
        result = new_temporary();
        result->type = TYPE_STRING;
        int32_t dims[1] = {names};
        ArrayDescriptor* d = create_array(1, dims, result, static_cast<int32_t>(sizeof(StringDescriptor)));
        auto* texts = static_cast<StringDescriptor*>(d->data);
        for (int32_t i = 0; i < names; ++i) {
            // Each descriptor is made a valid empty string first, so a missing superclass name
            // leaves an empty element and not an undefined one.
            texts[i] = StringDescriptor{0, 0, nullptr};
            if (klass->superclass_names[i] != nullptr)
                string_point_at_symbol(&texts[i], klass->superclass_names[i]);
        }
    } else {
        result = new_string_temporary("");
    }
    if (count_target != nullptr) set_scalar(count_target, TYPE_INT32, &names);
    return result;
}

// Gives 1 for each reference whose object is of the named class or inherits from it, and 0 for the
// others. An array of references gives a byte array of the same dimensions. argc isn't looked at,
// since the table entry fixes the count at two.
VariableRecord* is_a_builtin(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* objects = argv[0];
    VariableRecord* name = argv[1];
    if (objects->type != TYPE_OBJECT || (objects->flags & VAR_FILE_ASSOCIATED))
        raise_message_var(MC_MUST_BE_OBJECT, objects, MSG_ERROR);
    if (name->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, name, MSG_ERROR);
    if (name->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, name, MSG_ERROR);
    Symbol* symbol = nullptr;
    if (name->value.string.length > 0 && name->value.string.text != nullptr)
        symbol = intern_name(name->value.string.text, name->value.string.length,
                             INTERN_FOLD | INTERN_LOOKUP_ONLY, MSG_ERROR);

    VariableRecord* result = new_temporary();
    result->type = TYPE_BYTE;
    int32_t count = 1;
    // Both pointers start at the scalar fields and move to the array data below, so one loop
    // serves a single reference and an array alike.
    const HeapId* ids = &objects->value.heap_id;
    uint8_t* flags = &result->value.byte_value;
    // The whole value is cleared before create_array runs; clearing it later would wipe out the
    // descriptor that create_array attaches to the result.
    std::memset(&result->value, 0, sizeof result->value);
    if (objects->flags & VAR_ARRAY) {
        const ArrayDescriptor* d = objects->value.array.descriptor;
        ArrayDescriptor* made = create_array(d->dimension_count, d->dimensions, result, 1);
        count = d->element_count;
        ids = static_cast<const HeapId*>(d->data);
        flags = static_cast<uint8_t*>(made->data);
        std::memset(flags, 0, static_cast<size_t>(count));
    }
    // An empty name or one that was never interned can't match a class, and the result is already
    // all zero.
    if (symbol == nullptr) return result;
    for (int32_t i = 0; i < count; ++i) {
        HeapEntry* entry = heap_find(ids[i]);
        // Null references, stale ids and entries that aren't objects keep the 0 written earlier.
        if (entry == nullptr || !(entry->flags & HEAP_OBJECT)) continue;
        flags[i] = class_is_or_inherits(class_of_entry(entry), symbol) ? 1 : 0;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Tables and start-up
// ---------------------------------------------------------------------------
namespace {

// The two numbers after each name are the fewest and the most arguments. The builtins count on
// them: is_a_builtin reads argv[0] and argv[1] without a check of its own.
const BuiltinEntry object_function_entries[] = {
    {object_create, "OBJ_NEW", 0, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {object_valid_builtin, "OBJ_VALID", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {class_name_builtin, "OBJ_CLASS", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {is_a_builtin, "OBJ_ISA", 2, 2, 0, 0},
};
const BuiltinEntry object_procedure_entries[] = {
    {object_destroy, "OBJ_DESTROY", 0, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable object_builtin_functions = {
    object_function_entries,
    static_cast<int32_t>(std::size(object_function_entries))};
const BuiltinTable object_builtin_procedures = {
    object_procedure_entries,
    static_cast<int32_t>(std::size(object_procedure_entries))};
