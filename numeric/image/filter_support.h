// Services shared by the image filters beyond the builtin API (whose
// TemporaryGuard holds their temporaries): the argument checks they have in
// common.
#pragma once

#include <cmath>
#include <cstdint>

#include "include/builtin_api.h"
#include "include/message_codes.h"
#include "include/types.h"

// The checks of a numeric array argument, in order: file-associated values
// and the types refused as numbers go to check_variable_usable; a scalar is
// MC_MUST_BE_ARRAY; a string array MC_STRING_REFUSED.
inline void require_numeric_array(VariableRecord* v) {
    if (v->type >= TYPE_COUNT) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "bad type code");
    if ((v->flags & VAR_FILE_ASSOCIATED) || numeric_refusal_codes[v->type] != 0) check_variable_usable(v);
    if (!is_array(v)) raise_error_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
    if (v->type == TYPE_STRING) raise_error_var(MC_STRING_REFUSED, v, MSG_ERROR);
}

inline bool part_is_finite(float x) { return std::isfinite(x); }
inline bool part_is_finite(double x) { return std::isfinite(x); }
