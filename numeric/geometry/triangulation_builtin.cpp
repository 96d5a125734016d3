// TRIANGULATE: sorting, duplicate removal, the planar and the spherical
// branch and the translation of their results into the outputs. The
// caller's planar coordinates are read, never rearranged, and planar indices
// are positions in them; on the sphere the caller's longitudes, latitudes
// and function values are rearranged into the duplicate-free order of the
// spherical structure, and the indices are positions in that order.
#include "numeric/geometry/triangulation_builtin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "include/builtin_api.h"
#include "numeric/geometry/sphere_triangulation.h"
#include "numeric/geometry/triangulation.h"
#include "numeric/geometry/triangulation_formats.h"
#include "numeric/geometry/triangulation_predicates.h"

namespace {

// Sorts the input points, marks duplicates and hands the remaining points to the planar or the
// spherical branch. process_arguments fills the variables below through the keyword table, and the
// rest of the code reads them directly: a non-null sphere_output selects the spherical branch, and
// any other null pointer means that output is skipped. triangulate_work copies the points into
// SortedPoint records, and Duplicates then refers to them by sorted position, so the order must
// not change after marking. Both branches check their triangle count before they store triangles.
int32_t connectivity_present = 0, degrees_flag = 0, fvalue_present = 0, repeats_present = 0, sphere_present = 0;
VariableRecord* connectivity_output = nullptr;
VariableRecord* fvalue_output = nullptr;
VariableRecord* repeats_output = nullptr;
VariableRecord* sphere_output = nullptr;

// DEGREES is a plain switch. The other keywords each name a variable, whose record reaches the
// code through the last column. The null entry ends the table.
KeywordDescriptor triangulate_keywords[] = {
    {"CONNECTIVITY", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &connectivity_present, &connectivity_output},
    {"DEGREES", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &degrees_flag},
    {"FVALUE", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &fvalue_present, &fvalue_output},
    {"REPEATS", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &repeats_present, &repeats_output},
    {"SPHERE", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &sphere_present, &sphere_output},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Two points on the sphere with equal latitude this near a pole (degrees)
// are one point whatever their longitudes.
constexpr double POLE_TOLERANCE = 1e-5;
constexpr double PI = 3.14159265358979323846;

// One input point during sorting. The raw coordinates stay beside the key because duplicates are
// decided on the caller's exact floats, not on the key.
struct SortedPoint {
    double key;   // plane: x; sphere: the longitude-latitude cell key
    float y;
    float x;
    // Position in the caller's arrays. It survives sorting and turns sorted positions back into
    // input positions.
    int32_t index;
};

// A strict total order: the index settles the last tie, so equal points stay in input order and
// the earliest copy is the one kept. In the plane the key already is x. On the sphere different
// points can share a key, so y and x must still separate them.
bool compare_points_xy(const SortedPoint& a, const SortedPoint& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    return a.index < b.index;
}

// The sort key of a longitude-latitude point (scale s turns the
// coordinates into degrees).
double sphere_key(float lon, float lat, double s) {
    const double latitude = lat * s;
    // Rounds to the nearest whole degree, halves away from zero: 10.2 gives 10 and -10.5 gives
    // -11.
    const double cell_lat = std::trunc(latitude < 0 ? latitude - 0.5 : latitude + 0.5);
    // In the pole cells the longitude is dropped. Points of equal latitude there get equal keys
    // whatever their longitudes and end up side by side, which the comparison of neighbours in
    // mark_consecutive relies on.
    const double longitude = (cell_lat == 90 || cell_lat == -90) ? 0 : lon * s;
    const double cell_lon = std::trunc(longitude);
    // Longitude 45.7, latitude 10.2 in degrees: (22 + 180) * 50 * 1024 = 10342400. As a product
    // the key does not identify a cell; it only has to be equal for equal points.
    return (std::trunc(cell_lon / 2) + 180) * std::trunc((cell_lat + 90) / 2) * 1024;
}

// Latitudes must match exactly, even near a pole; only the longitude may differ there.
bool same_point_on_sphere(const SortedPoint& a, const SortedPoint& b, double s) {
    if (a.y != b.y) return false;
    return a.x == b.x || std::fabs(std::fabs(a.y * s) - 90) < POLE_TOLERANCE;
}

// The array belongs to the guard until store_output takes it, so an error in between leaves no
// stray temporary.
VariableRecord* int32_array(TemporaryGuard& guard, int32_t dimension_count, const int32_t* dimensions) {
    return guard.hold(new_array_temporary(TYPE_INT32, dimension_count, dimensions, false));
}

int32_t* int32_data(VariableRecord* v) { return static_cast<int32_t*>(v->value.array.descriptor->data); }

// Callers pass a value that this same guard already holds; keep comes before the copy into the
// caller's variable.
void store_output(VariableRecord* value, VariableRecord* destination, TemporaryGuard& guard) {
    guard.keep(value);
    copy_variable(value, destination);
}

// Used for the -1 that replaces a triangle list or a boundary when there is none.
void store_int32_scalar(VariableRecord* destination, int32_t value) {
    free_variable_value(destination);
    set_scalar(destination, TYPE_INT32, &value);
}

// The positions (in sorted order) of removed copies and, for each, the copy
// before it; filled by the duplicate tests.
struct Duplicates {
    std::vector<int32_t> preceding;   // per sorted position: -1 kept, else the preceding copy's position
    // Equals the number of entries in preceding that are not -1, since a position is marked at
    // most once. The number of kept points is therefore the size of preceding minus count.
    int32_t count = 0;
};

// One comparison per neighbouring pair is enough because sorting has put equal points together.
// Copies form a chain: with equal points at positions 4, 5 and 6, preceding[5] is 4 and
// preceding[6] is 5, while 4 stays at -1 and is kept.
void mark_consecutive(const std::vector<SortedPoint>& sorted, bool sphere, double s, Duplicates& d) {
    for (size_t i = 1; i < sorted.size(); ++i) {
        const SortedPoint &a = sorted[i - 1], &b = sorted[i];
        const bool same = sphere ? same_point_on_sphere(a, b, s) : (a.x == b.x && a.y == b.y);
        if (same) {
            d.preceding[i] = static_cast<int32_t>(i - 1);
            ++d.count;
        }
    }
}

// Sphere: distinct coordinates whose unit vectors round to the same floats
// are one node too.
void mark_equal_vectors(const std::vector<float>& ux, const std::vector<float>& uy, const std::vector<float>& uz,
                        Duplicates& d) {
    // Only points that mark_consecutive left unmarked take part, so it has to run first; otherwise
    // a copy could be counted twice.
    std::vector<int32_t> order;
    for (int32_t i = 0; i < static_cast<int32_t>(ux.size()); ++i)
        if (d.preceding[i] < 0) order.push_back(i);
    // Brings equal vectors together whatever their sort keys were. The position breaks ties, so
    // the copy named as preceding is the one earlier in sorted order.
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        if (ux[a] != ux[b]) return ux[a] < ux[b];
        if (uy[a] != uy[b]) return uy[a] < uy[b];
        if (uz[a] != uz[b]) return uz[a] < uz[b];
        return a < b;
    });
    for (size_t i = 1; i < order.size(); ++i) {
        const int32_t a = order[i - 1], b = order[i];
        if (ux[a] == ux[b] && uy[a] == uy[b] && uz[a] == uz[b]) {
            d.preceding[b] = a;
            ++d.count;
        }
    }
}

// Writes pairs of input positions. For the points (1,1), (0,0), (1,1), (1,1), (2,0) the sorted
// order is 1, 0, 2, 3, 4 and the pairs are (0, 2) and (2, 3): each copy is paired with the one
// before it, not with the first.
void store_duplicates(const std::vector<SortedPoint>& sorted, const Duplicates& d, TemporaryGuard& guard) {
    const int32_t dims[2] = {2, std::max(d.count, 1)};
    VariableRecord* pairs = int32_array(guard, 2, dims);
    int32_t* out = int32_data(pairs);
    // Without duplicates the array still has one pair, and it stays (-1, -1); otherwise the first
    // real pair overwrites it.
    out[0] = out[1] = -1;
    int32_t at = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (d.preceding[i] < 0) continue;
        out[at++] = sorted[d.preceding[i]].index;
        out[at++] = sorted[i].index;
    }
    store_output(pairs, repeats_output, guard);
}

float* float_data(VariableRecord* v) { return static_cast<float*>(v->value.array.descriptor->data); }

// ---------------------------------------------------------------------------
// Plane
// ---------------------------------------------------------------------------
void triangulate_plane(const std::vector<SortedPoint>& kept, int32_t total, VariableRecord* triangles_out,
                       VariableRecord* boundary_out, TemporaryGuard& guard) {
    // From here on points are numbered by their place in kept, which is sorted by x, then y, and
    // free of duplicates, as delaunay_triangulate requires. Every index that leaves this function
    // is translated through kept[...].index.
    const int32_t n = static_cast<int32_t>(kept.size());
    std::vector<double> xy(2 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        xy[2 * i] = kept[i].x;
        xy[2 * i + 1] = kept[i].y;
    }
    EdgeRings rings;
    // Collinear points end the call with a message and no error. Only the triangle output is set,
    // to -1; the boundary and the neighbour lists are not written.
    if (!delaunay_triangulate(n, xy.data(), rings)) {
        if (triangles_out != nullptr) store_int32_scalar(triangles_out, -1);
        raise_message(MC_POINTS_COLLINEAR, MSG_CONTINUE);
        return;
    }
    const std::vector<int32_t> hull = delaunay_hull(rings);
    std::vector<uint8_t> on_hull(static_cast<size_t>(n), 0);
    for (int32_t p : hull) on_hull[p] = 1;
    const int32_t h = static_cast<int32_t>(hull.size());
    if (boundary_out != nullptr) {
        VariableRecord* b = int32_array(guard, 1, &h);
        for (int32_t i = 0; i < h; ++i) int32_data(b)[i] = kept[hull[i]].index;
        store_output(b, boundary_out, guard);
    }
    if (connectivity_output != nullptr) {
        // The counts are indexed by input position, not by kept position. Removed duplicates keep
        // 0 and so get an empty list.
        std::vector<int32_t> counts(static_cast<size_t>(total) + 1, 0);
        for (int32_t p = 0; p < n; ++p) {
            // A hull point's list starts with the point itself, so the 0 or 1 of on_hull is also
            // the extra entry to count.
            int32_t c = on_hull[p];
            const int32_t first = rings.first[p];
            // Walks the ring once. It must test after advancing, since the walk starts on the
            // record it ends at.
            for (int32_t e = first;;) {
                ++c;
                e = rings.next[e];
                if (e == first) break;
            }
            counts[kept[p].index] = c;
        }
        // The array holds total + 1 offsets and then the lists. The sum is kept in 64 bits so that
        // the limit is tested before narrowing. For a single triangle each point counts itself and
        // two neighbours: 4 + 3 * 3 = 13 entries.
        int64_t length = static_cast<int64_t>(total) + 1;
        for (int32_t i = 0; i < total; ++i) length += counts[i];
        if (length > INT32_MAX) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "neighbour lists");
        const int32_t size = static_cast<int32_t>(length);
        VariableRecord* list = int32_array(guard, 1, &size);
        int32_t* out = int32_data(list);
        int32_t position = total + 1;
        // The list of point i runs from out[i] to out[i + 1] - 1; the extra last offset closes the
        // final list. For the single triangle the offsets are 4, 7, 10, 13.
        for (int32_t i = 0; i <= total; ++i) {
            out[i] = position;
            if (i < total) position += counts[i];
        }
        for (int32_t p = 0; p < n; ++p) {
            int32_t at = out[kept[p].index];
            // Must agree with the counting above: one entry more or less here would run into the
            // next point's list.
            if (on_hull[p]) out[at++] = kept[p].index;
            const int32_t first = rings.first[p];
            for (int32_t e = first;;) {
                out[at++] = kept[rings.to[e]].index;
                e = rings.next[e];
                if (e == first) break;
            }
        }
        store_output(list, connectivity_output, guard);
    }
    // There are fewer than 2n triangles, so 6n bounds the number of indices; the test comes before
    // the list is built.
    if (6 * static_cast<int64_t>(n) > INT32_MAX) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "triangle list");
    const std::vector<int32_t> triangles = delaunay_triangles(rings, on_hull);
    const int32_t t = static_cast<int32_t>(triangles.size() / 3);
    // Euler's formula for a triangulated region with h points on its boundary. A square with a
    // centre point has n = 5 and h = 4, hence 4 triangles. The check runs even when no triangle
    // output was asked for.
    if (t != 2 * n - 2 - h) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "triangle count does not match the hull");
    if (triangles_out == nullptr) return;
    const int32_t dims[2] = {3, t};
    VariableRecord* tri = int32_array(guard, 2, dims);
    for (size_t i = 0; i < triangles.size(); ++i) int32_data(tri)[i] = kept[triangles[i]].index;
    store_output(tri, triangles_out, guard);
}

// ---------------------------------------------------------------------------
// Sphere
// ---------------------------------------------------------------------------
VariableRecord* new_mesh_structure(int32_t n, float** xyz, int32_t** end, int32_t** adjacency,
                                   TemporaryGuard& guard) {
    // The caller must have made sure that 6n fits in int32. A triangulated sphere has at most 3n -
    // 6 edges, each listed from both ends, so 6n entries are enough.
    const FieldDims xyz_dims{2, {n, 3}};
    const FieldDims end_dims{1, {n}};
    const FieldDims adjacency_dims{1, {6 * n}};
    // The offsets below are read by tag index 0, 1, 2, so this order and those reads must change
    // together.
    const FieldSpec fields[] = {
        {MESH_XYZ_TAG, &xyz_dims, static_cast<uintptr_t>(TYPE_FLOAT), 0},
        {MESH_END_TAG, &end_dims, static_cast<uintptr_t>(TYPE_INT32), 0},
        {MESH_ADJ_TAG, &adjacency_dims, static_cast<uintptr_t>(TYPE_INT32), 0},
        {nullptr, nullptr, 0, 0},
    };
    StructureDefinition* definition = define_structure(nullptr, fields);
    VariableRecord* v = nullptr;
    char* element = static_cast<char*>(create_structure_variable(definition, 0, nullptr, &v, 1));
    release_structure_definition(definition);
    guard.hold(v);
    *xyz = reinterpret_cast<float*>(element + definition->tags[0].offset);
    *end = reinterpret_cast<int32_t*>(element + definition->tags[1].offset);
    *adjacency = reinterpret_cast<int32_t*>(element + definition->tags[2].offset);
    return v;
}

// Rearranges the elements of an array so that element k is the one that
// was at from[k] (from holds every position once).
void permute_elements(VariableRecord* array, const std::vector<int32_t>& from) {
    const ArrayDescriptor* a = array->value.array.descriptor;
    const size_t size = static_cast<size_t>(a->element_size);
    uint8_t* data = static_cast<uint8_t*>(a->data);
    // The copy is needed because writing in place would destroy elements still to be read. With
    // from = {2, 0, 1}, the elements a, b, c become c, a, b. Elements beyond from.size() stay
    // where they are.
    std::vector<uint8_t> copy(data, data + size * from.size());
    for (size_t k = 0; k < from.size(); ++k)
        std::memcpy(data + k * size, copy.data() + size * static_cast<size_t>(from[k]), size);
}

// Builds the mesh from the kept unit vectors, derives boundary and triangles from its adjacency,
// then rearranges the caller's arrays to match. Nodes are numbered by place in order, from 0 in
// the outputs and from 1 inside the adjacency, where 0 marks the exterior.
void triangulate_sphere(const std::vector<SortedPoint>& sorted, const Duplicates& d, const std::vector<float>& ux,
                        const std::vector<float>& uy, const std::vector<float>& uz, VariableRecord* values,
                        VariableRecord* const callers[2], VariableRecord* triangles_out, VariableRecord* boundary_out,
                        TemporaryGuard& guard) {
    std::vector<int32_t> order;   // sorted positions of the nodes
    for (int32_t i = 0; i < static_cast<int32_t>(sorted.size()); ++i)
        if (d.preceding[i] < 0) order.push_back(i);
    const int32_t n = static_cast<int32_t>(order.size());
    if (n < 3) raise_error(MC_SPHERE_TRIANGULATION, MSG_ERROR);
    // Tested here because new_mesh_structure computes 6n in int32.
    if (6 * static_cast<int64_t>(n) > INT32_MAX) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "sphere adjacency");

    float* xyz;
    int32_t *end, *adjacency;
    VariableRecord* mesh = new_mesh_structure(n, &xyz, &end, &adjacency, guard);
    // Views into the structure's own storage, all x, then all y, then all z, so the swap below
    // also changes what the caller receives.
    float *x = xyz, *y = xyz + n, *z = xyz + 2 * static_cast<int64_t>(n);
    for (int32_t k = 0; k < n; ++k) {
        x[k] = ux[order[k]];
        y[k] = uy[order[k]];
        z[k] = uz[order[k]];
    }
    // a third node off the great circle of the first two
    const double p0[3] = {x[0], y[0], z[0]}, p1[3] = {x[1], y[1], z[1]};
    int32_t third = -1;
    for (int32_t j = 2; j < n && third < 0; ++j) {
        const double pj[3] = {x[j], y[j], z[j]};
        // The determinant is zero exactly when the three vectors lie in one plane through the
        // centre. Its sign is exact, so no tolerance is needed. If no node qualifies, the call
        // fails.
        if (determinant3(p0, p1, pj) != 0) third = j;
    }
    if (third < 0) raise_error(MC_SPHERE_TRIANGULATION, MSG_ERROR);
    if (third > 2) {
        std::swap(x[2], x[third]);
        std::swap(y[2], y[third]);
        std::swap(z[2], z[third]);
        // order has to follow the swap, because the caller's arrays are later rearranged by it;
        // otherwise node 2 and its data would part.
        std::swap(order[2], order[third]);
    }
    int32_t status = 0;
    sphere_triangulate(n, x, y, z, adjacency, end, &status);
    if (status != 0) raise_error(MC_SPHERE_TRIANGULATION, MSG_ERROR);

    if (boundary_out != nullptr) {
        int32_t first_boundary = -1, count = 0;
        for (int32_t k = 0; k < n; ++k)
            if (adjacency[end[k] - 1] == 0) {
                if (first_boundary < 0) first_boundary = k;
                ++count;
            }
        // No node borders the exterior: the triangles cover the whole sphere, and the boundary is
        // reported as -1.
        if (count == 0) {
            store_int32_scalar(boundary_out, -1);
        } else {
            VariableRecord* b = int32_array(guard, 1, &count);
            int32_t node = first_boundary;
            for (int32_t i = 0; i < count; ++i) {
                int32_data(b)[i] = node;
                // The first entry of a boundary node's block is the next boundary node
                // counter-clockwise. If node 0 has the block 2, 3, 0, the walk goes on to node 2 -
                // 1 = 1. Node 0's block starts at 0, as there is no end before it.
                node = adjacency[node > 0 ? end[node - 1] : 0] - 1;
            }
            store_output(b, boundary_out, guard);
        }
    }
    if (triangles_out != nullptr) {
        std::vector<int32_t> triangles;
        int32_t nb = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t from = i > 0 ? end[i - 1] : 0, to = end[i];
            nb += adjacency[to - 1] == 0;
            for (int32_t at = from; at < to; ++at) {
                // Consecutive neighbours a and b form a triangle with i; the last neighbour pairs
                // with the first.
                const int32_t a = adjacency[at], b = adjacency[at + 1 < to ? at + 1 : from];
                // Pairs with the exterior marker are no triangles. The rest are taken only from
                // their lowest node, so each appears once: for nodes 0, 1, 2, node 0 sees (2, 3)
                // and stores 0, 1, 2, while node 1 sees (3, 1) and skips it.
                if (a == 0 || b == 0 || i >= std::min(a, b) - 1) continue;
                triangles.push_back(i);
                triangles.push_back(a - 1);
                triangles.push_back(b - 1);
            }
        }
        const int32_t t = static_cast<int32_t>(triangles.size() / 3);
        // A closed mesh has 2n - 4 triangles (6 nodes as an octahedron: 8); with nb boundary nodes
        // there are 2n - 2 - nb (3 nodes, all on the boundary: 1).
        if (t != (nb == 0 ? 2 * n - 4 : 2 * n - 2 - nb))
            raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "triangle count does not match the boundary");
        const int32_t dims[2] = {3, t};
        VariableRecord* tri = int32_array(guard, 2, dims);
        std::memcpy(int32_data(tri), triangles.data(), triangles.size() * sizeof(int32_t));
        store_output(tri, triangles_out, guard);
    }
    // The caller's longitudes, latitudes and function values follow the
    // nodes' order, so that the triangles index all of them alike: the
    // nodes first, then the removed copies in sorted order.
    std::vector<int32_t> from;
    from.reserve(sorted.size());
    for (int32_t k = 0; k < n; ++k) from.push_back(sorted[order[k]].index);
    for (size_t i = 0; i < sorted.size(); ++i)
        if (d.preceding[i] >= 0) from.push_back(sorted[i].index);
    const void* permuted[3] = {nullptr, nullptr, nullptr};
    // These are the caller's own variables, not the float copies made for the computation, so
    // elements move in whatever type the caller used.
    VariableRecord* const targets[3] = {callers[0], callers[1], values};
    for (int32_t i = 0; i < 3; ++i) {
        VariableRecord* v = targets[i];
        if (v == nullptr || !is_array(v) || v->value.array.descriptor->element_count < static_cast<int32_t>(from.size()))
            continue;
        const void* data = v->value.array.descriptor->data;
        // Permuting shared data a second time would scramble it again, so it is recognised by its
        // address.
        if (data == permuted[0] || data == permuted[1]) continue;   // the same array given twice
        permute_elements(v, from);
        permuted[i] = data;
    }
    store_output(mesh, sphere_output, guard);
}

// The order of steps matters: arguments are checked and points copied before any output is
// cleared, and duplicates are marked before either branch numbers its points.
void triangulate_work(int32_t argc, VariableRecord** positional, TemporaryGuard& guard) {
    VariableRecord* triangles_out = argc > 2 ? positional[2] : nullptr;
    VariableRecord* boundary_out = argc > 3 ? positional[3] : nullptr;
    const bool sphere = sphere_output != nullptr;
    for (VariableRecord* out : {triangles_out, boundary_out})
        if (out != nullptr && !is_named_variable(out)) raise_error_var(MC_MUST_BE_NAMED_VARIABLE, out, MSG_ERROR);

    VariableRecord* coordinates[2];
    for (int32_t i = 0; i < 2; ++i) {
        // Both requirements come before the conversion and before the array descriptor is read.
        require_array(positional[i]);
        require_numbers(positional[i]);
        coordinates[i] = convert_to_type(positional[i], TYPE_FLOAT);
        if (coordinates[i] != positional[i]) guard.hold(coordinates[i]);
    }
    const int32_t total = coordinates[0]->value.array.descriptor->element_count;
    if (coordinates[1]->value.array.descriptor->element_count != total)
        raise_error(MC_VERTEX_COUNTS_DIFFER, MSG_ERROR);
    const float* xs = float_data(coordinates[0]);
    const float* ys = float_data(coordinates[1]);
    // A NaN would break the ordering that std::sort depends on, so it has to be refused before
    // sorting.
    for (int32_t i = 0; i < total; ++i)
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) raise_error(MC_NOT_FINITE, MSG_ERROR);

    VariableRecord* values = nullptr;
    if (sphere) {
        if (boundary_out != nullptr && !is_named_variable(boundary_out))
            raise_error_var(MC_MUST_BE_NAMED_VARIABLE, boundary_out, MSG_ERROR);
        if (fvalue_output != nullptr) {
            require_array(fvalue_output);
            require_numbers(fvalue_output);
            if (fvalue_output->value.array.descriptor->element_count < total)
                raise_error(MC_VERTEX_COUNTS_DIFFER, MSG_ERROR);
            // The conversion replaces the caller's variable itself, so the function values come
            // back as floats even if they were of another type.
            if (fvalue_output->type != TYPE_FLOAT) {
                VariableRecord* converted = guard.hold(convert_to_type(fvalue_output, TYPE_FLOAT));
                store_output(converted, fvalue_output, guard);
            }
            values = fvalue_output;
        }
    }

    // Turns the caller's units into degrees for the keys and the pole test; the factor for the
    // unit vectors below goes the other way.
    const double s = sphere ? (degrees_flag ? 1.0 : 180.0 / PI) : 1.0;
    std::vector<SortedPoint> sorted(static_cast<size_t>(total));
    for (int32_t i = 0; i < total; ++i)
        sorted[i] = {sphere ? sphere_key(xs[i], ys[i], s) : xs[i], ys[i], xs[i], i};
    std::sort(sorted.begin(), sorted.end(), compare_points_xy);
    // The points are copied: the triangle output may now be cleared even
    // when it is the variable of X or Y.
    if (triangles_out != nullptr) free_variable_value(triangles_out);

    Duplicates d;
    d.preceding.assign(sorted.size(), -1);
    mark_consecutive(sorted, sphere, s, d);
    std::vector<float> ux, uy, uz;
    if (sphere) {
        ux.resize(sorted.size());
        uy.resize(sorted.size());
        uz.resize(sorted.size());
        const double radians = degrees_flag ? PI / 180 : 1.0;
        for (size_t i = 0; i < sorted.size(); ++i) {
            const double lon = sorted[i].x * radians, lat = sorted[i].y * radians;
            ux[i] = static_cast<float>(std::cos(lon) * std::cos(lat));
            uy[i] = static_cast<float>(std::sin(lon) * std::cos(lat));
            uz[i] = static_cast<float>(std::sin(lat));
        }
        mark_equal_vectors(ux, uy, uz, d);
    }
    // Stored before the count is tested, so the duplicate pairs are available even when too few
    // points remain.
    if (repeats_output != nullptr) store_duplicates(sorted, d, guard);
    if (total - d.count < 3) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "TRIANGULATE needs 3 distinct points");

    if (sphere) {
        triangulate_sphere(sorted, d, ux, uy, uz, values, positional, triangles_out, boundary_out, guard);
        return;
    }
    std::vector<SortedPoint> kept;
    kept.reserve(sorted.size() - d.count);
    for (size_t i = 0; i < sorted.size(); ++i)
        if (d.preceding[i] < 0) kept.push_back(sorted[i]);
    triangulate_plane(kept, total, triangles_out, boundary_out, guard);
}

}  // namespace

// Results leave through the caller's variables, so the return value is null. Two to four
// positional arguments are accepted, and triangulate_work looks at the third and fourth only when
// the count says they exist.
VariableRecord* triangulate_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, triangulate_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    if (count < 2 || count > 4) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    TemporaryGuard guard;
    // Running out of memory in one of the vectors becomes an ordinary runtime error here.
    try {
        triangulate_work(count, positional, guard);
    } catch (std::bad_alloc&) {
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "triangulation");
    }
    return nullptr;
}
