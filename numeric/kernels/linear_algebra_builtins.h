// The dense linear-algebra builtins: inversion, LU, iterative improvement,
// SVD and its solver, tridiagonal reduction, eigen-solution and solution,
// polynomial roots, Hessenberg reduction and eigenvalues, Cholesky; in float
// or double precision, and the single-precision forms without keywords.
#pragma once

#include "include/builtin.h"

extern const BuiltinTable linear_algebra_builtin_functions;
extern const BuiltinTable linear_algebra_builtin_procedures;
