// The Sobel and Roberts edge operators and the projection of images along
// one angle, forward or back.
#include "numeric/image/edge_operators.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "include/builtin_api.h"
#include "numeric/image/filter_support.h"

namespace {

using EdgeOperator = void (*)(const int16_t* s, int16_t* r, int32_t nx, int32_t ny);

// Sums are formed in 32 bits and keep their low 16 bits.
inline int16_t low_bits(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// |Gy| + |Gx| of the 3 by 3 Sobel kernels; the border rows and columns are 0.
void sobel_magnitude(const int16_t* s, int16_t* r, int32_t nx, int32_t ny) {
    // Only interior pixels are written, so r must already hold zeros in its border when this is
    // called. An image with fewer than three rows or columns has no interior and leaves r
    // untouched.
    for (int32_t y = 1; y < ny - 1; ++y) {
        const int16_t* above = s + static_cast<int64_t>(y - 1) * nx;
        const int16_t* row = above + nx;
        const int16_t* below = row + nx;
        int16_t* out = r + static_cast<int64_t>(y) * nx;
        for (int32_t x = 1; x < nx - 1; ++x) {
            // The 16-bit samples are promoted to int before the arithmetic, so each gradient stays
            // within 4 * 65535 = 262140 in magnitude and cannot overflow 32 bits.
            const int32_t gy = (below[x - 1] + 2 * below[x] + below[x + 1]) - (above[x - 1] + 2 * above[x] + above[x + 1]);
            const int32_t gx = (above[x + 1] + 2 * row[x + 1] + below[x + 1]) - (above[x - 1] + 2 * row[x - 1] + below[x - 1]);
            // A large gradient wraps instead of saturating: with 0 in the left column and 10000 in
            // the middle and right ones, gy is 0 and gx is 40000, which is stored as 40000 - 65536
            // = -25536.
            out[x] = low_bits(std::abs(gy) + std::abs(gx));
        }
    }
}

// |s(x, y+1) - s(x+1, y)| + |s(x, y) - s(x+1, y+1)|; the last row and column are 0.
void roberts_magnitude(const int16_t* s, int16_t* r, int32_t nx, int32_t ny) {
    // Each pixel is paired with its right and lower neighbours, so the loops stop one short in
    // both directions and the last row and column keep what r held before.
    for (int32_t y = 0; y < ny - 1; ++y) {
        const int16_t* row = s + static_cast<int64_t>(y) * nx;
        const int16_t* next = row + nx;
        int16_t* out = r + static_cast<int64_t>(y) * nx;
        for (int32_t x = 0; x < nx - 1; ++x)
            out[x] = low_bits(std::abs(next[x] - row[x + 1]) + std::abs(row[x] - next[x + 1]));
    }
}

// Shared body of the two edge builtins, which differ only in the operator passed as apply. It
// checks the argument, brings it to 16-bit integers and runs the operator into a new array of the
// same two dimensions.
VariableRecord* edge_operator_builtin(int32_t argc, VariableRecord** argv, EdgeOperator apply) {
    if (argc != 1) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* value = argv[0];
    require_numeric_array(value);
    TemporaryGuard temps;
    const ArrayDescriptor* image = array_of(temps.convert(value, TYPE_INT16));
    // The message names the caller's own argument rather than the converted temporary.
    if (image->dimension_count != 2)
        raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 2, variable_display_name(value));
    // Neither operator writes its whole output, so the zeros of the skipped border have to come
    // from the array as it is created here.
    VariableRecord* result = temps.hold(new_array_temporary(TYPE_INT16, 2, image->dimensions, true));
    apply(static_cast<const int16_t*>(image->data), static_cast<int16_t*>(element_data_of(result)),
          image->dimensions[0], image->dimensions[1]);
    return temps.keep(result);
}

// The four weights of cubic convolution with parameter a at the fraction f.
inline void cubic_weights(float a, float f, float w[4]) {
    // The weights belong to samples k-1, k, k+1 and k+2 and add up to 1 for every a and f. At f =
    // 0 they are 0, 1, 0, 0; with a = -1 and f = 0.5 they are -0.125, 0.625, 0.625, -0.125.
    const float f2 = f * f, f3 = f2 * f;
    w[0] = a * (f3 - 2 * f2 + f);
    w[1] = (a + 2) * f3 - (a + 3) * f2 + 1;
    w[2] = -(a + 2) * f3 + (2 * a + 3) * f2 - a * f;
    w[3] = a * (f2 - f3);
}

}  // namespace

// Maps each pixel to a position t on the projection by rotating it about centre, dividing by scale
// and shifting by ray_centre. Values are added to what the written array already holds, so calls
// for several angles accumulate. Modes 0 to 2 write p, modes 4 to 6 write g.
void project_row(float* p, int32_t n, float* g, int32_t nx, int32_t ny, float angle, float scale, int32_t mode,
                 const float centre[2], float ray_centre, float cubic) {
    const float c = std::cos(angle), s = std::sin(angle);
    const float step = c / scale;
    const bool nearest = (mode & 3) == 0;
    const float last = static_cast<float>(n - 1);
    for (int32_t y = 0; y < ny; ++y) {
        float* pixels = g + static_cast<int64_t>(y) * nx;
        float t = ((0 - centre[0]) * c + (static_cast<float>(y) - centre[1]) * s) / scale + ray_centre;
        // The added half turns the truncation below into rounding: 2.6 becomes 3.1 and selects
        // sample 3.
        if (nearest) t += 0.5f;
        // Along a row t changes by a constant step, so the rotation is worked out once per row;
        // stepping in the loop header keeps t right when a pixel is skipped.
        for (int32_t x = 0; x < nx; ++x, t += step) {
            // With t below n - 1, k + 1 is a valid index, which the linear and cubic cases rely on
            // without a test. A NaN position fails the comparison and is skipped too.
            if (!(t >= 0 && t < last)) continue;   // a negative zero counts as 0
            const int32_t k = static_cast<int32_t>(t);
            const float f = t - static_cast<float>(k);
            float& v = pixels[x];
            switch (mode) {
            case 0: p[k] += v; break;
            case 1:
                // The pixel is split between two samples by distance: v = 8 at f = 0.25 gives 6 to
                // sample k and 2 to k + 1.
                p[k] += (1 - f) * v;
                p[k + 1] += f * v;
                break;
            case 2: {
                float w[4];
                cubic_weights(cubic, f, w);
                // Near the ends, the share of a missing outer sample is dropped while the others
                // are still added.
                if (k >= 1) p[k - 1] += w[0] * v;
                p[k] += w[1] * v;
                p[k + 1] += w[2] * v;
                if (k + 2 <= n - 1) p[k + 2] += w[3] * v;
                break;
            }
            case 4: v += p[k]; break;
            case 5: v += p[k] + f * (p[k + 1] - p[k]); break;
            case 6:
                // Unlike the forward case, a pixel lacking one of its four samples receives
                // nothing at all.
                if (k >= 1 && k + 2 <= n - 1) {
                    float w[4];
                    cubic_weights(cubic, f, w);
                    v += w[0] * p[k - 1] + w[1] * p[k] + w[2] * p[k + 1] + w[3] * p[k + 2];
                }
                break;
            default: break;
            }
        }
    }
}

namespace {

// Keyword processing stores its values in these variables, which outlive a call. Scale and mode
// have no given flag, so back_projection_builtin resets them itself; the others are read only when
// their flag is set.
float projection_scale = 1.0f;
int32_t projection_row = 0, projection_row_given = 0;
float projection_image_centre[2] = {0, 0};
KeywordArrayTarget projection_image_centre_target = {projection_image_centre, 2, 2, 0};
int32_t projection_image_centre_given = 0;
float projection_ray_centre = 0;
int32_t projection_ray_centre_given = 0;
float projection_cubic = 0;
int32_t projection_cubic_given = 0;
int32_t projection_mode = 0;

// BACKPROJECT and BILINEAR set different bits of the same variable, so both together give mode 5.
KeywordDescriptor projection_keywords[] = {
    {"BACKPROJECT", TYPE_INT32, 1, KW_BIT | 4, nullptr, &projection_mode},
    {"BILINEAR", TYPE_INT32, 1, KW_BIT | 1, nullptr, &projection_mode},
    {"CENTER", TYPE_FLOAT, 1, KW_CLEAR, &projection_ray_centre_given, &projection_ray_centre},
    {"COR", TYPE_FLOAT, 1, KW_ARRAY | KW_CLEAR, &projection_image_centre_given, &projection_image_centre_target},
    {"CUBIC", TYPE_FLOAT, 1, KW_CLEAR, &projection_cubic_given, &projection_cubic},
    {"D", TYPE_FLOAT, 1, 0, nullptr, &projection_scale},
    {"ROW", TYPE_INT32, 1, KW_CLEAR, &projection_row_given, &projection_row},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The argument as float elements to work on: itself when it is a float
// array, else a float copy (held).
VariableRecord* float_array(VariableRecord* value, TemporaryGuard& temps) {
    require_numeric_array(value);
    return temps.convert(value, TYPE_FLOAT);
}

}  // namespace

VariableRecord* back_projection_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    projection_scale = 1.0f;
    projection_mode = 0;
    VariableRecord* a[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, projection_keywords, a, 1};
    if (process_arguments(&record) != 3) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    // CUBIC has no bit of its own in the keyword table; bit 2 is added further down once its value
    // is known.
    int32_t mode = projection_mode & 5;
    TemporaryGuard temps;
    require_numeric_array(a[0]);
    const int32_t projection_rank = array_of(a[0])->dimension_count;
    // With ROW the projection argument needs at least two dimensions to pick a row from; without
    // it, exactly one.
    if (projection_row_given ? projection_rank < 2 : projection_rank != 1)
        raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, projection_row_given ? 2 : 1, variable_display_name(a[0]));
    require_numeric_array(a[1]);
    if (array_of(a[1])->dimension_count != 2)
        raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 2, variable_display_name(a[1]));
    const float angle = static_cast<float>(scalar_as_double(a[2]));
    VariableRecord* projection = float_array(a[0], temps);
    VariableRecord* image = float_array(a[1], temps);
    const ArrayDescriptor* pd = array_of(projection);
    const ArrayDescriptor* id = array_of(image);
    const int32_t n = pd->dimensions[0];
    float* samples = static_cast<float*>(pd->data);
    if (projection_row_given) {
        // All dimensions after the first count as rows: a 100 by 4 by 3 array has 12 of them, and
        // row 5 starts at element 500.
        if (projection_row < 0 || projection_row >= pd->element_count / n) {
            VariableRecord* row = temps.hold(new_int32_temporary(projection_row));
            raise_error(MC_SUBSCRIPT_OUT_OF_RANGE, MSG_ERROR, variable_display_name(a[0]), variable_display_name(row));
        }
        samples += static_cast<int64_t>(projection_row) * n;
    }
    const float centre[2] = {
        projection_image_centre_given ? projection_image_centre[0] : static_cast<float>(id->dimensions[0]) * 0.5f,
        projection_image_centre_given ? projection_image_centre[1] : static_cast<float>(id->dimensions[1]) * 0.5f};
    const float ray_centre = projection_ray_centre_given ? projection_ray_centre : static_cast<float>(n) * 0.5f;
    // Zero leaves cubic convolution off, a negative value is used as the parameter itself, and a
    // positive one merely asks for it with parameter -1. Thus CUBIC = 0.5 works with -1, and CUBIC
    // = -0.5 with -0.5.
    float cubic = projection_cubic_given ? projection_cubic : 0.0f;
    if (cubic != 0) {
        mode |= 2;
        if (cubic > 0) cubic = -1.0f;
    }
    // BILINEAR together with a nonzero CUBIC sets both interpolation bits, for which project_row
    // has no case.
    if ((mode & 3) == 3) raise_error(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
    project_row(samples, n, static_cast<float*>(id->data), id->dimensions[0], id->dimensions[1], angle,
                projection_scale, mode, centre, ray_centre, cubic);
    // The array written, when it had to be converted to float, goes back
    // into the caller's variable as float, so that nothing is lost.
    VariableRecord* written = mode & 4 ? image : projection;
    VariableRecord* caller = mode & 4 ? a[1] : a[0];
    // A float argument was updated in place and needs no copy. When a converted argument is not a
    // named variable, there is nowhere to store the result and the copy stays with the guard.
    if (written != caller && is_named_variable(caller)) copy_variable(temps.keep(written), caller);
    return nullptr;
}

VariableRecord* sobel_edge_builtin(int32_t argc, VariableRecord** argv, const char*) {
    return edge_operator_builtin(argc, argv, sobel_magnitude);
}

VariableRecord* roberts_edge_builtin(int32_t argc, VariableRecord** argv, const char*) {
    return edge_operator_builtin(argc, argv, roberts_magnitude);
}

namespace {
const BuiltinEntry edge_operator_function_entries[] = {
    {roberts_edge_builtin, "ROBERTS", 1, 1, 0, 0},
    {sobel_edge_builtin, "SOBEL", 1, 1, 0, 0},
};
// Registered apart from the edge operators because it is a procedure: it changes an argument and
// returns no value.
const BuiltinEntry projection_procedure_entries[] = {
    {back_projection_builtin, "RIEMANN", 3, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

// The count is taken from the array, so a new entry there needs no change here.
const BuiltinTable edge_operator_builtin_functions = {
    edge_operator_function_entries,
    static_cast<int32_t>(std::size(edge_operator_function_entries)),
};

const BuiltinTable projection_builtin_procedures = {
    projection_procedure_entries,
    static_cast<int32_t>(std::size(projection_procedure_entries)),
};
