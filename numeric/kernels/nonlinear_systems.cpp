// Newton's and Broyden's methods for systems of non-linear equations, with
// their builtins.
#include "numeric/kernels/nonlinear_systems.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "include/builtin_api.h"
#include "numeric/kernels/callback_builtins.h"
#include "numeric/kernels/line_search.h"
#include "numeric/kernels/linear_algebra.h"

namespace {

// Solves n equations in n unknowns and offers the two methods as the builtins NEWTON and BROYDEN.
// Both form a step from a Jacobian, shorten it by a line search on half the squared norm of f, and
// stop on small values, small steps or a failed search. Newton's method recomputes the Jacobian at
// each step, while Broyden's carries a QR factorisation along by rank-one updates and starts
// afresh when the search fails. Evaluating the norm also refreshes fvec, on which the convergence
// tests rely. A builtin reads its keywords from file-level variables, solves on a copy and returns
// that copy.
template <typename T> T half_square_norm(const KernelVector<T>& x, const KernelVector<T>& fvec, int32_t n, VectorFunction<T> f) {
    f(x, fvec, n);
    T sum = 0;
    for (int32_t i = 1; i <= n; ++i) sum += fvec[i] * fvec[i];
    return static_cast<T>(0.5) * sum;
}

// The largest |f_i|; NaN when a value is NaN, which no tolerance passes.
template <typename T> T largest_value(const KernelVector<T>& fvec, int32_t n) {
    T test = 0;
    for (int32_t i = 1; i <= n; ++i) {
        // std::max would pass over a NaN, as comparisons with it are false, and the vector would
        // look small. Returned as it is, NaN fails the test against the tolerance.
        if (std::isnan(fvec[i])) return fvec[i];
        test = std::max(test, std::fabs(fvec[i]));
    }
    return test;
}

// The largest change of x from xold, relative to x (or absolute below 1).
template <typename T> T largest_step(const KernelVector<T>& x, const KernelVector<T>& xold, int32_t n) {
    T test = 0;
    for (int32_t i = 1; i <= n; ++i)
        test = std::max(test, std::fabs(x[i] - xold[i]) / std::max(std::fabs(x[i]), static_cast<T>(1)));
    return test;
}

// The gradient of |f|^2 / 2 scaled by x and the value: small at a minimum
// of |f| that is no root.
template <typename T> T scaled_gradient(const KernelVector<T>& g, const KernelVector<T>& x, T fvalue, int32_t n) {
    T test = 0;
    // The floor of n / 2 keeps the divisor away from zero near a root: with n = 4 and a value of
    // 0.5 it is 2.
    const T den = std::max(fvalue, static_cast<T>(0.5) * n);
    for (int32_t i = 1; i <= n; ++i)
        test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(x[i]), static_cast<T>(1)) / den);
    return test;
}

// The largest step of a line search: stepmax times max(|x|, n).
template <typename T> T largest_line_step(const KernelVector<T>& x, int32_t n, double stepmax) {
    T sum = 0;
    for (int32_t i = 1; i <= n; ++i) sum += x[i] * x[i];
    // For x = (3, 4) and a stepmax of 100 this gives 500; at the origin n takes over and it gives
    // 200.
    return static_cast<T>(stepmax) * std::max(std::sqrt(sum), static_cast<T>(n));
}

// The Jacobian of f at x by forward differences, fvec being f(x).
template <typename T>
void difference_jacobian(const KernelVector<T>& x, const KernelVector<T>& fvec, const KernelVector<T>& shifted,
                         int32_t n, VectorFunction<T> f, const KernelMatrix<T>& jac) {
    // Each column costs one call of f. x itself is shifted in one component at a time and restored
    // before the next.
    for (int32_t j = 1; j <= n; ++j) {
        const T keep = x[j];
        T h = static_cast<T>(1e-4) * std::fabs(keep);
        // A component at zero has no scale of its own, and a step of zero would divide by zero
        // below.
        if (h == 0) h = static_cast<T>(1e-4);
        x[j] = keep + h;
        // The step is read back as the difference really stored. In float, 1000 + 0.1 is held as
        // about 1000.09998, so h becomes about 0.09998, and the quotient matches the point used.
        h = x[j] - keep;
        f(x, shifted, n);
        x[j] = keep;
        for (int32_t i = 1; i <= n; ++i) jac(i, j) = (shifted[i] - fvec[i]) / h;
    }
}

}  // namespace

template <typename T>
void newton_solve(const KernelVector<T>& x, int32_t n, int32_t* check, VectorFunction<T> f,
                  const NewtonSettings& s) {
    KernelVector<int32_t> index = kernel_vector<int32_t>(1, n);
    KernelMatrix<T> jac = kernel_matrix<T>(1, n, 1, n);
    KernelVector<T> g = kernel_vector<T>(1, n), p = kernel_vector<T>(1, n), xold = kernel_vector<T>(1, n),
                    fvec = kernel_vector<T>(1, n), shifted = kernel_vector<T>(1, n);
    KernelVectorHold<int32_t> h0{index};
    KernelMatrixHold<T> h1{jac};
    KernelVectorHold<T> h2{g}, h3{p}, h4{xold}, h5{fvec}, h6{shifted};
    const T tolf = static_cast<T>(s.tolf), tolx = static_cast<T>(s.tolx);
    T fvalue = half_square_norm(x, fvec, n, f);
    *check = 0;
    // The start must pass a test 100 times stricter than later points: 1e-6 for a TOLF of 1e-4.
    if (largest_value(fvec, n) < static_cast<T>(0.01) * tolf) return;
    const T stepmax = largest_line_step(x, n, s.stepmax);
    for (int32_t its = 1; its <= s.itmax; ++its) {
        difference_jacobian(x, fvec, shifted, n, f, jac);
        // The gradient of half the squared norm is the transposed Jacobian times f. It has to be
        // formed before lu_decompose replaces jac by its factors.
        for (int32_t i = 1; i <= n; ++i) {
            T acc = 0;
            for (int32_t j = 1; j <= n; ++j) acc += jac(j, i) * fvec[j];
            g[i] = acc;
        }
        for (int32_t i = 1; i <= n; ++i) {
            xold[i] = x[i];
            // p goes in as the right-hand side -f and comes out of lu_solve as the full Newton
            // step.
            p[i] = -fvec[i];
        }
        const T fold = fvalue;
        // The sign of the row exchanges matters for a determinant, not for solving, so it is not
        // used.
        T parity;
        lu_decompose<T>(jac, n, index, &parity);
        lu_solve<T>(jac, n, index, p);
        // The trial function writes into fvec, so after the search fvec holds the values at the
        // last point tried and needs no further call.
        line_search<T>(n, xold, fold, g, p, x, &fvalue, stepmax, check,
                       [&](const KernelVector<T>& at) { return half_square_norm(at, fvec, n, f); },
                       static_cast<T>(s.eps));
        if (largest_value(fvec, n) < tolf) {
            *check = 0;
            return;
        }
        // Every way out from here leaves |f| at or above TOLF: x is no root,
        // whether the line search stopped at a minimum of |f| or the steps
        // became too small, and CHECK says so.
        if (*check) {
            *check = 1;
            return;
        }
        // Tested after the root test, so a tiny last step that reaches a root still counts as
        // success.
        if (largest_step(x, xold, n) < tolx) {
            *check = 1;
            return;
        }
    }
    kernel_error("Too many iterations in Newton's method");
}

template void newton_solve<float>(const KernelVector<float>&, int32_t, int32_t*, VectorFunction<float>,
                                  const NewtonSettings&);
template void newton_solve<double>(const KernelVector<double>&, int32_t, int32_t*, VectorFunction<double>,
                                   const NewtonSettings&);

namespace {

// Householder QR of a[1..n][1..n]: R above the diagonal of a with its
// diagonal in d, the reflections below it with their scales in c. false
// when a is singular.
template <typename T>
bool qr_decompose(const KernelMatrix<T>& a, int32_t n, const KernelVector<T>& c, const KernelVector<T>& d) {
    bool regular = true;
    for (int32_t k = 1; k < n; ++k) {
        T scale = 0;
        // Dividing by the largest entry keeps the squares below from overflowing or vanishing.
        for (int32_t i = k; i <= n; ++i) scale = std::max(scale, std::fabs(a(i, k)));
        if (scale == 0) {
            regular = false;
            c[k] = d[k] = 0;
            continue;
        }
        T sum = 0;
        for (int32_t i = k; i <= n; ++i) {
            a(i, k) /= scale;
            sum += a(i, k) * a(i, k);
        }
        // sigma takes the pivot's sign, so the addition below cannot cancel. For the column (3,
        // 4), scale = 4 gives (0.75, 1), sigma = 1.25, a pivot of 2, c = 2.5 and d = -5, the
        // column's length with its sign reversed.
        const T sigma = std::copysign(std::sqrt(sum), a(k, k));
        a(k, k) += sigma;
        c[k] = sigma * a(k, k);
        d[k] = -scale * sigma;
        // c is half the squared length of the reflection vector, so subtracting dot / c times that
        // vector reflects the column. Column k is left alone, as it now stores the vector.
        for (int32_t j = k + 1; j <= n; ++j) {
            T dot = 0;
            for (int32_t i = k; i <= n; ++i) dot += a(i, k) * a(i, j);
            const T tau = dot / c[k];
            for (int32_t i = k; i <= n; ++i) a(i, j) -= tau * a(i, k);
        }
    }
    // The last column has nothing below its diagonal, so it needs no reflection.
    d[n] = a(n, n);
    return regular && d[n] != 0;
}

// The Jacobi rotation of rows i and i+1 of r and qt that takes (a, b) to (*, 0).
template <typename T> void rotate_rows(const KernelMatrix<T>& r, const KernelMatrix<T>& qt, int32_t n, int32_t i, T a, T b) {
    // b is the lower entry with its sign changed, as the callers pass it. For entries 3 and -4, a
    // = 3 and b = 4 give c = 0.6 and s = 0.8, and the rows become 5 and 0.
    T c, s;
    if (a == 0) {
        c = 0;
        s = b >= 0 ? 1 : -1;
    } else if (std::fabs(a) > std::fabs(b)) {
        // Working with the smaller entry over the larger keeps the ratio at most 1 in size, so its
        // square cannot overflow.
        const T fact = b / a;
        c = std::copysign(1 / std::sqrt(1 + fact * fact), a);
        s = fact * c;
    } else {
        const T fact = a / b;
        s = std::copysign(1 / std::sqrt(1 + fact * fact), b);
        c = fact * s;
    }
    // Both rows of r are zero left of column i, so the rotation can start there; qt is full and
    // needs all its columns.
    for (int32_t j = i; j <= n; ++j) {
        const T y = r(i, j), w = r(i + 1, j);
        r(i, j) = c * y - s * w;
        r(i + 1, j) = s * y + c * w;
    }
    for (int32_t j = 1; j <= n; ++j) {
        const T y = qt(i, j), w = qt(i + 1, j);
        qt(i, j) = c * y - s * w;
        qt(i + 1, j) = s * y + c * w;
    }
}

// Q R + u v^T as a new Q R, by rotations (u is destroyed).
template <typename T>
void qr_update(const KernelMatrix<T>& r, const KernelMatrix<T>& qt, int32_t n, const KernelVector<T>& u,
               const KernelVector<T>& v) {
    // Trailing zeros of u need no rotation, so the work starts at its last nonzero entry.
    int32_t k = n;
    while (k > 1 && u[k] == 0) --k;
    // u is given in the basis of Q. These rotations, from the bottom up, gather it into u[1] and
    // leave r with one extra diagonal below the main one.
    for (int32_t i = k - 1; i >= 1; --i) {
        rotate_rows<T>(r, qt, n, i, u[i], -u[i + 1]);
        u[i] = std::hypot(u[i], u[i + 1]);
    }
    // With u reduced to one entry, the rank-one term touches the first row alone.
    for (int32_t j = 1; j <= n; ++j) r(1, j) += u[1] * v[j];
    // A second pass from the top clears the extra diagonal, and r is triangular again. Applying
    // the same rotations to qt keeps the product consistent.
    for (int32_t i = 1; i < k; ++i) rotate_rows<T>(r, qt, n, i, r(i, i), -r(i + 1, i));
}

}  // namespace

template <typename T>
void broyden_solve(const KernelVector<T>& x, int32_t n, int32_t* check, VectorFunction<T> f,
                   const NewtonSettings& s) {
    KernelMatrix<T> r = kernel_matrix<T>(1, n, 1, n), qt = kernel_matrix<T>(1, n, 1, n);
    KernelMatrixHold<T> hold_r{r}, hold_qt{qt};
    KernelVector<T> c = kernel_vector<T>(1, n), d = kernel_vector<T>(1, n), fvcold = kernel_vector<T>(1, n),
                    g = kernel_vector<T>(1, n), p = kernel_vector<T>(1, n), sv = kernel_vector<T>(1, n),
                    t = kernel_vector<T>(1, n), w = kernel_vector<T>(1, n), xold = kernel_vector<T>(1, n),
                    fvec = kernel_vector<T>(1, n), shifted = kernel_vector<T>(1, n);
    KernelVectorHold<T> h0{c}, h1{d}, h2{fvcold}, h3{g}, h4{p}, h5{sv}, h6{t}, h7{w}, h8{xold}, h9{fvec}, h10{shifted};
    const T eps = static_cast<T>(s.eps), tolf = static_cast<T>(s.tolf), tolmin = static_cast<T>(s.tolmin),
            tolx = static_cast<T>(s.tolx);
    auto objective = [&](const KernelVector<T>& at) { return half_square_norm(at, fvec, n, f); };
    T fvalue = objective(x);
    *check = 0;
    if (largest_value(fvec, n) < static_cast<T>(0.01) * tolf) return;
    const T stepmax = largest_line_step(x, n, s.stepmax);
    bool restart = true;
    for (int32_t its = 1; its <= s.itmax; ++its) {
        if (restart) {
            // A fresh Jacobian by forward differences, and its QR.
            difference_jacobian(x, fvec, shifted, n, f, r);
            if (!qr_decompose<T>(r, n, c, d)) kernel_error("Singular Jacobian in Broyden's method");
            // The transposed Q is built by applying the stored reflections to the identity in the
            // order in which they were made.
            for (int32_t i = 1; i <= n; ++i)
                for (int32_t j = 1; j <= n; ++j) qt(i, j) = i == j ? 1 : 0;
            for (int32_t k = 1; k < n; ++k) {
                if (c[k] == 0) continue;
                for (int32_t j = 1; j <= n; ++j) {
                    T dot = 0;
                    for (int32_t i = k; i <= n; ++i) dot += r(i, k) * qt(i, j);
                    dot /= c[k];
                    for (int32_t i = k; i <= n; ++i) qt(i, j) -= dot * r(i, k);
                }
            }
            // The reflection vectors lie on and below the diagonal of r until now. They can be
            // cleared, and the true diagonal put in, only after qt is built.
            for (int32_t i = 1; i <= n; ++i) {
                r(i, i) = d[i];
                for (int32_t j = 1; j < i; ++j) r(i, j) = 0;
            }
        } else {
            // Broyden's rank-one update of the Jacobian, carried into Q R.
            for (int32_t i = 1; i <= n; ++i) sv[i] = x[i] - xold[i];
            // t is R times the last step; multiplied by Q below, it is the change of f that the
            // old Jacobian predicted.
            for (int32_t i = 1; i <= n; ++i) {
                T acc = 0;
                for (int32_t j = i; j <= n; ++j) acc += r(i, j) * sv[j];
                t[i] = acc;
            }
            bool skip = true;
            for (int32_t i = 1; i <= n; ++i) {
                T acc = 0;
                for (int32_t j = 1; j <= n; ++j) acc += qt(j, i) * t[j];
                // w is the part of the change of f that the prediction missed. Entries below eps
                // times the sizes of the two values are taken as rounding noise: for values 2 and
                // 3 with eps = 1e-7 the limit is 5e-7. If all are noise, the old factors are kept.
                w[i] = fvec[i] - fvcold[i] - acc;
                if (std::fabs(w[i]) >= eps * (std::fabs(fvec[i]) + std::fabs(fvcold[i])))
                    skip = false;
                else
                    w[i] = 0;
            }
            if (!skip) {
                // The error is turned into the basis of Q, the form in which qr_update takes its
                // first vector.
                for (int32_t i = 1; i <= n; ++i) {
                    T acc = 0;
                    for (int32_t j = 1; j <= n; ++j) acc += qt(i, j) * w[j];
                    t[i] = acc;
                }
                T den = 0;
                for (int32_t i = 1; i <= n; ++i) den += sv[i] * sv[i];
                // Dividing by the squared step length makes the updated Jacobian reproduce the
                // last change of f along that step.
                for (int32_t i = 1; i <= n; ++i) sv[i] /= den;
                qr_update<T>(r, qt, n, t, sv);
                for (int32_t i = 1; i <= n; ++i) {
                    // The back substitution below divides by d, so a zero on the diagonal must
                    // stop the search here.
                    if (r(i, i) == 0) kernel_error("Singular update in Broyden's method");
                    d[i] = r(i, i);
                }
            }
        }
        // The Newton step from Q R, and the gradient of |f|^2 / 2 for the line search.
        for (int32_t i = 1; i <= n; ++i) {
            T acc = 0;
            for (int32_t j = 1; j <= n; ++j) acc += qt(i, j) * fvec[j];
            p[i] = -acc;
        }
        // p is still minus the transposed Q times f, so this product is the gradient. It has to
        // come before the back substitution overwrites p.
        for (int32_t i = n; i >= 1; --i) {
            T acc = 0;
            for (int32_t j = 1; j <= i; ++j) acc -= r(j, i) * p[j];
            g[i] = acc;
        }
        for (int32_t i = 1; i <= n; ++i) {
            xold[i] = x[i];
            // The line search overwrites fvec, and the next update needs the values at both ends
            // of the step.
            fvcold[i] = fvec[i];
        }
        const T fold = fvalue;
        // Back substitution from the last unknown upwards; each row uses the components of p
        // already solved.
        p[n] /= d[n];
        for (int32_t i = n - 1; i >= 1; --i) {
            T acc = 0;
            for (int32_t j = i + 1; j <= n; ++j) acc += r(i, j) * p[j];
            p[i] = (p[i] - acc) / d[i];
        }
        line_search<T>(n, xold, fold, g, p, x, &fvalue, stepmax, check, objective, eps);
        if (largest_value(fvec, n) < tolf) {
            *check = 0;
            return;
        }
        // From here on |f| is at or above TOLF: x is no root, and every way
        // out says so in CHECK.
        if (*check) {
            // The line search failed: with a fresh Jacobian this is a
            // minimum of |f|; else try once more with a fresh one.
            if (restart || scaled_gradient(g, x, fvalue, n) < tolmin) return;
            restart = true;
        } else {
            // The step was accepted, so the next pass updates the factors instead of spending n
            // calls on a new Jacobian.
            restart = false;
            if (largest_step(x, xold, n) < tolx) {
                *check = 1;
                return;
            }
        }
    }
    // Also reached at once when itmax is below 1 and the start is not already a root.
    kernel_error("Too many iterations in Broyden's method");
}

template void broyden_solve<float>(const KernelVector<float>&, int32_t, int32_t*, VectorFunction<float>,
                                   const NewtonSettings&);
template void broyden_solve<double>(const KernelVector<double>&, int32_t, int32_t*, VectorFunction<double>,
                                    const NewtonSettings&);

namespace {


// The user system: f(x) returns n values.
template <typename T> void system_callback(const KernelVector<T>& x, const KernelVector<T>& fvec, int32_t n) {
    // The template gives each precision its own static array, with the type code of T in front.
    static const uint8_t signature[] = {work_type<T>(), SIG_WORK_ARRAY, SIG_WORK_ARRAY};
    call_with_signature(signature, fvec.data(), n, x.data(), n);
}


// Shared by the tables of both solvers. A user function that calls a solver again overwrites
// these, so solve_system copies them into locals before f is called.
VariableRecord* check_output = nullptr;
int32_t check_given = 0;
int32_t newton_precision_given = 0, newton_precision_value = 0;
int32_t eps_given = 0, itmax_given = 0, stepmax_given = 0, tolf_given = 0, tolmin_given = 0, tolx_given = 0;
double eps_value = 0, stepmax_value = 0, tolf_value = 0, tolmin_value = 0, tolx_value = 0;
int32_t itmax_value = 0;
KeywordDescriptor newton_keywords[] = {
    {"CHECK", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &check_given, &check_output},
    {"DOUBLE", TYPE_INT32, 1, KW_CLEAR, &newton_precision_given, &newton_precision_value},
    {"EPS", TYPE_DOUBLE, 1, KW_CLEAR, &eps_given, &eps_value},
    {"ITMAX", TYPE_INT32, 1, KW_CLEAR, &itmax_given, &itmax_value},
    {"STEPMAX", TYPE_DOUBLE, 1, KW_CLEAR, &stepmax_given, &stepmax_value},
    {"TOLF", TYPE_DOUBLE, 1, KW_CLEAR, &tolf_given, &tolf_value},
    {"TOLMIN", TYPE_DOUBLE, 1, KW_CLEAR, &tolmin_given, &tolmin_value},
    {"TOLX", TYPE_DOUBLE, 1, KW_CLEAR, &tolx_given, &tolx_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// EPS is not a keyword here, so processing this table leaves eps_given and eps_value untouched.
KeywordDescriptor broyden_keywords[] = {
    {"CHECK", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &check_given, &check_output},
    {"DOUBLE", TYPE_INT32, 1, KW_CLEAR, &newton_precision_given, &newton_precision_value},
    {"ITMAX", TYPE_INT32, 1, KW_CLEAR, &itmax_given, &itmax_value},
    {"STEPMAX", TYPE_DOUBLE, 1, KW_CLEAR, &stepmax_given, &stepmax_value},
    {"TOLF", TYPE_DOUBLE, 1, KW_CLEAR, &tolf_given, &tolf_value},
    {"TOLMIN", TYPE_DOUBLE, 1, KW_CLEAR, &tolmin_given, &tolmin_value},
    {"TOLX", TYPE_DOUBLE, 1, KW_CLEAR, &tolx_given, &tolx_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The two solvers' builtin: the root from a copy of the start vector (the
// caller's is left as it was) and the check value into CHECK.
VariableRecord* solve_system(int32_t argc, VariableRecord** argv, const char* keywords, bool broyden) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    // Without this reset, an EPS given to an earlier NEWTON call would still count in a later
    // BROYDEN call, whose table has no entry to change it.
    eps_given = 0;
    ArgumentRecord record{argc, argv, keywords, broyden ? broyden_keywords : newton_keywords, p, 1};
    if (process_arguments(&record) != 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* check_variable = check_given ? check_output : nullptr;
    const int32_t type = result_type(float_or_double, newton_precision_given, newton_precision_value, 0, 0, 1, p);
    // Only the default eps depends on the precision; the default tolerances and limits are the
    // same for float and double.
    const NewtonSettings settings{eps_given ? eps_value : (type == TYPE_DOUBLE ? 1e-14 : 1e-7),
                                  itmax_given ? itmax_value : 200, stepmax_given ? stepmax_value : 100.0,
                                  tolf_given ? tolf_value : 1e-4, tolmin_given ? tolmin_value : 1e-6,
                                  tolx_given ? tolx_value : 1e-7};
    int32_t n = 0, unused = 0;
    check_array_shape(p[0], 0, 0, SHAPE_VECTOR, "X", &n, &unused);
    CallRecord call{};
    prepare_named_function_call(1, p[1], &call);
    TemporaryGuard temps;
    ElementView in = element_view(p[0], true);
    // The solver moves its start vector to the root, so it works on this new array, which also
    // becomes the result.
    VariableRecord* x = temps.hold(new_array_temporary(type, 1, &n, false));
    convert_elements(in.data, element_data_of(x), n, in.type, type);
    // CHECK is cleared once the start is copied: it may be the start's variable.
    int32_t check = 0;
    if (check_variable != nullptr) set_scalar(check_variable, TYPE_INT32, &check);
    CallbackScope callback(&call);
    if (type == TYPE_DOUBLE) {
        // Both solvers have the same signature, so one pointer picks the method and the call is
        // written once per precision.
        auto solve = broyden ? broyden_solve<double> : newton_solve<double>;
        solve(kernel_vector_view<double>(static_cast<double*>(element_data_of(x)), 1, n), n, &check,
              system_callback<double>, settings);
    } else {
        auto solve = broyden ? broyden_solve<float> : newton_solve<float>;
        solve(kernel_vector_view<float>(static_cast<float*>(element_data_of(x)), 1, n), n, &check,
              system_callback<float>, settings);
    }
    // CHECK gets 0 for a root and nonzero for a search that stopped elsewhere. An error in the
    // solver skips this line, and CHECK keeps the 0 set above.
    if (check_variable != nullptr) set_scalar(check_variable, TYPE_INT32, &check);
    return temps.keep(x);
}

}  // namespace

VariableRecord* solve_nonlinear_newton_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return solve_system(argc, argv, keywords, false);
}

VariableRecord* solve_nonlinear_broyden_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return solve_system(argc, argv, keywords, true);
}

namespace {
// The two entry points differ in the flag they pass to solve_system, which selects both the
// keyword table and the solver.
const BuiltinEntry nonlinear_system_entries[] = {
    {solve_nonlinear_broyden_builtin, "BROYDEN", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {solve_nonlinear_newton_builtin, "NEWTON", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable nonlinear_system_builtin_functions = {
    nonlinear_system_entries,
    static_cast<int32_t>(std::size(nonlinear_system_entries)),
};
