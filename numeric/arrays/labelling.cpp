// Connected-component labelling: every connected region of non-zero pixels
// of a two-dimensional array gets its own number, 1, 2, 3, ..., in the order
// in which a raster scan first meets the regions, and the background 0.
//
// One raster pass gives provisional labels and records in a union-find
// table which labels meet (the smaller root always becomes the parent, so a
// region's root is its first label); one pass over the table resolves and
// renumbers the roots, and one pass relabels the pixels. The first row and
// the first and last column are always background. Provisional labels are
// 32-bit, so no region ever shares a label with an unrelated one; the
// result is 16-bit while the regions fit (at most 32767 of them) and 32-bit
// beyond that.
#include "numeric/arrays/labelling.h"

#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "core/runtime/display_names.h"
#include "include/builtin_api.h"

namespace {

int32_t all_neighbours_flag = 0;
KeywordDescriptor labelling_keywords[] = {
    {"ALL_NEIGHBORS", TYPE_INT32, 1, KW_BIT | KW_CLEAR | 1, nullptr, &all_neighbours_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

constexpr int32_t LARGEST_16_BIT_LABEL = 32767;

// The union-find table: parent of each provisional label (label 0 unused
// until the resolution).
struct LabelTable {
    std::vector<uint32_t> parent{0};

    uint32_t make() {
        uint32_t label = static_cast<uint32_t>(parent.size());
        parent.push_back(label);
        return label;
    }
    // The root, halving the path on the way (ancestors are smaller labels,
    // so the smaller root stays the root).
    uint32_t find(uint32_t label) {
        while (parent[label] != label) {
            parent[label] = parent[parent[label]];
            label = parent[label];
        }
        return label;
    }
    // Joins the sets of two roots; returns the root of the union.
    uint32_t join(uint32_t a, uint32_t b) {
        if (a == b) return a;
        if (a < b) {
            parent[b] = a;
            return a;
        }
        parent[a] = b;
        return b;
    }
};

// Labels the w by h foreground (pixels non-zero) into labels; returns the
// number of regions.
template <typename T>
uint32_t label_regions(const T* pixels, int32_t w, int32_t h, bool eight, uint32_t* labels) {
    LabelTable table;
    for (int32_t x = 0; x < w; ++x) labels[x] = 0;
    for (int32_t y = 1; y < h; ++y) {
        const T* row = pixels + static_cast<int64_t>(y) * w;
        uint32_t* out = labels + static_cast<int64_t>(y) * w;
        const uint32_t* above = out - w;
        out[0] = 0;
        out[w - 1] = 0;
        for (int32_t x = 1; x < w - 1; ++x) {
            if (row[x] == 0) {
                out[x] = 0;
                continue;
            }
            uint32_t label;
            if (!eight) {
                uint32_t up = above[x], left = out[x - 1];
                if (up == 0 && left == 0)
                    label = table.make();
                else if (up == 0 || left == 0 || up == left)
                    label = up != 0 ? up : left;
                else
                    label = table.join(table.find(up), table.find(left));
            } else {
                const uint32_t near[4] = {out[x - 1], above[x - 1], above[x], above[x + 1]};
                label = 0;
                for (uint32_t n : near) {
                    if (n == 0 || n == label) continue;
                    label = label == 0 ? n : table.join(table.find(label), table.find(n));
                }
                if (label == 0) label = table.make();
            }
            out[x] = label;
        }
    }
    // Resolution: every label points at its root, then the roots are
    // numbered in increasing label order (the order of their first pixels).
    std::vector<uint32_t>& parent = table.parent;
    uint32_t count = 0;
    for (size_t label = 1; label < parent.size(); ++label) parent[label] = parent[parent[label]];
    for (size_t label = 1; label < parent.size(); ++label)
        parent[label] = parent[label] == label ? ++count : parent[parent[label]];
    int64_t n = static_cast<int64_t>(w) * h;
    for (int64_t p = w; p < n; ++p) labels[p] = parent[labels[p]];
    return count;
}

}  // namespace

VariableRecord* connected_components_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, labelling_keywords, positional, 1};
    if (process_arguments(&record) != 1) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    bool eight = all_neighbours_flag != 0;
    VariableRecord* value = positional[0];
    require_array(value);
    TemporaryGuard guard;
    VariableRecord* image = convert_to_type(value, TYPE_INT16);
    if (image != value) guard.hold(image);
    const ArrayDescriptor* in = array_of(image);
    if (in->dimension_count != 2) raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 2, variable_display_name(value));
    int32_t w = in->dimensions[0], h = in->dimensions[1];
    if (w < 3 || h < 3) raise_error_var(MC_TOO_FEW_ELEMENTS, value, MSG_ERROR);
    int64_t n = static_cast<int64_t>(w) * h;
    std::unique_ptr<uint32_t[]> labels;
    uint32_t count;
    try {
        labels.reset(new uint32_t[static_cast<size_t>(n)]);
        count = label_regions(static_cast<const int16_t*>(in->data), w, h, eight, labels.get());
    } catch (std::bad_alloc&) {
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "labels");
    }
    int32_t dims[2] = {w, h};
    if (count <= LARGEST_16_BIT_LABEL) {
        // The labels go over the converted copy when it is ours.
        VariableRecord* result = image != value && is_temporary(image)
                                     ? image
                                     : guard.hold(new_array_temporary(TYPE_INT16, 2, dims, false));
        int16_t* out = static_cast<int16_t*>(result->value.array.descriptor->data);
        for (int64_t p = 0; p < n; ++p) out[p] = static_cast<int16_t>(labels[p]);
        return guard.keep(result);
    }
    VariableRecord* result = guard.hold(new_array_temporary(TYPE_INT32, 2, dims, false));
    int32_t* out = static_cast<int32_t*>(result->value.array.descriptor->data);
    for (int64_t p = 0; p < n; ++p) out[p] = static_cast<int32_t>(labels[p]);
    return guard.keep(result);
}

namespace {
const BuiltinEntry labelling_function_entries[] = {
    {connected_components_builtin, "LABEL_REGION", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable labelling_builtin_functions = {
    labelling_function_entries,
    static_cast<int32_t>(std::size(labelling_function_entries)),
};
