// Colour quantisation. Colours are counted in a histogram of 5 bits per
// channel (32,768 cells); the palette comes from a median cut of the
// present cells (boxes of the colour cube split one at a time, the largest
// population first), or from a fixed colour cube with Floyd-Steinberg
// dithering. The histogram table becomes the translation from cells to
// palette indices, which can be handed out and given back to map further
// images to the same palette. Sums over cells are 64-bit: a large image's
// counts times components pass 32 bits.
#include "numeric/image/colour_quantisation.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "graphics/core/images.h"
#include "include/builtin_api.h"

namespace {

// Reduces three-channel pixels to palette indices by one of three routes. colour_quantise checks
// the options and describes the input as Pixels, then applies a translation table handed in,
// dithers to a fixed cube, or counts pixels per cell and has median_cut group the present cells
// into boxes. final_colours then turns each box into a palette colour and overwrites the counts
// with box numbers, so the cut has to be finished first. A Quantiser carries the shared table,
// cell list and boxes through these steps. Cells and boxes order their components blue, green,
// red; pixels and palettes use red, green, blue.
constexpr int32_t CELL_COUNT = 32768;

// Drops the low three bits of each 8-bit channel and packs red into bits 10 to 14, green into 5 to
// 9 and blue into 0 to 4. Inputs of 0 to 255 give 0 to 32767, a valid index into CELL_COUNT
// entries: (255, 128, 8) gives 31 << 10 | 16 << 5 | 1 = 32257.
inline int32_t cell_of(int32_t r, int32_t g, int32_t b) { return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3); }
// Component k of a cell: 0 blue, 1 green, 2 red (5 bits each).
inline int32_t component(int32_t cell, int32_t k) { return (cell >> (5 * k)) & 31; }

// The pixels: three channel starts, the step between pixels and rows.
struct Pixels {
    const uint8_t* channel[3];   // red, green, blue
    int64_t pixel_stride, row_stride;
    int32_t width, height;
    uint8_t at(int32_t c, int32_t x, int32_t y) const { return channel[c][y * row_stride + x * pixel_stride]; }
};

// A run of the cell list, both ends included, with the statistics box_stats made for it. They go
// stale as soon as first or last changes, so a split must recompute both halves.
struct QuantBox {
    int32_t first, last;    // positions in the cell list
    int64_t population;
    float error;
    int32_t minimum[3], maximum[3];
    uint8_t colour[3];      // the 5-bit mean while splitting, the 8-bit colour at the end
    uint8_t axis;
};

// The table changes meaning midway: box_stats and split_point read counts from it, so neither may
// run once final_colours has stored box numbers there.
struct Quantiser {
    uint16_t* table;        // counts, then the translation
    int32_t* cells;         // the present cells
    QuantBox* boxes;
    bool variance_rule;
    float total_error = 0;
};

// Recomputes everything but first and last from the cells in the box, each weighted by its pixel
// count. Cell order inside the box does not matter here.
void box_stats(const Quantiser& q, QuantBox& box) {
    int64_t sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    box.population = 0;
    for (int32_t k = 0; k < 3; ++k) {
        // Starting from the opposite ends of the 5-bit range lets the first cell set both limits.
        box.minimum[k] = 31;
        box.maximum[k] = 0;
    }
    for (int32_t i = box.first; i <= box.last; ++i) {
        const int32_t cell = q.cells[i];
        const int64_t count = q.table[cell];
        box.population += count;
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t c = component(cell, k);
            box.minimum[k] = std::min(box.minimum[k], c);
            box.maximum[k] = std::max(box.maximum[k], c);
            sum[k] += count * c;
            squares[k] += count * c * c;
        }
    }
    uint64_t variance[3] = {0, 0, 0};
    double error = 0;
    for (int32_t k = 0; k < 3; ++k) {
        // The sum of squared deviations from the mean, as squares - sum * sum / population. Two
        // pixels at 1 and two at 3 give 20 - 8 * 8 / 4 = 4, one for each pixel.
        const double v = box.population > 0 ? static_cast<double>(squares[k]) -
                                                   static_cast<double>(sum[k]) * static_cast<double>(sum[k]) /
                                                       static_cast<double>(box.population)
                                            : 0.0;
        // Rounding can leave v slightly below zero, and converting a negative double to an
        // unsigned type is undefined. The fraction is dropped, so a small spread can become 0.
        variance[k] = v > 0 ? static_cast<uint64_t>(v) : 0;
        error += static_cast<double>(variance[k]);
        // The mean is rounded down, so on an axis where the components differ at least one cell
        // lies above it, which is what split_point looks for.
        box.colour[k] = static_cast<uint8_t>(box.population > 0 ? sum[k] / box.population : 0);
    }
    box.error = static_cast<float>(error);
    int32_t axis = 0;
    if (q.variance_rule) {
        // Green wins a tie with blue, but red must be strictly larger. With all three at 0 the
        // axis is therefore green, even when the cells differ only in blue.
        if (variance[1] >= variance[0]) axis = 1;
        if (variance[2] > variance[axis]) axis = 2;
    } else {
        int32_t range[3];
        for (int32_t k = 0; k < 3; ++k) range[k] = box.maximum[k] - box.minimum[k];
        if (range[1] > range[0]) axis = 1;
        // Under the range rule ties go the other way: red wins on equality, so ranges 4, 4, 4
        // choose red.
        if (range[2] >= range[axis]) axis = 2;
    }
    box.axis = static_cast<uint8_t>(axis);
}

// Reorders the box's cells in place in increasing order of the split
// axis's component: each value's range is set from the counts, and a cell
// out of its range is exchanged into the next free slot of its own.
void order_cells(const Quantiser& q, const QuantBox& box) {
    // count holds cells, not pixels. next[v] is the first slot of value v not yet settled and
    // end[v] is one past its last slot.
    int32_t count[32] = {}, next[32], end[32];
    for (int32_t i = box.first; i <= box.last; ++i) ++count[component(q.cells[i], box.axis)];
    int32_t at = box.first;
    for (int32_t v = 0; v < 32; ++v) {
        next[v] = at;
        at += count[v];
        end[v] = at;
    }
    for (int32_t v = 0; v < 32; ++v)
        while (next[v] < end[v]) {
            // A swap settles one cell for good in the range of cv and brings a new one to next[v],
            // which is examined in turn, so there are fewer swaps than cells. Components 2, 0, 1
            // become 1, 0, 2 and then 0, 1, 2. Equal components may change their relative order.
            const int32_t cv = component(q.cells[next[v]], box.axis);
            if (cv == v)
                ++next[v];
            else
                std::swap(q.cells[next[v]], q.cells[next[cv]++]);
        }
}

// The first position of the second part of a box split on its axis.
int32_t split_point(const Quantiser& q, const QuantBox& box) {
    // The box must hold at least two cells and be ordered on its axis. The result lies in first +
    // 1 to last, so both parts are non-empty. The last cell is the fallback when no component
    // exceeds the mean: two single-pixel cells with blue 4 and 5 have a variance of 0.5, cut to 0,
    // so the axis is green, on which they may be equal.
    int32_t p = box.last;
    if (q.variance_rule) {
        for (int32_t i = box.first + 1; i <= box.last; ++i)
            if (component(q.cells[i], box.axis) > box.colour[box.axis]) {
                p = i;
                break;
            }
    } else {
        // Cells are taken until they hold half the pixels, and the clamp keeps one cell on each
        // side. Counts 1, 1, 1, 5 have half 4, which is reached only after the fourth cell, so p
        // is pulled back to that cell.
        const int64_t half = box.population / 2;
        int64_t sum = 0;
        int32_t i = box.first;
        while (i <= box.last && sum < half) sum += q.table[q.cells[i++]];
        p = std::min(std::max(i, box.first + 1), box.last);
    }
    return p;
}

// Splits boxes until there are as many as colours or none can split; the
// number of boxes made.
int32_t median_cut(Quantiser& q, int32_t present, int32_t colours) {
    // Slots below retired hold single-cell boxes that are finished; the active boxes follow them
    // in decreasing population. The box to split is thus the one at index retired.
    QuantBox* boxes = q.boxes;
    boxes[0].first = 0;
    boxes[0].last = present - 1;
    box_stats(q, boxes[0]);
    q.total_error = boxes[0].error;
    int32_t active = 1, retired = 0;
    // The first condition also keeps the new box's index, retired + active, below colours, the
    // size of the box array.
    while (active + retired < colours && active != 0) {
        QuantBox& front = boxes[retired];
        // A single cell cannot be split. Moving the boundary retires it in place, and its box
        // number stays as it is.
        if (front.first == front.last) {
            ++retired;
            --active;
            continue;
        }
        // The order matters: split_point needs the cells sorted and still reads the population and
        // mean of the whole box, so box_stats may run only after the new limits are set.
        order_cells(q, front);
        const int32_t p = split_point(q, front);
        const float old_error = front.error;
        QuantBox& added = boxes[retired + active];
        added.first = p;
        added.last = front.last;
        front.last = p - 1;
        box_stats(q, front);
        box_stats(q, added);
        q.total_error += front.error + added.error - old_error;
        const int32_t newest = retired + active;
        ++active;
        // The largest populations move to the front.
        for (int32_t i = retired; i < retired + active - 1; ++i) {
            // Only the shrunken front box and the new last one are out of order, so one pass
            // carrying both along is enough. Populations 5, 6, 3, 5 become 6, 5, 3, 5 and then 6,
            // 5, 5, 3. The references front and added name slots, not boxes, and must not be used
            // after these swaps.
            if (boxes[i + 1].population > boxes[i].population) std::swap(boxes[i], boxes[i + 1]);
            if (boxes[newest].population > boxes[i].population) std::swap(boxes[i], boxes[newest]);
        }
    }
    return active + retired;
}

// The 8-bit colours of the boxes and the table's translation to box
// numbers; returns the quantisation error.
double final_colours(Quantiser& q, int32_t box_count) {
    double error = 0;
    for (int32_t b = 0; b < box_count; ++b) {
        QuantBox& box = q.boxes[b];
        uint64_t n = 0, sum[3] = {0, 0, 0};
        double squares[3] = {0, 0, 0};
        for (int32_t i = box.first; i <= box.last; ++i) {
            const int32_t cell = q.cells[i];
            const uint64_t count = q.table[cell];
            n += count;
            for (int32_t k = 0; k < 3; ++k) {
                const uint64_t c = static_cast<uint64_t>(component(cell, k));
                sum[k] += count * c;
                squares[k] += static_cast<double>(count * c * c);
            }
        }
        for (int32_t k = 0; k < 3; ++k) {
            // Eight times the mean, rounded to nearest, brings 5 bits back to 8. One pixel at 4
            // and two at 5 give (1 + 8 * 14) / 3 = 37. The largest result is 248, so pure white
            // comes back slightly darker.
            box.colour[k] = static_cast<uint8_t>(n > 0 ? (n / 2 + 8 * sum[k]) / n : 0);
            // The error is measured in squared 5-bit steps summed over pixels, without the
            // truncation box_stats applies.
            if (n > 0) error += squares[k] - static_cast<double>(sum[k]) * static_cast<double>(sum[k]) / static_cast<double>(n);
        }
        // Each cell belongs to one box, so overwriting its count here cannot disturb the sums of
        // boxes still to come. At most 256 boxes exist, so b fits in a byte as well.
        for (int32_t i = box.first; i <= box.last; ++i) q.table[q.cells[i]] = static_cast<uint16_t>(b);
    }
    return error;
}

inline uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Maps the pixels to the palette with error diffusion: 3/8 of a pixel's
// error to the right, 3/8 below and 1/4 below-right. The table caches the
// nearest palette colour of each cell looked up, as its index + 1.
void dither_to_palette(const Pixels& px, uint8_t* out, uint16_t* table, const uint8_t (*palette)[3], int32_t colours) {
    // The table still holds box numbers, and 0 has to mean a cell not looked up yet.
    std::memset(table, 0, sizeof(uint16_t) * CELL_COUNT);
    for (int32_t i = 0; i < colours; ++i)
        table[cell_of(palette[i][0], palette[i][1], palette[i][2])] = static_cast<uint16_t>(i + 1);
    // Each channel has one slot more than the width because the last pixel also writes to x + 1.
    std::vector<int32_t> rows(3 * (static_cast<size_t>(px.width) + 1), 0);
    int32_t* error_row[3] = {rows.data(), rows.data() + px.width + 1, rows.data() + 2 * (px.width + 1)};
    for (int32_t y = 0; y < px.height; ++y) {
        int32_t carry[3] = {0, 0, 0};
        for (int32_t x = 0; x < px.width; ++x) {
            int32_t adjusted[3];
            // The slot at x holds what the row above left for this pixel plus the share just added
            // by its left neighbour. Clamping keeps the value valid for cell_of.
            for (int32_t k = 0; k < 3; ++k) adjusted[k] = clamp_byte(px.at(k, x, y) + error_row[k][x]);
            uint16_t& entry = table[cell_of(adjusted[0], adjusted[1], adjusted[2])];
            if (entry == 0) {
                // Larger than any possible distance, 3 * 255 * 255 = 195075, so the first palette
                // colour is accepted at once. Later equal distances do not replace it.
                int64_t best = (int64_t{1} << 30) + 1;
                int32_t chosen = 0;
                for (int32_t i = 0; i < colours; ++i) {
                    int64_t d = 0;
                    for (int32_t k = 0; k < 3; ++k) {
                        const int64_t e = adjusted[k] - palette[i][k];
                        d += e * e;
                    }
                    if (d < best) {
                        best = d;
                        chosen = i;
                    }
                }
                // The search uses the first colour met in a cell, and later colours of that cell
                // reuse its answer even where another palette entry is a little closer.
                entry = static_cast<uint16_t>(chosen + 1);
            }
            const int32_t index = entry - 1;
            *out++ = static_cast<uint8_t>(index);
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t e = adjusted[k] - palette[index][k];
                // Integer division drops the remainder towards zero: an error of 16 is passed on
                // whole as 6, 6 and 4, while -9 gives -3, -3 and -2.
                const int32_t t = 3 * e / 8, quarter = e / 4;
                error_row[k][x + 1] += t;
                // The slot's old value has been used, so it can now hold the next row's input: the
                // left pixel's quarter and this pixel's 3/8. The quarter of the last pixel in a
                // row is dropped.
                error_row[k][x] = carry[k] + t;
                carry[k] = quarter;
            }
        }
    }
}

// The fixed colour cube of side n (red varying slowest), always dithered
// by Floyd-Steinberg diffusion in sixteenths.
void colour_cube_map(const Pixels& px, uint8_t* out, int32_t n, uint8_t (*palette)[3]) {
    // n must be 2 to 6: one level would divide by zero, and this array ends at six. For n = 6 the
    // levels are 0, 51, 102, 153, 204, 255.
    int32_t level[6];
    for (int32_t i = 0; i < n; ++i) level[i] = 255 * i / (n - 1);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t g = 0; g < n; ++g)
            for (int32_t b = 0; b < n; ++b) {
                uint8_t* c = palette[r * n * n + g * n + b];
                c[0] = static_cast<uint8_t>(level[r]);
                c[1] = static_cast<uint8_t>(level[g]);
                c[2] = static_cast<uint8_t>(level[b]);
            }
    int32_t index_of[256], error_of[256];
    for (int32_t v = 0; v < 256; ++v) {
        // Rounds to the nearest level. For n = 6, 25 goes to level 0 with error 25, and 26 to
        // level 1 with error -25.
        index_of[v] = (v * (n - 1) + 127) / 255;
        error_of[v] = v - level[index_of[v]];
    }
    // Must match the order in which the palette was filled, as the index is a weighted sum of the
    // three levels.
    const int32_t weight[3] = {n * n, n, 1};
    // Slots are shifted by one so that the below-left share of pixel 0 has a place; the right
    // share of the last pixel needs the other extra slot.
    std::vector<int32_t> rows(3 * (static_cast<size_t>(px.width) + 2), 0);
    int32_t* error_row[3] = {rows.data(), rows.data() + px.width + 2, rows.data() + 2 * (px.width + 2)};
    for (int32_t y = 0; y < px.height; ++y) {
        int32_t carry[3] = {0, 0, 0};
        for (int32_t x = 0; x < px.width; ++x) {
            int32_t value[3], index = 0;
            for (int32_t k = 0; k < 3; ++k) {
                // Shares are stored as whole multiples of the error and divided by 16 once, here,
                // so small errors add up before rounding.
                value[k] = clamp_byte(px.at(k, x, y) + error_row[k][x + 1] / 16);
                index += weight[k] * index_of[value[k]];
            }
            *out++ = static_cast<uint8_t>(index);
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t e = error_of[value[k]];
                error_row[k][x] += 3 * e;
                // Slot x + 1 was just read for this pixel, so it is replaced with the next row's
                // value: 1/16 of the left pixel's error from carry and 5/16 of this one's. The
                // 3/16 and 7/16 are added to slots already in use.
                error_row[k][x + 1] = carry[k] + 5 * e;
                error_row[k][x + 2] += 7 * e;
                carry[k] = e;
            }
        }
    }
}

int32_t colors_given = 0, colors_value = 0;
int32_t cube_given = 0, cube_value = 0;
int32_t dither_flag = 0, map_all_flag = 0;
int32_t error_given = 0, get_translation_given = 0, translation_given = 0;
VariableRecord *error_output = nullptr, *translation_output = nullptr, *translation_input = nullptr;
int32_t variance_given = 0, variance_value = 0;

KeywordDescriptor quantise_keywords[] = {
    {"COLORS", TYPE_INT32, 1, KW_CLEAR, &colors_given, &colors_value},
    {"CUBE", TYPE_INT32, 1, KW_CLEAR, &cube_given, &cube_value},
    {"DITHER", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &dither_flag},
    {"ERROR", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &error_given, &error_output},
    {"GET_TRANSLATION", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &get_translation_given, &translation_output},
    {"MAP_ALL", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &map_all_flag},
    {"TRANSLATION", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &translation_given, &translation_input},
    {"VARIANCE", TYPE_INT32, 1, KW_CLEAR, &variance_given, &variance_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The argument as bytes (held when converted).
VariableRecord* bytes_of(VariableRecord* value, TemporaryGuard& temps) {
    require_array(value);
    return temps.convert(value, TYPE_BYTE);
}

// The vectors get the requested length even when fewer colours were found; the first found
// elements are the palette.
void store_palette(VariableRecord* const* outputs, const uint8_t (*palette)[3], int32_t found, int32_t requested) {
    for (int32_t k = 0; k < 3; ++k) {
        VariableRecord* v = new_array_temporary(TYPE_BYTE, 1, &requested, true);
        uint8_t* data = static_cast<uint8_t*>(element_data_of(v));
        for (int32_t i = 0; i < found; ++i) data[i] = palette[i][k];
        copy_variable(v, outputs[k]);
    }
}

}  // namespace

VariableRecord* colour_quantise(int32_t argc, VariableRecord** argv, const char* keywords) {
    // The two switches have no given flag to test, so they must be reset or a value from an
    // earlier call could remain.
    dither_flag = map_all_flag = 0;
    VariableRecord* p[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, quantise_keywords, p, 1};
    const int32_t count = process_arguments(&record);
    if (count != 5 && count != 6) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    const bool dither = dither_flag != 0, map_all = map_all_flag != 0;
    const bool variance_rule = variance_given ? variance_value != 0 : true;
    VariableRecord* translation_in = translation_given ? translation_input : nullptr;
    VariableRecord* translation_out = get_translation_given ? translation_output : nullptr;
    VariableRecord* error_out = error_given ? error_output : nullptr;
    int32_t colours = 256;
    // The device's colour count is just the default; CUBE or COLORS replaces it, and CUBE wins
    // when both are given.
    if (current_device != nullptr) colours = std::clamp(current_device->colour_count, 2, 256);
    if (cube_given) {
        if (translation_in != nullptr || translation_out != nullptr || map_all)
            raise_error(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
        // Six is the largest side whose cube, 216 colours, fits in byte indices.
        if (cube_value < 2 || cube_value > 6) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "CUBE");
        colours = cube_value * cube_value * cube_value;
    } else if (colors_given) {
        colours = colors_value;
    }
    if (colours < 2 || colours > 256) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "COLORS");
    TemporaryGuard temps;
    const uint16_t* given_table = nullptr;
    if (translation_in != nullptr) {
        require_array(translation_in);
        // With exactly CELL_COUNT elements, any value of cell_of is a valid index into this table.
        if (translation_in->type != TYPE_INT16 || element_count_of(translation_in) != CELL_COUNT)
            raise_error(MC_MUST_BE_KIND, MSG_ERROR, "must be", "an INT array of 32768 elements",
                        variable_display_name(translation_in));
        given_table = static_cast<const uint16_t*>(element_data_of(translation_in));
    }

    // The pixels, and a result of their layout.
    Pixels px{};
    VariableRecord* result = nullptr;
    VariableRecord* const* palette_outputs = p + (count == 5 ? 2 : 3);
    if (count == 5) {
        VariableRecord* image = bytes_of(p[0], temps);
        const int32_t interleave = scalar_as_int32(p[1]);
        if (interleave < 1 || interleave > array_of(image)->dimension_count)
            raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "interleave");
        RasterRequest layout{};
        // The interleave goes in through channel_stride, and the strides are read back from layout
        // after the call.
        layout.channel_stride = interleave;
        image_dimensions(image, &layout, &px.width, &px.height);
        const uint8_t* data = static_cast<const uint8_t*>(element_data_of(image));
        for (int32_t k = 0; k < 3; ++k) px.channel[k] = data + static_cast<int64_t>(k) * layout.channel_stride;
        px.pixel_stride = layout.pixel_stride;
        px.row_stride = layout.row_stride;
        const int32_t dims[2] = {px.width, px.height};
        result = temps.hold(new_array_temporary(TYPE_BYTE, 2, dims, false));
    } else {
        VariableRecord* channels[3];
        int32_t shortest = 0;
        for (int32_t k = 0; k < 3; ++k) {
            channels[k] = bytes_of(p[k], temps);
            // On a tie the later channel is chosen. Its length bounds the pixel count, so no
            // channel is read past its end, and its shape becomes the result's.
            if (element_count_of(channels[k]) <= element_count_of(channels[shortest])) shortest = k;
        }
        for (int32_t k = 0; k < 3; ++k) px.channel[k] = static_cast<const uint8_t*>(element_data_of(channels[k]));
        px.width = element_count_of(channels[shortest]);
        // Separate channels are treated as one long row, whatever their shape, so dithering passes
        // error only to the following element.
        px.height = 1;
        px.pixel_stride = 1;
        px.row_stride = px.width;
        const ArrayDescriptor* shape = array_of(channels[shortest]);
        result = temps.hold(new_array_temporary(TYPE_BYTE, shape->dimension_count, shape->dimensions, false));
    }
    uint8_t* out = static_cast<uint8_t*>(element_data_of(result));
    const float zero = 0;

    // This route returns before any palette is stored, so the palette arguments are left
    // unassigned.
    if (given_table != nullptr) {
        for (int32_t y = 0; y < px.height; ++y)
            for (int32_t x = 0; x < px.width; ++x)
                *out++ = static_cast<uint8_t>(given_table[cell_of(px.at(0, x, y), px.at(1, x, y), px.at(2, x, y))]);
        if (error_out != nullptr) set_scalar(error_out, TYPE_FLOAT, &zero);
        return temps.keep(result);
    }
    auto* palette = static_cast<uint8_t(*)[3]>(temps.scratch(3 * 256, 1));
    std::memset(palette, 0, 3 * 256);
    if (cube_given) {
        colour_cube_map(px, out, cube_value, palette);
        store_palette(palette_outputs, palette, colours, colours);
        if (error_out != nullptr) set_scalar(error_out, TYPE_FLOAT, &zero);
        return temps.keep(result);
    }

    // The histogram of the 5-bit cells, the list of present cells, the median cut.
    const int32_t cells = CELL_COUNT;
    VariableRecord* table_variable = temps.hold(new_array_temporary(TYPE_INT16, 1, &cells, true));
    auto* table = static_cast<uint16_t*>(element_data_of(table_variable));
    int32_t present = 0;
    // Starting each cell at 1 makes all of them present, so the finished table also covers colours
    // this image lacks. The extra count weighs slightly on the cut: a cell with three pixels
    // counts 4.
    if (map_all) {
        std::fill(table, table + CELL_COUNT, uint16_t{1});
        present = CELL_COUNT;
    }
    for (int32_t y = 0; y < px.height; ++y)
        for (int32_t x = 0; x < px.width; ++x) {
            uint16_t& entry = table[cell_of(px.at(0, x, y), px.at(1, x, y), px.at(2, x, y))];
            if (entry == 0) ++present;
            // The count stops at its limit. Wrapping to 0 would drop a used cell from the list and
            // count it again in present.
            if (entry != 65535) ++entry;
        }
    Quantiser q{table, static_cast<int32_t*>(temps.scratch(std::max(present, 1), sizeof(int32_t))),
                static_cast<QuantBox*>(temps.scratch(colours, sizeof(QuantBox))), variance_rule};
    int32_t box_count = 0;
    double error = 0;
    if (present > 0) {
        int32_t at = 0;
        for (int32_t c = 0; c < CELL_COUNT; ++c)
            if (table[c] != 0) q.cells[at++] = c;
        // There can be no more boxes than cells, so an image with few colours gets a shorter
        // palette.
        box_count = median_cut(q, present, std::min(colours, present));
        error = final_colours(q, box_count);
    }
    for (int32_t b = 0; b < box_count; ++b)
        for (int32_t k = 0; k < 3; ++k) palette[b][k] = q.boxes[b].colour[2 - k];   // colour holds blue, green, red
    if (dither && box_count > 0) {
        dither_to_palette(px, out, table, palette, box_count);
    } else {
        for (int32_t y = 0; y < px.height; ++y)
            for (int32_t x = 0; x < px.width; ++x)
                *out++ = static_cast<uint8_t>(table[cell_of(px.at(0, x, y), px.at(1, x, y), px.at(2, x, y))]);
    }
    store_palette(palette_outputs, palette, box_count, colours);
    if (error_out != nullptr) {
        const float e = static_cast<float>(error);
        set_scalar(error_out, TYPE_FLOAT, &e);
    }
    // The table is taken out of the guard before it is handed to the keyword's variable.
    if (translation_out != nullptr) copy_variable(temps.keep(table_variable), translation_out);
    return temps.keep(result);
}

namespace {
const BuiltinEntry colour_quantisation_entries[] = {
    {colour_quantise, "COLOR_QUAN", 5, 6, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable colour_quantisation_builtin_functions = {
    colour_quantisation_entries,
    static_cast<int32_t>(std::size(colour_quantisation_entries)),
};
