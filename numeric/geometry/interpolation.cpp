// Interpolation at fractional subscripts. The kernels are templates over the
// element type: linear interpolation works in double (part by part for
// complex values); cubic convolution works in float for bytes, integers,
// floats and complex values, in double for the double kinds. Integer
// results are truncated toward zero, bytes from cubic convolution clamped.
#include "numeric/geometry/interpolation.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "include/builtin_api.h"

// Evaluates an array of one to three dimensions at float subscripts. interpolate_builtin checks
// the arguments, converts the subscripts and creates the result, then calls the entry point for
// the rank, which picks the kernel instance for the element type. Each kernel gets a cell index
// and a fraction per axis from locate_subscript, reads the neighbouring samples through Element,
// blends them and stores the result. The cubic coefficient is shared state: interpolate_builtin
// sets it before the kernels run, and it stays set after the call.
float cubic_parameter = -1.0f;
// Applies to one-dimensional lookups only. With 5 elements, 4.000005 still counts as the last
// element, while 4.1 is outside.
const float last_element_slack = 1.0e-5f;

namespace {

// ---------------------------------------------------------------------------
// Working values
// ---------------------------------------------------------------------------
template <typename P> struct Pair {
    P re, im;
};
template <typename P> inline Pair<P> operator+(Pair<P> a, Pair<P> b) { return {a.re + b.re, a.im + b.im}; }
template <typename P> inline Pair<P> operator-(Pair<P> a, Pair<P> b) { return {a.re - b.re, a.im - b.im}; }
template <typename P> inline Pair<P> operator*(P s, Pair<P> a) { return {s * a.re, s * a.im}; }

// Gives the scalar type inside a working value. The fraction must be cast to it before
// multiplying, because operator* deduces one P from both operands and a float beside a
// Pair<double> would not match.
template <typename W> struct PartOf {
    using type = W;
};
template <typename P> struct PartOf<Pair<P>> {
    using type = P;
};

// How one element type is read into working values and stored back.
template <typename T> struct Element {
    using Linear = double;
    using Cubic = std::conditional_t<std::is_same_v<T, double>, double, float>;
    // Linear work is in double, which holds each int32 exactly; the cubic path reads the same
    // integers as float, exact only up to 2^24.
    static Linear linear(T v) { return static_cast<double>(v); }
    static Cubic cubic(T v) { return static_cast<Cubic>(v); }
    template <typename W> static T store(W v) {
        if constexpr (std::is_integral_v<T>) {
            int32_t t = real_to_int32(static_cast<double>(v));
            // Cubic convolution can overshoot its samples: with parameter -1, the bytes 0, 240,
            // 240, 0 at t = 0.5 give 300, which is stored as 255 instead of wrapping to 44.
            if constexpr (std::is_same_v<T, uint8_t>) t = t < 0 ? 0 : t > 255 ? 255 : t;
            return static_cast<T>(t);
        } else {
            return static_cast<T>(v);
        }
    }
};
template <typename C, typename CubicPart> struct ComplexElement {
    using P = decltype(C{}.re);
    using Linear = Pair<double>;
    using Cubic = Pair<CubicPart>;
    static Linear linear(C v) { return {static_cast<double>(v.re), static_cast<double>(v.im)}; }
    static Cubic cubic(C v) { return {static_cast<CubicPart>(v.re), static_cast<CubicPart>(v.im)}; }
    template <typename W> static C store(W v) { return C{static_cast<P>(v.re), static_cast<P>(v.im)}; }
};
template <> struct Element<ComplexFloat> : ComplexElement<ComplexFloat, float> {};
template <> struct Element<ComplexDouble> : ComplexElement<ComplexDouble, double> {};

// a + t (b - a): the one-dimensional form.
template <typename W> inline W step_toward(W a, W b, float t) {
    using S = typename PartOf<W>::type;
    // At t = 0 with finite samples this returns a unchanged, which kernel_1d relies on when both
    // samples are the last element.
    return a + static_cast<S>(t) * (b - a);
}
// (1 - t) a + t b: the two- and three-dimensional form.
template <typename W> inline W blend(W a, W b, float t) {
    using S = typename PartOf<W>::type;
    const S s = static_cast<S>(t);
    return (S(1) - s) * a + s * b;
}
// The fraction is cast to the sample type to select the matching cubic_convolution overload; a
// float fraction beside double samples would make the call ambiguous. Complex values are convolved
// part by part.
template <typename W> inline W cubic_of(W pm1, W p0, W p1, W p2, float t) {
    if constexpr (std::is_arithmetic_v<W>) {
        return cubic_convolution(pm1, p0, p1, p2, static_cast<W>(t));
    } else {
        using S = typename PartOf<W>::type;
        return {cubic_convolution(pm1.re, p0.re, p1.re, p2.re, static_cast<S>(t)),
                cubic_convolution(pm1.im, p0.im, p1.im, p2.im, static_cast<S>(t))};
    }
}

// The four sample indices of cubic convolution around index i.
inline void cubic_indices(int32_t i, int32_t d, int32_t* k) {
    // Neighbours beyond either end repeat the edge sample. For d = 4, i = 0 gives 0, 0, 1, 2 and i
    // = 3 gives 2, 3, 3, 3, so each index is readable for 0 <= i < d.
    k[0] = i > 0 ? i - 1 : 0;
    k[1] = i;
    k[2] = i + 1 < d ? i + 1 : d - 1;
    k[3] = i + 2 < d ? i + 2 : d - 1;
}

// Copies raw bytes, so the options must already hold the outside value in type T;
// interpolate_builtin converts it once before the kernels run.
template <typename T> inline void put_outside(T* out, int64_t at, const InterpolationOptions& o) {
    std::memcpy(out + at, o.outside_value, sizeof(T));
}

// ---------------------------------------------------------------------------
// Kernels by element type
// ---------------------------------------------------------------------------
template <typename T>
void kernel_1d(const float* x, const T* p, int32_t n, int32_t d0, T* out, const InterpolationOptions& o) {
    using E = Element<T>;
    for (int32_t i = 0; i < n; ++i) {
        int32_t k;
        float t;
        const bool outside = locate_subscript(x[i], d0, true, &k, &t);
        // Without an outside value an outside subscript is not an error: locate_subscript has
        // clamped k to an end and left t at 0, so the edge element is returned.
        if (outside && o.outside_given) {
            put_outside(out, i, o);
            continue;
        }
        if (o.cubic) {
            int32_t s[4];
            cubic_indices(k, d0, s);
            out[i] = E::store(cubic_of(E::cubic(p[s[0]]), E::cubic(p[s[1]]), E::cubic(p[s[2]]), E::cubic(p[s[3]]), t));
        } else {
            // For p[2] = 10, p[3] = 20 and x = 2.25, k is 2 and t is 0.25, giving 12.5, or 12 for
            // an integer type. At the last element the next index is clamped to stay inside the
            // array.
            const int32_t next = k + 1 < d0 ? k + 1 : d0 - 1;
            out[i] = E::store(step_toward(E::linear(p[k]), E::linear(p[next]), t));
        }
    }
}

// The bilinear value at (i, j) with fractions tx, ty, reading no sample past
// the last index when a fraction is 0.
template <typename T>
inline typename Element<T>::Linear bilinear(const T* p, int32_t d0, int32_t i, int32_t j, float tx, float ty) {
    using E = Element<T>;
    // The row offset is widened to 64 bits before multiplying, so large arrays do not overflow
    // int32.
    const T* at = p + static_cast<int64_t>(j) * d0 + i;
    // A nonzero fraction guarantees that the next sample exists, since locate_subscript then keeps
    // the index at or below the extent minus 2. On the last column or row the fraction is 0, and
    // these cases skip the read past the end.
    if (tx == 0 && ty == 0) return E::linear(at[0]);
    if (ty == 0) return blend(E::linear(at[0]), E::linear(at[1]), tx);
    if (tx == 0) return blend(E::linear(at[0]), E::linear(at[d0]), ty);
    // Blends along the first axis in two rows, then between them: rows 1, 3 and 5, 7 with tx = 0.5
    // and ty = 0.25 give 2 and 6, then 3.
    return blend(blend(E::linear(at[0]), E::linear(at[1]), tx), blend(E::linear(at[d0]), E::linear(at[d0 + 1]), tx),
                 ty);
}

// Convolves four rows along the first axis, then the four results along the second. No test for
// zero fractions is needed, because cubic_indices clamps all the indices on both axes.
template <typename T>
inline typename Element<T>::Cubic bicubic(const T* p, int32_t d0, int32_t d1, int32_t i, int32_t j, float tx,
                                          float ty) {
    using E = Element<T>;
    int32_t cx[4], cy[4];
    cubic_indices(i, d0, cx);
    cubic_indices(j, d1, cy);
    typename E::Cubic rows[4];
    for (int32_t r = 0; r < 4; ++r) {
        const T* row = p + static_cast<int64_t>(cy[r]) * d0;
        rows[r] = cubic_of(E::cubic(row[cx[0]]), E::cubic(row[cx[1]]), E::cubic(row[cx[2]]), E::cubic(row[cx[3]]), tx);
    }
    return cubic_of(rows[0], rows[1], rows[2], rows[3], ty);
}

// With tensor set, each x is combined with each y. Otherwise x and y are paired by position and
// the caller passes ny = 1, so one row of nx points is produced.
template <typename T>
void kernel_2d(const float* x, const float* y, const T* p, int32_t nx, int32_t ny, int32_t d0, int32_t d1,
               bool tensor, T* out, const InterpolationOptions& o) {
    using E = Element<T>;
    for (int32_t v = 0; v < ny; ++v) {
        for (int32_t u = 0; u < nx; ++u) {
            const int64_t at = u + static_cast<int64_t>(nx) * v;
            int32_t i, j;
            float tx, ty;
            bool outside = locate_subscript(x[u], d0, false, &i, &tx);
            // The lookup stands before || so that it runs even when x is already outside; the
            // reverse order would skip it and leave j and ty unset for the clamped read below.
            outside = locate_subscript(tensor ? y[v] : y[u], d1, false, &j, &ty) || outside;
            if (outside && o.outside_given) {
                put_outside(out, at, o);
                continue;
            }
            out[at] = o.cubic ? E::store(bicubic(p, d0, d1, i, j, tx, ty)) : E::store(bilinear(p, d0, i, j, tx, ty));
        }
    }
}

template <typename T>
void kernel_3d(const float* x, const float* y, const float* z, const T* p, int32_t nx, int32_t ny, int32_t nz,
               int32_t d0, int32_t d1, int32_t d2, bool tensor, T* out, const InterpolationOptions& o) {
    using E = Element<T>;
    // Elements per plane, in 64 bits so that the plane offsets below are computed in 64 bits too.
    const int64_t plane = static_cast<int64_t>(d0) * d1;
    for (int32_t w = 0; w < nz; ++w) {
        for (int32_t v = 0; v < ny; ++v) {
            for (int32_t u = 0; u < nx; ++u) {
                // The first subscript varies fastest: with nx = 5 and ny = 3, the point u = 2, v =
                // 1, w = 1 goes to 2 + 5 * (1 + 3) = 22.
                const int64_t at = u + static_cast<int64_t>(nx) * (v + static_cast<int64_t>(ny) * w);
                int32_t i, j, k;
                float tx, ty, tz;
                bool outside = locate_subscript(x[u], d0, false, &i, &tx);
                outside = locate_subscript(tensor ? y[v] : y[u], d1, false, &j, &ty) || outside;
                outside = locate_subscript(tensor ? z[w] : z[u], d2, false, &k, &tz) || outside;
                if (outside && o.outside_given) {
                    put_outside(out, at, o);
                    continue;
                }
                auto value = bilinear(p + k * plane, d0, i, j, tx, ty);
                // The next plane is read only for a nonzero tz; at the last plane tz is 0 and k +
                // 1 would lie past the data.
                if (tz != 0) value = blend(value, bilinear(p + (k + 1) * plane, d0, i, j, tx, ty), tz);
                out[at] = E::store(value);
            }
        }
    }
}

// Calls f.template operator()<T>() for the element type of the code.
template <typename F> void with_element_type(int32_t type, F&& f) {
    switch (type) {
    case TYPE_BYTE: f.template operator()<uint8_t>(); break;
    case TYPE_INT16: f.template operator()<int16_t>(); break;
    case TYPE_INT32: f.template operator()<int32_t>(); break;
    case TYPE_FLOAT: f.template operator()<float>(); break;
    case TYPE_DOUBLE: f.template operator()<double>(); break;
    case TYPE_COMPLEX: f.template operator()<ComplexFloat>(); break;
    case TYPE_DOUBLE_COMPLEX: f.template operator()<ComplexDouble>(); break;
    default: raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "interpolation of a non-numeric type");
    }
}

// Keyword targets.
int32_t cubic_present = 0;
// Read only when cubic_present is nonzero; process_arguments fills these targets through the table
// below.
float cubic_value = 0;
int32_t grid_flag = 0;
int32_t outside_present = 0;
double outside_value = 0;
KeywordDescriptor interpolate_keywords[] = {
    {"CUBIC", TYPE_FLOAT, 1, 0, &cubic_present, &cubic_value},
    {"GRID", TYPE_INT32, 1, KW_CLEAR, nullptr, &grid_flag},
    {"MISSING", TYPE_DOUBLE, 1, 0, &outside_present, &outside_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

// Splits s into a cell index and a fraction and returns true when s lies outside 0 to d - 1. The
// index is valid even then, clamped to an end with fraction 0, so callers may read the edge
// sample. This needs d >= 1. For d = 4, 2.25 gives index 2 and fraction 0.25, while -0.5 gives
// index 0 and true.
bool locate_subscript(float s, int32_t d, bool one_dimension, int32_t* index, float* fraction) {
    *fraction = 0;
    // NaN is handled first because it fails each comparison below; its sign bit decides which end
    // is used.
    if (std::isnan(s)) {
        *index = std::signbit(s) ? 0 : d - 1;
        return true;
    }
    if (std::signbit(s)) {
        *index = 0;
        return s != 0;   // -0 counts as 0
    }
    const float last = static_cast<float>(d - 1);
    if (s < last) {
        int32_t i = static_cast<int32_t>(s);
        if (i > d - 2) i = d - 2;   // d beyond float precision
        *index = i;
        *fraction = s - static_cast<float>(i);
        return false;
    }
    *index = d - 1;
    if (s == last) return false;
    // Only subscripts above the last index, infinity included, get here.
    return !(one_dimension && s < last + last_element_slack);
}

float cubic_convolution(float pm1, float p0, float p1, float p2, float t) {
    const float a = cubic_parameter;
    return p0 + t * (a * (pm1 - p1) +
                     t * (a * (2 * (p1 - pm1) - p0 + p2) + 3 * (p1 - p0) + t * (a * (pm1 + p0 - p1 - p2) + 2 * (p0 - p1))));
}

// The same polynomial in double; the parameter itself is still stored as a float.
double cubic_convolution(double pm1, double p0, double p1, double p2, double t) {
    const double a = cubic_parameter;
    return p0 + t * (a * (pm1 - p1) +
                     t * (a * (2 * (p1 - pm1) - p0 + p2) + 3 * (p1 - p0) + t * (a * (pm1 + p0 - p1 - p2) + 2 * (p0 - p1))));
}

void interpolate_1d(const float* x, const void* data, int32_t n, int32_t d0, void* out, int32_t type,
                    const InterpolationOptions& options) {
    with_element_type(type, [&]<typename T>() {
        kernel_1d<T>(x, static_cast<const T*>(data), n, d0, static_cast<T*>(out), options);
    });
}

void interpolate_2d(const float* x, const float* y, const void* data, int32_t nx, int32_t ny, int32_t d0,
                    int32_t d1, bool tensor_grid, void* out, int32_t type, const InterpolationOptions& options) {
    with_element_type(type, [&]<typename T>() {
        kernel_2d<T>(x, y, static_cast<const T*>(data), nx, ny, d0, d1, tensor_grid, static_cast<T*>(out), options);
    });
}

void interpolate_3d(const float* x, const float* y, const float* z, const void* data, int32_t nx, int32_t ny,
                    int32_t nz, int32_t d0, int32_t d1, int32_t d2, bool tensor_grid, void* out, int32_t type,
                    const InterpolationOptions& options) {
    // Three dimensions are always interpolated linearly, so a cubic request is dropped in a copy
    // and the caller's options stay as they are.
    InterpolationOptions linear = options;
    linear.cubic = false;
    with_element_type(type, [&]<typename T>() {
        kernel_3d<T>(x, y, z, static_cast<const T*>(data), nx, ny, nz, d0, d1, d2, tensor_grid, static_cast<T*>(out),
                     linear);
    });
}

// Takes the array followed by one subscript argument per dimension. The result has the array's
// element type; its shape comes from the subscript counts in grid mode and otherwise from the
// first subscript argument.
VariableRecord* interpolate_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, interpolate_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    InterpolationOptions options{};
    if (cubic_present) {
        // CUBIC=0 selects linear interpolation and leaves the parameter alone. A positive value
        // means parameter -1, and a negative value is the parameter itself, so CUBIC=-0.5
        // convolves with -0.5. Each nonzero value sets the parameter, so a cubic call does not use
        // one left by an earlier call.
        options.cubic = cubic_value != 0;
        if (cubic_value > 0) cubic_parameter = -1.0f;
        else if (cubic_value < 0 || std::isnan(cubic_value)) cubic_parameter = cubic_value;
    }
    const bool tensor = grid_flag != 0;
    options.outside_given = outside_present != 0;
    const double outside = outside_value;
    if (count < 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);

    VariableRecord* array = positional[0];
    require_array(array);
    const ArrayDescriptor* shape = array->value.array.descriptor;
    const int32_t rank = shape->dimension_count;
    // A two-dimensional array needs exactly x and y. The limit of 3 also keeps the loops below
    // within the three-slot subscripts and counts arrays.
    if (rank != count - 1 || rank > 3) raise_error(MC_INTERPOLATE_ARGUMENT_COUNT, MSG_ERROR);
    for (int32_t a = 0; a < count; ++a) require_numbers(positional[a]);
    const int32_t type = array->type;
    if (options.outside_given) convert_elements(&outside, options.outside_value, 1, TYPE_DOUBLE, type);

    TemporaryGuard guard;
    const float* subscripts[3] = {};
    int32_t counts[3] = {1, 1, 1};
    for (int32_t a = 1; a < count; ++a) {
        VariableRecord* converted = convert_to_type(positional[a], TYPE_FLOAT);
        // Conversion can return the argument itself, which belongs to the caller; only a new
        // record is given to the guard.
        if (converted != positional[a]) guard.hold(converted);
        ElementView view = view_elements(converted);
        subscripts[a - 1] = view.elements<float>();
        counts[a - 1] = view.count;
    }
    // Paired subscripts are all indexed by the same u up to counts[0], so a shorter y or z would
    // be read past its end.
    if (!tensor)
        for (int32_t a = 1; a < rank; ++a)
            if (counts[a] != counts[0]) raise_error(MC_INTERPOLATE_COUNTS_DIFFER, MSG_ERROR);

    VariableRecord* result;
    // With a one-dimensional array GRID changes nothing, and the result keeps the shape of the
    // subscripts.
    const bool grid = tensor && rank >= 2;
    if (grid) {
        result = guard.hold(new_array_temporary(type, rank, counts, false));
    } else if (counts[0] == 1) {
        // A single point yields a scalar, even from a one-element array. Sixteen bytes cover the
        // largest element type, a pair of doubles, and the kernel overwrites the zeros.
        const unsigned char zero[16] = {};
        result = guard.hold(new_scalar_temporary(type, zero));
    } else {
        // The shape comes from the original argument. A count other than 1 means that it is an
        // array, so its descriptor can be read.
        const VariableRecord* first = positional[1];
        const ArrayDescriptor* first_shape = first->value.array.descriptor;
        result = guard.hold(new_array_temporary(type, first_shape->dimension_count, first_shape->dimensions, false));
    }
    void* out = view_elements(result).data;
    const void* data = shape->data;
    const int32_t* d = shape->dimensions;
    // Outside grid mode the second and third counts are passed as 1, which leaves only the loop
    // over paired points.
    if (rank == 1)
        interpolate_1d(subscripts[0], data, counts[0], d[0], out, type, options);
    else if (rank == 2)
        interpolate_2d(subscripts[0], subscripts[1], data, counts[0], grid ? counts[1] : 1, d[0], d[1], grid, out, type,
                       options);
    else
        interpolate_3d(subscripts[0], subscripts[1], subscripts[2], data, counts[0], grid ? counts[1] : 1,
                       grid ? counts[2] : 1, d[0], d[1], d[2], grid, out, type, options);
    return guard.keep(result);
}
