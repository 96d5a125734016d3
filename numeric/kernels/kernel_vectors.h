// Offset-indexed vectors and matrices of the numeric kernels.
//
// The kernels are written for index ranges that start where the algorithm
// says (as a rule at 1). A KernelVector<T> over lo..hi and a KernelMatrix<T>
// over rows rlo..rhi and columns clo..chi are small accessor types: they hold
// a plain pointer to the storage and the bounds, and translate an index into
// an offset. No pointer is ever biased outside its block.
//
// The storage of kernel_vector and kernel_matrix is scratch memory held by a
// temporary of the current call's scope, so that a message unwinding out of
// a kernel releases it with the call's other temporaries; a kernel that
// returns normally gives it back with the release entries. A matrix view
// presents an existing array's data (first dimension fastest) as a matrix
// whose rows are the runs along the first dimension; it owns nothing.
//
//     KernelVector<double> w = kernel_vector<double>(1, n);
//     KernelMatrix<double> a = kernel_matrix_view(data, 1, n, 1, n);
//     for (int32_t i = 1; i <= n; ++i) w[i] = a(i, i);
//     kernel_vector_release(w);
//
// float and double kernels are one template instantiated twice.
#pragma once

#include <cstdint>
#include <cstring>

#include "include/types.h"

// Raises message MC_KERNEL_ERROR with the kernel's text and unwinds; never returns.
[[noreturn]] void kernel_error(const char* text);

// A scratch block of count elements of size bytes, held by a new temporary of
// the current scope (stored through owner). Counts are 64-bit; a block that
// does not fit is the allocation message.
void* kernel_scratch(int64_t count, int32_t size, VariableRecord** owner);
// Gives a scratch block back (nothing for null).
void kernel_scratch_release(VariableRecord* owner);

template <typename T> struct KernelVector {
    T* base = nullptr;           // the element at lo - 1 (one spare slot before lo)
    int32_t lo = 1;
    int32_t hi = 0;
    VariableRecord* owner = nullptr;   // the scratch temporary, or null for a view

    T& operator[](int32_t i) const { return base[static_cast<int64_t>(i) - lo + 1]; }
    // The element at lo, as a plain array of hi - lo + 1 elements.
    T* data() const { return base + 1; }
    int32_t length() const { return hi - lo + 1; }
};

template <typename T> struct KernelMatrix {
    T* base = nullptr;           // the element at (rlo, clo)
    int32_t rlo = 1, rhi = 0, clo = 1, chi = 0;
    int64_t stride = 0;          // elements from one row to the next
    VariableRecord* owner = nullptr;

    T& operator()(int32_t r, int32_t c) const {
        return base[(static_cast<int64_t>(r) - rlo) * stride + (static_cast<int64_t>(c) - clo)];
    }
    // Row r as a plain array starting at column clo.
    T* row(int32_t r) const { return base + (static_cast<int64_t>(r) - rlo) * stride; }
    int32_t rows() const { return rhi - rlo + 1; }
    int32_t columns() const { return chi - clo + 1; }
};

// A vector over lo..hi (hi - lo + 2 slots, the first standing before lo),
// cleared.
template <typename T> KernelVector<T> kernel_vector(int32_t lo, int32_t hi) {
    KernelVector<T> v;
    v.lo = lo;
    v.hi = hi;
    const int64_t slots = static_cast<int64_t>(hi) - lo + 2;
    v.base = static_cast<T*>(kernel_scratch(slots < 1 ? 1 : slots, sizeof(T), &v.owner));
    std::memset(static_cast<void*>(v.base), 0, static_cast<size_t>(slots < 1 ? 1 : slots) * sizeof(T));
    return v;
}

// A vector over existing data: data[0] is index lo. Owns nothing.
template <typename T> KernelVector<T> kernel_vector_view(T* data, int32_t lo, int32_t hi) {
    KernelVector<T> v;
    v.base = data - 1;   // only ever indexed from lo, never at lo - 1
    v.lo = lo;
    v.hi = hi;
    return v;
}

template <typename T> void kernel_vector_release(KernelVector<T>& v) {
    kernel_scratch_release(v.owner);
    v.owner = nullptr;
    v.base = nullptr;
}

// A matrix of its own storage (rows one after the other), cleared.
template <typename T> KernelMatrix<T> kernel_matrix(int32_t rlo, int32_t rhi, int32_t clo, int32_t chi) {
    KernelMatrix<T> m;
    m.rlo = rlo;
    m.rhi = rhi;
    m.clo = clo;
    m.chi = chi;
    m.stride = static_cast<int64_t>(chi) - clo + 1;
    int64_t count = (static_cast<int64_t>(rhi) - rlo + 1) * m.stride;
    if (count < 1) count = 1;
    m.base = static_cast<T*>(kernel_scratch(count, sizeof(T), &m.owner));
    std::memset(static_cast<void*>(m.base), 0, static_cast<size_t>(count) * sizeof(T));
    return m;
}

// A view over an array's data: row r (rlo..rhi) starts at element
// (r - rlo) x ncol, so the array's first dimension runs along a row.
template <typename T>
KernelMatrix<T> kernel_matrix_view(T* data, int32_t rlo, int32_t rhi, int32_t clo, int32_t chi) {
    KernelMatrix<T> m;
    m.base = data;
    m.rlo = rlo;
    m.rhi = rhi;
    m.clo = clo;
    m.chi = chi;
    m.stride = static_cast<int64_t>(chi) - clo + 1;
    return m;
}

template <typename T> void kernel_matrix_release(KernelMatrix<T>& m) {
    kernel_scratch_release(m.owner);
    m.owner = nullptr;
    m.base = nullptr;
}

// Releases a kernel's scratch vectors and matrices however the scope ends
// (an unwinding kernel error included, before the call's scope would).
template <typename T> struct KernelVectorHold {
    KernelVector<T>& v;
    ~KernelVectorHold() { kernel_vector_release(v); }
};
template <typename T> struct KernelMatrixHold {
    KernelMatrix<T>& m;
    ~KernelMatrixHold() { kernel_matrix_release(m); }
};
