// The pointer builtins: making, freeing and testing pointers, and the
// collector of unreachable heap variables.
#include "core/builtins/heap_builtins.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "include/builtin_api.h"
#include "core/runtime/console_output.h"
#include "core/vm/method_calls.h"
#include "core/runtime/heap.h"
#include "core/runtime/messages.h"
#include "core/builtins/type_conversion.h"
#include "core/runtime/objects.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/runtime/conversion.h"

namespace {

// Pointer values are ids of entries in the heap table's buckets, and id 0 is the null pointer. The
// builtins that take keywords parse them through run_keywords into static variables and copy these
// to locals at once. Making a pointer returns a temporary holding the new entry's id, while
// freeing and testing look each id up again, so an id whose entry is gone is simply not found. The
// collector marks what is reachable and then sweeps the buckets, running a lifecycle method for
// objects. The validity test serves either kind, and pointer_valid_builtin binds it to pointers.
int32_t run_keywords(int32_t argc, VariableRecord** argv, const char* keywords,
                     KeywordDescriptor* table, VariableRecord** positional) {
    ArgumentRecord record{argc, argv, keywords, table, positional, 1};
    return process_arguments(&record);
}

// A temporary of the type with the shape of the model (a scalar when the
// model is no array); the data is zeroed. Returns the data.
void* result_shaped_like(VariableRecord** result, int32_t type, const VariableRecord* model) {
    // The new variable goes out through result, while the return value is only the address of its
    // data.
    VariableRecord* r = new_temporary();
    *result = r;
    r->type = static_cast<uint8_t>(type);
    if (model != nullptr && (model->flags & VAR_ARRAY) && model->value.array.descriptor != nullptr) {
        const ArrayDescriptor* d = model->value.array.descriptor;
        // The element size is that of the requested type, not the model's: a model of three
        // pointers gives a byte result of three bytes.
        ArrayDescriptor* made =
            create_array(d->dimension_count, d->dimensions, r, type_element_sizes[type]);
        // Callers rely on the zeros. They fill in only the elements they find valid or skip
        // filling altogether, and what remains reads as false or as a null pointer.
        std::memset(made->data, 0, static_cast<size_t>(made->data_bytes));
        return made->data;
    }
    std::memset(&r->value, 0, sizeof r->value);
    return &r->value;
}

// Copies the bytes out because the data arrives untyped, which avoids any assumption about its
// alignment.
HeapId id_at(const void* data, int32_t i) {
    HeapId id;
    std::memcpy(&id, static_cast<const uint8_t*>(data) + static_cast<size_t>(i) * sizeof id,
                sizeof id);
    return id;
}

// The kind is a heap flag such as HEAP_POINTER, not a type code such as TYPE_POINTER. Id 0 is
// refused without a lookup.
bool live_of_kind(HeapId id, uint8_t kind) {
    if (id == 0) return false;
    HeapEntry* entry = heap_find(id);
    return entry != nullptr && (entry->flags & kind) != 0;
}


int32_t collect_flags = 0;
// The first two values equal the entry flags, so the parsed switches can serve directly as a mask
// on entries. VERBOSE lies above the low eight bits and stays out of that mask.
enum CollectFlags : int32_t {
    COLLECT_POINTERS = HEAP_POINTER,
    COLLECT_OBJECTS = HEAP_OBJECT,
    COLLECT_VERBOSE = 0x100,
};

KeywordDescriptor collect_keywords[] = {
    {"OBJ", TYPE_INT32, 1, KW_SWITCH | COLLECT_OBJECTS, nullptr, &collect_flags},
    {"PTR", TYPE_INT32, 1, KW_SWITCH | COLLECT_POINTERS, nullptr, &collect_flags},
    {"VERBOSE", TYPE_INT32, 1, KW_SWITCH | COLLECT_VERBOSE, nullptr, &collect_flags},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t new_pointer_flags = 0;
// Two separate bits in one variable, so both switches can be given together.
enum NewPointerFlags : int32_t { NEW_ALLOCATE = 0x1, NEW_NO_COPY = 0x2 };
KeywordDescriptor new_pointer_keywords[] = {
    {"ALLOCATE_HEAP", TYPE_INT32, 1, KW_SWITCH | NEW_ALLOCATE, nullptr, &new_pointer_flags},
    {"NO_COPY", TYPE_INT32, 1, KW_SWITCH | NEW_NO_COPY, nullptr, &new_pointer_flags},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t valid_cast = 0;
// Null after parsing means COUNT was not given. KW_CLEAR on its row keeps a variable from an
// earlier call from lingering here.
VariableRecord* valid_count = nullptr;
KeywordDescriptor valid_keywords[] = {
    {"CAST", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &valid_cast},
    {"COUNT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &valid_count},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

VariableRecord* heap_collect(int32_t argc, VariableRecord** argv, const char* keywords) {
    // The builtin is registered with no plain arguments, so there is no positional array to fill.
    run_keywords(argc, argv, keywords, collect_keywords, nullptr);
    int32_t flags = collect_flags;
    uint8_t mask = static_cast<uint8_t>(flags & HEAP_KINDS);
    // Giving neither OBJ nor PTR collects both kinds, also when VERBOSE is the only switch.
    if (mask == 0) mask = HEAP_KINDS;
    bool verbose = (flags & COLLECT_VERBOSE) != 0;
    if (verbose) reset_pager();

    heap_mark_reachable();
    for (int32_t bucket = 0; bucket < HEAP_BUCKET_COUNT; ++bucket) {
        // The slot is the link that leads to the entry, either the bucket head or the previous
        // entry's next field, so an entry can be unlinked without a second walk.
        HeapEntry** slot = &heap_table.numbers.buckets[bucket];
        while (*slot != nullptr) {
            HeapEntry* entry = *slot;
            uint8_t kind = entry->flags & HEAP_KINDS;
            // Entries already being destroyed must be skipped as well as reachable ones. The walk
            // restarts at the bucket head after each object, and one still standing there would
            // otherwise be destroyed again without end.
            if ((entry->flags & (HEAP_MARKED | HEAP_DESTROYING)) || (kind & mask) == 0) {
                slot = &entry->next;
                continue;
            }
            if (kind & HEAP_POINTER) {
                heap_free_entry(entry->id, slot, verbose);
                continue;   // the slot now holds the next entry
            }
            // A destruction method runs user code, which may change the
            // table and make new references: free the entry by id, mark
            // again from the roots, and walk this bucket from its head.
            entry->flags |= HEAP_DESTROYING;
            // After this call the entry and the slot may both be stale, so neither is used again
            // until the slot is set anew from the bucket head.
            call_lifecycle_method(0, nullptr, nullptr, entry, nullptr, 0);
            heap_mark_reachable();
            slot = &heap_table.numbers.buckets[bucket];
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Pointer builtins
// ---------------------------------------------------------------------------
VariableRecord* new_pointer_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[1] = {nullptr};
    int32_t n = run_keywords(argc, argv, keywords, new_pointer_keywords, positional);
    int32_t flags = new_pointer_flags;
    VariableRecord* result = new_temporary();
    result->type = TYPE_POINTER;
    result->value.heap_id = 0;
    // With no value, only ALLOCATE_HEAP makes an entry, one with no initial value. Once a value is
    // given an entry is made anyway, and that switch changes nothing.
    if (n == 0) {
        if (flags & NEW_ALLOCATE)
            result->value.heap_id = heap_new_entry(TYPE_POINTER, nullptr, 0, MSG_ERROR)->id;
        return result;
    }
    HeapEntry* entry =
        heap_new_entry(TYPE_POINTER, positional[0], (flags & NEW_NO_COPY) != 0, MSG_ERROR);
    result->value.heap_id = entry->id;
    return result;
}

VariableRecord* free_pointers_builtin(int32_t argc, VariableRecord** argv, const char*) {
    // The ids are taken first: freeing one heap variable may free the
    // value another argument names.
    std::vector<int32_t> first(static_cast<size_t>(argc) + 1, 0);
    // The types are noted before anything is freed, since freeing may also change the arguments
    // themselves.
    std::vector<uint8_t> types(static_cast<size_t>(argc), 0);
    std::vector<HeapId> ids;
    for (int32_t i = 0; i < argc; ++i) {
        VariableRecord* argument = argv[i];
        types[i] = argument->type;
        first[i] = static_cast<int32_t>(ids.size());
        // Other arguments add no ids here and raise their error only in the second loop, after the
        // pointers in earlier arguments have been freed.
        if (argument->type == TYPE_POINTER && !(argument->flags & VAR_FILE_ASSOCIATED)) {
            const ElementView elements = view_elements(argument);
            for (int32_t k = 0; k < elements.count; ++k) ids.push_back(id_at(elements.data, k));
        }
    }
    // The extra last element closes the final range. For an array of three pointers followed by a
    // scalar pointer, first is {0, 3, 4}, and the second argument owns ids[3] alone.
    first[argc] = static_cast<int32_t>(ids.size());
    for (int32_t i = 0; i < argc; ++i) {
        if (types[i] != TYPE_POINTER || (argv[i]->flags & VAR_FILE_ASSOCIATED))
            raise_message_var(MC_MUST_BE_POINTER, argv[i], MSG_ERROR);
        for (int32_t k = first[i]; k < first[i + 1]; ++k) {
            HeapId id = ids[k];
            // Looking up just before freeing makes null, stale and repeated ids harmless: the
            // second mention of an id finds no entry. An id that belongs to an object is left
            // alone.
            if (HeapEntry* entry = heap_find(id); entry != nullptr && (entry->flags & HEAP_POINTER))
                heap_free_entry(id, nullptr, 0);
        }
    }
    return nullptr;
}

// Has three modes: CAST returns pointers or objects, a plain argument returns a byte for each
// element, and no argument lists the live entries of the kind.
VariableRecord* heap_valid_common(int32_t kind, int32_t argc, VariableRecord** argv,
                                  const char* keywords) {
    VariableRecord* positional[1] = {nullptr};
    int32_t n = run_keywords(argc, argv, keywords, valid_keywords, positional);
    bool cast = valid_cast != 0;
    VariableRecord* count_target = valid_count;
    // The kind is a type code, while entries are tested by flag, so it is translated once here.
    const uint8_t mask = kind == TYPE_POINTER ? HEAP_POINTER : HEAP_OBJECT;
    const int32_t other = kind == TYPE_POINTER ? TYPE_OBJECT : TYPE_POINTER;
    const int32_t counter = kind == TYPE_POINTER ? heap_table.pointer_count : heap_table.object_count;
    VariableRecord* result = nullptr;

    if (n >= 1) {
        VariableRecord* argument = positional[0];
        if (cast) {
            if (argument->type == kind || argument->type == other) {
                auto* ids = static_cast<uint8_t*>(result_shaped_like(&result, kind, argument));
                // The same kind keeps its live ids and turns dead ones into null. The opposite
                // kind is not converted, so its result stays all null in the argument's shape.
                if (argument->type == kind) {
                    const ElementView elements = view_elements(argument);
                    for (int32_t i = 0; i < elements.count; ++i) {
                        HeapId id = id_at(elements.data, i);
                        if (!live_of_kind(id, mask)) id = 0;
                        std::memcpy(ids + static_cast<size_t>(i) * sizeof id, &id, sizeof id);
                    }
                }
            } else {
                // Anything else is read as numbers naming entries. With only entry 5 live, {5, 9}
                // becomes {5, 0}.
                VariableRecord* converted = convert_variable(1, &argument, TYPE_INT32);
                auto* ids = static_cast<uint8_t*>(result_shaped_like(&result, kind, converted));
                const ElementView elements = view_elements(converted);
                for (int32_t i = 0; i < elements.count; ++i) {
                    // Reads the converted 32-bit integers as ids, which depends on HeapId having
                    // the same width.
                    HeapId id = id_at(elements.data, i);
                    if (!live_of_kind(id, mask)) id = 0;
                    std::memcpy(ids + static_cast<size_t>(i) * sizeof id, &id, sizeof id);
                }
                release_if_temporary(converted, argument);
            }
        } else if (argument->type == TYPE_UNDEFINED) {
            // An undefined argument is not an error but answers a scalar 0.
            result_shaped_like(&result, TYPE_BYTE, nullptr);
        } else {
            auto* flags = static_cast<uint8_t*>(result_shaped_like(&result, TYPE_BYTE, argument));
            // An argument of another type skips the loop and keeps its zeros, so it answers false
            // for every element.
            if (argument->type == kind && !(argument->flags & VAR_FILE_ASSOCIATED)) {
                const ElementView elements = view_elements(argument);
                for (int32_t i = 0; i < elements.count; ++i) flags[i] = live_of_kind(id_at(elements.data, i), mask) ? 1 : 0;
            }
        }
    } else if (counter > 0) {
        int32_t dims[1] = {counter};
        result = new_temporary();
        result->type = static_cast<uint8_t>(kind);
        // The array is sized from the running count, not from a walk. The test on at in the loops
        // keeps writes inside it, and places left over become null.
        ArrayDescriptor* made = create_array(1, dims, result, static_cast<int32_t>(sizeof(HeapId)));
        auto* ids = static_cast<HeapId*>(made->data);
        int32_t at = 0;
        for (HeapEntry* bucket : heap_table.numbers.buckets)
            for (HeapEntry* entry = bucket; entry != nullptr && at < counter; entry = entry->next)
                if (entry->flags & mask) ids[at++] = entry->id;
        while (at < counter) ids[at++] = 0;
    } else {
        // An array cannot have zero elements, so an empty heap is answered with one null value.
        result = new_temporary();
        result->type = static_cast<uint8_t>(kind);
        result->value.heap_id = 0;
    }
    // COUNT receives the total of live entries of the kind, even when an argument was tested. It
    // is stored last because it may name the same variable as the argument.
    if (count_target != nullptr) {
        int32_t value = counter;
        set_scalar(count_target, TYPE_INT32, &value);
    }
    return result;
}

VariableRecord* pointer_valid_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return heap_valid_common(TYPE_POINTER, argc, argv, keywords);
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
namespace {

const BuiltinEntry heap_function_entries[] = {
    {new_pointer_builtin, "PTR_NEW", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {pointer_valid_builtin, "PTR_VALID", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
// PTR_FREE accepts an empty call, in which both of its loops do nothing.
const BuiltinEntry heap_procedure_entries[] = {
    {free_pointers_builtin, "PTR_FREE", 0, 63, 0, 0},
    {heap_collect, "HEAP_GC", 0, 0, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable heap_builtin_functions = {
    heap_function_entries, static_cast<int32_t>(std::size(heap_function_entries))};
const BuiltinTable heap_builtin_procedures = {
    heap_procedure_entries,
    static_cast<int32_t>(std::size(heap_procedure_entries))};
