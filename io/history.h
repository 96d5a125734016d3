// The command recall history: a ring of previous lines that the front end's
// line editor steps through and that the builtins list or return.
#pragma once

#include <cstdint>

#include "include/types.h"

// The ring size when the history-length setting (!EDIT_INPUT) is below 2.
constexpr int32_t HISTORY_DEFAULT_LENGTH = 20;
// The title line of history_print.
constexpr const char* HISTORY_TITLE = "Recall buffer length: %d";

struct HistoryRing {
    StringDescriptor* entries;   // owned texts; an empty descriptor is an empty slot
    int32_t size;                // N, fixed when the ring is made
    int32_t write_index;         // the next slot to fill
    int32_t cursor;              // the step cursor
    int32_t steps;               // steps taken back from the newest line
    int32_t direction;           // of the last step that returned a line: -1, +1, else 0
};
extern HistoryRing history_ring;

// Makes the ring on first use (N from the history-length setting; an
// allocation failure is message MC_ALLOCATION_FAILED with the exit action).
void history_ensure_ring();

// A line equal to the newest entry is not added again; otherwise the slot
// at the write index gets an owned copy (its old text freed) and the index
// advances.
void history_add_line(const StringDescriptor* line);

// Direction 0, no steps, the cursor at the write index.
void history_reset_cursor();

// direction -1: the next older line; +1: the next newer line; null when
// there is none. An older step that finds nothing leaves the state as it
// was, so that the next newer step gives the line after the one shown.
const StringDescriptor* history_step(int32_t direction);

// A title line, then the entries from the newest back, numbered from 1
// (paged terminal output).
void history_print();

// A string array of N elements: the entries from the newest back, empty
// strings after the last one.
VariableRecord* history_as_array();

// Fills the front end's history hooks with the ring's operations: the
// add-history hook (a line reader already there is called as well, so that
// its own history keeps working), and the print and array hooks when empty.
// Repeated calls do no harm.
void install_history_hooks();
