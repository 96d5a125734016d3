// Typed runners of the decoded form's pairs outside loops.
#include "core/vm/pair_kernels.h"

#include <array>
#include <cmath>
#include <type_traits>
#include <utility>

#include "core/runtime/frame_chain.h"
#include "core/vm/expression_kernels.h"
#include "core/vm/value_instructions.h"

namespace {

// Which leaves are constants.
enum PairPattern : int32_t { BOTH_VARIABLE, RIGHT_CONSTANT, LEFT_CONSTANT, PATTERNS };

// Relies on the type keys rising from byte through the integers and float to double, so that the
// larger key is the type the operands meet in.
constexpr uint32_t larger_type(uint32_t a, uint32_t b) { return a > b ? a : b; }

// The type two operands of the type keys meet in: int32_t for integers.
template <uint32_t LEFT, uint32_t RIGHT>
using Meeting = std::conditional_t<larger_type(LEFT, RIGHT) == TYPE_DOUBLE, double,
                                   std::conditional_t<larger_type(LEFT, RIGHT) == TYPE_FLOAT, float, int32_t>>;

// A plain scalar of type KEY as a value of type T (as plain_scalar_as_int32,
// _float and _double convert it).
template <typename T, uint32_t KEY> [[gnu::always_inline]] inline T operand_as(const VariableRecord* v) {
    // The value's member is picked by KEY alone, so the record's type must have been checked
    // first, as pair_operand does.
    if constexpr (KEY == TYPE_BYTE) return static_cast<T>(v->value.byte_value);
    else if constexpr (KEY == TYPE_INT16) return static_cast<T>(v->value.int16_value);
    else if constexpr (KEY == TYPE_INT32) return static_cast<T>(v->value.int32_value);
    else if constexpr (KEY == TYPE_FLOAT) return static_cast<T>(v->value.float_value);
    else return static_cast<T>(v->value.double_value);
}

// The record of a leaf that is not a constant.
[[gnu::always_inline]] inline const VariableRecord* variable_leaf(const ExpressionLeaf& leaf, VariableRecord* locals,
                                                                  const CallFrame* frame) {
    // The offset of a local counts bytes from the start of the locals; that of a parameter is an
    // index into the frame's parameter pointers.
    if (leaf.kind == LEAF_LOCAL) [[likely]]
        return reinterpret_cast<const VariableRecord*>(reinterpret_cast<const uint8_t*>(locals) + leaf.offset);
    return frame->parameters[leaf.offset];
}

// Leaf i's value in the meeting type T: false when it is not of type KEY.
template <typename T, uint32_t KEY, bool CONSTANT>
[[gnu::always_inline]] inline bool pair_operand(const ExpressionPlan* plan, int32_t i, VariableRecord* locals,
                                                const CallFrame* frame, T* x) {
    if constexpr (CONSTANT) {
        // choose_pair_runner has already converted the constant, so there is no type left to
        // check.
        if constexpr (std::is_same_v<T, int32_t>) *x = plan->integer_constants[i];
        else *x = static_cast<T>(plan->real_constants[i]);
        return true;
    } else {
        const VariableRecord* v = variable_leaf(plan->leaves[i], locals, frame);
        // Checked on every run, since an assignment may have given the variable another type since
        // the runner was chosen.
        if (scalar_type_key(v) != KEY) return false;
        *x = operand_as<T, KEY>(v);
        return true;
    }
}

template <uint8_t OP, uint32_t LEFT, uint32_t RIGHT, int32_t PATTERN>
bool run_pair(const ExpressionPlan* plan, VariableRecord* locals, const CallFrame* frame, VariableRecord* value) {
    using T = Meeting<LEFT, RIGHT>;
    constexpr bool integer = std::is_same_v<T, int32_t>;
    T a, b;
    // Both operands are copied out before value is written, so a false return here leaves it
    // untouched.
    if (!pair_operand<T, LEFT, PATTERN == LEFT_CONSTANT>(plan, 0, locals, frame, &a) ||
        !pair_operand<T, RIGHT, PATTERN == RIGHT_CONSTANT>(plan, 1, locals, frame, &b))
        return false;
    if constexpr (expression_kernels::is_comparison(OP)) {
        set_number(value, static_cast<uint8_t>(compare_values<OP>(a, b) ? 1 : 0));
    } else if constexpr (integer) {
        int32_t r;
        if constexpr (OP == OP_DIVIDE) return false;   // (never chosen)
        else if (!expression_kernels::integer_operation<OP>(a, b, &r)) return false;
        // Integers are worked in 32 bits and then cut to the larger operand type: bytes 200 + 100
        // give 300, stored as 44, and 16-bit 30000 + 10000 give 40000, stored as -25536.
        constexpr uint32_t type = larger_type(LEFT, RIGHT);
        if constexpr (type == TYPE_INT32) set_number(value, r);
        else if constexpr (type == TYPE_INT16) set_number(value, static_cast<int16_t>(static_cast<uint16_t>(r)));
        else set_number(value, static_cast<uint8_t>(r));
    } else {
        T r;
        // A real divisor of 0 does not decline: fmod gives a NaN. The result takes the sign of the
        // dividend, so -7.5 MOD 2 is -1.5.
        if constexpr (OP == OP_MODULO) r = std::fmod(a, b);
        else if constexpr (OP == OP_AND) r = a != 0 ? b : T(0);
        else if constexpr (OP == OP_OR) r = (a < 0 || a > 0) ? a : b;   // (NaN OR x is x)
        else r = expression_kernels::real_operation<OP, T>(a, b);
        set_number(value, r);
    }
    return true;
}

// [operator slot][left key - 1][right key - 1][pattern], the operators in
// expression_kernels' integer order and then OP_DIVIDE.
constexpr uint8_t PAIR_OPERATORS[] = {OP_ADD, OP_SUBTRACT, OP_MULTIPLY, OP_MODULO, OP_AND, OP_OR, OP_EQ,
                                      OP_NE,  OP_LE,       OP_LT,       OP_GE,     OP_GT,  OP_DIVIDE};
// Must equal the number of entries in PAIR_OPERATORS, for it bounds the search in
// choose_pair_runner and sizes the table.
constexpr int32_t PAIR_OPERATOR_COUNT = 13;
constexpr int32_t NUMERIC_TYPES = 5;
// 5 * 5 * 3 = 75 runners for one operator, 975 in the whole table.
constexpr int32_t PER_OPERATOR = NUMERIC_TYPES * NUMERIC_TYPES * PATTERNS;

template <size_t... I>
constexpr std::array<PairRunner, sizeof...(I)> runner_table(std::index_sequence<I...>) {
    // Takes the index apart in the reverse of how choose_pair_runner builds it. Index 100 gives
    // operator 100 / 75 = 1 (OP_SUBTRACT), left key 6 % 5 + 1 = 2, right key 33 % 5 + 1 = 4 and
    // pattern 100 % 3 = 1 (RIGHT_CONSTANT). Both places must change together.
    return {&run_pair<PAIR_OPERATORS[I / PER_OPERATOR], (I / (NUMERIC_TYPES * PATTERNS)) % NUMERIC_TYPES + 1,
                      (I / PATTERNS) % NUMERIC_TYPES + 1, static_cast<int32_t>(I % PATTERNS)>...};
}
constexpr auto runners = runner_table(std::make_index_sequence<PAIR_OPERATOR_COUNT * PER_OPERATOR>());

}  // namespace

PairRunner choose_pair_runner(ExpressionPlan* plan, uint32_t left, uint32_t right,
                              const VariableRecord* constants[2]) {
    // Stays -1 for an operator outside the list, which is then declined.
    int32_t slot = -1;
    for (int32_t i = 0; i < PAIR_OPERATOR_COUNT; ++i)
        if (PAIR_OPERATORS[i] == plan->op) slot = i;
    const uint32_t type = larger_type(left, right);
    // The key range is checked before the table index is formed, as a key outside it would select
    // a wrong entry or run past the end. The plan is not written to until these tests have passed.
    if (slot < 0 || left < TYPE_BYTE || left > TYPE_DOUBLE || right < TYPE_BYTE || right > TYPE_DOUBLE ||
        (plan->op == OP_DIVIDE && type <= TYPE_INT32) || (constants[0] != nullptr && constants[1] != nullptr))
        return nullptr;
    for (int32_t i = 0; i < 2; ++i) {
        const VariableRecord* c = constants[i];
        if (c == nullptr) continue;
        // The integer copy is read only by runners that meet in int32_t, so 0 is stored for the
        // others.
        plan->integer_constants[i] = type <= TYPE_INT32 ? plain_scalar_as_int32(c) : 0;
        // A constant meeting in float is rounded to float first and then widened: 16777217 is
        // stored as 16777216.0. Narrowing it again in pair_operand loses nothing more.
        plan->real_constants[i] = type == TYPE_FLOAT ? plain_scalar_as_float(c) : plain_scalar_as_double(c);
    }
    const int32_t pattern = constants[1] != nullptr ? RIGHT_CONSTANT : constants[0] != nullptr ? LEFT_CONSTANT
                                                                                            : BOTH_VARIABLE;
    // Subtraction with left key 2, right key 4 and a constant on the right gives 75 + (1 * 5 + 3)
    // * 3 + 1 = 100.
    return runners[static_cast<size_t>(slot * PER_OPERATOR +
                                       ((static_cast<int32_t>(left) - 1) * NUMERIC_TYPES +
                                        static_cast<int32_t>(right) - 1) * PATTERNS + pattern)];
}
