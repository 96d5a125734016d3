// Array creation: typed arrays (cleared, uncleared, index-filled or only
// size-tested), replicated values, the generic creation builtin and the
// size-information vector.
#include "numeric/arrays/array_creation.h"

#include <climits>
#include <cstring>
#include <type_traits>

#include "include/builtin_api.h"
#include "core/runtime/conversion.h"
#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"


namespace {

// The largest float counter value: from here on adding 1 rounds back to it.
constexpr int32_t FLOAT_COUNTER_LIMIT = 16777216;
// Index texts are made this many at a time.
constexpr int32_t STRING_INDEX_CHUNK = 1024;

// ---------------------------------------------------------------------------
// Per-type kernels
// ---------------------------------------------------------------------------

// Element i holds i in the element's type.
typedef void (*IndexFillKernel)(void* data, int32_t count);

// Runs body(i) for i in 0 .. count - 1 in blocks of a fixed length, so that
// the compiler vectorises the blocks at the default optimisation level.
template <typename F> inline void blocked_loop(int32_t count, F&& body) {
    // A count of 35 runs blocks at 0 and 16, then the tail loop handles 32 to 34. The inner loop's
    // constant trip count is what gives the compiler a shape it can vectorise. A count of 0 runs
    // neither loop.
    constexpr int32_t BLOCK = 16;
    int32_t i = 0;
    for (; i + BLOCK <= count; i += BLOCK)
        for (int32_t j = 0; j < BLOCK; ++j) body(i + j);
    for (; i < count; ++i) body(i);
}

// A float has 24 significant bits, so 16777217 cannot be held. The clamp makes every element from
// index 16777216 on hold 16777216.0, as a float counter stepped by 1 would, where a plain cast
// would go on rising in coarser steps.
inline float float_counter(int32_t i) {
    return static_cast<float>(i < FLOAT_COUNTER_LIMIT ? i : FLOAT_COUNTER_LIMIT);
}

// One template serves all the numeric types. The branches are chosen at compile time, so each
// instance contains just its own loop. It writes every element, which is why make_array does not
// clear numeric arrays before an index fill.
template <typename T> void index_fill(void* data, int32_t count) {
    T* d = static_cast<T*>(data);
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t>) {
        using U = std::make_unsigned_t<T>;
        // Indices too large for the type wrap round instead of saturating: byte element 300 holds
        // 300 - 256 = 44, and 16-bit element 40000 holds 40000 - 65536 = -25536.
        blocked_loop(count, [d](int32_t i) { d[i] = static_cast<T>(static_cast<U>(i)); });
    } else if constexpr (std::is_same_v<T, float>) {
        blocked_loop(count, [d](int32_t i) { d[i] = float_counter(i); });
    } else if constexpr (std::is_same_v<T, ComplexFloat>) {
        blocked_loop(count, [d](int32_t i) { d[i] = ComplexFloat{float_counter(i), 0.0f}; });
    } else if constexpr (std::is_same_v<T, ComplexDouble>) {
        // A double holds every 32-bit integer exactly, so no clamp like float_counter is needed
        // here or for plain doubles below.
        blocked_loop(count, [d](int32_t i) { d[i] = ComplexDouble{static_cast<double>(i), 0.0}; });
    } else {
        // 32-bit integers and doubles come here; both represent every index exactly.
        blocked_loop(count, [d](int32_t i) { d[i] = static_cast<T>(i); });
    }
}

// The texts of the indices, as element conversion of 32-bit integers writes them.
void string_index_fill(void* data, int32_t count) {
    // The descriptors must be valid or zero on entry, because the conversion stores strings into
    // them; make_array clears them just before the call.
    StringDescriptor* d = static_cast<StringDescriptor*>(data);
    int32_t indices[STRING_INDEX_CHUNK];
    for (int32_t base = 0; base < count; base += STRING_INDEX_CHUNK) {
        // The last chunk may be short: 2500 elements go as 1024, 1024 and 452. Chunking keeps the
        // index buffer at a fixed 4 KB of stack whatever the array's size.
        int32_t n = count - base < STRING_INDEX_CHUNK ? count - base : STRING_INDEX_CHUNK;
        for (int32_t i = 0; i < n; ++i) indices[i] = base + i;
        convert_elements(indices, d + base, n, TYPE_INT32, TYPE_STRING);
    }
}

// Heap ids cannot be made from indices. These two kernels fill the table slots so that an index
// fill of a pointer or object array, which MAKE_ARRAY can ask for, ends in a message and not in a
// call through a null entry.
void pointer_index_fill(void*, int32_t) { raise_message(MC_POINTER_INDEX_FILL, MSG_ERROR); }
void object_index_fill(void*, int32_t) { raise_message(MC_OBJECT_INDEX_FILL, MSG_ERROR); }

// Every element a copy of one scalar.
typedef void (*ValueFillKernel)(void* data, int32_t count, const void* value);
// The value is read as the first sizeof(T) bytes at the given address, so the caller passes the
// address of a value already of type T. The elements are plain bit copies; strings and structures
// therefore have no such kernel and replicate_value copies them one by one.
template <typename T> void value_fill(void* data, int32_t count, const void* value) {
    T v;
    std::memcpy(&v, value, sizeof v);
    T* d = static_cast<T*>(data);
    blocked_loop(count, [d, v](int32_t i) { d[i] = v; });
}

// Both tables are indexed by type code. Slots that make_kernels does not set stay null, namely the
// undefined and structure types in both tables and strings in the value table, so callers must
// rule those types out before calling.
struct CreationKernels {
    IndexFillKernel index[TYPE_COUNT];
    ValueFillKernel value[TYPE_COUNT];
};

constexpr CreationKernels make_kernels() {
    CreationKernels k{};
    k.index[TYPE_BYTE] = index_fill<uint8_t>;
    k.index[TYPE_INT16] = index_fill<int16_t>;
    k.index[TYPE_INT32] = index_fill<int32_t>;
    k.index[TYPE_FLOAT] = index_fill<float>;
    k.index[TYPE_DOUBLE] = index_fill<double>;
    k.index[TYPE_COMPLEX] = index_fill<ComplexFloat>;
    k.index[TYPE_STRING] = string_index_fill;
    k.index[TYPE_DOUBLE_COMPLEX] = index_fill<ComplexDouble>;
    k.index[TYPE_POINTER] = pointer_index_fill;
    k.index[TYPE_OBJECT] = object_index_fill;
    k.value[TYPE_BYTE] = value_fill<uint8_t>;
    k.value[TYPE_INT16] = value_fill<int16_t>;
    k.value[TYPE_INT32] = value_fill<int32_t>;
    k.value[TYPE_FLOAT] = value_fill<float>;
    k.value[TYPE_DOUBLE] = value_fill<double>;
    k.value[TYPE_COMPLEX] = value_fill<ComplexFloat>;
    k.value[TYPE_DOUBLE_COMPLEX] = value_fill<ComplexDouble>;
    // Pointers and objects are copied as bare 32-bit ids: all elements of a replicated pointer
    // name the same heap entry, and no new entry is made.
    k.value[TYPE_POINTER] = value_fill<uint32_t>;
    k.value[TYPE_OBJECT] = value_fill<uint32_t>;
    return k;
}
// Evaluated at compile time, so the tables are ready before any code runs and do not depend on
// initialisation order.
constexpr CreationKernels kernels = make_kernels();

// Whether an array of the type and shape would fit in memory now.
int32_t array_would_fit(int32_t element_size, int32_t dimension_count, const int32_t* dimensions) {
    // The size is built in 64 bits and checked after each factor. The running product never
    // exceeds INT32_MAX before the next multiplication, so it cannot overflow 64 bits either.
    int64_t bytes = element_size;
    for (int32_t i = 0; i < dimension_count; ++i) {
        // A zero or negative dimension answers 0 here and raises no message.
        if (dimensions[i] < 1) return 0;
        bytes *= dimensions[i];
        if (bytes > INT32_MAX) return 0;
    }
    // The data size is rounded up to a multiple of 4 before the descriptor is added: 10 data bytes
    // count as 12.
    int64_t block = ((bytes + 3) & ~int64_t{3}) + static_cast<int64_t>(sizeof(ArrayDescriptor));
    // Leaves room for the allocator's own overhead, so that the request plus BLOCK_OVERHEAD still
    // fits a 32-bit size.
    if (block > INT32_MAX - BLOCK_OVERHEAD) return 0;
    // The test really allocates the block. MSG_CONTINUE is used because a failure is an answer
    // here, not an error: it comes back as null and becomes 0. The block is given back at once, so
    // a 1 reserves nothing for a later creation.
    void* trial = allocate_block(static_cast<int32_t>(block), nullptr, MSG_CONTINUE);
    if (trial == nullptr) return 0;
    release_block(trial, "size test", MSG_ERROR);
    return 1;
}

// Dimensions from arguments read as 32-bit integers.
void dimensions_from_arguments(int32_t count, VariableRecord** arguments, int32_t* dimensions) {
    // The count is checked before anything is stored, because the callers' buffers hold exactly
    // MAX_DIMENSIONS entries. The values themselves are not checked here.
    if (count > MAX_DIMENSIONS) raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);
    for (int32_t i = 0; i < count; ++i) dimensions[i] = scalar_as_int32(arguments[i]);
}

// ---------------------------------------------------------------------------
// Keyword tables (caller mask 1)
// ---------------------------------------------------------------------------

enum CreationFlags : uint16_t {
    // Separate bits, so several switches can share one target word. Each bit is also combined with
    // KW_SWITCH in a keyword's flags field, so it must not collide with the KW_ bits.
    CREATE_SIZE_TEST = 0x1,
    CREATE_NO_CLEAR = 0x2,
    CREATE_INDEX = 0x4,
    CREATE_ALLOCATE_HEAP = 0x8,
};

// Static target of the table below. It belongs to the latest keyword run, so it has to be read
// right after run_keywords.
int32_t typed_array_flags = 0;
// The entries stand in alphabetical order, as in the other keyword tables here, and a null name
// ends the table. Keep both when adding a keyword.
KeywordDescriptor typed_array_keywords[] = {
    {"NOZERO", TYPE_INT32, 1, KW_SWITCH | CREATE_NO_CLEAR, nullptr, &typed_array_flags},
    {"TEST", TYPE_INT32, 1, KW_SWITCH | CREATE_SIZE_TEST, nullptr, &typed_array_flags},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t pointer_array_flags = 0;
KeywordDescriptor pointer_array_keywords[] = {
    {"ALLOCATE_HEAP", TYPE_INT32, 1, KW_SWITCH | CREATE_ALLOCATE_HEAP, nullptr, &pointer_array_flags},
    {"NOZERO", TYPE_INT32, 1, KW_SWITCH | CREATE_NO_CLEAR, nullptr, &pointer_array_flags},
    {"TEST", TYPE_INT32, 1, KW_SWITCH | CREATE_SIZE_TEST, nullptr, &pointer_array_flags},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The generic creation builtin's targets.
constexpr int32_t SIZE_VECTOR_MAXIMUM = MAX_DIMENSIONS + 3;
// TYPE and the named type switches have separate targets so that create_array_builtin can let a
// named switch win when both are given.
int32_t create_type = 0;
int32_t create_type_switch = 0;
int32_t create_flags = 0;
int32_t create_dimension_buffer[MAX_DIMENSIONS];
KeywordArrayTarget create_dimension_target = {create_dimension_buffer, 1, MAX_DIMENSIONS, 0};
int32_t create_dimension_present = 0;
int32_t create_size_buffer[SIZE_VECTOR_MAXIMUM];
// The bounds match what size_info_builtin produces: 3 entries for a scalar and MAX_DIMENSIONS + 3
// for an array of full rank. create_array_builtin indexes back from the end of the received vector
// and relies on the lower bound.
KeywordArrayTarget create_size_target = {create_size_buffer, 3, SIZE_VECTOR_MAXIMUM, 0};
int32_t create_size_present = 0;
// Meaningful only while create_value_present is non-zero.
VariableRecord* create_value = nullptr;
int32_t create_value_present = 0;

// Packs the type code into the switch's flags, so that setting the keyword stores the code itself
// in create_type_switch, ready for use as a type.
constexpr uint16_t type_switch(int type) { return static_cast<uint16_t>(KW_SWITCH | type); }

KeywordDescriptor create_array_keywords[] = {
    {"BYTE", TYPE_INT32, 1, type_switch(TYPE_BYTE), nullptr, &create_type_switch},
    {"COMPLEX", TYPE_INT32, 1, type_switch(TYPE_COMPLEX), nullptr, &create_type_switch},
    {"DCOMPLEX", TYPE_INT32, 1, type_switch(TYPE_DOUBLE_COMPLEX), nullptr, &create_type_switch},
    {"DIMENSION", TYPE_INT32, 1, KW_ARRAY, &create_dimension_present, &create_dimension_target},
    {"DOUBLE", TYPE_INT32, 1, type_switch(TYPE_DOUBLE), nullptr, &create_type_switch},
    {"FLOAT", TYPE_INT32, 1, type_switch(TYPE_FLOAT), nullptr, &create_type_switch},
    {"INDEX", TYPE_INT32, 1, KW_SWITCH | CREATE_INDEX, nullptr, &create_flags},
    {"INT", TYPE_INT32, 1, type_switch(TYPE_INT16), nullptr, &create_type_switch},
    {"LONG", TYPE_INT32, 1, type_switch(TYPE_INT32), nullptr, &create_type_switch},
    {"NOZERO", TYPE_INT32, 1, KW_SWITCH | CREATE_NO_CLEAR, nullptr, &create_flags},
    {"OBJ", TYPE_INT32, 1, type_switch(TYPE_OBJECT), nullptr, &create_type_switch},
    {"PTR", TYPE_INT32, 1, type_switch(TYPE_POINTER), nullptr, &create_type_switch},
    {"SIZE", TYPE_INT32, 1, KW_ARRAY, &create_size_present, &create_size_target},
    {"STRING", TYPE_INT32, 1, type_switch(TYPE_STRING), nullptr, &create_type_switch},
    {"TEST", TYPE_INT32, 1, KW_SWITCH | CREATE_SIZE_TEST, nullptr, &create_flags},
    {"TYPE", TYPE_INT32, 1, KW_CLEAR, nullptr, &create_type},
    {"VALUE", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &create_value_present,
     &create_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Splits the call's arguments into keywords, stored through the table's targets, and positional
// ones, whose count it returns. The positional buffer must hold MAX_CALL_ARGUMENTS entries; the
// range check on argc keeps the positional arguments within it.
int32_t run_keywords(int32_t argc, VariableRecord** argv, const char* keywords,
                     KeywordDescriptor* table, VariableRecord** positional) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "array creation: too many arguments");
    ArgumentRecord record{argc, argv, keywords, table, positional, 1};
    return process_arguments(&record);
}

// The size test outranks the others: flags 0x3 (TEST and NOZERO) give FILL_SIZE_TEST.
// ALLOCATE_HEAP asks for no clearing because every element is about to receive an id. CREATE_INDEX
// is not looked at, since the tables used with this function never set it.
int32_t fill_mode_of(int32_t flags) {
    if (flags & CREATE_SIZE_TEST) return FILL_SIZE_TEST;
    if (flags & (CREATE_NO_CLEAR | CREATE_ALLOCATE_HEAP)) return FILL_NONE;
    return FILL_ZERO;
}

}  // namespace

// ---------------------------------------------------------------------------
// Workers
// ---------------------------------------------------------------------------

VariableRecord* make_array(int32_t type, int32_t dimension_count, const int32_t* dimensions,
                           VariableRecord** arguments, int32_t fill_mode) {
    // This guards the table lookups by type further down. Structures are refused because their
    // element size comes from a definition, which this function is not given.
    if (type <= TYPE_UNDEFINED || type >= TYPE_COUNT || type == TYPE_STRUCTURE)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "make_array: no arrays of this type");
    // Both bounds are checked before the copy into shape, which has room for MAX_DIMENSIONS
    // entries.
    if (dimension_count < 1) raise_message(MC_NO_DIMENSIONS, MSG_ERROR);
    if (dimension_count > MAX_DIMENSIONS) raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);
    int32_t shape[MAX_DIMENSIONS];
    // A dimension vector takes precedence; the arguments are read only when it is null, so callers
    // pass null for whichever one they do not use.
    if (dimensions != nullptr)
        std::memcpy(shape, dimensions, sizeof(int32_t) * static_cast<size_t>(dimension_count));
    else
        dimensions_from_arguments(dimension_count, arguments, shape);
    int32_t element_size = type_element_sizes[type];

    VariableRecord* result = new_temporary();
    // The size test returns before any array is created: the result is a plain 16-bit scalar
    // without a descriptor, so callers must not look for one.
    if (fill_mode == FILL_SIZE_TEST) {
        result->type = TYPE_INT16;
        result->value.int16_value = static_cast<int16_t>(array_would_fit(element_size, dimension_count, shape));
        return result;
    }
    result->type = static_cast<uint8_t>(type);
    ArrayDescriptor* array = create_array(dimension_count, shape, result, element_size);
    // Strings, pointers and objects are cleared even under FILL_NONE, because leftover bytes would
    // otherwise be taken for string descriptors or heap ids. NOZERO thus has an effect for numeric
    // types only.
    bool clear = fill_mode == FILL_ZERO || type == TYPE_STRING || type == TYPE_POINTER ||
                 type == TYPE_OBJECT;
    if (fill_mode == FILL_INDEX) {
        // Strings are emptied first so that a failure part way frees nothing foreign.
        if (type == TYPE_STRING) std::memset(array->data, 0, static_cast<size_t>(array->data_bytes));
        kernels.index[type](array->data, array->element_count);
    } else if (clear) {
        std::memset(array->data, 0, static_cast<size_t>(array->data_bytes));
    }
    return result;
}

VariableRecord* replicate_value(VariableRecord* value, int32_t dimension_count,
                                const int32_t* dimensions) {
    // The checks all come before the temporary is created, and the type is known to be defined
    // before it is used to look up an element size.
    if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    int32_t type = value->type;
    int32_t element_size;
    StructureDefinition* definition = nullptr;
    if (type == TYPE_STRUCTURE) {
        // The file-associated test comes before the descriptor is read. After it, the structure
        // must have exactly one element, as there is just one source record to copy.
        if (value->flags & VAR_FILE_ASSOCIATED)
            raise_message_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);
        if (value->value.array.descriptor->element_count != 1)
            raise_message_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
        definition = value->value.array.structure;
        // Structures differ in length, so the size comes from the definition and not from the
        // table of type sizes.
        element_size = definition->element_length;
    } else {
        // The test is for being an array at all, not for its element count, so an array of one
        // element is refused too.
        if (value->flags & VAR_DESCRIBED) raise_message_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
        element_size = type_element_sizes[type];
    }

    VariableRecord* result = new_temporary();
    result->type = static_cast<uint8_t>(type);
    ArrayDescriptor* array = create_array(dimension_count, dimensions, result, element_size);
    char* data = static_cast<char*>(array->data);
    int32_t count = array->element_count;
    if (type == TYPE_STRUCTURE) {
        // The result now points at the same definition as the value, so the definition gains one
        // reference for the whole array, not one per element.
        result->flags |= VAR_STRUCTURE;
        result->value.array.structure = definition;
        definition->reference_count++;
        // Cleared first so that the copies, which may own strings, go into empty fields, and
        // elements not yet reached hold zeros if a copy fails.
        std::memset(data, 0, static_cast<size_t>(array->data_bytes));
        const void* source = value->value.array.descriptor->data;
        // The offset is computed in size_t: with 24-byte elements, element 3 starts at byte 72.
        for (int32_t i = 0; i < count; ++i)
            copy_structure_data(value, source, data + static_cast<size_t>(i) * element_size);
    } else if (type == TYPE_STRING) {
        StringDescriptor* strings = reinterpret_cast<StringDescriptor*>(data);
        std::memset(data, 0, static_cast<size_t>(array->data_bytes));
        for (int32_t i = 0; i < count; ++i) {
            // The assignment copies only the descriptor, so for a moment the element shares the
            // value's text. string_own_copy then gives it a text of its own; without that step all
            // elements and the value would refer to one buffer.
            strings[i] = value->value.string;
            string_own_copy(&strings[i], 1);
        }
    } else {
        // Only numeric, pointer and object scalars get here, and for each of them the value table
        // has a kernel. The kernel reads the scalar straight from the record's value field.
        kernels.value[type](data, count, &value->value);
    }
    return result;
}

// The positional arguments left after keyword processing are the dimensions. The static flags are
// turned into a fill mode before make_array starts, so nothing that happens inside it can change
// the choice.
VariableRecord* make_typed_array(int32_t argc, VariableRecord** argv, const char* keywords,
                                 int32_t type) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t count = run_keywords(argc, argv, keywords, typed_array_keywords, positional);
    return make_array(type, count, nullptr, positional, fill_mode_of(typed_array_flags));
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------

VariableRecord* make_byte_array(int32_t argc, VariableRecord** argv, const char* keywords) {
    return make_typed_array(argc, argv, keywords, TYPE_BYTE);
}
VariableRecord* make_int16_array(int32_t argc, VariableRecord** argv, const char* keywords) {
    return make_typed_array(argc, argv, keywords, TYPE_INT16);
}
VariableRecord* make_int32_array(int32_t argc, VariableRecord** argv, const char* keywords) {
    return make_typed_array(argc, argv, keywords, TYPE_INT32);
}
VariableRecord* make_float_array(int32_t argc, VariableRecord** argv, const char* keywords) {
    return make_typed_array(argc, argv, keywords, TYPE_FLOAT);
}
VariableRecord* make_double_array(int32_t argc, VariableRecord** argv, const char* keywords) {
    return make_typed_array(argc, argv, keywords, TYPE_DOUBLE);
}
VariableRecord* make_complex_array(int32_t argc, VariableRecord** argv, const char* keywords) {
    return make_typed_array(argc, argv, keywords, TYPE_COMPLEX);
}
VariableRecord* make_double_complex_array(int32_t argc, VariableRecord** argv, const char* keywords) {
    return make_typed_array(argc, argv, keywords, TYPE_DOUBLE_COMPLEX);
}
VariableRecord* make_object_array(int32_t argc, VariableRecord** argv, const char* keywords) {
    return make_typed_array(argc, argv, keywords, TYPE_OBJECT);
}
// Takes no keywords, in keeping with its table entry, and passes null whatever it is given.
VariableRecord* make_string_array(int32_t argc, VariableRecord** argv, const char*) {
    return make_typed_array(argc, argv, nullptr, TYPE_STRING);
}

VariableRecord* make_pointer_array(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t count = run_keywords(argc, argv, keywords, pointer_array_keywords, positional);
    // Copied from the static target because the flags are needed again after make_array.
    int32_t flags = pointer_array_flags;
    int32_t fill_mode = fill_mode_of(flags);
    VariableRecord* result = make_array(TYPE_POINTER, count, nullptr, positional, fill_mode);
    // With TEST the result is a 16-bit scalar, so there is no array to fill and its descriptor
    // must not be read.
    if ((flags & CREATE_ALLOCATE_HEAP) && fill_mode != FILL_SIZE_TEST) {
        ArrayDescriptor* array = result->value.array.descriptor;
        HeapId* ids = static_cast<HeapId*>(array->data);
        // Room for all the entries is asked for once, before the loop, so that a shortage can show
        // up before any entry is made. make_array has already cleared the ids, so elements not yet
        // reached hold zero.
        heap_reserve(array->element_count, MSG_ERROR);
        for (int32_t i = 0; i < array->element_count; ++i)
            ids[i] = heap_new_entry(TYPE_POINTER, nullptr, 0, MSG_ERROR)->id;
    }
    return result;
}

// The index builtins take no keywords, so all the arguments are dimensions and go to make_array
// directly; it checks their number and reads them.
VariableRecord* byte_index_array(int32_t argc, VariableRecord** argv, const char*) {
    return make_array(TYPE_BYTE, argc, nullptr, argv, FILL_INDEX);
}
VariableRecord* int16_index_array(int32_t argc, VariableRecord** argv, const char*) {
    return make_array(TYPE_INT16, argc, nullptr, argv, FILL_INDEX);
}
VariableRecord* int32_index_array(int32_t argc, VariableRecord** argv, const char*) {
    return make_array(TYPE_INT32, argc, nullptr, argv, FILL_INDEX);
}
VariableRecord* float_index_array(int32_t argc, VariableRecord** argv, const char*) {
    return make_array(TYPE_FLOAT, argc, nullptr, argv, FILL_INDEX);
}
VariableRecord* double_index_array(int32_t argc, VariableRecord** argv, const char*) {
    return make_array(TYPE_DOUBLE, argc, nullptr, argv, FILL_INDEX);
}
VariableRecord* complex_index_array(int32_t argc, VariableRecord** argv, const char*) {
    return make_array(TYPE_COMPLEX, argc, nullptr, argv, FILL_INDEX);
}
VariableRecord* string_index_array(int32_t argc, VariableRecord** argv, const char*) {
    return make_array(TYPE_STRING, argc, nullptr, argv, FILL_INDEX);
}
VariableRecord* double_complex_index_array(int32_t argc, VariableRecord** argv, const char*) {
    return make_array(TYPE_DOUBLE_COMPLEX, argc, nullptr, argv, FILL_INDEX);
}

VariableRecord* create_array_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // The mark is pushed before the guard exists and released when the inner block ends, whether
    // normally or by unwinding. The keyword values are used only inside that block; result is
    // declared outside it so that it can be returned afterwards.
    cleanup_stack(CLEANUP_PUSH_MARK);
    VariableRecord* result = nullptr;
    {
        ScopeGuard release_mark([&] { cleanup_stack(CLEANUP_RELEASE_MARK); });
        RecoveryScope scope("create_array_builtin");
        VariableRecord* positional[MAX_CALL_ARGUMENTS];
        int32_t count = run_keywords(argc, argv, keywords, create_array_keywords, positional);

        int32_t type = create_type;
        // The type is settled in order: a named switch, then TYPE, then the type entry of SIZE.
        // Zero means not given at each stage, so TYPE=0 acts as if it were absent.
        if (create_type_switch != 0) type = create_type_switch;
        int32_t size_count = create_size_target.count_received;
        // In a size vector the type is second from last. For a 3 by 4 array the vector is {2, 3,
        // 4, type, 12}: five entries, with the type at index 5 - 2 = 3.
        if (type == 0 && create_size_present) type = create_size_buffer[size_count - 2];
        if (type < 0 || type == TYPE_STRUCTURE || type > TYPE_OBJECT)
            raise_message(MC_INVALID_TYPE_CODE, MSG_ERROR);

        int32_t dimensions[MAX_DIMENSIONS];
        int32_t dimension_count = 0;
        // Positional dimensions win over both keywords. Without them SIZE wins over DIMENSION,
        // because it is applied second and overwrites what DIMENSION stored.
        if (count > 0) {
            dimensions_from_arguments(count, positional, dimensions);
            dimension_count = count;
        } else {
            if (create_dimension_present) {
                dimension_count = create_dimension_target.count_received;
                std::memcpy(dimensions, create_dimension_buffer,
                            sizeof(int32_t) * static_cast<size_t>(dimension_count));
            }
            if (create_size_present) {
                // The rank comes from the vector's length: five entries give 5 - 3 = 2 dimensions,
                // read from indices 1 and 2. The vector of a scalar has three entries, so it gives
                // 0 and ends in MC_NO_DIMENSIONS below.
                dimension_count = size_count - 3;
                for (int32_t i = 0; i < dimension_count; ++i) dimensions[i] = create_size_buffer[i + 1];
            }
        }
        if (dimension_count <= 0) raise_message(MC_NO_DIMENSIONS, MSG_ERROR);

        if (create_value_present) {
            // Only TEST conflicts with VALUE. INDEX and NOZERO are accepted beside it but have no
            // effect, since the value fills every element.
            if (create_flags & CREATE_SIZE_TEST) raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
            VariableRecord* value = create_value;
            VariableRecord* source = value;
            // Converting before replicating means one conversion instead of one per element.
            // Without a requested type, or with the value's own, the value is used as it is.
            if (type != 0 && type != value->type) {
                VariableRecord* argument = value;
                source = convert_variable(1, &argument, type);
            }
            result = replicate_value(source, dimension_count, dimensions);
            // Released only after replicate_value has read it. Passing both records lets a
            // converted copy be told from the value itself, which source still is when nothing was
            // converted.
            release_if_temporary(source, value);
        } else {
            if (type == 0) type = TYPE_FLOAT;
            // The order ranks the switches: TEST over INDEX over NOZERO. fill_mode_of is not used
            // because it does not know INDEX.
            int32_t fill_mode = (create_flags & CREATE_SIZE_TEST) ? FILL_SIZE_TEST
                                : (create_flags & CREATE_INDEX)   ? FILL_INDEX
                                : (create_flags & CREATE_NO_CLEAR) ? FILL_NONE
                                                                   : FILL_ZERO;
            result = make_array(type, dimension_count, dimensions, nullptr, fill_mode);
        }
    }
    return result;
}

VariableRecord* repeat_value_builtin(int32_t argc, VariableRecord** argv, const char*) {
    // At least one dimension must follow the value; this also keeps argc - 1 from being zero or
    // negative below.
    if (argc < 2) raise_message(MC_NO_DIMENSIONS, MSG_ERROR);
    int32_t dimensions[MAX_DIMENSIONS];
    dimensions_from_arguments(argc - 1, argv + 1, dimensions);
    return replicate_value(argv[0], argc - 1, dimensions);
}

// Builds the rank, the dimensions, the type and the element count. A 3 by 4 array gives {2, 3, 4,
// type, 12} and a scalar gives {0, type, 1}. MAKE_ARRAY's SIZE keyword reads this same layout, so
// the two must change together.
VariableRecord* size_info_builtin(int32_t, VariableRecord** argv, const char*) {
    const VariableRecord* v = argv[0];
    int32_t info[MAX_DIMENSIONS + 3];
    int32_t n = 0;
    const ArrayDescriptor* d =
        (v->flags & VAR_DESCRIBED) ? v->value.array.descriptor : nullptr;
    if (d != nullptr) {
        info[n++] = d->dimension_count;
        for (int32_t k = 0; k < d->dimension_count; ++k) info[n++] = d->dimensions[k];
        info[n++] = v->type;
        info[n++] = d->element_count;
    } else {
        info[n++] = 0;
        info[n++] = v->type;
        info[n++] = 1;
    }
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    // n is both the number of entries written and the single dimension of the result: the rank
    // plus 3, or 3 for a scalar.
    ArrayDescriptor* array = create_array(1, &n, result, sizeof(int32_t));
    std::memcpy(array->data, info, sizeof(int32_t) * static_cast<size_t>(n));
    return result;
}

namespace {
constexpr uint8_t KEYWORDS = BUILTIN_ACCEPTS_KEYWORDS;
// The two numbers after each name are the least and the most arguments. MAKE_ARRAY accepts none,
// as its shape can come from DIMENSION or SIZE; REPLICATE takes up to 9, the value and 8
// dimensions; SIZE takes exactly one, so it can read argv[0] unchecked.
const BuiltinEntry array_creation_function_entries[] = {
    {make_byte_array, "BYTARR", 1, 8, KEYWORDS, 0},
    {make_int16_array, "INTARR", 1, 8, KEYWORDS, 0},
    {make_int32_array, "LONARR", 1, 8, KEYWORDS, 0},
    {make_float_array, "FLTARR", 1, 8, KEYWORDS, 0},
    {make_double_array, "DBLARR", 1, 8, KEYWORDS, 0},
    {make_complex_array, "COMPLEXARR", 1, 8, KEYWORDS, 0},
    {make_double_complex_array, "DCOMPLEXARR", 1, 8, KEYWORDS, 0},
    {make_object_array, "OBJARR", 1, 8, KEYWORDS, 0},
    {make_string_array, "STRARR", 1, 8, 0, 0},
    {make_pointer_array, "PTRARR", 1, 8, KEYWORDS, 0},
    {byte_index_array, "BINDGEN", 1, 8, 0, 0},
    {int16_index_array, "INDGEN", 1, 8, 0, 0},
    {int32_index_array, "LINDGEN", 1, 8, 0, 0},
    {float_index_array, "FINDGEN", 1, 8, 0, 0},
    {double_index_array, "DINDGEN", 1, 8, 0, 0},
    {complex_index_array, "CINDGEN", 1, 8, 0, 0},
    {string_index_array, "SINDGEN", 1, 8, 0, 0},
    {double_complex_index_array, "DCINDGEN", 1, 8, 0, 0},
    {create_array_builtin, "MAKE_ARRAY", 0, 8, KEYWORDS, 0},
    {repeat_value_builtin, "REPLICATE", 2, 9, 0, 0},
    {size_info_builtin, "SIZE", 1, 1, 0, 0},
};
}  // namespace

// The entry count is worked out from the array, so a new builtin needs only its line in the table
// above.
const BuiltinTable array_creation_builtin_functions = {
    array_creation_function_entries,
    static_cast<int32_t>(sizeof(array_creation_function_entries) /
                         sizeof(array_creation_function_entries[0])),
};
