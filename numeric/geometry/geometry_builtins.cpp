// The geometry family's builtin tables.
#include "numeric/geometry/geometry_builtins.h"

#include <iterator>

#include "numeric/geometry/shepard.h"
#include "numeric/geometry/triangulation_builtin.h"

namespace {

// Publishes the family's functions and procedures as two tables, each pairing an entry array with
// its length. The length is taken with std::size, so a new entry is counted without any other
// change.
const BuiltinEntry geometry_function_entries[] = {
    {shepard_interpolate_builtin, "GRID3", 4, 7, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

const BuiltinEntry geometry_procedure_entries[] = {
    {triangulate_builtin, "TRIANGULATE", 2, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable geometry_builtin_functions = {
    geometry_function_entries,
    static_cast<int32_t>(std::size(geometry_function_entries)),
};

const BuiltinTable geometry_builtin_procedures = {
    geometry_procedure_entries,
    static_cast<int32_t>(std::size(geometry_procedure_entries)),
};
