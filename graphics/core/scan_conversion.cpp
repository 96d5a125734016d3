// Polygon scan conversion: an edge list sorted by start row, x and slope,
// an active list kept in x order by local moves after each row.
#include "graphics/core/scan_conversion.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "include/builtin_api.h"

namespace {

// Turns an integer polygon into horizontal spans and builds POLYFILLV on them. Non-horizontal
// sides become edges holding their current x; each row takes in the edges that start there, pairs
// the active ones from left to right, hands the spans to a callback and then steps the edges on.
// POLYFILLV runs the same conversion twice, first to count the output and then to write it, so
// both callbacks must clip alike.
struct ScanEdge {
    int32_t end_row;
    int32_t start_row;
    float slope;
    float x;
};

// Same order as active_before within a start row; the merge into the active list depends on that
// agreement.
bool edge_before(const ScanEdge* a, const ScanEdge* b) {
    if (a->start_row != b->start_row) return a->start_row < b->start_row;
    if (a->x != b->x) return a->x < b->x;
    return a->slope < b->slope;
}

bool active_before(const ScanEdge* a, const ScanEdge* b) {
    if (a->x != b->x) return a->x < b->x;
    return a->slope < b->slope;
}

}  // namespace

// Fills by the even-odd rule: where a polygon overlaps itself, doubly covered parts stay empty.
// The span callback gets both end pixels inclusive, rows in ascending order, and no clipping is
// done here.
void scan_convert_polygon(const int32_t* x, const int32_t* y, int32_t n, int32_t step, SpanFunction span,
                          void* user) {
    if (n < 3) raise_error(MC_TOO_FEW_POINTS, MSG_ERROR);
    if (step <= 0) step = 1;
    int32_t ymin = y[0], ymax = y[0];
    for (int32_t i = 1; i < n; ++i) {
        ymin = std::min(ymin, y[i]);
        ymax = std::max(ymax, y[i]);
    }
    // Small polygons keep their edges on the stack.
    ScanEdge local_edges[15];
    ScanEdge* local_order[15];
    std::vector<ScanEdge> heap_edges;
    std::vector<ScanEdge*> heap_order;
    ScanEdge* edges = local_edges;
    ScanEdge** order = local_order;
    if (n >= 16) {
        // Sized once before use, since order keeps pointers into the edge array and a later
        // reallocation would leave them dangling.
        heap_edges.resize(static_cast<size_t>(n));
        heap_order.resize(static_cast<size_t>(n));
        edges = heap_edges.data();
        order = heap_order.data();
    }
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = i + 1 == n ? 0 : i + 1;
        // A horizontal side crosses no row of sample points; its neighbours bound the spans.
        if (y[j] == y[i]) continue;
        const int32_t lo = y[i] < y[j] ? i : j, hi = lo == i ? j : i;
        ScanEdge& e = edges[count];
        e.start_row = static_cast<int32_t>(static_cast<int64_t>(y[lo]) - ymin);
        e.end_row = static_cast<int32_t>(static_cast<int64_t>(y[hi]) - ymin);
        e.slope = static_cast<float>((static_cast<double>(x[j]) - x[i]) / (static_cast<double>(y[j]) - y[i]));
        // The x where the edge meets the sample height of its first row, shifted by half a pixel
        // so that whole numbers stand for pixel centres. An edge from (4,0) to (0,4) has slope -1
        // and starts at 4 - 0.5 - 0.5 = 3.
        e.x = static_cast<float>(x[lo]) + k_pixel_centre * e.slope - k_pixel_centre;
        order[count] = &e;
        ++count;
    }
    if (count < 2) return;
    std::stable_sort(order, order + count, edge_before);
    std::vector<ScanEdge*> active;
    active.reserve(static_cast<size_t>(count));
    int32_t next = 0;
    const int64_t rows = static_cast<int64_t>(ymax) - ymin;
    for (int64_t r = 0; r < rows; ++r) {
        const int32_t yy = static_cast<int32_t>(ymin + r);
        size_t from = 0;
        while (next < count && order[next]->start_row == r) {
            ScanEdge* e = order[next++];
            while (from < active.size() && !active_before(e, active[from])) ++from;
            // The search position is not reset between edges of one row: they arrive sorted, so
            // the next one belongs at or after this place.
            active.insert(active.begin() + static_cast<std::ptrdiff_t>(from), e);
            ++from;
        }
        if (step == 1 || yy % step == 0) {
            for (size_t k = 0; k + 1 < active.size(); k += 2) {
                // Pixels whose centres lie between the two edges. For a square from x 0 to 4 the
                // edges stand at -0.5 and 3.5, giving pixels 0 .. 3.
                const double lx = std::ceil(static_cast<double>(active[k]->x));
                const double rx = std::trunc(static_cast<double>(active[k + 1]->x));
                if (rx >= lx) span(static_cast<int32_t>(lx), static_cast<int32_t>(rx), yy, user);
            }
        }
        size_t kept = 0;
        for (size_t k = 0; k < active.size(); ++k) {
            ScanEdge* e = active[k];
            // An edge covers start_row .. end_row - 1, so where one side ends and the next begins
            // at a vertex, the two are not active in the same row.
            if (e->end_row == r + 1) continue;
            e->x += e->slope;
            size_t place = kept;
            // Insertion step that restores x order when edges have crossed; it compacts the list
            // in the same pass.
            while (place > 0 && active[place - 1]->x > e->x) {
                active[place] = active[place - 1];
                --place;
            }
            active[place] = e;
            ++kept;
        }
        active.resize(kept);
    }
}

namespace {

struct PixelCountRecord {
    int64_t count;
    int32_t columns;
    int32_t rows;
    int32_t* cursor;
    int32_t run_length;
};

// Trims a span to the image, and returns false when nothing of it is left.
bool clip_span(int32_t* left, int32_t* right, int32_t y, const PixelCountRecord* r) {
    if (y < 0 || y >= r->rows) return false;
    if (*left < 0) *left = 0;
    if (*right > r->columns - 1) *right = r->columns - 1;
    return *right >= *left;
}

void count_pixel_span(int32_t left, int32_t right, int32_t y, void* user) {
    auto* r = static_cast<PixelCountRecord*>(user);
    if (!clip_span(&left, &right, y, r)) return;
    // A run takes two output values, its length and its first subscript, whatever its width.
    r->count += r->run_length ? 2 : static_cast<int64_t>(right) - left + 1;
}

void emit_pixel_span(int32_t left, int32_t right, int32_t y, void* user) {
    auto* r = static_cast<PixelCountRecord*>(user);
    if (!clip_span(&left, &right, y, r)) return;
    // Cannot overflow: y is below rows, and the builtin has checked that columns * rows fits 32
    // bits.
    const int32_t base = y * r->columns;
    if (r->run_length) {
        *r->cursor++ = right - left + 1;
        *r->cursor++ = left + base;
        return;
    }
    for (int32_t x = left; x <= right; ++x) *r->cursor++ = base + x;
}

}  // namespace

// For the triangle (0,0), (4,0), (0,4) in 10 columns and at least 4 rows the result is
// 0,1,2,3,10,11,12,20,21,30; with run_length set it is the pairs 4,0, 3,10, 2,20, 1,30.
VariableRecord* polygon_pixels_builtin(int32_t argc, VariableRecord** argv, const char*) {
    VariableRecord* xv = argv[0];
    VariableRecord* yv = argv[1];
    if (!is_array(xv)) raise_error_var(MC_MUST_BE_ARRAY, xv, MSG_ERROR);
    if (!is_array(yv)) raise_error_var(MC_MUST_BE_ARRAY, yv, MSG_ERROR);
    VariableRecord* xi = convert_to_type(xv, TYPE_INT32);
    ScopeGuard release_x([&] { release_if_temporary(xi, xv); });
    VariableRecord* yi = convert_to_type(yv, TYPE_INT32);
    ScopeGuard release_y([&] { release_if_temporary(yi, yv); });
    PixelCountRecord record{0, scalar_as_int32(argv[2]), scalar_as_int32(argv[3]), nullptr, 0};
    if (record.columns <= 0 || record.rows <= 0) raise_error(MC_DIMENSION_BELOW_ONE, MSG_ERROR);
    // Every pixel's subscript must be a 32-bit integer.
    if (int64_t{record.columns} * record.rows > INT32_MAX) raise_error(MC_COUNT_OVERFLOW, MSG_ERROR);
    const int32_t n = xi->value.array.descriptor->element_count;
    if (yi->value.array.descriptor->element_count != n) raise_error(MC_COORDINATE_COUNTS_DIFFER, MSG_ERROR);
    if (n < 2) raise_error(MC_TOO_FEW_POINTS, MSG_ERROR);
    record.run_length = argc > 4 && is_true(argv[4]) ? 1 : 0;
    const auto* x = static_cast<const int32_t*>(xi->value.array.descriptor->data);
    const auto* y = static_cast<const int32_t*>(yi->value.array.descriptor->data);
    scan_convert_polygon(x, y, n, 1, count_pixel_span, &record);
    // A polygon wholly off the image, or without area, yields the scalar -1 instead of an empty
    // array.
    if (record.count == 0) {
        raise_message(MC_NO_PIXELS, MSG_QUIET_OK | MSG_INFO);
        return new_int32_temporary(-1);
    }
    if (record.count > INT32_MAX) raise_error(MC_TEXT_ONLY, MSG_ERROR, "Too many pixels in the polygon.");
    const int32_t total = static_cast<int32_t>(record.count);
    VariableRecord* result = new_array_temporary(TYPE_INT32, 1, &total, false);
    record.cursor = static_cast<int32_t*>(result->value.array.descriptor->data);
    // Same vertices, step and clipping as the counting pass, so the cursor advances by exactly
    // total elements.
    scan_convert_polygon(x, y, n, 1, emit_pixel_span, &record);
    return result;
}

namespace {
const BuiltinEntry functions[] = {
    {polygon_pixels_builtin, "POLYFILLV", 4, 5, 0, 0},
};
}  // namespace

const BuiltinTable scan_conversion_functions = {functions, 1};
