// Function keys F1 to F12: each holds a text the host types for the user
// when the key is pressed, with two flags (terminate the line; echo it).
#pragma once

#include <cstdint>

#include "include/types.h"

constexpr int32_t FUNCTION_KEY_COUNT = 12;
constexpr int32_t FUNCTION_KEY_TEXT_SIZE = 512;   // 511 characters and the terminator

struct FunctionKeyEntry {
    int32_t terminate;   // the first flag, as its keyword gives it
    int32_t echo;        // the second flag, the negation of its keyword
    char text[FUNCTION_KEY_TEXT_SIZE];
};
extern FunctionKeyEntry function_key_table[FUNCTION_KEY_COUNT];

// HOOK_DEFINE_FUNCTION_KEY and HOOK_LIST_FUNCTION_KEYS.
void define_function_key_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
void list_function_keys(int32_t argc, VariableRecord** argv, const char* keywords);

extern "C" {
// Host entry point: the definition of key n (1 .. 12): its text (cut to
// size - 1), and the two flags; 0 when the key is not defined.
int32_t function_key_definition(int32_t n, char* text, int32_t size, int32_t* terminate, int32_t* echo);
}

// What pressing key n does to a line being edited: the key's text is put
// in at the cursor (cut so that the line stays within limit characters);
// the answer says whether the line is to be ended there. 0: not defined.
struct KeyExpansion {
    int32_t defined;
    int32_t terminate;
    int32_t echo;
};
KeyExpansion expand_function_key(int32_t n, char* line, int32_t* length, int32_t* cursor, int32_t limit);
