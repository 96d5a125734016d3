// Validation of index data that users build by hand (triangle lists,
// boundary lists, sparse-matrix structures, meshes) before any kernel reads
// through it: no kernel indexes outside an array because of user data.
// Positions and counts are 64-bit. Each check raises message MC_KERNEL_ERROR
// (unwinding) with a text naming what and the first offending position.
#pragma once

#include <cstdint>

// Every element of index[0 .. count - 1] lies in lo..hi.
void check_indices_within(const int32_t* index, int64_t count, int64_t lo, int64_t hi, const char* what);
// index[0 .. count - 1] never decreases.
void check_indices_monotone(const int32_t* index, int64_t count, const char* what);
// Pure forms: the position of the first offending element, or -1.
int64_t first_index_outside(const int32_t* index, int64_t count, int64_t lo, int64_t hi);
int64_t first_index_decrease(const int32_t* index, int64_t count);
