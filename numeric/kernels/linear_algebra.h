// Dense linear-algebra kernels, float and double forms from one template.
// Vectors and matrices are indexed from 1 (KernelVector, KernelMatrix);
// failures go to kernel_error and never return, so a kernel that returns has
// succeeded. Callers run them on copies and store results only afterwards.
#pragma once

#include <complex>
#include <cstdint>

#include "numeric/kernels/kernel_vectors.h"

// LU decomposition with partial pivoting, blocked for the cache: a (n x n)
// becomes L (unit diagonal, below) and U; index[k] is the row exchanged with
// row k at step k; parity +1 or -1. A zero pivot is "Singular matrix".
template <typename T>
void lu_decompose(const KernelMatrix<T>& a, int32_t n, const KernelVector<int32_t>& index, T* parity);
// Solves (LU) x = b; b becomes x.
template <typename T>
void lu_solve(const KernelMatrix<T>& lu, int32_t n, const KernelVector<int32_t>& index, const KernelVector<T>& b);
// One step of iterative improvement of x for a x = b.
template <typename T>
void improve_solution(const KernelMatrix<T>& a, const KernelMatrix<T>& lu, int32_t n,
                      const KernelVector<int32_t>& index, const KernelVector<T>& b, const KernelVector<T>& x);

// Singular value decomposition (one-sided Jacobi) of any m x n: a becomes
// U, w the n singular values (in the columns' order, not sorted), v (n x n)
// the right singular vectors; a = U W V^T. Singular values at rounding level
// (the n - m extra ones of a wide matrix among them) are 0 with a zero
// column of U. A NaN or an infinity is refused.
template <typename T>
void svd_decompose(const KernelMatrix<T>& a, int32_t m, int32_t n, const KernelVector<T>& w,
                   const KernelMatrix<T>& v);
// x = V diag(1/w) U^T b, singular values of 0 skipped.
template <typename T>
void svd_solve(const KernelMatrix<T>& u, const KernelVector<T>& w, const KernelMatrix<T>& v, int32_t m, int32_t n,
               const KernelVector<T>& b, const KernelVector<T>& x);

// Tridiagonal system: sub[2..n], diag[1..n], super[1..n-1], right side r; u out.
template <typename T>
void tridiagonal_solve(const KernelVector<T>& sub, const KernelVector<T>& diag, const KernelVector<T>& super,
                       const KernelVector<T>& r, const KernelVector<T>& u, int32_t n);

// Cholesky: the lower triangle of a (below the diagonal) becomes L, p its
// diagonal; the upper triangle is kept. "not positive definite" on failure.
template <typename T> void cholesky_decompose(const KernelMatrix<T>& a, int32_t n, const KernelVector<T>& p);
template <typename T>
void cholesky_solve(const KernelMatrix<T>& a, int32_t n, const KernelVector<T>& p, const KernelVector<T>& b,
                    const KernelVector<T>& x);

// Householder reduction of a symmetric a to tridiagonal form: a becomes the
// orthogonal transform, d the diagonal, e the sub-diagonal (e[1] = 0).
template <typename T>
void tridiagonal_reduce(const KernelMatrix<T>& a, int32_t n, const KernelVector<T>& d, const KernelVector<T>& e);
// QL with implicit shifts: d becomes the eigenvalues; column k of z
// (z(i, k)) is eigenvector k in the basis z held on entry; e is destroyed.
template <typename T>
void tridiagonal_eigen(const KernelVector<T>& d, const KernelVector<T>& e, int32_t n, const KernelMatrix<T>& z);

// Balancing, reduction to upper Hessenberg form by elimination, and the
// eigenvalues of a Hessenberg matrix (shifted QR); a is destroyed by the last.
template <typename T> void balance_matrix(const KernelMatrix<T>& a, int32_t n);
template <typename T> void hessenberg_reduce(const KernelMatrix<T>& a, int32_t n);
template <typename T>
void hessenberg_eigenvalues(const KernelMatrix<T>& a, int32_t n, const KernelVector<T>& wr,
                            const KernelVector<T>& wi);

// Roots of the polynomial with coefficients c[0..m] (lowest order first) by
// Laguerre's method with deflation, then polished on the full polynomial;
// approximations that polishing brought onto one root are separated again.
// False when they could not be: the roots are then unreliable.
template <typename T>
bool polynomial_roots(const std::complex<T>* coefficients, int32_t m, std::complex<T>* roots, bool polish, T eps);
