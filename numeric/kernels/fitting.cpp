// Levenberg-Marquardt fitting and the Runge-Kutta step, with their builtins.
// The user's model and derivative functions are called through the core's
// callback service; the previous call record is put back however a builtin
// ends, and every scratch vector goes with the call's scope on an unwind.
#include "numeric/kernels/fitting.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <iterator>
#include <utility>
#include <vector>

#include "include/builtin_api.h"
#include "numeric/kernels/callback_builtins.h"
#include "numeric/kernels/linear_algebra.h"

namespace {

// Gauss-Jordan elimination with full pivoting: a[1..n][1..n] becomes its
// inverse and b[1..n][1..m] the solutions. false when a is singular.
template <typename T> bool gauss_jordan(const KernelMatrix<T>& a, int32_t n, const KernelMatrix<T>& b, int32_t m) {
    // ipiv marks the columns that have already supplied a pivot. indxr and indxc remember where
    // each pivot was found, so the column order can be put right at the end. The extra element
    // keeps the indices 1-based.
    std::vector<int32_t> indxc(static_cast<size_t>(n) + 1), indxr(static_cast<size_t>(n) + 1),
        ipiv(static_cast<size_t>(n) + 1, 0);
    for (int32_t i = 1; i <= n; ++i) {
        T big = 0;
        int32_t irow = 0, icol = 0;
        for (int32_t j = 1; j <= n; ++j)
            if (ipiv[j] != 1) {
                // The pivot is the largest absolute value left in rows and columns not yet used.
                // Because the test is >= and big starts at 0, a block of zeros still selects an
                // element, and the zero test further down rejects it.
                for (int32_t k = 1; k <= n; ++k) {
                    if (ipiv[k] == 0) {
                        if (std::fabs(a(j, k)) >= big) {
                            big = std::fabs(a(j, k));
                            irow = j;
                            icol = k;
                        }
                    } else if (ipiv[k] > 1) {
                        return false;
                    }
                }
            }
        // A NaN fails every comparison, so irow stays 0 when nothing but NaN is left to choose
        // from. The matrix is then reported as singular.
        if (irow == 0) return false;
        ++ipiv[icol];
        // Swapping rows brings the pivot onto the diagonal at (icol, icol). The right-hand sides
        // are swapped too, so the solutions stay in the original order of the unknowns, while the
        // inverse keeps a column permutation that is undone last.
        if (irow != icol) {
            for (int32_t l = 1; l <= n; ++l) std::swap(a(irow, l), a(icol, l));
            for (int32_t l = 1; l <= m; ++l) std::swap(b(irow, l), b(icol, l));
        }
        indxr[i] = irow;
        indxc[i] = icol;
        // The second comparison is true just for NaN. Both tests come before the division by the
        // pivot.
        if (a(icol, icol) == 0 || a(icol, icol) != a(icol, icol)) return false;
        T pivinv = 1 / a(icol, icol);
        // The inverse is built in the place of a. Writing 1 before the row is scaled leaves
        // 1/pivot in this cell: a pivot of 4 becomes 1, then 0.25.
        a(icol, icol) = 1;
        for (int32_t l = 1; l <= n; ++l) a(icol, l) *= pivinv;
        for (int32_t l = 1; l <= m; ++l) b(icol, l) *= pivinv;
        for (int32_t ll = 1; ll <= n; ++ll)
            if (ll != icol) {
                T dum = a(ll, icol);
                // Clearing the cell after saving it in dum lets the subtraction below store the
                // inverse's entry there. With a pivot of 4 and dum = 2 the cell ends as 0 - 0.25 *
                // 2 = -0.5.
                a(ll, icol) = 0;
                for (int32_t l = 1; l <= n; ++l) a(ll, l) -= a(icol, l) * dum;
                for (int32_t l = 1; l <= m; ++l) b(ll, l) -= b(icol, l) * dum;
            }
    }
    // The row swaps made along the way are undone as column swaps, last one first. Another order
    // would leave the columns of the inverse permuted whenever two swaps share an index.
    for (int32_t l = n; l >= 1; --l)
        if (indxr[l] != indxc[l])
            for (int32_t k = 1; k <= n; ++k) std::swap(a(k, indxr[l]), a(k, indxc[l]));
    return true;
}

// Spreads the fitted block of a covariance matrix over all ma parameters.
template <typename T>
void covariance_spread(const KernelMatrix<T>& covar, int32_t ma, const KernelVector<int32_t>& fit, int32_t mfit) {
    // The fit works in the leading mfit by mfit block, so the rows and columns after it may hold
    // stale values. They are cleared first, and the swaps below then move these zeros to the
    // parameters held fixed.
    for (int32_t i = mfit + 1; i <= ma; ++i)
        for (int32_t j = 1; j <= i; ++j) covar(i, j) = covar(j, i) = 0;
    int32_t k = mfit;
    // Going down from the last parameter, k stays at or below j, so no packed entry is displaced
    // before its turn. With fit = 1, 0, 1 and mfit = 2, packed row and column 2 swap with 3, then
    // 1 with itself, which leaves zeros for parameter 2.
    for (int32_t j = ma; j >= 1; --j)
        if (fit[j]) {
            for (int32_t i = 1; i <= ma; ++i) std::swap(covar(i, k), covar(i, j));
            for (int32_t i = 1; i <= ma; ++i) std::swap(covar(k, i), covar(j, i));
            --k;
        }
}

// The curvature matrix and gradient of chi-square at a.
template <typename T>
void fit_coefficients(const KernelVector<T>& x, const KernelVector<T>& y, const KernelVector<T>& sig, int32_t ndata,
                      const KernelVector<T>& a, const KernelVector<int32_t>& fit, int32_t ma,
                      const KernelMatrix<T>& alpha, const KernelVector<T>& beta, int32_t mfit, T* chisq,
                      FitModel<T> model) {
    KernelVector<T> dyda = kernel_vector<T>(1, ma);
    KernelVectorHold<T> hold{dyda};
    // Just the lower triangle is cleared and summed; the upper one is filled in by symmetry after
    // the last point.
    for (int32_t j = 1; j <= mfit; ++j) {
        for (int32_t k = 1; k <= j; ++k) alpha(j, k) = 0;
        beta[j] = 0;
    }
    *chisq = 0;
    for (int32_t i = 1; i <= ndata; ++i) {
        T ymod;
        // One model call per data point supplies both the value and the derivatives for all ma
        // parameters, including those held fixed. Their derivatives are skipped below.
        model(x[i], a, &ymod, dyda, ma);
        T sig2i = 1 / (sig[i] * sig[i]);
        T dy = y[i] - ymod;
        // l and m run over all parameters, while j and k count the free ones and so address the
        // packed matrix. With fit = 1, 0, 1, parameter 3 goes to row 2, and its products with
        // parameters 1 and 3 go to columns 1 and 2.
        for (int32_t j = 0, l = 1; l <= ma; ++l)
            if (fit[l]) {
                T wt = dyda[l] * sig2i;
                ++j;
                for (int32_t k = 0, m = 1; m <= l; ++m)
                    if (fit[m]) alpha(j, ++k) += wt * dyda[m];
                beta[j] += dy * wt;
            }
        *chisq += dy * dy * sig2i;
    }
    for (int32_t j = 2; j <= mfit; ++j)
        for (int32_t k = 1; k < j; ++k) alpha(k, j) = alpha(j, k);
}

// This runs on a state that was never filled, at the start of a fit, and again on one already
// released, when the caller's guard follows a finished or singular step. Releasing an empty vector
// or matrix must therefore do nothing.
template <typename T> void release_state(FitState<T>& s) {
    kernel_vector_release(s.trial);
    kernel_vector_release(s.beta);
    kernel_vector_release(s.step);
    kernel_matrix_release(s.oneda);
}

}  // namespace

// The sign of *damping selects the phase. A negative value allocates the state and evaluates the
// starting point, a positive one tries a step, and 0 turns alpha into the final covariance and
// frees the state. The same state must be passed from the first call to the last, and *damping
// comes back as -1 when the equations are singular.
template <typename T>
void levenberg_marquardt_step(const KernelVector<T>& x, const KernelVector<T>& y, const KernelVector<T>& sig,
                              int32_t ndata, const KernelVector<T>& a, const KernelVector<int32_t>& fit, int32_t ma,
                              const KernelMatrix<T>& covar, const KernelMatrix<T>& alpha, T* chisq, FitModel<T> model,
                              T* damping, FitState<T>& s) {
    if (*damping < 0) {
        // Restarting with a state still in use would lose its vectors, so they are released before
        // new ones are allocated.
        release_state(s);
        s.trial = kernel_vector<T>(1, ma);
        s.beta = kernel_vector<T>(1, ma);
        s.step = kernel_vector<T>(1, ma);
        // The number of free parameters is counted once and kept, so the flags in fit must not
        // change between calls. It is also the size of the packed system.
        s.fitted = 0;
        for (int32_t j = 1; j <= ma; ++j)
            if (fit[j]) ++s.fitted;
        if (s.fitted == 0) kernel_error("No parameter is free to fit");
        s.oneda = kernel_matrix<T>(1, s.fitted, 1, 1);
        *damping = static_cast<T>(0.001);
        fit_coefficients(x, y, sig, ndata, a, fit, ma, alpha, s.beta, s.fitted, chisq, model);
        s.previous_chisq = *chisq;
        // The whole of a is copied because later steps overwrite only the free entries of trial.
        // The fixed ones keep these values for every model call.
        for (int32_t j = 1; j <= ma; ++j) s.trial[j] = a[j];
    }
    // A first call with a damping of 0 or more finds no trial vector and stops here, as does a
    // call made after the state was released.
    if (s.trial.base == nullptr) kernel_error("The fit was not initialised");
    const int32_t mfit = s.fitted;
    // The system is solved in covar and oneda, since elimination destroys its input and alpha and
    // beta are needed again if the step is rejected. Only the diagonal is enlarged: 4 with a
    // damping of 0.001 becomes 4.004. A large damping shortens the step and turns it towards the
    // gradient; 0 gives the plain curvature matrix.
    for (int32_t j = 1; j <= mfit; ++j) {
        for (int32_t k = 1; k <= mfit; ++k) covar(j, k) = alpha(j, k);
        covar(j, j) = alpha(j, j) * (1 + *damping);
        s.oneda(j, 1) = s.beta[j];
    }
    if (!gauss_jordan(covar, mfit, s.oneda, 1)) {
        *damping = -1;
        release_state(s);
        return;
    }
    for (int32_t j = 1; j <= mfit; ++j) s.step[j] = s.oneda(j, 1);
    // With no damping added, covar now holds the inverse of the curvature matrix, which is the
    // covariance. Both matrices are spread from packed to full parameter order, and a and *chisq
    // keep the values of the last accepted step.
    if (*damping == 0) {
        covariance_spread(covar, ma, fit, mfit);
        covariance_spread(alpha, ma, fit, mfit);
        release_state(s);
        return;
    }
    // step is packed, so its index advances only at a free parameter, while l counts them all.
    for (int32_t j = 0, l = 1; l <= ma; ++l)
        if (fit[l]) s.trial[l] = a[l] + s.step[++j];
    // covar and step have served their purpose for this step and now receive the curvature matrix
    // and gradient at the trial point. alpha and beta still describe a, so a rejected step needs
    // no undoing.
    fit_coefficients(x, y, sig, ndata, s.trial, fit, ma, covar, s.step, mfit, chisq, model);
    // A step is kept only if chi-square falls strictly; an equal or NaN value counts as a failure.
    // From a damping of 0.001, success gives 0.0001 and moves towards Newton's method, while
    // failure gives 0.01 and restores the previous chi-square.
    if (*chisq < s.previous_chisq) {
        *damping *= static_cast<T>(0.1);
        s.previous_chisq = *chisq;
        // The curvature matrix and gradient must move together with a, because the next call
        // solves for its step from them without evaluating them again.
        for (int32_t j = 1; j <= mfit; ++j) {
            for (int32_t k = 1; k <= mfit; ++k) alpha(j, k) = covar(j, k);
            s.beta[j] = s.step[j];
        }
        for (int32_t l = 1; l <= ma; ++l) a[l] = s.trial[l];
    } else {
        *damping *= 10;
        *chisq = s.previous_chisq;
    }
}

// The fourth-order step takes the slope at the start from the caller and calls derivatives three
// times: twice at the midpoint and once at the end. yout may be y itself, since y is last read at
// the same index just before yout is written.
template <typename T>
void runge_kutta_step(const KernelVector<T>& y, const KernelVector<T>& dydx, int32_t n, T x, T h,
                      const KernelVector<T>& yout, Derivatives<T> derivatives) {
    KernelVector<T> dym = kernel_vector<T>(1, n), dyt = kernel_vector<T>(1, n), yt = kernel_vector<T>(1, n);
    KernelVectorHold<T> h1{dym}, h2{dyt}, h3{yt};
    const T hh = h * static_cast<T>(0.5), h6 = h / 6, xh = x + hh;
    for (int32_t i = 1; i <= n; ++i) yt[i] = y[i] + hh * dydx[i];
    derivatives(xh, yt, dyt, n);
    for (int32_t i = 1; i <= n; ++i) yt[i] = y[i] + hh * dyt[i];
    derivatives(xh, yt, dym, n);
    // dym is used for the end-point estimate before dyt is added to it. After that it holds the
    // sum of both midpoint slopes, which frees dyt for the slope at x + h.
    for (int32_t i = 1; i <= n; ++i) {
        yt[i] = y[i] + h * dym[i];
        dym[i] += dyt[i];
    }
    derivatives(x + h, yt, dyt, n);
    // The slopes are weighted 1, 2, 2, 1 over 6. For dy/dx = y with y = 1 and h = 1 they are 1,
    // 1.5, 1.75 and 2.75, so the result is 1 + (1 + 2.75 + 2 * 3.25) / 6, about 2.7083.
    for (int32_t i = 1; i <= n; ++i) yout[i] = y[i] + h6 * (dydx[i] + dyt[i] + 2 * dym[i]);
}

namespace {


// The user model: f(x, a) returns [value, d/da_1, ..., d/da_ma].
template <typename T> void model_callback(T x, const KernelVector<T>& a, T* y, const KernelVector<T>& dyda, int32_t ma) {
    static const uint8_t signature[] = {work_type<T>(), scalar_code<T>(), SIG_WORK_ARRAY, SIG_WORK_ARRAY};
    // The user's function returns ma + 1 values in one array, so they are collected here first and
    // then split into the value and the derivatives.
    std::vector<T> out(static_cast<size_t>(ma) + 1);
    call_with_signature(signature, out.data(), &x, ma, a.data(), ma + 1);
    *y = out[0];
    // The value fills element 0, so derivative k already sits at index k and needs no shift.
    for (int32_t k = 1; k <= ma; ++k) dyda[k] = out[static_cast<size_t>(k)];
}

// The user derivatives: f(x, y) returns dy/dx (n values).
template <typename T> void derivatives_callback(T x, const KernelVector<T>& y, const KernelVector<T>& dydx, int32_t n) {
    static const uint8_t signature[] = {work_type<T>(), scalar_code<T>(), SIG_WORK_ARRAY, SIG_WORK_ARRAY};
    call_with_signature(signature, dydx.data(), &x, n, y.data(), n);
}


// Keyword processing writes to these variables, which all calls share. They hold good only until
// the next call that processes the same table, so the builtin reads them before any user code
// runs.
int32_t fit_precision_given = 0, fit_precision_value = 0;
int32_t iter_given = 0;
VariableRecord* iter_output = nullptr;
int32_t itmax_given = 0, itmax_value = 0;
int32_t itmin_given = 0, itmin_value = 0;
int32_t tol_given = 0;
double tol_value = 0;
KeywordDescriptor fit_keywords[] = {
    {"DOUBLE", TYPE_INT32, 1, KW_CLEAR, &fit_precision_given, &fit_precision_value},
    {"ITER", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &iter_given, &iter_output},
    {"ITMAX", TYPE_INT32, 1, KW_CLEAR, &itmax_given, &itmax_value},
    {"ITMIN", TYPE_INT32, 1, KW_CLEAR, &itmin_given, &itmin_value},
    {"TOL", TYPE_DOUBLE, 1, KW_CLEAR, &tol_given, &tol_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};


// Iterations stop at itmax at the latest. The test for a steady chi-square with tolerance tol
// begins only after itmin iterations.
struct FitSettings {
    int32_t itmax, itmin;
    double tol;
};

// The iterations of the fit; returns the iteration count.
template <typename T>
int32_t fit_iterations(VariableRecord* const* v, int32_t ndata, int32_t ma, const FitSettings& settings,
                       VariableRecord* covar, VariableRecord* alpha, T* chisq, T* damping) {
    // The parameters are updated directly in the data of v[3], and the two matrix views write into
    // covar and alpha. The caller copies these records out once the fit has ended.
    KernelVector<T> x = vector_of<T>(v[0]), y = vector_of<T>(v[1]), sig = vector_of<T>(v[2]), a = vector_of<T>(v[3]);
    KernelVector<int32_t> fit = vector_of<int32_t>(v[4]);
    KernelMatrix<T> cv = kernel_matrix_view<T>(static_cast<T*>(element_data_of(covar)), 1, ma, 1, ma);
    KernelMatrix<T> al = kernel_matrix_view<T>(static_cast<T*>(element_data_of(alpha)), 1, ma, 1, ma);
    FitState<T> state;
    // The guard frees the fit state on every way out, including an error raised inside the user's
    // model.
    struct Release {
        FitState<T>& s;
        ~Release() { release_state(s); }
    } release{state};
    *damping = static_cast<T>(-0.01);
    // These starting values give a first relative change of (20000 - 10000) / 10000 = 1, so with a
    // tolerance below 1 the steady test cannot pass on the first iteration.
    T older = 20000, previous = 10000;
    // The builtin has already refused a count below 1, so the division is defined. Ten points and
    // three parameters give 6; parameters held fixed are counted too.
    const T free_points = static_cast<T>(ndata - ma - 1);
    // Reduced chi-square thresholds: below T2 the fit is exact to rounding.
    const T t1 = static_cast<T>(1e30), t2 = static_cast<T>(sizeof(T) == 8 ? 1e-24 : 1e-12);
    int32_t iteration = 0;
    while (iteration < settings.itmax) {
        ++iteration;
        levenberg_marquardt_step<T>(x, y, sig, ndata, a, fit, ma, cv, al, chisq, model_callback<T>, damping, state);
        // -1 is the mark of a singular system. The state is already released, so the closing call
        // with a damping of 0 has to be skipped.
        if (*damping == -1) return iteration;
        const T reduced = *chisq / free_points;
        const T tol = static_cast<T>(settings.tol);
        // Two successive relative changes must both be below tol. With itmin = 5 the earliest such
        // stop is iteration 6. A rejected step leaves chi-square unchanged and so counts as no
        // change in double precision; in single precision the extra condition demands a real
        // decrease.
        if (iteration > settings.itmin) {
            bool steady = reduced < t1 && std::fabs((older - previous) / previous) < tol &&
                          std::fabs((previous - *chisq) / *chisq) < tol;
            if constexpr (sizeof(T) == 4) steady = steady && *chisq < previous;
            if (steady) break;
        }
        // This test also applies before itmin is reached. It ends the loop when chi-square is
        // exactly 0, where the relative change above would divide by zero.
        if (reduced < t2) break;
        older = previous;
        previous = *chisq;
    }
    *damping = 0;
    levenberg_marquardt_step<T>(x, y, sig, ndata, a, fit, ma, cv, al, chisq, model_callback<T>, damping, state);
    return iteration;
}

}  // namespace

namespace {

// Each point is weighted by 1 / sigma^2: a sigma of 0 would make the
// chi-square infinite, and is refused.
void check_sigmas(VariableRecord* sigma) {
    // The values have already been converted to the working type, so anything that is not double
    // is read as float. A negative sigma passes; its sign has no effect on the weight.
    const int32_t n = element_count_of(sigma);
    const void* data = element_data_of(sigma);
    for (int32_t i = 0; i < n; ++i) {
        const double value = sigma->type == TYPE_DOUBLE ? static_cast<const double*>(data)[i]
                                                        : static_cast<const float*>(data)[i];
        if (value == 0) kernel_error("A measurement error (SIGMA) is 0.");
    }
}

}  // namespace

// The inputs are converted, the sizes checked, and the fit run on private copies, which are stored
// in the caller's variables only after it has finished. An error in the user's model therefore
// leaves the parameter variable p[5] as it was.
VariableRecord* nonlinear_fit_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, fit_keywords, p, 1};
    if (process_arguments(&record) != 12) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    // Keyword values to locals: the model function may fit too.
    const FitSettings settings{itmax_given ? itmax_value : 20, itmin_given ? itmin_value : 5,
                               tol_given ? tol_value : 1e-6};
    VariableRecord* iterations_out = iter_given ? iter_output : nullptr;
    const int32_t precision_given = fit_precision_given, precision_value = fit_precision_value;
    CallRecord call{};
    prepare_named_function_call(2, p[0], &call);
    // These five arguments receive results, so an expression or constant is refused before any
    // work is done.
    for (int32_t i : {5, 8, 9, 10, 11})
        if (!is_named_variable(p[i])) raise_error_var(MC_MUST_BE_NAMED_VARIABLE, p[i], MSG_ERROR);
    // Only X, Y and sigma decide the working precision, together with DOUBLE. The starting
    // parameters are converted to it and do not raise it.
    const int32_t type = result_type(float_or_double, precision_given, precision_value, 0, 0, 3, &p[1]);
    const int32_t ndata = scalar_as_int32(p[4]);
    const int32_t ma = scalar_as_int32(p[7]);
    TemporaryGuard temps;
    VariableRecord* v[5];
    v[0] = temps.convert(p[1], type);
    v[1] = temps.convert(p[2], type);
    v[2] = temps.convert(p[3], type);
    v[3] = fresh_copy(p[5], type, temps);
    v[4] = temps.convert(p[6], TYPE_INT32);
    const int32_t ny = element_count_of(v[1]);
    if (element_count_of(v[3]) != ma) raise_error_var(MC_FIT_SIZES, p[5], MSG_ERROR);
    if (ndata != ny) raise_error_var(MC_FIT_SIZES, p[1], MSG_ERROR);
    if (element_count_of(v[0]) != ny) raise_error_var(MC_FIT_SIZES, p[2], MSG_ERROR);
    if (element_count_of(v[2]) != ny) raise_error_var(MC_FIT_SIZES, p[3], MSG_ERROR);
    // The list of flags may be longer than ma, and the surplus is ignored; the other lengths must
    // match exactly.
    if (element_count_of(v[4]) < ma) raise_error_var(MC_FIT_SIZES, p[6], MSG_ERROR);
    // The reduced chi-square divides by ndata - ma - 1.
    if (ndata - ma - 1 < 1) raise_error(MC_TOO_FEW_POINTS, MSG_ERROR);
    check_sigmas(v[2]);
    const int32_t square[2] = {ma, ma};
    VariableRecord* covar = temps.hold(new_array_temporary(type, 2, square, true));
    VariableRecord* alpha = temps.hold(new_array_temporary(type, 2, square, true));
    // The output matrices and chi-square are set to zero before the first model call, so an error
    // during the fit leaves zeros there and no results of an earlier fit.
    copy_variable(new_array_temporary(type, 2, square, true), p[8]);
    copy_variable(new_array_temporary(type, 2, square, true), p[9]);
    const double zero_bits = 0;   // 0 of either working type
    set_scalar(p[10], type, &zero_bits);

    CallbackScope callback(&call);
    // Both members start at the same address, so one pointer serves set_scalar for either type, as
    // long as the member written matches type.
    union {
        float f;
        double d;
    } chisq{}, damping{};
    int32_t iterations;
    if (type == TYPE_DOUBLE)
        iterations = fit_iterations<double>(v, ndata, ma, settings, covar, alpha, &chisq.d, &damping.d);
    else
        iterations = fit_iterations<float>(v, ndata, ma, settings, covar, alpha, &chisq.f, &damping.f);
    // These copies are made after a singular fit too. The damping stored in p[11] tells the cases
    // apart: 0 after a completed fit, -1 after a singular one.
    copy_variable(temps.keep(v[3]), p[5]);
    copy_variable(temps.keep(covar), p[8]);
    copy_variable(temps.keep(alpha), p[9]);
    set_scalar(p[10], type, &chisq);
    set_scalar(p[11], type, &damping);
    if (iterations_out != nullptr) set_scalar(iterations_out, TYPE_INT32, &iterations);
    return nullptr;
}

VariableRecord* runge_kutta_step_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    int32_t precision_given = 0, precision_value = 0;
    if (process_kernel_keywords(argc, argv, keywords, p, &precision_given, &precision_value) != 5)
        raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    int32_t n = 0, unused = 0;
    check_array_shape(p[0], 0, 0, SHAPE_VECTOR, "Y", &n, &unused);
    int32_t m = 0;
    check_array_shape(p[1], 0, 0, SHAPE_VECTOR, "DYDX", &m, &unused);
    if (m != n) raise_error(MC_VECTOR_LENGTHS, MSG_ERROR);
    const double x = scalar_as_double(p[2]);
    const double h = scalar_as_double(p[3]);
    CallRecord call{};
    prepare_named_function_call(2, p[4], &call);
    const int32_t type = result_type(float_or_double, precision_given, precision_value, 0, 0, 2, p);
    TemporaryGuard temps;
    VariableRecord* y = temps.convert(p[0], type);
    VariableRecord* dydx = temps.convert(p[1], type);
    VariableRecord* result = y;
    // A converted Y is a temporary of this call and can take the result in place. When Y came
    // through unconverted it belongs to the caller, so a separate result array is made.
    if (!is_temporary(y) || y == p[0]) {
        make_result_like(y, type, &result);
        temps.hold(result);
    }
    CallbackScope callback(&call);
    if (type == TYPE_DOUBLE)
        runge_kutta_step<double>(vector_of<double>(y), vector_of<double>(dydx), n, x, h, vector_of<double>(result),
                                 derivatives_callback<double>);
    else
        runge_kutta_step<float>(vector_of<float>(y), vector_of<float>(dydx), n, static_cast<float>(x),
                                static_cast<float>(h), vector_of<float>(result), derivatives_callback<float>);
    return temps.keep(result);
}

namespace {

// The user basis: f(x, np) returns the np basis functions at x.
template <typename T> void basis_callback(T x, T* afunc, int32_t ma) {
    static const uint8_t signature[] = {work_type<T>(), scalar_code<T>(), SIG_INT32_VALUE, SIG_WORK_ARRAY};
    call_with_signature(signature, afunc, &x, ma, ma);
}

// Linear least squares by singular value decomposition, then the
// covariance from V and w.
template <typename T>
void linear_fit(VariableRecord* const* v, int32_t ndata, int32_t ma, T* a, T* covar, T* chisq) {
    // Each row of the design matrix and its right-hand side are divided by sigma, which turns the
    // weighted problem into an ordinary least-squares one. With sigma = 2, basis values 1 and 4
    // become 0.5 and 2, and y = 6 becomes 3.
    KernelVector<T> x = vector_of<T>(v[0]), y = vector_of<T>(v[1]), sig = vector_of<T>(v[2]);
    KernelMatrix<T> u = kernel_matrix<T>(1, ndata, 1, ma), vv = kernel_matrix<T>(1, ma, 1, ma);
    KernelMatrixHold<T> hold_u{u}, hold_v{vv};
    KernelVector<T> w = kernel_vector<T>(1, ma), b = kernel_vector<T>(1, ndata), afunc = kernel_vector<T>(1, ma);
    KernelVectorHold<T> hold_w{w}, hold_b{b}, hold_f{afunc};
    for (int32_t i = 1; i <= ndata; ++i) {
        basis_callback<T>(x[i], afunc.data(), ma);
        T scale = 1 / sig[i];
        for (int32_t j = 1; j <= ma; ++j) u(i, j) = afunc[j] * scale;
        b[i] = y[i] * scale;
    }
    svd_decompose<T>(u, ndata, ma, w, vv);
    // Singular values far below the largest belong to parameter combinations the data do not
    // determine. Setting them to 0 excludes them from the covariance below and keeps them from
    // blowing up the solution. In single precision, a largest value of 100 puts the limit at
    // 0.001.
    T wmax = 0;
    for (int32_t j = 1; j <= ma; ++j) wmax = std::max(wmax, w[j]);
    const T thresh = static_cast<T>(sizeof(T) == 8 ? 1e-12 : 1e-5) * wmax;
    for (int32_t j = 1; j <= ma; ++j)
        if (w[j] < thresh) w[j] = 0;
    KernelVector<T> av = kernel_vector_view<T>(a, 1, ma);
    svd_solve<T>(u, w, vv, ndata, ma, b, av);
    *chisq = 0;
    // The decomposition has replaced the design matrix in u, so the basis functions are evaluated
    // a second time. The user's function is thus called twice for each point and must give the
    // same values both times.
    for (int32_t i = 1; i <= ndata; ++i) {
        basis_callback<T>(x[i], afunc.data(), ma);
        T sum = 0;
        for (int32_t j = 1; j <= ma; ++j) sum += av[j] * afunc[j];
        T t = (y[i] - sum) / sig[i];
        *chisq += t * t;
    }
    // Element (i, j) is the sum over k of V(i, k) V(j, k) / w(k)^2, and the matrix is symmetric,
    // so each pair is computed once. A column with w = 2 and both V entries 1 adds 0.25.
    KernelMatrix<T> cvm = kernel_matrix_view<T>(covar, 1, ma, 1, ma);
    for (int32_t i = 1; i <= ma; ++i)
        for (int32_t j = 1; j <= i; ++j) {
            T sum = 0;
            for (int32_t k = 1; k <= ma; ++k)
                if (w[k] != 0) sum += vv(i, k) * vv(j, k) / (w[k] * w[k]);
            cvm(j, i) = cvm(i, j) = sum;
        }
}

// Sorts a ascending and b along with it (ties keep their order).
template <typename T> void sort_pair(T* a, T* b, int32_t n) {
    // Sorting an index list leaves a unchanged while the comparisons read it, and the same order
    // then applies to b. For a = 3, 1, 2 and b = 30, 10, 20 the order is 1, 2, 0, giving 1, 2, 3
    // and 10, 20, 30.
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [a](int32_t i, int32_t j) { return a[i] < a[j]; });
    std::vector<T> sa(static_cast<size_t>(n)), sb(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        sa[static_cast<size_t>(i)] = a[order[static_cast<size_t>(i)]];
        sb[static_cast<size_t>(i)] = b[order[static_cast<size_t>(i)]];
    }
    std::copy(sa.begin(), sa.end(), a);
    std::copy(sb.begin(), sb.end(), b);
}

}  // namespace

// Unlike the nonlinear fit, this needs no starting parameters: p[5] is purely an output. Results
// are computed in temporaries and copied out at the end, so p[5] and p[8] are untouched if the
// basis function raises an error.
VariableRecord* linear_fit_svd_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    int32_t precision_given = 0, precision_value = 0;
    if (process_kernel_keywords(argc, argv, keywords, p, &precision_given, &precision_value) != 9)
        raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    CallRecord call{};
    prepare_named_function_call(2, p[0], &call);
    for (int32_t i : {5, 7, 8})
        if (!is_named_variable(p[i])) raise_error_var(MC_MUST_BE_NAMED_VARIABLE, p[i], MSG_ERROR);
    const int32_t type = result_type(float_or_double, precision_given, precision_value, 0, 0, 3, &p[1]);
    const int32_t ndata = scalar_as_int32(p[4]);
    const int32_t ma = scalar_as_int32(p[6]);
    TemporaryGuard temps;
    VariableRecord* v[3] = {temps.convert(p[1], type), temps.convert(p[2], type), temps.convert(p[3], type)};
    const int32_t ny = element_count_of(v[1]);
    // The coefficient variable may be undefined, but if it already has a value its length must
    // equal ma.
    if (ma < 1 || (p[5]->type != TYPE_UNDEFINED && element_count_of(p[5]) != ma))
        raise_error_var(MC_FIT_SIZES, p[5], MSG_ERROR);
    if (ndata != ny) raise_error_var(MC_FIT_SIZES, p[1], MSG_ERROR);
    if (element_count_of(v[0]) != ny) raise_error_var(MC_FIT_SIZES, p[2], MSG_ERROR);
    if (element_count_of(v[2]) != ny) raise_error_var(MC_FIT_SIZES, p[3], MSG_ERROR);
    // A fit with as many points as basis functions is accepted here, since chi-square is not
    // divided by the degrees of freedom.
    if (ndata < ma) raise_error(MC_TOO_FEW_POINTS, MSG_ERROR);
    check_sigmas(v[2]);
    const int32_t square[2] = {ma, ma};
    copy_variable(new_array_temporary(type, 2, square, true), p[7]);
    VariableRecord* covar = temps.hold(new_array_temporary(type, 2, square, true));
    VariableRecord* a = temps.hold(new_array_temporary(type, 1, &ma, true));
    CallbackScope callback(&call);
    union {
        float f;
        double d;
    } chisq{};
    if (type == TYPE_DOUBLE)
        linear_fit<double>(v, ndata, ma, static_cast<double*>(element_data_of(a)),
                           static_cast<double*>(element_data_of(covar)), &chisq.d);
    else
        linear_fit<float>(v, ndata, ma, static_cast<float*>(element_data_of(a)),
                          static_cast<float*>(element_data_of(covar)), &chisq.f);
    copy_variable(temps.keep(a), p[5]);
    copy_variable(temps.keep(covar), p[7]);
    set_scalar(p[8], type, &chisq);
    return nullptr;
}

// Both vectors are sorted as private copies in a common precision, so A and B may be of different
// types. An argument that is not a named variable still takes part in the sort, but its sorted
// copy is discarded.
VariableRecord* paired_vector_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    int32_t precision_given = 0, precision_value = 0;
    if (process_kernel_keywords(argc, argv, keywords, p, &precision_given, &precision_value) != 2)
        raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    int32_t n = 0, unused = 0;
    check_array_shape(p[0], 0, 0, SHAPE_VECTOR, "A", &n, &unused);
    check_array_shape(p[1], n, 0, SHAPE_VECTOR, "B", &n, &unused);
    const int32_t type = result_type(float_or_double, precision_given, precision_value, 0, 0, 2, p);
    TemporaryGuard temps;
    VariableRecord* a = fresh_copy(p[0], type, temps);
    VariableRecord* b = fresh_copy(p[1], type, temps);
    if (type == TYPE_DOUBLE)
        sort_pair(static_cast<double*>(element_data_of(a)), static_cast<double*>(element_data_of(b)), n);
    else
        sort_pair(static_cast<float*>(element_data_of(a)), static_cast<float*>(element_data_of(b)), n);
    if (is_named_variable(p[0])) copy_variable(temps.keep(a), p[0]);
    if (is_named_variable(p[1])) copy_variable(temps.keep(b), p[1]);
    return nullptr;
}

// The template body is in this source file, so both precisions are instantiated explicitly for
// callers that see only the declaration.
template void levenberg_marquardt_step<float>(const KernelVector<float>&, const KernelVector<float>&,
                                              const KernelVector<float>&, int32_t, const KernelVector<float>&,
                                              const KernelVector<int32_t>&, int32_t, const KernelMatrix<float>&,
                                              const KernelMatrix<float>&, float*, FitModel<float>, float*,
                                              FitState<float>&);
template void levenberg_marquardt_step<double>(const KernelVector<double>&, const KernelVector<double>&,
                                               const KernelVector<double>&, int32_t, const KernelVector<double>&,
                                               const KernelVector<int32_t>&, int32_t, const KernelMatrix<double>&,
                                               const KernelMatrix<double>&, double*, FitModel<double>, double*,
                                               FitState<double>&);

namespace {
// The two numbers after the name match the argument count that the builtin itself checks. RK4
// returns a value and is listed as a function; the entries in the next table return nullptr and
// deliver their results through arguments.
const BuiltinEntry fitting_function_entries[] = {
    {runge_kutta_step_builtin, "RK4", 5, 5, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
const BuiltinEntry fitting_procedure_entries[] = {
    {nonlinear_fit_builtin, "LMFIT_CORE", 12, 12, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {linear_fit_svd_builtin, "SVDFIT_CORE", 9, 9, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {paired_vector_builtin, "VECTOR_PAIR", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

// The count is taken from the array, so a new entry needs no second change here.
const BuiltinTable fitting_builtin_functions = {
    fitting_function_entries,
    static_cast<int32_t>(std::size(fitting_function_entries)),
};
const BuiltinTable fitting_builtin_procedures = {
    fitting_procedure_entries,
    static_cast<int32_t>(std::size(fitting_procedure_entries)),
};
