// The geometry family's builtin tables.
#include "numeric/geometry/geometry_builtins.h"

#include <iterator>

#include "numeric/geometry/triangulation_builtin.h"

namespace {

const BuiltinEntry geometry_procedure_entries[] = {
    {triangulate_builtin, "TRIANGULATE", 2, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable geometry_builtin_functions = {nullptr, 0};

const BuiltinTable geometry_builtin_procedures = {
    geometry_procedure_entries,
    static_cast<int32_t>(std::size(geometry_procedure_entries)),
};
