// Coordinate conversion and clipping.
#include "graphics/core/coordinates.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "graphics/map/map_projections.h"
#include "include/builtin_api.h"

// Converts points between data, normal and device coordinates, clips device lines to a rectangle
// and gives factors between length units. Normal coordinates are the hub: data points pass through
// the axis scales to normal, then through the optional 3-D matrix to device, while device points
// are divided by the drawing size and taken back through the axes. A CoordContext supplies axes,
// matrix and clip, so init_coord_context must fill it first. The clip box and moved line ends live
// in static storage that later calls overwrite.
const float missing_value_float = std::numeric_limits<float>::quiet_NaN();

// The tests precede the cast because converting NaN or an out-of-range double to int32_t is
// undefined in C++. So -3.9 gives -3 and 1e12 gives INT32_MAX.
int32_t device_integer(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

namespace {

bool finite(float v) { return std::isfinite(v); }

int32_t fail(CoordPoint* output) {
    output->f[0] = output->f[1] = output->f[2] = missing_value_float;
    return 0;
}

const DeviceDescriptor* drawing_device() {
    if (current_device == nullptr) raise_error(MC_NO_CURRENT_DEVICE, MSG_ERROR);
    return current_device;
}

// The slopes scale[1] are divisors in normal_to_data, so a missing axis or a zero slope must stop
// the conversion here.
void require_axes(const CoordContext* context) {
    const AxisRecord* x = context->axes[0];
    const AxisRecord* y = context->axes[1];
    if (x == nullptr || y == nullptr || x->scale[1] == 0.0f || y->scale[1] == 0.0f)
        raise_error(MC_AXIS_NOT_SET_UP, MSG_ERROR);
}

// Normal to device: w, the 3-D matrix, the drawing size, truncation.
int32_t normal_to_device(CoordPoint* p, int32_t to, const CoordContext* context, int32_t result) {
    const DeviceDescriptor* device = drawing_device();
    const float sx = static_cast<float>(device->drawing_size_x);
    const float sy = static_cast<float>(device->drawing_size_y);
    float x = p->f[0], y = p->f[1], z = p->f[2], w = 1.0f;
    if (context->transform == nullptr) {
        x = sx * x;
        y = sy * y;
    } else {
        const float* g = context->transform;
        float t[4];
        // Row i of the matrix is g[4i] to g[4i+3], translation last. The results go to t because
        // each row needs the unchanged x, y and z.
        for (int32_t i = 0; i < 4; ++i) t[i] = g[4 * i + 1] * y + g[4 * i + 2] * z + g[4 * i] * x + g[4 * i + 3];
        if (t[3] == 1.0f) {
            x = sx * t[0];
            y = sy * t[1];
            z = t[2];
        } else {
            if (t[3] == 0.0f) raise_error(MC_ZERO_HOMOGENEOUS, MSG_ERROR);
            // Perspective divide: with a width of 640, t[0] = 0.5 and w = 2, x becomes 640 / 2 *
            // 0.5 = 160.
            x = (sx / t[3]) * t[0];
            y = (sy / t[3]) * t[1];
            z = t[2] / t[3];
            w = t[3];
        }
    }
    if (to == COORD_DEVICE) {
        p->device.x = device_integer(x);
        p->device.y = device_integer(y);
    } else {
        p->f[0] = x;
        p->f[1] = y;
    }
    p->f[2] = z;
    p->f[3] = w;
    return result;
}

// Undoes the linear axis scale: with scale {0.1, 0.008}, normal 0.5 becomes (0.5 - 0.1) / 0.008 =
// 50. On a logarithmic axis that number is an exponent, so 2 becomes 100.
int32_t normal_to_data(CoordPoint* p, const CoordContext* context, int32_t result) {
    require_axes(context);
    const AxisRecord* ax = context->axes[0];
    const AxisRecord* ay = context->axes[1];
    p->f[0] = (p->f[0] - ax->scale[0]) / ax->scale[1];
    p->f[1] = (p->f[1] - ay->scale[0]) / ay->scale[1];
    // z is converted only when a matrix is in use and the z axis has a slope to divide by;
    // otherwise it passes through as it came.
    if (context->transform != nullptr && context->axes[2] != nullptr && context->axes[2]->scale[1] != 0.0f) {
        const AxisRecord* az = context->axes[2];
        p->f[2] = (p->f[2] - az->scale[0]) / az->scale[1];
        if (az->type != 0) p->f[2] = std::pow(10.0f, p->f[2]);
    }
    if (ax->type == 3)
        result = map_inverse(p->f, p->f);
    else if (ax->type != 0)
        p->f[0] = std::pow(10.0f, p->f[0]);
    if (ay->type != 0) p->f[1] = std::pow(10.0f, p->f[1]);
    return result;
}

}  // namespace

int32_t convert_coordinates(const CoordPoint* input, int32_t from, CoordPoint* output, int32_t to,
                            const CoordContext* context) {
    if (from == 3 || from > 4 || from < 0) return 1;
    // Working on a copy lets input and output be the same point, as in set_device_clip.
    CoordPoint p = *input;
    int32_t result = 1;
    switch (from) {
    case COORD_DATA: {
        if (!finite(p.f[0]) || !finite(p.f[1])) return fail(output);
        if (to == COORD_DATA) {
            *output = p;
            return 1;
        }
        require_axes(context);
        const AxisRecord* ax = context->axes[0];
        const AxisRecord* ay = context->axes[1];
        if (ax->type == 3) {
            if (!map_forward(p.f, p.f)) {
                *output = p;
                return 0;
            }
        } else if (ax->type != 0) {
            // log10 needs a positive x. For integer device output, a value such as -5 is pinned to
            // crange[0], which stands in for the logarithm; for other targets the point becomes
            // NaN. Both report 0.
            if (p.f[0] > 0.0f) {
                p.f[0] = std::log10(p.f[0]);
            } else if (to == COORD_DEVICE) {
                result = 0;
                p.f[0] = ax->crange[0];
            } else {
                return fail(output);
            }
        }
        // A non-positive y on a log axis is pinned to crange[0] for every target, with result 0.
        if (ay->type == 1) {
            if (p.f[1] > 0.0f) {
                p.f[1] = std::log10(p.f[1]);
            } else {
                result = 0;
                p.f[1] = ay->crange[0];
            }
        }
        // From here p holds normal coordinates: x = 1000 on a log axis with scale {0.1, 0.2} gives
        // 0.1 + 0.2 * 3 = 0.7.
        p.f[0] = ax->scale[0] + ax->scale[1] * p.f[0];
        p.f[1] = ay->scale[0] + ay->scale[1] * p.f[1];
        // Finite input can still overflow in the scaling; 0 with result 0 keeps infinity and NaN
        // out of the matrix step.
        if (!finite(p.f[0])) { p.f[0] = 0.0f; result = 0; }
        if (!finite(p.f[1])) { p.f[1] = 0.0f; result = 0; }
        if (context->transform != nullptr && context->axes[2] != nullptr) {
            const AxisRecord* az = context->axes[2];
            if (az->type == 1) {
                if (p.f[2] > 0.0f) {
                    p.f[2] = std::log10(p.f[2]);
                } else {
                    result = 0;
                    p.f[2] = az->crange[0];
                }
            }
            p.f[2] = az->scale[0] + az->scale[1] * p.f[2];
        }
        if (to == COORD_NORMAL) {
            *output = p;
            return result;
        }
        result = normal_to_device(&p, to, context, result);
        *output = p;
        return result;
    }
    case COORD_DEVICE_FLOAT: {
        if (!finite(p.f[0]) || !finite(p.f[1])) return fail(output);
        if (to == COORD_DEVICE_FLOAT) {
            *output = p;
            return 1;
        }
        if (to == COORD_DEVICE) {
            const float x = p.f[0], y = p.f[1];
            p.device.x = device_integer(x);
            p.device.y = device_integer(y);
            *output = p;
            return 1;
        }
        const DeviceDescriptor* device = drawing_device();
        p.f[0] /= static_cast<float>(device->drawing_size_x);
        p.f[1] /= static_cast<float>(device->drawing_size_y);
        if (to == COORD_DATA) result = normal_to_data(&p, context, result);
        *output = p;
        return result;
    }
    case COORD_NORMAL: {
        if (!finite(p.f[0]) || !finite(p.f[1])) return fail(output);
        if (to == COORD_NORMAL) {
            *output = p;
            return 1;
        }
        if (to == COORD_DATA) {
            result = normal_to_data(&p, context, result);
        } else {
            result = normal_to_device(&p, to, context, result);
        }
        *output = p;
        return result;
    }
    case COORD_DEVICE: {
        if (to == COORD_DEVICE) {
            *output = p;
            return 1;
        }
        const float x = static_cast<float>(p.device.x), y = static_cast<float>(p.device.y);
        if (to == COORD_DEVICE_FLOAT) {
            p.f[0] = x;
            p.f[1] = y;
            *output = p;
            return 1;
        }
        const DeviceDescriptor* device = drawing_device();
        p.f[0] = x / static_cast<float>(device->drawing_size_x);
        p.f[1] = y / static_cast<float>(device->drawing_size_y);
        if (to == COORD_DATA) result = normal_to_data(&p, context, result);
        *output = p;
        return result;
    }
    default:
        return 1;
    }
}

// The context borrows pointers to the plot state and the global axis records, so it must not
// outlive them. A null transform means no 3-D step and a null clip means no clipping.
void init_coord_context(CoordContext* context, PlotState* state) {
    context->colour = state->color;
    context->thickness = state->thickness;
    context->line_style = state->line_style;
    context->transform = state->t3d != 0 ? state->transform : nullptr;
    context->clip = state->no_clip == 0 ? reinterpret_cast<const ClipRectangle*>(state->clip) : nullptr;
    for (int32_t i = 0; i < 3; ++i) context->axes[i] = &axis_records[i];
    context->channel = state->channel;
}

// no_clip wins over a given box; with neither, the existing clip stays. The rectangle is one
// static, so a second call also changes what earlier contexts point to. The box order is x0, y0,
// x1, y1, z0, z1.
void set_device_clip(int32_t no_clip, int32_t clip_given, const float* box, int32_t box_system,
                     CoordContext* context) {
    static ClipRectangle rectangle;
    if (no_clip) {
        context->clip = nullptr;
        return;
    }
    if (!clip_given) return;
    CoordPoint a{{box[0], box[1], box[4], 1.0f}};
    CoordPoint b{{box[2], box[3], box[5], 1.0f}};
    // Integer device points are read through the integer fields, so the floats must be converted
    // first; otherwise the bits of 1.0f would be read as 1065353216.
    if (box_system == COORD_DEVICE) {
        a.device.x = device_integer(box[0]);
        a.device.y = device_integer(box[1]);
        b.device.x = device_integer(box[2]);
        b.device.y = device_integer(box[3]);
    }
    convert_coordinates(&a, box_system, &a, COORD_DEVICE, context);
    convert_coordinates(&b, box_system, &b, COORD_DEVICE, context);
    rectangle = ClipRectangle{a.device.x, a.device.y, b.device.x, b.device.y};
    context->clip = &rectangle;
}

// One bit for each side passed: 8 left, 4 right, 2 below y0, 1 above y1; a point on an edge is
// inside. For the rectangle 0, 0, 639, 479, the point (700, -5) gives 4 | 2 = 6.
int32_t clip_outcode(const DevicePoint* p, const ClipRectangle* r) {
    int32_t code = p->x < r->x0 ? 8 : (p->x > r->x1 ? 4 : 0);
    if (p->y < r->y0)
        code |= 2;
    else if (p->y > r->y1)
        code |= 1;
    return code;
}

// Returns 1 when part of the line is left, else 0. Each pass moves one outside end onto one edge
// and tests again. Redirected pointers hold only until the next call that has to clip, since the
// copies are reused.
int32_t clip_line_device(const DevicePoint** first, const DevicePoint** second, const ClipRectangle* r) {
    static DevicePoint copies[2];
    bool copied = false;
    for (;;) {
        int32_t a = clip_outcode(*first, r);
        int32_t b = clip_outcode(*second, r);
        if (a & b) return 0;
        if (a + b == 0) return 1;
        if (!copied) {
            copies[0] = **first;
            copies[1] = **second;
            *first = &copies[0];
            *second = &copies[1];
            copied = true;
        }
        DevicePoint* outside = const_cast<DevicePoint*>(*first);
        const DevicePoint* other = *second;
        int32_t code = a;
        if (a == 0) {
            outside = const_cast<DevicePoint*>(*second);
            other = *first;
            code = b;
        }
        const double x1 = outside->x, y1 = outside->y, x2 = other->x, y2 = other->y;
        // The other end lacks this bit, or the a & b test would have returned, so y2 - y1 isn't
        // zero. With the upper edge at 10, the line (0, 0) to (10, 20) gets its second end at x =
        // 10 + 0.5 * -10 = 5, y = 10.
        if (code & 1) {
            outside->x = device_integer(x1 + (r->y1 - y1) / (y2 - y1) * (x2 - x1));
            outside->y = r->y1;
        } else if (code & 2) {
            outside->x = device_integer(x1 + (r->y0 - y1) / (y2 - y1) * (x2 - x1));
            outside->y = r->y0;
        } else if (code & 4) {
            outside->y = device_integer(y1 + (r->x1 - x1) / (x2 - x1) * (y2 - y1));
            outside->x = r->x1;
        } else {
            outside->y = device_integer(y1 + (r->x0 - x1) / (x2 - x1) * (y2 - y1));
            outside->x = r->x0;
        }
    }
}

int32_t unit_factors(int32_t from, int32_t to, double sx, double sy, double nx, double ny, double* fx,
                     double* fy) {
    // Handles one axis. For s = 25.4 and n = 640, an inch is 2540 / 25.4 = 100 pixels, or 2540 /
    // (640 * 25.4) = 0.15625 of the normal range.
    auto one = [&](double s, double n) -> double {
        switch (from) {
        case UNIT_PIXELS:
            switch (to) {
            case UNIT_PIXELS: return 1;
            case UNIT_INCHES: return s * 0.0003937;
            case UNIT_CENTIMETRES: return s * 0.001;
            case UNIT_NORMAL: return 1 / n;
            case UNIT_THOUSANDTHS_CM: return s;
            }
            break;
        case UNIT_INCHES:
            switch (to) {
            case UNIT_PIXELS: return 2540 / s;
            case UNIT_INCHES: return 1;
            case UNIT_CENTIMETRES: return 2.54;
            case UNIT_NORMAL: return 2540 / (n * s);
            case UNIT_THOUSANDTHS_CM: return 2540;
            }
            break;
        case UNIT_CENTIMETRES:
            switch (to) {
            case UNIT_PIXELS: return 1000 / s;
            case UNIT_INCHES: return static_cast<double>(0.3937f);
            case UNIT_CENTIMETRES: return 1;
            case UNIT_NORMAL: return 1000 / (n * s);
            case UNIT_THOUSANDTHS_CM: return 1000;
            }
            break;
        case UNIT_NORMAL:
            switch (to) {
            case UNIT_PIXELS: return n;
            case UNIT_INCHES: return n * s * 0.0003937;
            case UNIT_CENTIMETRES: return n * s * 0.001;
            case UNIT_NORMAL: return 1;
            case UNIT_THOUSANDTHS_CM: return n * s;
            }
            break;
        case UNIT_THOUSANDTHS_CM:
            switch (to) {
            case UNIT_PIXELS: return 1 / s;
            case UNIT_INCHES: return static_cast<double>(0.0003937f);
            case UNIT_CENTIMETRES: return 0.001;
            case UNIT_NORMAL: return 1 / (n * s);
            case UNIT_THOUSANDTHS_CM: return 1;
            }
            break;
        }
        return std::nan("");
    };
    const double x = one(sx, nx);
    // Testing x is enough, since y has the same from and to and so takes the same branch. On
    // failure fx and fy stay unwritten.
    if (std::isnan(x)) {
        raise_message(MC_TEXT_ONLY, MSG_CONTINUE, "Unknown length unit.");
        return 0;
    }
    *fx = x;
    *fy = one(sy, ny);
    return 1;
}
