// Validation of hand-built index data.
#include "numeric/kernels/index_validation.h"

#include <cstdio>

#include "numeric/kernels/kernel_vectors.h"

// Two pure linear scans find the first position that breaks a rule, and two checks built on them
// format that position into an error text and raise it, so a caller can either test quietly or
// stop. Both bounds are inclusive, and an empty array passes.
int64_t first_index_outside(const int32_t* index, int64_t count, int64_t lo, int64_t hi) {
    for (int64_t i = 0; i < count; ++i)
        if (index[i] < lo || index[i] > hi) return i;
    return -1;
}

int64_t first_index_decrease(const int32_t* index, int64_t count) {
    // Starts at the second element. Equal neighbours pass: 0, 2, 2, 5 is accepted, while 0, 3, 2
    // gives position 2.
    for (int64_t i = 1; i < count; ++i)
        if (index[i] < index[i - 1]) return i;
    return -1;
}

void check_indices_within(const int32_t* index, int64_t count, int64_t lo, int64_t hi, const char* what) {
    const int64_t at = first_index_outside(index, count, lo, hi);
    if (at < 0) return;
    char text[200];
    std::snprintf(text, sizeof text, "%s: index %d at position %lld lies outside %lld..%lld", what, index[at],
                  static_cast<long long>(at), static_cast<long long>(lo), static_cast<long long>(hi));
    kernel_error(text);
}

void check_indices_monotone(const int32_t* index, int64_t count, const char* what) {
    const int64_t at = first_index_decrease(index, count);
    if (at < 0) return;
    char text[200];
    std::snprintf(text, sizeof text, "%s: index %d at position %lld is below the one before it", what,
                  index[at], static_cast<long long>(at));
    kernel_error(text);
}
