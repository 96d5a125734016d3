// The builtin tables of the standard dialogs and the help viewer and
// browser, which start-up registers.
#pragma once

#include "include/builtin.h"

extern const BuiltinTable dialog_builtin_functions;
extern const BuiltinTable dialog_builtin_procedures;
extern const BuiltinTable help_builtin_procedures;
