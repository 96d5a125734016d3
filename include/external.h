/*
 * The interface for external code: plain functions with C linkage, exported
 * by the engine library, through which libraries loaded at run time (linked
 * builtin routines, device-driver libraries) create and inspect values.
 * Values are handled by pointer; their layout is the engine's own.
 *
 * The functions may only be called on the interpreter's thread, from inside
 * a builtin or driver call. A function that raises an unwinding message does
 * not return: the message unwinds to the interpreter, through the caller.
 */
#ifndef ORIEL_EXTERNAL_H
#define ORIEL_EXTERNAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VariableRecord VariableRecord;
typedef struct DeviceDescriptor DeviceDescriptor;

/* Type codes of values. */
enum {
    ORIEL_TYPE_UNDEFINED = 0,
    ORIEL_TYPE_BYTE = 1,
    ORIEL_TYPE_INT16 = 2,
    ORIEL_TYPE_INT32 = 3,
    ORIEL_TYPE_FLOAT = 4,
    ORIEL_TYPE_DOUBLE = 5,
    ORIEL_TYPE_COMPLEX = 6,
    ORIEL_TYPE_STRING = 7,
    ORIEL_TYPE_STRUCTURE = 8,
    ORIEL_TYPE_DOUBLE_COMPLEX = 9,
    ORIEL_TYPE_POINTER = 10,
    ORIEL_TYPE_OBJECT = 11
};

/* Message actions (the low 16 bits of a message's flags word). */
enum {
    ORIEL_MSG_CONTINUE = 0, /* print and return */
    ORIEL_MSG_ERROR = 2,    /* print and unwind */
    ORIEL_MSG_IO_ERROR = 3, /* an input/output error: print and unwind */
    ORIEL_MSG_INFO = 4      /* informational */
};

/* One field of a structure laid over caller data. The list ends with a null
 * name. type: a type code 1..11, or the address of a nested structure
 * definition. dims: null for a scalar field. */
typedef struct OrielFieldDims {
    uint8_t count;
    int32_t dimensions[8];
} OrielFieldDims;

typedef struct OrielField {
    const char* name;
    const OrielFieldDims* dims;
    uintptr_t type;
    uint32_t flags; /* 0 */
} OrielField;

/* An output function receives (flags, text, length); the text need not be
 * NUL-terminated. */
typedef void (*OrielOutputFunction)(int32_t flags, const char* text, int32_t length);
/* Called with the data of a wrapped array when its value is freed. */
typedef void (*OrielFreeCallback)(void* data);
/* Called with the signal number at the interpreter's next safe point. */
typedef void (*OrielSignalCallback)(int32_t signal_number);

/* A new 32-bit integer scalar temporary holding value. */
VariableRecord* oriel_new_long_temporary(int32_t value);

/* The text of a string scalar (the empty text for the empty string). what
 * names the value in the message given for a value that is no string
 * (null: a fixed text). */
const char* oriel_string_text(VariableRecord* variable, const char* what);

/* Stores the name of a type code into a named variable as a string. */
void oriel_store_type_name(VariableRecord* variable, int32_t type);

/* 1 when the texts are equal ignoring case, else 0. */
int32_t oriel_text_equal_nocase(const char* first, const char* second);

/* A new string temporary owning a zero-filled buffer of length + 1 bytes;
 * its length is 0 until the caller stores text. */
VariableRecord* oriel_new_blank_string(int32_t length);

/* Bytes per element of a value, and the address of its data. */
int32_t oriel_element_size(VariableRecord* variable);
void* oriel_data_pointer(VariableRecord* variable);

/* Raises message code with the flags word; the arguments are those of the
 * code's text. Returns the action when the message does not unwind. */
int32_t oriel_message(int32_t code, int32_t flags, ...);

/* A new structure temporary whose single element is the caller's data,
 * described by the field list (name null: an anonymous structure). */
VariableRecord* oriel_structure_over_data(const char* name, void* data, const OrielField* fields);

/* The byte offset of a tag of a structure value; -1 after the message for a
 * missing tag, raised with the action. */
int32_t oriel_tag_offset(VariableRecord* structure, const char* tag_name, int32_t action);

/* Pushes an output function on the output sink stack. */
void oriel_push_output_function(OrielOutputFunction function);

/* The main-level variable of that name, or null. */
VariableRecord* oriel_variable_lookup(const char* name);

/* Stores an array over the caller's data into the variable of that name in
 * the current routine; returns the variable (null when the name cannot be
 * had). The free callback, when given, receives the data when the value is
 * freed. */
VariableRecord* oriel_wrap_array_named(const char* name, int32_t type, int32_t dimension_count,
                                       const int32_t* dimensions, void* data,
                                       OrielFreeCallback free_callback);

/* Calls a method of an object by name with argc further arguments; the
 * result of a function method (a temporary), else null (also when the object
 * has no such method). */
VariableRecord* oriel_call_method(VariableRecord* object, const char* method, int32_t is_function,
                                  int32_t argc, VariableRecord** argv);

/* The graphics device of that name, or null. */
DeviceDescriptor* oriel_find_device(const char* name);

/* Adds or removes a callback for a signal number 0..22: 1 on success, 0
 * otherwise (the failure is reported with the flags word). */
int32_t oriel_add_signal_callback(int32_t signal_number, OrielSignalCallback callback, int32_t flags);
int32_t oriel_remove_signal_callback(int32_t signal_number, OrielSignalCallback callback, int32_t flags);

/* An entry point called by the library-call builtin (CALL_EXTERNAL):
 * entry(argc, argv), argc the number of data arguments. Each argument takes
 * one pointer-sized word of argv, a double-complex value passed by value two:
 *   by reference (arrays always; other values unless passed by value): the
 *     address of the data (an array's elements, a string's NUL-terminated
 *     text, a scalar's value, which the entry may change);
 *   by value: integers sign-extended to the word; a float's bits in the low
 *     32 bits; a double's or a complex value's 8 bytes as the word; a
 *     double-complex value's 16 bytes as two words.
 * The answer is read as the result type asks: a byte, 16-bit or 32-bit
 * integer or a float's bits from its low bits, or the address of a
 * NUL-terminated text that is copied (null: the empty string). */
typedef intptr_t (*OrielExternalEntry)(int32_t argc, void* argv[]);

/* A routine linked by LINKIMAGE has the builtin signature:
 * routine(argc, argv, keywords) with the values of the call, returning a new
 * value for a function (for example from oriel_new_long_temporary) and null
 * for a procedure. */
typedef VariableRecord* (*OrielLinkedRoutine)(int32_t argc, VariableRecord** argv, const char* keywords);

#ifdef __cplusplus
}
#endif

#endif /* ORIEL_EXTERNAL_H */
