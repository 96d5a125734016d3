// Rearranging arrays without computing with their elements: the indices of
// the non-zero elements, the element count, transposition, rotation and
// reflection, reshaping, and circular shifts.
#include "numeric/arrays/array_reshape.h"

#include <algorithm>
#include <cstring>

#include "include/builtin_api.h"
#include "core/runtime/messages.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

// Directions 1 to 3 turn the array by 90, 180 and 270 degrees
// counter-clockwise (first subscript to the right, second upwards);
// direction 4 transposes; 5 to 7 transpose and then turn by 90, 180 and 270
// degrees.
const int32_t rotate_direction_table[8] = {
    0,
    ROTATE_TRANSPOSE | ROTATE_REVERSE_SECOND,
    ROTATE_REVERSE_FIRST | ROTATE_REVERSE_SECOND,
    ROTATE_TRANSPOSE | ROTATE_REVERSE_FIRST,
    ROTATE_TRANSPOSE,
    ROTATE_REVERSE_FIRST,
    ROTATE_TRANSPOSE | ROTATE_REVERSE_FIRST | ROTATE_REVERSE_SECOND,
    ROTATE_REVERSE_SECOND,
};

namespace {

// Rotation tiles: source and destination together within this many bytes...
constexpr int64_t TILE_BYTES_LIMIT = 2097152;
// ...split only while both their rows and columns are longer than this.
constexpr int64_t TILE_SIDE_LIMIT = 8182;
// Non-zero positions are gathered this many at a time.
constexpr int32_t POSITION_BLOCK = 1024;

// A 16-byte carrier for the two widest element types. Moving a string descriptor this way copies
// its text pointer as plain bits, so the copy shares the source's text until finish_string_result
// gives it its own.
struct Unit16 {
    uint64_t low, high;
};

// The copy unit of each type's elements (structures have none).
template <int Type> struct UnitOf { using Unit = void; };
// The unit must be exactly as long as the type's element in storage, because run_copy and
// tile_copy advance by sizeof the unit and take no element size.
template <> struct UnitOf<TYPE_BYTE> { using Unit = uint8_t; };
template <> struct UnitOf<TYPE_INT16> { using Unit = uint16_t; };
template <> struct UnitOf<TYPE_INT32> { using Unit = uint32_t; };
// Floating values travel as integers of the same width, so NaN patterns and signed zeros arrive
// bit for bit.
template <> struct UnitOf<TYPE_FLOAT> { using Unit = uint32_t; };
template <> struct UnitOf<TYPE_DOUBLE> { using Unit = uint64_t; };
template <> struct UnitOf<TYPE_COMPLEX> { using Unit = uint64_t; };
template <> struct UnitOf<TYPE_STRING> { using Unit = Unit16; };
template <> struct UnitOf<TYPE_DOUBLE_COMPLEX> { using Unit = Unit16; };
template <> struct UnitOf<TYPE_POINTER> { using Unit = uint32_t; };
template <> struct UnitOf<TYPE_OBJECT> { using Unit = uint32_t; };

// Going through memcpy and a local makes no assumption about the alignment or declared type behind
// the char pointers; the fixed size lets it become a plain load and store.
template <typename U> inline void copy_unit(char* destination, const char* source) {
    U v;
    std::memcpy(&v, source, sizeof v);
    std::memcpy(destination, &v, sizeof v);
}

// The range test stands before the table lookup, so a type code of TYPE_COUNT or more cannot index
// past numeric_refusal_codes. A true result raises nothing by itself: callers then go to
// check_variable_usable.
bool refused_in_numeric_context(const VariableRecord* v) {
    return (v->flags & VAR_FILE_ASSOCIATED) || v->type >= TYPE_COUNT ||
           numeric_refusal_codes[v->type] != 0;
}

// After a raw copy of string elements into a fresh result, every element
// gets its own text. On a failure the elements not yet copied are emptied
// (they still share the source's texts) and the result is released.
void finish_string_result(VariableRecord* result) {
    // Callers run this unconditionally after their copy, so other types must leave here untouched.
    if (result->type != TYPE_STRING) return;
    ArrayDescriptor* d = result->value.array.descriptor;
    StringDescriptor* strings = static_cast<StringDescriptor*>(d->data);
    int32_t count = d->element_count;
    for (int32_t i = 0; i < count; ++i) {
        // The try block sits inside the loop so that the handler knows how far the copying got:
        // elements before i own their texts, those after i still hold borrowed pointers.
        try {
            RecoveryScope scope("string result");
            // The flag arrived with the raw copy and describes the source's text, so it is set
            // anew from the length before the element is duplicated.
            strings[i].owned = strings[i].length != 0;
            string_own_copy(&strings[i], 1);
        } catch (UnwindSignal&) {
            for (int32_t j = i + 1; j < count; ++j) strings[j] = StringDescriptor{0, 0, nullptr};
            release_temporary(result);
            throw;
        }
    }
}

// ---------------------------------------------------------------------------
// Non-zero elements
// ---------------------------------------------------------------------------

template <typename T> inline bool element_nonzero(const T& x) { return x != 0; }
// For complex elements the real part alone decides: 0 + 2i counts as zero, 2 + 0i as non-zero. A
// NaN real part compares unequal to 0 and so counts as non-zero.
template <> inline bool element_nonzero(const ComplexFloat& x) { return x.re != 0.0f; }
template <> inline bool element_nonzero(const ComplexDouble& x) { return x.re != 0.0; }
// A string is non-zero when it has characters; the text itself is not read, so "0" counts as
// non-zero.
template <> inline bool element_nonzero(const StringDescriptor& x) { return x.length != 0; }

typedef int32_t (*NonzeroCountKernel)(const void* data, int32_t count);
typedef void (*NonzeroPositionKernel)(const void* data, int32_t count, int32_t* positions);

// The result sizes the array that nonzero_positions fills, so both must apply the same
// element_nonzero test.
template <typename T> int32_t count_nonzero(const void* data, int32_t count) {
    const T* d = static_cast<const T*>(data);
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) n += element_nonzero(d[i]) ? 1 : 0;
    return n;
}

// Branch-free gathering into a block buffer, then one copy per block.
template <typename T> void nonzero_positions(const void* data, int32_t count, int32_t* positions) {
    const T* d = static_cast<const T*>(data);
    int32_t block[POSITION_BLOCK];
    for (int32_t base = 0; base < count; base += POSITION_BLOCK) {
        int32_t m = std::min(POSITION_BLOCK, count - base);
        int32_t k = 0;
        // The position is stored every time, but k advances only past a non-zero element, so a
        // zero's entry is overwritten by the next one. For 5, 0, 7 the writes are block[0]=0,
        // block[1]=1, block[1]=2, leaving 0 and 2 with k = 2. Since k never exceeds j, the write
        // stays inside the block.
        for (int32_t j = 0; j < m; ++j) {
            block[k] = base + j;
            k += element_nonzero(d[base + j]) ? 1 : 0;
        }
        // Only the k valid entries go out. Storing straight into positions would write one place
        // past its end when zeros follow the last non-zero element, because that array has room
        // for the counted positions and no more.
        std::memcpy(positions, block, sizeof(int32_t) * static_cast<size_t>(k));
        positions += k;
    }
}

// Both tables are indexed by type code; a null entry means the type has no test.
struct NonzeroKernels {
    NonzeroCountKernel count[TYPE_COUNT];
    NonzeroPositionKernel positions[TYPE_COUNT];
};

template <typename T> constexpr void set_nonzero(NonzeroKernels& k, int type) {
    k.count[type] = count_nonzero<T>;
    k.positions[type] = nonzero_positions<T>;
}

// Value initialisation leaves the types not listed here null, among them structures, and
// nonzero_indices_builtin checks for that before calling. A new type needs a line here to be
// accepted.
constexpr NonzeroKernels make_nonzero_kernels() {
    NonzeroKernels k{};
    set_nonzero<uint8_t>(k, TYPE_BYTE);
    set_nonzero<int16_t>(k, TYPE_INT16);
    set_nonzero<int32_t>(k, TYPE_INT32);
    set_nonzero<float>(k, TYPE_FLOAT);
    set_nonzero<double>(k, TYPE_DOUBLE);
    set_nonzero<ComplexFloat>(k, TYPE_COMPLEX);
    set_nonzero<StringDescriptor>(k, TYPE_STRING);
    set_nonzero<ComplexDouble>(k, TYPE_DOUBLE_COMPLEX);
    // Pointer and object elements are tested as 32-bit handles, zero being the empty one.
    set_nonzero<uint32_t>(k, TYPE_POINTER);
    set_nonzero<uint32_t>(k, TYPE_OBJECT);
    return k;
}
constexpr NonzeroKernels nonzero_kernels = make_nonzero_kernels();

// ---------------------------------------------------------------------------
// Element copies by type
// ---------------------------------------------------------------------------

typedef void (*TileCopyKernel)(const char* source, char* destination, int32_t width, int32_t height,
                               int64_t source_row_stride, int64_t step_first, int64_t step_second);

// Within a tile the elements go in small square blocks, so that both the
// rows read and the rows written stay in the cache whatever the steps.
constexpr int32_t COPY_BLOCK = 32;

// The destination pointer is where the tile's first element goes, not its lowest address:
// reversals make step_first or step_second negative, and the writes then run backwards from there.
template <typename U>
void tile_copy(const char* source, char* destination, int32_t width, int32_t height,
               int64_t source_row_stride, int64_t step_first, int64_t step_second) {
    constexpr int64_t unit = sizeof(U);
    for (int32_t y0 = 0; y0 < height; y0 += COPY_BLOCK) {
        int32_t y1 = std::min(height, y0 + COPY_BLOCK);
        for (int32_t x0 = 0; x0 < width; x0 += COPY_BLOCK) {
            int32_t x1 = std::min(width, x0 + COPY_BLOCK);
            // The source offset grows by whole rows and units, while the destination offset is
            // built from the two steps. Both are 64-bit products, so large arrays do not wrap.
            for (int32_t y = y0; y < y1; ++y) {
                const char* s = source + y * source_row_stride;
                char* d = destination + y * step_second;
                for (int32_t x = x0; x < x1; ++x) copy_unit<U>(d + x * step_first, s + x * unit);
            }
        }
    }
}

// Copies count elements read step bytes apart into consecutive places.
typedef void (*RunCopyKernel)(const char* source, int64_t step, int64_t count, char* destination);

template <typename U>
void run_copy(const char* source, int64_t step, int64_t count, char* destination) {
    // Here step is in bytes and may span whole rows or planes of the source; the destination is
    // packed. Source and destination must be separate storage.
    for (int64_t i = 0; i < count; ++i)
        copy_unit<U>(destination + i * static_cast<int64_t>(sizeof(U)), source + i * step);
}

struct CopyKernels {
    TileCopyKernel tile[TYPE_COUNT];
    RunCopyKernel run[TYPE_COUNT];
};

// Structures have void as their unit and so cannot be instantiated here; their elements have no
// fixed length known at compile time.
template <int Type> constexpr void set_copy(CopyKernels& k) {
    using U = typename UnitOf<Type>::Unit;
    k.tile[Type] = tile_copy<U>;
    k.run[Type] = run_copy<U>;
}

// Types left out keep null kernels, which the callers turn into an error before they allocate a
// result.
constexpr CopyKernels make_copy_kernels() {
    CopyKernels k{};
    set_copy<TYPE_BYTE>(k);
    set_copy<TYPE_INT16>(k);
    set_copy<TYPE_INT32>(k);
    set_copy<TYPE_FLOAT>(k);
    set_copy<TYPE_DOUBLE>(k);
    set_copy<TYPE_COMPLEX>(k);
    set_copy<TYPE_STRING>(k);
    set_copy<TYPE_DOUBLE_COMPLEX>(k);
    set_copy<TYPE_POINTER>(k);
    set_copy<TYPE_OBJECT>(k);
    return k;
}
constexpr CopyKernels copy_kernels = make_copy_kernels();

// The reversals act on input subscripts, so they use the input extents d0 and d1; output_d0
// matters only for the final position. With a 3 by 2 float input, transposed and reversed in the
// second subscript, element [0, 0] gets xr = 0 and yr = 1; output_d0 is 2, the position is 1 + 0 *
// 2 = 1, and the offset is 4 bytes.
int64_t rotated_offset(int64_t x, int64_t y, int64_t d0, int64_t d1, int32_t mode, int64_t output_d0,
                       int64_t element_size) {
    int64_t xr = (mode & ROTATE_REVERSE_FIRST) ? d0 - 1 - x : x;
    int64_t yr = (mode & ROTATE_REVERSE_SECOND) ? d1 - 1 - y : y;
    int64_t position = (mode & ROTATE_TRANSPOSE) ? yr + xr * output_d0 : xr + yr * output_d0;
    return position * element_size;
}

// ---------------------------------------------------------------------------
// Keywords
// ---------------------------------------------------------------------------

int32_t reshape_overwrite = 0;
// The parsed value lands in the file-level variable reshape_overwrite, which reshape_builtin reads
// right after process_arguments. The entry with a null name ends the table.
KeywordDescriptor reshape_keywords[] = {
    {"OVERWRITE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | 1, nullptr, &reshape_overwrite},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------
// Workers
// ---------------------------------------------------------------------------

int32_t rotated_element_index(int32_t x, int32_t y, int32_t d0, int32_t d1, int32_t mode,
                              int32_t output_d0, int32_t element_size) {
    // The offset is computed in 64 bits and then narrowed, so this form suits outputs whose byte
    // offsets fit in 32 bits. rotate_2d_tiled uses the 64-bit function directly.
    return static_cast<int32_t>(rotated_offset(x, y, d0, d1, mode, output_d0, element_size));
}

void copy_tile_strided(const void* source, void* destination, int32_t width, int32_t height,
                       int32_t source_row_stride, int32_t step_first, int32_t step_second,
                       int32_t type) {
    // The type comes from the caller unchecked, so its range is tested before the lookup; a bad
    // code and a type without a kernel end in the same error.
    TileCopyKernel kernel = (type >= 0 && type < TYPE_COUNT) ? copy_kernels.tile[type] : nullptr;
    if (kernel == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "copy_tile_strided: no copy for this type");
    kernel(static_cast<const char*>(source), static_cast<char*>(destination), width, height,
           source_row_stride, step_first, step_second);
}

// Shifts must already be reduced to 0 .. extent - 1, since the block lengths and the wrap below
// are not checked. Source and destination must not overlap, because the elements move by memcpy.
void shift_copy_recursive(const char* source, char* destination, int32_t level,
                          const int32_t* extents, const int32_t* shifts, const int64_t* strides,
                          int64_t unit_bytes) {
    int64_t extent = extents[level];
    int64_t shift = shifts[level];
    if (level == 0) {
        // Two block moves: the run that moves up, then the part that wraps.
        std::memcpy(destination + shift * unit_bytes, source,
                    static_cast<size_t>((extent - shift) * unit_bytes));
        // With extent 5 and shift 2, the move above puts units 0 to 2 at places 2 to 4, and this
        // one puts units 3 and 4 at places 0 and 1. With shift 0 nothing wraps and the first move
        // has copied the whole run.
        if (shift != 0)
            std::memcpy(destination, source + (extent - shift) * unit_bytes,
                        static_cast<size_t>(shift * unit_bytes));
        return;
    }
    // Slab p of this dimension goes to slab (p + shift) modulo the extent. Starting q at the shift
    // and resetting it at the end gives that without a division; the level below then shifts
    // inside the slab.
    int64_t stride = strides[level];
    int64_t q = shift;
    for (int64_t p = 0; p < extent; ++p) {
        shift_copy_recursive(source + p * stride, destination + q * stride, level - 1, extents,
                             shifts, strides, unit_bytes);
        if (++q == extent) q = 0;
    }
}

// Mode 0 hands back the argument itself, so a caller must not assume it owns a fresh variable. The
// other modes fill a new temporary tile by tile.
VariableRecord* rotate_2d_tiled(VariableRecord* array, int32_t mode) {
    if (!is_array(array)) raise_message_var(MC_MUST_BE_ARRAY, array, MSG_ERROR);
    check_variable_type(array, type_bit(TYPE_STRUCTURE), 0, 0, 1);
    // Only the three mode bits count, so the function accepts a value with higher bits set.
    mode &= 7;
    if (mode == 0) return array;
    const ArrayDescriptor* source = array->value.array.descriptor;
    if (source->dimension_count > 2) raise_message_var(MC_NOT_ONE_OR_TWO_DIMENSIONS, array, MSG_ERROR);
    int32_t type = array->type;
    if (copy_kernels.tile[type] == nullptr)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "rotate: no copy for this type");
    int64_t d0 = source->dimensions[0];
    // A vector of n elements is treated as n by 1, so transposing it gives a 1 by n array.
    int64_t d1 = source->dimension_count == 2 ? source->dimensions[1] : 1;
    int64_t size = source->element_size;
    int32_t output_dimensions[2];
    // Transposition exchanges the extents; reversals alone keep them.
    if (mode & ROTATE_TRANSPOSE) {
        output_dimensions[0] = static_cast<int32_t>(d1);
        output_dimensions[1] = static_cast<int32_t>(d0);
    } else {
        output_dimensions[0] = static_cast<int32_t>(d0);
        output_dimensions[1] = static_cast<int32_t>(d1);
    }
    int64_t output_d0 = output_dimensions[0];

    VariableRecord* result = new_temporary();
    try {
        RecoveryScope scope("rotate_2d_tiled");
        result->type = static_cast<uint8_t>(type);
        ArrayDescriptor* output = create_array(2, output_dimensions, result, static_cast<int32_t>(size));

        int64_t width = d0, height = d1;
        // Halving stops when a tile is small enough or one of its sides is short, whichever comes
        // first. The comparison weighs width / d0 against height / d1 and halves the less divided
        // side, height on a tie. For 4096 by 4096 doubles the tile ends at 1024 wide and 512 high:
        // 512 * 8 = 4096 bytes is under the side limit, although source and destination still take
        // 8 MB together.
        while (2 * size * width * height > TILE_BYTES_LIMIT && width * size > TILE_SIDE_LIMIT &&
               height * size > TILE_SIDE_LIMIT) {
            if (d1 * width > d0 * height || height <= 1)
                width /= 2;
            else
                height /= 2;
        }
        // The mapping is linear in both subscripts, so the distance between two neighbours holds
        // for the whole array. For the 3 by 2 float input transposed and reversed in the second
        // subscript, the origin is 4, element [1, 0] lies at 12 and [0, 1] at 0, giving steps of 8
        // and -4 bytes.
        int64_t origin = rotated_offset(0, 0, d0, d1, mode, output_d0, size);
        int64_t step_first = rotated_offset(1, 0, d0, d1, mode, output_d0, size) - origin;
        int64_t step_second = rotated_offset(0, 1, d0, d1, mode, output_d0, size) - origin;
        const char* in = static_cast<const char*>(source->data);
        char* out = static_cast<char*>(output->data);
        TileCopyKernel kernel = copy_kernels.tile[type];
        // Tiles at the far edges are clipped to what remains, as the extents need not be multiples
        // of the tile sides.
        for (int64_t y0 = 0; y0 < d1; y0 += height) {
            int32_t h = static_cast<int32_t>(std::min(height, d1 - y0));
            for (int64_t x0 = 0; x0 < d0; x0 += width) {
                int32_t w = static_cast<int32_t>(std::min(width, d0 - x0));
                // Each tile's start is computed afresh from its first corner, while the steps
                // inside it are shared by all tiles.
                kernel(in + (y0 * d0 + x0) * size,
                       out + rotated_offset(x0, y0, d0, d1, mode, output_d0, size), w, h, d0 * size,
                       step_first, step_second);
            }
        }
    } catch (UnwindSignal&) {
        // The result is not yet known to the caller, so it is released here before the error
        // travels on.
        release_temporary(result);
        throw;
    }
    // This stands outside the try block because it releases the result itself on failure; inside,
    // the same temporary would be released twice.
    finish_string_result(result);
    return result;
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------

VariableRecord* nonzero_indices_builtin(int32_t argc, VariableRecord** argv, const char*) {
    VariableRecord* value = argv[0];
    if (value->type == TYPE_STRUCTURE) raise_message_var(MC_STRUCTURE_REFUSED, value, MSG_ERROR);
    int32_t count;
    void* data;
    get_elements(value, &count, &data, 0);
    // The lookup is guarded by the range test, and the null check that follows also catches types
    // without an entry.
    NonzeroCountKernel counter = value->type < TYPE_COUNT ? nonzero_kernels.count[value->type] : nullptr;
    if (counter == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "WHERE: no test for this type");
    // A separate counting pass comes first so that the result can be created at its exact length.
    int32_t found = counter(data, count);

    // The positions are gathered before the count is stored, since the
    // count's variable may be the value itself.
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    try {
        RecoveryScope scope("nonzero_indices_builtin");
        // With nothing found the result is the scalar -1 and not an array, so callers can tell it
        // from a list holding the one position 0.
        if (found == 0) {
            result->value.int32_value = -1;
        } else {
            ArrayDescriptor* d = create_array(1, &found, result, sizeof(int32_t));
            nonzero_kernels.positions[value->type](data, count, static_cast<int32_t*>(d->data));
        }
        // The count is also left in the message state, including when it is 0 and when no count
        // variable was passed.
        last_message_state.status = found;
        if (argc >= 2) set_scalar(argv[1], TYPE_INT32, &found);
    } catch (UnwindSignal&) {
        release_temporary(result);
        throw;
    }
    return result;
}

VariableRecord* element_count_builtin(int32_t, VariableRecord** argv, const char*) {
    const VariableRecord* v = argv[0];
    int32_t count = 1;
    // An undefined variable has 0 elements and a scalar 1; neither has a descriptor to ask. No
    // type is refused, so this can be used to test whether a variable is defined.
    if (v->type == TYPE_UNDEFINED)
        count = 0;
    else if (v->flags & VAR_DESCRIBED)
        count = v->value.array.descriptor->element_count;
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    result->value.int32_value = count;
    return result;
}

// One or two dimensions without a permutation go to the tiled rotation. Everything else builds the
// output in storage order, one run along its first dimension at a time, and jumps through the
// input by byte steps.
VariableRecord* transpose_builtin(int32_t argc, VariableRecord** argv, const char*) {
    VariableRecord* array = argv[0];
    VariableRecord* permutation_argument = argc >= 2 ? argv[1] : nullptr;
    if (!is_array(array)) raise_message_var(MC_MUST_BE_ARRAY, array, MSG_ERROR);
    const ArrayDescriptor* source = array->value.array.descriptor;
    int32_t n = source->dimension_count;
    if (n <= 2 && permutation_argument == nullptr) return rotate_2d_tiled(array, ROTATE_TRANSPOSE);
    // The tiled path makes its own checks, so this one is needed only from here on; it also comes
    // before the type is used as a table index.
    if (refused_in_numeric_context(array)) check_variable_usable(array);
    int32_t type = array->type;
    if (copy_kernels.run[type] == nullptr)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "TRANSPOSE: no copy for this type");

    int32_t permutation[MAX_DIMENSIONS];
    int32_t m = n;
    if (permutation_argument != nullptr) {
        if (!is_array(permutation_argument))
            raise_message_var(MC_MUST_BE_ARRAY, permutation_argument, MSG_ERROR);
        if (refused_in_numeric_context(permutation_argument)) check_variable_usable(permutation_argument);
        const ArrayDescriptor* p = permutation_argument->value.array.descriptor;
        m = p->element_count;
        // This must precede the conversion, which writes m values into an array of MAX_DIMENSIONS.
        if (m > MAX_DIMENSIONS) raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);
        convert_elements(p->data, permutation, m, permutation_argument->type, TYPE_INT32);
        // An entry is bad when it is out of range or repeats an earlier one. Since the entries
        // must be distinct and lie in 0 .. n - 1, a list longer than n is refused here too.
        for (int32_t j = 0; j < m; ++j) {
            bool bad = permutation[j] < 0 || permutation[j] >= n;
            for (int32_t k = 0; k < j && !bad; ++k) bad = permutation[k] == permutation[j];
            if (bad) raise_message_var(MC_VALUE_OUT_OF_RANGE, permutation_argument, MSG_ERROR);
        }
    } else {
        // The default reverses the subscripts: three dimensions give 2, 1, 0.
        for (int32_t j = 0; j < n; ++j) permutation[j] = n - 1 - j;
    }

    // Byte distance between neighbours along each input dimension, the first varying fastest: a 2
    // by 3 by 4 float array has strides 4, 8 and 24.
    int64_t size = source->element_size;
    int64_t input_strides[MAX_DIMENSIONS];
    int64_t stride = size;
    for (int32_t i = 0; i < n; ++i) {
        input_strides[i] = stride;
        stride *= source->dimensions[i];
    }
    int32_t output_dimensions[MAX_DIMENSIONS];
    int64_t steps[MAX_DIMENSIONS];
    int64_t total = 1;
    // Output dimension j takes both its extent and its step from input dimension permutation[j].
    // For that 2 by 3 by 4 array and permutation 2, 0, 1 the output is 4 by 2 by 3 with steps 24,
    // 4 and 8.
    for (int32_t j = 0; j < m; ++j) {
        output_dimensions[j] = source->dimensions[permutation[j]];
        steps[j] = input_strides[permutation[j]];
        total *= output_dimensions[j];
    }

    VariableRecord* result = new_temporary();
    try {
        RecoveryScope scope("transpose_builtin");
        result->type = static_cast<uint8_t>(type);
        ArrayDescriptor* output = create_array(m, output_dimensions, result, static_cast<int32_t>(size));
        RunCopyKernel copy = copy_kernels.run[type];
        const char* in = static_cast<const char*>(source->data);
        char* out = static_cast<char*>(output->data);
        int64_t run = output_dimensions[0];
        int64_t run_bytes = run * size;
        // Subscripts of the current run in the output; entry 0 stays unused because each run
        // covers the first dimension completely.
        int32_t odometer[MAX_DIMENSIONS] = {};
        int64_t offset = 0;
        for (int64_t done = 0; done < total; done += run) {
            copy(in + offset, steps[0], run, out);
            out += run_bytes;
            // The input offset is kept in step with the odometer, with a carry into the next
            // dimension. With steps 24, 4, 8 and extents 4, 2, 3 the runs start at 0, 4, then 8 is
            // rewound to 0 and the carry adds 8, so they go on at 8 and 12.
            for (int32_t j = 1; j < m; ++j) {
                offset += steps[j];
                if (++odometer[j] < output_dimensions[j]) break;
                odometer[j] = 0;
                // The step was added once per value of this subscript, so a full extent is taken
                // back before the carry.
                offset -= steps[j] * output_dimensions[j];
            }
        }
    } catch (UnwindSignal&) {
        release_temporary(result);
        throw;
    }
    // Placed after the handler for the same reason as in rotate_2d_tiled: it does its own release
    // on failure.
    finish_string_result(result);
    return result;
}

VariableRecord* rotate_builtin(int32_t, VariableRecord** argv, const char*) {
    // The mask wraps the direction around the table of eight, for negative values too: 8 acts as 0
    // and -1 as 7. Direction 0 returns the argument itself.
    int32_t direction = scalar_as_int32(argv[1]);
    return rotate_2d_tiled(argv[0], rotate_direction_table[direction & 7]);
}

// The new dimensions come from the array's own extents, from one array argument or from separate
// scalars. The elements keep their storage order; only the descriptor changes.
VariableRecord* reshape_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "REFORM: too many arguments");
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, reshape_keywords, positional, 1};
    int32_t count = process_arguments(&record);
    if (count < 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    // The shared keyword variable is read into a local before any further work.
    int32_t overwrite = reshape_overwrite;
    VariableRecord* array = positional[0];
    if (!is_array(array)) raise_message_var(MC_MUST_BE_ARRAY, array, MSG_ERROR);
    const ArrayDescriptor* descriptor = array->value.array.descriptor;

    int32_t dimensions[MAX_DIMENSIONS] = {};
    int32_t n = 0;
    if (count == 1) {
        // With no dimensions given, extents of 1 are dropped: 1 by 5 by 1 by 3 becomes 5 by 3. If
        // nothing is left, the result keeps a single dimension of 1.
        for (int32_t i = 0; i < descriptor->dimension_count; ++i)
            if (descriptor->dimensions[i] != 1) dimensions[n++] = descriptor->dimensions[i];
        if (n == 0) dimensions[n++] = 1;
    } else if (count == 2 && is_array(positional[1])) {
        VariableRecord* argument = positional[1];
        // The converted copy may be a temporary, so its values are taken out and it is released
        // before the size error is raised. The copy itself is skipped when the list would not fit
        // in dimensions.
        VariableRecord* converted = convert_variable(1, &argument, TYPE_INT32);
        const ArrayDescriptor* c = converted->value.array.descriptor;
        n = c->element_count;
        if (n <= MAX_DIMENSIONS)
            std::memcpy(dimensions, c->data, sizeof(int32_t) * static_cast<size_t>(n));
        release_if_temporary(converted, argument);
        if (n > MAX_DIMENSIONS) raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);
    } else {
        if (count - 1 > MAX_DIMENSIONS) raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);
        for (int32_t i = 1; i < count; ++i) dimensions[n++] = scalar_as_int32(positional[i]);
    }
    int64_t product = 1;
    for (int32_t i = 0; i < n; ++i) {
        // Refusing extents below 1 here also stops two negative ones from multiplying to a
        // matching count.
        if (dimensions[i] < 1) raise_message(MC_DIMENSION_BELOW_ONE, MSG_ERROR);
        product *= dimensions[i];
        if (product > INT32_MAX) product = INT64_C(1) << 40;   // stays unequal to any count
    }
    // Dropping extents of 1 cannot alter the product, so the one-argument form needs no
    // comparison.
    if (count >= 2 && product != descriptor->element_count)
        raise_message_var(MC_RESHAPE_COUNT_MISMATCH, array, MSG_ERROR);

    // A constant is never changed in place, whatever the keyword says.
    VariableRecord* target = array;
    // In place, the returned variable is the argument itself with its new shape. A temporary
    // argument is reused even without OVERWRITE, which saves copying its elements.
    bool in_place = is_temporary(array) || (overwrite && !(array->flags & VAR_CONSTANT));
    if (!in_place) {
        target = new_temporary();
        try {
            RecoveryScope scope("reshape_builtin");
            copy_variable(array, target);
        } catch (UnwindSignal&) {
            release_temporary(target);
            throw;
        }
    }
    ArrayDescriptor* d = target->value.array.descriptor;
    d->dimension_count = static_cast<uint8_t>(n);
    // The places beyond the last dimension are reset to 1, so no extent of the former shape
    // remains there.
    for (int32_t i = 0; i < MAX_DIMENSIONS; ++i) d->dimensions[i] = i < n ? dimensions[i] : 1;
    return target;
}

VariableRecord* circular_shift_builtin(int32_t argc, VariableRecord** argv, const char*) {
    VariableRecord* array = argv[0];
    if (!is_array(array)) raise_message_var(MC_MUST_BE_ARRAY, array, MSG_ERROR);
    if (array->flags & VAR_FILE_ASSOCIATED) raise_message_var(MC_FILE_ASSOCIATED_REFUSED, array, MSG_ERROR);
    const ArrayDescriptor* source = array->value.array.descriptor;
    int32_t n = source->dimension_count;
    // One shift treats the array as a single sequence in storage order, whatever its dimensions;
    // otherwise there must be one shift per dimension. For a vector the two forms coincide.
    if (argc != 2 && argc != n + 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);

    int32_t extents[MAX_DIMENSIONS];
    int32_t shifts[MAX_DIMENSIONS];
    int32_t levels = argc == 2 ? 1 : n;
    for (int32_t i = 0; i < levels; ++i) {
        extents[i] = argc == 2 ? source->element_count : source->dimensions[i];
        // The remainder keeps the sign of the shift, so negative ones are lifted into range: with
        // extent 5, 7 becomes 2 and -1 becomes 4. shift_copy_recursive depends on this.
        int32_t shift = scalar_as_int32(argv[i + 1]) % extents[i];
        shifts[i] = shift < 0 ? shift + extents[i] : shift;
    }
    int64_t size = source->element_size;
    int64_t strides[MAX_DIMENSIONS];
    int64_t stride = size;
    for (int32_t i = 0; i < levels; ++i) {
        strides[i] = stride;
        stride *= extents[i];
    }

    VariableRecord* result = new_temporary();
    try {
        RecoveryScope scope("circular_shift_builtin");
        result->type = array->type;
        ArrayDescriptor* output = create_array(n, source->dimensions, result, source->element_size);
        output->dimension_count = static_cast<uint8_t>(n);   // trailing dimensions of 1 kept
        const char* in = static_cast<const char*>(source->data);
        char* out = static_cast<char*>(output->data);
        // Dimensions below the lowest shifted one move as whole blocks.
        int32_t low = 0;
        while (low < levels && shifts[low] == 0) ++low;
        // Skipping the low unshifted dimensions makes strides[low] the copy unit, since it spans
        // everything below. A 100 by 50 by 20 float array shifted by 0, 3, 0 gives low = 1, a unit
        // of 400 bytes and level 1, so each of the 20 planes takes two block moves. If no
        // dimension is shifted, one copy of the data is enough.
        if (low == levels)
            std::memcpy(out, in, static_cast<size_t>(source->data_bytes));
        else
            shift_copy_recursive(in, out, levels - 1 - low, extents + low, shifts + low,
                                 strides + low, strides[low]);
        // The raw copy left the structures sharing their strings with the source, so they get
        // their own here. The result also refers to the same definition, and the reference count
        // is raised to match.
        if (array->type == TYPE_STRUCTURE) {
            StructureDefinition* definition = array->value.array.structure;
            result->flags |= VAR_STRUCTURE;
            result->value.array.structure = definition;
            definition->reference_count++;
            duplicate_structure_strings(definition, output->data, output->element_count);
        }
    } catch (UnwindSignal&) {
        release_temporary(result);
        throw;
    }
    // This covers plain string arrays; strings inside structures have been dealt with above.
    finish_string_result(result);
    return result;
}

namespace {
// The two numbers are the least and most arguments, and functions rely on them: rotate_builtin
// reads argv[1] without looking at argc. REFORM alone takes keywords, so it is the one that parses
// its arguments through process_arguments.
const BuiltinEntry array_reshape_function_entries[] = {
    {nonzero_indices_builtin, "WHERE", 1, 2, 0, 0},
    {element_count_builtin, "N_ELEMENTS", 1, 1, 0, 0},
    {transpose_builtin, "TRANSPOSE", 1, 2, 0, 0},
    {rotate_builtin, "ROTATE", 2, 2, 0, 0},
    {reshape_builtin, "REFORM", 1, 9, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {circular_shift_builtin, "SHIFT", 2, 9, 0, 0},
};
}  // namespace

// The length is derived from the array, so a new entry needs no count changed.
const BuiltinTable array_reshape_builtin_functions = {
    array_reshape_function_entries,
    static_cast<int32_t>(sizeof(array_reshape_function_entries) /
                         sizeof(array_reshape_function_entries[0])),
};
