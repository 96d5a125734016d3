// The backtracking line search that keeps Newton-like methods globally
// convergent: from xold it steps along p, shortening the step by quadratic
// and then cubic models until the objective has fallen enough.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "numeric/kernels/kernel_vectors.h"

// objective(x) gives the value at x. fold and g are the value and the
// gradient at xold; a step longer than stepmax is cut to it. On return x
// and *fvalue hold the point reached; *check is 1 when the step became
// shorter than tolx relative to x (x is then xold), else 0.
template <typename T, typename Objective>
void line_search(int32_t n, const KernelVector<T>& xold, T fold, const KernelVector<T>& g, const KernelVector<T>& p,
                 const KernelVector<T>& x, T* fvalue, T stepmax, int32_t* check, Objective&& objective, T tolx) {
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
        *fvalue = objective(x);
        // A step shrunk to nothing ends the search too: with a start or a
        // gradient that is not finite, alamin may be 0 or NaN.
        if (alam < alamin || !(alam > 0)) {
            for (int32_t i = 1; i <= n; ++i) x[i] = xold[i];
            *check = 1;
            return;
        }
        if (*fvalue <= fold + alf * alam * slope) return;
        if (!std::isfinite(*fvalue)) {
            // No model through a value that is not finite: halve the step.
            tmplam = static_cast<T>(0.5) * alam;
        } else if (alam == 1) {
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
        if (!std::isfinite(tmplam)) tmplam = static_cast<T>(0.5) * alam;
        alam2 = alam;
        f2 = *fvalue;
        alam = std::max(tmplam, static_cast<T>(0.1) * alam);
    }
}
