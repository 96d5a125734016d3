// The matrix product of the two product operators.
//
// Real products run through one cache-blocked driver: B is packed in panels
// of KC rows, A in blocks of MC rows by KC, each block in slivers of MR rows
// and each panel in slivers of NR columns, and a register-tiled micro-kernel
// adds an MR by NR tile of R. Every element of R is summed in storage order
// of k, in double precision, from 0: each tile starts from the partial sums
// already in R. Float operands are widened while they are packed and summed
// into a double scratch result that is rounded to float once at the end.
// The micro-kernel is chosen once by the processor's vector unit (AVX-512,
// AVX2 with fused multiply-add, or plain code the compiler vectorises).
//
// The complex products call the system BLAS (zgemm), which sums every real
// and imaginary part in double precision; complex float operands are widened
// to double complex first and the result rounded to complex float once.
// Operands holding a NaN or an infinity are multiplied column by column.
//
// The 32-bit integer products run column by column: each column of R is a
// set of accumulators, one per row, to which column k of A times B[k, i] is
// added for k in order.
#include "numeric/arrays/matrix_product.h"

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "core/vm/binary_operators.h"
#include "core/vm/executor.h"
#include "include/builtin_api.h"

namespace {

// ---------------------------------------------------------------------------
// Blocked real product
// ---------------------------------------------------------------------------
constexpr int32_t KC = 256;    // k extent of a packed panel
constexpr int32_t MC = 96;     // rows of A per packed block (a multiple of every MR)
constexpr int32_t NC = 2304;   // columns of B per packed panel (a multiple of every NR)

// Adds the product of a packed MR-row sliver of A and a packed NR-column
// sliver of B (kc steps) to the MR by NR tile of c (column stride ldc).
typedef void (*MicroKernel)(int32_t kc, const double* pa, const double* pb, double* c, int64_t ldc);

template <int32_t MR, int32_t NR>
void micro_kernel_plain(int32_t kc, const double* pa, const double* pb, double* c, int64_t ldc) {
    double acc[NR][MR];
    for (int32_t x = 0; x < NR; ++x)
        for (int32_t y = 0; y < MR; ++y) acc[x][y] = c[y + x * ldc];
    for (int32_t k = 0; k < kc; ++k) {
        const double* a = pa + k * MR;
        const double* b = pb + k * NR;
        for (int32_t x = 0; x < NR; ++x)
            for (int32_t y = 0; y < MR; ++y) acc[x][y] += a[y] * b[x];
    }
    for (int32_t x = 0; x < NR; ++x)
        for (int32_t y = 0; y < MR; ++y) c[y + x * ldc] = acc[x][y];
}

__attribute__((target("avx2,fma"))) void micro_kernel_avx2(int32_t kc, const double* pa,
                                                           const double* pb, double* c, int64_t ldc) {
    constexpr int32_t NR = 6;
    __m256d acc[NR][2];
#pragma GCC unroll 6
    for (int32_t x = 0; x < NR; ++x) {
        acc[x][0] = _mm256_loadu_pd(c + x * ldc);
        acc[x][1] = _mm256_loadu_pd(c + x * ldc + 4);
    }
    for (int32_t k = 0; k < kc; ++k) {
        __m256d a0 = _mm256_loadu_pd(pa + k * 8);
        __m256d a1 = _mm256_loadu_pd(pa + k * 8 + 4);
#pragma GCC unroll 6
        for (int32_t x = 0; x < NR; ++x) {
            __m256d b = _mm256_broadcast_sd(pb + k * NR + x);
            acc[x][0] = _mm256_fmadd_pd(a0, b, acc[x][0]);
            acc[x][1] = _mm256_fmadd_pd(a1, b, acc[x][1]);
        }
    }
#pragma GCC unroll 6
    for (int32_t x = 0; x < NR; ++x) {
        _mm256_storeu_pd(c + x * ldc, acc[x][0]);
        _mm256_storeu_pd(c + x * ldc + 4, acc[x][1]);
    }
}

__attribute__((target("avx512f"))) void micro_kernel_avx512(int32_t kc, const double* pa,
                                                            const double* pb, double* c, int64_t ldc) {
    constexpr int32_t NR = 12;
    __m512d acc[NR][2];
#pragma GCC unroll 12
    for (int32_t x = 0; x < NR; ++x) {
        acc[x][0] = _mm512_loadu_pd(c + x * ldc);
        acc[x][1] = _mm512_loadu_pd(c + x * ldc + 8);
    }
    for (int32_t k = 0; k < kc; ++k) {
        __m512d a0 = _mm512_loadu_pd(pa + k * 16);
        __m512d a1 = _mm512_loadu_pd(pa + k * 16 + 8);
#pragma GCC unroll 12
        for (int32_t x = 0; x < NR; ++x) {
            __m512d b = _mm512_set1_pd(pb[k * NR + x]);
            acc[x][0] = _mm512_fmadd_pd(a0, b, acc[x][0]);
            acc[x][1] = _mm512_fmadd_pd(a1, b, acc[x][1]);
        }
    }
#pragma GCC unroll 12
    for (int32_t x = 0; x < NR; ++x) {
        _mm512_storeu_pd(c + x * ldc, acc[x][0]);
        _mm512_storeu_pd(c + x * ldc + 8, acc[x][1]);
    }
}

struct MicroKernelChoice {
    MicroKernel kernel;
    int32_t mr, nr;
};

MicroKernelChoice choose_micro_kernel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return {micro_kernel_avx512, 16, 12};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {micro_kernel_avx2, 8, 6};
    return {micro_kernel_plain<4, 4>, 4, 4};
}

const MicroKernelChoice& micro_kernel() {
    static const MicroKernelChoice choice = choose_micro_kernel();
    return choice;
}

// Packs rows j0 .. j0 + mc - 1, steps k0 .. k0 + kc - 1 of A (column stride
// lda) in slivers of mr rows, zero rows completing the last sliver.
template <typename T>
void pack_a(const T* a, int64_t lda, int32_t j0, int32_t mc, int32_t k0, int32_t kc, int32_t mr,
            double* packed) {
    for (int32_t s = 0; s < mc; s += mr) {
        int32_t rows = std::min(mr, mc - s);
        for (int32_t k = 0; k < kc; ++k) {
            const T* column = a + (k0 + k) * lda + j0 + s;
            double* out = packed + static_cast<int64_t>(s) * kc + static_cast<int64_t>(k) * mr;
            int32_t y = 0;
            for (; y < rows; ++y) out[y] = static_cast<double>(column[y]);
            for (; y < mr; ++y) out[y] = 0.0;
        }
    }
}

// Packs steps k0 .. k0 + kc - 1 of columns i0 .. i0 + nc - 1 of B (column
// stride ldb) in slivers of nr columns, zero columns completing the last.
template <typename T>
void pack_b(const T* b, int64_t ldb, int32_t k0, int32_t kc, int32_t i0, int32_t nc, int32_t nr,
            double* packed) {
    for (int32_t s = 0; s < nc; s += nr) {
        int32_t columns = std::min(nr, nc - s);
        double* out = packed + static_cast<int64_t>(s) * kc;
        for (int32_t x = 0; x < columns; ++x) {
            const T* column = b + (i0 + s + x) * ldb + k0;
            for (int32_t k = 0; k < kc; ++k) out[k * nr + x] = static_cast<double>(column[k]);
        }
        for (int32_t x = columns; x < nr; ++x)
            for (int32_t k = 0; k < kc; ++k) out[k * nr + x] = 0.0;
    }
}

// c (a0 by b1, cleared by the caller) += A B, A and B of element type T.
template <typename T>
void blocked_product(int32_t a0, int32_t n, int32_t b1, const T* a, const T* b, double* c) {
    const MicroKernelChoice& micro = micro_kernel();
    const int32_t mr = micro.mr, nr = micro.nr;
    const int32_t kc_max = std::min(KC, n);
    const int32_t nc_max = std::min(NC, ((b1 + nr - 1) / nr) * nr);
    const int32_t mc_max = std::min(MC, ((a0 + mr - 1) / mr) * mr);
    std::unique_ptr<double[]> packed_b(new double[static_cast<size_t>(kc_max) * nc_max]);
    std::unique_ptr<double[]> packed_a(new double[static_cast<size_t>(kc_max) * mc_max]);
    double edge[16 * 12];
    for (int32_t i0 = 0; i0 < b1; i0 += NC) {
        int32_t nc = std::min(NC, b1 - i0);
        for (int32_t k0 = 0; k0 < n; k0 += KC) {
            int32_t kc = std::min(KC, n - k0);
            pack_b(b, n, k0, kc, i0, nc, nr, packed_b.get());
            for (int32_t j0 = 0; j0 < a0; j0 += MC) {
                int32_t mc = std::min(MC, a0 - j0);
                pack_a(a, a0, j0, mc, k0, kc, mr, packed_a.get());
                for (int32_t x0 = 0; x0 < nc; x0 += nr) {
                    int32_t columns = std::min(nr, nc - x0);
                    const double* pb = packed_b.get() + static_cast<int64_t>(x0) * kc;
                    for (int32_t y0 = 0; y0 < mc; y0 += mr) {
                        int32_t rows = std::min(mr, mc - y0);
                        const double* pa = packed_a.get() + static_cast<int64_t>(y0) * kc;
                        double* tile = c + (j0 + y0) + static_cast<int64_t>(i0 + x0) * a0;
                        if (rows == mr && columns == nr) {
                            micro.kernel(kc, pa, pb, tile, a0);
                            continue;
                        }
                        // A tile at the edge goes through a full-size copy.
                        for (int32_t x = 0; x < nr; ++x)
                            for (int32_t y = 0; y < mr; ++y)
                                edge[y + x * mr] = (x < columns && y < rows) ? tile[y + x * static_cast<int64_t>(a0)] : 0.0;
                        micro.kernel(kc, pa, pb, edge, mr);
                        for (int32_t x = 0; x < columns; ++x)
                            for (int32_t y = 0; y < rows; ++y) tile[y + x * static_cast<int64_t>(a0)] = edge[y + x * mr];
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Column-by-column products (32-bit integers, complex values with a NaN or
// an infinity)
// ---------------------------------------------------------------------------
// How an element type multiplies and sums: the accumulator type, the product
// added for one step, and the stored value.
template <typename T> struct ColumnArithmetic;

template <> struct ColumnArithmetic<int32_t> {
    using Acc = uint32_t;   // wrapping arithmetic
    static Acc zero() { return 0; }
    static void add(Acc& acc, int32_t a, int32_t b) {
        acc += static_cast<uint32_t>(a) * static_cast<uint32_t>(b);
    }
    static int32_t store(Acc acc) { return static_cast<int32_t>(acc); }
};

template <typename C> struct ComplexColumnArithmetic {
    using Acc = ComplexDouble;
    static Acc zero() { return {0.0, 0.0}; }
    static void add(Acc& acc, const C& a, const C& b) {
        double are = a.re, aim = a.im, bre = b.re, bim = b.im;
        acc.re += are * bre - aim * bim;
        acc.im += bre * aim + are * bim;
    }
    static C store(Acc acc) {
        using Part = decltype(C{}.re);
        return C{static_cast<Part>(acc.re), static_cast<Part>(acc.im)};
    }
};
template <> struct ColumnArithmetic<ComplexFloat> : ComplexColumnArithmetic<ComplexFloat> {};
template <> struct ColumnArithmetic<ComplexDouble> : ComplexColumnArithmetic<ComplexDouble> {};

template <typename T>
void column_product(int32_t a0, int32_t n, int32_t b1, const T* a, const T* b, T* r) {
    using Ops = ColumnArithmetic<T>;
    std::unique_ptr<typename Ops::Acc[]> acc(new typename Ops::Acc[static_cast<size_t>(a0)]);
    typename Ops::Acc* sums = acc.get();
    for (int32_t i = 0; i < b1; ++i) {
        for (int32_t j = 0; j < a0; ++j) sums[j] = Ops::zero();
        const T* column_b = b + static_cast<int64_t>(i) * n;
        for (int32_t k = 0; k < n; ++k) {
            const T* column_a = a + static_cast<int64_t>(k) * a0;
            const T factor = column_b[k];
            for (int32_t j = 0; j < a0; ++j) Ops::add(sums[j], column_a[j], factor);
        }
        T* out = r + static_cast<int64_t>(i) * a0;
        for (int32_t j = 0; j < a0; ++j) out[j] = Ops::store(sums[j]);
    }
}

// ---------------------------------------------------------------------------
// Complex products
// ---------------------------------------------------------------------------
template <typename C> bool all_finite(const C* values, int64_t count) {
    for (int64_t e = 0; e < count; ++e)
        if (!std::isfinite(values[e].re) || !std::isfinite(values[e].im)) return false;
    return true;
}

// r (a0 by b1) = a (a0 by n) b (n by b1), double complex, through the BLAS.
void complex_product(int32_t a0, int32_t n, int32_t b1, const ComplexDouble* a, const ComplexDouble* b,
                     ComplexDouble* r) {
    if (n == 0) {
        std::fill(r, r + static_cast<int64_t>(a0) * b1, ComplexDouble{0.0, 0.0});
        return;
    }
    const ComplexDouble one{1.0, 0.0}, zero{0.0, 0.0};
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, a0, b1, n, &one, a, a0, b, n, &zero, r, a0);
}

void complex_product(int32_t a0, int32_t n, int32_t b1, const ComplexFloat* a, const ComplexFloat* b,
                     ComplexFloat* r) {
    auto widen = [](const ComplexFloat* from, int64_t count) {
        std::unique_ptr<ComplexDouble[]> to(new ComplexDouble[static_cast<size_t>(count)]);
        for (int64_t e = 0; e < count; ++e) to[e] = ComplexDouble{from[e].re, from[e].im};
        return to;
    };
    const int64_t count = static_cast<int64_t>(a0) * b1;
    std::unique_ptr<ComplexDouble[]> wa = widen(a, static_cast<int64_t>(a0) * n);
    std::unique_ptr<ComplexDouble[]> wb = widen(b, static_cast<int64_t>(n) * b1);
    std::unique_ptr<ComplexDouble[]> wr(new ComplexDouble[static_cast<size_t>(count)]);
    complex_product(a0, n, b1, wa.get(), wb.get(), wr.get());
    for (int64_t e = 0; e < count; ++e) r[e] = ComplexFloat{static_cast<float>(wr[e].re), static_cast<float>(wr[e].im)};
}

// ---------------------------------------------------------------------------
// The kernel table
// ---------------------------------------------------------------------------
typedef void (*ProductKernel)(int32_t a0, int32_t n, int32_t b1, const void* a, const void* b, void* r);

template <typename T>
void product_kernel(int32_t a0, int32_t n, int32_t b1, const void* a, const void* b, void* r) {
    const T* ta = static_cast<const T*>(a);
    const T* tb = static_cast<const T*>(b);
    T* tr = static_cast<T*>(r);
    if constexpr (std::is_same_v<T, double>) {
        std::fill(tr, tr + static_cast<int64_t>(a0) * b1, 0.0);
        if (n > 0) blocked_product(a0, n, b1, ta, tb, tr);
    } else if constexpr (std::is_same_v<T, float>) {
        std::unique_ptr<double[]> sums(new double[static_cast<size_t>(a0) * b1]());
        if (n > 0) blocked_product(a0, n, b1, ta, tb, sums.get());
        for (int64_t e = 0; e < static_cast<int64_t>(a0) * b1; ++e) tr[e] = static_cast<float>(sums[e]);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        column_product(a0, n, b1, ta, tb, tr);
    } else {
        // The BLAS scales its sums by a complex 1, which turns an infinite
        // part whose partner is NaN into NaN: such operands take the sums
        // element by element.
        if (all_finite(ta, static_cast<int64_t>(a0) * n) && all_finite(tb, static_cast<int64_t>(n) * b1))
            complex_product(a0, n, b1, ta, tb, tr);
        else
            column_product(a0, n, b1, ta, tb, tr);
    }
}

constexpr ProductKernel make_product_kernel(int type) {
    switch (type) {
    case TYPE_INT32: return product_kernel<int32_t>;
    case TYPE_FLOAT: return product_kernel<float>;
    case TYPE_DOUBLE: return product_kernel<double>;
    case TYPE_COMPLEX: return product_kernel<ComplexFloat>;
    case TYPE_DOUBLE_COMPLEX: return product_kernel<ComplexDouble>;
    default: return nullptr;
    }
}
constexpr ProductKernel product_kernels[TYPE_COUNT] = {
    make_product_kernel(0), make_product_kernel(1), make_product_kernel(2),  make_product_kernel(3),
    make_product_kernel(4), make_product_kernel(5), make_product_kernel(6),  make_product_kernel(7),
    make_product_kernel(8), make_product_kernel(9), make_product_kernel(10), make_product_kernel(11),
};

// The refusals of an operand used as numbers.
void check_usable(VariableRecord* v) {
    if ((v->flags & VAR_FILE_ASSOCIATED) || numeric_refusal_codes[v->type] != 0) check_variable_usable(v);
}

}  // namespace

void matrix_product_kernel_int32(int32_t a0, int32_t n, int32_t b1, const int32_t* a, const int32_t* b,
                                 int32_t* r) {
    product_kernel<int32_t>(a0, n, b1, a, b, r);
}
void matrix_product_float(int32_t a0, int32_t n, int32_t b1, const float* a, const float* b, float* r) {
    product_kernel<float>(a0, n, b1, a, b, r);
}
void matrix_product_kernel_double(int32_t a0, int32_t n, int32_t b1, const double* a, const double* b,
                                  double* r) {
    product_kernel<double>(a0, n, b1, a, b, r);
}
void matrix_product_kernel_complex(int32_t a0, int32_t n, int32_t b1, const ComplexFloat* a,
                                   const ComplexFloat* b, ComplexFloat* r) {
    product_kernel<ComplexFloat>(a0, n, b1, a, b, r);
}
void matrix_product_kernel_dcomplex(int32_t a0, int32_t n, int32_t b1, const ComplexDouble* a,
                                    const ComplexDouble* b, ComplexDouble* r) {
    product_kernel<ComplexDouble>(a0, n, b1, a, b, r);
}

VariableRecord* matrix_product(VariableRecord* left, VariableRecord* right, int32_t form) {
    TemporaryGuard guard;
    guard.hold(left);
    guard.hold(right);
    VariableRecord* a = form == 1 ? right : left;
    VariableRecord* b = form == 1 ? left : right;
    require_array(a);
    require_array(b);
    check_usable(a);
    check_usable(b);
    VariableRecord* result = guard.fresh();
    // A string on either side is refused, whatever the operators make of the pair.
    if (a->type == TYPE_STRING || b->type == TYPE_STRING)
        raise_message_var(MC_STRING_REFUSED, a->type == TYPE_STRING ? a : b, MSG_ERROR);
    int32_t type = operator_descriptors[OPERATOR_MULTIPLY].result_types[operator_pair_index(a->type, b->type)];
    if (type == TYPE_BYTE || type == TYPE_INT16) type = TYPE_INT32;
    ProductKernel kernel = type < TYPE_COUNT ? product_kernels[type] : nullptr;
    if (kernel == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "matrix product of this type");

    VariableRecord* ca = a->type == type ? a : guard.hold(convert_to_type(a, type));
    VariableRecord* cb = b->type == type ? b : guard.hold(convert_to_type(b, type));
    const ArrayDescriptor* da = array_of(ca);
    const ArrayDescriptor* db = array_of(cb);
    int32_t a0 = da->dimensions[0], a1 = da->dimension_count >= 2 ? da->dimensions[1] : 1;
    int32_t b0 = db->dimensions[0], b1 = db->dimension_count >= 2 ? db->dimensions[1] : 1;
    if (da->dimension_count == 1 && db->dimension_count == 1) {
        b1 = b0;
        b0 = 1;
    } else if (da->dimension_count == 1) {
        if (b0 != 1) {
            a1 = a0;
            a0 = 1;
        }
    } else if (db->dimension_count == 1) {
        if (a1 == 1) {
            b1 = b0;
            b0 = 1;
        }
    }
    if (b0 != a1)
        raise_message(MC_MATRIX_SHAPES, MSG_ERROR, variable_display_name(a), variable_display_name(b));
    result->type = static_cast<uint8_t>(type);
    int32_t dims[2] = {a0, b1};
    ArrayDescriptor* dr = create_array(2, dims, result, type_element_sizes[type]);
    try {
        kernel(a0, a1, b1, da->data, db->data, dr->data);
    } catch (std::bad_alloc&) {
        raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, "matrix product");
    }
    return guard.keep(result);
}
