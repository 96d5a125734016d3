// Quadratic Shepard interpolation in three dimensions and GRID3.
#include "numeric/geometry/shepard.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "core/session/signals.h"
#include "include/builtin_api.h"
#include "numeric/geometry/sphere_interpolation.h"

namespace {

// A long fit or grid answers the interrupt key: the call is abandoned.
void stop_if_interrupted() {
    if (poll_interrupt(0)) raise_message(MC_INTERRUPTED, MSG_ERROR | MSG_NO_PRINT);
}

constexpr int32_t MOST_FIT_NODES = 40;
constexpr float EQUAL_DISTANCE = 1e-5f;     // relative tolerance of equal squared distances
constexpr float RADIUS_FACTOR = 1.21f;      // squared radius beyond the last node when none follows
constexpr float STABILISING_VALUE = 1.0f;

// Maps a coordinate to its cell number, 1 to c, along one axis. A point below the origin, or a
// NaN, fails the negated test and goes to cell 1; the top coordinate goes to cell c. With origin
// 0, size 0.5 and c = 4, p = 0.75 gives t = 1 and cell 2, while p = 2 gives t = 4 and is held to
// cell 4.
inline int32_t cell_of(float p, float origin, float size, int32_t c) {
    const double t = std::floor((static_cast<double>(p) - origin) / size);
    if (!(t >= 0)) return 1;
    if (t >= c - 1) return c;
    return static_cast<int32_t>(t) + 1;
}

// Turns 1-based cell numbers into a 0-based offset into heads, the first axis varying fastest.
// With c = 4, cell (2, 1, 3) is at 1 + 0 + 32 = 33.
inline int64_t cell_index(const ShepardCells& cells, int32_t i, int32_t j, int32_t k) {
    const int64_t c = cells.c;
    return (i - 1) + c * (j - 1) + c * c * (k - 1);
}

struct Neighbour {
    float d2;
    int32_t node;
};

// The count nearest nodes to p, node `skip` excluded, in order of distance
// (ties in node order): shells of cells one layer wider at a time until the
// shells cover the sphere through the count-th nearest node.
void nearest_nodes(const float* p, int32_t skip, int32_t count, const float* x, const float* y, const float* z,
                   const ShepardCells& cells, std::vector<Neighbour>& out) {
    out.clear();
    const int32_t c = cells.c;
    int32_t home[3];
    // A point outside the grid starts from the border cell nearest to it, because cell_of clamps.
    for (int32_t a = 0; a < 3; ++a) home[a] = cell_of(p[a], cells.origin[a], cells.size[a], c);
    for (int32_t layer = 0;; ++layer) {
        for (int32_t k = std::max(1, home[2] - layer); k <= std::min(c, home[2] + layer); ++k)
            for (int32_t j = std::max(1, home[1] - layer); j <= std::min(c, home[1] + layer); ++j)
                for (int32_t i = std::max(1, home[0] - layer); i <= std::min(c, home[0] + layer); ++i) {
                    // The triple loop runs over the whole cube, but just its outer layer is read:
                    // the inner cells were taken by earlier layers, and reading them again would
                    // list their nodes twice.
                    const int32_t ring = std::max({std::abs(i - home[0]), std::abs(j - home[1]), std::abs(k - home[2])});
                    if (ring != layer) continue;
                    // Node numbers are 1-based so that 0 can mark an empty cell.
                    int32_t node = cells.heads[cell_index(cells, i, j, k)];
                    while (node != 0) {
                        if (node != skip) {
                            const float dx = x[node - 1] - p[0], dy = y[node - 1] - p[1], dz = z[node - 1] - p[2];
                            out.push_back({dx * dx + dy * dy + dz * dz, node});
                        }
                        const int32_t next = cells.chain[node - 1];
                        // The last node of a cell links to itself, so a link equal to the node
                        // ends the walk; without this test the loop would never finish.
                        if (next == node) break;
                        node = next;
                    }
                }
        // No cell is more than c - 1 layers from home, so by layer c the whole grid has been read.
        // This ends the search even when there are fewer than count nodes to find.
        bool covered = layer >= c;
        if (!covered && static_cast<int32_t>(out.size()) >= count) {
            // A partial ordering is enough to find the count-th smallest distance. It shuffles the
            // list, which does no harm since later layers just append and the final sort comes
            // after the loop.
            std::nth_element(out.begin(), out.begin() + (count - 1), out.end(),
                             [](const Neighbour& a, const Neighbour& b) { return a.d2 < b.d2; });
            const double r = std::sqrt(static_cast<double>(out[count - 1].d2));
            covered = true;
            for (int32_t a = 0; a < 3 && covered; ++a) {
                // The box around the sphere has to lie inside the layers already read, or an
                // unread cell could hold a nearer node. Clamping in cell_of makes a side beyond
                // the grid count as the border cell, so the search does not wait for cells that do
                // not exist.
                const int32_t lo = cell_of(static_cast<float>(p[a] - r), cells.origin[a], cells.size[a], c);
                const int32_t hi = cell_of(static_cast<float>(p[a] + r), cells.origin[a], cells.size[a], c);
                if (lo < home[a] - layer || hi > home[a] + layer) covered = false;
            }
        }
        if (covered) break;
    }
    // The nearest count in order of distance (ties by node number): only
    // those are sorted.
    const auto nearer = [](const Neighbour& a, const Neighbour& b) {
        // Breaking ties by node number makes the chosen set and its order independent of the order
        // in which the cells were read.
        return a.d2 != b.d2 ? a.d2 < b.d2 : a.node < b.node;
    };
    if (static_cast<int32_t>(out.size()) > count) {
        std::nth_element(out.begin(), out.begin() + count, out.end(), nearer);
        out.resize(static_cast<size_t>(count));
    }
    std::sort(out.begin(), out.end(), nearer);
}

// The end of the set of the first `wanted` neighbours with the ties that follow.
int32_t with_ties(const std::vector<Neighbour>& near, int32_t wanted, int32_t limit) {
    // Needs a non-empty list and wanted of at least 1, since near[end - 1] is read. Each candidate
    // is compared with the neighbour just before it. If the last wanted squared distance is 4 and
    // the next is 4.00002, the gap of 0.00002 is within 0.00004 and the set grows by one.
    int32_t end = std::min(wanted, static_cast<int32_t>(near.size()));
    while (end < limit && end < static_cast<int32_t>(near.size()) &&
           near[end].d2 - near[end - 1].d2 <= EQUAL_DISTANCE * near[end - 1].d2)
        ++end;
    return end;
}

// The squared distance that follows the first `used` neighbours.
float following_d2(const std::vector<Neighbour>& near, int32_t used, int32_t limit) {
    // The radius is taken from the first neighbour left out, so that the members of the set lie
    // inside it and keep a positive weight. When the set has reached the limit or the end of the
    // list, the last squared distance is enlarged instead: 4 becomes 4.84, a radius of 2.2 in
    // place of 2.
    if (used < limit && used < static_cast<int32_t>(near.size())) return near[used].d2;
    return RADIUS_FACTOR * near[used - 1].d2;
}

}  // namespace

void shepard_cell_grid(int32_t n, const float* x, const float* y, const float* z, ShepardCells& cells,
                       int32_t* status) {
    const int32_t c = cells.c;
    if (n < 2 || c < 1) {
        *status = 1;
        return;
    }
    const float* v[3] = {x, y, z};
    for (int32_t a = 0; a < 3; ++a) {
        float lo = v[a][0], hi = v[a][0];
        for (int32_t i = 1; i < n; ++i) {
            lo = std::min(lo, v[a][i]);
            hi = std::max(hi, v[a][i]);
        }
        cells.origin[a] = lo;
        cells.size[a] = (hi - lo) / static_cast<float>(c);
        // An axis on which all nodes share one coordinate has cell size 0 and cannot be divided
        // into cells. The negated comparison also turns away a NaN size.
        if (!(cells.size[a] > 0) || !std::isfinite(cells.size[a])) {
            *status = 2;
            return;
        }
    }
    const int64_t count = static_cast<int64_t>(c) * c * c;
    std::fill(cells.heads, cells.heads + count, 0);
    // Nodes are put at the front of their chain from the last to the first, so each chain runs in
    // ascending node order. The first node to enter an empty cell links to itself and so becomes
    // the end marker that the chain walks look for.
    for (int32_t node = n; node >= 1; --node) {
        const int64_t at = cell_index(cells, cell_of(x[node - 1], cells.origin[0], cells.size[0], c),
                                      cell_of(y[node - 1], cells.origin[1], cells.size[1], c),
                                      cell_of(z[node - 1], cells.origin[2], cells.size[2], c));
        cells.chain[node - 1] = cells.heads[at] != 0 ? cells.heads[at] : node;
        cells.heads[at] = node;
    }
    *status = 0;
}

void shepard_fit(int32_t n, const float* x, const float* y, const float* z, const float* f, int32_t q, int32_t w,
                 ShepardCells& cells, float* largest_radius, float* radii_squared, float* coefficients,
                 float condition_tolerance, int32_t* status) {
    // A node is not its own neighbour, so at most n - 1 are available.
    const int32_t limit = std::min(n - 1, MOST_FIT_NODES);
    // The quadratic around a node has nine unknown coefficients, hence at least nine neighbours
    // for the fit.
    if (q < 9 || w < 1 || cells.c < 1 || std::max(q, w) > limit) {
        *status = 1;
        return;
    }
    int32_t grid_status = 0;
    shepard_cell_grid(n, x, y, z, cells, &grid_status);
    if (grid_status != 0) {
        *status = 3;
        return;
    }
    std::vector<Neighbour> near;
    float largest = 0;
    for (int32_t k = 1; k <= n; ++k) {
        // Polls once every 256 nodes, which keeps the cost of polling small.
        if ((k & 255) == 0) stop_if_interrupted();
        const float pk[3] = {x[k - 1], y[k - 1], z[k - 1]};
        nearest_nodes(pk, k, std::min(n - 1, limit + 1), x, y, z, cells, near);
        // The list is sorted, so a node at the same place would come first. Its distance of 0
        // would leave the weight 1 / d undefined.
        if (near.empty() || near[0].d2 == 0) {
            *status = 2;
            return;
        }
        // Two neighbour sets are kept apart: this one fixes how far the node reaches during
        // evaluation, the one of q neighbours below fixes its quadratic.
        const int32_t weight_set = with_ties(near, w, limit);
        radii_squared[k - 1] = following_d2(near, weight_set, limit);
        largest = std::max(largest, radii_squared[k - 1]);

        int32_t used = with_ties(near, q, limit);
        float solution[9];
        // Each turn fits the quadratic from the first `used` neighbours and starts from an empty
        // triangle, because the radius and the averages that scale the rows change with the set.
        for (;;) {
            const float rs = std::sqrt(following_d2(near, used, limit));
            float av2 = 0;
            for (int32_t i = 0; i < used; ++i) av2 += near[i].d2;
            av2 /= static_cast<float>(used);
            const float av = std::sqrt(av2);
            float triangle[9 * 10] = {};
            int32_t rows = 0;
            for (int32_t i = 0; i < used; ++i) {
                const int32_t node = near[i].node;
                const float dx = x[node - 1] - pk[0], dy = y[node - 1] - pk[1], dz = z[node - 1] - pk[2];
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                // A neighbour at or beyond the fit radius leaves this row at zero and so adds
                // nothing to the fit.
                float row[10] = {};
                if (d > 0 && d < rs) {
                    // The weight is 1 / d - 1 / rs, large close to the node and 0 at the radius.
                    // Dividing the quadratic columns by the mean squared distance and the linear
                    // ones by its root makes both dimensionless, so that the condition test does
                    // not depend on the units of the coordinates.
                    const float wt = (rs - d) / (rs * d), wq = wt / av2, wl = wt / av;
                    // The right side is the difference from the node's own value. There is no
                    // constant term, so the quadratic passes exactly through the node.
                    const float r[10] = {dx * dx * wq, dx * dy * wq, dy * dy * wq, dx * dz * wq, dy * dz * wq,
                                         dz * dz * wq, dx * wl,      dy * wl,      dz * wl,      (f[node - 1] - f[k - 1]) * wt};
                    std::copy(r, r + 10, row);
                }
                // Rows are folded one by one into an upper triangle of nine rows, with the right
                // side in column 9, so the full set of equations is never stored.
                givens_add_row(triangle, 9, &rows, row);
            }
            auto smallest_diagonal = [&]() {
                // Fewer than nine rows cannot determine nine unknowns and count as a diagonal of
                // 0.
                float m = rows < 9 ? 0.0f : std::fabs(triangle[0]);
                for (int32_t j = 1; j < 9 && rows >= 9; ++j) m = std::min(m, std::fabs(triangle[j * 10 + j]));
                return m;
            };
            bool solvable = smallest_diagonal() >= condition_tolerance;
            // A nearly singular system is first given one more neighbour, until the limit or the
            // end of the list is reached.
            if (!solvable && used < limit && used < static_cast<int32_t>(near.size())) {
                ++used;
                continue;
            }
            if (!solvable) {
                // With no neighbours left to add, six extra rows pull the scaled quadratic
                // coefficients toward 0. The three linear ones get no such row, so nodes lying in
                // one plane still leave a diagonal near 0 and the fit fails with status 3.
                for (int32_t j = 0; j < 6; ++j) {
                    float row[10] = {};
                    row[j] = STABILISING_VALUE;
                    givens_add_row(triangle, 9, &rows, row);
                }
                if (smallest_diagonal() < condition_tolerance) {
                    *status = 3;
                    return;
                }
            }
            // Back substitution from the last row up: each unknown needs those after it.
            for (int32_t j = 8; j >= 0; --j) {
                float s = triangle[j * 10 + 9];
                for (int32_t i = j + 1; i < 9; ++i) s -= triangle[j * 10 + i] * solution[i];
                solution[j] = s / triangle[j * 10 + j];
            }
            // Undoes the column scaling, so the stored coefficients apply to plain coordinate
            // offsets.
            for (int32_t j = 0; j < 6; ++j) solution[j] /= av2;
            for (int32_t j = 6; j < 9; ++j) solution[j] /= av;
            break;
        }
        // Nine values per node in the order xx, xy, yy, xz, yz, zz, x, y, z, which shepard_value
        // relies on.
        std::copy(solution, solution + 9, coefficients + 9 * static_cast<int64_t>(k - 1));
    }
    *largest_radius = std::sqrt(largest);
    *status = 0;
}

float shepard_value(float px, float py, float pz, int32_t n, const float* x, const float* y, const float* z,
                    const float* f, const ShepardCells& cells, float largest_radius, const float* radii_squared,
                    const float* coefficients) {
    (void)n;
    const int32_t c = cells.c;
    const float p[3] = {px, py, pz};
    int32_t lo[3], hi[3];
    for (int32_t a = 0; a < 3; ++a) {
        // No node reaches farther than the largest radius, so just the cells within it are
        // searched. The range is worked out without cell_of, whose clamping would hide a point too
        // far from the grid. With origin 0, size 0.5, c = 4, radius 0.75 and p = 1.5, from is 2
        // and to is 5, cut to 4.
        const double from = std::floor((static_cast<double>(p[a]) - cells.origin[a] - largest_radius) / cells.size[a]) + 1;
        const double to = std::floor((static_cast<double>(p[a]) - cells.origin[a] + largest_radius) / cells.size[a]) + 1;
        if (!(to >= 1) || !(from <= c)) return 0;
        lo[a] = from < 1 ? 1 : static_cast<int32_t>(from);
        hi[a] = to > c ? c : static_cast<int32_t>(to);
    }
    double sum_w = 0, sum_wv = 0;
    for (int32_t k = lo[2]; k <= hi[2]; ++k)
        for (int32_t j = lo[1]; j <= hi[1]; ++j)
            for (int32_t i = lo[0]; i <= hi[0]; ++i) {
                int32_t node = cells.heads[cell_index(cells, i, j, k)];
                while (node != 0) {
                    const float dx = px - x[node - 1], dy = py - y[node - 1], dz = pz - z[node - 1];
                    const float d2 = dx * dx + dy * dy + dz * dz;
                    const float r2 = radii_squared[node - 1];
                    // Each node has its own radius; the cell range is just a coarse filter based
                    // on the largest one.
                    if (d2 < r2) {
                        // On a node the weight would divide by 0, and the interpolant has the
                        // node's value there.
                        if (d2 == 0) return f[node - 1];
                        // This is ((r - d) / (r d)) squared, multiplied out to work from squared
                        // distances. With r2 = 4 and d2 = 1 it gives (1 + 4 - 4) / 4 = 0.25, the
                        // square of (2 - 1) / 2.
                        const float wt = (d2 + r2 - 2 * std::sqrt(r2 * d2)) / (r2 * d2);
                        const float* a = coefficients + 9 * static_cast<int64_t>(node - 1);
                        const float v = f[node - 1] + a[0] * dx * dx + a[1] * dx * dy + a[2] * dy * dy +
                                        a[3] * dx * dz + a[4] * dy * dz + a[5] * dz * dz + a[6] * dx + a[7] * dy +
                                        a[8] * dz;
                        sum_w += wt;
                        sum_wv += static_cast<double>(wt) * v;
                    }
                    const int32_t next = cells.chain[node - 1];
                    if (next == node) break;
                    node = next;
                }
            }
    // A point inside no node's radius has no weights to average and gives 0.
    return sum_w > 0 ? static_cast<float>(sum_wv / sum_w) : 0.0f;
}

// ---------------------------------------------------------------------------
// GRID3
// ---------------------------------------------------------------------------
namespace {

int32_t dimensions_buffer[3] = {25, 25, 25};
float spacing_buffer[3] = {0, 0, 0};
float start_buffer[3] = {0, 0, 0};
KeywordArrayTarget dimensions_target = {dimensions_buffer, 1, 3, 0};
KeywordArrayTarget spacing_target = {spacing_buffer, 1, 3, 0};
KeywordArrayTarget start_target = {start_buffer, 3, 3, 0};
int32_t dimensions_given = 0, spacing_given = 0, start_given = 0;
int32_t fit_nodes = 17, weight_nodes = 32, cell_count = 0, cell_count_given = 0;
float condition_tolerance = 0.01f;
int32_t tensor_grid = 0;

// The entries point at the file-level variables above, which keep their values between calls. A
// new keyword with a default therefore also needs a reset at the start of the builtin.
KeywordDescriptor shepard_keywords[] = {
    {"DELTA", TYPE_FLOAT, 1, KW_ARRAY, &spacing_given, &spacing_target},
    {"DTOL", TYPE_FLOAT, 1, 0, nullptr, &condition_tolerance},
    {"GRID", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &tensor_grid},
    {"NGRID", TYPE_INT32, 1, KW_ARRAY, &dimensions_given, &dimensions_target},
    {"NQ", TYPE_INT32, 1, 0, nullptr, &fit_nodes},
    {"NR", TYPE_INT32, 1, 0, &cell_count_given, &cell_count},
    {"NW", TYPE_INT32, 1, 0, nullptr, &weight_nodes},
    {"START", TYPE_FLOAT, 1, KW_ARRAY, &start_given, &start_target},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Indexed by the status of shepard_fit, so the order must follow its codes. Status 3 covers both a
// failed cell grid and a fit that stays singular.
const char* const FIT_FAILURES[] = {
    "",
    "Invalid Shepard fitting parameters.",
    "Two nodes coincide.",
    "The nodes are coplanar or the cell grid cannot be built.",
};

// The guard receives a record just when the conversion made a new one; when it returns the
// argument itself, that still belongs to the caller.
VariableRecord* float_argument(VariableRecord* v, TemporaryGuard& guard) {
    require_numbers(v);
    VariableRecord* converted = convert_to_type(v, TYPE_FLOAT);
    if (converted != v) guard.hold(converted);
    return converted;
}

const float* floats(VariableRecord* v) { return static_cast<const float*>(element_data_of(v)); }

}  // namespace

VariableRecord* shepard_interpolate_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // Restores the defaults before the keywords are read, or values from an earlier call would
    // leak into this one.
    dimensions_buffer[0] = dimensions_buffer[1] = dimensions_buffer[2] = 25;
    spacing_buffer[0] = spacing_buffer[1] = spacing_buffer[2] = 0;
    start_buffer[0] = start_buffer[1] = start_buffer[2] = 0;
    fit_nodes = 17;
    weight_nodes = 32;
    cell_count = 0;
    condition_tolerance = 0.01f;
    tensor_grid = 0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, shepard_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    // Four arguments are the nodes and their values, with the output grid described by keywords;
    // seven add the output coordinates.
    if (count != 4 && count != 7) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);

    TemporaryGuard guard;
    VariableRecord* in[7];
    for (int32_t i = 0; i < count; ++i) in[i] = float_argument(positional[i], guard);
    const int32_t n = element_count_of(in[0]);
    // Nine neighbours plus the node itself make ten the smallest usable count.
    if (n < 10) raise_error_var(MC_TOO_FEW_ELEMENTS, positional[0], MSG_ERROR);
    for (int32_t i = 1; i < 4; ++i)
        if (element_count_of(in[i]) != n) raise_message(MC_WRONG_ELEMENT_COUNT, MSG_ERROR, n,
                                                     variable_display_name(positional[i]));
    // Points are read in parallel from the three arrays, so their lengths must agree. With /GRID
    // they are separate axes and may differ.
    if (count == 7 && !tensor_grid)
        for (int32_t i = 5; i < 7; ++i)
            if (element_count_of(in[i]) != element_count_of(in[4]))
                raise_message(MC_WRONG_ELEMENT_COUNT, MSG_ERROR, element_count_of(in[4]),
                              variable_display_name(positional[i]));

    const int32_t limit = std::min(n - 1, MOST_FIT_NODES);
    // Small data sets lower the defaults instead of failing: 20 nodes give a limit of 19, so q
    // stays 17 and w drops from 32 to 19.
    const int32_t q = std::min(fit_nodes, limit), w = std::min(weight_nodes, limit);
    int32_t c = cell_count;
    // Aims at about three nodes per cell: 81 nodes give the cube root of 27, so c = 3. The small
    // subtraction keeps a root rounded just above a whole number from being raised to the next
    // one.
    if (!cell_count_given) c = static_cast<int32_t>(std::ceil(std::cbrt(n / 3.0) - 1e-9));
    if (c > 1290) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "cell grid");   // before c^3 can overflow
    const int64_t cells_total = c > 0 ? static_cast<int64_t>(c) * c * c : 0;
    // The 11 four-byte items per node are one chain link, one squared radius and nine
    // coefficients.
    if (c > 0 && (cells_total + 11 * static_cast<int64_t>(n)) * 4 + 40 > INT32_MAX)
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "cell grid");

    const float *x = floats(in[0]), *y = floats(in[1]), *z = floats(in[2]), *f = floats(in[3]);
    ShepardCells cells;
    cells.c = c;
    // A cell count of 0 or less still gets one element here; shepard_fit then rejects it with
    // status 1.
    cells.heads = static_cast<int32_t*>(guard.scratch(std::max<int64_t>(cells_total, 1), 4));
    cells.chain = static_cast<int32_t*>(guard.scratch(n, 4));
    float* radii = static_cast<float*>(guard.scratch(n, 4));
    float* coefficients = static_cast<float*>(guard.scratch(9 * static_cast<int64_t>(n), 4));
    float largest = 0;
    int32_t status = 0;
    // The neighbour list is a standard vector, whose failed growth is turned into the program's
    // own error here.
    try {
        shepard_fit(n, x, y, z, f, q, w, cells, &largest, radii, coefficients, condition_tolerance, &status);
    } catch (std::bad_alloc&) {
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "Shepard fit");
    }
    if (status != 0) raise_error(MC_KERNEL_ERROR, MSG_ERROR, FIT_FAILURES[status]);
    int64_t evaluated = 0;
    auto value = [&](float px, float py, float pz) {
        // The counter is shared by the three output modes below, so each of them polls once every
        // 1024 values.
        if ((++evaluated & 1023) == 0) stop_if_interrupted();
        return shepard_value(px, py, pz, n, x, y, z, f, cells, largest, radii, coefficients);
    };

    VariableRecord* result;
    if (count == 4) {
        int32_t size[3];
        for (int32_t a = 0; a < 3; ++a) {
            // A dimension missing from NGRID takes the first one given: one number makes a cube,
            // and [10, 20] gives 10, 20, 10.
            size[a] = a < dimensions_target.count_received || !dimensions_given ? dimensions_buffer[a]
                                                                                 : dimensions_buffer[0];
            if (size[a] < 1) raise_error(MC_KERNEL_ERROR, MSG_ERROR, "Grid dimensions must be positive.");
        }
        if (static_cast<int64_t>(size[0]) * size[1] * size[2] > INT32_MAX)
            raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "grid");
        float origin[3], step[3];
        for (int32_t a = 0; a < 3; ++a) {
            // Without START the grid begins at the lowest node coordinate of each axis, left in
            // cells.origin by the fit.
            origin[a] = start_given ? start_buffer[a] : cells.origin[a];
            if (spacing_given)
                step[a] = a < spacing_target.count_received ? spacing_buffer[a] : step[a - 1];
            else
                step[a] = (cells.origin[a] + static_cast<float>(c) * cells.size[a] - origin[a]) /
                          static_cast<float>(size[a] > 1 ? size[a] - 1 : 1);
        }
        // The guard holds the result while it is filled, because an interrupt can abandon the call
        // halfway.
        result = guard.hold(new_array_temporary(TYPE_FLOAT, 3, size, false));
        float* out = static_cast<float*>(element_data_of(result));
        int64_t at = 0;
        // The first dimension varies fastest, matching the running index into the output.
        for (int32_t k = 0; k < size[2]; ++k)
            for (int32_t j = 0; j < size[1]; ++j)
                for (int32_t i = 0; i < size[0]; ++i)
                    out[at++] = value(origin[0] + static_cast<float>(i) * step[0],
                                      origin[1] + static_cast<float>(j) * step[1],
                                      origin[2] + static_cast<float>(k) * step[2]);
    } else if (tensor_grid) {
        // The length of each coordinate array becomes one dimension of the result.
        const int32_t size[3] = {element_count_of(in[4]), element_count_of(in[5]), element_count_of(in[6])};
        if (static_cast<int64_t>(size[0]) * size[1] * size[2] > INT32_MAX)
            raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "grid");
        const float *xo = floats(in[4]), *yo = floats(in[5]), *zo = floats(in[6]);
        result = guard.hold(new_array_temporary(TYPE_FLOAT, 3, size, false));
        float* out = static_cast<float*>(element_data_of(result));
        int64_t at = 0;
        for (int32_t k = 0; k < size[2]; ++k)
            for (int32_t j = 0; j < size[1]; ++j)
                for (int32_t i = 0; i < size[0]; ++i) out[at++] = value(xo[i], yo[j], zo[k]);
    } else {
        const float *xo = floats(in[4]), *yo = floats(in[5]), *zo = floats(in[6]);
        const int32_t m = element_count_of(in[4]);
        // In point mode the result takes the shape of the first coordinate array, or is a scalar
        // when that is one. The zero is a placeholder, overwritten by the loop below.
        if (is_array(in[4])) {
            const ArrayDescriptor* d = in[4]->value.array.descriptor;
            result = guard.hold(new_array_temporary(TYPE_FLOAT, d->dimension_count, d->dimensions, false));
        } else {
            const float zero = 0;
            result = guard.hold(new_scalar_temporary(TYPE_FLOAT, &zero));
        }
        float* out = static_cast<float*>(element_data_of(result));
        for (int32_t i = 0; i < m; ++i) out[i] = value(xo[i], yo[i], zo[i]);
    }
    // Takes the result out of the guard's care and returns it to the caller.
    return guard.keep(result);
}
