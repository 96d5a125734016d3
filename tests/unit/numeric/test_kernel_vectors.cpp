// Kernel vectors and matrices: index ranges, views over array data, release
// of their scratch blocks, the kernel error, and the validation of
// hand-built index data.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "numeric/kernels/index_validation.h"
#include "numeric/kernels/kernel_vectors.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::Balance;
using engine_test::scoped_unwind_code;

// Bounds are inclusive, so 3..3 holds one element. data() points at the element of index lo, which
// puts the spare slot at data()[-1], and length() leaves that slot out of its count.
TEST(KernelVectors, VectorOfOneIndexHasTwoSlots) {
    Balance balance;
    KernelVector<double> v = kernel_vector<double>(3, 3);
    v[2] = 1.5;   // the spare slot before lo
    v[3] = 2.5;
    EXPECT_EQ(v.data()[-1], 1.5);
    EXPECT_EQ(v.data()[0], 2.5);
    EXPECT_EQ(v.length(), 1);
    kernel_vector_release(v);
}

TEST(KernelVectors, MatrixRowsAndColumnsFromTheirBounds) {
    Balance balance;
    KernelMatrix<float> m = kernel_matrix<float>(1, 3, 0, 1);
    for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 0; c <= 1; ++c) m(r, c) = static_cast<float>(10 * r + c);
    EXPECT_EQ(m.row(2)[1], 21.0f);
    // Rows lie one after another without a gap: element (3, 1) sits (3 - 1) * 2 + 1 = 5 places
    // from base and holds 10 * 3 + 1 = 31.
    EXPECT_EQ(m.base[5], 31.0f);
    kernel_matrix_release(m);
}

TEST(KernelVectors, ViewRowsRunAlongTheFirstDimension) {
    // A 3-by-2 array (first dimension 3): row 1 is elements 0..2, row 2 is 3..5.
    std::vector<double> data{0, 1, 2, 3, 4, 5};
    // The column bounds set the stride between rows: m(r, c) is data[(r - 1) * 3 + c - 1], so m(2,
    // 1) is data[3].
    KernelMatrix<double> m = kernel_matrix_view(data.data(), 1, 2, 1, 3);
    EXPECT_EQ(m(1, 1), 0);
    EXPECT_EQ(m(1, 3), 2);
    EXPECT_EQ(m(2, 1), 3);
    EXPECT_EQ(m(2, 3), 5);
    kernel_matrix_release(m);   // a view owns nothing
    EXPECT_EQ(data[5], 5);
}

TEST(KernelVectors, KernelErrorUnwindsAndHeldBlocksGoBack) {
    Balance balance;
    // The error is raised with both blocks still allocated and no release call on the way out, so
    // the balance depends on the holds giving them back.
    EXPECT_EQ(scoped_unwind_code([] {
                  KernelVector<float> v = kernel_vector<float>(1, 100);
                  KernelVectorHold<float> hold{v};
                  KernelMatrix<double> m = kernel_matrix<double>(1, 10, 1, 10);
                  KernelMatrixHold<double> hold_m{m};
                  kernel_error("singular matrix");
              }),
              MC_KERNEL_ERROR);
}

TEST(IndexValidation, RangesAndMonotoneRuns) {
    // Results are zero-based positions, or -1 when nothing is found. Equal neighbours such as 3, 3
    // are no decrease; in 1, 4, 2 the position reported is that of the smaller value, 2.
    const std::vector<int32_t> good{1, 3, 3, 7};
    EXPECT_EQ(first_index_outside(good.data(), 4, 1, 7), -1);
    EXPECT_EQ(first_index_outside(good.data(), 4, 1, 6), 3);
    EXPECT_EQ(first_index_outside(good.data(), 4, 2, 7), 0);
    EXPECT_EQ(first_index_decrease(good.data(), 4), -1);
    const std::vector<int32_t> bad{1, 4, 2};
    EXPECT_EQ(first_index_decrease(bad.data(), 3), 2);
    Balance balance;
    EXPECT_EQ(scoped_unwind_code([&] { check_indices_monotone(bad.data(), 3, "row starts"); }),
              MC_KERNEL_ERROR);
    EXPECT_EQ(scoped_unwind_code([&] { check_indices_within(good.data(), 4, 1, 5, "columns"); }),
              MC_KERNEL_ERROR);
    EXPECT_EQ(scoped_unwind_code([&] { check_indices_within(good.data(), 4, 1, 7, "columns"); }), 0);
}

}  // namespace
