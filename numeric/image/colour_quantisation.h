// Colour quantisation: a true-colour image reduced to at most 256 colours,
// returned as an image of palette indices with the palette as three byte
// vectors.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// COLOR_QUAN(image, interleave, r, g, b) or COLOR_QUAN(red, green, blue, r, g, b),
// keywords COLORS, CUBE, DITHER, ERROR, GET_TRANSLATION, MAP_ALL, TRANSLATION, VARIANCE.
VariableRecord* colour_quantise(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable colour_quantisation_builtin_functions;
