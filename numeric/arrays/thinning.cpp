// Thinning: the foreground of a two-dimensional image is eroded layer by
// layer, from the four sides in turn, keeping the pixels whose removal would
// separate their neighbourhood, until nothing more can be removed.
//
// Working values: 0 background or removed, 1 foreground not yet decided, 2
// kept for good, 3 marked for removal in the current sub-pass. Only the rows
// that held foreground after binarisation are visited, and within each row
// only the span between its first and its last foreground pixel.
#include "numeric/arrays/thinning.h"

#include <iterator>

#include "core/runtime/display_names.h"
#include "include/builtin_api.h"

namespace {

constexpr uint8_t REMOVED = 0;
constexpr uint8_t UNDECIDED = 1;
constexpr uint8_t KEPT = 2;
constexpr uint8_t MARKED = 3;

// Decides one examined pixel from its eight neighbours N0 .. N7 (clockwise
// from the right, rows growing downwards).
uint8_t decide(const uint8_t* n) {
    auto at = [n](int32_t k) { return n[k & 7]; };
    if (at(0) == 0 && at(4) == 0 && (at(1) | at(2) | at(3)) && (at(5) | at(6) | at(7))) return KEPT;
    if (at(2) == 0 && at(6) == 0 && (at(3) | at(4) | at(5)) && (at(7) | at(0) | at(1))) return KEPT;
    for (int32_t k = 0; k <= 6; k += 2) {
        if (at(k) != 0 || at(k + 6) != 0 || at(k + 7) != KEPT) continue;
        if (at(k + 1) | at(k + 2) | at(k + 3) | at(k + 4) | at(k + 5)) return KEPT;
    }
    return MARKED;
}

}  // namespace

void thin_binary_image(const uint8_t* input, uint8_t* output, int32_t w, int32_t h, int32_t* spans) {
    // Binarise, recording each row's first and last foreground pixel (-1
    // when it has none).
    bool any = false;
    for (int32_t y = 0; y < h; ++y) {
        spans[2 * y] = -1;
        spans[2 * y + 1] = -1;
    }
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* in = input + static_cast<int64_t>(y) * w;
        uint8_t* out = output + static_cast<int64_t>(y) * w;
        out[0] = 0;
        out[w - 1] = 0;
        for (int32_t x = 1; x < w - 1; ++x) {
            uint8_t v = in[x] != 0 ? UNDECIDED : REMOVED;
            out[x] = v;
            if (v) {
                if (spans[2 * y] < 0) spans[2 * y] = x;
                spans[2 * y + 1] = x;
                any = true;
            }
        }
    }
    for (int32_t x = 0; x < w; ++x) {
        output[x] = 0;
        output[static_cast<int64_t>(h - 1) * w + x] = 0;
    }
    if (!any) return;

    const int64_t offsets[8] = {1, w + 1, w, w - 1, -1, -w - 1, -w, -w + 1};
    const int64_t directions[4] = {1, w, -1, -w};
    bool removed = true;
    while (removed) {
        removed = false;
        for (int64_t direction : directions) {
            for (int32_t y = 1; y < h - 1; ++y) {
                if (spans[2 * y] < 0) continue;
                uint8_t* row = output + static_cast<int64_t>(y) * w;
                for (int32_t x = spans[2 * y]; x <= spans[2 * y + 1]; ++x) {
                    uint8_t* p = row + x;
                    if (*p != UNDECIDED || p[direction] != 0) continue;
                    uint8_t n[8];
                    for (int32_t k = 0; k < 8; ++k) n[k] = p[offsets[k]];
                    *p = decide(n);
                    if (*p == MARKED) removed = true;
                }
            }
            for (int32_t y = 1; y < h - 1; ++y) {
                if (spans[2 * y] < 0) continue;
                uint8_t* row = output + static_cast<int64_t>(y) * w;
                for (int32_t x = spans[2 * y]; x <= spans[2 * y + 1]; ++x)
                    if (row[x] == MARKED) row[x] = REMOVED;
            }
        }
    }
}

VariableRecord* thinning_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, nullptr, positional, 1};
    if (process_arguments(&record) != 1) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* value = positional[0];
    require_array(value);
    TemporaryGuard guard;
    VariableRecord* image = convert_to_type(value, TYPE_BYTE);
    if (image != value) guard.hold(image);
    const ArrayDescriptor* in = array_of(image);
    if (in->dimension_count != 2) raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 2, variable_display_name(value));
    int32_t w = in->dimensions[0], h = in->dimensions[1];
    if (w < 5 || h < 5) raise_error(MC_WRONG_MATRIX_SHAPE, MSG_ERROR, 4, 4, variable_display_name(value));
    VariableRecord* result = is_temporary(image) ? image : guard.hold(new_array_temporary(TYPE_BYTE, 2, in->dimensions, false));
    int32_t* spans = static_cast<int32_t*>(guard.scratch(2 * static_cast<int64_t>(h), sizeof(int32_t)));
    thin_binary_image(static_cast<const uint8_t*>(in->data),
                      static_cast<uint8_t*>(result->value.array.descriptor->data), w, h, spans);
    return guard.keep(result);
}

namespace {
const BuiltinEntry thinning_function_entries[] = {
    {thinning_builtin, "THIN", 1, 1, 0, 0},
};
}  // namespace

const BuiltinTable thinning_builtin_functions = {
    thinning_function_entries,
    static_cast<int32_t>(std::size(thinning_function_entries)),
};
