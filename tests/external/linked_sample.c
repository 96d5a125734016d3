/*
 * A small library that users link at run time: routines with the builtin
 * signature for LINKIMAGE, and entry points for CALL_EXTERNAL, which
 * receive their arguments as pointer-sized words.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "include/external.h"

/* TWICE(n): twice a 32-bit integer, -1 for anything else. */
VariableRecord* twice(int32_t argc, VariableRecord** argv, const char* keywords) {
    (void)keywords;
    if (argc < 1 || oriel_element_size(argv[0]) != 4) return oriel_new_long_temporary(-1);
    return oriel_new_long_temporary(2 * *(const int32_t*)oriel_data_pointer(argv[0]));
}

/* NAME_OF_TYPE, variable, code: stores the name of a type code. */
VariableRecord* name_of_type(int32_t argc, VariableRecord** argv, const char* keywords) {
    (void)keywords;
    if (argc == 2) oriel_store_type_name(argv[0], *(const int32_t*)oriel_data_pointer(argv[1]));
    return NULL;
}

/* The sum of the arguments passed by value as integers. */
intptr_t add_values(int32_t argc, void* argv[]) {
    intptr_t sum = 0;
    for (int32_t i = 0; i < argc; ++i) sum += (intptr_t)argv[i];
    return sum;
}

/* scale_floats(array, count, factor): the array (by reference) times the
 * factor (a float by value); answers the count. */
intptr_t scale_floats(int32_t argc, void* argv[]) {
    if (argc != 3) return -1;
    float* data = (float*)argv[0];
    intptr_t count = (intptr_t)argv[1];
    uint32_t bits = (uint32_t)(uintptr_t)argv[2];
    float factor;
    memcpy(&factor, &bits, sizeof factor);
    for (intptr_t i = 0; i < count; ++i) data[i] *= factor;
    return count;
}

/* set_long(variable): stores 99 into a 32-bit integer passed by reference. */
intptr_t set_long(int32_t argc, void* argv[]) {
    if (argc != 1) return -1;
    *(int32_t*)argv[0] = 99;
    return 0;
}

/* words_after_double_complex(z, n): z by value takes two words; answers
 * ten times its real part plus n, which follows it. */
intptr_t words_after_double_complex(int32_t argc, void* argv[]) {
    if (argc != 2) return -1;
    double real;
    uintptr_t word = (uintptr_t)argv[0];
    memcpy(&real, &word, sizeof real);
    return (intptr_t)(real * 10) + (intptr_t)argv[2];
}

/* half(d): a double by value in one word; answers the half as a float. */
intptr_t half(int32_t argc, void* argv[]) {
    if (argc != 1) return -1;
    double d;
    uintptr_t word = (uintptr_t)argv[0];
    memcpy(&d, &word, sizeof d);
    float f = (float)(d / 2);
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return (intptr_t)bits;
}

/* greeting(): a text the caller copies; nothing(): a null text. */
intptr_t greeting(int32_t argc, void* argv[]) {
    (void)argc;
    (void)argv;
    return (intptr_t) "hello from the library";
}

intptr_t nothing(int32_t argc, void* argv[]) {
    (void)argc;
    (void)argv;
    return 0;
}

/* string_length(text): the length of a string passed by reference. */
intptr_t string_length(int32_t argc, void* argv[]) {
    return argc == 1 ? (intptr_t)strlen((const char*)argv[0]) : -1;
}
