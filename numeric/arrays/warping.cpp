// Polynomial warping: every output pixel (x, y) of an image, or voxel
// (x, y, z) of a volume, takes its value from the input at the source
// position given by polynomials in x and y (and z). Each polynomial is
// reduced, row by row, to one in x alone and evaluated along the row by
// forward differences, so that the inner loop only adds; the direct form
// evaluates it by Horner's rule at every pixel instead. Images are sampled
// by nearest neighbour, bilinear interpolation or cubic convolution,
// volumes by nearest neighbour or trilinear interpolation; positions
// outside the input take the missing value or the nearest edge sample.
//
// The row samplers are templates over the element type, one table entry per
// TypeCode.
#include "numeric/arrays/warping.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/runtime/display_names.h"
#include "include/builtin_api.h"
#include "numeric/arrays/numeric_services.h"

namespace {

constexpr int32_t MAX_DEGREE = 19;
constexpr float DEFAULT_CUBIC = -1.0f;

// Keyword targets.
float cubic_parameter = 0;
int32_t cubic_present = 0;
float missing_value = 0;
int32_t missing_present = 0;
int32_t direct_flag = 0;
KeywordDescriptor warping_keywords[] = {
    {"CUBIC", TYPE_FLOAT, 1, 0, &cubic_present, &cubic_parameter},
    {"DIRECT", TYPE_INT32, 1, KW_BIT | KW_CLEAR | 1, nullptr, &direct_flag},
    {"MISSING", TYPE_FLOAT, 1, 0, &missing_present, &missing_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The difference table of the call (rows 0 .. degree, row i holding i + 1
// entries), reached through one pointer while the call runs.
const float* difference_rows = nullptr;
inline float table_entry(const float* table, int32_t i, int32_t j) { return table[i * (i + 1) / 2 + j]; }

// ---------------------------------------------------------------------------
// Coordinates along a row
// ---------------------------------------------------------------------------
// One coordinate polynomial in x (coefficients by ascending power), stepped
// along the row one pixel at a time.
struct RowCoordinate {
    float d[MAX_DEGREE + 1];   // forward differences, or the coefficients (direct)
    int32_t degree;
    bool direct;
    float x;

    void start(const float* coefficients, int32_t deg, bool horner) {
        degree = deg;
        direct = horner;
        x = 0;
        if (direct) {
            std::memcpy(d, coefficients, sizeof(float) * static_cast<size_t>(deg + 1));
        } else {
            poly_to_differences(coefficients, d, deg);
        }
    }
    // The coordinate at the current pixel; then moves to the next one.
    float next() {
        if (direct) {
            float value = d[degree];
            for (int32_t i = degree - 1; i >= 0; --i) value = value * x + d[i];
            x += 1.0f;
            return value;
        }
        float value = d[0];
        for (int32_t j = 0; j < degree; ++j) d[j] = d[j] + d[j + 1];
        return value;
    }
};

// ---------------------------------------------------------------------------
// Sampling
// ---------------------------------------------------------------------------
// How values of each element type are interpolated: in float (double for
// the double types), complex values part by part.
template <typename T> struct Interpolation {
    using Work = std::conditional_t<std::is_same_v<T, double>, double, float>;
    static Work work(T v) { return static_cast<Work>(v); }
    static T result(Work v) {
        if constexpr (std::is_integral_v<T>)
            return static_cast<T>(real_to_int32(v));
        else
            return static_cast<T>(v);
    }
};
template <typename C, typename P> struct ComplexInterpolation {
    struct Work {
        P re, im;
    };
    static Work work(C v) { return {v.re, v.im}; }
    static C result(Work v) { return C{v.re, v.im}; }
};
template <> struct Interpolation<ComplexFloat> : ComplexInterpolation<ComplexFloat, float> {};
template <> struct Interpolation<ComplexDouble> : ComplexInterpolation<ComplexDouble, double> {};

// g + f (h - g), part by part.
template <typename W, typename F> inline W lerp(W g, W h, F f) {
    if constexpr (std::is_arithmetic_v<W>) {
        return static_cast<W>(g + f * (h - g));
    } else {
        using P = decltype(g.re);
        return W{static_cast<P>(g.re + f * (h.re - g.re)), static_cast<P>(g.im + f * (h.im - g.im))};
    }
}

// One coordinate against its dimension: whether it is outside (below 0,
// not below the dimension, or NaN; a negative zero is inside), and the
// integer position (clamped when outside, truncated inside).
inline bool place(float c, int32_t dimension, int32_t* position) {
    if (std::isless(c, 0.0f)) {
        *position = 0;
        return true;
    }
    if (!std::isless(c, static_cast<float>(dimension))) {
        *position = dimension - 1;
        return true;
    }
    *position = static_cast<int32_t>(c);
    if (*position > dimension - 1) *position = dimension - 1;
    return false;
}

struct WarpContext {
    const void* input;
    int32_t dims[3];          // input dimensions (w, h, d)
    int32_t degree;
    int32_t kind;             // 0 nearest, 1 (tri)linear, 2 cubic convolution
    float alpha;              // cubic parameter
    bool direct;
    bool missing_given;
    unsigned char missing[16];   // the missing value in the input's type
};

// Cubic convolution of four samples at i - 1 .. i + 2, fraction t.
inline float cubic(float a, float b, float c, float e, float t, float alpha) {
    return b + t * (alpha * (a - c)) + t * t * (alpha * (2 * c - 2 * a - b + e) + 3 * (c - b)) +
           t * t * t * (alpha * (a + b - c - e) + 2 * (b - c));
}

template <typename T>
T cubic_sample(const WarpContext& w, const T* p, int32_t ix, int32_t iy, float fx, float fy) {
    const int32_t width = w.dims[0], height = w.dims[1];
    auto column = [width](int32_t x) { return x < 0 ? 0 : x > width - 1 ? width - 1 : x; };
    const int32_t xs[4] = {ix - 1 < 0 ? ix : ix - 1, ix, column(ix + 1), column(ix + 2)};
    float rows[4];
    int32_t available = 0;
    for (int32_t r = 0; r < 4; ++r) {
        int32_t y = iy - 1 + r;
        if (y < 0 || y >= height) continue;
        const T* line = p + static_cast<int64_t>(y) * width;
        float s[4];
        for (int32_t k = 0; k < 4; ++k) s[k] = static_cast<float>(line[xs[k]]);
        rows[r] = cubic(s[0], s[1], s[2], s[3], fx, w.alpha);
        available = r;
    }
    if (iy - 1 < 0) rows[0] = rows[1];
    for (int32_t r = available + 1; r < 4; ++r) rows[r] = rows[available];
    float v = cubic(rows[0], rows[1], rows[2], rows[3], fy, w.alpha);
    if constexpr (std::is_same_v<T, uint8_t>) {
        int32_t t = real_to_int32(v);
        return static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(real_to_int32(v));
    } else {
        return static_cast<T>(v);
    }
}

// Fills one output row of an image.
template <typename T>
void warp_image_row(const WarpContext& w, void* row, int32_t length, const float* xpoly, const float* ypoly) {
    using I = Interpolation<T>;
    const T* p = static_cast<const T*>(w.input);
    T* out = static_cast<T*>(row);
    const int32_t width = w.dims[0], height = w.dims[1];
    RowCoordinate cx, cy;
    cx.start(xpoly, w.degree, w.direct);
    cy.start(ypoly, w.degree, w.direct);
    T missing;
    std::memcpy(&missing, w.missing, sizeof missing);
    for (int32_t x = 0; x < length; ++x) {
        float xs = cx.next(), ys = cy.next();
        int32_t ix, iy;
        bool outside = place(xs, width, &ix);
        outside = place(ys, height, &iy) || outside;
        if (outside && w.missing_given) {
            out[x] = missing;
            continue;
        }
        const T* at = p + static_cast<int64_t>(iy) * width + ix;
        if (outside || w.kind == 0) {
            out[x] = *at;
            continue;
        }
        float fx = xs - static_cast<float>(ix), fy = ys - static_cast<float>(iy);
        if (w.kind == 1) {
            int64_t right = ix + 1 < width ? 1 : 0;
            int64_t below = iy + 1 < height ? width : 0;
            auto g = lerp(I::work(at[0]), I::work(at[right]), fx);
            auto h = lerp(I::work(at[below]), I::work(at[below + right]), fx);
            out[x] = I::result(lerp(g, h, fy));
        } else {
            if constexpr (std::is_arithmetic_v<T>) out[x] = cubic_sample<T>(w, p, ix, iy, fx, fy);
        }
    }
}

// Fills one output row of a volume.
template <typename T>
void warp_volume_row(const WarpContext& w, void* row, int32_t length, const float* xpoly, const float* ypoly,
                     const float* zpoly) {
    using I = Interpolation<T>;
    const T* p = static_cast<const T*>(w.input);
    T* out = static_cast<T*>(row);
    const int32_t width = w.dims[0], height = w.dims[1], depth = w.dims[2];
    const int64_t plane = static_cast<int64_t>(width) * height;
    RowCoordinate cx, cy, cz;
    cx.start(xpoly, w.degree, w.direct);
    cy.start(ypoly, w.degree, w.direct);
    cz.start(zpoly, w.degree, w.direct);
    T missing;
    std::memcpy(&missing, w.missing, sizeof missing);
    for (int32_t x = 0; x < length; ++x) {
        float xs = cx.next(), ys = cy.next(), zs = cz.next();
        int32_t ix, iy, iz;
        bool outside = place(xs, width, &ix);
        outside = place(ys, height, &iy) || outside;
        outside = place(zs, depth, &iz) || outside;
        if (outside && w.missing_given) {
            out[x] = missing;
            continue;
        }
        const T* at = p + iz * plane + static_cast<int64_t>(iy) * width + ix;
        if (outside || w.kind == 0) {
            out[x] = *at;
            continue;
        }
        float fx = xs - static_cast<float>(ix), fy = ys - static_cast<float>(iy), fz = zs - static_cast<float>(iz);
        int64_t dx = ix + 1 < width ? 1 : 0;
        int64_t dy = iy + 1 < height ? width : 0;
        int64_t dz = iz + 1 < depth ? plane : 0;
        using Work = decltype(I::work(at[0]));
        Work edges[4];
        for (int32_t e = 0; e < 4; ++e) {
            const T* q = at + ((e & 1) ? dy : 0) + ((e & 2) ? dz : 0);
            edges[e] = lerp(I::work(q[0]), I::work(q[dx]), fx);
        }
        Work near = lerp(edges[0], edges[1], fy), far = lerp(edges[2], edges[3], fy);
        out[x] = I::result(lerp(near, far, fz));
    }
}

typedef void (*ImageRowSampler)(const WarpContext& w, void* row, int32_t length, const float* xpoly,
                                const float* ypoly);
typedef void (*VolumeRowSampler)(const WarpContext& w, void* row, int32_t length, const float* xpoly,
                                 const float* ypoly, const float* zpoly);

template <typename T> struct Samplers {
    static constexpr ImageRowSampler image = warp_image_row<T>;
    static constexpr VolumeRowSampler volume = warp_volume_row<T>;
};
template <template <typename> class Get, typename Fn> constexpr Fn sampler_for(int type) {
    switch (type) {
    case TYPE_BYTE: return Get<uint8_t>::value;
    case TYPE_INT16: return Get<int16_t>::value;
    case TYPE_INT32: return Get<int32_t>::value;
    case TYPE_FLOAT: return Get<float>::value;
    case TYPE_DOUBLE: return Get<double>::value;
    case TYPE_COMPLEX: return Get<ComplexFloat>::value;
    case TYPE_DOUBLE_COMPLEX: return Get<ComplexDouble>::value;
    default: return nullptr;
    }
}
template <typename T> struct ImageSampler { static constexpr ImageRowSampler value = Samplers<T>::image; };
template <typename T> struct VolumeSampler { static constexpr VolumeRowSampler value = Samplers<T>::volume; };

struct SamplerTables {
    ImageRowSampler image[TYPE_COUNT];
    VolumeRowSampler volume[TYPE_COUNT];
    constexpr SamplerTables() : image{}, volume{} {
        for (int type = 0; type < TYPE_COUNT; ++type) {
            image[type] = sampler_for<ImageSampler, ImageRowSampler>(type);
            volume[type] = sampler_for<VolumeSampler, VolumeRowSampler>(type);
        }
    }
};
constexpr SamplerTables samplers;

// The whole part of the k-th root of count (k 2 or 3).
int32_t whole_root(int32_t count, int32_t k) {
    int32_t n = static_cast<int32_t>(k == 2 ? std::sqrt(static_cast<double>(count)) : std::cbrt(static_cast<double>(count)));
    auto power = [k](int64_t v) { return k == 2 ? v * v : v * v * v; };
    while (n > 0 && power(n) > count) --n;
    while (power(n + 1) <= count) ++n;
    return n;
}

}  // namespace

void difference_table(float* table, int32_t degree) {
    // Stirling numbers of the second kind by their recurrence, in double
    // (exact at these sizes), then row i scaled entry by entry by j!.
    double s[MAX_DEGREE + 1][MAX_DEGREE + 2] = {};
    s[0][0] = 1;
    for (int32_t i = 1; i <= degree; ++i)
        for (int32_t j = 1; j <= i; ++j) s[i][j] = j * s[i - 1][j] + s[i - 1][j - 1];
    for (int32_t i = 0; i <= degree; ++i) {
        double factorial = 1;
        for (int32_t j = 0; j <= i; ++j) {
            if (j > 0) factorial *= j;
            table[i * (i + 1) / 2 + j] = static_cast<float>(factorial * s[i][j]);
        }
    }
}

void poly_to_differences(const float* coefficients, float* output, int32_t degree) {
    for (int32_t j = 0; j <= degree; ++j) {
        float sum = 0;
        for (int32_t i = j; i <= degree; ++i) sum = sum + coefficients[i] * table_entry(difference_rows, i, j);
        output[j] = sum;
    }
}

VariableRecord* polynomial_warp_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, warping_keywords, positional, 1};
    int32_t count = process_arguments(&record);
    const bool cubic_given = cubic_present != 0;
    const float cubic_value = cubic_parameter;
    const bool missing_given = missing_present != 0;
    const float missing = missing_value;
    const bool direct = direct_flag != 0;
    if (count < 3) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);

    VariableRecord* input = positional[0];
    require_array(input);
    require_numbers(input);
    const ArrayDescriptor* in = array_of(input);
    const int32_t rank = in->dimension_count;
    if (rank != 2 && rank != 3) raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 2, variable_display_name(input));
    if (rank == 3 && count < 4) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    TemporaryGuard guard;
    VariableRecord* given[3] = {};
    const float* coefficients[3] = {};
    int32_t coefficient_counts[3] = {};
    for (int32_t c = 0; c < rank; ++c) {
        VariableRecord* v = given[c] = positional[1 + c];
        require_array(v);
        require_numbers(v);
        VariableRecord* converted = convert_to_type(v, TYPE_FLOAT);
        if (converted != v) guard.hold(converted);
        coefficients[c] = static_cast<const float*>(array_of(converted)->data);
        coefficient_counts[c] = array_of(converted)->element_count;
    }
    // n coefficients per variable: a volume's arrays hold n^3 of them.
    const int32_t n = whole_root(coefficient_counts[0], rank);
    const int32_t degree = n - 1;
    if (degree < 1 || degree > MAX_DEGREE) raise_error(MC_BAD_POLYNOMIAL, MSG_ERROR, rank);
    const int32_t used = rank == 2 ? n * n : n * n * n;
    for (int32_t c = 0; c < rank; ++c)
        if (coefficient_counts[c] < used) raise_error(MC_BAD_POLYNOMIAL, MSG_ERROR, rank);

    float* table = nullptr;
    if (!direct) {
        table = static_cast<float*>(guard.scratch((degree + 1) * (degree + 2) / 2, sizeof(float)));
        difference_table(table, degree);
    }

    int32_t next = 1 + rank;
    int32_t kind = 0;
    VariableRecord* kind_argument = nullptr;
    if (next < count) {
        kind_argument = positional[next++];
        kind = scalar_as_int32(kind_argument);
    }
    float alpha = DEFAULT_CUBIC;
    if (cubic_given && cubic_value != 0) {
        kind = 2;
        alpha = cubic_value > 0 ? -1.0f : cubic_value;
    }
    if (kind < 0 || kind > 2)
        raise_error_var(MC_VALUE_OUT_OF_RANGE, kind_argument != nullptr ? kind_argument : input, MSG_ERROR);
    if (kind == 2 && rank == 3) raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 2, variable_display_name(input));
    if (kind == 2 && (input->type == TYPE_COMPLEX || input->type == TYPE_DOUBLE_COMPLEX))
        raise_error_var(MC_COMPLEX_REFUSED, input, MSG_ERROR);

    int32_t out_dims[3] = {in->dimensions[0], in->dimensions[1], rank == 3 ? in->dimensions[2] : 1};
    int32_t remaining = count - next;
    if (remaining != 0 && remaining != rank) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    for (int32_t d = 0; d < remaining; ++d) out_dims[d] = scalar_as_int32(positional[next + d]);
    VariableRecord* result = guard.fresh();
    result->type = input->type;
    ArrayDescriptor* out = create_array(rank, out_dims, result, type_element_sizes[input->type]);

    WarpContext w{};
    w.input = in->data;
    w.dims[0] = in->dimensions[0];
    w.dims[1] = in->dimensions[1];
    w.dims[2] = rank == 3 ? in->dimensions[2] : 1;
    w.degree = degree;
    w.kind = kind;
    w.alpha = alpha;
    w.direct = direct;
    w.missing_given = missing_given;
    if (missing_given) convert_elements(&missing, w.missing, 1, TYPE_FLOAT, input->type);

    for (int32_t c = 0; c < rank; ++c)
        for (int32_t e = 0; e < used; ++e)
            if (!is_finite_double(coefficients[c][e])) raise_error_var(MC_VALUE_OUT_OF_RANGE, given[c], MSG_ERROR);

    // Every output row: each polynomial collapsed to one in x, in float.
    difference_rows = table;
    const int32_t size = type_element_sizes[input->type];
    char* data = static_cast<char*>(out->data);
    const int32_t width = out_dims[0];
    float polys[3][MAX_DEGREE + 1];
    for (int32_t z = 0; z < out_dims[2]; ++z) {
        for (int32_t y = 0; y < out_dims[1]; ++y) {
            const float fy = static_cast<float>(y), fz = static_cast<float>(z);
            for (int32_t c = 0; c < rank; ++c) {
                for (int32_t i = 0; i < n; ++i) {
                    float sum = 0, ypower = 1;
                    for (int32_t j = 0; j < n; ++j) {
                        if (rank == 2) {
                            sum = sum + coefficients[c][i * n + j] * ypower;
                        } else {
                            float zpower = 1;
                            for (int32_t k = 0; k < n; ++k) {
                                sum = sum + coefficients[c][(i * n + j) * n + k] * ypower * zpower;
                                zpower = zpower * fz;
                            }
                        }
                        ypower = ypower * fy;
                    }
                    polys[c][i] = sum;
                }
            }
            char* row = data + ((static_cast<int64_t>(z) * out_dims[1] + y) * width) * size;
            if (rank == 2)
                samplers.image[input->type](w, row, width, polys[0], polys[1]);
            else
                samplers.volume[input->type](w, row, width, polys[0], polys[1], polys[2]);
        }
    }
    difference_rows = nullptr;
    return guard.keep(result);
}

namespace {
const BuiltinEntry warping_function_entries[] = {
    {polynomial_warp_builtin, "POLY_2D", 3, 8, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable warping_builtin_functions = {
    warping_function_entries,
    static_cast<int32_t>(sizeof(warping_function_entries) / sizeof(warping_function_entries[0])),
};
