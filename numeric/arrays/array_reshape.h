// Rearranging arrays without computing with their elements: the indices of
// the non-zero elements, the element count, transposition, rotation,
// reshaping and circular shifts.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// One of the eight symmetries of a rectangle: the reversals are applied to
// the input subscripts, then the transposition exchanges them.
enum RotateMode : int32_t {
    ROTATE_REVERSE_SECOND = 1,
    ROTATE_REVERSE_FIRST = 2,
    ROTATE_TRANSPOSE = 4,
};

// The RotateMode of each rotate direction (low three bits of the direction).
extern const int32_t rotate_direction_table[8];

// WHERE(value [, count]): storage positions of the non-zero elements, or -1.
VariableRecord* nonzero_indices_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// N_ELEMENTS(value)
VariableRecord* element_count_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// TRANSPOSE(array [, permutation]); also called directly by other builtins.
VariableRecord* transpose_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// A new temporary holding the rotated copy, or the array itself for mode 0.
VariableRecord* rotate_2d_tiled(VariableRecord* array, int32_t mode);
// ROTATE(array, direction)
VariableRecord* rotate_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// REFORM(array [, dimensions...], OVERWRITE=)
VariableRecord* reshape_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// SHIFT(array, shift [, shift per dimension...])
VariableRecord* circular_shift_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// The byte offset in the output of input element [x, y] of a d0 by d1 input
// rotated by the mode, the output's first dimension being output_d0.
int32_t rotated_element_index(int32_t x, int32_t y, int32_t d0, int32_t d1, int32_t mode,
                              int32_t output_d0, int32_t element_size);
// Copies a width by height tile element by element: source rows are
// source_row_stride bytes apart; a step of the first input subscript moves
// the destination by step_first bytes, of the second by step_second bytes.
void copy_tile_strided(const void* source, void* destination, int32_t width, int32_t height,
                       int32_t source_row_stride, int32_t step_first, int32_t step_second,
                       int32_t type);
// Copies the dimensions 0 .. level of a block circularly shifted: extents,
// shifts (each in 0 .. extent - 1) and byte strides per dimension; the
// elements of dimension 0 are unit_bytes long.
void shift_copy_recursive(const char* source, char* destination, int32_t level,
                          const int32_t* extents, const int32_t* shifts, const int64_t* strides,
                          int64_t unit_bytes);

extern const BuiltinTable array_reshape_builtin_functions;
