// Number text scanning: before a number text goes to the run-time scanner it
// is edited in place so that the scanner reads exactly the number: a "D" or
// "d" exponent letter becomes "E" and an exponent letter with no digits after
// it becomes a blank. restore_number_text puts the edited characters back.
#pragma once

#include <cstdint>

// One saved edit: the changed character and the byte it held.
struct NumberTextEdit {
    char* position;   // null when nothing was changed
    char saved;
};
constexpr int32_t NUMBER_TEXT_EDIT_SLOTS = 2;
extern NumberTextEdit number_text_edits[NUMBER_TEXT_EDIT_SLOTS];

// Edits the first number of the text; with the pair flag also the second
// number of a parenthesised pair "(a, b)".
void prepare_number_text(char* text, int32_t pair_flag);
// Passes over one number, recording its edit in the slot; returns the
// position after the number.
char* scan_number_extent(char* text, int32_t slot);
// Undoes the recorded edits; returns 0.
int32_t restore_number_text();
