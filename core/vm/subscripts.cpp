// Subscripted references: selection rules, extraction of blocks and of
// elements at offsets, and stores through subscripts.
#include "core/vm/subscripts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/instructions.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

namespace {

// ---------------------------------------------------------------------------
// Operands and bounds
// ---------------------------------------------------------------------------

// The operands of one subscript: the index or the lower bound, and the upper
// bound of a range.
struct SubscriptOperands {
    // Null for a "*" subscript, which takes no stack slot. Otherwise the index, or the lower bound
    // of a range.
    VariableRecord* first;
    // Set for SUBSCRIPT_RANGE alone; the other kinds leave it null.
    VariableRecord* second;
    // The kind decoded by subscript_kind; it decides how the two pointers are read.
    int32_t kind;
};

// Fills one entry per subscript by walking down from the top slot (the last
// subscript's operands are topmost); returns the number of slots used.
int32_t collect_operands(VariableRecord** stack_top, int32_t count, int32_t kinds,
                         SubscriptOperands* operands) {
    // Serves both as the slot count and as the distance below the top. For the subscripts (a:b,
    // c), c is taken from stack_top[0], b from stack_top[-1] and a from stack_top[-2], and 3 is
    // returned.
    int32_t used = 0;
    for (int32_t i = count - 1; i >= 0; --i) {
        SubscriptOperands& s = operands[i];
        s.kind = subscript_kind(kinds, count, i);
        s.first = s.second = nullptr;
        switch (s.kind) {
        case SUBSCRIPT_INDEX:
        case SUBSCRIPT_FROM: s.first = stack_top[-used++]; break;
        case SUBSCRIPT_RANGE:
            // The upper bound was pushed after the lower one, so it comes off first; swapping
            // these two lines would reverse the range.
            s.second = stack_top[-used++];
            s.first = stack_top[-used++];
            break;
        default: break;
        }
    }
    return used;
}

// keep names an operand that lives on as the caller's result: index_array_subscript may turn its
// first index array into the offsets it returns, and releasing that here would destroy the result.
// With keep null, absent operands compare equal to it and are skipped.
void release_operands(SubscriptOperands* operands, int32_t count, const VariableRecord* keep) {
    for (int32_t i = 0; i < count; ++i) {
        if (operands[i].first != keep) release_if_temporary(operands[i].first);
        if (operands[i].second != keep) release_if_temporary(operands[i].second);
    }
}

// Array, file-associated or structure: not a plain scalar.
inline bool is_described(const VariableRecord* v) { return (v->flags & VAR_DESCRIBED) != 0; }

// Must run before operands or a layout are filled, because those arrays have MAX_SUBSCRIPTS
// entries and are indexed by this count without further checks.
void check_subscript_count(int32_t count) {
    if (count < 1 || count > MAX_SUBSCRIPTS)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "subscript count outside 1..8");
}

// Bound and stride (in elements) of subscript k of n: one subscript addresses
// the target linearly.
struct Layout {
    int32_t count;
    int32_t element_size;
    // Exclusive limit: valid indices of subscript k run from 0 to bound[k] - 1.
    int64_t bound[MAX_SUBSCRIPTS];
    int64_t stride[MAX_SUBSCRIPTS];   // elements
};

// For a 3 x 4 array, two subscripts get bounds 3 and 4 with strides 1 and 3, while a single
// subscript gets bound 12 and stride 1. The first dimension varies fastest in storage.
void describe_layout(const ArrayDescriptor* d, int32_t n, Layout* layout) {
    layout->count = n;
    layout->element_size = d->element_size;
    if (n == 1) {
        layout->bound[0] = d->element_count;
        layout->stride[0] = 1;
        return;
    }
    int64_t stride = 1;
    for (int32_t k = 0; k < n; ++k) {
        // A subscript past the last dimension gets bound 1, so 0 is the sole index it accepts.
        // With fewer subscripts than dimensions (but more than one), the dimensions left out stay
        // at index 0.
        int64_t dimension = k < d->dimension_count ? d->dimensions[k] : 1;
        layout->bound[k] = dimension;
        layout->stride[k] = stride;
        stride *= dimension;
    }
}

// A real index value truncated toward zero; NaN and values beyond the 32-bit
// range become a value that no bound admits.
inline int64_t real_index(double x) {
    // The negated test also catches NaN, for which both comparisons are false. The open limits
    // admit values that truncate into range, such as 2147483647.9, which becomes 2147483647. The
    // substitute is negative, so the bound checks of the callers refuse it, and the cast below
    // stays defined.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT64_MIN / 2;
    return static_cast<int64_t>(x);
}

// The value of a scalar operand of a range rule.
int64_t scalar_index(const VariableRecord* v) {
    // Reals are truncated here so that huge values and NaN fail the bound check. Whatever else
    // arrives, including described operands and strings, is left to scalar_as_int32, unlike
    // direct_index, which refuses strings.
    if (!is_described(v)) {
        switch (v->type) {
        case TYPE_FLOAT: return real_index(v->value.float_value);
        case TYPE_DOUBLE: return real_index(v->value.double_value);
        case TYPE_COMPLEX: return real_index(v->value.complex_value.re);
        case TYPE_DOUBLE_COMPLEX: return real_index(v->value.dcomplex_value.re);
        default: break;
        }
    }
    return scalar_as_int32(v);
}

// The index of a scalar operand of the single-index path: integers as they
// are, reals by their real part truncated toward zero; other types refused.
constexpr uint32_t INDEX_REFUSED_TYPES = type_bit(TYPE_UNDEFINED) | type_bit(TYPE_STRING) |
                                         type_bit(TYPE_STRUCTURE) | type_bit(TYPE_POINTER) |
                                         type_bit(TYPE_OBJECT);
// Kept out of line so that the inlined direct_index stays small. The internal error is reached if
// the type check returns, that is, for a type code it did not refuse.
[[gnu::noinline, gnu::cold]] void refuse_index(VariableRecord* v) {
    check_variable_type(v, INDEX_REFUSED_TYPES, 0, 0, 0);
    raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "subscript of an unknown type");
}

// Reads the value field directly, so the operand must not be described: callers test is_described
// first, since an array record holds a descriptor in the same place.
inline int64_t direct_index(VariableRecord* v) {
    switch (v->type) {
    case TYPE_BYTE: return v->value.byte_value;
    case TYPE_INT16: return v->value.int16_value;
    case TYPE_INT32: return v->value.int32_value;
    case TYPE_FLOAT: return real_index(v->value.float_value);
    case TYPE_DOUBLE: return real_index(v->value.double_value);
    case TYPE_COMPLEX: return real_index(v->value.complex_value.re);
    case TYPE_DOUBLE_COMPLEX: return real_index(v->value.dcomplex_value.re);
    default: refuse_index(v); return 0;
    }
}

// Called while the operands are still held, because both display names are looked up from the live
// records. Callers therefore check bounds before releasing anything.
[[gnu::noinline, gnu::cold]] void subscript_out_of_range(VariableRecord* target, VariableRecord* subscript) {
    raise_message(MC_SUBSCRIPT_OUT_OF_RANGE, MSG_ERROR, variable_display_name(target),
                  variable_display_name(subscript));
}

// One element of a plain (not string, not structure) type, copied by size.
inline void copy_element(void* destination, const void* source, int32_t size) {
    // Constant sizes let the compiler turn each copy into a plain move, and memcpy puts no
    // alignment demand on either side. Sizes not listed copy 16 bytes, which fits double complex;
    // other sizes must not be passed.
    switch (size) {
    case 1: std::memcpy(destination, source, 1); break;
    case 2: std::memcpy(destination, source, 2); break;
    case 4: std::memcpy(destination, source, 4); break;
    case 8: std::memcpy(destination, source, 8); break;
    default: std::memcpy(destination, source, 16); break;
    }
}

// Arrays whose elements are copied as plain bytes.
inline bool plain_elements(const VariableRecord* v) {
    // Pointers and object references count as plain, since their elements are 32-bit numbers to
    // the kernels. Strings and structures are excluded because a byte copy would leave two
    // elements owning one text.
    return (v->flags & (VAR_FILE_ASSOCIATED | VAR_STRUCTURE)) == 0 && v->type != TYPE_STRING &&
           v->type != TYPE_STRUCTURE;
}

// The element index of n scalar subscripts, checked against the target.
int64_t scalar_subscripts_index(VariableRecord* target, const ArrayDescriptor* d, int32_t n,
                                VariableRecord** first, int32_t* start) {
    // A single subscript runs through the whole array in storage order, whatever its dimensions:
    // index 5 of a 3 x 4 array is the element that [2, 1] selects.
    if (n == 1) {
        int64_t index = direct_index(first[0]);
        if (index < 0 || index >= d->element_count) subscript_out_of_range(target, first[0]);
        if (start != nullptr) start[0] = static_cast<int32_t>(index);
        return index;
    }
    // The sum is built while the stride grows by each dimension: [2, 1] in a 3 x 4 array gives 2 *
    // 1 + 1 * 3 = 5.
    int64_t element = 0;
    int64_t stride = 1;
    for (int32_t k = 0; k < n; ++k) {
        int64_t dimension = k < d->dimension_count ? d->dimensions[k] : 1;
        int64_t index = direct_index(first[k]);
        // Each index is held to its own dimension, not just the total. In a 3 x 4 array [3, 0]
        // would compute element 3, which exists but belongs to the next column, so it is refused.
        if (index < 0 || index >= dimension) subscript_out_of_range(target, first[k]);
        // Stores ask for the separate positions because store_subscripted checks from them whether
        // an array value fits; reads pass null.
        if (start != nullptr) start[k] = static_cast<int32_t>(index);
        element += index * stride;
        stride *= dimension;
    }
    return element;
}

// The lower and upper bound of one subscript without an index array.
void selection_bounds(VariableRecord* target, const SubscriptOperands& s, int64_t bound,
                      int64_t* lower, int64_t* upper) {
    // Operands are used as scalars here, so a caller must have dealt with an index array before
    // calling.
    switch (s.kind) {
    case SUBSCRIPT_INDEX: *lower = *upper = scalar_index(s.first); break;
    case SUBSCRIPT_ALL:
        *lower = 0;
        *upper = bound - 1;
        break;
    case SUBSCRIPT_RANGE:
        *lower = scalar_index(s.first);
        *upper = scalar_index(s.second);
        break;
    default:
        *lower = scalar_index(s.first);
        *upper = bound - 1;
        break;
    }
    // One test serves the four kinds. With bound 5, 2:4 passes and selects 3 elements, while 3:2,
    // -1:2, 2:5 and an open range from 5 (5 to 4) are refused. A selection that passes holds at
    // least one element, which the block loops rely on to end.
    if (*lower < 0 || *upper < *lower || *upper >= bound)
        raise_message_var(MC_RANGE_OUT_OF_BOUNDS, target, MSG_ERROR);
}

// ---------------------------------------------------------------------------
// Strings and structures
// ---------------------------------------------------------------------------

// After a raw copy of n descriptors, gives each owned text its own copy; when
// that fails, the descriptors not reached are emptied (they still share the
// source's texts) before the unwind goes on.
void own_string_copies(StringDescriptor* strings, int32_t n) {
    // Declared outside the try block so that the handler can tell how far the copying got.
    int32_t i = 0;
    try {
        RecoveryScope scope("subscript string copies");
        for (; i < n; ++i) string_own_copy(&strings[i], 1);
    } catch (UnwindSignal&) {
        // If copying fails at index 1 of 4, entry 0 owns its text and entries 2 and 3 are emptied.
        // Without this, releasing the half-built result would free texts that still belong to the
        // source.
        for (int32_t j = i + 1; j < n; ++j) strings[j] = StringDescriptor{0, 0, nullptr};
        throw;
    }
}

// A new descriptor holding its own copy of an element's text.
inline StringDescriptor fresh_string(const StringDescriptor& source) {
    // The copied struct shares the source's text until string_own_copy gives it its own. Callers
    // build the fresh descriptor before freeing the old one, so an element can be stored onto
    // itself.
    StringDescriptor fresh = source;
    string_own_copy(&fresh, 1);
    return fresh;
}

// Stores one structure element over another: the new contents are copied
// and their strings duplicated before the old strings are released, so a
// store of an element onto itself is safe.
void store_structure_element(StructureDefinition* definition, char* destination,
                             const char* source, std::vector<char>& scratch) {
    // scratch belongs to the caller and is reused from element to element, which saves an
    // allocation per element.
    size_t length = static_cast<size_t>(definition->element_length);
    scratch.resize(length);
    std::memcpy(scratch.data(), source, length);
    // If this duplication unwinds, the destination has not been touched yet and still owns its old
    // strings.
    duplicate_structure_strings(definition, scratch.data(), 1);
    release_structure_strings(definition, destination, 1);
    // This copy hands the duplicated strings over to the destination. The scratch bytes must not
    // have their strings released afterwards; they are simply overwritten by the next element.
    std::memcpy(destination, scratch.data(), length);
}

// Gives a new temporary the structure flag and definition of a target.
void share_structure(VariableRecord* result, const VariableRecord* target) {
    // In this code it runs after create_array has set up the result, and before the result's
    // strings are duplicated, because the duplication reads the definition from the result.
    StructureDefinition* definition = target->value.array.structure;
    result->flags |= VAR_STRUCTURE;
    result->value.array.structure = definition;
    // The result holds its own reference, so the definition does not depend on the target, which
    // may be a temporary released before the result is used.
    if (definition != nullptr) definition->reference_count++;
}

// Definitions are compared by address: two separate definitions with identical tags do not match.
bool same_structure(const VariableRecord* a, const VariableRecord* b) {
    return a->type == TYPE_STRUCTURE && (a->flags & VAR_STRUCTURE) && b->type == TYPE_STRUCTURE &&
           a->value.array.structure == b->value.array.structure;
}

// A value of the target's type: the value itself, or a converted temporary.
VariableRecord* value_for_target(VariableRecord* target, VariableRecord* value) {
    // The caller tells the outcomes apart by comparing the returned pointer with value: when they
    // differ, the caller owns a converted temporary and must release it as well as value.
    if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    if (value->flags & VAR_FILE_ASSOCIATED)
        raise_message_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);
    // Structures are not converted to one another; a value with another definition, or one that is
    // no structure, ends in the mismatch message.
    if (target->type == TYPE_STRUCTURE) {
        if (!same_structure(target, value)) {
            const char* value_name = variable_display_name(value);
            const char* target_name = variable_display_name(target);
            raise_message(MC_STRUCTURE_MISMATCH, MSG_ERROR, value_name, target_name);
        }
        return value;
    }
    // No copy is made here, so the returned value may share the target's storage. The stores that
    // need an unchanged source copy it themselves.
    if (value->type == target->type) return value;
    VariableRecord* argument = value;
    return convert_variable(1, &argument, target->type);
}

// ---------------------------------------------------------------------------
// Per-type element kernels
// ---------------------------------------------------------------------------

template <typename T> inline T load(const char* p) {
    // Copying through memcpy keeps the access valid at any alignment, which matters because p is
    // computed from byte offsets.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> inline void put(char* p, const T& v) { std::memcpy(p, &v, sizeof v); }

// One element into a result's value field.
typedef void (*ElementRead)(VariableValue* destination, const char* source);
// Copies sizeof(T) bytes to the start of the value field and nothing else; setting the type of the
// result is up to the caller.
template <typename T> void read_element(VariableValue* destination, const char* source) {
    std::memcpy(destination, source, sizeof(T));
}

// One scalar of the same type into an element.
typedef void (*ElementWrite)(char* destination, const VariableValue* source);
template <typename T> void write_element(char* destination, const VariableValue* source) {
    std::memcpy(destination, source, sizeof(T));
}

// Elements at byte offsets gathered into consecutive storage.
typedef void (*GatherKernel)(char* destination, const char* base, const int32_t* offsets, int32_t n);
// The same offset may occur more than once, and that element is then copied more than once. The
// destination is written as an array of T and so must be aligned for T, unlike the source.
template <typename T>
void gather_kernel(char* destination, const char* base, const int32_t* offsets, int32_t n) {
    T* d = reinterpret_cast<T*>(destination);
    for (int32_t i = 0; i < n; ++i) d[i] = load<T>(base + offsets[i]);
}

// Consecutive elements (or one, broadcast) scattered to byte offsets.
typedef void (*ScatterKernel)(char* base, const int32_t* offsets, const char* source, int32_t n,
                              int32_t broadcast);
// Elements are written in order, so for a repeated offset the last one wins: values 7, 8, 9 at
// offsets 0, 4, 0 leave 9 at 0 and 8 at 4.
template <typename T>
void scatter_kernel(char* base, const int32_t* offsets, const char* source, int32_t n,
                    int32_t broadcast) {
    const T* s = reinterpret_cast<const T*>(source);
    if (broadcast) {
        // The single value is read once before the first write, so a write that covers its storage
        // cannot change what is stored later.
        T v = load<T>(source);
        for (int32_t i = 0; i < n; ++i) put<T>(base + offsets[i], v);
    } else {
        for (int32_t i = 0; i < n; ++i) put<T>(base + offsets[i], s[i]);
    }
}

// Index-array elements clipped into 0 .. bound - 1 and turned into byte
// offsets (stride bytes per index), written or added into the offsets.
typedef void (*ClipKernel)(const void* source, int32_t* offsets, int32_t n, int32_t bound,
                           int32_t stride, int32_t accumulate);
// Out-of-range entries of an index array are moved to the nearest valid index, whereas scalar
// indices are refused. With bound 5 and stride 4, the indices -2, 3 and 9 become offsets 0, 12 and
// 16.
template <typename T>
void clip_kernel(const void* source, int32_t* offsets, int32_t n, int32_t bound, int32_t stride,
                 int32_t accumulate) {
    const T* s = static_cast<const T*>(source);
    for (int32_t i = 0; i < n; ++i) {
        int32_t c;
        if constexpr (std::is_same_v<T, ComplexFloat> || std::is_same_v<T, ComplexDouble>) {
            // The real part alone selects the element; the imaginary part is ignored, as it is for
            // scalar indices.
            double x = s[i].re;
            c = !(x >= 1.0) ? 0 : (x >= static_cast<double>(bound) ? bound - 1 : static_cast<int32_t>(x));
        } else if constexpr (std::is_floating_point_v<T>) {
            // The test is written as "not at least 1" so that NaN, negative values and fractions
            // below 1 all give 0. The upper limit is tested before the cast, since converting a
            // double outside the 32-bit range is undefined.
            double x = s[i];
            c = !(x >= 1.0) ? 0 : (x >= static_cast<double>(bound) ? bound - 1 : static_cast<int32_t>(x));
        } else {
            int64_t x = s[i];
            c = x < 0 ? 0 : (x >= bound ? bound - 1 : static_cast<int32_t>(x));
        }
        int32_t offset = c * stride;
        // The first subscript of a paired selection writes its offsets and the later ones add
        // theirs, so the accumulated value is the offset of one element addressed by several index
        // arrays.
        offsets[i] = accumulate ? offsets[i] + offset : offset;
    }
}

// Function tables indexed by type code. A null entry means the type has no plain kernel:
// structures have none, and strings have read and gather but no write or scatter, since
// overwriting a text needs the old one freed. Users either test for null or branch on the type
// beforehand.
struct SubscriptKernels {
    ElementRead read[TYPE_COUNT];
    ElementWrite write[TYPE_COUNT];
    GatherKernel gather[TYPE_COUNT];
    ScatterKernel scatter[TYPE_COUNT];
    ClipKernel clip[TYPE_COUNT];
};

template <typename T> constexpr void set_kernels(SubscriptKernels& k, int type) {
    k.read[type] = read_element<T>;
    k.write[type] = write_element<T>;
    k.gather[type] = gather_kernel<T>;
    k.scatter[type] = scatter_kernel<T>;
}

constexpr SubscriptKernels make_kernels() {
    // The braces set each entry to null, so a type not filled in below is recognisable as
    // unsupported.
    SubscriptKernels k{};
    set_kernels<uint8_t>(k, TYPE_BYTE);
    set_kernels<int16_t>(k, TYPE_INT16);
    set_kernels<int32_t>(k, TYPE_INT32);
    set_kernels<float>(k, TYPE_FLOAT);
    set_kernels<double>(k, TYPE_DOUBLE);
    set_kernels<ComplexFloat>(k, TYPE_COMPLEX);
    set_kernels<ComplexDouble>(k, TYPE_DOUBLE_COMPLEX);
    // Pointers and object references are moved as 32-bit numbers.
    set_kernels<uint32_t>(k, TYPE_POINTER);
    set_kernels<uint32_t>(k, TYPE_OBJECT);
    // Strings are raw-copied by these and then given their own texts.
    k.read[TYPE_STRING] = read_element<StringDescriptor>;
    // After a gather, entries picked twice share one text; own_string_copies must follow before
    // the result is used or released.
    k.gather[TYPE_STRING] = gather_kernel<StringDescriptor>;
    // Types left without a clip kernel, strings among them, are converted to 32-bit integers by
    // clip_indices.
    k.clip[TYPE_BYTE] = clip_kernel<uint8_t>;
    k.clip[TYPE_INT16] = clip_kernel<int16_t>;
    k.clip[TYPE_INT32] = clip_kernel<int32_t>;
    k.clip[TYPE_FLOAT] = clip_kernel<float>;
    k.clip[TYPE_DOUBLE] = clip_kernel<double>;
    k.clip[TYPE_COMPLEX] = clip_kernel<ComplexFloat>;
    k.clip[TYPE_DOUBLE_COMPLEX] = clip_kernel<ComplexDouble>;
    return k;
}
constexpr SubscriptKernels kernels = make_kernels();

// Index-array elements as clipped byte offsets; types without a kernel go
// through element conversion to 32-bit integers first.
void clip_indices(VariableRecord* operand, int32_t* offsets, int32_t n, int64_t bound,
                  int64_t stride_bytes, int32_t accumulate) {
    // Raises no range error of its own: values that lie outside the bound are clipped by the
    // kernel. offsets must have room for n entries, and with accumulate set it must already hold
    // valid offsets.
    const void* source = element_data_of(operand);
    int32_t b = static_cast<int32_t>(bound);
    int32_t s = static_cast<int32_t>(stride_bytes);
    if (operand->type < TYPE_COUNT && kernels.clip[operand->type] != nullptr) {
        kernels.clip[operand->type](source, offsets, n, b, s, accumulate);
        return;
    }
    // The conversion goes to separate storage, so the operand keeps its values and type.
    std::vector<int32_t> converted(static_cast<size_t>(n));
    convert_elements(source, converted.data(), n, operand->type, TYPE_INT32);
    clip_kernel<int32_t>(converted.data(), offsets, n, b, s, accumulate);
}

// Copies a block: runs of the first subscript are contiguous, the others
// step by the target's strides. lower, counts and strides in elements.
void copy_block(char* destination, const char* source, int32_t element_size, int32_t n,
                const int64_t* lower, const int64_t* counts, const int64_t* strides) {
    // base is the element number of the block's first corner. For [1:2, 3:4] in a 4 x 5 array the
    // strides are 1 and 4, so base is 1 + 12 = 13; the runs of 2 elements start at 13 and 17.
    int64_t base = 0;
    for (int32_t k = 0; k < n; ++k) base += lower[k] * strides[k];
    size_t run = static_cast<size_t>(counts[0]) * static_cast<size_t>(element_size);
    // A single subscript selects one contiguous stretch, so one copy finishes the work.
    if (n == 1) {
        std::memcpy(destination, source + base * element_size, run);
        return;
    }
    // Counts through subscripts 1 and up like an odometer; index[0] stays 0 because a run covers
    // the first subscript. Each count must be at least 1, or the equality test below would not
    // stop the counting.
    int64_t index[MAX_SUBSCRIPTS] = {};
    for (;;) {
        int64_t offset = base;
        for (int32_t k = 1; k < n; ++k) offset += index[k] * strides[k];
        std::memcpy(destination, source + offset * element_size, run);
        destination += run;
        // Steps the second subscript; when it reaches its count it goes back to 0 and the carry
        // moves on. A carry past the last subscript means that the block is complete.
        int32_t k = 1;
        while (k < n && ++index[k] == counts[k]) index[k++] = 0;
        if (k == n) return;
    }
}

// Stores a run of count elements of the target's type from source over destination.
void store_run(VariableRecord* target, char* destination, const char* source, int32_t count,
               int32_t element_size, std::vector<char>& scratch) {
    // Strings and structures go element by element because each old text must be freed and each
    // new one duplicated; a byte copy would leave texts shared or lost.
    if (target->type == TYPE_STRING) {
        StringDescriptor* d = reinterpret_cast<StringDescriptor*>(destination);
        const StringDescriptor* s = reinterpret_cast<const StringDescriptor*>(source);
        for (int32_t i = 0; i < count; ++i) {
            // The new text is made before the old one is freed. If the copy unwinds, the old
            // element is intact, and source and destination may be the same element.
            StringDescriptor fresh = fresh_string(s[i]);
            string_free(&d[i], 1);
            d[i] = fresh;
        }
    } else if (target->type == TYPE_STRUCTURE) {
        for (int32_t i = 0; i < count; ++i)
            store_structure_element(target->value.array.structure, destination + i * element_size,
                                    source + i * element_size, scratch);
    } else {
        // memmove rather than memcpy, because the value may be the target itself, as when an array
        // is stored into itself from index 0.
        std::memmove(destination, source, static_cast<size_t>(count) * element_size);
    }
}

// A scalar string target owns the text stored into it.
void mark_scalar_string(VariableRecord* target) {
    // Without the flag the variable would not be marked as owner of its new text. Array elements
    // need no such mark on the record.
    if (!is_array(target) && target->type == TYPE_STRING) target->flags |= VAR_DYNAMIC;
}

}  // namespace

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

const ArrayDescriptor* subscript_target_description(VariableRecord* target, int32_t subscript_count,
                                                    ArrayDescriptor* scratch) {
    // Lets the rest of the code treat scalars and arrays alike. The result may point to scratch,
    // so scratch must live as long as the description is used.
    if (is_array(target)) return target->value.array.descriptor;
    if (target->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, target, MSG_ERROR);
    std::memset(scratch, 0, sizeof *scratch);
    scratch->element_size = target->type < TYPE_COUNT ? type_element_sizes[target->type] : 0;
    scratch->data_bytes = scratch->element_size;
    scratch->element_count = 1;
    // Points at the variable's own value field, so a store through this description changes the
    // scalar itself and not a copy.
    scratch->data = &target->value;
    // One dimension of size 1 per subscript, held within 1..MAX_DIMENSIONS: a scalar can be read
    // with [0] or [0, 0], and an index other than 0 is out of range.
    scratch->dimension_count = static_cast<uint8_t>(
        subscript_count < 1 ? 1 : (subscript_count > MAX_DIMENSIONS ? MAX_DIMENSIONS : subscript_count));
    for (int32_t k = 0; k < MAX_DIMENSIONS; ++k) scratch->dimensions[k] = 1;
    scratch->guard = ARRAY_GUARD;
    return scratch;
}

// Extracts a rectangular block. If a subscript is an index array it returns null with *consumed 0,
// the operands unreleased and the stack untouched, so that the caller can run
// index_array_subscript on the same operands. On success it releases the operands and the target.
VariableRecord* range_subscript(VariableRecord* target, int32_t subscript_count, int32_t kinds,
                                VariableRecord** stack_top, int32_t* consumed,
                                const ArrayDescriptor* description) {
    check_subscript_count(subscript_count);
    int32_t n = subscript_count;
    SubscriptOperands operands[MAX_SUBSCRIPTS];
    int32_t used = collect_operands(stack_top, n, kinds, operands);
    Layout layout;
    describe_layout(description, n, &layout);

    int64_t lower[MAX_SUBSCRIPTS], counts[MAX_SUBSCRIPTS];
    // Goes from the last subscript to the first, so the last faulty one raises the message. A
    // faulty range after an index array is therefore reported here, before the null return is
    // reached.
    for (int32_t k = n - 1; k >= 0; --k) {
        const SubscriptOperands& s = operands[k];
        if (s.kind == SUBSCRIPT_INDEX && is_described(s.first)) {
            *consumed = 0;
            return nullptr;
        }
        int64_t upper;
        selection_bounds(target, s, layout.bound[k], &lower[k], &upper);
        counts[k] = upper - lower[k] + 1;
    }
    *consumed = used;
    // The bounds are plain numbers from here on, so the operands can go before the result is
    // allocated.
    release_operands(operands, n, nullptr);

    int32_t dimensions[MAX_DIMENSIONS];
    for (int32_t k = 0; k < n; ++k) dimensions[k] = static_cast<int32_t>(counts[k]);
    // A subscript that selects one element still counts as a dimension of size 1 in the list
    // handed to create_array.
    VariableRecord* result = new_temporary();
    result->type = target->type;
    ArrayDescriptor* array = create_array(n, dimensions, result, description->element_size);
    if (target->type == TYPE_STRUCTURE) share_structure(result, target);
    copy_block(static_cast<char*>(array->data), static_cast<const char*>(description->data),
               description->element_size, n, lower, counts, layout.stride);
    // The block was copied as raw bytes, so its strings still point at the target's texts. They
    // must get their own copies before the target is released below, or a temporary target would
    // take the texts with it.
    if (target->type == TYPE_STRING)
        own_string_copies(static_cast<StringDescriptor*>(array->data), array->element_count);
    else if (target->type == TYPE_STRUCTURE)
        duplicate_structure_strings(result->value.array.structure, array->data, array->element_count);
    release_if_temporary(target);
    return result;
}

// Turns the subscripts into a 32-bit integer array of byte offsets from the start of the target's
// data, in the shape of the selection. It reads no target elements and does not release the
// target; select_by_offsets and store_subscripted_general use the offsets.
VariableRecord* index_array_subscript(VariableRecord* target, VariableRecord** stack_top,
                                      int32_t subscript_count, int32_t kinds, int32_t* consumed) {
    check_subscript_count(subscript_count);
    int32_t n = subscript_count;
    SubscriptOperands operands[MAX_SUBSCRIPTS];
    int32_t used = collect_operands(stack_top, n, kinds, operands);
    ArrayDescriptor scratch;
    const ArrayDescriptor* description = subscript_target_description(target, n, &scratch);
    Layout layout;
    describe_layout(description, n, &layout);
    int64_t element_size = description->element_size;

    // Decides between two meanings. Index arrays alone are paired entry by entry; as soon as one
    // subscript is a scalar, a range or "*", the selections are combined in full.
    bool all_arrays = true;
    for (int32_t k = 0; k < n && all_arrays; ++k)
        all_arrays = operands[k].kind == SUBSCRIPT_INDEX && is_array(operands[k].first);
    // Index operands are never read as file records or structure data.
    for (int32_t k = 0; k < n; ++k) {
        const VariableRecord* v = operands[k].first;
        if (operands[k].kind != SUBSCRIPT_INDEX) continue;
        if ((v->flags & VAR_FILE_ASSOCIATED) || v->type == TYPE_STRUCTURE || (v->flags & VAR_STRUCTURE))
            raise_message(MC_BAD_INDEX_OPERAND, MSG_ERROR);
    }

    VariableRecord* result;
    if (all_arrays) {
        // Index arrays of one length: the offsets take the first one's shape.
        VariableRecord* first = operands[0].first;
        // Only the first array gives its shape; the others have to agree in element count but not
        // in dimensions.
        const ArrayDescriptor* shape = first->value.array.descriptor;
        int32_t count = shape->element_count;
        for (int32_t k = 1; k < n; ++k)
            if (operands[k].first->value.array.descriptor->element_count != count)
                raise_message_var(MC_INDEX_LENGTHS_DIFFER, target, MSG_ERROR);
        // Reusing the array saves an allocation. It works because clip_kernel reads entry i before
        // writing entry i, both are 32 bits wide, and this array is processed first, while the
        // others just add to it.
        if (is_temporary(first) && first->type == TYPE_INT32) {
            result = first;   // converted in place
        } else {
            result = new_temporary();
            result->type = TYPE_INT32;
            create_array(shape->dimension_count, shape->dimensions, result, sizeof(int32_t));
        }
        int32_t* offsets = static_cast<int32_t*>(result->value.array.descriptor->data);
        // On a 3 x 4 array of 4-byte elements, the index arrays [0, 2] and [1, 1] first write 0
        // and 8, then add 12 to both: offsets 12 and 20, one per pair.
        for (int32_t k = 0; k < n; ++k)
            clip_indices(operands[k].first, offsets, count, layout.bound[k],
                         layout.stride[k] * element_size, k > 0);
    } else {
        // Any mix: every combination of each subscript's indices, the first
        // subscript varying fastest.
        std::vector<int32_t> lists[MAX_SUBSCRIPTS];
        // One dimension per subscript, sized by the number of indices it selects.
        int32_t dimensions[MAX_DIMENSIONS];
        for (int32_t k = n - 1; k >= 0; --k) {
            const SubscriptOperands& s = operands[k];
            int64_t stride_bytes = layout.stride[k] * element_size;
            std::vector<int32_t>& list = lists[k];
            // File variables and structures were refused above, so a described operand is an index
            // array here. Its entries are clipped, while scalar indices and range bounds in the
            // same selection raise a message when out of range.
            if (s.kind == SUBSCRIPT_INDEX && is_described(s.first)) {
                int32_t count = element_count_of(s.first);
                list.resize(static_cast<size_t>(count));
                clip_indices(s.first, list.data(), count, layout.bound[k], stride_bytes, 0);
            } else {
                int64_t lower, upper;
                selection_bounds(target, s, layout.bound[k], &lower, &upper);
                // selection_bounds has ensured that upper is not below lower, so the list has at
                // least one entry.
                list.resize(static_cast<size_t>(upper - lower + 1));
                for (int64_t i = lower; i <= upper; ++i)
                    list[static_cast<size_t>(i - lower)] = static_cast<int32_t>(i * stride_bytes);
            }
            dimensions[k] = static_cast<int32_t>(list.size());
        }
        result = new_temporary();
        result->type = TYPE_INT32;
        ArrayDescriptor* array = create_array(n, dimensions, result, sizeof(int32_t));
        int32_t* out = static_cast<int32_t*>(array->data);
        // The lists already hold byte offsets, so combining them is a matter of adding. With [0,
        // 2] and 1:2 on a 3 x 4 array of 4-byte elements, the lists are 0, 8 and 12, 24, and the
        // result is 12, 20, 24, 32.
        const int32_t* inner = lists[0].data();
        int32_t inner_count = dimensions[0];
        size_t index[MAX_SUBSCRIPTS] = {};
        for (;;) {
            int32_t base = 0;
            for (int32_t k = 1; k < n; ++k) base += lists[k][index[k]];
            for (int32_t i = 0; i < inner_count; ++i) out[i] = base + inner[i];
            out += inner_count;
            // With a single subscript k equals n at once, so the loop ends after the first pass.
            int32_t k = 1;
            while (k < n && ++index[k] == lists[k].size()) index[k++] = 0;
            if (k >= n) break;
        }
    }
    *consumed = used;
    // result is passed as the operand to keep, since it may be the first index array itself.
    release_operands(operands, n, result);
    return result;
}

// Offsets are used without a range check, so they must have been made by index_array_subscript for
// this same target. The offsets are released here but the target is not; that is left to the
// caller.
VariableRecord* select_by_offsets(VariableRecord* target, VariableRecord* offsets) {
    ArrayDescriptor scratch;
    const ArrayDescriptor* description = subscript_target_description(target, 1, &scratch);
    const ArrayDescriptor* shape = offsets->value.array.descriptor;
    int32_t count = shape->element_count;
    const int32_t* list = static_cast<const int32_t*>(shape->data);
    const char* base = static_cast<const char*>(description->data);
    int32_t element_size = description->element_size;

    VariableRecord* result = new_temporary();
    result->type = target->type;
    ArrayDescriptor* array =
        create_array(shape->dimension_count, shape->dimensions, result, element_size);
    char* destination = static_cast<char*>(array->data);
    // Structure elements have a length set by their definition, so no kernel by type can copy
    // them.
    if (target->type == TYPE_STRUCTURE) {
        share_structure(result, target);
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(destination + static_cast<size_t>(i) * element_size, base + list[i],
                        static_cast<size_t>(element_size));
        duplicate_structure_strings(result->value.array.structure, destination, count);
    } else {
        GatherKernel gather = target->type < TYPE_COUNT ? kernels.gather[target->type] : nullptr;
        if (gather == nullptr)
            raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "subscript of a value without elements");
        // An element selected twice yields two descriptors with one text until the string copies
        // below separate them.
        gather(destination, base, list, count);
        if (target->type == TYPE_STRING)
            own_string_copies(reinterpret_cast<StringDescriptor*>(destination), count);
    }
    release_if_temporary(offsets);
    return result;
}

// Places an array value as a block whose first element goes to the given position. start_address
// must be the address of the element at start; start itself serves the fit check. It releases
// neither value nor the subscripts, just a converted copy.
void store_subscripted(VariableRecord* target, VariableRecord* value, const int32_t* start,
                       int32_t subscript_count, void* start_address) {
    check_subscript_count(subscript_count);
    int32_t n = subscript_count;
    VariableRecord* source = value_for_target(target, value);
    {
        ArrayDescriptor scratch;
        const ArrayDescriptor* description = subscript_target_description(target, n, &scratch);
        Layout layout;
        describe_layout(description, n, &layout);
        int32_t element_size = description->element_size;
        const ArrayDescriptor* shape = is_array(source) ? source->value.array.descriptor : nullptr;

        // The value's extent along each subscript.
        int64_t extent[MAX_SUBSCRIPTS] = {};
        // A single subscript takes the whole value as one run in storage order, whatever the
        // dimensions of value or target.
        if (n == 1) {
            extent[0] = element_count_of(source);
        } else {
            // Compares the elements covered by the subscripts with the elements present: a 2 x 3 x
            // 2 value stored with two subscripts covers 6 of 12 and is refused. Trailing
            // dimensions of size 1 do no harm.
            int64_t product = 1;
            for (int32_t k = 0; k < n; ++k) {
                extent[k] = (shape != nullptr && k < shape->dimension_count) ? shape->dimensions[k] : 1;
                product *= extent[k];
            }
            // Dimensions beyond the subscripts would be lost: the value does not fit.
            if (product != element_count_of(source)) raise_message_var(MC_VALUE_DOES_NOT_FIT, target, MSG_ERROR);
        }
        // Done for each subscript before the first write, so a value that does not fit leaves the
        // target unchanged. A 2 x 2 value at [1, 2] fits a 3 x 4 target (1 + 2 <= 3, 2 + 2 <= 4);
        // at [2, 2] it does not.
        for (int32_t k = 0; k < n; ++k)
            if (start[k] < 0 || start[k] + extent[k] > layout.bound[k])
                raise_message_var(MC_VALUE_DOES_NOT_FIT, target, MSG_ERROR);

        std::vector<char> element_scratch;
        char* destination = static_cast<char*>(start_address);
        const char* from = static_cast<const char*>(element_data_of(source));
        int32_t run = static_cast<int32_t>(extent[0]);
        if (n == 1) {
            store_run(target, destination, from, run, element_size, element_scratch);
        } else {
            int64_t index[MAX_SUBSCRIPTS] = {};
            for (;;) {
                // Relative to start_address, which already includes the start position; for the 2
                // x 2 value in a 3 x 4 target, the two runs begin at element offsets 0 and 3.
                int64_t offset = 0;
                for (int32_t k = 1; k < n; ++k) offset += index[k] * layout.stride[k];
                store_run(target, destination + offset * element_size, from, run, element_size,
                          element_scratch);
                // The value is consumed in storage order while the destination skips the
                // unselected part of each column.
                from += static_cast<size_t>(run) * element_size;
                int32_t k = 1;
                while (k < n && ++index[k] == extent[k]) index[k++] = 0;
                if (k >= n) break;
            }
        }
        mark_scalar_string(target);
    }
    // A converted value is released here; after an unwinding message it goes
    // with the call's scope.
    if (source != value) release_if_temporary(source);
}

namespace {

// Whether every subscript of a store is a range, a "*" or a scalar index (no
// index array), so that the selection is a block of the target.
bool block_selection(VariableRecord** stack_top, int32_t n, int32_t kinds) {
    // Walks the slots just as collect_operands does but takes nothing, so either store path can
    // still read the operands. The two functions must agree on the slots used by each kind.
    int32_t used = 0;
    for (int32_t i = n - 1; i >= 0; --i) {
        switch (subscript_kind(kinds, n, i)) {
        case SUBSCRIPT_INDEX:
            // The current subscript's operand lies used slots below the top; it is examined before
            // being counted.
            if (is_described(stack_top[-used])) return false;
            ++used;
            break;
        case SUBSCRIPT_FROM: ++used; break;
        case SUBSCRIPT_RANGE: used += 2; break;
        default: break;
        }
    }
    return true;
}

// Fills count elements of size bytes at destination with the one at element.
void fill_run(char* destination, const char* element, int64_t count, int32_t size) {
    // Elements of 2, 4 and 8 bytes are treated as unsigned integers of that width, because only
    // the bit pattern matters. Each value is loaded once before the filling starts; 16-byte
    // elements take the default branch.
    switch (size) {
    case 1: std::memset(destination, static_cast<unsigned char>(*element), static_cast<size_t>(count)); break;
    case 2: std::fill_n(reinterpret_cast<uint16_t*>(destination), count, load<uint16_t>(element)); break;
    case 4: std::fill_n(reinterpret_cast<uint32_t*>(destination), count, load<uint32_t>(element)); break;
    case 8: std::fill_n(reinterpret_cast<uint64_t*>(destination), count, load<uint64_t>(element)); break;
    default:
        for (int64_t i = 0; i < count; ++i)
            std::memcpy(destination + i * size, element, static_cast<size_t>(size));
        break;
    }
}

// The store of source (of the target's type) into a block selection of a
// target of plain elements, moved run by run without an index array: the
// same checks, messages and aliasing rule as the store through offsets.
void store_block(VariableRecord* target, VariableRecord* source, VariableRecord* value, int32_t n,
                 int32_t kinds, VariableRecord** stack_top, int32_t* consumed) {
    // Relies on block_selection having accepted the operands: an index array here would be misread
    // as a scalar. It releases source and value itself, so the caller returns straight afterwards.
    SubscriptOperands operands[MAX_SUBSCRIPTS];
    int32_t used = collect_operands(stack_top, n, kinds, operands);
    ArrayDescriptor scratch;
    const ArrayDescriptor* description = subscript_target_description(target, n, &scratch);
    Layout layout;
    describe_layout(description, n, &layout);
    int64_t lower[MAX_SUBSCRIPTS], counts[MAX_SUBSCRIPTS];
    int64_t total = 1;
    // Bounds are checked last subscript first, the order that index_array_subscript uses, so both
    // paths report the same subscript.
    for (int32_t k = n - 1; k >= 0; --k) {
        int64_t upper;
        selection_bounds(target, operands[k], layout.bound[k], &lower[k], &upper);
        counts[k] = upper - lower[k] + 1;
        total *= counts[k];
    }
    *consumed = used;
    release_operands(operands, n, nullptr);
    // Only the counts must agree, not the shapes: a vector of 6 elements fills a 2 x 3 block, and
    // one element is repeated over the whole block.
    int32_t value_count = element_count_of(source);
    if (value_count != 1 && value_count != total)
        raise_message_var(MC_VALUE_COUNT_MISMATCH, target, MSG_ERROR);

    // A value that shares the target's storage is copied first, so that
    // every element stored is one the value held before the store.
    if (element_data_of(source) == description->data && !is_temporary(source)) {
        VariableRecord* copy = new_temporary();
        copy_variable(source, copy);
        if (source != value) release_if_temporary(source);
        // From here source differs from value, so the release at the end frees the copy.
        source = copy;
    }
    const int32_t size = description->element_size;
    char* base = static_cast<char*>(description->data);
    const char* from = static_cast<const char*>(element_data_of(source));
    const bool broadcast = value_count == 1;
    int64_t start = 0;
    // The element number of the block's first corner; the loop adds the steps of the later
    // subscripts to it.
    for (int32_t k = 0; k < n; ++k) start += lower[k] * layout.stride[k];
    const int64_t run = counts[0];
    int64_t index[MAX_SUBSCRIPTS] = {};
    for (;;) {
        int64_t offset = start;
        for (int32_t k = 1; k < n; ++k) offset += index[k] * layout.stride[k];
        char* destination = base + offset * size;
        if (broadcast) {
            fill_run(destination, from, run, size);
        } else {
            // memcpy requires that the two stretches do not overlap, which is one reason for the
            // copy of a shared value above.
            std::memcpy(destination, from, static_cast<size_t>(run * size));
            // Moves on through the value run by run; a broadcast value stays where it is.
            from += run * size;
        }
        int32_t k = 1;
        while (k < n && ++index[k] == counts[k]) index[k++] = 0;
        if (k >= n) break;
    }
    if (source != value) release_if_temporary(source);
    release_if_temporary(value);
}

}  // namespace

// Stores through any mix of subscripts and releases the operands, the value and what it converted.
// The value is checked and converted before the subscripts are evaluated, so a type mismatch is
// reported ahead of a bad subscript.
void store_subscripted_general(VariableRecord* target, VariableRecord* value,
                               int32_t subscript_count, int32_t kinds, VariableRecord** stack_top,
                               int32_t* consumed) {
    check_subscript_count(subscript_count);
    VariableRecord* source = value_for_target(target, value);
    // Strings and structures take the offset path even for a simple range, because their elements
    // need individual copies.
    if (plain_elements(target) && block_selection(stack_top, subscript_count, kinds)) {
        store_block(target, source, value, subscript_count, kinds, stack_top, consumed);
        return;
    }
    VariableRecord* offsets;
    {
        // Index arrays are clipped for stores too: storing at [-1, 99] in a 5-element array writes
        // elements 0 and 4.
        offsets = index_array_subscript(target, stack_top, subscript_count, kinds, consumed);
        int32_t count = offsets->value.array.descriptor->element_count;
        int32_t value_count = element_count_of(source);
        if (value_count != 1 && value_count != count)
            raise_message_var(MC_VALUE_COUNT_MISMATCH, target, MSG_ERROR);

        // A value that shares the target's storage is copied first, so that
        // every element stored is one the value held before the store.
        ArrayDescriptor scratch;
        // The offsets already cover all the subscripts, so a description with one subscript
        // suffices; just its data address and element size are used.
        const ArrayDescriptor* description = subscript_target_description(target, 1, &scratch);
        if (element_data_of(source) == description->data && !is_temporary(source)) {
            VariableRecord* copy = new_temporary();
            copy_variable(source, copy);
            if (source != value) release_if_temporary(source);
            source = copy;
        }

        char* base = static_cast<char*>(description->data);
        const int32_t* list = static_cast<const int32_t*>(offsets->value.array.descriptor->data);
        const char* from = static_cast<const char*>(element_data_of(source));
        int32_t element_size = description->element_size;
        int32_t broadcast = value_count == 1;
        if (target->type == TYPE_STRING) {
            const StringDescriptor* s = reinterpret_cast<const StringDescriptor*>(from);
            for (int32_t i = 0; i < count; ++i) {
                // The copy is made before the old text is freed. With a repeated offset, the
                // second store frees the text the first one put there, so nothing is lost and the
                // last value remains.
                StringDescriptor fresh = fresh_string(s[broadcast ? 0 : i]);
                StringDescriptor* d = reinterpret_cast<StringDescriptor*>(base + list[i]);
                string_free(d, 1);
                *d = fresh;
            }
            mark_scalar_string(target);
        } else if (target->type == TYPE_STRUCTURE) {
            std::vector<char> element_scratch;
            for (int32_t i = 0; i < count; ++i)
                store_structure_element(target->value.array.structure, base + list[i],
                                        from + (broadcast ? 0 : static_cast<size_t>(i) * element_size),
                                        element_scratch);
        } else {
            // Strings and structures were handled above, so a missing kernel means a type without
            // storable elements.
            ScatterKernel scatter = target->type < TYPE_COUNT ? kernels.scatter[target->type] : nullptr;
            if (scatter == nullptr)
                raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "store into a value without elements");
            scatter(base, list, from, count, broadcast);
        }
    }
    // offsets is a temporary made above, or the caller's own first index array reused;
    // index_array_subscript left it unreleased in both cases.
    release_if_temporary(offsets);
    if (source != value) release_if_temporary(source);
    release_if_temporary(value);
}

// Tries the cheapest way first: one scalar index into a plain array, then scalar indices in
// general, then a block of ranges, and last the offset path. Each way releases the operands and
// the target, and sets *consumed to the slots used.
VariableRecord* subscript_read(VariableRecord* target, int32_t subscript_count, int32_t kinds,
                               VariableRecord** stack_top, int32_t* consumed) {
    int32_t n = subscript_count;
    // One scalar index into an array of plain elements: the element itself.
    if (kinds == 0 && n == 1 && is_array(target) && plain_elements(target) && !is_described(stack_top[0])) {
        VariableRecord* subscript = stack_top[0];
        const ArrayDescriptor* d = target->value.array.descriptor;
        int64_t index = direct_index(subscript);
        if (index < 0 || index >= d->element_count) subscript_out_of_range(target, subscript);
        // The temporary is taken after the index has been checked, so a refused index leaves no
        // unused temporary behind.
        VariableRecord* result = new_temporary();
        copy_element(&result->value, static_cast<const char*>(d->data) + index * d->element_size,
                     d->element_size);
        result->type = target->type;
        // Must follow the copy: a temporary target takes its data with it when released.
        release_if_temporary(subscript);
        release_if_temporary(target);
        *consumed = 1;
        return result;
    }
    if (target->flags & VAR_FILE_ASSOCIATED)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "subscript read of a file-associated variable");
    if (kinds == 0 && n >= 1 && n <= MAX_SUBSCRIPTS) {
        // With plain indices each subscript takes one slot, so the first one lies n - 1 slots
        // below the top and first[k] is subscript k.
        VariableRecord** first = stack_top - (n - 1);
        bool scalars = true;
        for (int32_t k = 0; k < n; ++k) scalars = scalars && !is_described(first[k]);
        if (scalars) {
            // Scalar targets come through here as well, described as one element.
            ArrayDescriptor scratch;
            const ArrayDescriptor* d = subscript_target_description(target, n, &scratch);
            int64_t element = scalar_subscripts_index(target, d, n, first, nullptr);
            const char* source =
                static_cast<const char*>(d->data) + element * static_cast<int64_t>(d->element_size);
            VariableRecord* result = new_temporary();
            int32_t type = target->type;
            // A single structure is held as a one-element array, so the result needs storage of
            // its own, a share of the definition and its own strings.
            if (type == TYPE_STRUCTURE) {
                int32_t one = 1;
                result->type = TYPE_STRUCTURE;
                ArrayDescriptor* array = create_array(1, &one, result, d->element_size);
                share_structure(result, target);
                std::memcpy(array->data, source, static_cast<size_t>(d->element_size));
                duplicate_structure_strings(result->value.array.structure, array->data, 1);
            } else {
                // For a string this copies the descriptor, which still refers to the target's
                // text; the step below gives the result a text of its own before the target is
                // released.
                kernels.read[type](&result->value, source);
                if (type == TYPE_STRING) {
                    result->type = TYPE_STRING;
                    result->flags |= VAR_DYNAMIC;
                    string_own_copy(&result->value.string, 1);
                }
                result->type = static_cast<uint8_t>(type);
            }
            for (int32_t k = 0; k < n; ++k) release_if_temporary(first[k]);
            release_if_temporary(target);
            *consumed = n;
            return result;
        }
    }
    if (!is_array(target) && target->type == TYPE_UNDEFINED)
        raise_message_var(MC_UNDEFINED_VARIABLE, target, MSG_ERROR);
    // Structure targets skip the block extraction and go through offsets even when the subscripts
    // are ranges.
    if (target->type != TYPE_STRUCTURE) {
        ArrayDescriptor scratch;
        const ArrayDescriptor* d = subscript_target_description(target, n, &scratch);
        // On success range_subscript has already released the target. On null it has released
        // nothing, so the offset path can start afresh on the same stack.
        VariableRecord* result = range_subscript(target, n, kinds, stack_top, consumed, d);
        if (result != nullptr) return result;
    }
    // Reached for index arrays and for structures; the target has to stay alive until
    // select_by_offsets has copied from it.
    VariableRecord* offsets = index_array_subscript(target, stack_top, n, kinds, consumed);
    VariableRecord* result = select_by_offsets(target, offsets);
    release_if_temporary(target);
    return result;
}

// Mirrors subscript_read: a fast path for one scalar in a plain array, then scalar indices in
// general, then the general store. The value and the subscripts are released on each path, but the
// target is not, as it is the variable being changed.
void subscript_store(VariableRecord* target, VariableRecord* value, int32_t subscript_count,
                     int32_t kinds, VariableRecord** stack_top, int32_t* consumed) {
    int32_t n = subscript_count;
    // One scalar index, a plain scalar of the array's own type: written in place.
    if (kinds == 0 && n == 1 && is_array(target) && plain_elements(target) &&
        value->type == target->type && !is_described(value) && !is_described(stack_top[0])) {
        VariableRecord* subscript = stack_top[0];
        ArrayDescriptor* d = target->value.array.descriptor;
        int64_t index = direct_index(subscript);
        if (index < 0 || index >= d->element_count) subscript_out_of_range(target, subscript);
        // Types are equal and plain, so the bytes go straight into the array without conversion or
        // freeing.
        copy_element(static_cast<char*>(d->data) + index * d->element_size, &value->value,
                     d->element_size);
        release_if_temporary(value);
        release_if_temporary(subscript);
        *consumed = 1;
        return;
    }
    if (target->flags & VAR_FILE_ASSOCIATED)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "subscript store into a file-associated variable");
    // A scalar is accepted as a one-element target, but it must hold a value already and must be
    // named.
    if (!is_array(target)) {
        if (target->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, target, MSG_ERROR);
        if (target->flags & VAR_NOT_NAMED)
            raise_message_var(MC_MUST_BE_NAMED_VARIABLE, target, MSG_ERROR);
    }
    if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    if (kinds == 0 && n >= 1 && n <= MAX_SUBSCRIPTS) {
        VariableRecord** first = stack_top - (n - 1);
        bool scalars = true;
        for (int32_t k = 0; k < n; ++k) scalars = scalars && !is_described(first[k]);
        if (scalars) {
            ArrayDescriptor scratch;
            const ArrayDescriptor* d = subscript_target_description(target, n, &scratch);
            int32_t start[MAX_SUBSCRIPTS];
            // Also fills start, which the block store below uses to check that an array value fits
            // at this position.
            int64_t element = scalar_subscripts_index(target, d, n, first, start);
            char* destination =
                static_cast<char*>(d->data) + element * static_cast<int64_t>(d->element_size);
            int32_t type = target->type;
            // An array value with scalar subscripts is laid down from that element on: storing [7,
            // 8] at [2] sets elements 2 and 3. File-associated values also come this way and are
            // refused by value_for_target.
            if (is_described(value)) {
                store_subscripted(target, value, start, n, destination);
            } else if (type == TYPE_STRUCTURE) {
                const char* value_name = variable_display_name(value);
                const char* target_name = variable_display_name(target);
                raise_message(MC_STRUCTURE_MISMATCH, MSG_ERROR, value_name, target_name);
            } else if (type == value->type && type != TYPE_STRING) {
                kernels.write[type](destination, &value->value);
            } else if (type == TYPE_STRING) {
                StringDescriptor fresh{0, 0, nullptr};
                // Makes a new text from a value of another type or of type string alike. The old
                // text is freed afterwards, so a failed conversion leaves the element as it was.
                convert_elements(&value->value, &fresh, 1, value->type, TYPE_STRING);
                StringDescriptor* element = reinterpret_cast<StringDescriptor*>(destination);
                string_free(element, 1);
                *element = fresh;
                mark_scalar_string(target);
            } else {
                // Converts straight into the element, so no temporary is needed for a mixed
                // numeric store.
                convert_elements(&value->value, destination, 1, value->type, type);
            }
            release_if_temporary(value);
            for (int32_t k = 0; k < n; ++k) release_if_temporary(first[k]);
            *consumed = n;
            return;
        }
    }
    // Takes over ranges, "*" and index arrays, together with releasing the operands and setting
    // *consumed.
    store_subscripted_general(target, value, n, kinds, stack_top, consumed);
}
