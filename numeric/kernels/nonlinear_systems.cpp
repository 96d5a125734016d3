// Newton's method for systems of non-linear equations, with its builtin.
#include "numeric/kernels/nonlinear_systems.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "numeric/kernels/callback_scope.h"
#include "include/builtin_api.h"
#include "numeric/kernels/linear_algebra.h"
#include "include/builtin_api.h"

namespace {

template <typename T> T half_square_norm(const KernelVector<T>& x, const KernelVector<T>& fvec, int32_t n, VectorFunction<T> f) {
    f(x, fvec, n);
    T sum = 0;
    for (int32_t i = 1; i <= n; ++i) sum += fvec[i] * fvec[i];
    return static_cast<T>(0.5) * sum;
}

// Steps from xold along p until the function decreases enough.
template <typename T>
void line_search(int32_t n, const KernelVector<T>& xold, T fold, const KernelVector<T>& g, const KernelVector<T>& p,
                 const KernelVector<T>& x, T* fvalue, T stepmax, int32_t* check, const KernelVector<T>& fvec,
                 VectorFunction<T> f, T tolx) {
    constexpr T alf = static_cast<T>(1e-4);
    *check = 0;
    T sum = 0;
    for (int32_t i = 1; i <= n; ++i) sum += p[i] * p[i];
    sum = std::sqrt(sum);
    if (sum > stepmax)
        for (int32_t i = 1; i <= n; ++i) p[i] *= stepmax / sum;
    T slope = 0;
    for (int32_t i = 1; i <= n; ++i) slope += g[i] * p[i];
    if (!(slope < 0)) kernel_error("Roundoff problem in the line search");
    T test = 0;
    for (int32_t i = 1; i <= n; ++i) test = std::max(test, std::fabs(p[i]) / std::max(std::fabs(xold[i]), static_cast<T>(1)));
    const T alamin = tolx / test;
    T alam = 1, alam2 = 0, f2 = 0, tmplam;
    for (;;) {
        for (int32_t i = 1; i <= n; ++i) x[i] = xold[i] + alam * p[i];
        *fvalue = half_square_norm(x, fvec, n, f);
        if (alam < alamin) {
            for (int32_t i = 1; i <= n; ++i) x[i] = xold[i];
            *check = 1;
            return;
        }
        if (*fvalue <= fold + alf * alam * slope) return;
        if (alam == 1) {
            tmplam = -slope / (2 * (*fvalue - fold - slope));
        } else {
            T rhs1 = *fvalue - fold - alam * slope, rhs2 = f2 - fold - alam2 * slope;
            T a = (rhs1 / (alam * alam) - rhs2 / (alam2 * alam2)) / (alam - alam2);
            T b = (-alam2 * rhs1 / (alam * alam) + alam * rhs2 / (alam2 * alam2)) / (alam - alam2);
            if (a == 0) {
                tmplam = -slope / (2 * b);
            } else {
                T disc = b * b - 3 * a * slope;
                if (disc < 0)
                    tmplam = static_cast<T>(0.5) * alam;
                else if (b <= 0)
                    tmplam = (-b + std::sqrt(disc)) / (3 * a);
                else
                    tmplam = -slope / (b + std::sqrt(disc));
            }
            tmplam = std::min(tmplam, static_cast<T>(0.5) * alam);
        }
        alam2 = alam;
        f2 = *fvalue;
        alam = std::max(tmplam, static_cast<T>(0.1) * alam);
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
    const T tolf = static_cast<T>(s.tolf), tolmin = static_cast<T>(s.tolmin), tolx = static_cast<T>(s.tolx);
    T fvalue = half_square_norm(x, fvec, n, f);
    T test = 0;
    for (int32_t i = 1; i <= n; ++i) test = std::max(test, std::fabs(fvec[i]));
    *check = 0;
    if (test < static_cast<T>(0.01) * tolf) return;
    T sum = 0;
    for (int32_t i = 1; i <= n; ++i) sum += x[i] * x[i];
    const T stepmax = static_cast<T>(s.stepmax) * std::max(std::sqrt(sum), static_cast<T>(n));
    for (int32_t its = 1; its <= s.itmax; ++its) {
        // The Jacobian by forward differences.
        for (int32_t j = 1; j <= n; ++j) {
            T keep = x[j];
            T h = static_cast<T>(1e-4) * std::fabs(keep);
            if (h == 0) h = static_cast<T>(1e-4);
            x[j] = keep + h;
            h = x[j] - keep;
            f(x, shifted, n);
            x[j] = keep;
            for (int32_t i = 1; i <= n; ++i) jac(i, j) = (shifted[i] - fvec[i]) / h;
        }
        for (int32_t i = 1; i <= n; ++i) {
            T acc = 0;
            for (int32_t j = 1; j <= n; ++j) acc += jac(j, i) * fvec[j];
            g[i] = acc;
        }
        for (int32_t i = 1; i <= n; ++i) {
            xold[i] = x[i];
            p[i] = -fvec[i];
        }
        const T fold = fvalue;
        T parity;
        lu_decompose<T>(jac, n, index, &parity);
        lu_solve<T>(jac, n, index, p);
        line_search<T>(n, xold, fold, g, p, x, &fvalue, stepmax, check, fvec, f, static_cast<T>(s.eps));
        test = 0;
        for (int32_t i = 1; i <= n; ++i) test = std::max(test, std::fabs(fvec[i]));
        if (test < tolf) {
            *check = 0;
            return;
        }
        if (*check) {
            test = 0;
            T den = std::max(fvalue, static_cast<T>(0.5) * n);
            for (int32_t i = 1; i <= n; ++i)
                test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(x[i]), static_cast<T>(1)) / den);
            *check = test < tolmin ? 1 : 0;
            return;
        }
        test = 0;
        for (int32_t i = 1; i <= n; ++i)
            test = std::max(test, std::fabs(x[i] - xold[i]) / std::max(std::fabs(x[i]), static_cast<T>(1)));
        if (test < tolx) return;
    }
    kernel_error("Too many iterations in Newton's method");
}

template void newton_solve<float>(const KernelVector<float>&, int32_t, int32_t*, VectorFunction<float>,
                                  const NewtonSettings&);
template void newton_solve<double>(const KernelVector<double>&, int32_t, int32_t*, VectorFunction<double>,
                                   const NewtonSettings&);

namespace {

template <typename T> constexpr uint8_t work_type() { return sizeof(T) == 8 ? TYPE_DOUBLE : TYPE_FLOAT; }

// The user system: f(x) returns n values.
template <typename T> void system_callback(const KernelVector<T>& x, const KernelVector<T>& fvec, int32_t n) {
    static const uint8_t signature[] = {work_type<T>(), SIG_WORK_ARRAY, SIG_WORK_ARRAY};
    call_with_signature(signature, fvec.data(), n, x.data(), n);
}

constexpr uint8_t float_or_double[12] = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};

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

}  // namespace

VariableRecord* solve_nonlinear_newton_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, newton_keywords, p, 1};
    if (process_arguments(&record) != 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* check_variable = check_given ? check_output : nullptr;
    const int32_t type = result_type(float_or_double, newton_precision_given, newton_precision_value, 0, 0, 1, p);
    const NewtonSettings settings{eps_given ? eps_value : (type == TYPE_DOUBLE ? 1e-14 : 1e-7),
                                  itmax_given ? itmax_value : 200, stepmax_given ? stepmax_value : 100.0,
                                  tolf_given ? tolf_value : 1e-4, tolmin_given ? tolmin_value : 1e-6,
                                  tolx_given ? tolx_value : 1e-7};
    int32_t n = 0, unused = 0;
    check_array_shape(p[0], 0, 0, SHAPE_VECTOR, "X", &n, &unused);
    CallRecord call{};
    prepare_named_function_call(1, p[1], &call);
    int32_t check = 0;
    if (check_variable != nullptr) set_scalar(check_variable, TYPE_INT32, &check);
    TemporaryGuard temps;
    ElementView in = element_view(p[0], true);
    VariableRecord* x = temps.hold(new_array_temporary(type, 1, &n, false));
    convert_elements(in.data, element_data_of(x), n, in.type, type);
    CallbackScope callback(&call);
    if (type == TYPE_DOUBLE)
        newton_solve<double>(kernel_vector_view<double>(static_cast<double*>(element_data_of(x)), 1, n), n, &check,
                             system_callback<double>, settings);
    else
        newton_solve<float>(kernel_vector_view<float>(static_cast<float*>(element_data_of(x)), 1, n), n, &check,
                            system_callback<float>, settings);
    if (check_variable != nullptr) set_scalar(check_variable, TYPE_INT32, &check);
    return temps.keep(x);
}

namespace {
const BuiltinEntry nonlinear_system_entries[] = {
    {solve_nonlinear_newton_builtin, "NEWTON", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable nonlinear_system_builtin_functions = {
    nonlinear_system_entries,
    static_cast<int32_t>(std::size(nonlinear_system_entries)),
};
