// The value model shared by every subsystem: type codes, variable flags,
// the variable record and the descriptors of strings and arrays.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Type codes
// ---------------------------------------------------------------------------
enum TypeCode : uint8_t {
    TYPE_UNDEFINED = 0,
    TYPE_BYTE = 1,
    TYPE_INT16 = 2,
    TYPE_INT32 = 3,
    TYPE_FLOAT = 4,
    TYPE_DOUBLE = 5,
    TYPE_COMPLEX = 6,
    TYPE_STRING = 7,
    TYPE_STRUCTURE = 8,
    TYPE_DOUBLE_COMPLEX = 9,
    TYPE_POINTER = 10,
    TYPE_OBJECT = 11,
};
constexpr int TYPE_COUNT = 12;

// Bit of a type mask for one type code (bit 2^type).
constexpr uint32_t type_bit(int type) { return 1u << type; }

// ---------------------------------------------------------------------------
// Variable flags
// ---------------------------------------------------------------------------
enum VariableFlags : uint8_t {
    VAR_CONSTANT = 0x01,        // never a store target
    VAR_TEMPORARY = 0x02,       // a node of the temporary pool
    VAR_ARRAY = 0x04,           // the value holds an ArrayDescriptor
    VAR_FILE_ASSOCIATED = 0x08, // a file-associated variable
    VAR_DYNAMIC = 0x10,         // the value owns memory that must be freed
    VAR_STRUCTURE = 0x20,       // the value's second word holds the StructureDefinition
};
constexpr uint8_t VAR_DESCRIBED = 0x2c;   // described by a descriptor
constexpr uint8_t VAR_NOT_NAMED = 0x03;   // constant or temporary: not a named variable

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------
constexpr uint16_t STRING_MAX_LENGTH = 0xfffe;

struct StringDescriptor {
    uint16_t length;   // 0 .. 0xfffe characters
    uint16_t owned;    // 1: text allocated for this descriptor, freed with it
    char* text;        // NUL-terminated; may be null when length is 0
};
static_assert(sizeof(StringDescriptor) == 16);
static_assert(offsetof(StringDescriptor, length) == 0);
static_assert(offsetof(StringDescriptor, owned) == 2);
static_assert(offsetof(StringDescriptor, text) == 8);

// ---------------------------------------------------------------------------
// Arrays
// ---------------------------------------------------------------------------
constexpr int MAX_DIMENSIONS = 8;
constexpr uint32_t ARRAY_GUARD = 0x41525244;

enum ArrayFlags : uint8_t {
    ARRAY_FILE_ASSOCIATED = 0x01,
    ARRAY_FOREIGN_DATA = 0x02,
};

typedef void (*ForeignFreeCallback)(void* data);

struct ArrayDescriptor {
    int32_t element_size;    // bytes per element
    int32_t data_bytes;      // element size times count
    int32_t element_count;
    void* data;              // owned data (follows the header), foreign data,
                             // null, or the file offset of a file-associated variable
    uint8_t dimension_count; // 1 .. 8
    uint8_t array_flags;     // ArrayFlags
    uint16_t file_unit;      // file-associated variables
    int32_t dimensions[MAX_DIMENSIONS]; // those beyond dimension_count are 1
    ForeignFreeCallback free_callback;  // foreign data only
    uint32_t guard;          // ARRAY_GUARD
};
static_assert(offsetof(ArrayDescriptor, element_size) == 0);
static_assert(offsetof(ArrayDescriptor, data_bytes) == 4);
static_assert(offsetof(ArrayDescriptor, element_count) == 8);
static_assert(offsetof(ArrayDescriptor, data) == 16);
static_assert(offsetof(ArrayDescriptor, dimension_count) == 24);
static_assert(offsetof(ArrayDescriptor, array_flags) == 25);
static_assert(offsetof(ArrayDescriptor, file_unit) == 26);
static_assert(offsetof(ArrayDescriptor, dimensions) == 28);
static_assert(offsetof(ArrayDescriptor, free_callback) == 64);
static_assert(offsetof(ArrayDescriptor, guard) == 72);
static_assert(sizeof(ArrayDescriptor) == 80);   // owned data follows, 8-byte aligned

// The file offset of a file-associated variable is kept in the data word.
inline int32_t file_offset_of(const ArrayDescriptor* d) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(d->data));
}
inline void set_file_offset(ArrayDescriptor* d, int32_t offset) {
    d->data = reinterpret_cast<void*>(static_cast<intptr_t>(offset));
}

// ---------------------------------------------------------------------------
// Heap ids, complex values
// ---------------------------------------------------------------------------
typedef uint32_t HeapId;   // 0 is the null pointer / null object

struct ComplexFloat { float re, im; };
struct ComplexDouble { double re, im; };
static_assert(sizeof(ComplexFloat) == 8);
static_assert(sizeof(ComplexDouble) == 16);

struct StructureDefinition;
struct Symbol;

// ---------------------------------------------------------------------------
// The variable record: the holder of every value.
// ---------------------------------------------------------------------------
struct ArrayValue {
    ArrayDescriptor* descriptor;
    StructureDefinition* structure;   // structures only
};

union VariableValue {
    uint8_t byte_value;
    int16_t int16_value;
    int32_t int32_value;
    float float_value;
    double double_value;
    ComplexFloat complex_value;
    ComplexDouble dcomplex_value;
    HeapId heap_id;
    StringDescriptor string;
    ArrayValue array;
    void* words[2];   // raw access to the two machine words
};
static_assert(sizeof(VariableValue) == 16);

struct VariableRecord {
    uint8_t type;    // TypeCode
    uint8_t flags;   // VariableFlags
    uint8_t pad[6];
    alignas(8) VariableValue value;
};
static_assert(sizeof(VariableRecord) == 24);
static_assert(offsetof(VariableRecord, type) == 0);
static_assert(offsetof(VariableRecord, flags) == 1);
static_assert(offsetof(VariableRecord, value) == 8);

inline bool is_array(const VariableRecord* v) { return (v->flags & VAR_ARRAY) != 0; }
inline bool is_temporary(const VariableRecord* v) { return (v->flags & VAR_TEMPORARY) != 0; }
inline bool is_named_variable(const VariableRecord* v) { return (v->flags & VAR_NOT_NAMED) == 0; }

// The element count and the data of a value: an array's, or 1 and the
// value field of a scalar.
inline int32_t element_count_of(const VariableRecord* v) {
    return is_array(v) ? v->value.array.descriptor->element_count : 1;
}
inline void* element_data_of(VariableRecord* v) {
    return is_array(v) ? v->value.array.descriptor->data : static_cast<void*>(&v->value);
}

// ---------------------------------------------------------------------------
// Interned names
// ---------------------------------------------------------------------------
// A Symbol: one per distinct text, never freed. Its second word is the text,
// so any record laid out the same way can serve as a dictionary key.
struct Symbol {
    Symbol* next;       // next symbol in the same hash bucket
    const char* text;   // NUL-terminated
    int32_t length;
};
static_assert(offsetof(Symbol, text) == 8);

// Element sizes by type code (structures: the definition's element length).
extern const int32_t type_element_sizes[TYPE_COUNT];
