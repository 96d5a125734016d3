// Image display and read-back.
#include "graphics/core/images.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "core/runtime/system_variables.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/device_builtins.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/point_lists.h"
#include "include/builtin_api.h"
#include "numeric/arrays/byte_scaling.h"

// Moves pixel arrays between variables and the current device through its raster operation,
// described by a RasterRequest. The display builtins share image_display, which parses keywords
// into cursor_keywords, converts or scales the pixels and works out the target rectangle;
// read_image_builtin allocates an array and has the device fill it. Both store the interleave
// number in channel_stride, and image_dimensions must then replace it with real strides, counted
// in elements, before raster is called. raster_display_size and resample_raster work out a scaled
// size and produce the scaled pixels.
void image_dimensions(VariableRecord* image, RasterRequest* request, int32_t* width, int32_t* height) {
    const ArrayDescriptor* d = image->value.array.descriptor;
    const int32_t rank = d->dimension_count;
    int32_t w = d->dimensions[0], h = rank > 1 ? d->dimensions[1] : 1;
    const int32_t interleave = request->channel_stride;
    // Without interleave, the first two dimensions other than 1 are taken: 1 by 640 by 480 gives
    // 640 by 480. A dimension not found stays 1.
    if (rank >= 3 && interleave == 0) {
        int32_t found[2] = {1, 1}, k = 0;
        for (int32_t i = 0; i < rank && k < 2; ++i)
            if (d->dimensions[i] != 1) found[k++] = d->dimensions[i];
        w = found[0];
        h = found[1];
    }
    request->pixel_stride = 1;
    request->row_stride = w;
    request->channel_stride = 0;
    if (interleave != 0) {
        if (rank != 3) raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 3, variable_display_name(image));
        switch (interleave) {
        // Dimensions 3, w, h: the channels of a pixel are adjacent. For w = 640 the next pixel is
        // 3 elements on and the next row 1920.
        case 1:
            w = d->dimensions[1];
            h = d->dimensions[2];
            request->channel_stride = 1;
            request->pixel_stride = 3;
            request->row_stride = 3 * w;
            break;
        // Dimensions w, 3, h: each row holds a full line of each channel, so a 640 wide image has
        // its channels 640 apart and its rows 1920 apart.
        case 2:
            h = d->dimensions[2];
            request->channel_stride = w;
            request->row_stride = 3 * w;
            break;
        // Dimensions w, h, 3: whole planes follow each other, so the pixel stride 1 and row stride
        // w set above already hold.
        case 3:
            request->channel_stride = w * h;
            break;
        default:
            raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "interleave must be 1, 2 or 3");
        }
        // The channel dimension itself is not compared with 3; the count catches one that is too
        // small. With interleave 1, 1 by 640 by 480 has 307200 elements where 921600 are needed.
        // The 64-bit product avoids overflow.
        if (static_cast<int64_t>(w) * h * 3 > d->element_count) raise_error_var(MC_TOO_FEW_ELEMENTS, image, MSG_ERROR);
    }
    *width = w;
    *height = h;
}

namespace {

VariableRecord* image_display(int32_t argc, VariableRecord** argv, const char* keywords, bool scale) {
    DeviceDescriptor* device = require_device();
    init_coord_context(&cursor_context, &plot_state);
    // These defaults must be stored before process_arguments, which overwrites them with the
    // keywords given.
    cursor_keywords.system = COORD_DATA;
    cursor_keywords.order = image_order_setting;
    cursor_keywords.clip_given = 0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, cursor_image_table, positional, IMAGE_DISPLAY};
    const int32_t count = process_arguments(&record);
    const CursorImageKeywords k = cursor_keywords;
    apply_clip_keywords(&cursor_context, k.t3d, k.t3d_given, k.no_clip, k.clip_given, k.clip_box, k.system);
    VariableRecord* image = positional[0];
    if (!is_array(image)) raise_error_var(MC_MUST_BE_ARRAY, image, MSG_ERROR);
    arm_deferred_device_update();
    RasterRequest request{};
    request.channel = plot_state.channel;
    request.order = k.order;
    // Holds the interleave number 0 to 3 for now; image_dimensions turns it into a stride.
    request.channel_stride = k.interleave;
    if (k.words && !(device->capabilities & DEVICE_WORD_RASTER)) raise_error(MC_DEVICE_NO_WORD_RASTER, MSG_ERROR);
    request.element_type = k.words ? 2 : 1;
    VariableRecord* data = nullptr;
    if (scale) {
        if (k.words) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "16-bit images cannot be scaled");
        float top = 0.0f;
        if (k.top_given) {
            top = k.top;
        } else {
            const int32_t size = device->colour_table_size;
            // A table of 200 colours scales to 0..199, one of 256 or more to 0..255. A size of 2
            // or less also uses 255.
            top = static_cast<float>(size <= 2 ? 255 : std::min(size - 1, 255));
        }
        VariableRecord* top_value = new_scalar_temporary(TYPE_FLOAT, &top);
        ScopeGuard release_top([&] { release_temporary(top_value); });
        VariableRecord* vector[2] = {image, top_value};
        static const char scale_keywords[] = "\0TOP";
        data = byte_scale_builtin(2, vector, scale_keywords);
    } else {
        data = convert_to_type(image, k.words ? TYPE_INT16 : TYPE_BYTE);
    }
    ScopeGuard release([&] { release_if_temporary(data, image); });
    // Tells the device whether the pixels lie in a temporary or in a variable that must keep its
    // value.
    request.scratch = is_temporary(data) ? 1 : 0;
    int32_t width = 0, height = 0;
    image_dimensions(data, &request, &width, &height);
    request.display_width = device->drawing_size_x;
    request.display_height = device->drawing_size_y;
    if (k.x_size_given || k.y_size_given) {
        int32_t dw = 0, dh = 0;
        position_to_device(k.x_size, k.y_size, 0, &dw, &dh);
        request.x_size_given = k.x_size_given ? 1 : 0;
        request.y_size_given = k.y_size_given ? 1 : 0;
        // A size that converts to 0 device units leaves the whole drawing area as the display
        // size.
        if (k.x_size_given && dw != 0) request.display_width = dw;
        if (k.y_size_given && dh != 0) request.display_height = dh;
    }
    int32_t x = 0, y = 0;
    // With two arguments the second is a position number, counting image-sized cells from the top
    // left, along each row and then down.
    if (count == 2) {
        int32_t cw = request.display_width, ch = request.display_height;
        // A device that cannot scale shows the image at its own size, so the cells take that size
        // too.
        if (!(device->capabilities & DEVICE_SCALES_IMAGES)) {
            cw = request.display_width = width;
            ch = request.display_height = height;
        }
        const int32_t columns = cw > 0 ? device->full_size_x / cw : 0;
        const int32_t rows = ch > 0 ? device->full_size_y / ch : 0;
        // An image larger than the page leaves no whole cell, and x and y stay 0.
        if (columns > 0 && rows > 0) {
            // On a 640 by 512 page, 128 by 128 cells give 5 columns. Number 7 then has x = 2 * 128
            // = 256 and from_top = 2 * 128 = 256, so y = 512 - 256 = 256.
            const int32_t index = scalar_as_int32(positional[1]);
            x = (index % columns) * cw;
            // A position number far beyond the page stays beyond it
            // (without overflowing).
            const int64_t from_top = (static_cast<int64_t>(index) / columns + 1) * ch;
            y = static_cast<int32_t>(std::max<int64_t>(device->full_size_y - from_top, -(int64_t{1} << 28)));
        }
    } else if (count >= 3) {
        if (count == 4) request.channel = scalar_as_int32(positional[3]);
        position_to_device(scalar_as_double(positional[1]), scalar_as_double(positional[2]), 1, &x, &y);
    }
    // A rectangle far beyond any page would overflow the devices' arithmetic.
    constexpr int32_t reach = 1 << 28;
    // The clamped y of a huge position number is exactly -reach, which passes this strict test. An
    // origin and a size within reach add up to at most 2^29, which fits 32 bits.
    if (x < -reach || x > reach || y < -reach || y > reach || request.display_width > reach ||
        request.display_height > reach)
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "image rectangle");
    auto raster = require_operation(device->operations.raster);
    // The sixth argument gives the direction: 1 writes to the device, 0 in read_image_builtin
    // reads from it.
    raster(data->value.array.descriptor->data, x, y, width, height, 1, &request);
    return nullptr;
}

int32_t read_order = 0, read_interleave = 0, read_words = 0, read_order_given = 0;
KeywordDescriptor read_keywords[] = {
    {"ORDER", TYPE_INT32, 1, 0, &read_order_given, &read_order},
    {"TRUE", TYPE_INT32, 1, KW_CLEAR, nullptr, &read_interleave},
    {"WORDS", TYPE_INT32, 1, KW_CLEAR, nullptr, &read_words},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

// With just one size given, the other follows the image's proportions: 640 by 480 with an x size
// of 320 gives 320 by 240. With neither, the image size stands. A given size of 0 or less is
// ignored.
void raster_display_size(const RasterRequest* request, int32_t width, int32_t height, int32_t* out_width,
                         int32_t* out_height) {
    int64_t w = width, h = height;
    const bool x_given = request->x_size_given && request->display_width > 0;
    const bool y_given = request->y_size_given && request->display_height > 0;
    if (x_given) w = request->display_width;
    if (y_given) h = request->display_height;
    // The product is formed in 64 bits before the division. A very flat image keeps at least one
    // row: 1000 by 1 at width 10 would otherwise get height 0.
    if (x_given && !y_given && width > 0) h = std::max<int64_t>(1, w * height / width);
    if (y_given && !x_given && height > 0) w = std::max<int64_t>(1, h * width / height);
    *out_width = static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
    *out_height = static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX));
}

// Nearest-neighbour sampling at pixel centres, one sample per pixel. channel_stride is not used,
// so data must already point at the first sample of the wanted channel.
void resample_raster(const void* data, int32_t width, int32_t height, const RasterRequest* request,
                     int32_t out_width, int32_t out_height, std::vector<uint8_t>* out) {
    const size_t element = request->element_type == 2 ? 2 : 1;
    const int64_t pixel = request->pixel_stride > 0 ? request->pixel_stride : 1;
    const int64_t row = request->row_stride > 0 ? request->row_stride : width;
    std::vector<int64_t> column;
    bool allocated = true;
    try {
        // The zero fill is also the result when the source has no pixels.
        out->assign(static_cast<size_t>(out_width) * static_cast<size_t>(out_height) * element, 0);
        column.resize(static_cast<size_t>(out_width));
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "scaled image");
    if (width <= 0 || height <= 0) return;
    // Offsets are worked out once and reused for each row. Going from 4 to 2 columns picks 1 and
    // 3, and from 2 to 4 picks 0, 0, 1, 1. The quotient stays below width, so no clamp is needed.
    for (int32_t i = 0; i < out_width; ++i)
        column[i] = ((2 * static_cast<int64_t>(i) + 1) * width / (2 * static_cast<int64_t>(out_width))) * pixel;
    const auto* source = static_cast<const uint8_t*>(data);
    uint8_t* target = out->data();
    for (int32_t k = 0; k < out_height; ++k) {
        const int64_t r = (2 * static_cast<int64_t>(k) + 1) * height / (2 * static_cast<int64_t>(out_height));
        const uint8_t* line = source + static_cast<size_t>(r * row) * element;
        if (element == 1) {
            for (int32_t i = 0; i < out_width; ++i) *target++ = line[column[i]];
        } else {
            // Column offsets count elements, hence the * 2 on a byte pointer; memcpy copies the
            // two bytes without needing alignment.
            for (int32_t i = 0; i < out_width; ++i, target += 2) std::memcpy(target, line + column[i] * 2, 2);
        }
    }
}

VariableRecord* display_scaled_image_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return image_display(argc, argv, keywords, true);
}

VariableRecord* display_image_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return image_display(argc, argv, keywords, false);
}

VariableRecord* read_image_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    DeviceDescriptor* device = require_device();
    if (!(device->capabilities & DEVICE_READS_RASTER))
        raise_error(MC_DEVICE_NO_READ_BACK, MSG_ERROR, device->name.text ? device->name.text : "");
    RasterRequest request{};
    request.channel = plot_state.channel;
    // ORDER lacks the KW_CLEAR flag its neighbours in the table have, so its default is stored
    // here before the arguments are parsed.
    read_order = image_order_setting;
    arm_deferred_device_update();
    // Comes before the device size is used below, since the rectangle is checked against it.
    open_default_window_if_none();
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, read_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    request.order = read_order;
    if (read_words && !(device->capabilities & DEVICE_WORD_RASTER)) raise_error(MC_DEVICE_NO_WORD_RASTER, MSG_ERROR);
    request.element_type = read_words ? 2 : 1;
    int32_t values[5] = {0, 0, device->full_size_x, device->full_size_y, request.channel};
    for (int32_t i = 0; i < count && i < 5; ++i) values[i] = scalar_as_int32(positional[i]);
    // A width or height left out reaches to the far edge: on a 640 wide device an x0 of 100 leaves
    // 540.
    if (count < 3) values[2] -= values[0];
    if (count < 4) values[3] -= values[1];
    const int32_t x0 = values[0], y0 = values[1], width = values[2], height = values[3];
    request.channel = values[4];
    // The sums are formed in 64 bits, so a huge width cannot wrap round and pass.
    if (x0 < 0 || y0 < 0 || width <= 0 || height <= 0 || static_cast<int64_t>(x0) + width > device->full_size_x ||
        static_cast<int64_t>(y0) + height > device->full_size_y)
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "read rectangle outside the device");
    int32_t dims[3] = {width, height, 1};
    int32_t rank = 2;
    if (read_interleave != 0) {
        if (read_interleave < 1 || read_interleave > 3)
            raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "interleave must be 1, 2 or 3");
        rank = 3;
        if (read_interleave == 1) {
            dims[0] = 3;
            dims[1] = width;
            dims[2] = height;
        } else if (read_interleave == 2) {
            dims[1] = 3;
            dims[2] = height;
        } else {
            dims[2] = 3;
        }
    }
    request.channel_stride = read_interleave;
    VariableRecord* result = new_array_temporary(read_words ? TYPE_INT16 : TYPE_BYTE, rank, dims, true);
    ScopeGuard release([&] { release_temporary(result); });
    int32_t w = 0, h = 0;
    // Called for the strides it puts into request; w and h are not used afterwards.
    image_dimensions(result, &request, &w, &h);
    auto raster = require_operation(device->operations.raster);
    raster(result->value.array.descriptor->data, x0, y0, width, height, 0, &request);
    // Until here the guard frees the array if the function is left early; from here it belongs to
    // the caller.
    release.dismiss();
    return result;
}

namespace {
// The limit of 5 arguments matches the values array in read_image_builtin.
const BuiltinEntry functions[] = {
    {read_image_builtin, "TVRD", 0, 5, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
const BuiltinEntry procedures[] = {
    {display_scaled_image_builtin, "TVSCL", 1, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {display_image_builtin, "TV", 1, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable image_builtin_functions = {functions, 1};
// The count is written by hand and must change with the entries above.
const BuiltinTable image_builtin_procedures = {procedures, 2};
