// The median of an array, and the median filter.
//
// With one argument the result is the median of all the elements, as a float
// (the upper of the two middle values for an even count, or their mean with
// /EVEN). With a width the result is the one- or two-dimensional array
// filtered by the median of a sliding window; the h = width / 2 elements
// nearest each border keep their values. An even width's window takes one
// more element before the centre than after it.
//
// Selection is Floyd and Rivest's algorithm on a scratch copy: the caller's
// array is never reordered. Byte images keep a 256-bin histogram of the
// window, updated by one column of the box per step, and move a running
// median only as far as the values demand.
#include "numeric/image/median.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "numeric/image/filter_support.h"

namespace {

int32_t median_even_mode = 0;

KeywordDescriptor median_keywords[] = {
    {"EVEN", TYPE_INT32, 1, KW_BIT | 1, nullptr, &median_even_mode},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The median window of an even width covers the element before the centre.
void median_filter_float(const float* src, float* dst, float* scratch, int32_t w, int32_t dimension_count,
                         int32_t nx, int32_t ny) {
    const int32_t h = w / 2;
    if (dimension_count == 1) {
        for (int32_t i = 0; i < h; ++i) {
            dst[i] = src[i];
            dst[nx - h + i] = src[nx - h + i];
        }
        for (int32_t x = h; x <= nx - h - 1; ++x) {
            std::memcpy(scratch, src + x - h, sizeof(float) * w);
            select_kth_float(scratch, 0, w - 1, h);
            dst[x] = scratch[h];
        }
        return;
    }
    const int32_t area = w * w;
    for (int32_t y = 0; y < ny; ++y) {
        const float* in = src + static_cast<int64_t>(y) * nx;
        float* out = dst + static_cast<int64_t>(y) * nx;
        if (y < h || y >= ny - h) {
            std::memcpy(out, in, sizeof(float) * nx);
            continue;
        }
        for (int32_t i = 0; i < h; ++i) {
            out[i] = in[i];
            out[nx - h + i] = in[nx - h + i];
        }
        for (int32_t x = h; x <= nx - h - 1; ++x) {
            for (int32_t r = 0; r < w; ++r)
                std::memcpy(scratch + r * w, src + static_cast<int64_t>(y - h + r) * nx + x - h, sizeof(float) * w);
            select_kth_float(scratch, 0, area - 1, area / 2);
            out[x] = scratch[area / 2];
        }
    }
}

// The window's value at ascending position rank, kept as the window slides:
// below counts the window values smaller than the current value m.
struct RunningRank {
    int32_t histogram[256] = {};
    int32_t m = 0;
    int32_t below = 0;
    int32_t rank = 0;

    void enter(uint8_t v) {
        ++histogram[v];
        if (v < m) ++below;
    }
    void leave(uint8_t v) {
        --histogram[v];
        if (v < m) --below;
    }
    uint8_t value() {
        while (below > rank) {
            --m;
            below -= histogram[m];
        }
        while (below + histogram[m] <= rank) {
            below += histogram[m];
            ++m;
        }
        return static_cast<uint8_t>(m);
    }
};

void median_filter_byte(const uint8_t* src, uint8_t* dst, int32_t w, int32_t dimension_count, int32_t nx,
                        int32_t ny) {
    const int32_t h = w / 2;
    if (dimension_count == 1) {
        for (int32_t i = 0; i < h; ++i) {
            dst[i] = src[i];
            dst[nx - h + i] = src[nx - h + i];
        }
        RunningRank window;
        window.rank = w - 1 - w / 2;
        for (int32_t i = 0; i < w; ++i) window.enter(src[i]);
        for (int32_t x = h; x <= nx - h - 1; ++x) {
            dst[x] = window.value();
            if (x < nx - h - 1) {
                window.enter(src[x + w - h]);
                window.leave(src[x - h]);
            }
        }
        return;
    }
    const int32_t area = w * w;
    for (int32_t y = 0; y < ny; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * nx;
        uint8_t* out = dst + static_cast<int64_t>(y) * nx;
        if (y < h || y >= ny - h) {
            std::memcpy(out, in, static_cast<size_t>(nx));
            continue;
        }
        for (int32_t i = 0; i < h; ++i) {
            out[i] = in[i];
            out[nx - h + i] = in[nx - h + i];
        }
        // The rows are scanned in alternating directions; on the rows scanned
        // back, an even width's box lies one column further right.
        const int32_t shift = (w % 2 == 0 && (y - h) % 2 == 1) ? 1 : 0;
        const uint8_t* top = src + static_cast<int64_t>(y - h) * nx;
        RunningRank window;
        window.rank = area - 1 - area / 2;
        for (int32_t r = 0; r < w; ++r)
            for (int32_t c = 0; c < w; ++c) window.enter(top[static_cast<int64_t>(r) * nx + shift + c]);
        for (int32_t x = h; x <= nx - h - 1; ++x) {
            out[x] = window.value();
            if (x < nx - h - 1) {
                const int32_t leaving = x - h + shift, entering = leaving + w;
                for (int32_t r = 0; r < w; ++r) {
                    window.enter(top[static_cast<int64_t>(r) * nx + entering]);
                    window.leave(top[static_cast<int64_t>(r) * nx + leaving]);
                }
            }
        }
    }
}

}  // namespace

void select_kth_float(float* data, int32_t left, int32_t right, int32_t k) {
    while (right > left) {
        if (right - left > 600) {
            const int64_t n = right - left + 1;
            const int64_t i = k - left + 1;
            const double z = std::log(static_cast<double>(n));
            const int64_t s = static_cast<int64_t>(0.5 * std::exp(2 * z / 3));
            const int64_t sd = static_cast<int64_t>(0.5 * std::sqrt(z * s * (n - s) / n) * ((2 * i / n) - 1));
            const int64_t new_left = std::max<int64_t>(left, k - i * s / n + sd);
            const int64_t new_right = std::min<int64_t>(right, k + (n - i) * s / n + sd);
            select_kth_float(data, static_cast<int32_t>(new_left), static_cast<int32_t>(new_right), k);
        }
        const float t = data[k];
        std::swap(data[left], data[k]);
        if (data[right] > t) std::swap(data[right], data[left]);
        int32_t i = left, j = right;
        while (i < j) {
            std::swap(data[i], data[j]);
            ++i;
            --j;
            while (i < right && data[i] < t) ++i;
            while (j > left && data[j] > t) --j;
        }
        if (data[left] == t) {
            std::swap(data[left], data[j]);
        } else {
            ++j;
            std::swap(data[j], data[right]);
        }
        if (j <= k) left = j + 1;
        if (k <= j) right = j - 1;
    }
}

VariableRecord* median_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    median_even_mode = 0;
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, median_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    if (count < 1 || count > 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    const bool even_mean = median_even_mode != 0;
    VariableRecord* value = positional[0];
    require_numeric_array(value);

    const int32_t work_type = (value->type == TYPE_BYTE && count == 2) ? TYPE_BYTE : TYPE_FLOAT;
    TemporaryGuard guard;
    VariableRecord* work = convert_to_type(value, work_type);
    if (work != value) guard.hold(work);
    const ArrayDescriptor* in = work->value.array.descriptor;

    if (count == 1) {
        const int32_t n = in->element_count;
        float* data = static_cast<float*>(guard.scratch(n, sizeof(float)));
        std::memcpy(data, in->data, sizeof(float) * static_cast<size_t>(n));
        const int32_t k = n / 2;
        select_kth_float(data, 0, n - 1, k);
        float result = data[k];
        if (even_mean && n % 2 == 0) {
            float lower = data[0];
            for (int32_t i = 1; i < k; ++i) lower = std::max(lower, data[i]);
            result = 0.5f * (result + lower);
        }
        return new_scalar_temporary(TYPE_FLOAT, &result);
    }

    const int32_t dimension_count = in->dimension_count;
    if (dimension_count > 2) raise_error_var(MC_NOT_ONE_OR_TWO_DIMENSIONS, value, MSG_ERROR);
    VariableRecord* width_argument = positional[1];
    const int32_t w = scalar_as_int32(width_argument);
    bool fits = w >= 2;
    for (int32_t d = 0; fits && d < dimension_count; ++d) fits = w <= in->dimensions[d];
    if (!fits) raise_error_var(MC_MEDIAN_WIDTH, width_argument, MSG_ERROR);

    VariableRecord* result = guard.hold(new_array_temporary(work_type, dimension_count, in->dimensions, false));
    void* out = result->value.array.descriptor->data;
    const int32_t nx = in->dimensions[0], ny = dimension_count == 2 ? in->dimensions[1] : 1;
    if (work_type == TYPE_BYTE) {
        median_filter_byte(static_cast<const uint8_t*>(in->data), static_cast<uint8_t*>(out), w, dimension_count,
                           nx, ny);
    } else {
        float* scratch = static_cast<float*>(
            guard.scratch(static_cast<int64_t>(w) * (dimension_count == 2 ? w : 1), sizeof(float)));
        median_filter_float(static_cast<const float*>(in->data), static_cast<float*>(out), scratch, w,
                            dimension_count, nx, ny);
    }
    return guard.keep(result);
}

namespace {
const BuiltinEntry median_function_entries[] = {
    {median_builtin, "MEDIAN", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable median_builtin_functions = {
    median_function_entries,
    static_cast<int32_t>(std::size(median_function_entries)),
};
