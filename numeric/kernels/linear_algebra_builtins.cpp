// The dense linear-algebra builtins.
//
// Every builtin works on copies of its arguments in the working type (float
// or double) and stores into the caller's variables only after the kernel
// has succeeded, so a failing decomposition leaves the caller's matrix as it
// was. Matrices reach the kernels as views whose rows are the runs along the
// first dimension; with the orientation keyword (COLUMN) a matrix is
// transposed first and its matrix results transposed back.
#include "numeric/kernels/linear_algebra_builtins.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "include/builtin_api.h"
#include "include/message_codes.h"
#include "numeric/kernels/inversion.h"
#include "include/builtin_api.h"
#include "numeric/kernels/kernel_vectors.h"
#include "numeric/kernels/linear_algebra.h"

namespace {

// ---------------------------------------------------------------------------
// Keywords
// ---------------------------------------------------------------------------
int32_t column_flag = 0;
// Keyword results live in file-level variables that process_arguments fills through the pointers
// in linear_algebra_keywords. They outlive the call, so an entry may read them only after its own
// take_arguments, and a value that no reset touches could come from an earlier call.
int32_t precision_present = 0;
int32_t precision_value = 0;
int32_t parity_present = 0;
// The caller's variable for INTERCHANGES, taken by reference. It has a meaning only while
// parity_present is nonzero, so test that first.
VariableRecord* parity_output = nullptr;
int32_t no_polish_flag = 0;
int32_t no_balance_flag = 0;
int32_t eps_present = 0;
// The same default is written again in take_arguments; change both together, or the first call and
// later ones would use different tolerances.
double eps_value = 2e-6;

// Bits that tie keywords to calls: an entry passes one of them as its mask, and each keyword row
// lists the bits it belongs to. COLUMN has 0x01 | 0x02 | 0x08 = 0x0B, so it goes with LU_CALL
// (0x02) but not with ROOTS_CALL (0x04). PRECISION_ONLY (0x10) meets no row except DOUBLE, whose
// mask is 0xFF.
constexpr uint16_t ORIENTED = 0x01, LU_CALL = 0x02, ROOTS_CALL = 0x04, HESSENBERG_CALL = 0x08,
                   PRECISION_ONLY = 0x10;
// Each row gives the keyword, its type, its call mask, its handling flags, then where to note its
// presence and where to put its value. The two KW_SWITCH | 1 kinds of use without a presence
// pointer are read through the value alone. A row with a null name ends the table and has to stay
// last.
KeywordDescriptor linear_algebra_keywords[] = {
    {"COLUMN", TYPE_INT32, ORIENTED | LU_CALL | HESSENBERG_CALL, KW_SWITCH | 1, nullptr, &column_flag},
    {"DOUBLE", TYPE_INT32, 0xFF, KW_BIT | KW_CLEAR | 1, &precision_present, &precision_value},
    {"EPS", TYPE_DOUBLE, ROOTS_CALL, 0, &eps_present, &eps_value},
    {"INTERCHANGES", TYPE_UNDEFINED, LU_CALL, KW_BY_REFERENCE | KW_CLEAR, &parity_present, &parity_output},
    {"NO_BALANCE", TYPE_INT32, HESSENBERG_CALL, KW_SWITCH | 1, nullptr, &no_balance_flag},
    {"NO_POLISH", TYPE_INT32, ROOTS_CALL, KW_SWITCH | 1, nullptr, &no_polish_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Positional arguments and keywords; returns the positional count.
int32_t take_arguments(int32_t argc, VariableRecord** argv, const char* keywords, uint16_t mask,
                       VariableRecord** positional) {
    // Clears what the previous call left behind. EPS has neither KW_SWITCH nor KW_CLEAR in its
    // row, so without the reset here a tolerance given once would stay in force for later calls
    // that omit it.
    precision_present = precision_value = 0;
    eps_present = 0;
    eps_value = 2e-6;
    // The positional slots belong to the caller, which provides MAX_CALL_ARGUMENTS of them. When
    // trailing arguments are optional, use the returned count to decide which slots may be read.
    ArgumentRecord record{argc, argv, keywords, linear_algebra_keywords, positional, mask};
    return process_arguments(&record);
}

const uint8_t float_or_double[TYPE_COUNT] = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};

// Picks the type the kernel will run in from the listed arguments and the DOUBLE keyword. Callers
// list just the arguments whose type should count; index vectors are left out, since they are
// integers whatever the precision of the matrix.
int32_t working_type(int32_t n, VariableRecord** arguments) {
    return result_type(float_or_double, precision_present, precision_value, 0, 0, n, arguments);
}

// ---------------------------------------------------------------------------
// Copies, results and outputs
// ---------------------------------------------------------------------------
// A temporary of the working type holding the argument's elements (its
// transpose when flagged), owned by the guard; never the caller's variable.
VariableRecord* working_copy(VariableRecord* argument, int32_t type, bool transpose, TemporaryGuard& guard) {
    // The copy is made in up to three steps: convert if the type differs, transpose if asked, and
    // duplicate if neither step produced a new variable. The type and shape checks come first so
    // that nothing is allocated for an argument that is not a numeric array.
    require_array(argument);
    require_numbers(argument);
    VariableRecord* v = argument;
    if (v->type != type) v = guard.hold(convert_to_type(argument, type));
    if (transpose) {
        // The guard gives up v before the transpose, because transpose_argument works through the
        // pointer and may put another variable in its place. What comes out is then held, so there
        // is one owner at each point.
        guard.keep(v);
        transpose_argument(&v, argument);
        guard.hold(v);
    }
    // Reached with the argument itself when it already had the working type and needed no
    // transpose. Kernels overwrite their input, so a plain duplicate is needed here; without it a
    // failing decomposition would damage the caller's matrix.
    if (v == argument) {
        const ArrayDescriptor* d = argument->value.array.descriptor;
        VariableRecord* copy =
            guard.hold(new_array_temporary(argument->type, d->dimension_count, d->dimensions, false));
        // Both factors are widened to size_t before they are multiplied, so the byte count is not
        // formed in a narrower type.
        std::memcpy(copy->value.array.descriptor->data, d->data,
                    static_cast<size_t>(d->element_count) * static_cast<size_t>(d->element_size));
        v = copy;
    }
    return v;
}

// The same in place of a held temporary (its transpose).
VariableRecord* transposed_copy(VariableRecord* v, TemporaryGuard& guard) {
    // The ownership steps are those of working_copy: release, transpose, hold again. The old
    // pointer must not be used afterwards, which is why callers assign the result back to the same
    // name.
    guard.keep(v);
    VariableRecord* slot = v;
    transpose_argument(&slot, nullptr);
    return guard.hold(slot);
}

// The cast is unchecked, so T has to fit the stored elements: int32_t for index vectors, the
// working type for matrices. eigenvalues_work relies on the freedom to see a complex array as
// plain T values, two for each element.
template <typename T> T* data_of(VariableRecord* v) { return static_cast<T*>(v->value.array.descriptor->data); }

// The guard owns the new array until store or keep takes it out, so an array that is never handed
// over goes away with the guard.
VariableRecord* new_array(int32_t type, int32_t rank, const int32_t* dimensions, TemporaryGuard& guard) {
    return guard.hold(new_array_temporary(type, rank, dimensions, true));
}

// Checks that an output can be stored into and sets it to 0 of the type.
void clear_output(VariableRecord* output, int32_t type) {
    // Callers do this before the costly work, so an output that cannot be stored into is reported
    // early. As a consequence, an output variable holds a scalar 0, not its old value, when the
    // kernel fails later. A null output means the caller did not ask for it.
    if (output == nullptr) return;
    const double zero[2] = {0, 0};
    const float zero_float[2] = {0, 0};
    const int32_t zero_int = 0;
    if (type == TYPE_DOUBLE)
        set_scalar(output, TYPE_DOUBLE, zero);
    else if (type == TYPE_FLOAT)
        set_scalar(output, TYPE_FLOAT, zero_float);
    else
        set_scalar(output, TYPE_INT32, &zero_int);
}

// Moves a held temporary into the caller's variable.
void store(VariableRecord* value, VariableRecord* destination, TemporaryGuard& guard) {
    // With no destination the value simply stays with the guard. Otherwise the guard must let go
    // before the move, since the move uses up the temporary and a held one would be released a
    // second time.
    if (destination == nullptr) return;
    guard.keep(value);
    copy_variable(value, destination);
}

// The order of a square matrix; a one-element array is a 1 x 1 matrix.
int32_t square_order(VariableRecord* v, const char* name) {
    // Taken before the general shape check, so an array of dimensions {1} or {1, 1} gives order 1.
    // A {1, 1, 1} array has three dimensions and goes on to check_array_shape like any larger one.
    if (is_array(v) && v->value.array.descriptor->element_count == 1 &&
        v->value.array.descriptor->dimension_count <= 2)
        return 1;
    int32_t n = 0;
    // The two zeros leave the size open; the order found comes back in n. check_vector passes a
    // real length in the same place to demand an exact match.
    check_array_shape(v, 0, 0, SHAPE_SQUARE_MATRIX, name, &n, nullptr);
    return n;
}
// Run this before vector_view, which takes n on trust and looks at no descriptor.
void check_vector(VariableRecord* v, int32_t n, const char* name) {
    check_array_shape(v, n, 0, SHAPE_VECTOR, name, nullptr, nullptr);
}

// A view over the array's own storage, valid only while v is alive and not transposed or stored
// away. Rows follow each other in memory: with n = 3, element (2, 1) is data[3] and (1, 3) is
// data[2].
template <typename T> KernelMatrix<T> square_view(VariableRecord* v, int32_t n) {
    return kernel_matrix_view(data_of<T>(v), 1, n, 1, n);
}
// Shifts the base to 1 without copying: element 1 of the view is data[0] and element n is data[n -
// 1].
template <typename T> KernelVector<T> vector_view(VariableRecord* v, int32_t n) {
    return kernel_vector_view(data_of<T>(v), 1, n);
}

// An index vector: 32-bit integers of n elements, a held copy.
VariableRecord* index_copy(VariableRecord* argument, int32_t n, const char* name, TemporaryGuard& guard) {
    // The kernels take int32_t indices, so an index vector of another numeric type is converted
    // here, whatever the working type of the matrix is.
    check_vector(argument, n, name);
    return working_copy(argument, TYPE_INT32, false, guard);
}

// ---------------------------------------------------------------------------
// LU
// ---------------------------------------------------------------------------
template <typename T>
void lu_decompose_work(VariableRecord* a, VariableRecord* index_out, VariableRecord* parity_out, bool column,
                       int32_t type) {
    // The order is read, the outputs are cleared, and only then is the matrix copied and
    // decomposed. The caller's matrix is replaced after the kernel returns, so a singular matrix
    // leaves it unchanged while the index and parity outputs are already 0.
    TemporaryGuard guard;
    const int32_t n = square_order(a, "A");
    if (index_out) clear_output(index_out, TYPE_INT32);
    if (parity_out) clear_output(parity_out, type);
    VariableRecord* work = working_copy(a, type, column, guard);
    VariableRecord* index = new_array(TYPE_INT32, 1, &n, guard);
    T parity = 1;
    lu_decompose(square_view<T>(work, n), n, vector_view<int32_t>(index, n), &parity);
    // Only the matrix is turned back. The index vector records row exchanges in the kernel's
    // orientation and is stored as it is, so a later solve must use the same orientation to make
    // sense of it.
    if (column) work = transposed_copy(work, guard);
    if (index_out) store(index, index_out, guard);
    store(work, a, guard);
    if (parity_out) set_scalar(parity_out, type, &parity);
}

// Solves with factors made by lu_decompose_work; column must have the value used there, as the
// factors were stored back in that orientation. The working copy of b doubles as the result,
// because lu_solve overwrites its right side with x.
template <typename T>
VariableRecord* lu_solve_work(VariableRecord* lu, VariableRecord* index, VariableRecord* b, bool column,
                              int32_t type) {
    TemporaryGuard guard;
    const int32_t n = square_order(lu, "A");
    VariableRecord* indices = index_copy(index, n, "INDEX", guard);
    check_vector(b, n, "B");
    VariableRecord* lu_work = working_copy(lu, type, column, guard);
    VariableRecord* x = working_copy(b, type, false, guard);
    lu_solve(square_view<T>(lu_work, n), n, vector_view<int32_t>(indices, n), vector_view<T>(x, n));
    // Takes x out of the guard so that it survives the return; the copies of the factors and
    // indices are dropped.
    return guard.keep(x);
}

// Expects args in the order matrix, its LU factors, index vector, right side, approximate
// solution. The matrix must be the undecomposed one, because the improvement compares a x with b.
// The solution is refined in a copy, which is then the return value.
template <typename T>
VariableRecord* improve_work(VariableRecord** args, bool column, int32_t type) {
    TemporaryGuard guard;
    const int32_t n = square_order(args[0], "A");
    // A second square matrix of another order would pass its own shape check, so the two orders
    // are compared before both are viewed as n x n.
    if (square_order(args[1], "ALUD") != n)
        raise_error(MC_WRONG_MATRIX_SHAPE, MSG_ERROR, n, n, variable_display_name(args[1]));
    VariableRecord* indices = index_copy(args[2], n, "INDEX", guard);
    check_vector(args[3], n, "B");
    check_vector(args[4], n, "X");
    // Both matrices are turned by the same flag; the factors describe the matrix only when the two
    // have one orientation.
    VariableRecord* a = working_copy(args[0], type, column, guard);
    VariableRecord* lu = working_copy(args[1], type, column, guard);
    VariableRecord* b = working_copy(args[3], type, false, guard);
    VariableRecord* x = working_copy(args[4], type, false, guard);
    improve_solution(square_view<T>(a, n), square_view<T>(lu, n), n, vector_view<int32_t>(indices, n),
                     vector_view<T>(b, n), vector_view<T>(x, n));
    return guard.keep(x);
}

// ---------------------------------------------------------------------------
// SVD
// ---------------------------------------------------------------------------
template <typename T>
void svd_work(VariableRecord* a, VariableRecord* w_out, VariableRecord* u_out, VariableRecord* v_out, bool column,
              int32_t type) {
    // One path serves every output combination: U, W and V are computed in any case, and a null
    // output only skips the store at the end.
    TemporaryGuard guard;
    int32_t m = 0, n = 0;
    check_array_shape(a, 0, 0, SHAPE_MATRIX, "A", &m, &n);
    for (VariableRecord* out : {w_out, u_out, v_out})
        if (out) clear_output(out, TYPE_INT32);
    VariableRecord* u = working_copy(a, type, column, guard);
    const ArrayDescriptor* d = u->value.array.descriptor;
    // The sizes are taken again from the copy, because a transpose exchanges them. An array of
    // dimensions {3, 5} gives n = 3 and m = 5, that is five kernel rows of three; with column set
    // it gives n = 5 and m = 3.
    n = d->dimensions[0];
    // A copy with a single dimension counts as one kernel row of n elements.
    m = d->dimension_count > 1 ? d->dimensions[1] : 1;
    // W has n elements and V is n x n whichever of m and n is larger, so a wide matrix needs no
    // separate case.
    VariableRecord* w = new_array(type, 1, &n, guard);
    const int32_t square[2] = {n, n};
    VariableRecord* v = new_array(type, 2, square, guard);
    svd_decompose(kernel_matrix_view(data_of<T>(u), 1, m, 1, n), m, n, vector_view<T>(w, n),
                  square_view<T>(v, n));
    // U and V go back to the caller's orientation; W is a plain vector and has none.
    if (column) {
        u = transposed_copy(u, guard);
        v = transposed_copy(v, guard);
    }
    if (w_out) store(w, w_out, guard);
    if (u_out) store(u, u_out, guard);
    if (v_out) store(v, v_out, guard);
}

// Takes args in the order U, W, V, right side, and needs the orientation that svd_work was given.
// Sizes come from the working copy of U. For dimensions {3, 5} without column, W needs 3 elements,
// V must be 3 x 3, the right side needs 5, and the solution has 3.
template <typename T>
VariableRecord* svd_solve_work(VariableRecord** args, bool column, int32_t type) {
    TemporaryGuard guard;
    VariableRecord* u = working_copy(args[0], type, column, guard);
    if (u->value.array.descriptor->dimension_count != 2)
        check_array_shape(args[0], 0, 0, SHAPE_MATRIX, "U", nullptr, nullptr);
    const int32_t n = u->value.array.descriptor->dimensions[0];
    const int32_t m = u->value.array.descriptor->dimensions[1];
    check_vector(args[1], n, "W");
    if (square_order(args[2], "V") != n)
        raise_error(MC_WRONG_MATRIX_SHAPE, MSG_ERROR, n, n, variable_display_name(args[2]));
    check_vector(args[3], m, "B");
    VariableRecord* w = working_copy(args[1], type, false, guard);
    VariableRecord* v = working_copy(args[2], type, column, guard);
    VariableRecord* b = working_copy(args[3], type, false, guard);
    VariableRecord* x = new_array(type, 1, &n, guard);
    svd_solve(kernel_matrix_view(data_of<T>(u), 1, m, 1, n), vector_view<T>(w, n), square_view<T>(v, n), m, n,
              vector_view<T>(b, m), vector_view<T>(x, n));
    return guard.keep(x);
}

// ---------------------------------------------------------------------------
// Tridiagonal systems, symmetric eigenproblem, Cholesky
// ---------------------------------------------------------------------------
template <typename T> VariableRecord* tridiagonal_solve_work(VariableRecord** args, int32_t type) {
    // The first vector sets the length, and the loop then holds all four to it. The sub- and
    // superdiagonal must also be full length, although the kernel uses neither the first element
    // of the one nor the last of the other: for n = 4 each has 4 elements, of which 3 count.
    TemporaryGuard guard;
    int32_t n = 0;
    check_array_shape(args[0], 0, 0, SHAPE_VECTOR, "A", &n, nullptr);
    static const char* const names[4] = {"A", "B", "C", "R"};
    VariableRecord* v[4];
    for (int32_t i = 0; i < 4; ++i) {
        check_vector(args[i], n, names[i]);
        v[i] = working_copy(args[i], type, false, guard);
    }
    VariableRecord* u = new_array(type, 1, &n, guard);
    tridiagonal_solve(vector_view<T>(v[0], n), vector_view<T>(v[1], n), vector_view<T>(v[2], n),
                      vector_view<T>(v[3], n), vector_view<T>(u, n), n);
    return guard.keep(u);
}

// No orientation flag is needed for the input, since a symmetric matrix equals its transpose. The
// transform is stored as the kernel left it, which is the layout tridiagonal_eigen_work expects
// for its third argument.
template <typename T>
void tridiagonal_reduce_work(VariableRecord* a, VariableRecord* d_out, VariableRecord* e_out, int32_t type) {
    TemporaryGuard guard;
    const int32_t n = square_order(a, "A");
    if (d_out) clear_output(d_out, TYPE_INT32);
    if (e_out) clear_output(e_out, TYPE_INT32);
    VariableRecord* work = working_copy(a, type, false, guard);
    VariableRecord* d = new_array(type, 1, &n, guard);
    VariableRecord* e = new_array(type, 1, &n, guard);
    tridiagonal_reduce(square_view<T>(work, n), n, vector_view<T>(d, n), vector_view<T>(e, n));
    store(work, a, guard);
    if (d_out) store(d, d_out, guard);
    if (e_out) store(e, e_out, guard);
}

// All three arguments are both input and output: diagonal, sub-diagonal, and the basis. For
// eigenvectors of the original matrix the basis must be the transform from
// tridiagonal_reduce_work; an identity matrix gives those of the tridiagonal matrix itself.
template <typename T> void tridiagonal_eigen_work(VariableRecord** args, int32_t type) {
    TemporaryGuard guard;
    const int32_t n = square_order(args[2], "A");
    check_vector(args[0], n, "D");
    check_vector(args[1], n, "E");
    // Results are written back into the arguments, so an expression or other temporary is refused
    // before the computation, not after it.
    for (int32_t i = 0; i < 3; ++i)
        if (is_temporary(args[i])) raise_error_var(MC_MUST_BE_NAMED_VARIABLE, args[i], MSG_ERROR);
    VariableRecord* d = working_copy(args[0], type, false, guard);
    VariableRecord* e = working_copy(args[1], type, false, guard);
    VariableRecord* z = working_copy(args[2], type, false, guard);
    tridiagonal_eigen(vector_view<T>(d, n), vector_view<T>(e, n), n, square_view<T>(z, n));
    // The kernel leaves eigenvector k in column k, which is scattered in memory. After the
    // transpose each eigenvector is one run along the first dimension.
    z = transposed_copy(z, guard);
    store(d, args[0], guard);
    // The caller's second argument is replaced as well, by what the kernel left in its working
    // space; it is no longer the sub-diagonal and cannot be used for another run.
    store(e, args[1], guard);
    store(z, args[2], guard);
}

// Works without a transpose because the input is symmetric. The factor fills one triangle in the
// kernel's row order, and cholesky_solve_work reads it in that same order, so the two must be
// changed together. On failure the matrix is unchanged, but the diagonal output is already 0.
template <typename T> void cholesky_decompose_work(VariableRecord* a, VariableRecord* p_out, int32_t type) {
    TemporaryGuard guard;
    const int32_t n = square_order(a, "A");
    if (p_out) clear_output(p_out, TYPE_INT32);
    VariableRecord* work = working_copy(a, type, false, guard);
    VariableRecord* p = new_array(type, 1, &n, guard);
    cholesky_decompose(square_view<T>(work, n), n, vector_view<T>(p, n));
    store(work, a, guard);
    if (p_out) store(p, p_out, guard);
}

// Needs both results of the decomposition: the matrix with the factor below its diagonal, and the
// separate vector with the factor's diagonal. The matrix's own diagonal still holds the original
// elements, so it cannot stand in for that vector.
template <typename T> VariableRecord* cholesky_solve_work(VariableRecord** args, int32_t type) {
    TemporaryGuard guard;
    const int32_t n = square_order(args[0], "A");
    check_vector(args[1], n, "P");
    check_vector(args[2], n, "B");
    VariableRecord* a = working_copy(args[0], type, false, guard);
    VariableRecord* p = working_copy(args[1], type, false, guard);
    VariableRecord* b = working_copy(args[2], type, false, guard);
    VariableRecord* x = new_array(type, 1, &n, guard);
    cholesky_solve(square_view<T>(a, n), n, vector_view<T>(p, n), vector_view<T>(b, n), vector_view<T>(x, n));
    return guard.keep(x);
}

// ---------------------------------------------------------------------------
// General eigenvalues and polynomial roots
// ---------------------------------------------------------------------------
template <typename T> VariableRecord* hessenberg_work(VariableRecord* a, bool column, bool balance, int32_t type) {
    // Balancing has to come before the reduction, as it scales rows and columns of the full matrix
    // to make the elimination more accurate. Both steps keep the eigenvalues, so the result can go
    // to eigenvalues_work, but its elements are not those of a reduction without balancing.
    TemporaryGuard guard;
    const int32_t n = square_order(a, "A");
    VariableRecord* work = working_copy(a, type, column, guard);
    if (balance) balance_matrix(square_view<T>(work, n), n);
    hessenberg_reduce(square_view<T>(work, n), n);
    if (column) work = transposed_copy(work, guard);
    return guard.keep(work);
}

// Does no balancing or reduction itself; the input must already be in Hessenberg form. A transpose
// has the same eigenvalues, but it turns an upper Hessenberg matrix into a lower one, so column
// must match the setting used for the reduction.
template <typename T> VariableRecord* eigenvalues_work(VariableRecord* a, bool column, int32_t type) {
    TemporaryGuard guard;
    const int32_t n = square_order(a, "A");
    VariableRecord* work = working_copy(a, type, column, guard);
    const int32_t complex_type = type == TYPE_DOUBLE ? TYPE_DOUBLE_COMPLEX : TYPE_COMPLEX;
    VariableRecord* result = new_array(complex_type, 1, &n, guard);
    // The complex result has room for 2n values of T. Its first n places take the real parts
    // during the kernel call, so only the imaginary parts need a vector of their own.
    T* out = data_of<T>(result);
    KernelVector<T> wi = kernel_vector<T>(1, n);
    // The hold ties wi to this scope; wi is still read in the loop below, after the kernel is
    // done.
    KernelVectorHold<T> hold{wi};
    hessenberg_eigenvalues(square_view<T>(work, n), n, kernel_vector_view(out, 1, n), wi);
    for (int32_t k = n - 1; k >= 0; --k) {   // interleave from the last element down
        // For n = 3 the real parts start in out[0..2]. k = 2 fills out[5] and out[4], k = 1 fills
        // out[3] and out[2], and k = 0 fills out[1]. Going upwards, k = 0 would write wi[1] over
        // out[1] while the second real part was still there.
        out[2 * k + 1] = wi[k + 1];
        out[2 * k] = out[k];
    }
    return guard.keep(result);
}

// Finds the roots of a polynomial given lowest order first. Coefficients are converted to complex,
// so real and complex input share one path, and T must be the part type of complex_type.
template <typename T>
VariableRecord* roots_work(VariableRecord* coefficients, bool polish, T eps, int32_t complex_type) {
    TemporaryGuard guard;
    int32_t count = 0;
    check_array_shape(coefficients, 0, 0, SHAPE_VECTOR, "C", &count, nullptr);
    // A single coefficient is a constant with no roots and would give a result of 0 elements.
    // Three coefficients give m = 2 and so two roots.
    if (count < 2) raise_error_var(MC_TOO_FEW_ELEMENTS, coefficients, MSG_ERROR);
    VariableRecord* c = working_copy(coefficients, complex_type, false, guard);
    const int32_t m = count - 1;
    VariableRecord* result = new_array(complex_type, 1, &m, guard);
    // The iterations may overflow on the way to a root: the floating-point
    // status keeps what the kernel raised only when a root is not finite.
    std::fexcept_t status;
    // Saves the exception flags as they were before the kernel, so that flags already raised by
    // earlier work are not lost when the kernel's own are taken back.
    std::fegetexceptflag(&status, FE_ALL_EXCEPT);
    std::complex<T>* roots = data_of<std::complex<T>>(result);
    const bool reliable = polynomial_roots(data_of<std::complex<T>>(c), m, roots, polish, eps);
    // fesetexceptflag puts the saved flags back without raising anything. One root with an
    // infinite or NaN part is enough to skip this, and the overflow then stays visible to later
    // checks.
    if (std::all_of(roots, roots + m, [](std::complex<T> z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }))
        std::fesetexceptflag(&status, FE_ALL_EXCEPT);
    // Only a message, sent with MSG_CONTINUE: the roots are still returned and the caller decides
    // whether to use them.
    if (!reliable)
        raise_message(MC_KERNEL_ERROR, MSG_CONTINUE, "Some roots did not settle apart from the others: the roots are unreliable.");
    return guard.keep(result);
}

// ---------------------------------------------------------------------------
// The entries: float or double precision
// ---------------------------------------------------------------------------
#define BY_TYPE(type, call_float, call_double) ((type) == TYPE_DOUBLE ? (call_double) : (call_float))

// The arguments and keywords go on unparsed; the keyword table and the reset in take_arguments
// play no part in inversion.
VariableRecord* matrix_inverse_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return invert_builtin(argc, argv, keywords);
}

VariableRecord* lu_decompose_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, LU_CALL, p);
    const bool column = column_flag != 0;
    // parity_output alone is not enough, because it is meaningful only when this call gave the
    // keyword. Null makes lu_decompose_work skip the output.
    VariableRecord* parity = parity_present ? parity_output : nullptr;
    const int32_t type = working_type(1, p);
    if (type == TYPE_DOUBLE)
        lu_decompose_work<double>(p[0], p[1], parity, column, type);
    else
        lu_decompose_work<float>(p[0], p[1], parity, column, type);
    return nullptr;
}

VariableRecord* lu_solve_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, ORIENTED, p);
    // The index vector, p[1], is left out so that its type has no say in the precision.
    VariableRecord* typed[2] = {p[0], p[2]};
    const int32_t type = working_type(2, typed);
    // BY_TYPE is a conditional expression, so only the chosen instantiation is evaluated and one
    // solve runs, although both are written out.
    return BY_TYPE(type, lu_solve_work<float>(p[0], p[1], p[2], column_flag != 0, type),
                   lu_solve_work<double>(p[0], p[1], p[2], column_flag != 0, type));
}

VariableRecord* improve_solution_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, ORIENTED, p);
    // The check comes before working_type because the work is done in float or double, where a
    // complex argument has no place for its imaginary part. All five arguments are covered, the
    // index vector too.
    for (int32_t i = 0; i < 5; ++i)
        if (p[i]->type == TYPE_COMPLEX || p[i]->type == TYPE_DOUBLE_COMPLEX)
            raise_error(MC_COMPLEX_OPERATION, MSG_ERROR);
    VariableRecord* typed[4] = {p[0], p[1], p[3], p[4]};
    const int32_t type = working_type(4, typed);
    return BY_TYPE(type, improve_work<float>(p, column_flag != 0, type),
                   improve_work<double>(p, column_flag != 0, type));
}

VariableRecord* svd_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, ORIENTED, p);
    const int32_t type = working_type(1, p);
    if (type == TYPE_DOUBLE)
        svd_work<double>(p[0], p[1], p[2], p[3], column_flag != 0, type);
    else
        svd_work<float>(p[0], p[1], p[2], p[3], column_flag != 0, type);
    return nullptr;
}

VariableRecord* svd_solve_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, ORIENTED, p);
    // All four arguments count here, since none of them is an index vector; one double among them
    // can bring the whole solve to double.
    const int32_t type = working_type(4, p);
    return BY_TYPE(type, svd_solve_work<float>(p, column_flag != 0, type),
                   svd_solve_work<double>(p, column_flag != 0, type));
}

VariableRecord* tridiagonal_reduce_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    // The last two outputs are optional, so the count decides whether their slots are read at all;
    // a missing one becomes null and is not stored.
    const int32_t count = take_arguments(argc, argv, keywords, PRECISION_ONLY, p);
    VariableRecord* d = count > 1 ? p[1] : nullptr;
    VariableRecord* e = count > 2 ? p[2] : nullptr;
    const int32_t type = working_type(1, p);
    if (type == TYPE_DOUBLE)
        tridiagonal_reduce_work<double>(p[0], d, e, type);
    else
        tridiagonal_reduce_work<float>(p[0], d, e, type);
    return nullptr;
}

VariableRecord* tridiagonal_eigen_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, PRECISION_ONLY, p);
    const int32_t type = working_type(3, p);
    if (type == TYPE_DOUBLE)
        tridiagonal_eigen_work<double>(p, type);
    else
        tridiagonal_eigen_work<float>(p, type);
    return nullptr;
}

VariableRecord* tridiagonal_solve_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, PRECISION_ONLY, p);
    const int32_t type = working_type(4, p);
    return BY_TYPE(type, tridiagonal_solve_work<float>(p, type), tridiagonal_solve_work<double>(p, type));
}

// A double vector is solved in double complex by default, so its precision is not lost. When
// DOUBLE was given, the type from result_type stands, even for double input. The tolerance is
// narrowed to float only on the single-precision path.
VariableRecord* polynomial_roots_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, ROOTS_CALL, p);
    static const uint8_t complex_kinds[TYPE_COUNT] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0};
    int32_t type = result_type(complex_kinds, precision_present, precision_value, 0, 0, 1, p);
    if (p[0]->type == TYPE_DOUBLE && !precision_present) type = TYPE_DOUBLE_COMPLEX;
    const bool polish = no_polish_flag == 0;
    if (type == TYPE_DOUBLE_COMPLEX) return roots_work<double>(p[0], polish, eps_value, type);
    return roots_work<float>(p[0], polish, static_cast<float>(eps_value), type);
}

VariableRecord* hessenberg_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, HESSENBERG_CALL, p);
    const int32_t type = working_type(1, p);
    // Balancing is on unless NO_BALANCE was given, so the flag is inverted once here and the work
    // function sees a positive setting.
    const bool column = column_flag != 0, balance = no_balance_flag == 0;
    return BY_TYPE(type, hessenberg_work<float>(p[0], column, balance, type),
                   hessenberg_work<double>(p[0], column, balance, type));
}

VariableRecord* matrix_eigenvalues_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, ORIENTED, p);
    const int32_t type = working_type(1, p);
    return BY_TYPE(type, eigenvalues_work<float>(p[0], column_flag != 0, type),
                   eigenvalues_work<double>(p[0], column_flag != 0, type));
}

VariableRecord* cholesky_decompose_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, PRECISION_ONLY, p);
    const int32_t type = working_type(1, p);
    if (type == TYPE_DOUBLE)
        cholesky_decompose_work<double>(p[0], p[1], type);
    else
        cholesky_decompose_work<float>(p[0], p[1], type);
    return nullptr;
}

VariableRecord* cholesky_solve_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    take_arguments(argc, argv, keywords, PRECISION_ONLY, p);
    const int32_t type = working_type(3, p);
    return BY_TYPE(type, cholesky_solve_work<float>(p, type), cholesky_solve_work<double>(p, type));
}

// ---------------------------------------------------------------------------
// The single-precision forms (no keywords; the LU and SVD forms read a
// matrix with its first subscript as the row index, as a kernel row)
// ---------------------------------------------------------------------------
VariableRecord* svd_float_builtin(int32_t argc, VariableRecord** argv, const char*) {
    // The column argument is true here and in svd_solve_float_builtin; the two must agree, or the
    // solve would read U and V transposed. Outputs beyond the given arguments become null.
    svd_work<float>(argv[0], argv[1], argc > 2 ? argv[2] : nullptr, argc > 3 ? argv[3] : nullptr, true,
                    TYPE_FLOAT);
    return nullptr;
}

VariableRecord* lu_decompose_float_builtin(int32_t argc, VariableRecord** argv, const char*) {
    // Parity is the third positional argument here, not a keyword. The orientation argument is
    // false, as in lu_solve_float_builtin, which has to read the factors the same way.
    lu_decompose_work<float>(argv[0], argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr, false,
                             TYPE_FLOAT);
    return nullptr;
}

VariableRecord* lu_solve_float_builtin(int32_t, VariableRecord** argv, const char*) {
    // The right side is replaced by the solution, so it must be a variable. It is not cleared
    // beforehand, because it is still needed as input.
    if (is_temporary(argv[2])) raise_error_var(MC_MUST_BE_NAMED_VARIABLE, argv[2], MSG_ERROR);
    TemporaryGuard guard;
    // lu_solve_work lets go of its result on return; this guard takes it over until store moves
    // it, so it has an owner in between.
    VariableRecord* x = guard.hold(lu_solve_work<float>(argv[0], argv[1], argv[2], false, TYPE_FLOAT));
    store(x, argv[2], guard);
    return nullptr;
}

VariableRecord* tridiagonal_solve_float_builtin(int32_t, VariableRecord** argv, const char*) {
    // The fifth argument is output only, so it can be checked and set to 0 before the solve. The
    // work function reads just the first four.
    clear_output(argv[4], TYPE_INT32);
    TemporaryGuard guard;
    VariableRecord* u = guard.hold(tridiagonal_solve_work<float>(argv, TYPE_FLOAT));
    store(u, argv[4], guard);
    return nullptr;
}

VariableRecord* improve_solution_float_builtin(int32_t, VariableRecord** argv, const char*) {
    // The fifth argument holds the approximate solution on entry and the improved one on return.
    // Clearing it as the pure outputs are cleared would destroy the starting point, so only the
    // check for a variable is made.
    if (is_temporary(argv[4])) raise_error_var(MC_MUST_BE_NAMED_VARIABLE, argv[4], MSG_ERROR);
    TemporaryGuard guard;
    VariableRecord* x = guard.hold(improve_work<float>(argv, false, TYPE_FLOAT));
    store(x, argv[4], guard);
    return nullptr;
}

VariableRecord* svd_solve_float_builtin(int32_t, VariableRecord** argv, const char*) {
    clear_output(argv[4], TYPE_INT32);
    TemporaryGuard guard;
    VariableRecord* x = guard.hold(svd_solve_work<float>(argv, true, TYPE_FLOAT));
    store(x, argv[4], guard);
    return nullptr;
}

VariableRecord* polynomial_roots_float_builtin(int32_t argc, VariableRecord** argv, const char*) {
    clear_output(argv[1], TYPE_INT32);
    // Polishing is the default; a third argument of 0 turns it off. There is no keyword for the
    // tolerance in this form, so the 2e-6 that EPS defaults to is passed directly.
    const bool polish = argc < 3 || scalar_as_int32(argv[2]) != 0;
    TemporaryGuard guard;
    VariableRecord* roots = guard.hold(roots_work<float>(argv[0], polish, 2e-6f, TYPE_COMPLEX));
    store(roots, argv[1], guard);
    return nullptr;
}

VariableRecord* tridiagonal_reduce_float_builtin(int32_t argc, VariableRecord** argv, const char*) {
    tridiagonal_reduce_work<float>(argv[0], argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr,
                                   TYPE_FLOAT);
    return nullptr;
}

VariableRecord* tridiagonal_eigen_float_builtin(int32_t, VariableRecord** argv, const char*) {
    tridiagonal_eigen_work<float>(argv, TYPE_FLOAT);
    return nullptr;
}

// Each row gives the handler, the name, the least and greatest number of arguments, and the flags.
// The handlers rely on the minimum: they read that many slots without looking at the count, so
// lowering one here needs a test in its handler. These handlers return their result.
const BuiltinEntry linear_algebra_function_entries[] = {
    {matrix_inverse_builtin, "INVERT", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {lu_solve_builtin, "LUSOL", 3, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {improve_solution_builtin, "LUMPROVE", 5, 5, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {svd_solve_builtin, "SVSOL", 4, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {tridiagonal_solve_builtin, "TRISOL", 4, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {polynomial_roots_builtin, "FZ_ROOTS", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {hessenberg_builtin, "ELMHES", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {matrix_eigenvalues_builtin, "HQR", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {cholesky_solve_builtin, "CHOLSOL", 3, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

// These handlers return null and deliver through their arguments. Rows with flags 0 take no
// keywords, and their handlers ignore the keyword string. SVD allows 2 to 4 arguments, which is
// why its handler tests argc for the third and fourth but reads the second directly.
const BuiltinEntry linear_algebra_procedure_entries[] = {
    {svd_float_builtin, "SVD", 2, 4, 0, 0},
    {lu_decompose_float_builtin, "LUDCMP", 1, 3, 0, 0},
    {lu_solve_float_builtin, "LUBKSB", 3, 3, 0, 0},
    {tridiagonal_solve_float_builtin, "TRIDAG", 5, 5, 0, 0},
    {improve_solution_float_builtin, "MPROVE", 5, 5, 0, 0},
    {svd_solve_float_builtin, "SVBKSB", 5, 5, 0, 0},
    {polynomial_roots_float_builtin, "ZROOTS", 2, 3, 0, 0},
    {tridiagonal_reduce_float_builtin, "TRED2", 1, 3, 0, 0},
    {tridiagonal_eigen_float_builtin, "TQLI", 3, 3, 0, 0},
    {lu_decompose_builtin, "LUDC", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {svd_builtin, "SVDC", 4, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {tridiagonal_reduce_builtin, "TRIRED", 1, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {tridiagonal_eigen_builtin, "TRIQL", 3, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {cholesky_decompose_builtin, "CHOLDC", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

// The tables are the only way in from outside, as the handlers are local to this source. std::size
// takes the count from the array, so a new row needs no other change.
const BuiltinTable linear_algebra_builtin_functions = {
    linear_algebra_function_entries,
    static_cast<int32_t>(std::size(linear_algebra_function_entries)),
};
const BuiltinTable linear_algebra_builtin_procedures = {
    linear_algebra_procedure_entries,
    static_cast<int32_t>(std::size(linear_algebra_procedure_entries)),
};
