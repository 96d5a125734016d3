// Colour tables and colour spaces.
#include "graphics/core/colour_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "graphics/core/graphics_startup.h"
#include "include/builtin_api.h"

// Converts between RGB bytes and the HLS and HSV colour models, and builds on that the two
// built-in procedures that load or read the colour table and convert caller data. Hues are in
// degrees and the other HLS and HSV components run from 0 to 1; a finite hue is brought into one
// turn, so -90 becomes 270, and NaN or infinity becomes 0. Both procedures parse their arguments
// first, bring inputs to the element type the converter needs and then work on plain arrays.
// Loading writes the shared colour_table and then passes the changed range to the device, while
// reading back copies out of it.
double wrap_hue(double hue) {
    if (!std::isfinite(hue)) return 0.0;
    double h = std::fmod(hue, 360.0);
    if (h < 0.0) h += 360.0;
    return h;
}

namespace {

// Truncates instead of rounding: 0.5 gives 127.5 and so 127. The negated test also catches NaN,
// which becomes 0 like negative values; 1.0 and above become 255.
inline uint8_t to_byte(double component) {
    const double v = 255.0 * component;
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

// Works on distances from the largest component, so the scale of the inputs does not matter. For
// 255, 128, 0 red is largest, gc = 127 / 255 = 0.498 and bc = 1, so the hue is 0.502 * 60, about
// 30 degrees. Red with more blue than green comes out negative and gains 360.
inline double hue_of(double r, double g, double b, double mx, double mn) {
    if (mx == mn) return 0.0;
    const double d = mx - mn;
    const double rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
    double h;
    if (r == mx)
        h = bc - gc;
    else if (g == mx)
        h = 2.0 + rc - bc;
    else
        h = 4.0 + gc - rc;
    h *= 60.0;
    if (h < 0.0) h += 360.0;
    return h;
}

// One channel's value around the hue circle: it climbs from m1 to m2 up to 60 degrees, stays at m2
// up to 180, falls back by 240 and stays at m1 for the rest. hls_to_rgb reads the same curve three
// times, 120 degrees apart.
double hls_value(double m1, double m2, double hue) {
    const double h = wrap_hue(hue);
    if (h < 60.0) return m1 + (m2 - m1) * h / 60.0;
    if (h < 180.0) return m2;
    if (h < 240.0) return m1 + (m2 - m1) * (240.0 - h) / 60.0;
    return m1;
}

}  // namespace

void rgb_to_hsv(const uint8_t* r, const uint8_t* g, const uint8_t* b, float* h, float* s, float* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double R = r[i], G = g[i], B = b[i];
        const double mx = std::max({R, G, B}), mn = std::min({R, G, B});
        v[i] = static_cast<float>(mx / 255.0);
        // Black has a maximum of 0, so its saturation is set to 0 without dividing.
        s[i] = mx == 0.0 ? 0.0f : static_cast<float>((mx - mn) / mx);
        h[i] = static_cast<float>(hue_of(R, G, B, mx, mn));
    }
}

void rgb_to_hls(const uint8_t* r, const uint8_t* g, const uint8_t* b, float* h, float* l, float* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double R = r[i], G = g[i], B = b[i];
        const double mx = std::max({R, G, B}), mn = std::min({R, G, B});
        const double lightness = (mx + mn) / 510.0;
        l[i] = static_cast<float>(lightness);
        // Greys leave here, which also keeps both divisors below from being 0: mx + mn is 0 only
        // for black, and 510 - mx - mn only for white.
        if (mx == mn) {
            s[i] = 0.0f;
            h[i] = 0.0f;
            continue;
        }
        // For 255, 128, 0 the lightness is 255 / 510 = 0.5, so the first form applies and gives
        // 255 / 255 = 1.
        s[i] = static_cast<float>(lightness <= 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (510.0 - mx - mn));
        h[i] = static_cast<float>(hue_of(R, G, B, mx, mn));
    }
}

void hsv_to_rgb(const float* h, const float* s, const float* v, uint8_t* r, uint8_t* g, uint8_t* b, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const double S = s[k], V = v[k];
        if (S == 0.0) {
            r[k] = g[k] = b[k] = to_byte(V);
            continue;
        }
        const double hue = wrap_hue(h[k]);
        int32_t i = static_cast<int32_t>(hue / 60.0);
        const double f = hue / 60.0 - i;
        if (i > 5) i = 5;
        // p is the low level, q falls and t rises within a sector of 60 degrees. Hue 90 with S = V
        // = 1 gives sector 1 and f = 0.5, so p = 0 and q = 0.5, and the result is 127, 255, 0.
        const double p = V * (1 - S), q = V * (1 - S * f), t = V * (1 - S * (1 - f));
        double c[3];
        switch (i) {
        case 0: c[0] = V; c[1] = t; c[2] = p; break;
        case 1: c[0] = q; c[1] = V; c[2] = p; break;
        case 2: c[0] = p; c[1] = V; c[2] = t; break;
        case 3: c[0] = p; c[1] = q; c[2] = V; break;
        case 4: c[0] = t; c[1] = p; c[2] = V; break;
        default: c[0] = V; c[1] = p; c[2] = q; break;
        }
        r[k] = to_byte(c[0]);
        g[k] = to_byte(c[1]);
        b[k] = to_byte(c[2]);
    }
}

void hls_to_rgb(const float* h, const float* l, const float* s, uint8_t* r, uint8_t* g, uint8_t* b, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const double L = l[k], S = s[k];
        // m2 and m1 are the highest and lowest channel levels, with L halfway between. L = 0.75
        // and S = 0.5 give m2 = 1.25 - 0.375 = 0.875 and m1 = 1.5 - 0.875 = 0.625.
        const double m2 = L <= 0.5 ? L * (1 + S) : L + S - L * S;
        const double m1 = 2 * L - m2;
        if (S == 0.0) {
            r[k] = g[k] = b[k] = to_byte(L);
            continue;
        }
        r[k] = to_byte(hls_value(m1, m2, static_cast<double>(h[k]) + 120.0));
        g[k] = to_byte(hls_value(m1, m2, h[k]));
        b[k] = to_byte(hls_value(m1, m2, static_cast<double>(h[k]) - 120.0));
    }
}

namespace {

// HLS and HSV share this target and leave 1 or 2 in it; load_colour_table takes 0 as plain RGB.
int32_t tvlct_system = 0;
int32_t tvlct_get = 0;
KeywordDescriptor tvlct_keywords[] = {
    {"GET", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &tvlct_get},
    {"HLS", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &tvlct_system},
    {"HSV", TYPE_INT32, 1, KW_SWITCH | 2, nullptr, &tvlct_system},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The result temporary is moved into the target.
void store_result(VariableRecord* result, VariableRecord* target) { copy_variable(result, target); }

}  // namespace

// Accepts one n by 3 table or three separate components, either followed by a start index. With
// GET the same arguments receive the table's contents.
VariableRecord* load_colour_table(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, tvlct_keywords, positional, 1};
    int32_t count = process_arguments(&record);
    const int32_t system = tvlct_system, get = tvlct_get;
    arm_deferred_device_update();
    DeviceDescriptor* device = require_device();
    const int32_t size = std::min(device->colour_table_size, 256);
    // Must come before the clamp below, whose upper bound size - 1 would otherwise lie under its
    // lower bound.
    if (size <= 0) return nullptr;
    int32_t start = 0;
    // An even count means that the last argument is the start index. With 256 entries, 300 becomes
    // 255. After the decrement the count is 1 or 3, which the branches below rely on.
    if (count == 2 || count == 4) {
        start = std::clamp(scalar_as_int32(positional[count - 1]), 0, size - 1);
        --count;
    }
    uint8_t* planes[3] = {colour_table.red, colour_table.green, colour_table.blue};
    // One argument must be an array when it is loaded from; read back, it is
    // the output variable and may hold anything.
    if (!get && count == 1 && !is_array(positional[0])) raise_error_var(MC_MUST_BE_ARRAY, positional[0], MSG_ERROR);
    // Returns before the device's load operation is asked for, so a device without one can still
    // have the table read back. start is at most size - 1, so n is at least 1.
    if (get) {
        const int32_t n = size - start;
        if (count == 3) {
            for (int32_t c = 0; c < 3; ++c) {
                VariableRecord* v = new_array_temporary(TYPE_BYTE, 1, &n, false);
                std::memcpy(v->value.array.descriptor->data, planes[c] + start, static_cast<size_t>(n));
                store_result(v, positional[c]);
            }
        } else {
            const int32_t dims[2] = {n, 3};
            VariableRecord* v = new_array_temporary(TYPE_BYTE, 2, dims, false);
            auto* out = static_cast<uint8_t*>(v->value.array.descriptor->data);
            // The three colours lie one after another, n bytes each, the same layout that loading
            // expects.
            for (int32_t c = 0; c < 3; ++c) std::memcpy(out + c * n, planes[c] + start, static_cast<size_t>(n));
            store_result(v, positional[0]);
        }
        return nullptr;
    }
    // A device that cannot load a table leaves the shared table as it was.
    auto load = require_operation(device->operations.load_colour_table);
    const int32_t type = system == 0 ? TYPE_BYTE : TYPE_FLOAT;
    std::vector<VariableRecord*> converted;
    // Each converted value is compared with its original argument, so an argument that needed no
    // conversion is not released. Values are added as soon as they are converted, so an error in a
    // later one still frees the earlier ones.
    ScopeGuard release([&] {
        for (size_t i = 0; i < converted.size(); ++i) release_if_temporary(converted[i], positional[count == 1 ? 0 : i]);
    });
    const void* components[3];
    int32_t n = 0;
    if (count == 1) {
        VariableRecord* table = positional[0];
        const ArrayDescriptor* d = table->value.array.descriptor;
        if (d->dimension_count != 2 || d->dimensions[1] != 3)
            raise_error(MC_WRONG_MATRIX_SHAPE, MSG_ERROR, 1, 3, variable_display_name(table));
        VariableRecord* values = convert_to_type(table, type);
        converted.push_back(values);
        // The column offsets need the full first dimension, so n is cut to the table size only
        // later. A byte table of 300 by 3 has its columns at 0, 300 and 600 even though at most
        // 256 entries are loaded.
        n = d->dimensions[0];
        const size_t element = type == TYPE_BYTE ? 1 : sizeof(float);
        const auto* base = static_cast<const uint8_t*>(values->value.array.descriptor->data);
        for (int32_t c = 0; c < 3; ++c) components[c] = base + static_cast<size_t>(c) * n * element;
    } else {
        // Starts at the largest value so that the shortest of the three components sets the
        // length.
        n = INT32_MAX;
        for (int32_t c = 0; c < 3; ++c) {
            VariableRecord* values = convert_to_type(positional[c], type);
            converted.push_back(values);
            ElementView view = element_view(values, true);
            components[c] = view.data;
            n = std::min(n, view.count);
        }
    }
    // Keeps start + n within the table: from start 250 in a table of 256, at most 6 entries are
    // written.
    n = std::min(n, size - start);
    if (system == 1)
        hls_to_rgb(static_cast<const float*>(components[0]), static_cast<const float*>(components[1]),
                   static_cast<const float*>(components[2]), planes[0] + start, planes[1] + start, planes[2] + start, n);
    else if (system == 2)
        hsv_to_rgb(static_cast<const float*>(components[0]), static_cast<const float*>(components[1]),
                   static_cast<const float*>(components[2]), planes[0] + start, planes[1] + start, planes[2] + start, n);
    else
        for (int32_t c = 0; c < 3; ++c) std::memcpy(planes[c] + start, components[c], static_cast<size_t>(n));
    // Runs after the shared table is filled, with only the range that was written.
    load(start, n);
    return nullptr;
}

namespace {

int32_t conversion_code = 0;
KeywordDescriptor convert_keywords[] = {
    {"HLS_RGB", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &conversion_code},
    {"HSV_RGB", TYPE_INT32, 1, KW_SWITCH | 2, nullptr, &conversion_code},
    {"RGB_HLS", TYPE_INT32, 1, KW_SWITCH | 3, nullptr, &conversion_code},
    {"RGB_HSV", TYPE_INT32, 1, KW_SWITCH | 4, nullptr, &conversion_code},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

// Converts the first three arguments into the last three. Results are built in temporaries and
// handed over at the end, so a variable may be input and output at once.
VariableRecord* colour_space_convert_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, convert_keywords, positional, 1};
    process_arguments(&record);
    const int32_t code = conversion_code;
    if (code < 1 || code > 4) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "a conversion keyword is needed");
    // Codes 1 and 2 turn float components into RGB bytes; 3 and 4 go the other way.
    const int32_t in_type = code <= 2 ? TYPE_FLOAT : TYPE_BYTE;
    const int32_t out_type = code <= 2 ? TYPE_BYTE : TYPE_FLOAT;
    VariableRecord* inputs[3] = {nullptr, nullptr, nullptr};
    ScopeGuard release([&] {
        for (int32_t c = 0; c < 3; ++c)
            if (inputs[c]) release_if_temporary(inputs[c], positional[c]);
    });
    const void* data[3];
    // -1 marks that no count is known yet; the first argument sets it and the other two must match
    // it.
    int32_t n = -1;
    for (int32_t c = 0; c < 3; ++c) {
        VariableRecord* in = positional[c];
        if (in->type == TYPE_STRING) raise_error_var(MC_STRING_REFUSED, in, MSG_ERROR);
        ElementView probe = element_view(in, true);
        if (n >= 0 && probe.count != n) raise_error(MC_WRONG_ELEMENT_COUNT, MSG_ERROR, n, variable_display_name(in));
        n = probe.count;
        inputs[c] = convert_to_type(in, in_type);
        data[c] = element_view(inputs[c], true).data;
    }
    VariableRecord* outputs[3];
    for (int32_t c = 0; c < 3; ++c) {
        // The first argument alone decides the shape. If it is 2 by 3 and the others are plain
        // arrays of 6 elements, all three results are 2 by 3.
        if (is_array(positional[0])) {
            const ArrayDescriptor* d = positional[0]->value.array.descriptor;
            outputs[c] = new_array_temporary(out_type, d->dimension_count, d->dimensions, false);
        } else {
            const double zero = 0.0;
            outputs[c] = new_scalar_temporary(out_type, &zero);
        }
    }
    // Counts the results already handed over; the guard releases those from this index on, which
    // is none after a full run.
    int32_t moved = 0;
    ScopeGuard release_outputs([&] {
        for (int32_t c = moved; c < 3; ++c) release_temporary(outputs[c]);
    });
    void* out[3];
    for (int32_t c = 0; c < 3; ++c) out[c] = element_view(outputs[c], true).data;
    auto f = [](const void* p) { return static_cast<const float*>(p); };
    auto b = [](const void* p) { return static_cast<const uint8_t*>(p); };
    auto fo = [](void* p) { return static_cast<float*>(p); };
    auto bo = [](void* p) { return static_cast<uint8_t*>(p); };
    switch (code) {
    case 1: hls_to_rgb(f(data[0]), f(data[1]), f(data[2]), bo(out[0]), bo(out[1]), bo(out[2]), n); break;
    case 2: hsv_to_rgb(f(data[0]), f(data[1]), f(data[2]), bo(out[0]), bo(out[1]), bo(out[2]), n); break;
    case 3: rgb_to_hls(b(data[0]), b(data[1]), b(data[2]), fo(out[0]), fo(out[1]), fo(out[2]), n); break;
    default: rgb_to_hsv(b(data[0]), b(data[1]), b(data[2]), fo(out[0]), fo(out[1]), fo(out[2]), n); break;
    }
    for (; moved < 3; ++moved) copy_variable(outputs[moved], positional[3 + moved]);
    return nullptr;
}

namespace {
const BuiltinEntry procedures[] = {
    {load_colour_table, "TVLCT", 1, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {colour_space_convert_builtin, "COLOR_CONVERT", 6, 6, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

// The count is written by hand and has to grow with the procedures array.
const BuiltinTable colour_table_procedures = {procedures, 2};
