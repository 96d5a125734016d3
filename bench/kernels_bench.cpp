// Element kernels and operator dispatch: the double add and multiply kernels
// over large arrays, the expression c = a + b * 2.0 through the dispatch
// (with the temporary of b * 2.0 reused by the addition), and the cost of one
// scalar operation through the dispatch, with each type of constant operand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/binary_kernels.h"
#include "core/vm/binary_operators.h"

namespace {

constexpr int32_t LARGE = 10000000;

void set_bytes(benchmark::State& state, int64_t n, int64_t streams) {
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * streams * static_cast<int64_t>(sizeof(double)));
}

void double_add_kernel(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<double> a(n, 1.5), b(n, 2.5), c(n);
    for (auto _ : state) {
        element_kernel<OPERATOR_ADD, TYPE_DOUBLE>(a.data(), b.data(), c.data(), n, 1, 1);
        benchmark::ClobberMemory();
    }
    set_bytes(state, n, 3);
}
BENCHMARK(double_add_kernel)->Arg(1000)->Arg(LARGE)->Unit(benchmark::kMicrosecond);

// The result overwrites the right operand (a reused temporary).
void double_add_kernel_over_right(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<double> a(n, 1.5), b(n, 2.5);
    for (auto _ : state) {
        element_kernel<OPERATOR_ADD, TYPE_DOUBLE>(a.data(), b.data(), b.data(), n, 1, 1);
        benchmark::ClobberMemory();
    }
    set_bytes(state, n, 3);
}
BENCHMARK(double_add_kernel_over_right)->Arg(1000)->Arg(LARGE)->Unit(benchmark::kMicrosecond);

void double_multiply_scalar_kernel(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<double> b(n, 2.5), c(n);
    const double two = 2.0;
    for (auto _ : state) {
        element_kernel<OPERATOR_MULTIPLY, TYPE_DOUBLE>(b.data(), &two, c.data(), n, 1, 0);
        benchmark::ClobberMemory();
    }
    set_bytes(state, n, 2);
}
BENCHMARK(double_multiply_scalar_kernel)->Arg(1000)->Arg(LARGE)->Unit(benchmark::kMicrosecond);

VariableRecord named_double_array(int32_t n, double value) {
    VariableRecord v{};
    v.type = TYPE_DOUBLE;
    ArrayDescriptor* d = create_array(1, &n, &v, sizeof(double));
    double* p = static_cast<double*>(d->data);
    for (int32_t i = 0; i < n; ++i) p[i] = value;
    return v;
}

// c = a + b * 2.0: a new array for b * 2.0, which the addition reuses.
void expression_through_dispatch(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    VariableRecord a = named_double_array(n, 1.5);
    VariableRecord b = named_double_array(n, 2.5);
    VariableRecord two{};
    two.type = TYPE_DOUBLE;
    two.value.double_value = 2.0;
    for (auto _ : state) {
        VariableRecord* product = apply_binary_operator(&operator_descriptors[OPERATOR_MULTIPLY], &b, &two);
        VariableRecord* sum = apply_binary_operator(&operator_descriptors[OPERATOR_ADD], &a, product);
        benchmark::DoNotOptimize(sum->value.array.descriptor->data);
        release_temporary(sum);
    }
    set_bytes(state, n, 5);
    free_variable_value(&a);
    free_variable_value(&b);
}
BENCHMARK(expression_through_dispatch)->Arg(1000)->Arg(LARGE)->Unit(benchmark::kMicrosecond);

// One scalar operation: a temporary from the pool, one kernel step, released.
void scalar_dispatch(benchmark::State& state) {
    VariableRecord s{}, i{};
    s.type = TYPE_DOUBLE;
    s.value.double_value = 1.0;
    i.type = static_cast<uint8_t>(state.range(0));
    if (i.type == TYPE_INT32) i.value.int32_value = 3;
    else i.value.double_value = 3.0;
    VariableRecord half{};
    half.type = TYPE_DOUBLE;
    half.value.double_value = 0.5;
    for (auto _ : state) {
        VariableRecord* product = apply_binary_operator(&operator_descriptors[OPERATOR_MULTIPLY], &i, &half);
        VariableRecord* sum = apply_binary_operator(&operator_descriptors[OPERATOR_ADD], &s, product);
        benchmark::DoNotOptimize(sum->value.double_value);
        release_temporary(sum);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
// s + i * 0.5 with i a double, and with i a 32-bit integer (one conversion).
BENCHMARK(scalar_dispatch)->Arg(TYPE_DOUBLE)->Arg(TYPE_INT32)->MinTime(0.5);

VariableRecord scalar_of(uint8_t type, double value) {
    VariableRecord v{};
    v.type = type;
    switch (type) {
    case TYPE_BYTE: v.value.byte_value = static_cast<uint8_t>(value); break;
    case TYPE_INT16: v.value.int16_value = static_cast<int16_t>(value); break;
    case TYPE_INT32: v.value.int32_value = static_cast<int32_t>(value); break;
    case TYPE_FLOAT: v.value.float_value = static_cast<float>(value); break;
    default: v.value.double_value = value; break;
    }
    return v;
}

// i * k with a 32-bit integer i and a constant k of the given type (the
// unsuffixed constants 0.5 and 2 are FLOAT and 16-bit): one scalar operation.
void scalar_multiply_by_constant(benchmark::State& state) {
    VariableRecord i = scalar_of(TYPE_INT32, 3);
    const uint8_t type = static_cast<uint8_t>(state.range(0));
    VariableRecord k = scalar_of(type, type == TYPE_INT16 ? 2 : 0.5);
    for (auto _ : state) {
        VariableRecord* product = apply_binary_operator(&operator_descriptors[OPERATOR_MULTIPLY], &i, &k);
        benchmark::DoNotOptimize(product->value.double_value);
        release_temporary(product);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(scalar_multiply_by_constant)->Arg(TYPE_DOUBLE)->Arg(TYPE_FLOAT)->Arg(TYPE_INT16)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
