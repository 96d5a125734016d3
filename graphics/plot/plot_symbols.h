// Plot symbols: the seven built-in marker shapes, the user symbol and its
// builtin, and the marker drawer that plots and polylines share.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/device.h"

constexpr int32_t SYMBOL_USER = 8;
constexpr int32_t SYMBOL_HISTOGRAM = 10;
constexpr int32_t USER_SYMBOL_SLOTS = 50;
constexpr int32_t USER_SYMBOL_MOST_VERTICES = 49;

struct UserSymbol {
    int32_t count;          // 0: no user symbol
    int32_t fill;
    int32_t colour;         // -1: the drawing colour
    float thickness;
    float x[USER_SYMBOL_SLOTS];
    float y[USER_SYMBOL_SLOTS];
};
extern UserSymbol user_symbol_record;

// A marker size in normal units: a fraction of the device's character width.
double symbol_size_normal(float symbol_size);

// Draws the marker of the code (its absolute value; 1..7 shapes, 8 the user
// symbol) centred on the point (x, y, z in the coordinate system), size in
// normal units. Nothing is drawn when the point does not convert; a code
// above 8 is a message.
void draw_plot_symbol(const float* point, int32_t code, double size, int32_t system, const CoordContext* context);

VariableRecord* user_symbol(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable plot_symbol_procedures;
