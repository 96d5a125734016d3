/*
 * A small library of the kind users link into the interpreter at run time.
 * It reaches the interpreter only through the interface for external code.
 */
#include <stddef.h>
#include <stdint.h>

#include "include/external.h"

/* The library's own data, shown to the language as an array. */
float sample_table[6] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};

/* SAMPLE_ENTRY(name): looks up the main-level variable of that name; when
 * it exists, stores the library's table into the variable SAMPLE_TABLE of
 * the running routine and returns the element size of the variable found;
 * otherwise prints a message and returns -1. */
VariableRecord* sample_entry(int32_t argc, VariableRecord** argv, const char* keywords) {
    (void)keywords;
    if (argc < 1) return oriel_new_long_temporary(-2);
    const char* name = oriel_string_text(argv[0], "SAMPLE_ENTRY: the argument must name a variable");
    VariableRecord* found = oriel_variable_lookup(name);
    if (found == NULL) {
        oriel_message(-2, ORIEL_MSG_CONTINUE, "SAMPLE_ENTRY: no such variable");
        return oriel_new_long_temporary(-1);
    }
    int32_t dimensions[2] = {3, 2};
    if (oriel_wrap_array_named("SAMPLE_TABLE", ORIEL_TYPE_FLOAT, 2, dimensions, sample_table, NULL) == NULL)
        return oriel_new_long_temporary(-3);
    return oriel_new_long_temporary(oriel_element_size(found));
}

/* SAMPLE_DESCRIBE(value, out [, type name]): stores the name of the type
 * whose element size the value has (4: 32-bit integer, 8: double) into out,
 * and returns a blank string with room for that many characters. With a
 * third argument, returns 1 when it names the same type in any case. */
VariableRecord* sample_describe(int32_t argc, VariableRecord** argv, const char* keywords) {
    (void)keywords;
    if (argc < 2) return oriel_new_long_temporary(-2);
    int32_t size = oriel_element_size(argv[0]);
    int32_t type = size == 4 ? ORIEL_TYPE_INT32 : size == 8 ? ORIEL_TYPE_DOUBLE : ORIEL_TYPE_UNDEFINED;
    oriel_store_type_name(argv[1], type);
    if (argc >= 3)
        return oriel_new_long_temporary(
            oriel_text_equal_nocase(oriel_string_text(argv[1], NULL), oriel_string_text(argv[2], NULL)));
    return oriel_new_blank_string(size);
}
