// Typed runners of the decoded form's pairs (a op b) outside loops.
//
// A pair whose leaves were, on its first run, plain scalars of the numeric
// types gets a runner specialised to its operator, the two leaves' types
// and which leaf is a constant (converted once, into the plan): later runs
// whose leaves have those types take it. The operands meet in the larger
// type, as the direct paths have them: +, -, *, / (not between integers),
// MOD (a divisor of 0 declines, for the general path to set the math-error
// flag), AND, OR and the comparisons; an integer result has the larger
// operand type and wraps to it, a comparison gives a byte.
#pragma once

#include <cstdint>

#include "core/vm/decoded_code.h"

// The value of the pair into *value (flags 0): false, with nothing changed,
// when a leaf that is not a constant no longer has the type it is typed for
// (or the operator declines).
using PairRunner = bool (*)(const ExpressionPlan* plan, VariableRecord* locals, const CallFrame* frame,
                            VariableRecord* value);

// The runner of plan (a SHAPE_PAIR) for leaves of the type keys left and
// right (scalar_type_key; each TYPE_BYTE .. TYPE_DOUBLE), with the values of
// its constant leaves stored into it; null where the general evaluation
// takes the pair (integer division, or both leaves constants).
PairRunner choose_pair_runner(ExpressionPlan* plan, uint32_t left, uint32_t right,
                              const VariableRecord* constants[2]);
