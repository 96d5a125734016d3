// Sparse matrices in row-indexed storage: conversion from and to ordinary
// matrices, products with vectors and sparse matrices, transposition, and
// the biconjugate gradient solution of sparse systems.
#pragma once

#include "include/builtin.h"

extern const BuiltinTable sparse_builtin_functions;
