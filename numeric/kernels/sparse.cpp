// Sparse matrices in row-indexed storage: a structure of two tags of equal
// length, the values SA (float or double) and the indices IJA (32-bit).
// With 1-based positions for an n x n matrix: SA 1..n the diagonal; IJA k
// (k = 1..n) the position of row k's first off-diagonal element and IJA n+1
// one past the last used position; from n + 2 on SA k an off-diagonal
// element and IJA k its column. Every structure handed in is validated
// before a kernel reads through its indices.
#include "numeric/kernels/sparse.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "include/builtin_api.h"
#include "include/message_codes.h"
#include "numeric/kernels/index_validation.h"
#include "include/builtin_api.h"
#include "numeric/kernels/kernel_vectors.h"

namespace {

// The builtins here convert square matrices to and from row-indexed storage, multiply, transpose,
// and solve linear systems with them. Those with keywords first run take, which fills keyword
// cells shared by the whole file, then settle on float or double as the working type. Sparse
// arguments become SparseViews through check_sparse_structure, and the template kernels get just
// the raw pointers and the order n. A view owns nothing: its pointers lead into the data of its
// variable, so it is usable only while that variable lives. Temporaries stay with a TemporaryGuard
// until keep hands out the result.
struct SparseView {
    VariableRecord* variable = nullptr;
    int32_t type = 0;        // of the values
    int32_t capacity = 0;
    void* values = nullptr;
    int32_t* indices = nullptr;
    int32_t n = 0;
};

// Recognises a sparse structure and validates its index data.
SparseView check_sparse_structure(VariableRecord* v) {
    if (v->type != TYPE_STRUCTURE) raise_error_var(MC_MUST_BE_STRUCTURE, v, MSG_ERROR);
    StructureDefinition* def = v->value.array.structure;
    const ArrayDescriptor* whole = v->value.array.descriptor;
    // Exactly one structure element is required because both data pointers below are computed as
    // tag offsets from the start of the first element.
    if (def == nullptr || def->tag_count != 2 || whole->element_count != 1)
        raise_error_var(MC_NOT_SPARSE, v, MSG_ERROR);
    const VariableRecord& values = def->tags[0].declaration;
    const VariableRecord& indices = def->tags[1].declaration;
    // The types are fixed here because later code casts on them: anything that is not double is
    // read as float, and the indices are read directly as int32_t. Equal lengths let one capacity
    // bound both arrays.
    if (!(values.type == TYPE_FLOAT || values.type == TYPE_DOUBLE) || indices.type != TYPE_INT32 ||
        !(values.flags & VAR_ARRAY) || !(indices.flags & VAR_ARRAY) || (values.flags & VAR_STRUCTURE) ||
        values.value.array.descriptor->element_count != indices.value.array.descriptor->element_count)
        raise_error_var(MC_NOT_SPARSE, v, MSG_ERROR);
    SparseView s;
    s.variable = v;
    s.type = values.type;
    s.capacity = values.value.array.descriptor->element_count;
    char* element = static_cast<char*>(whole->data);
    s.values = element + def->tags[0].offset;
    s.indices = reinterpret_cast<int32_t*>(element + def->tags[1].offset);
    // The index data: n from the first row start, row starts monotone and
    // within the used length, the used length within the capacity, columns
    // within 1..n. Sizes in 64 bits.
    const int64_t n = static_cast<int64_t>(s.indices[0]) - 2;
    // The first row start is n + 2, so IJA 1 = 5 means n = 3. This test must come before the next
    // read: indices[n] exists only when n + 1 elements fit in the capacity.
    if (n < 1 || n + 1 > s.capacity) kernel_error("Sparse matrix: its order does not fit its arrays.");
    const int64_t used = static_cast<int64_t>(s.indices[n]) - 1;
    // The last row start is one past the used length, so with n = 3 and IJA 4 = 7 six positions
    // are used: three diagonal elements, the spare one and two off-diagonal ones. Fewer than n + 1
    // would cut into the diagonal part.
    if (used < n + 1 || used > s.capacity) kernel_error("Sparse matrix: its used length exceeds its arrays.");
    // The kernels walk from one row start to the next without tests of their own. Monotone starts
    // between n + 2 and used + 1 keep these walks inside the off-diagonal part, and the column
    // check keeps x[column - 1] and similar accesses inside arrays of n elements.
    check_indices_monotone(s.indices, n + 1, "Sparse matrix row starts");
    check_indices_within(s.indices, n + 1, n + 2, used + 1, "Sparse matrix row starts");
    check_indices_within(s.indices + n + 1, used - (n + 1), 1, n, "Sparse matrix columns");
    s.n = static_cast<int32_t>(n);
    return s;
}

// A new sparse structure of the values type and capacity, held by the guard.
SparseView make_sparse_structure(int32_t type, int32_t capacity, TemporaryGuard& guard) {
    // The view comes back with n still 0 and without a valid index layout. The caller has to fill
    // the arrays, and to set n if it goes on using the view.
    FieldDims dims{1, {capacity}};
    const FieldSpec fields[] = {
        {"SA", &dims, static_cast<uintptr_t>(type), 0},
        {"IJA", &dims, static_cast<uintptr_t>(TYPE_INT32), 0},
        {nullptr, nullptr, 0, 0},
    };
    StructureDefinition* def = define_structure(nullptr, fields);
    VariableRecord* v = nullptr;
    char* element = static_cast<char*>(create_structure_variable(def, 0, nullptr, &v, 1));
    // The tag offsets are still read through def below, which works only because the new variable
    // keeps the definition alive after this release.
    release_structure_definition(def);   // the value holds it now
    guard.hold(v);
    SparseView s;
    s.variable = v;
    s.type = type;
    s.capacity = capacity;
    s.values = element + def->tags[0].offset;
    s.indices = reinterpret_cast<int32_t*>(element + def->tags[1].offset);
    return s;
}

// The structure in the working type (the same one when it already is).
SparseView sparse_in_type(const SparseView& s, int32_t type, TemporaryGuard& guard) {
    // No copy is made when the types agree, so the result may be the caller's own structure. Users
    // of the returned view must treat its arrays as read-only.
    if (s.type == type) return s;
    SparseView c = make_sparse_structure(type, s.capacity, guard);
    convert_elements(s.values, c.values, s.capacity, s.type, type);
    std::memcpy(c.indices, s.indices, static_cast<size_t>(s.capacity) * sizeof(int32_t));
    c.n = s.n;
    return c;
}

// ---------------------------------------------------------------------------
// Kernels (0-based arrays; positions as in the layout above, minus one)
// ---------------------------------------------------------------------------
template <typename T>
void to_sparse(const T* a, int32_t n, double threshold, int32_t capacity, T* sa, int32_t* ija) {
    // The diagonal is stored whatever its size; the threshold applies to off-diagonal elements
    // only. That keeps element i of the diagonal at sa[i] in every kernel.
    for (int32_t j = 0; j < n; ++j) sa[j] = a[static_cast<int64_t>(j) * n + j];
    sa[n] = 0;
    ija[0] = n + 2;
    // k is 0-based and starts at the spare element n, so the first off-diagonal element lands at n
    // + 1. For n = 3 with one element 5 in row 1, column 3: k becomes 4, sa[4] = 5, ija[4] = 3,
    // and the row starts are 5, 6, 6, 6.
    int64_t k = n;   // the last used element
    for (int32_t i = 0; i < n; ++i) {
        const T* row = a + static_cast<int64_t>(i) * n;
        for (int32_t j = 0; j < n; ++j) {
            // The negated comparison also drops NaN elements, as every comparison with NaN is
            // false. With a threshold of 0, zeros are stored too, since 0 >= 0 holds.
            if (j == i || !(std::fabs(row[j]) >= threshold)) continue;
            if (++k >= capacity) kernel_error("Sparse matrix capacity exceeded.");
            sa[k] = row[j];
            ija[k] = j + 1;
        }
        // k + 1 is the 1-based position of the last used element, so k + 2 is where the next row
        // begins. A row without stored elements gets the same start as the row after it.
        ija[i + 1] = static_cast<int32_t>(k + 2);
    }
}

// Only stored elements are written, so the caller must pass an array already filled with zeros.
template <typename T> void to_full(const T* sa, const int32_t* ija, int32_t n, T* a) {
    for (int32_t i = 0; i < n; ++i) {
        T* row = a + static_cast<int64_t>(i) * n;
        row[i] = sa[i];
        for (int32_t k = ija[i] - 1; k < ija[i + 1] - 1; ++k) row[ija[k] - 1] = sa[k];
    }
}

// Each b[i] is written while later rows still read x, so x and b must not overlap. The loop bounds
// turn 1-based starts into 0-based ones: starts 5 and 6 visit just k = 4.
template <typename T> void times_vector(const T* sa, const int32_t* ija, int32_t n, const T* x, T* b) {
    for (int32_t i = 0; i < n; ++i) {
        T sum = sa[i] * x[i];
        for (int32_t k = ija[i] - 1; k < ija[i + 1] - 1; ++k) sum += sa[k] * x[ija[k] - 1];
        b[i] = sum;
    }
}

template <typename T> void times_vector_transposed(const T* sa, const int32_t* ija, int32_t n, const T* x, T* b) {
    // This loop has to finish before the next one starts: row i adds to b at its columns, which
    // may lie before or after i, so each sum needs its diagonal term in place first.
    for (int32_t i = 0; i < n; ++i) b[i] = sa[i] * x[i];
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = ija[i] - 1; k < ija[i + 1] - 1; ++k) b[ija[k] - 1] += sa[k] * x[i];
}

// A counting sort by column. The first pass counts each column's elements, the second turns the
// counts into row starts of the transpose, and the last one moves the elements. Rows are scanned
// in ascending order, so the column numbers within each transposed row ascend as well.
template <typename T> void transpose(const T* sa, const int32_t* ija, int32_t n, T* st, int32_t* ijt) {
    std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
    const int64_t used = ija[n] - 1;
    for (int64_t k = n + 1; k < used; ++k) start[ija[k]]++;   // counts by column, at column + 1 - 1
    int64_t position = n + 1;
    // The counts sit one slot to the right, so start[c] can be overwritten with column c's first
    // position while the count of c + 1 is still unread. For n = 3 and off-diagonal columns 3, 1,
    // 3 the counts are 1, 0, 2, giving first positions 4, 5, 5 and ijt = 5, 6, 6, 8.
    for (int32_t c = 0; c < n; ++c) {
        const int64_t count = start[c + 1];
        start[c + 1] = 0;
        ijt[c] = static_cast<int32_t>(position + 1);
        start[c] = position;
        position += count;
    }
    ijt[n] = static_cast<int32_t>(position + 1);
    for (int32_t i = 0; i < n; ++i) st[i] = sa[i];
    st[n] = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = ija[i] - 1; k < ija[i + 1] - 1; ++k) {
            const int32_t c = ija[k] - 1;
            // From here on start[c] is a write cursor: it names the next free element of
            // transposed row c and moves on with each element placed.
            const int64_t at = start[c]++;
            st[at] = sa[k];
            ijt[at] = i + 1;
        }
}

// A times the transpose of B (given as B^T's storage bt).
template <typename T>
void times_transposed(const T* sa, const int32_t* ija, const T* sb, const int32_t* ijb, int32_t n, double threshold,
                      int32_t capacity, T* sc, int32_t* ijc) {
    // A dense copy of one row of A. Row j of B's transpose is column j of B, so element (i, j) of
    // the product is the dot product of this copy with stored row j, and no search for matching
    // columns is needed.
    std::vector<T> row(static_cast<size_t>(n), T(0));
    ijc[0] = n + 2;
    int64_t k = n;
    sc[n] = 0;
    for (int32_t i = 0; i < n; ++i) {
        row[i] = sa[i];
        for (int32_t p = ija[i] - 1; p < ija[i + 1] - 1; ++p) row[ija[p] - 1] = sa[p];
        for (int32_t j = 0; j < n; ++j) {
            T dot = sb[j] * row[j];
            for (int32_t p = ijb[j] - 1; p < ijb[j + 1] - 1; ++p) dot += sb[p] * row[ijb[p] - 1];
            // The diagonal is kept even when it is below the threshold, because it has a fixed
            // place. Off-diagonal results below it, or NaN, are left out.
            if (i == j) {
                sc[i] = dot;
            } else if (std::fabs(dot) >= threshold) {
                if (++k >= capacity) kernel_error("Sparse matrix capacity exceeded.");
                sc[k] = dot;
                ijc[k] = j + 1;
            }
        }
        // Only the elements set for this row are cleared, which costs its stored length instead of
        // n. Anything left behind would leak into the dot products of the next row.
        row[i] = 0;
        for (int32_t p = ija[i] - 1; p < ija[i + 1] - 1; ++p) row[ija[p] - 1] = 0;
        ijc[i + 1] = static_cast<int32_t>(k + 2);
    }
}

// The biconjugate gradient method, preconditioned by the diagonal.
template <typename T>
void biconjugate_gradient(const T* sa, const int32_t* ija, int32_t n, const T* b, T* x, int32_t kind, double tol,
                          int32_t limit, int32_t* iterations, double* error) {
    using W = double;
    // r and rr are the residuals of the system and of its transposed partner, p and pp their
    // search directions. z and zz change their meaning within an iteration: first the
    // preconditioned residuals, then the products with p and pp.
    std::vector<T> p(n), pp(n), r(n), rr(n), z(n), zz(n);
    auto solve = [&](const T* in, T* out) {
        // Divides by the diagonal; where that is zero the element passes through unchanged, as if
        // the diagonal were 1.
        for (int32_t i = 0; i < n; ++i) out[i] = sa[i] != 0 ? in[i] / sa[i] : in[i];
    };
    auto norm = [&](const T* v) {
        W s = 0;
        // Kinds 1 to 3 measure by the Euclidean length, kind 4 by the largest absolute element.
        // Sums run in double even when T is float.
        if (kind <= 3) {
            for (int32_t i = 0; i < n; ++i) s += static_cast<W>(v[i]) * v[i];
            return std::sqrt(s);
        }
        for (int32_t i = 0; i < n; ++i) s = std::fmax(s, std::fabs(static_cast<W>(v[i])));
        return s;
    };
    times_vector(sa, ija, n, x, r.data());
    for (int32_t i = 0; i < n; ++i) {
        r[i] = b[i] - r[i];
        rr[i] = r[i];
    }
    W bnorm = 0;
    // Kind 1 compares the residual with b, kind 2 the preconditioned residual with the
    // preconditioned b. Kinds 3 and 4 compare the last step with x and need no norm of b.
    if (kind == 1) {
        bnorm = norm(b);
    } else if (kind == 2) {
        solve(b, z.data());
        bnorm = norm(z.data());
    }
    // The loop expects z to be ready on entry, and kind 2 has just used z as scratch space, so
    // this must follow the norm computation.
    solve(r.data(), z.data());
    // With b = 0 the relative error would divide by zero; a divisor of 1 makes the test absolute.
    if (bnorm == 0 && kind <= 2) bnorm = 1;
    W bkden = 1, err = 0;
    int32_t iter = 0;
    while (iter < limit) {
        ++iter;
        solve(rr.data(), zz.data());
        W bknum = 0;
        for (int32_t i = 0; i < n; ++i) bknum += static_cast<W>(z[i]) * rr[i];
        if (bknum == 0) {   // the residual vanished
            err = 0;
            break;
        }
        if (iter == 1) {
            for (int32_t i = 0; i < n; ++i) {
                p[i] = z[i];
                pp[i] = zz[i];
            }
        } else {
            // bkden is bknum of the previous iteration. The first iteration has no earlier
            // direction and therefore takes the preconditioned residuals as they are.
            const W bk = bknum / bkden;
            for (int32_t i = 0; i < n; ++i) {
                p[i] = static_cast<T>(bk * p[i] + z[i]);
                pp[i] = static_cast<T>(bk * pp[i] + zz[i]);
            }
        }
        bkden = bknum;
        // z now becomes A p. This is possible only after bknum and p have taken what they need
        // from the old z; zz is reused for the transposed product in the same way.
        times_vector(sa, ija, n, p.data(), z.data());
        W akden = 0;
        for (int32_t i = 0; i < n; ++i) akden += static_cast<W>(z[i]) * pp[i];
        if (akden == 0) {
            err = 0;
            break;
        }
        const W ak = bknum / akden;
        times_vector_transposed(sa, ija, n, pp.data(), zz.data());
        for (int32_t i = 0; i < n; ++i) {
            x[i] = static_cast<T>(x[i] + ak * p[i]);
            r[i] = static_cast<T>(r[i] - ak * z[i]);
            rr[i] = static_cast<T>(rr[i] - ak * zz[i]);
        }
        // Serves two purposes: the kind 2 test and the kind 3 and 4 fallback read z right below,
        // and the next iteration starts from it.
        solve(r.data(), z.data());
        if (kind == 1)
            err = norm(r.data()) / bnorm;
        else if (kind == 2)
            err = norm(z.data()) / bnorm;
        else {
            // Kinds 3 and 4 estimate the error as the size of the last change, ak times p,
            // relative to x. While x is still zero there is nothing to relate to, so the
            // preconditioned residual is used.
            const W xnorm = norm(x);
            err = xnorm != 0 ? std::fabs(ak) * norm(p.data()) / xnorm : norm(z.data());
        }
        if (err <= tol) break;
    }
    *iterations = iter;
    *error = err;
    // Written as a negation so that a NaN error counts as failure, as does running into the limit
    // with the error above tol.
    if (!(err <= tol)) kernel_error("The biconjugate gradient method did not converge.");
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------
int32_t column_flag = 0;
// These cells are shared by all builtins here and overwritten by each call of take. A value cell
// may still hold the number of an earlier call, so it is read only when its present flag is set;
// that is why kind falls back to 3 explicitly instead of using kind_value.
int32_t precision_present = 0, precision_value = 0;
int32_t threshold_present = 0;
double threshold_value = 0;
int32_t iteration_present = 0;
VariableRecord* iteration_output = nullptr;
int32_t limit_present = 0, limit_value = 0;
int32_t kind_present = 0, kind_value = 3;
int32_t tolerance_present = 0;
double tolerance_value = 0;

// One bit per group of builtins. A keyword's mask names the groups that take it: THRESH has 0x01 |
// 0x02 and so serves the conversion and the product, while 0xFF gives DOUBLE to all of them.
constexpr uint16_t FROM_MATRIX = 0x01, PRODUCT = 0x02, SOLVE = 0x04, PRECISION_ONLY = 0x08;
KeywordDescriptor sparse_keywords[] = {
    {"COLUMN", TYPE_INT32, FROM_MATRIX, KW_SWITCH | 1, nullptr, &column_flag},
    {"DOUBLE", TYPE_INT32, 0xFF, KW_BIT | KW_CLEAR | 1, &precision_present, &precision_value},
    {"ITER", TYPE_UNDEFINED, SOLVE, KW_BY_REFERENCE | KW_CLEAR, &iteration_present, &iteration_output},
    {"ITMAX", TYPE_INT32, SOLVE, 0, &limit_present, &limit_value},
    {"ITOL", TYPE_INT32, SOLVE, 0, &kind_present, &kind_value},
    {"THRESH", TYPE_DOUBLE, FROM_MATRIX | PRODUCT, 0, &threshold_present, &threshold_value},
    {"TOL", TYPE_DOUBLE, SOLVE, 0, &tolerance_present, &tolerance_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Must run before sparse_result_type, which reads the precision cells. The COLUMN and ITER cells
// are not reset here; their descriptors carry KW_SWITCH and KW_CLEAR.
int32_t take(int32_t argc, VariableRecord** argv, const char* keywords, uint16_t mask, VariableRecord** p) {
    precision_present = precision_value = threshold_present = limit_present = kind_present = 0;
    tolerance_present = 0;
    ArgumentRecord record{argc, argv, keywords, sparse_keywords, p, mask};
    return process_arguments(&record);
}

// The working type from the values of sparse arguments and other arrays.
int32_t sparse_result_type(int32_t n, VariableRecord** arguments, const bool* sparse) {
    // A structure has no numeric type of its own, so result_type is shown a temporary record that
    // carries just the type of its values. Both local arrays have eight places, which bounds n;
    // the callers pass at most three.
    static const uint8_t allowed[TYPE_COUNT] = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    VariableRecord stand_ins[8] = {};
    VariableRecord* typed[8];
    for (int32_t i = 0; i < n; ++i) {
        typed[i] = arguments[i];
        if (sparse[i]) {
            stand_ins[i].type = static_cast<uint8_t>(check_sparse_structure(arguments[i]).type);
            typed[i] = &stand_ins[i];
        }
    }
    return result_type(allowed, precision_present, precision_value, 0, 0, n, typed);
}

// Serves as the default for the storage threshold and also as the default convergence tolerance of
// the solver.
double default_threshold(int32_t type) { return type == TYPE_DOUBLE ? 1e-14 : 1e-7; }

VariableRecord* vector_in_type(VariableRecord* v, int32_t n, int32_t type, const char* name, TemporaryGuard& g) {
    check_array_shape(v, n, 0, SHAPE_VECTOR, name, nullptr, nullptr);
    require_numbers(v);
    VariableRecord* c = v->type == type ? v : g.hold(convert_to_type(v, type));
    // The result is a fresh array even when no conversion was needed. The solver depends on this:
    // it overwrites x in place and returns it, and the caller's argument must keep its contents.
    if (c == v) {
        const ArrayDescriptor* d = v->value.array.descriptor;
        c = g.hold(new_array_temporary(type, 1, &n, false));
        std::memcpy(c->value.array.descriptor->data, d->data, static_cast<size_t>(d->element_count) * d->element_size);
    }
    return c;
}

template <typename T> void* dense(VariableRecord* v) { return v->value.array.descriptor->data; }

VariableRecord* sparse_from_matrix_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take(argc, argv, keywords, FROM_MATRIX, p);
    TemporaryGuard guard;
    int32_t n = 0;
    check_array_shape(p[0], 0, 0, SHAPE_SQUARE_MATRIX, "A", &n, nullptr);
    require_numbers(p[0]);
    static const uint8_t allowed[TYPE_COUNT] = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    const int32_t type = result_type(allowed, precision_present, precision_value, 0, 0, 1, p);
    const double threshold = threshold_present ? threshold_value : default_threshold(type);
    VariableRecord* a = p[0]->type == type ? p[0] : guard.hold(convert_to_type(p[0], type));
    if (column_flag) {
        // The guard gives up the matrix first because transpose_argument takes the pointer by
        // address and may replace it; whatever it leaves in a is then held again.
        guard.keep(a);
        transpose_argument(&a, p[0]);
        guard.hold(a);
    }
    const void* data = a->value.array.descriptor->data;
    int64_t count = 0;
    // A first pass that only counts, using the same comparison as to_sparse, so the capacity
    // matches exactly what that kernel will store. The flat index splits into row i / n and column
    // i % n: for n = 3, index 4 is (1, 1) and skipped, index 5 is (1, 2).
    for (int64_t i = 0; i < static_cast<int64_t>(n) * n; ++i) {
        if (i / n == i % n) continue;
        const double v = type == TYPE_DOUBLE ? static_cast<const double*>(data)[i] : static_cast<const float*>(data)[i];
        if (std::fabs(v) >= threshold) ++count;
    }
    const int64_t capacity = n + 1 + count;
    if (capacity > INT32_MAX) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "sparse matrix");
    SparseView s = make_sparse_structure(type, static_cast<int32_t>(capacity), guard);
    if (type == TYPE_DOUBLE)
        to_sparse(static_cast<const double*>(data), n, threshold, s.capacity, static_cast<double*>(s.values), s.indices);
    else
        to_sparse(static_cast<const float*>(data), n, threshold, s.capacity, static_cast<float*>(s.values), s.indices);
    return guard.keep(s.variable);
}

VariableRecord* sparse_to_matrix_builtin(int32_t, VariableRecord** argv, const char*) {
    TemporaryGuard guard;
    SparseView s = check_sparse_structure(argv[0]);
    const int32_t dims[2] = {s.n, s.n};
    // The last argument is true here and false for result vectors: to_full leaves unstored
    // elements untouched, whereas times_vector writes each element of its result.
    VariableRecord* a = guard.hold(new_array_temporary(s.type, 2, dims, true));
    void* out = a->value.array.descriptor->data;
    if (s.type == TYPE_DOUBLE)
        to_full(static_cast<const double*>(s.values), s.indices, s.n, static_cast<double*>(out));
    else
        to_full(static_cast<const float*>(s.values), s.indices, s.n, static_cast<float*>(out));
    return guard.keep(a);
}

VariableRecord* sparse_times_vector_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take(argc, argv, keywords, PRECISION_ONLY, p);
    TemporaryGuard guard;
    const bool sparse[2] = {true, false};
    const int32_t type = sparse_result_type(2, p, sparse);
    SparseView s = sparse_in_type(check_sparse_structure(p[0]), type, guard);
    VariableRecord* x = vector_in_type(p[1], s.n, type, "X", guard);
    VariableRecord* b = guard.hold(new_array_temporary(type, 1, &s.n, false));
    if (type == TYPE_DOUBLE)
        times_vector(static_cast<const double*>(s.values), s.indices, s.n,
                     static_cast<const double*>(x->value.array.descriptor->data),
                     static_cast<double*>(b->value.array.descriptor->data));
    else
        times_vector(static_cast<const float*>(s.values), s.indices, s.n,
                     static_cast<const float*>(x->value.array.descriptor->data),
                     static_cast<float*>(b->value.array.descriptor->data));
    return guard.keep(b);
}

SparseView transposed_sparse(const SparseView& s, TemporaryGuard& guard) {
    // The transpose has as many stored elements as the original, so the same capacity is enough.
    SparseView t = make_sparse_structure(s.type, s.capacity, guard);
    if (s.type == TYPE_DOUBLE)
        transpose(static_cast<const double*>(s.values), s.indices, s.n, static_cast<double*>(t.values), t.indices);
    else
        transpose(static_cast<const float*>(s.values), s.indices, s.n, static_cast<float*>(t.values), t.indices);
    t.n = s.n;
    return t;
}

VariableRecord* sparse_transpose_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take(argc, argv, keywords, PRECISION_ONLY, p);
    TemporaryGuard guard;
    const bool sparse[1] = {true};
    const int32_t type = sparse_result_type(1, p, sparse);
    SparseView s = sparse_in_type(check_sparse_structure(p[0]), type, guard);
    return guard.keep(transposed_sparse(s, guard).variable);
}

VariableRecord* sparse_product_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take(argc, argv, keywords, PRODUCT, p);
    TemporaryGuard guard;
    SparseView a = check_sparse_structure(p[0]);
    SparseView b = check_sparse_structure(p[1]);
    // The orders must agree before the kernel runs, since it uses a single n for the index arrays
    // of both operands.
    if (a.n != b.n) raise_error_var(MC_SPARSE_ORDERS, p[1], MSG_ERROR);
    const bool sparse[2] = {true, true};
    const int32_t type = sparse_result_type(2, p, sparse);
    const double threshold = threshold_present ? threshold_value : default_threshold(type);
    a = sparse_in_type(a, type, guard);
    b = sparse_in_type(b, type, guard);
    SparseView bt = transposed_sparse(b, guard);
    const int64_t n = a.n;
    // Room for the fullest possible result, which needs n * n + 1 elements: for n = 3 that is 10
    // of the 13 reserved. The limit below keeps the values under 2^31 bytes even in double, which
    // allows orders up to 16383.
    const int64_t capacity = n * (n + 1) + 1;
    if (capacity > INT32_MAX / 8) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "sparse product");
    SparseView c = make_sparse_structure(type, static_cast<int32_t>(capacity), guard);
    if (type == TYPE_DOUBLE)
        times_transposed(static_cast<const double*>(a.values), a.indices, static_cast<const double*>(bt.values),
                         bt.indices, a.n, threshold, c.capacity, static_cast<double*>(c.values), c.indices);
    else
        times_transposed(static_cast<const float*>(a.values), a.indices, static_cast<const float*>(bt.values),
                         bt.indices, a.n, threshold, c.capacity, static_cast<float*>(c.values), c.indices);
    const int32_t used = c.indices[n] - 1;
    if (used == c.capacity) return guard.keep(c.variable);
    // The index array holds positions and columns, none of which depend on the capacity, so
    // copying the used front part of both arrays gives a complete, shorter structure.
    SparseView trimmed = make_sparse_structure(type, used, guard);
    const int32_t size = type == TYPE_DOUBLE ? 8 : 4;
    std::memcpy(trimmed.values, c.values, static_cast<size_t>(used) * size);
    std::memcpy(trimmed.indices, c.indices, static_cast<size_t>(used) * sizeof(int32_t));
    return guard.keep(trimmed.variable);
}

VariableRecord* sparse_solve_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take(argc, argv, keywords, SOLVE, p);
    // The keyword cells are copied to locals at once, so the rest of the call no longer depends on
    // shared state.
    VariableRecord* iteration_target = iteration_present ? iteration_output : nullptr;
    const int32_t kind = kind_present ? kind_value : 3;
    const int32_t limit_given = limit_present, limit_keyword = limit_value;
    const int32_t tolerance_given = tolerance_present;
    const double tolerance_keyword = tolerance_value;
    const int32_t zero = 0;
    // Set before anything below can raise an error, so the ITER variable holds 0 when the solve
    // fails; the real count is stored only after the kernel returns.
    if (iteration_target) set_scalar(iteration_target, TYPE_INT32, &zero);
    if (kind < 1 || kind > 4) raise_error(MC_KERNEL_ERROR, MSG_ERROR, "ITOL must lie between 1 and 4.");
    TemporaryGuard guard;
    const bool sparse[3] = {true, false, false};
    const int32_t type = sparse_result_type(3, p, sparse);
    SparseView s = sparse_in_type(check_sparse_structure(p[0]), type, guard);
    VariableRecord* b = vector_in_type(p[1], s.n, type, "B", guard);
    VariableRecord* x = vector_in_type(p[2], s.n, type, "X", guard);
    const double tol = tolerance_given ? tolerance_keyword : default_threshold(type);
    // The default limit is n squared, computed in 64 bits and then clamped: from n = 46341 on the
    // square no longer fits in 32 bits.
    const int64_t limit64 = limit_given ? limit_keyword : static_cast<int64_t>(s.n) * s.n;
    const int32_t limit = limit64 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(limit64);
    int32_t iterations = 0;
    double error = 0;
    if (type == TYPE_DOUBLE)
        biconjugate_gradient(static_cast<const double*>(s.values), s.indices, s.n,
                             static_cast<const double*>(b->value.array.descriptor->data),
                             static_cast<double*>(x->value.array.descriptor->data), kind, tol, limit, &iterations,
                             &error);
    else
        biconjugate_gradient(static_cast<const float*>(s.values), s.indices, s.n,
                             static_cast<const float*>(b->value.array.descriptor->data),
                             static_cast<float*>(x->value.array.descriptor->data), kind, tol, limit, &iterations,
                             &error);
    if (iteration_target) set_scalar(iteration_target, TYPE_INT32, &iterations);
    return guard.keep(x);
}

// FULSTR is the one entry without BUILTIN_ACCEPTS_KEYWORDS, which is why its function skips take
// and reads argv directly.
const BuiltinEntry sparse_function_entries[] = {
    {sparse_from_matrix_builtin, "SPRSIN", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {sparse_to_matrix_builtin, "FULSTR", 1, 1, 0, 0},
    {sparse_times_vector_builtin, "SPRSAX", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {sparse_transpose_builtin, "SPRSTP", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {sparse_product_builtin, "SPRSAB", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {sparse_solve_builtin, "LINBCG", 3, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

// The count is derived from the array, so a new entry needs no second edit here.
const BuiltinTable sparse_builtin_functions = {
    sparse_function_entries,
    static_cast<int32_t>(std::size(sparse_function_entries)),
};
