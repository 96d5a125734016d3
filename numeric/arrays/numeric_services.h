// Small numeric services shared by the array, numeric and image builtins.
#pragma once

#include <bit>
#include <cstdint>

// 1 when the exponent field of the value is not all ones (the value is
// neither infinite nor NaN), else 0. Inline so that element loops that test
// every element stay plain, vectorisable loops.
constexpr int32_t is_finite_double(double value) {
    return ((std::bit_cast<uint64_t>(value) >> 52) & 0x7ff) != 0x7ff;
}

// The same test on a float's own bits: it gives what is_finite_double gives
// for the float widened to double (widening keeps infinities and NaNs and
// makes nothing else infinite).
constexpr int32_t is_finite_float(float value) {
    return ((std::bit_cast<uint32_t>(value) >> 23) & 0xff) != 0xff;
}
