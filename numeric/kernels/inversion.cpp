// Matrix inversion by Gauss-Jordan elimination, blocked so that most of the
// work is matrix products of the BLAS.
#include "numeric/kernels/inversion.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "include/builtin_api.h"
#include "include/message_codes.h"
#include "include/builtin_api.h"

// Inverts a square row-major matrix in its own storage. The builtin validates the argument,
// obtains a temporary it may overwrite, and passes it with scratch arrays to a template
// elimination that serves real and complex types through small arithmetic helpers. Each step
// searches one row for the largest pivot and interchanges columns; the permutation is recorded and
// undone as row interchanges at the end. Large matrices are worked in panels, with the remaining
// rows updated by BLAS products. Nonzero pivots below this threshold are still used but change the
// returned status.
const double inversion_small_pivot = 1.0e-14;

// ---------------------------------------------------------------------------
// Complex operations
// ---------------------------------------------------------------------------
namespace {

template <typename C> C subtract_of(C a, C b) { return C{a.re - b.re, a.im - b.im}; }
template <typename C> C negate_of(C a) { return C{-a.re, -a.im}; }
template <typename C> C multiply_of(C a, C b) {
    return C{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
// Smith's method.
template <typename C> C reciprocal_of(C a) {
    using R = decltype(a.re);
    // Dividing by the larger part keeps the ratio t within -1..1 and avoids squaring the parts,
    // which could overflow or underflow. For 3 + 4i the second branch runs: t = 0.75, d = 6.25,
    // and the result is 0.12 - 0.16i.
    if (std::fabs(a.re) >= std::fabs(a.im)) {
        const R t = a.im / a.re;
        const R d = a.re + a.im * t;
        return C{R(1) / d, -t / d};
    }
    const R t = a.re / a.im;
    const R d = a.im + a.re * t;
    return C{t / d, R(-1) / d};
}
template <typename C> auto modulus_of(C a) -> decltype(a.re) {
    using R = decltype(a.re);
    // The zero cases also keep 0 / 0 out of the quotient below.
    if (a.re == 0) return std::fabs(a.im);
    if (a.im == 0) return std::fabs(a.re);
    R m = std::fabs(a.re), s = std::fabs(a.im);
    // With the larger part factored out, q is at most 1 and its square can't overflow. For 3 and
    // 4: m = 4, q = 0.75 and the result is 4 * 1.25 = 5.
    if (s > m) std::swap(m, s);
    const R q = s / m;
    return static_cast<R>(m * std::sqrt(R(1) + q * q));
}

}  // namespace

ComplexFloat complex_subtract(ComplexFloat a, ComplexFloat b) { return subtract_of(a, b); }
ComplexFloat complex_negate(ComplexFloat a) { return negate_of(a); }
ComplexFloat complex_multiply(ComplexFloat a, ComplexFloat b) { return multiply_of(a, b); }
ComplexFloat complex_reciprocal(ComplexFloat a) { return reciprocal_of(a); }
float complex_modulus(ComplexFloat a) { return modulus_of(a); }
ComplexDouble complex_subtract(ComplexDouble a, ComplexDouble b) { return subtract_of(a, b); }
ComplexDouble complex_negate(ComplexDouble a) { return negate_of(a); }
ComplexDouble complex_multiply(ComplexDouble a, ComplexDouble b) { return multiply_of(a, b); }
ComplexDouble complex_reciprocal(ComplexDouble a) { return reciprocal_of(a); }
double complex_modulus(ComplexDouble a) { return modulus_of(a); }

// ---------------------------------------------------------------------------
// Elimination
// ---------------------------------------------------------------------------
namespace {

// Element arithmetic of the real and complex members.
template <typename T> struct Field {
    // Returned as double for every element type, so that one pivot threshold serves them all.
    static double magnitude(T x) { return std::fabs(x); }
    static bool is_zero(T x) { return x == 0; }
    static T reciprocal(T x) { return T(1) / x; }
    static T multiply(T a, T b) { return a * b; }
    static T negate(T a) { return -a; }
};
template <> struct Field<ComplexFloat> {
    static double magnitude(ComplexFloat x) { return complex_modulus(x); }
    static bool is_zero(ComplexFloat x) { return complex_modulus(x) == 0; }
    static ComplexFloat reciprocal(ComplexFloat x) { return complex_reciprocal(x); }
    static ComplexFloat multiply(ComplexFloat a, ComplexFloat b) { return complex_multiply(a, b); }
    static ComplexFloat negate(ComplexFloat a) { return complex_negate(a); }
};
template <> struct Field<ComplexDouble> {
    static double magnitude(ComplexDouble x) { return complex_modulus(x); }
    static bool is_zero(ComplexDouble x) { return complex_modulus(x) == 0; }
    static ComplexDouble reciprocal(ComplexDouble x) { return complex_reciprocal(x); }
    static ComplexDouble multiply(ComplexDouble a, ComplexDouble b) { return complex_multiply(a, b); }
    static ComplexDouble negate(ComplexDouble a) { return complex_negate(a); }
};

#pragma GCC push_options
#pragma GCC optimize("tree-vectorize", "vect-cost-model=cheap")

// The rank-one update of rows k0 .. k1 - 1 except j: row k -= r[k] x q,
// column j excluded.
template <typename T> void eliminate(T* a, const T* r, const T* q, int32_t n, int32_t j, int32_t k0, int32_t k1) {
    // Row j is the pivot row; it has already been scaled and must stay as it is while the others
    // are reduced by it.
    for (int32_t k = k0; k < k1; ++k) {
        if (k == j) continue;
        T* row = a + static_cast<int64_t>(k) * n;
        const T f = r[k];
        // Column j already holds its final value for this step, so it is left out. Two loops do
        // this without a test inside, which leaves them easy to vectorise.
        for (int32_t l = 0; l < j; ++l) row[l] -= f * q[l];
        for (int32_t l = j + 1; l < n; ++l) row[l] -= f * q[l];
    }
}
template <typename C> void eliminate_complex(C* a, const C* r, const C* q, int32_t n, int32_t j, int32_t k0, int32_t k1) {
    for (int32_t k = k0; k < k1; ++k) {
        if (k == j) continue;
        C* row = a + static_cast<int64_t>(k) * n;
        for (int32_t l = 0; l < n; ++l)
            if (l != j) row[l] = complex_subtract(row[l], complex_multiply(r[k], q[l]));
    }
}
// Ordinary overloads win over the template above for complex elements, whose arithmetic goes
// through named functions instead of operators.
void eliminate(ComplexFloat* a, const ComplexFloat* r, const ComplexFloat* q, int32_t n, int32_t j, int32_t k0,
               int32_t k1) {
    eliminate_complex(a, r, q, n, j, k0, k1);
}
void eliminate(ComplexDouble* a, const ComplexDouble* r, const ComplexDouble* q, int32_t n, int32_t j, int32_t k0,
               int32_t k1) {
    eliminate_complex(a, r, q, n, j, k0, k1);
}

#pragma GCC pop_options

// c (rows x columns, row stride ldc) = alpha a b + beta c, with a rows x
// depth and b depth x columns (row strides lda, ldb), through the BLAS.
void product_into(int32_t rows, int32_t columns, int32_t depth, float alpha, const float* a, int32_t lda,
                  const float* b, int32_t ldb, float beta, float* c, int32_t ldc) {
    // The matrices are row-major, so each stride is the distance between rows and may exceed the
    // width of the block being multiplied.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, depth, alpha, a, lda, b, ldb, beta, c, ldc);
}
void product_into(int32_t rows, int32_t columns, int32_t depth, double alpha, const double* a, int32_t lda,
                  const double* b, int32_t ldb, double beta, double* c, int32_t ldc) {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, depth, alpha, a, lda, b, ldb, beta, c, ldc);
}
void product_into(int32_t rows, int32_t columns, int32_t depth, ComplexFloat alpha, const ComplexFloat* a,
                  int32_t lda, const ComplexFloat* b, int32_t ldb, ComplexFloat beta, ComplexFloat* c, int32_t ldc) {
    // The complex BLAS routines take their scalars by address.
    cblas_cgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, depth, &alpha, a, lda, b, ldb, &beta, c,
                ldc);
}
void product_into(int32_t rows, int32_t columns, int32_t depth, ComplexDouble alpha, const ComplexDouble* a,
                  int32_t lda, const ComplexDouble* b, int32_t ldb, ComplexDouble beta, ComplexDouble* c,
                  int32_t ldc) {
    cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, depth, &alpha, a, lda, b, ldb, &beta, c,
                ldc);
}

// Builds a constant in the element type; a complex one gets a zero imaginary part.
template <typename T> T scalar_of(double x) {
    if constexpr (std::is_arithmetic_v<T>)
        return static_cast<T>(x);
    else
        return T{static_cast<decltype(T{}.re)>(x), 0};
}

// Pivot steps are taken in blocks of PANEL rows. A step changes every row
// the same way given the pivot row, so the rows of the block (the panel) go
// through the steps one by one exactly as the unblocked elimination does,
// while the other rows wait: at the end of the block (or at a zero pivot,
// after the steps done so far) they get the block's column interchanges and
// then all of its steps at once, with X their columns of the pivots:
//     other rows, other columns   -= X N_JK
//     other rows, pivot columns    = -X N_JJ
// where N_JJ and N_JK are the panel's pivot and other columns after the
// steps (the inverse of the pivot block, and it times the rest of the rows).
constexpr int32_t PANEL = 64;

template <typename T> int32_t gauss_jordan(T* a, T* r, T* q, int32_t* p, int32_t n, T* x) {
    using F = Field<T>;
    // The index is widened before the multiplication, since i * n can exceed 32 bits.
    auto at = [&](int32_t i, int32_t k) -> T& { return a[static_cast<int64_t>(i) * n + k]; };
    const T minus_one = scalar_of<T>(-1), one = scalar_of<T>(1), zero = scalar_of<T>(0);
    // p starts as the identity and afterwards records which original column stands at each place.
    for (int32_t i = 0; i < n; ++i) p[i] = i;
    int32_t status = INVERSION_DONE;
    // Without a panel buffer the whole matrix is one panel.
    const int32_t panel = x != nullptr ? PANEL : n;
    int32_t exchanged[PANEL];
    for (int32_t j0 = 0; j0 < n; j0 += panel) {
        const int32_t j1 = std::min(n, j0 + panel);
        // Counts the steps completed in this panel. A zero pivot can end the panel early, and the
        // update of the other rows must then cover just those steps.
        int32_t done = 0;
        bool singular = false;
        for (int32_t j = j0; j < j1; ++j) {
            T u = at(j, j);
            int32_t v = j;
            double mu = F::magnitude(u);
            // The search runs along row j, not down column j. It needs only a panel row, which is
            // up to date, and so the rows outside the panel can wait. Columns before j already
            // hold pivots and are not candidates; on a tie the leftmost stays.
            for (int32_t k = j + 1; k < n; ++k) {
                const double mk = F::magnitude(at(j, k));
                if (mk > mu) {
                    u = at(j, k);
                    mu = mk;
                    v = k;
                }
            }
            // An exactly zero pivot means the rest of the row is zero and the matrix is singular.
            // A tiny nonzero one is used, and the status reports it.
            if (mu < inversion_small_pivot) {
                if (F::is_zero(u)) {
                    singular = true;
                    break;
                }
                status = INVERSION_SMALL_PIVOT;
            }
            const T z = F::reciprocal(u);
            // One pass interchanges columns j and v within the panel, saves the old pivot column
            // in r, and puts -r * z in column j. r must be saved before its column is overwritten,
            // because the elimination below uses it as the row multipliers.
            for (int32_t i = j0; i < j1; ++i) {
                r[i] = at(i, v);
                at(i, v) = at(i, j);
                at(i, j) = F::multiply(F::negate(r[i]), z);
            }
            // Scales the pivot row and keeps a copy in q. This must follow the column interchange,
            // so that the row is scaled in its new column order.
            for (int32_t l = 0; l < n; ++l) {
                q[l] = F::multiply(at(j, l), z);
                at(j, l) = q[l];
            }
            // The loops above left other values on the diagonal; the inverse has the reciprocal of
            // the pivot there.
            at(j, j) = z;
            std::swap(p[j], p[v]);
            eliminate(a, r, q, n, j, j0, j1);
            // Recorded only when a panel buffer exists. Without one the panel may be longer than
            // this array, and there are no waiting rows to replay the interchanges on.
            if (x != nullptr) exchanged[done] = v;
            ++done;
        }
        if (x != nullptr && done > 0 && n > j1 - j0) {
            // The other rows: [0, j0) and [j1, n); the pivot columns [j0, j0 + done).
            const int32_t row_ranges[2][2] = {{0, j0}, {j1, n}};
            // The columns left and right of the finished pivots. The pivot columns are handled
            // apart because they are replaced, not reduced.
            const int32_t column_ranges[2][2] = {{0, j0}, {j0 + done, n}};
            for (const auto& rows : row_ranges)
                for (int32_t i = rows[0]; i < rows[1]; ++i) {
                    T* row = &at(i, 0);
                    // The interchanges are replayed in the order they were made; they can overlap,
                    // so another order could give a different arrangement.
                    for (int32_t s = 0; s < done; ++s) std::swap(row[j0 + s], row[exchanged[s]]);
                    // X is packed without the panel's rows, so rows below the panel move up by its
                    // height. With n = 200 and the panel 64..127, row 130 goes to row 66 of X. Its
                    // width is done, not PANEL.
                    T* xi = x + static_cast<int64_t>(i < j0 ? i : i - (j1 - j0)) * done;
                    // The pivot columns are copied because the products read them after, or while,
                    // the matrix itself is overwritten.
                    for (int32_t s = 0; s < done; ++s) xi[s] = row[j0 + s];
                }
            // The rows above and below the panel are separate blocks of memory and so take
            // separate products.
            for (const auto& rows : row_ranges) {
                if (rows[1] <= rows[0]) continue;
                const T* xr = x + static_cast<int64_t>(rows[0] < j0 ? rows[0] : rows[0] - (j1 - j0)) * done;
                for (const auto& columns : column_ranges)
                    if (columns[1] > columns[0])
                        product_into(rows[1] - rows[0], columns[1] - columns[0], done, minus_one, xr, done,
                                     &at(j0, columns[0]), n, one, &at(rows[0], columns[0]), n);
                // A beta of zero makes the product replace the old pivot columns, which now live
                // in X alone.
                product_into(rows[1] - rows[0], done, done, minus_one, xr, done, &at(j0, j0), n, zero,
                             &at(rows[0], j0), n);
            }
        }
        // Checked after the waiting rows have caught up. On this return the matrix is partly
        // eliminated and its rows are not yet put back in order.
        if (singular) return INVERSION_SINGULAR;
    }
    // Column interchanges of a matrix become row interchanges of its inverse. For the rows (0, 2)
    // and (4, 0) the elimination ends with (0.5, 0) and (0, 0.25) and p = {1, 0}; swapping the
    // rows gives the inverse (0, 0.25) and (0.5, 0).
    for (int32_t j = 0; j < n; ++j) {
        // Each swap puts row g in its final place and sets p[g] = g, so the loop ends after at
        // most n - 1 swaps in total.
        while (p[j] != j) {
            const int32_t g = p[j];
            T* row_j = a + static_cast<int64_t>(j) * n;
            T* row_g = a + static_cast<int64_t>(g) * n;
            for (int32_t l = 0; l < n; ++l) std::swap(row_j[l], row_g[l]);
            std::swap(p[j], p[g]);
        }
    }
    return status;
}

// The blocked elimination with a panel buffer of n x PANEL elements; without
// the memory for one, the unblocked elimination.
template <typename T> int32_t gauss_jordan(T* a, T* r, T* q, int32_t* p, int32_t n) {
    std::unique_ptr<T[]> x;
    // A matrix that fits in one panel has no waiting rows and needs no buffer. If the allocation
    // fails, x stays null and the same code runs with a single panel, slower but needing no
    // further memory.
    if (n > PANEL) {
        try {
            x.reset(new T[static_cast<size_t>(n) * PANEL]);
        } catch (std::bad_alloc&) {
        }
    }
    return gauss_jordan(a, r, q, p, n, x.get());
}

}  // namespace

int32_t invert_gauss_jordan(float* a, float* r, float* q, int32_t* p, int32_t n) {
    return gauss_jordan(a, r, q, p, n);
}
int32_t invert_gauss_jordan(double* a, double* r, double* q, int32_t* p, int32_t n) {
    return gauss_jordan(a, r, q, p, n);
}
int32_t invert_gauss_jordan(ComplexFloat* a, ComplexFloat* r, ComplexFloat* q, int32_t* p, int32_t n) {
    return gauss_jordan(a, r, q, p, n);
}
int32_t invert_gauss_jordan(ComplexDouble* a, ComplexDouble* r, ComplexDouble* q, int32_t* p, int32_t n) {
    return gauss_jordan(a, r, q, p, n);
}

// ---------------------------------------------------------------------------
// The builtin entry
// ---------------------------------------------------------------------------
namespace {

template <typename T> int32_t invert_data(void* data, int32_t n) {
    VariableRecord* work = nullptr;
    // Room for r and q with n elements each and for p with n 32-bit integers, computed in 64 bits
    // because the scratch request takes a 32-bit size. For double complex and n = 1000 this is
    // 36000 bytes.
    const int64_t bytes = 2 * static_cast<int64_t>(n) * sizeof(T) + static_cast<int64_t>(n) * 4;
    if (bytes > INT32_MAX) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "inversion work space");
    auto* block = static_cast<unsigned char*>(scratch_array(&work, static_cast<int32_t>(bytes), 1));
    ScopeGuard release([&] { release_temporary(work); });
    // The elements come first and the integers last, so that p begins at an offset that suits its
    // smaller alignment.
    T* r = reinterpret_cast<T*>(block);
    T* q = r + n;
    int32_t* p = reinterpret_cast<int32_t*>(q + n);
    return invert_gauss_jordan(static_cast<T*>(data), r, q, p, n);
}

}  // namespace

VariableRecord* invert_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t precision_given = 0, precision = 0;
    const int32_t count = process_kernel_keywords(argc, argv, keywords, positional, &precision_given, &precision);
    VariableRecord* matrix = positional[0];
    require_array(matrix);
    require_numbers(matrix);
    const ArrayDescriptor* d = matrix->value.array.descriptor;
    int32_t n = 0;
    // A vector of one element counts as a 1 x 1 matrix.
    if (d->dimension_count == 1 && d->element_count == 1)
        n = 1;
    else if (d->dimension_count == 2 && d->dimensions[0] == d->dimensions[1])
        n = d->dimensions[0];
    else
        raise_error_var(MC_NOT_SQUARE, matrix, MSG_ERROR);
    static const uint8_t allowed[TYPE_COUNT] = {0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0};
    const int32_t type = result_type(allowed, precision_given, precision, 0, 0, 1, &matrix);
    VariableRecord* value = matrix;
    if (matrix->type != type) value = convert_to_type(matrix, type);
    // The inversion overwrites its input, so a variable of the caller is copied first. A
    // temporary, whether passed in or made by the conversion, is used directly.
    if (!is_temporary(value)) {
        VariableRecord* copy = new_temporary();
        copy_variable(value, copy);
        value = copy;
    }
    // On an error, releases just what was created here; the argument itself is left to the caller.
    ScopeGuard release([&] {
        if (value != matrix) release_temporary(value);
    });
    void* data = value->value.array.descriptor->data;
    int32_t status = 0;
    switch (type) {
    case TYPE_FLOAT: status = invert_data<float>(data, n); break;
    case TYPE_DOUBLE: status = invert_data<double>(data, n); break;
    case TYPE_COMPLEX: status = invert_data<ComplexFloat>(data, n); break;
    case TYPE_DOUBLE_COMPLEX: status = invert_data<ComplexDouble>(data, n); break;
    default: raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "inversion type");
    }
    // With a second argument the status goes there and no message is raised, even for a singular
    // matrix. Without it, a singular matrix raises a message, while a small pivot passes silently.
    if (count >= 2)
        set_scalar(positional[1], TYPE_INT32, &status);
    else if (status == INVERSION_SINGULAR)
        raise_message(MC_KERNEL_ERROR, MSG_CONTINUE, "Singular matrix: the inverse is not defined.");
    // Dismissed last, so that an error while storing the status still releases the value.
    release.dismiss();
    return value;
}
