// Sorting: the subscripts that list the elements of a value in ascending
// order. The data is not moved.
//
// Every element type maps its elements onto unsigned keys whose order is the
// order of the elements (integers with the sign bit flipped, reals by their
// bits with negative values reversed, complex values by their squared
// magnitude in double precision, heap ids as they are), and the indices are
// sorted by their keys with a least-significant-digit radix sort, which
// skips the digits that all keys share. NaN (also a NaN magnitude) compares
// as larger than every number, +infinity included, so that values holding
// NaN sort by one rule. Strings are compared byte-wise by a comparison sort.
// Equal elements come out in no guaranteed order.
#include "numeric/arrays/sorting.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>

#include "numeric/arrays/array_creation.h"
#include "include/builtin_api.h"

namespace {

// Below this count a comparison sort beats the radix passes' set-up.
constexpr int32_t SMALL_SORT = 64;

// The ordering key of one element.
template <typename T> struct SortKey;

template <> struct SortKey<uint8_t> {
    using Key = uint8_t;
    static Key of(uint8_t x) { return x; }
};
template <> struct SortKey<int16_t> {
    using Key = uint16_t;
    static Key of(int16_t x) { return static_cast<uint16_t>(static_cast<uint16_t>(x) ^ 0x8000u); }
};
template <> struct SortKey<int32_t> {
    using Key = uint32_t;
    static Key of(int32_t x) { return static_cast<uint32_t>(x) ^ 0x80000000u; }
};
template <> struct SortKey<uint32_t> {   // heap ids
    using Key = uint32_t;
    static Key of(uint32_t x) { return x; }
};
template <> struct SortKey<float> {
    using Key = uint32_t;
    static Key of(float x) {
        if (x != x) return UINT32_MAX;
        uint32_t b = std::bit_cast<uint32_t>(x);
        return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
    }
};
template <> struct SortKey<double> {
    using Key = uint64_t;
    static Key of(double x) {
        if (x != x) return UINT64_MAX;
        uint64_t b = std::bit_cast<uint64_t>(x);
        return (b >> 63) ? ~b : (b | (uint64_t{1} << 63));
    }
};
template <> struct SortKey<ComplexFloat> {
    using Key = uint64_t;
    static Key of(ComplexFloat x) {
        double re = x.re, im = x.im;
        return SortKey<double>::of(re * re + im * im);
    }
};
template <> struct SortKey<ComplexDouble> {
    using Key = uint64_t;
    static Key of(ComplexDouble x) { return SortKey<double>::of(x.re * x.re + x.im * x.im); }
};

// Sorts the indices 0 .. n - 1 of the keys (both arrays of n, the keys
// overwritten) by radix passes of DIGIT bits; scratch arrays of n of each.
template <typename K>
void radix_sort(K* keys, int32_t* indices, int32_t n, K* keys_scratch, int32_t* indices_scratch) {
    constexpr int32_t BITS = 8 * sizeof(K);
    constexpr int32_t DIGIT = BITS == 32 ? 11 : 8;
    constexpr int32_t PASSES = (BITS + DIGIT - 1) / DIGIT;
    constexpr int32_t BUCKETS = 1 << DIGIT;
    constexpr K MASK = static_cast<K>(BUCKETS - 1);
    std::unique_ptr<uint32_t[]> table(new uint32_t[PASSES * BUCKETS]());
    uint32_t* counts = table.get();
    for (int32_t i = 0; i < n; ++i) {
        K key = keys[i];
        for (int32_t p = 0; p < PASSES; ++p) ++counts[p * BUCKETS + ((key >> (p * DIGIT)) & MASK)];
    }
    K* from_keys = keys;
    int32_t* from_indices = indices;
    K* to_keys = keys_scratch;
    int32_t* to_indices = indices_scratch;
    bool indices_are_identity = true;
    for (int32_t p = 0; p < PASSES; ++p) {
        uint32_t* count = counts + p * BUCKETS;
        const int32_t shift = p * DIGIT;
        if (count[(from_keys[0] >> shift) & MASK] == static_cast<uint32_t>(n)) continue;   // one digit for all
        uint32_t offset = 0;
        for (int32_t d = 0; d < BUCKETS; ++d) {
            uint32_t c = count[d];
            count[d] = offset;
            offset += c;
        }
        if (indices_are_identity) {
            for (int32_t i = 0; i < n; ++i) {
                K key = from_keys[i];
                uint32_t at = count[(key >> shift) & MASK]++;
                to_keys[at] = key;
                to_indices[at] = i;
            }
            indices_are_identity = false;
        } else {
            for (int32_t i = 0; i < n; ++i) {
                K key = from_keys[i];
                uint32_t at = count[(key >> shift) & MASK]++;
                to_keys[at] = key;
                to_indices[at] = from_indices[i];
            }
        }
        std::swap(from_keys, to_keys);
        std::swap(from_indices, to_indices);
    }
    if (indices_are_identity) {
        for (int32_t i = 0; i < n; ++i) indices[i] = i;
    } else if (from_indices != indices) {
        std::memcpy(indices, from_indices, sizeof(int32_t) * static_cast<size_t>(n));
    }
}

// Sorts the indices of n elements of type T (n at least 2).
typedef void (*SortKernel)(const void* data, int32_t n, int32_t* indices);

template <typename T>
void sort_kernel(const void* data, int32_t n, int32_t* indices) {
    using K = typename SortKey<T>::Key;
    const T* elements = static_cast<const T*>(data);
    if (n < SMALL_SORT) {
        K keys[SMALL_SORT];
        for (int32_t i = 0; i < n; ++i) {
            keys[i] = SortKey<T>::of(elements[i]);
            indices[i] = i;
        }
        std::sort(indices, indices + n, [&keys](int32_t a, int32_t b) { return keys[a] < keys[b]; });
        return;
    }
    std::unique_ptr<K[]> keys(new K[static_cast<size_t>(n) * 2]);
    std::unique_ptr<int32_t[]> scratch(new int32_t[static_cast<size_t>(n)]);
    K* k = keys.get();
    for (int32_t i = 0; i < n; ++i) k[i] = SortKey<T>::of(elements[i]);
    radix_sort(k, indices, n, k + n, scratch.get());
}

void string_sort_kernel(const void* data, int32_t n, int32_t* indices) {
    const StringDescriptor* strings = static_cast<const StringDescriptor*>(data);
    for (int32_t i = 0; i < n; ++i) indices[i] = i;
    std::sort(indices, indices + n,
              [strings](int32_t a, int32_t b) { return string_compare(&strings[a], &strings[b]) < 0; });
}

constexpr SortKernel make_sort_kernel(int type) {
    switch (type) {
    case TYPE_BYTE: return sort_kernel<uint8_t>;
    case TYPE_INT16: return sort_kernel<int16_t>;
    case TYPE_INT32: return sort_kernel<int32_t>;
    case TYPE_FLOAT: return sort_kernel<float>;
    case TYPE_DOUBLE: return sort_kernel<double>;
    case TYPE_COMPLEX: return sort_kernel<ComplexFloat>;
    case TYPE_STRING: return string_sort_kernel;
    case TYPE_DOUBLE_COMPLEX: return sort_kernel<ComplexDouble>;
    case TYPE_POINTER:
    case TYPE_OBJECT: return sort_kernel<uint32_t>;
    default: return nullptr;
    }
}
constexpr SortKernel sort_kernels[TYPE_COUNT] = {
    make_sort_kernel(0), make_sort_kernel(1), make_sort_kernel(2),  make_sort_kernel(3),
    make_sort_kernel(4), make_sort_kernel(5), make_sort_kernel(6),  make_sort_kernel(7),
    make_sort_kernel(8), make_sort_kernel(9), make_sort_kernel(10), make_sort_kernel(11),
};

}  // namespace

VariableRecord* sort_indices_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, nullptr, positional, 1};
    if (process_arguments(&record) != 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* value = positional[0];
    if (value->type == TYPE_STRUCTURE) raise_message_var(MC_STRUCTURE_REFUSED, value, MSG_ERROR);
    if (value->flags & VAR_FILE_ASSOCIATED) raise_message_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);
    if (value->type >= TYPE_COUNT) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "SORT: bad type code");
    const ArrayDescriptor* array = array_of(value);
    int32_t n = array != nullptr ? array->element_count : 1;
    VariableRecord* result = make_array(TYPE_INT32, 1, &n, nullptr, FILL_NONE);
    int32_t* indices = static_cast<int32_t*>(result->value.array.descriptor->data);
    if (n < 2) {
        indices[0] = 0;
        return result;
    }
    TemporaryGuard guard;
    guard.hold(result);
    try {
        sort_kernels[value->type](array->data, n, indices);
    } catch (std::bad_alloc&) {
        raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, "sorting");
    }
    return guard.keep(result);
}

namespace {
const BuiltinEntry sorting_function_entries[] = {
    {sort_indices_builtin, "SORT", 1, 1, 0, 0},
};
}  // namespace

const BuiltinTable sorting_builtin_functions = {
    sorting_function_entries,
    static_cast<int32_t>(std::size(sorting_function_entries)),
};
