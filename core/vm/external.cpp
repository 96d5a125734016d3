// The interface for external code.
#include "core/vm/external_interface.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "core/runtime/console_output.h"
#include "core/vm/method_calls.h"
#include "core/runtime/container.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/heap.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/executor.h"
#include "include/external.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"

// Gives external C code a way to make, read and describe interpreter variables, raise messages,
// wrap its own data, call methods and look up variables and devices. The plain functions in the
// first half do the value work, and the extern "C" functions after them forward to these or to
// runtime services, passing type codes, message flags and field tables through untranslated, which
// is why compile-time checks compare the public definitions with the internal ones. Unsuitable
// variables are refused by raising an error, and the code after such a raise relies on it not
// returning. The name and device lookups answer a null name with null instead.
const char* const external_type_names[TYPE_COUNT] = {
    "UNKNOWN", "BYTE", "INT", "LONG", "FLOAT", "DOUBLE", "UNKNOWN", "STRING",
    "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN",
};

namespace {

constexpr const char* NOT_A_STRING_TEXT = "A string is expected";

// The range test on the type must come before the table lookup, since it keeps an unknown type
// code from indexing past numeric_refusal_codes.
bool refused_in_numeric_context(const VariableRecord* v) {
    return (v->flags & VAR_FILE_ASSOCIATED) || v->type >= TYPE_COUNT || numeric_refusal_codes[v->type] != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Values for external code
// ---------------------------------------------------------------------------
VariableRecord* new_long_temporary(int32_t value) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    result->value.int32_value = value;
    return result;
}

// The result points into the variable's own buffer, so it is good only while that string stays
// unchanged. A length of 0 gives a literal "" even when a buffer is allocated, as for a value from
// new_blank_string; data_pointer_of reaches that buffer.
const char* string_variable_text(VariableRecord* variable, const char* what) {
    if (refused_in_numeric_context(variable)) check_variable_usable(variable);
    if (variable->type != TYPE_STRING)
        raise_message(MC_ERROR_TEXT, MSG_ERROR, what != nullptr ? what : NOT_A_STRING_TEXT);
    // An array of strings also has TYPE_STRING, so the type test alone lets it through. Its value
    // holds an array descriptor, which must not be read as the string descriptor below.
    if (is_array(variable)) raise_message_var(MC_MUST_BE_SCALAR, variable, MSG_ERROR);
    const StringDescriptor& string = variable->value.string;
    return string.length != 0 && string.text != nullptr ? string.text : "";
}

// A negative or too large type code takes entry 0, "UNKNOWN", and raises no error for the code
// itself.
void store_type_name(VariableRecord* variable, int32_t type) {
    const char* name = type >= 0 && type < TYPE_COUNT ? external_type_names[type] : external_type_names[0];
    store_text(name, variable);
}

// Returns 1 for equal and 0 for different. A null pointer counts as an empty string, so null
// equals both null and "".
int32_t text_equal_nocase(const char* first, const char* second) {
    // toupper is defined for unsigned char values and EOF, so bytes above 127 must not arrive as
    // negative chars.
    const unsigned char* a = reinterpret_cast<const unsigned char*>(first ? first : "");
    const unsigned char* b = reinterpret_cast<const unsigned char*>(second ? second : "");
    for (;; ++a, ++b) {
        // Testing for a difference first means that a terminator seen on the next line ends both
        // strings. For "ab" and "ABC" the third step compares the terminator with 'C' and returns
        // 0.
        if (std::toupper(*a) != std::toupper(*b)) return 0;
        if (*a == '\0') return 1;
    }
}

// Makes a string temporary with room for length characters, for the caller to fill. Its recorded
// length stays 0; a length of 0 gets no buffer.
VariableRecord* new_blank_string(int32_t length) {
    if (length < 0 || length > STRING_MAX_LENGTH)
        raise_message(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "length of a blank string");
    VariableRecord* result = new_temporary();
    result->type = TYPE_STRING;
    // The descriptor starts out empty so that string_reserve does not work from leftover contents.
    result->value.string = StringDescriptor{0, 0, nullptr};
    if (length > 0) {
        string_reserve(&result->value.string, length);
        // The terminator is cleared too: a length of 10 clears 11 bytes.
        std::memset(result->value.string.text, 0, static_cast<size_t>(length) + 1);
        result->value.string.length = 0;
    }
    // This flag marks a value that owns memory to be freed with it.
    result->flags |= VAR_DYNAMIC;
    return result;
}

void store_text(const char* text, VariableRecord* variable) {
    // The check comes before the temporary is made, so a refused target leaves no temporary
    // behind.
    if (!is_named_variable(variable)) raise_message_var(MC_MUST_BE_NAMED_VARIABLE, variable, MSG_ERROR);
    VariableRecord* string = new_string_temporary(text != nullptr ? text : "");
    copy_variable(string, variable);
}

// Returns a size in bytes, or 0 where none is reported. Arrays take it from their descriptor,
// except string arrays, whose elements vary in length.
int32_t element_size_of(VariableRecord* variable) {
    if (variable->flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED)) {
        if (variable->type == TYPE_STRING) return 0;
        return variable->value.array.descriptor->element_size;
    }
    switch (variable->type) {
    case TYPE_BYTE: return 1;
    case TYPE_INT16: return 2;
    case TYPE_INT32:
    case TYPE_FLOAT: return 4;
    case TYPE_DOUBLE: return 8;
    case TYPE_STRING: {
        const int32_t length = variable->value.string.length;
        // The terminator is counted, so 5 characters give 6, but an empty string gives 0 and not
        // 1.
        return length != 0 ? length + 1 : 0;
    }
    default: return 0;
    }
}

// Nothing is copied: the pointer leads to the array's data, to the string's buffer (null if it has
// none), or into the record itself for a numeric scalar, so it is good no longer than that
// storage.
void* data_pointer_of(VariableRecord* variable) {
    if (variable->flags & VAR_FILE_ASSOCIATED) return nullptr;   // its data word is a file offset
    if (variable->flags & VAR_ARRAY) return variable->value.array.descriptor->data;
    switch (variable->type) {
    case TYPE_BYTE:
    case TYPE_INT16:
    case TYPE_INT32:
    case TYPE_FLOAT:
    case TYPE_DOUBLE:
    case TYPE_COMPLEX:
    case TYPE_DOUBLE_COMPLEX: return &variable->value;
    case TYPE_STRING: return variable->value.string.text;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// The exported functions
// ---------------------------------------------------------------------------
namespace {
// Gives both sides of the comparisons below one type, however each constant is declared.
constexpr int32_t as_int(int32_t value) { return value; }
}  // namespace
static_assert(as_int(ORIEL_TYPE_DOUBLE_COMPLEX) == TYPE_DOUBLE_COMPLEX && as_int(ORIEL_TYPE_OBJECT) == TYPE_OBJECT &&
              as_int(ORIEL_TYPE_STRUCTURE) == TYPE_STRUCTURE && as_int(ORIEL_TYPE_STRING) == TYPE_STRING);
static_assert(as_int(ORIEL_MSG_ERROR) == MSG_ERROR && as_int(ORIEL_MSG_IO_ERROR) == MSG_IO_ERROR &&
              as_int(ORIEL_MSG_INFO) == MSG_INFO && as_int(ORIEL_MSG_CONTINUE) == MSG_CONTINUE);
static_assert(sizeof(OrielFieldDims) == sizeof(FieldDims) &&
              offsetof(OrielFieldDims, dimensions) == offsetof(FieldDims, dimensions));
// oriel_structure_over_data casts an OrielField table straight to FieldSpec, so a field moved in
// one of them must move in the other.
static_assert(sizeof(OrielField) == sizeof(FieldSpec) && offsetof(OrielField, name) == offsetof(FieldSpec, name) &&
              offsetof(OrielField, dims) == offsetof(FieldSpec, dims) &&
              offsetof(OrielField, type) == offsetof(FieldSpec, type) &&
              offsetof(OrielField, flags) == offsetof(FieldSpec, flags));

extern "C" {

VariableRecord* oriel_new_long_temporary(int32_t value) { return new_long_temporary(value); }

const char* oriel_string_text(VariableRecord* variable, const char* what) {
    return string_variable_text(variable, what);
}

void oriel_store_type_name(VariableRecord* variable, int32_t type) { store_type_name(variable, type); }

int32_t oriel_text_equal_nocase(const char* first, const char* second) {
    return text_equal_nocase(first, second);
}

VariableRecord* oriel_new_blank_string(int32_t length) { return new_blank_string(length); }

int32_t oriel_element_size(VariableRecord* variable) { return element_size_of(variable); }

void* oriel_data_pointer(VariableRecord* variable) { return data_pointer_of(variable); }

int32_t oriel_message(int32_t code, int32_t flags, ...) {
    // errno is read before anything else here can change it.
    int32_t value = (flags & MSG_SYSTEM_ERROR) ? errno : 0;
    va_list arguments;
    va_start(arguments, flags);
    int32_t action;
    {
        // message_core may leave by an exception, and the guard runs va_end on that path as well.
        // The inner block ends the list before the return.
        ScopeGuard end_arguments([&] { va_end(arguments); });
        action = message_core(code, 0, 1, &value, flags, arguments);
    }
    return action;
}

VariableRecord* oriel_structure_over_data(const char* name, void* data, const OrielField* fields) {
    VariableRecord* result = new_temporary();
    structure_over_caller_data(name, data, reinterpret_cast<const FieldSpec*>(fields), result);
    return result;
}

int32_t oriel_tag_offset(VariableRecord* structure, const char* tag_name, int32_t action) {
    // The structure pointer is read only when the flag says the value holds one; otherwise the
    // null definition leads to the error below.
    StructureDefinition* definition =
        (structure->flags & VAR_STRUCTURE) ? structure->value.array.structure : nullptr;
    if (structure->type != TYPE_STRUCTURE || definition == nullptr)
        raise_message_var(MC_MUST_BE_STRUCTURE, structure, MSG_ERROR);
    return structure_tag_offset(definition, tag_name, action, nullptr);
}

void oriel_push_output_function(OrielOutputFunction function) { push_output_function(function); }

VariableRecord* oriel_variable_lookup(const char* name) {
    if (name == nullptr) return nullptr;
    // Names of the language are kept in upper case.
    std::string folded(name);
    for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return main_level_variable_lookup(folded.c_str());
}

VariableRecord* oriel_wrap_array_named(const char* name, int32_t type, int32_t dimension_count,
                                       const int32_t* dimensions, void* data,
                                       OrielFreeCallback free_callback) {
    // The type moves behind the dimensions here. It and the dimension count are both int32_t, so
    // swapping them would still compile.
    return wrap_foreign_array_named(name, dimension_count, dimensions, type, data, free_callback, nullptr);
}

VariableRecord* oriel_call_method(VariableRecord* object, const char* method, int32_t is_function,
                                  int32_t argc, VariableRecord** argv) {
    if (object->type != TYPE_OBJECT) raise_message_var(MC_MUST_BE_OBJECT, object, MSG_ERROR);
    // An array of objects has TYPE_OBJECT as well, so it must be turned away before its value is
    // read as a single heap id.
    if (is_array(object)) raise_message_var(MC_OBJECT_NOT_SCALAR, object, MSG_ERROR);
    HeapEntry* entry = heap_find(object->value.heap_id);
    return call_method_by_name(argc, argv, nullptr, entry, method, is_function);
}

DeviceDescriptor* oriel_find_device(const char* name) {
    if (name == nullptr || device_table == nullptr) return nullptr;
    // The lookup does not add the name to the symbol table. A name that was never interned cannot
    // be a key of device_table, so a null symbol already means that there is no such device.
    Symbol* symbol = intern_name(name, 0, INTERN_FOLD | INTERN_LOOKUP_ONLY, MSG_CONTINUE);
    if (symbol == nullptr) return nullptr;
    return static_cast<DeviceDescriptor*>(dictionary_find_symbol(device_table, symbol));
}

}  // extern "C"
