// Dilation and erosion. The structuring element is reduced once to a list
// of offsets into the image's storage (with the element values beside them
// for the grey kernels); the kernels then walk only the positions at which
// the whole element lies inside the image, so that each step is one
// addition per element and no bound is checked. Dilation spreads every
// non-zero source element of that region to the positions the element
// covers placed at it; erosion gathers at each region position. Result
// elements no rule writes stay 0.
#include "numeric/image/morphology.h"

#include <algorithm>
#include <iterator>

#include "include/builtin_api.h"
#include "numeric/image/filter_support.h"

namespace {

int32_t morphology_grey_mode = 0;
int32_t morphology_values_given = 0;
VariableRecord* morphology_values = nullptr;

KeywordDescriptor morphology_keywords[] = {
    {"GRAY", TYPE_INT32, 1, KW_CLEAR, nullptr, &morphology_grey_mode},
    {"VALUES", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &morphology_values_given, &morphology_values},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The region the kernels walk: its first position and its extent in each
// of the three dimensions, and the image's first two dimensions.
struct Region {
    int64_t start;
    int32_t count[3];
    int32_t nx, ny;
};

// Calls visit(p) for every storage position p of the region, planes, then
// rows, then elements along the first dimension.
template <typename Visit> void walk(const Region& r, Visit&& visit) {
    const int64_t plane = static_cast<int64_t>(r.nx) * r.ny;
    for (int32_t k = 0; k < r.count[2]; ++k)
        for (int32_t j = 0; j < r.count[1]; ++j) {
            const int64_t row = r.start + k * plane + static_cast<int64_t>(j) * r.nx;
            for (int32_t i = 0; i < r.count[0]; ++i) visit(row + i);
        }
}

using MorphologyKernel = void (*)(const Region&, const uint8_t*, uint8_t*, const int32_t*, int32_t, const int32_t*);

void dilate_binary(const Region& r, const uint8_t* src, uint8_t* dst, const int32_t* off, int32_t n, const int32_t*) {
    walk(r, [&](int64_t p) {
        if (src[p] == 0) return;
        for (int32_t j = 0; j < n; ++j) dst[p + off[j]] = 1;
    });
}

void dilate_grey(const Region& r, const uint8_t* src, uint8_t* dst, const int32_t* off, int32_t n, const int32_t* v) {
    walk(r, [&](int64_t p) {
        const int32_t s = src[p];
        if (s == 0) return;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t b = v == nullptr ? s : std::min(s + v[j], 255);
            uint8_t& d = dst[p + off[j]];
            if (b > d) d = static_cast<uint8_t>(b);
        }
    });
}

void erode_binary(const Region& r, const uint8_t* src, uint8_t* dst, const int32_t* off, int32_t n, const int32_t*) {
    walk(r, [&](int64_t p) {
        for (int32_t j = 0; j < n; ++j)
            if (src[p + off[j]] == 0) return;
        dst[p] = 1;
    });
}

void erode_grey(const Region& r, const uint8_t* src, uint8_t* dst, const int32_t* off, int32_t n, const int32_t* v) {
    walk(r, [&](int64_t p) {
        int32_t low = 255;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t b = v == nullptr ? src[p + off[j]] : src[p + off[j]] - v[j];
            if (b <= 0) return;
            low = std::min(low, b);
        }
        dst[p] = static_cast<uint8_t>(low);
    });
}

constexpr MorphologyKernel dilation_kernels[2] = {dilate_binary, dilate_grey};
constexpr MorphologyKernel erosion_kernels[2] = {erode_binary, erode_grey};

// The value as a byte array (held when converted).
VariableRecord* byte_array(VariableRecord* value, TemporaryGuard& temps) {
    require_array(value);
    return temps.convert(value, TYPE_BYTE);
}

VariableRecord* morphology_builtin(int32_t argc, VariableRecord** argv, const char* keywords,
                                   const MorphologyKernel* kernels) {
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, morphology_keywords, p, 1};
    const int32_t count = process_arguments(&record);
    if (count < 2 || count > 5) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    const bool values_given = morphology_values_given != 0 && morphology_values != nullptr;
    const int32_t grey = morphology_grey_mode != 0 || values_given ? 1 : 0;
    TemporaryGuard temps;
    require_array(p[0]);
    require_array(p[1]);
    const ArrayDescriptor* image = array_of(byte_array(p[0], temps));
    const ArrayDescriptor* element = array_of(byte_array(p[1], temps));
    if (image->dimension_count > 3) raise_error(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, 3);
    if (element->dimension_count > image->dimension_count)
        raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, image->dimension_count, variable_display_name(p[1]));
    VariableRecord* result =
        temps.hold(new_array_temporary(TYPE_BYTE, image->dimension_count, image->dimensions, true));

    // Sizes, strides and origins by dimension (missing dimensions count as 1).
    int64_t size[3], width[3], stride[3], origin[3];
    for (int32_t d = 0; d < 3; ++d) {
        size[d] = d < image->dimension_count ? image->dimensions[d] : 1;
        width[d] = d < element->dimension_count ? element->dimensions[d] : 1;
        if (width[d] > size[d]) raise_error(MC_STRUCTURING_ELEMENT, MSG_ERROR, variable_display_name(p[1]));
        stride[d] = d == 0 ? 1 : stride[d - 1] * size[d - 1];
        origin[d] = 2 + d < count ? scalar_as_int32(p[2 + d]) : width[d] / 2;
    }
    const uint8_t* shape = static_cast<const uint8_t*>(element->data);
    const int32_t element_count = element->element_count;
    int32_t n = 0;
    for (int32_t i = 0; i < element_count; ++i) n += shape[i] != 0;
    const int32_t* values = nullptr;
    if (values_given) {
        require_array(morphology_values);
        VariableRecord* v = temps.convert(morphology_values, TYPE_INT32);
        if (element_count_of(v) != element_count)
            raise_error(MC_STRUCTURING_ELEMENT, MSG_ERROR, variable_display_name(morphology_values));
        values = static_cast<const int32_t*>(element_data_of(v));
    }
    if (n == 0) return temps.keep(result);

    Region region{0, {0, 0, 0}, static_cast<int32_t>(size[0]), static_cast<int32_t>(size[1])};
    for (int32_t d = 0; d < 3; ++d) {
        const int64_t lo = std::max<int64_t>(origin[d], 0);
        const int64_t extent = size[d] - std::max<int64_t>(width[d] - origin[d] - 1, 0) - lo;
        if (extent < 1) return temps.keep(result);
        region.count[d] = static_cast<int32_t>(extent);
        region.start += lo * stride[d];
    }
    // One offset per non-zero element in storage order, then their values.
    int32_t* list = static_cast<int32_t*>(temps.scratch(values ? 2 * static_cast<int64_t>(n) : n, sizeof(int32_t)));
    int32_t* list_values = values ? list + n : nullptr;
    int32_t at = 0;
    for (int64_t k = 0; k < width[2]; ++k)
        for (int64_t j = 0; j < width[1]; ++j)
            for (int64_t i = 0; i < width[0]; ++i) {
                const int64_t e = i + width[0] * (j + width[1] * k);
                if (shape[e] == 0) continue;
                list[at] = static_cast<int32_t>((i - origin[0]) * stride[0] + (j - origin[1]) * stride[1] +
                                                (k - origin[2]) * stride[2]);
                if (list_values) list_values[at] = values[e];
                ++at;
            }
    kernels[grey](region, static_cast<const uint8_t*>(image->data), static_cast<uint8_t*>(element_data_of(result)),
                  list, n, list_values);
    return temps.keep(result);
}

}  // namespace

VariableRecord* dilate_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return morphology_builtin(argc, argv, keywords, dilation_kernels);
}

VariableRecord* erode_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return morphology_builtin(argc, argv, keywords, erosion_kernels);
}

namespace {
const BuiltinEntry morphology_function_entries[] = {
    {dilate_builtin, "DILATE", 2, 5, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {erode_builtin, "ERODE", 2, 5, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable morphology_builtin_functions = {
    morphology_function_entries,
    static_cast<int32_t>(std::size(morphology_function_entries)),
};
