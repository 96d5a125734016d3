// The quasi-Newton and direction-set minimisers, with their builtins. The
// user's function (and gradient) are called through the core's callback
// service; the previous call records are put back however a builtin ends.
#include "numeric/kernels/minimisation.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "include/builtin_api.h"
#include "numeric/kernels/callback_builtins.h"
#include "numeric/kernels/line_search.h"

// Finds a minimum of a user function of n variables, with or without its gradient, and offers both
// searches as the builtins DFPMIN and POWELL. The quasi-Newton search alternates a line search
// with an update of an inverse Hessian estimate. The direction-set search minimises along one line
// after another, first bracketing a minimum and then closing in on it. A builtin checks its
// arguments, copies the inputs into the working precision, clears the scalar outputs, installs the
// call records, runs the float or double kernel and writes the results back. Keyword values and
// the gradient's record are file-level state shared between calls.
template <typename T>
void quasi_newton_minimise(const KernelVector<T>& p, int32_t n, T gtol, int32_t* iterations, T* fret,
                           ScalarFunction<T> f, GradientFunction<T> gradient, const QuasiNewtonSettings& s) {
    // The inverse Hessian estimate. It starts as the identity, so the first direction is plain
    // steepest descent.
    KernelMatrix<T> hessin = kernel_matrix<T>(1, n, 1, n);
    KernelMatrixHold<T> hold_h{hessin};
    KernelVector<T> dg = kernel_vector<T>(1, n), g = kernel_vector<T>(1, n), hdg = kernel_vector<T>(1, n),
                    pnew = kernel_vector<T>(1, n), xi = kernel_vector<T>(1, n);
    KernelVectorHold<T> h0{dg}, h1{g}, h2{hdg}, h3{pnew}, h4{xi};
    const T eps = static_cast<T>(s.eps), tolx = static_cast<T>(s.tolx);
    auto objective = [&](const KernelVector<T>& at) { return f(at, n); };
    // Value and gradient are both needed at the start point before the loop, as line_search takes
    // them as the state it sets out from.
    T fp = f(p, n);
    gradient(p, g, n);
    T sum = 0;
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t j = 1; j <= n; ++j) hessin(i, j) = 0;
        hessin(i, i) = 1;
        xi[i] = -g[i];
        sum += p[i] * p[i];
    }
    // For p = (3, 4) and a stepmax of 100 the limit is 100 * max(5, 2) = 500. The n keeps the
    // limit above zero when the search starts at the origin.
    const T stepmax = static_cast<T>(s.stepmax) * std::max(std::sqrt(sum), static_cast<T>(n));
    for (int32_t its = 1; its <= s.itmax; ++its) {
        *iterations = its;
        // line_search needs a place for its flag. It is not read here: the step test below ends
        // the search once the point stops moving.
        int32_t check = 0;
        line_search<T>(n, p, fp, g, xi, pnew, fret, stepmax, &check, objective, tolx);
        fp = *fret;
        T test = 0;
        for (int32_t i = 1; i <= n; ++i) {
            // xi turns from the direction tried into the step taken, which the update below needs,
            // so the subtraction must come before p is overwritten.
            xi[i] = pnew[i] - p[i];
            p[i] = pnew[i];
            // Relative above 1 and absolute below it: a step of 0.01 counts as 0.0001 at p = 100,
            // but as 0.01 at p = 0.5.
            test = std::max(test, std::fabs(xi[i]) / std::max(std::fabs(p[i]), static_cast<T>(1)));
        }
        if (test < tolx) return;
        // The old gradient is kept because the next call overwrites g; the update is built on the
        // difference of the two.
        for (int32_t i = 1; i <= n; ++i) dg[i] = g[i];
        gradient(p, g, n);
        test = 0;
        // This test is relative too: a component of 0.002 at p = 10 with a value of 4 gives 0.002
        // * 10 / 4 = 0.005. The floor of 1 avoids dividing by a value near zero.
        const T den = std::max(std::fabs(*fret), static_cast<T>(1));
        for (int32_t i = 1; i <= n; ++i)
            test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(p[i]), static_cast<T>(1)) / den);
        if (test < gtol) return;
        for (int32_t i = 1; i <= n; ++i) dg[i] = g[i] - dg[i];
        for (int32_t i = 1; i <= n; ++i) {
            T acc = 0;
            for (int32_t j = 1; j <= n; ++j) acc += hessin(i, j) * dg[j];
            hdg[i] = acc;
        }
        T fac = 0, fae = 0, sumdg = 0, sumxi = 0;
        for (int32_t i = 1; i <= n; ++i) {
            fac += dg[i] * xi[i];
            fae += dg[i] * hdg[i];
            sumdg += dg[i] * dg[i];
            sumxi += xi[i] * xi[i];
        }
        // The update only when the curvature along the step is clearly positive.
        if (fac > std::sqrt(eps * sumdg * sumxi)) {
            // The test above leaves fac greater than zero, so the reciprocal exists. Positive
            // curvature is also what keeps the estimate positive definite and the next direction
            // downhill.
            fac = 1 / fac;
            const T fad = 1 / fae;
            // dg is reused for the extra vector of the update. The gradient change it held is no
            // longer needed once fac, fae and hdg are known.
            for (int32_t i = 1; i <= n; ++i) dg[i] = fac * xi[i] - fad * hdg[i];
            // The update is symmetric, so the part with j >= i is computed and mirrored, and
            // rounding cannot make the halves differ.
            for (int32_t i = 1; i <= n; ++i)
                for (int32_t j = i; j <= n; ++j) {
                    hessin(i, j) += fac * xi[i] * xi[j] - fad * hdg[i] * hdg[j] + fae * dg[i] * dg[j];
                    hessin(j, i) = hessin(i, j);
                }
        }
        // The next direction is minus the estimate times the new gradient. After a skipped update
        // the old estimate serves again.
        for (int32_t i = 1; i <= n; ++i) {
            T acc = 0;
            for (int32_t j = 1; j <= n; ++j) acc -= hessin(i, j) * g[j];
            xi[i] = acc;
        }
    }
    kernel_error("Too many iterations in the quasi-Newton minimisation");
}

namespace {

// The minimum of f along a line: a bracket a < b < c (in either order)
// with f(b) below f(a) and f(c), searched outward from the two starts by
// golden steps and parabolic extrapolation.
template <typename T, typename F> void bracket_minimum(T* ax, T* bx, T* cx, T* fa, T* fb, T* fc, F&& f) {
    // limit holds one parabolic jump to 100 times the distance from b to c; tiny keeps the
    // denominator off zero when the three points lie on a straight line.
    constexpr T gold = static_cast<T>(1.618034), limit = 100, tiny = static_cast<T>(1e-20);
    *fa = f(*ax);
    *fb = f(*bx);
    // After the swap, going from a to b is downhill, so the search has to look in one direction,
    // past b.
    if (*fb > *fa) {
        std::swap(*ax, *bx);
        std::swap(*fa, *fb);
    }
    *cx = *bx + gold * (*bx - *ax);
    *fc = f(*cx);
    // For (x - 1)^2 from 0 and 1, c is 2.618034 with a higher value than b, and the loop is not
    // entered.
    for (int32_t tries = 0; *fb > *fc; ++tries) {
        // A function that falls without end has no bracket; the count and the finiteness test turn
        // that into an error.
        if (tries == 1000 || !std::isfinite(*cx)) kernel_error("No minimum found along a search direction");
        const T r = (*bx - *ax) * (*fb - *fc), q = (*bx - *cx) * (*fb - *fa);
        // u is the turning point of the parabola through the three points. For (x - 3)^2 they are
        // 0, 1 and 2.618034, so r = 3.8541, q = 8.0902 and u = 3.
        T u = *bx - ((*bx - *cx) * q - (*bx - *ax) * r) / (2 * std::copysign(std::max(std::fabs(q - r), tiny), q - r));
        const T ulim = *bx + limit * (*cx - *bx);
        T fu;
        if ((*bx - u) * (u - *cx) > 0) {
            fu = f(u);
            // f(c) is below f(b) in this loop, so a value lower still makes b, u, c a bracket.
            if (fu < *fc) {
                *ax = *bx;
                *bx = u;
                *fa = *fb;
                *fb = fu;
                return;
            }
            // A value above f(b) closes the bracket from the other side: a, b, u.
            if (fu > *fb) {
                *cx = u;
                *fc = fu;
                return;
            }
            u = *cx + gold * (*cx - *bx);
            fu = f(u);
        } else if ((*cx - u) * (u - ulim) > 0) {
            // In the (x - 3)^2 example u = 3 lies past c and is lower. The points move on, a
            // golden step gives 3.618034, and the shift below leaves 2.618034, 3, 3.618034, which
            // ends the loop.
            fu = f(u);
            if (fu < *fc) {
                *bx = *cx;
                *cx = u;
                u = *cx + gold * (*cx - *bx);
                *fb = *fc;
                *fc = fu;
                fu = f(u);
            }
        } else if ((u - ulim) * (ulim - *cx) >= 0) {
            u = ulim;
            fu = f(u);
        } else {
            // Here the turning point lies behind b or on an end point, so it is ignored for a
            // golden step past c.
            u = *cx + gold * (*cx - *bx);
            fu = f(u);
        }
        *ax = *bx;
        *bx = *cx;
        *cx = u;
        *fa = *fb;
        *fb = *fc;
        *fc = fu;
    }
}

// Brent's method inside a bracket: golden sections and parabolic steps to
// the minimum within tol relative to it. Returns the value; *xmin its place.
template <typename T, typename F> T brent_minimum(T ax, T bx, T cx, F&& f, T tol, T* xmin) {
    constexpr T cgold = static_cast<T>(0.3819660), zeps = static_cast<T>(1e-10);
    T a = std::min(ax, cx), b = std::max(ax, cx);
    // x is the best point so far, w the second best and v the previous w. They start equal, and e
    // = 0 below forces a golden step first.
    T x = bx, w = bx, v = bx;
    T fx = f(x), fw = fx, fv = fx;
    T d = 0, e = 0;
    for (int32_t iter = 1; iter <= 100; ++iter) {
        const T xm = static_cast<T>(0.5) * (a + b);
        const T tol1 = tol * std::fabs(x) + zeps, tol2 = 2 * tol1;
        // The test asks whether the farther end is within tol2 of x. With a = 1, b = 1.2 and x =
        // 1.05 that distance is 0.05 + 0.1 = 0.15.
        if (std::fabs(x - xm) <= tol2 - static_cast<T>(0.5) * (b - a)) {
            *xmin = x;
            return fx;
        }
        if (std::fabs(e) > tol1) {
            const T r = (x - w) * (fx - fv);
            T q = (x - v) * (fx - fw);
            T p = (x - v) * q - (x - w) * r;
            q = 2 * (q - r);
            if (q > 0) p = -p;
            q = std::fabs(q);
            const T etemp = e;
            e = d;
            // The parabolic step is refused unless it is under half the step before last and lands
            // inside (a, b). A q of zero is refused as well, since |p| >= 0 holds, so p / q below
            // has a nonzero divisor.
            if (std::fabs(p) >= std::fabs(static_cast<T>(0.5) * q * etemp) || p <= q * (a - x) || p >= q * (b - x)) {
                e = x >= xm ? a - x : b - x;
                d = cgold * e;
            } else {
                d = p / q;
                const T u = x + d;
                if (u - a < tol2 || b - u < tol2) d = std::copysign(tol1, xm - x);
            }
        } else {
            // The golden step goes into the larger part: with a = 0, b = 3 and x = 1 it is
            // 0.381966 * 2, which puts u at 1.763932.
            e = x >= xm ? a - x : b - x;
            d = cgold * e;
        }
        // A step shorter than tol1 is lengthened to it, as values closer together would differ
        // mostly by rounding.
        const T u = std::fabs(d) >= tol1 ? x + d : x + std::copysign(tol1, d);
        const T fu = f(u);
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            w = x;
            x = u;
            fv = fw;
            fw = fx;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            // While w or v still coincides with a better point, a worse u is accepted in its
            // place, so that later parabolas have distinct points.
            if (fu <= fw || w == x) {
                v = w;
                w = u;
                fv = fw;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    kernel_error("Too many iterations in the line minimisation");
}

// p moves to the minimum of f along the direction xi, which becomes the
// step taken; returns the value there.
template <typename T>
T line_minimise(const KernelVector<T>& p, const KernelVector<T>& xi, int32_t n, ScalarFunction<T> f,
                const KernelVector<T>& at) {
    // p stays fixed during the search and trial points are built in at, so t is measured from one
    // origin throughout.
    auto along = [&](T t) {
        for (int32_t j = 1; j <= n; ++j) at[j] = p[j] + t * xi[j];
        return f(at, n);
    };
    T ax = 0, xx = 1, bx = 0, fa, fx, fb, xmin = 0;
    bracket_minimum<T>(&ax, &xx, &bx, &fa, &fx, &fb, along);
    // Close to the square root of each type's precision; nearer to a minimum a smooth function is
    // flat to rounding.
    const T tol = static_cast<T>(sizeof(T) == 8 ? 3e-8 : 2e-4);
    const T fret = brent_minimum<T>(ax, xx, bx, along, tol, &xmin);
    for (int32_t j = 1; j <= n; ++j) {
        // With xmin = 0.5 and xi = 4 the direction becomes 2 and p moves by 2.
        xi[j] *= xmin;
        p[j] += xi[j];
    }
    return fret;
}

}  // namespace

template <typename T>
void direction_set_minimise(const KernelVector<T>& p, const KernelMatrix<T>& xi, int32_t n, T ftol,
                            int32_t* iterations, T* fret, ScalarFunction<T> f, int32_t itmax) {
    KernelVector<T> pt = kernel_vector<T>(1, n), ptt = kernel_vector<T>(1, n), xit = kernel_vector<T>(1, n),
                    at = kernel_vector<T>(1, n);
    KernelVectorHold<T> h0{pt}, h1{ptt}, h2{xit}, h3{at};
    constexpr T tiny = static_cast<T>(1e-25);
    *fret = f(p, n);
    for (int32_t j = 1; j <= n; ++j) pt[j] = p[j];
    for (int32_t iter = 1;; ++iter) {
        *iterations = iter;
        const T fp = *fret;
        int32_t ibig = 0;
        T del = 0;
        for (int32_t i = 1; i <= n; ++i) {
            // A copy is handed over because line_minimise scales its direction; the column must
            // keep its own length.
            for (int32_t j = 1; j <= n; ++j) xit[j] = xi(j, i);
            const T fptt = *fret;
            *fret = line_minimise<T>(p, xit, n, f, at);
            if (fptt - *fret > del) {
                del = fptt - *fret;
                ibig = i;
            }
        }
        // For fp = 10, a new value of 9.99 and ftol = 0.01 this reads 0.02 <= 0.1999, and the
        // search ends. tiny lets it end when both values are zero.
        if (2 * (fp - *fret) <= ftol * (std::fabs(fp) + std::fabs(*fret)) + tiny) return;
        // Tested after the sweep, so one sweep runs even with an itmax of 0.
        if (iter >= itmax) kernel_error("Too many iterations in the direction-set minimisation");
        for (int32_t j = 1; j <= n; ++j) {
            // From pt = 1 and p = 3 the extrapolated point is 5 and the sweep's direction 2. pt is
            // overwritten last because both need its old value.
            ptt[j] = 2 * p[j] - pt[j];
            xit[j] = p[j] - pt[j];
            pt[j] = p[j];
        }
        const T fptt = f(ptt, n);
        if (fptt < fp) {
            const T a = fp - *fret - del, b = fp - fptt;
            // With fp = 10, a new value of 4, del = 3 and fptt = 2: a = 3, b = 8 and t = 2 * 4 * 9
            // - 3 * 64 = -120, so the new direction is taken. t is not negative when the decrease
            // is spread over several directions or the function curves up strongly.
            const T t = 2 * (fp - 2 * *fret + fptt) * a * a - del * b * b;
            if (t < 0 && ibig > 0) {
                // The average direction of the sweep replaces the one of the
                // largest decrease.
                *fret = line_minimise<T>(p, xit, n, f, at);
                for (int32_t j = 1; j <= n; ++j) {
                    // Column n fills the freed place and the new direction goes last; with ibig =
                    // n the first copy changes nothing. The dropped direction is a large part of
                    // the new one, and keeping both would push the set towards linear dependence.
                    xi(j, ibig) = xi(j, n);
                    xi(j, n) = xit[j];
                }
            }
        }
    }
}

// The header only declares the templates, so the two precisions must be instantiated here for
// other sources to link.
template void quasi_newton_minimise<float>(const KernelVector<float>&, int32_t, float, int32_t*, float*,
                                           ScalarFunction<float>, GradientFunction<float>, const QuasiNewtonSettings&);
template void quasi_newton_minimise<double>(const KernelVector<double>&, int32_t, double, int32_t*, double*,
                                            ScalarFunction<double>, GradientFunction<double>,
                                            const QuasiNewtonSettings&);
template void direction_set_minimise<float>(const KernelVector<float>&, const KernelMatrix<float>&, int32_t, float,
                                            int32_t*, float*, ScalarFunction<float>, int32_t);
template void direction_set_minimise<double>(const KernelVector<double>&, const KernelMatrix<double>&, int32_t,
                                             double, int32_t*, double*, ScalarFunction<double>, int32_t);

namespace {

// The gradient function's call record while a quasi-Newton builtin runs.
CallRecord* gradient_record = nullptr;

// The user objective: f(p) returns a scalar.
template <typename T> T objective_callback(const KernelVector<T>& x, int32_t n) {
    static const uint8_t signature[] = {work_type<T>(), SIG_WORK_ARRAY, SIG_INT32_VALUE};
    T y = 0;
    call_with_signature(signature, &y, n, x.data());
    return y;
}

// The user gradient: g(p) returns n values.
template <typename T> void gradient_callback(const KernelVector<T>& x, const KernelVector<T>& g, int32_t n) {
    static const uint8_t signature[] = {work_type<T>(), SIG_WORK_ARRAY, SIG_WORK_ARRAY};
    // The objective's record is the current one while a search runs. The gradient's takes its
    // place for this single call.
    CallbackScope scope(gradient_record);
    call_with_signature(signature, g.data(), n, x.data(), n);
}

// Both keyword tables write to these variables. A user function that calls a minimiser again
// overwrites them, so the builtins take what they need into locals before the search starts.
int32_t precision_given = 0, precision_value = 0;
int32_t eps_given = 0, itmax_given = 0, stepmax_given = 0, tolx_given = 0, iter_given = 0;
double eps_value = 0, stepmax_value = 0, tolx_value = 0;
int32_t itmax_value = 0;
VariableRecord* iter_output = nullptr;
KeywordDescriptor gradient_keywords[] = {
    {"DOUBLE", TYPE_INT32, 1, KW_CLEAR, &precision_given, &precision_value},
    {"EPS", TYPE_DOUBLE, 1, KW_CLEAR, &eps_given, &eps_value},
    {"ITER", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &iter_given, &iter_output},
    {"ITMAX", TYPE_INT32, 1, KW_CLEAR, &itmax_given, &itmax_value},
    {"STEPMAX", TYPE_DOUBLE, 1, KW_CLEAR, &stepmax_given, &stepmax_value},
    {"TOLX", TYPE_DOUBLE, 1, KW_CLEAR, &tolx_given, &tolx_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};
// EPS, STEPMAX and TOLX are absent here, so their variables may hold values from an earlier DFPMIN
// call; the POWELL builtin does not read them.
KeywordDescriptor direction_set_keywords[] = {
    {"DOUBLE", TYPE_INT32, 1, KW_CLEAR, &precision_given, &precision_value},
    {"ITER", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &iter_given, &iter_output},
    {"ITMAX", TYPE_INT32, 1, KW_CLEAR, &itmax_given, &itmax_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The step tolerance of the quasi-Newton method, as a multiple of its tolerance.
constexpr double step_tolerance_factor = 4.0;

// The gradient record is the builtin's for its lifetime, the previous one
// back however it ends.
class GradientScope {
public:
    explicit GradientScope(CallRecord* record) : previous_(gradient_record) { gradient_record = record; }
    ~GradientScope() { gradient_record = previous_; }
    GradientScope(const GradientScope&) = delete;
    GradientScope& operator=(const GradientScope&) = delete;

private:
    // Keeping the previous record lets a user function run a nested DFPMIN without losing the
    // outer gradient.
    CallRecord* previous_;
};

void require_named(VariableRecord* v) {
    if (!is_named_variable(v)) raise_error_var(MC_MUST_BE_NAMED_VARIABLE, v, MSG_ERROR);
}

// The scalar outputs start as 0: the minimum as the working type, the
// iteration count as a 32-bit integer.
void clear_outputs(VariableRecord* minimum, int32_t type, VariableRecord* iterations) {
    const double zero_bits = 0;
    set_scalar(minimum, type, &zero_bits);
    const int32_t zero = 0;
    if (iterations != nullptr) set_scalar(iterations, TYPE_INT32, &zero);
}

}  // namespace

// DFPMIN: p[0] is the point, p[1] the gradient tolerance, p[2] receives the minimum, p[3] and p[4]
// name the function and its gradient.
VariableRecord* minimise_gradient_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, gradient_keywords, p, 1};
    if (process_arguments(&record) != 5) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* iterations_out = iter_given ? iter_output : nullptr;
    int32_t n = 0, unused = 0;
    check_array_shape(p[0], 0, 0, SHAPE_VECTOR, "P", &n, &unused);
    require_named(p[0]);
    const double gtol = scalar_as_double(p[1]);
    CallRecord call{}, gradient_call{};
    prepare_named_function_call(1, p[3], &call);
    prepare_named_function_call(1, p[4], &gradient_call);
    const int32_t type = result_type(float_or_double, precision_given, precision_value, 0, 0, 1, p);
    // Without keywords, double precision gets eps = 3e-16 and tolx = 1.2e-15, float 3e-8 and
    // 1.2e-7.
    const double eps = eps_given ? eps_value : (type == TYPE_DOUBLE ? 3e-16 : 3e-8);
    const QuasiNewtonSettings settings{itmax_given ? itmax_value : 200, eps,
                                       tolx_given ? tolx_value : eps * step_tolerance_factor,
                                       stepmax_given ? stepmax_value : 100.0};
    // The point is copied before the outputs are cleared: an output may be
    // the point's own variable.
    TemporaryGuard temps;
    VariableRecord* point = fresh_copy(p[0], type, temps);
    clear_outputs(p[2], type, iterations_out);
    int32_t iterations = 0;
    union {
        float f;
        double d;
    } minimum{};
    {
        CallbackScope callback(&call);
        GradientScope gradient(&gradient_call);
        if (type == TYPE_DOUBLE)
            quasi_newton_minimise<double>(vector_of<double>(point), n, gtol, &iterations, &minimum.d,
                                          objective_callback<double>, gradient_callback<double>, settings);
        else
            quasi_newton_minimise<float>(vector_of<float>(point), n, static_cast<float>(gtol), &iterations,
                                         &minimum.f, objective_callback<float>, gradient_callback<float>, settings);
    }
    // P is written back after the search has succeeded, so an error in it leaves P as given unless
    // an output shares its variable. Where outputs share a variable, the later write wins.
    copy_variable(temps.keep(point), p[0]);
    set_scalar(p[2], type, &minimum);
    if (iterations_out != nullptr) set_scalar(iterations_out, TYPE_INT32, &iterations);
    return nullptr;
}

// POWELL: p[0] is the point, p[1] the directions, p[2] the tolerance, p[3] receives the minimum
// and p[4] names the function.
VariableRecord* minimise_direction_set_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, direction_set_keywords, p, 1};
    if (process_arguments(&record) != 5) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* iterations_out = iter_given ? iter_output : nullptr;
    int32_t n = 0, unused = 0;
    // The length of P has to be known first, since XI must be a square of that size.
    check_array_shape(p[0], 0, 0, SHAPE_VECTOR, "P", &n, &unused);
    check_array_shape(p[1], n, n, SHAPE_SQUARE_MATRIX, "XI", &unused, &unused);
    require_named(p[0]);
    require_named(p[1]);
    const double ftol = scalar_as_double(p[2]);
    CallRecord call{};
    prepare_named_function_call(1, p[4], &call);
    const int32_t type = result_type(float_or_double, precision_given, precision_value, 0, 0, 2, p);
    const int32_t itmax = itmax_given ? itmax_value : 200;
    // The inputs are copied before the outputs are cleared: an output may be
    // the variable of the point or of the directions.
    TemporaryGuard temps;
    VariableRecord* point = fresh_copy(p[0], type, temps);
    const int32_t square[2] = {n, n};
    VariableRecord* directions = temps.hold(new_array_temporary(type, 2, square, false));
    ElementView given = element_view(p[1], true);
    convert_elements(given.data, element_data_of(directions), n * n, given.type, type);
    clear_outputs(p[3], type, iterations_out);
    int32_t iterations = 0;
    union {
        float f;
        double d;
    } minimum{};
    {
        CallbackScope callback(&call);
        if (type == TYPE_DOUBLE)
            direction_set_minimise<double>(
                vector_of<double>(point),
                kernel_matrix_view<double>(static_cast<double*>(element_data_of(directions)), 1, n, 1, n), n, ftol,
                &iterations, &minimum.d, objective_callback<double>, itmax);
        else
            direction_set_minimise<float>(
                vector_of<float>(point),
                kernel_matrix_view<float>(static_cast<float*>(element_data_of(directions)), 1, n, 1, n), n,
                static_cast<float>(ftol), &iterations, &minimum.f, objective_callback<float>, itmax);
    }
    copy_variable(temps.keep(point), p[0]);
    copy_variable(temps.keep(directions), p[1]);
    set_scalar(p[3], type, &minimum);
    if (iterations_out != nullptr) set_scalar(iterations_out, TYPE_INT32, &iterations);
    return nullptr;
}

namespace {
const BuiltinEntry minimisation_entries[] = {
    {minimise_gradient_builtin, "DFPMIN", 5, 5, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {minimise_direction_set_builtin, "POWELL", 5, 5, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable minimisation_builtin_procedures = {
    minimisation_entries,
    static_cast<int32_t>(std::size(minimisation_entries)),
};
