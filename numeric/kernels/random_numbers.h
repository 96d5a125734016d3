// Random numbers: one uniform generator (a multiplicative congruential
// generator with a shuffle table) and the deviates of the uniform, normal,
// Poisson, gamma and binomial distributions built on it.
#pragma once

#include <cstdint>

#include "include/builtin.h"

// The state word of the generator: 1 .. 2^31 - 2 while generating; zero or
// negative asks for an initialisation from its absolute value.
float uniform_deviate(int32_t* state);
float normal_deviate(int32_t* state);
float gamma_deviate(int32_t order, int32_t* state);
float poisson_deviate(float mean, int32_t* state);
float binomial_deviate(float p, int32_t n, int32_t* state);

// The state left by the last call of either builtin (0 at start).
extern int32_t random_saved_state;

// Forgets the generator's table, the normal spare and the caches (as at start).
void reset_random_generator();

VariableRecord* random_uniform_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* random_normal_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable random_builtin_functions;
