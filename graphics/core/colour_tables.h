// TVLCT (colour-table load and read-back) and COLOR_CONVERT, with the four
// colour-space kernels: RGB bytes 0..255, hue in degrees, the other
// components of HSV (hexcone) and HLS (double hexcone) in 0..1.
#pragma once

#include <cstdint>

#include "include/builtin.h"

void rgb_to_hsv(const uint8_t* r, const uint8_t* g, const uint8_t* b, float* h, float* s, float* v, int32_t n);
void rgb_to_hls(const uint8_t* r, const uint8_t* g, const uint8_t* b, float* h, float* l, float* s, int32_t n);
void hsv_to_rgb(const float* h, const float* s, const float* v, uint8_t* r, uint8_t* g, uint8_t* b, int32_t n);
void hls_to_rgb(const float* h, const float* l, const float* s, uint8_t* r, uint8_t* g, uint8_t* b, int32_t n);

// Brings a hue into 0..360 with one fmod, so that huge values cost no time.
double wrap_hue(double hue);

VariableRecord* load_colour_table(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* colour_space_convert_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable colour_table_procedures;
