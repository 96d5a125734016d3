// The specialised runners of loops of plans and their tables: the many
// instances of each runner compile here, apart from the run loop.
#include "core/vm/loop_runners.h"

#include <array>
#include <type_traits>
#include <utility>

#include "core/vm/executor.h"
#include "core/vm/instructions.h"
#include "core/vm/value_instructions.h"

namespace {

// Picks one operand of a pass from three candidates of the same type. The source code stays fixed
// for the whole loop; only the variable and target values passed in change from pass to pass.
template <typename T>
[[gnu::always_inline]] inline T loop_operand(int32_t source, T variable, T target, T constant) {
    return source == FROM_VARIABLE ? variable : source == FROM_TARGET ? target : constant;
}

// Runs a counted loop whose body is a single real store. SHAPE places the operators: a pair is a
// OP b, right is a OP (b INNER c), left is (a INNER b) OP c. It returns the instruction to
// continue at, or null when signals are pending. one_store_runner must have filled s, since
// nothing is checked again here.
template <int32_t SHAPE, uint8_t OP, uint8_t INNER, bool INNER_FLOAT, bool OUTER_FLOAT>
const DecodedInstruction* real_store_loop(const OneStoreLoop& s) {
    // Each operand converted to the type its operator works in, as
    // real_kernel converts it (an integer straight to a float rounds as
    // by way of its exact double).
    using Outer = std::conditional_t<OUTER_FLOAT, float, double>;
    using Inner = std::conditional_t<INNER_FLOAT, float, double>;
    using expression_kernels::real_operation;
    VariableRecord* const variable = s.variable;
    VariableRecord* const target = s.target;
    const int32_t sa = s.sources[0], sb = s.sources[1], sc = s.sources[2];
    // Constants are converted once, in both working types, because a leaf may sit under either
    // operator. The type not needed by this shape is simply unused.
    const Outer oa = static_cast<Outer>(s.real[0]), ob = static_cast<Outer>(s.real[1]), oc = static_cast<Outer>(s.real[2]);
    const Inner ia = static_cast<Inner>(s.real[0]), ib = static_cast<Inner>(s.real[1]), ic = static_cast<Inner>(s.real[2]);
    int32_t i = variable->value.int32_value;
    Outer t = 0;
    // The old value is loaded only when the target is a leaf. Otherwise its record may hold
    // another type, and reading this field would give a meaningless number; t is then assigned
    // before it is used.
    if (s.reads_target) {
        if constexpr (OUTER_FLOAT) t = target->value.float_value;
        else t = target->value.double_value;
    }
    for (;;) {
        // On entry the variable holds the value of the pass already done, so the step comes first:
        // entering with 3, the first pass here computes with 4. Going through unsigned avoids
        // signed overflow at the largest integer.
        i = static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
        // Stored before the limit test, so that after the loop the variable is one past the limit:
        // with limit 10 it ends as 11.
        variable->value.int32_value = i;
        if (i > s.limit) return s.loop->exit;
        const Outer v = static_cast<Outer>(i);
        if constexpr (SHAPE == SHAPE_PAIR) {
            t = real_operation<OP, Outer>(loop_operand(sa, v, t, oa), loop_operand(sb, v, t, ob));
        } else {
            // The inner operator sees its operands in its own precision. With a float inner and a
            // double outer operator, i = 16777217 enters the inner one as 16777216 but the outer
            // one exactly, and the running target is rounded to float only for the inner use.
            const Inner vi = static_cast<Inner>(i), ti = static_cast<Inner>(t);
            if constexpr (SHAPE == SHAPE_RIGHT)
                t = real_operation<OP, Outer>(
                    loop_operand(sa, v, t, oa),
                    static_cast<Outer>(real_operation<INNER, Inner>(loop_operand(sb, vi, ti, ib), loop_operand(sc, vi, ti, ic))));
            else
                t = real_operation<OP, Outer>(
                    static_cast<Outer>(real_operation<INNER, Inner>(loop_operand(sa, vi, ti, ia), loop_operand(sb, vi, ti, ib))),
                    loop_operand(sc, v, t, oc));
        }
        // The type is written along with the value since a target that is not read may have held
        // another type before. If the first step already passes the limit, the target keeps its
        // old type and value.
        if constexpr (OUTER_FLOAT) {
            target->type = TYPE_FLOAT;
            target->value.float_value = t;
        } else {
            target->type = TYPE_DOUBLE;
            target->value.double_value = t;
        }
        // Tested after the store, so both records describe a finished pass, the same state the
        // runner expects on entry.
        if (signals_pending) [[unlikely]]
            return nullptr;
    }
}

// The 32-bit integer counterpart of real_store_loop, with one more way out: an operation that
// fails hands the current pass back to the ordinary instructions.
template <int32_t SHAPE, uint8_t OP, uint8_t INNER>
const DecodedInstruction* integer_store_loop(const OneStoreLoop& s) {
    VariableRecord* const variable = s.variable;
    VariableRecord* const target = s.target;
    const int32_t sa = s.sources[0], sb = s.sources[1], sc = s.sources[2];
    const int32_t ca = s.integer[0], cb = s.integer[1], cc = s.integer[2];
    int32_t i = variable->value.int32_value;
    int32_t t = s.reads_target ? target->value.int32_value : 0;
    for (;;) {
        i = static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
        variable->value.int32_value = i;
        if (i > s.limit) return s.loop->exit;
        // On failure the variable already has this pass's value while the target record still has
        // the previous result, so restarting at the first step repeats exactly this pass.
        if (!expression_kernels::integer_kernel<SHAPE, OP, INNER>(loop_operand(sa, i, t, ca), loop_operand(sb, i, t, cb),
                                                                  loop_operand(sc, i, t, cc), &t))
            return s.loop->steps[0].record;   // (a MOD by 0: the instructions set the flag)
        target->type = TYPE_INT32;
        target->value.int32_value = t;
        if (signals_pending) [[unlikely]]
            return nullptr;
    }
}

template <int32_t SHAPE, size_t... I>
constexpr std::array<OneStoreRunner, sizeof...(I)> real_store_table(std::index_sequence<I...>) {
    using namespace expression_kernels;
    // The index packs outer operator, inner operator, inner float and outer float, from high to
    // low. For I = 27: 27 / 16 = 1 is the outer operator, (27 / 4) % 4 = 2 the inner one, and both
    // float bits are 1.
    return {&real_store_loop<SHAPE, REAL_OPERATORS[I / 16], REAL_OPERATORS[(I / 4) % 4], ((I / 2) % 2) != 0,
                             (I % 2) != 0>...};
}
template <int32_t SHAPE, size_t... I>
constexpr std::array<OneStoreRunner, sizeof...(I)> integer_store_table(std::index_sequence<I...>) {
    using namespace expression_kernels;
    return {&integer_store_loop<SHAPE, INTEGER_OPERATORS[I / INTEGER_COUNT], INTEGER_OPERATORS[I % INTEGER_COUNT]>...};
}
// Indexed as expression_kernels' tables; the integer ones for 32-bit results
// (the arithmetic operators, MOD, AND and OR: no comparison is the outer one).
constexpr std::array<std::array<OneStoreRunner, 64>, 3> real_store_loops = {
    real_store_table<SHAPE_PAIR>(std::make_index_sequence<64>()),
    real_store_table<SHAPE_RIGHT>(std::make_index_sequence<64>()),
    real_store_table<SHAPE_LEFT>(std::make_index_sequence<64>())};
// Six outer operators, each with the full set of inner ones; a comparison may therefore be the
// inner operator.
constexpr int32_t INTEGER_STORE_COUNT = 6 * expression_kernels::INTEGER_COUNT;
// The rows are selected by plan->shape, so their order must follow the values of the SHAPE
// constants.
constexpr std::array<std::array<OneStoreRunner, INTEGER_STORE_COUNT>, 3> integer_store_loops = {
    integer_store_table<SHAPE_PAIR>(std::make_index_sequence<INTEGER_STORE_COUNT>()),
    integer_store_table<SHAPE_RIGHT>(std::make_index_sequence<INTEGER_STORE_COUNT>()),
    integer_store_table<SHAPE_LEFT>(std::make_index_sequence<INTEGER_STORE_COUNT>())};
// Ties the literal 6 used throughout this code to the operator order: slots below 6 give stored
// results and the comparisons start at 6. Reordering the operators would otherwise select wrong
// runners silently.
static_assert(expression_kernels::INTEGER_OPERATORS[5] == OP_OR && expression_kernels::is_comparison(
                                                                       expression_kernels::INTEGER_OPERATORS[6]));

}  // namespace

// Decides whether a loop of one store can run specialised, fills s and returns the matching
// runner. Null means the loop does not qualify, and s may then be partly filled. Leaves other than
// the variable and the target are read once as constants, which holds because the loop writes only
// those two records.
OneStoreRunner one_store_runner(const LoopPlan* loop, VariableRecord* variable, VariableRecord* locals,
                                const CallFrame* frame, OneStoreLoop* s) {
    using namespace expression_kernels;
    if (loop->count != 1 || loop->steps[0].kind != LOOP_STEP_STORE) return nullptr;
    const ExpressionPlan* plan = loop->steps[0].plan;
    // An untried plan is quickened on first use, and its quick field is read again afterwards
    // because the attempt may settle on QUICK_NONE.
    if (plan->quick == QUICK_UNTRIED) quicken_plan(const_cast<ExpressionPlan*>(plan), locals, frame);
    if (plan->quick == QUICK_NONE) return nullptr;
    const bool real = plan->quick == QUICK_REAL;
    if (!real && plan->result_type != TYPE_INT32) return nullptr;
    VariableRecord* target = local_at(locals, plan->destination);
    // The runners keep the variable and the target in separate locals, which would drift apart if
    // both were one record. They also overwrite the target's type and value in place, so a target
    // with any flag set is declined.
    if (target == variable || target->flags != 0 || scalar_type_key(variable) != TYPE_INT32) return nullptr;
    s->loop = loop;
    s->variable = variable;
    s->target = target;
    // The limit word is reinterpreted as signed: 0xFFFFFFFF is a limit of -1.
    s->limit = static_cast<int32_t>(code_u32(loop->for_instruction, FOR_LIMIT));
    s->reads_target = false;
    const int32_t leaves = plan->shape == SHAPE_PAIR ? 2 : 3;
    for (int32_t i = 0; i < 3; ++i) {
        s->sources[i] = FROM_CONSTANT;
        s->real[i] = 0;
        s->integer[i] = 0;
        // A pair has no third leaf; its slot stays a zero constant, so the runner can still load
        // it harmlessly.
        if (i >= leaves) continue;
        const VariableRecord* v = plan_leaf(plan->leaves[i], locals, frame);
        // The plan's kernel was chosen for the recorded leaf types, so a leaf that now has another
        // type rules the runner out.
        if (scalar_type_key(v) != plan->keys[i]) return nullptr;
        if (v == variable) {
            if (plan->keys[i] != TYPE_INT32) return nullptr;
            s->sources[i] = FROM_VARIABLE;
        } else if (v == target) {
            // From the second pass on the target has the result type, so it must have it on the
            // first pass too. A float target accumulating into a double result is declined, since
            // its type would change after one pass.
            if (plan->keys[i] != plan->result_type) return nullptr;
            s->sources[i] = FROM_TARGET;
            s->reads_target = true;
        } else if (real) {
            s->real[i] = known_as_double(v, plan->keys[i]);
        } else {
            s->integer[i] = known_as_int32(v, plan->keys[i]);
        }
    }
    const int32_t ro = real_slot(plan->op), ri = plan->shape == SHAPE_PAIR ? 0 : real_slot(plan->inner);
    if (real) {
        // The float choices as quicken_plan made them (the kernel says which).
        for (int32_t k = 0; k < 4; ++k)
            if (real_kernels[plan->shape][(ro * 4 + ri) * 4 + k] == plan->kernel)
                return real_store_loops[plan->shape][(ro * 4 + ri) * 4 + k];
        return nullptr;
    }
    const int32_t io = integer_slot(plan->op), ii = plan->shape == SHAPE_PAIR ? 0 : integer_slot(plan->inner);
    // A negative slot means the operator has no integer entry, and an outer slot of 6 or more is a
    // comparison, for which no store runner exists.
    if (io < 0 || io >= 6 || ii < 0) return nullptr;
    return integer_store_loops[plan->shape][io * INTEGER_COUNT + ii];
}

namespace {

// Runs a counted loop whose body is a condition guarding one integer store. The condition is
// called through a pointer and only the store's operator is a template parameter, which keeps the
// table at six instances.
template <uint8_t OP>
const DecodedInstruction* guarded_store_loop(const GuardedStoreLoop& g) {
    VariableRecord* const variable = g.variable;
    VariableRecord* const target = g.target;
    int32_t i = variable->value.int32_value;
    int32_t t = target->value.int32_value;   // (used only where the local is a leaf: a 32-bit integer then)
    // Captures i and t by reference, so each call sees the current pass. Operands 0 to 2 belong to
    // the condition, 3 and 4 to the store.
    auto operand = [&](int32_t k) { return loop_operand(g.sources[k], i, t, g.constants[k]); };
    for (;;) {
        i = static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
        variable->value.int32_value = i;
        if (i > g.limit) return g.loop->exit;
        int32_t truth;
        // A failing condition resumes at the branch step, whereas a failing store below resumes at
        // the store step, because its condition has already been decided.
        if (!g.condition(operand(0), operand(1), operand(2), &truth)) return g.loop->steps[0].record;
        // A condition of 2 skips the store, 3 performs it. After a skipped pass the target record
        // is untouched and signals are still tested.
        if (truth & 1) {   // (true when odd, as condition_value takes a byte or an integer)
            if (!expression_kernels::integer_operation<OP>(operand(3), operand(4), &t))
                return g.loop->steps[1].record;   // (a MOD by 0: the instructions set the flag)
            target->type = TYPE_INT32;
            target->value.int32_value = t;
        }
        if (signals_pending) [[unlikely]]
            return nullptr;
    }
}

template <size_t... I>
constexpr std::array<GuardedStoreRunner, sizeof...(I)> guarded_store_table(std::index_sequence<I...>) {
    return {&guarded_store_loop<expression_kernels::INTEGER_OPERATORS[I]>...};
}
// The first six integer operators (+, -, *, MOD, AND, OR).
constexpr std::array<GuardedStoreRunner, 6> guarded_store_loops = guarded_store_table(std::make_index_sequence<6>());

}  // namespace

// Accepts a branch step followed by a store step, both with integer kernels, and fills g for
// guarded_store_loop. As in one_store_runner, null may leave g partly filled.
GuardedStoreRunner guarded_store_runner(const LoopPlan* loop, VariableRecord* variable, VariableRecord* locals,
                                        const CallFrame* frame, GuardedStoreLoop* g) {
    using namespace expression_kernels;
    if (loop->count != 2 || loop->steps[0].kind != LOOP_STEP_BRANCH || loop->steps[1].kind != LOOP_STEP_STORE)
        return nullptr;
    const ExpressionPlan* condition = loop->steps[0].plan;
    const ExpressionPlan* store = loop->steps[1].plan;
    for (const ExpressionPlan* plan : {condition, store}) {
        if (plan->quick == QUICK_UNTRIED) quicken_plan(const_cast<ExpressionPlan*>(plan), locals, frame);
        if (plan->quick != QUICK_INTEGER) return nullptr;
    }
    const int32_t op = integer_slot(store->op);
    if (store->shape != SHAPE_PAIR || op < 0 || op >= 6 || store->result_type != TYPE_INT32) return nullptr;
    VariableRecord* target = local_at(locals, store->destination);
    if (target == variable || target->flags != 0 || scalar_type_key(variable) != TYPE_INT32) return nullptr;
    g->loop = loop;
    g->variable = variable;
    g->target = target;
    g->limit = static_cast<int32_t>(code_u32(loop->for_instruction, FOR_LIMIT));
    // The cast relies on the loop above having accepted only QUICK_INTEGER plans.
    g->condition = reinterpret_cast<IntegerKernel>(condition->kernel);
    const int32_t condition_leaves = condition->shape == SHAPE_PAIR ? 2 : 3;
    // Five slots cover both plans: k = 0 to 2 are the condition's leaves, k = 3 and 4 are leaves 0
    // and 1 of the store. A pair condition leaves slot 2 as a zero constant.
    for (int32_t k = 0; k < 5; ++k) {
        g->sources[k] = FROM_CONSTANT;
        g->constants[k] = 0;
        const ExpressionPlan* plan = k < 3 ? condition : store;
        const int32_t leaf = k < 3 ? k : k - 3;
        if (k < 3 && leaf >= condition_leaves) continue;
        const VariableRecord* v = plan_leaf(plan->leaves[leaf], locals, frame);
        if (scalar_type_key(v) != plan->keys[leaf]) return nullptr;
        if (v == variable || v == target) {
            // The running target is kept as a 32-bit integer, so it may be a leaf only with that
            // type. A target that is no leaf may start with another type and keeps it until the
            // condition first holds.
            if (plan->keys[leaf] != TYPE_INT32) return nullptr;
            g->sources[k] = v == variable ? FROM_VARIABLE : FROM_TARGET;
        } else {
            g->constants[k] = known_as_int32(v, plan->keys[leaf]);
        }
    }
    return guarded_store_loops[op];
}

namespace {

// Runs a loop without a counter: compare, store, repeat. The target is the only value that
// changes, so the variable operand is passed as 0 and no source selects it.
template <uint8_t CONDITION, uint8_t OP>
const DecodedInstruction* while_store_loop(const WhileStoreLoop& w) {
    using expression_kernels::integer_operation;
    VariableRecord* const target = w.target;
    int32_t t = target->value.int32_value;
    for (;;) {
        int32_t truth;
        // The result of the call is not tested because the operator is a comparison, while the
        // failure to handle is a MOD by 0.
        integer_operation<CONDITION>(loop_operand(w.sources[0], 0, t, w.constants[0]),
                                     loop_operand(w.sources[1], 0, t, w.constants[1]), &truth);
        if (!truth) return w.loop->exit;
        if (!integer_operation<OP>(loop_operand(w.sources[2], 0, t, w.constants[2]),
                                   loop_operand(w.sources[3], 0, t, w.constants[3]), &t))
            return w.loop->steps[1].record;   // (a MOD by 0: the instructions set the flag)
        target->type = TYPE_INT32;
        target->value.int32_value = t;
        if (signals_pending) [[unlikely]]
            return nullptr;
    }
}

template <size_t... I>
constexpr std::array<WhileStoreRunner, sizeof...(I)> while_store_table(std::index_sequence<I...>) {
    using namespace expression_kernels;
    // For I = 14 the condition is operator 6 + 2, the third comparison, and the store uses
    // operator 2, the multiplication.
    return {&while_store_loop<INTEGER_OPERATORS[6 + I / 6], INTEGER_OPERATORS[I % 6]>...};
}
// [comparison * 6 + operator]: the comparisons and the first six integer
// operators (+, -, *, MOD, AND, OR) in expression_kernels' order.
constexpr std::array<WhileStoreRunner, 36> while_store_loops = while_store_table(std::make_index_sequence<36>());

}  // namespace

// Accepts a comparison of two leaves followed by an integer store of two leaves. There is no loop
// variable to check here, unlike in the two counted forms.
WhileStoreRunner while_store_runner(const LoopPlan* loop, VariableRecord* locals, const CallFrame* frame,
                                    WhileStoreLoop* w) {
    using namespace expression_kernels;
    if (loop->count != 2 || loop->steps[0].kind != LOOP_STEP_BRANCH || loop->steps[1].kind != LOOP_STEP_STORE)
        return nullptr;
    const ExpressionPlan* plans[2] = {loop->steps[0].plan, loop->steps[1].plan};
    for (const ExpressionPlan* plan : plans) {
        if (plan->quick == QUICK_UNTRIED) quicken_plan(const_cast<ExpressionPlan*>(plan), locals, frame);
        if (plan->quick != QUICK_INTEGER || plan->shape != SHAPE_PAIR) return nullptr;
    }
    // Subtracting 6 turns slot 7 into comparison 1, and makes both a missing slot and a
    // non-comparison negative, so one test rejects them.
    const int32_t condition = integer_slot(plans[0]->op) - 6, op = integer_slot(plans[1]->op);
    if (condition < 0 || op < 0 || op >= 6 || plans[1]->result_type != TYPE_INT32) return nullptr;
    VariableRecord* target = local_at(locals, plans[1]->destination);
    // The target must already be a 32-bit integer even when no leaf reads it, because the runner
    // loads it unconditionally.
    if (target->flags != 0 || scalar_type_key(target) != TYPE_INT32) return nullptr;
    w->loop = loop;
    w->target = target;
    for (int32_t k = 0; k < 4; ++k) {
        // k / 2 selects the plan and k % 2 its leaf: k = 3 is the second leaf of the store.
        const ExpressionPlan* plan = plans[k / 2];
        const VariableRecord* v = plan_leaf(plan->leaves[k % 2], locals, frame);
        if (scalar_type_key(v) != plan->keys[k % 2]) return nullptr;
        w->sources[k] = v == target ? FROM_TARGET : FROM_CONSTANT;
        // Filled for a target leaf as well; the source code then makes the runner ignore it.
        w->constants[k] = known_as_int32(v, plan->keys[k % 2]);
    }
    return while_store_loops[condition * 6 + op];
}
