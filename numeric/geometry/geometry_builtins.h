// The geometry family: triangulation in the plane and on the sphere, and
// Shepard interpolation in three dimensions.
#pragma once

#include "include/builtin.h"

extern const BuiltinTable geometry_builtin_functions;
extern const BuiltinTable geometry_builtin_procedures;
