// The specialised runners of the decoded form's loops of plans
// (core/vm/loop_runners.cpp): FOR loops of one store, FOR loops of one
// integer branch guarding one integer store, and WHILE loops of one integer
// comparison and one integer store, each a function of its own for every
// combination of operators and types, in which the loop variable and the
// local live in registers from pass to pass.
//
// The executor's loop of plans (run_for_loop, run_while_loop) asks for a
// runner when it enters a loop: the chooser makes the runner's state ready
// and returns the runner, or null when the loop is not of its kind (or its
// leaves' types are not the plan's now), and the executor then runs the
// loop's prepared steps itself. A runner returns the record to go on at, or
// null when the loop end must be taken as the specified loop end takes it
// (a signal is pending).
#pragma once

#include <cstdint>

#include "core/vm/decoded_code.h"
#include "core/vm/expression_kernels.h"

// A FOR loop of one statement, a quickened plan stored into a local, whose
// leaves are constants (leaves the store does not write), the loop variable
// (a 32-bit integer the store does not write) or the local itself (already
// of the plan's result type): nothing but the store changes a leaf, so the
// types hold for the whole loop once they hold at its start, and the
// kernel runs in line on the values.
// The loop variable and the local are carried from pass to pass in
// registers (and written on every pass), so that a pass waits on nothing
// but its own arithmetic; each leaf says where its operand comes from.
constexpr int32_t FROM_VARIABLE = 0, FROM_TARGET = 1, FROM_CONSTANT = 2;
struct OneStoreLoop {
    const LoopPlan* loop;
    VariableRecord* variable;
    VariableRecord* target;
    int32_t limit;
    int32_t sources[3];   // FROM_VARIABLE, FROM_TARGET or FROM_CONSTANT
    bool reads_target;
    double real[3];       // constants of a real kernel
    int32_t integer[3];   // constants of an integer kernel
};
using OneStoreRunner = const DecodedInstruction* (*)(const OneStoreLoop&);
// The runner of a FOR loop of one store, made ready in *s, or null when the
// loop is not one (or its leaves' types are not the plan's now).
OneStoreRunner one_store_runner(const LoopPlan* loop, VariableRecord* variable, VariableRecord* locals,
                                const CallFrame* frame, OneStoreLoop* s);

// A FOR loop of one integer branch guarding one integer store (if c then
// x = y op z), each quickened, whose leaves are constants, the loop
// variable or the store's local (32-bit integers): the condition's kernel
// and the store's operator on values carried in registers.
struct GuardedStoreLoop {
    const LoopPlan* loop;
    VariableRecord* variable;
    VariableRecord* target;
    int32_t limit;
    expression_kernels::IntegerKernel condition;
    int32_t sources[5];     // the condition's three leaves, then the store's two
    int32_t constants[5];
};
using GuardedStoreRunner = const DecodedInstruction* (*)(const GuardedStoreLoop&);
// The runner of such a FOR loop, made ready in *g, or null.
GuardedStoreRunner guarded_store_runner(const LoopPlan* loop, VariableRecord* variable, VariableRecord* locals,
                                        const CallFrame* frame, GuardedStoreLoop* g);

// A WHILE loop of a comparison of two integers and one integer store,
// each a quickened pair whose leaves are constants or the store's local (a
// 32-bit integer): as a FOR loop of one store, the local is carried in a
// register and both operators run in line.
struct WhileStoreLoop {
    const LoopPlan* loop;
    VariableRecord* target;
    int32_t sources[4];     // the condition's two leaves, then the store's
    int32_t constants[4];
};
using WhileStoreRunner = const DecodedInstruction* (*)(const WhileStoreLoop&);
// The runner of such a WHILE loop, made ready in *w, or null.
WhileStoreRunner while_store_runner(const LoopPlan* loop, VariableRecord* locals, const CallFrame* frame,
                                    WhileStoreLoop* w);
