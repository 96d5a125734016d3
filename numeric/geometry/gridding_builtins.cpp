// The interpolation and gridding family: its builtin table.
#include "numeric/geometry/gridding_builtins.h"

#include "numeric/geometry/gridding.h"
#include "numeric/geometry/interpolation.h"

namespace {
// Publishes INTERPOLATE and TRIGRID as one constant table; the entry count below comes from the
// array's size, so adding a row here needs no second edit.
const BuiltinEntry gridding_function_entries[] = {
    {interpolate_builtin, "INTERPOLATE", 2, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {grid_triangulated_builtin, "TRIGRID", 1, 6, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable gridding_builtin_functions = {
    gridding_function_entries,
    static_cast<int32_t>(sizeof(gridding_function_entries) / sizeof(gridding_function_entries[0])),
};
