// Isosurface extraction. The volume is worked slab by slab between two
// consecutive z planes. Crossings of the value on the edges between
// neighbouring samples are found by linear interpolation; each crossing is
// a vertex, shared through a cache by every edge that meets at a sample the
// surface passes exactly through. Cube by cube the crossings are joined
// into polygons by walking round the cube's faces: each crossing is coded
// by its edge's two faces in the order given by the direction of the
// crossing, and from a crossing the walk goes on along the face it enters
// to the next crossing that leaves it. Every face is walked in the same
// rotational sense, so that all polygons wind the same way; the low flag
// reverses every crossing and so every winding. Only two planes of edges
// and caches exist at a time; output grows in chains of blocks.
#include "numeric/image/isosurface.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "include/builtin_api.h"
#include "numeric/image/filter_support.h"

namespace {

// Append-only storage in blocks of 8,188 bytes, copied out in order at the end.
class BlockChain {
public:
    static constexpr int32_t BLOCK_BYTES = 8188;
    void append(const void* data, int32_t bytes) {
        const auto* from = static_cast<const uint8_t*>(data);
        while (bytes > 0) {
            if (blocks_.empty() || fill_ == BLOCK_BYTES) new_block();
            const int32_t n = std::min(bytes, BLOCK_BYTES - fill_);
            std::memcpy(blocks_.back().get() + fill_, from, static_cast<size_t>(n));
            fill_ += n;
            from += n;
            bytes -= n;
        }
    }
    void copy_out(void* destination) const {
        auto* to = static_cast<uint8_t*>(destination);
        for (size_t i = 0; i < blocks_.size(); ++i) {
            const int32_t n = i + 1 == blocks_.size() ? fill_ : BLOCK_BYTES;
            std::memcpy(to, blocks_[i].get(), static_cast<size_t>(n));
            to += n;
        }
    }

private:
    void new_block() {
        try {
            blocks_.emplace_back(new uint8_t[BLOCK_BYTES]);
        } catch (const std::bad_alloc&) {
            raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "isosurface output");
        }
        fill_ = 0;
    }
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    int32_t fill_ = 0;
};

// Faces 1..6 are the cube's -x, +x, -y, +y, -z and +z sides. The twelve
// edges: x edges at (y, z) = (0,0) (1,0) (0,1) (1,1), y edges at (x, z) and
// z edges at (x, y) in the same order. Each edge's two faces, ordered so
// that a crossing going up along the edge's axis leaves the first and
// enters the second face, each face taken anticlockwise seen from outside.
constexpr uint8_t edge_faces[12][2] = {{5, 3}, {4, 5}, {3, 6}, {6, 4}, {1, 5}, {5, 2},
                                       {6, 1}, {2, 6}, {3, 1}, {2, 3}, {1, 4}, {4, 2}};
// Each face's four edges anticlockwise, as face * 10 + neighbouring face.
constexpr uint8_t face_table[30] = {13, 16, 14, 15, 0, 23, 25, 24, 26, 0, 31, 35, 32, 36, 0,
                                    41, 46, 42, 45, 0, 51, 54, 52, 53, 0, 61, 63, 62, 64, 0};

struct FacePosition {
    int8_t at[67];   // code -> position in face_table, -1 where none
    FacePosition() {
        std::fill(std::begin(at), std::end(at), int8_t{-1});
        for (int8_t i = 0; i < 30; ++i)
            if (face_table[i] != 0) at[face_table[i]] = i;
    }
};
const FacePosition face_position;

// The planes of one slab: edges, vertex caches and cube marks.
struct SlabPlanes {
    int32_t *x_lower, *y_lower, *x_upper, *y_upper, *z_edges, *cache_lower, *cache_upper;
    uint8_t *marks_this, *marks_next;
};

struct Extraction {
    int32_t nx, ny, nz;
    int32_t origin[3];        // the range's first sample in the whole volume
    bool low;
    const uint8_t* shades;    // shade volume of the range's samples, or null
    BlockChain vertices, polygons, shade_values;
    int32_t vertex_count = 0, polygon_count = 0, polygon_length = 0;
    SlabPlanes planes{};

    int64_t sample_index(int32_t x, int32_t y, int32_t z) const {
        return x + static_cast<int64_t>(nx) * (y + static_cast<int64_t>(ny) * z);
    }
    void mark(uint8_t* marks, int32_t cx, int32_t cy) const {
        if (marks != nullptr && cx >= 0 && cy >= 0 && cx <= nx - 2 && cy <= ny - 2) marks[cy * nx + cx] = 1;
    }

    // The vertex of a crossing at fraction t from sample (x, y, z) along
    // the axis; cache0 and cache1 the vertex cache entries of the two
    // samples. The cubes that share the edge are marked in the mark planes given.
    int32_t edge_vertex(int32_t x, int32_t y, int32_t z, int32_t axis, double t, int32_t* cache0, int32_t* cache1,
                        uint8_t* marks_a, uint8_t* marks_b) {
        int32_t* cache = t == 0 ? cache0 : (t == 1 ? cache1 : nullptr);
        int32_t vertex = cache != nullptr ? *cache : 0;
        if (vertex == 0) {
            float at[3] = {static_cast<float>(x + origin[0]), static_cast<float>(y + origin[1]),
                           static_cast<float>(z + origin[2])};
            at[axis] += static_cast<float>(t);
            vertices.append(at, sizeof at);
            vertex = ++vertex_count;
            if (shades != nullptr) {
                const int32_t step[3] = {1, nx, nx * ny};
                const int64_t i0 = sample_index(x, y, z);
                const double s0 = shades[i0], s1 = shades[i0 + step[axis]];
                const uint8_t shade = static_cast<uint8_t>(static_cast<int32_t>(t * (s1 - s0) + s0));
                shade_values.append(&shade, 1);
            }
            if (cache != nullptr) *cache = vertex;
        }
        if (axis == 0) {
            for (uint8_t* m : {marks_a, marks_b}) {
                mark(m, x, y);
                mark(m, x, y - 1);
            }
        } else if (axis == 1) {
            for (uint8_t* m : {marks_a, marks_b}) {
                mark(m, x, y);
                mark(m, x - 1, y);
            }
        } else {
            mark(marks_a, x, y);
            mark(marks_a, x - 1, y);
            mark(marks_a, x - 1, y - 1);
            mark(marks_a, x, y - 1);
        }
        return vertex;
    }
};

// The crossings of one plane's x and y edges (axis 0 and 1), or of the z
// edges between two planes (axis 2).
template <typename T>
void edge_pass(Extraction& e, const T* volume, const int32_t* full, T value, int32_t z, int32_t axis, int32_t* entries,
               int32_t* cache0, int32_t* cache1, uint8_t* marks_a, uint8_t* marks_b) {
    const int64_t step[3] = {1, full[0], static_cast<int64_t>(full[0]) * full[1]};
    const int32_t x_end = axis == 0 ? e.nx - 1 : e.nx, y_end = axis == 1 ? e.ny - 1 : e.ny;
    for (int32_t y = 0; y < y_end; ++y) {
        const T* row = volume + (e.origin[0] + step[1] * (e.origin[1] + y) + step[2] * (e.origin[2] + z));
        for (int32_t x = 0; x < x_end; ++x) {
            const T s0 = row[x], s1 = row[x + step[axis]];
            if ((s0 > value) == (s1 > value)) continue;
            const double t = (static_cast<double>(value) - static_cast<double>(s0)) /
                             (static_cast<double>(s1) - static_cast<double>(s0));
            const int32_t here = y * e.nx + x;
            const int32_t there = axis == 0 ? here + 1 : (axis == 1 ? here + e.nx : here);
            int32_t vertex = e.edge_vertex(x, y, z, axis, t, cache0 + here, cache1 + there, marks_a, marks_b);
            if (!(value >= s0)) vertex = -vertex;
            entries[here] = e.low ? -vertex : vertex;
        }
    }
}

// The polygons of the marked cubes of a slab.
void slab_polygons(Extraction& e) {
    const SlabPlanes& p = e.planes;
    const int32_t nx = e.nx;
    for (int32_t y = 0; y <= e.ny - 2; ++y)
        for (int32_t x = 0; x <= nx - 2; ++x) {
            const int32_t c = y * nx + x;
            if (!p.marks_this[c]) continue;
            const int32_t entry[12] = {p.x_lower[c], p.x_lower[c + nx], p.x_upper[c], p.x_upper[c + nx],
                                       p.y_lower[c], p.y_lower[c + 1],  p.y_upper[c], p.y_upper[c + 1],
                                       p.z_edges[c], p.z_edges[c + 1],  p.z_edges[c + nx], p.z_edges[c + nx + 1]};
            int32_t vertex[13], code[13], slot_of[67] = {};
            bool used[13] = {};
            int32_t slots = 0;
            for (int32_t k = 0; k < 12; ++k) {
                if (entry[k] == 0) continue;
                ++slots;
                vertex[slots] = (entry[k] > 0 ? entry[k] : -entry[k]) - 1;
                code[slots] = entry[k] > 0 ? edge_faces[k][0] * 10 + edge_faces[k][1]
                                           : edge_faces[k][1] * 10 + edge_faces[k][0];
                slot_of[code[slots]] = slots;
            }
            if (slots == 0) continue;
            if (slots < 3) {
                raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "a cube of the isosurface has one or two crossings");
                continue;
            }
            int32_t done = 0;
            while (done < slots) {
                int32_t start = 1;
                while (used[start]) ++start;
                int32_t polygon[13], length = 0;
                int32_t current = code[start];
                for (;;) {
                    const int32_t seen = (current % 10) * 10 + current / 10;
                    const int32_t from = face_position.at[seen];
                    const int32_t face = from / 5, first = from % 5;
                    int32_t position = first, found = 0;
                    for (;;) {
                        position = (position + 1) % 4;
                        if (position == first)
                            raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "no way round a cube of the isosurface");
                        const int32_t s = slot_of[face_table[face * 5 + position]];
                        if (s != 0 && !used[s]) {
                            found = s;
                            break;
                        }
                    }
                    used[found] = true;
                    ++done;
                    if (std::find(polygon, polygon + length, vertex[found]) == polygon + length)
                        polygon[length++] = vertex[found];
                    current = code[found];
                    if (found == start) break;
                }
                if (length >= 3) {
                    e.polygons.append(&length, sizeof length);
                    e.polygons.append(polygon, static_cast<int32_t>(sizeof(int32_t)) * length);
                    ++e.polygon_count;
                    e.polygon_length += length + 1;
                }
            }
        }
}

template <typename T>
void extract(Extraction& e, const T* volume, const int32_t* full, T value, int32_t* scratch) {
    const int64_t plane = static_cast<int64_t>(e.nx) * e.ny;
    SlabPlanes& p = e.planes;
    p.x_lower = scratch;
    p.y_lower = scratch + plane;
    p.x_upper = scratch + 2 * plane;
    p.y_upper = scratch + 3 * plane;
    p.z_edges = scratch + 4 * plane;
    p.cache_lower = scratch + 5 * plane;
    p.cache_upper = scratch + 6 * plane;
    p.marks_this = reinterpret_cast<uint8_t*>(scratch + 7 * plane);
    p.marks_next = p.marks_this + plane;
    for (int32_t z = 0; z + 1 < e.nz; ++z) {
        uint8_t* next = z + 2 < e.nz ? p.marks_next : nullptr;
        if (z == 0) {
            edge_pass<T>(e, volume, full, value, 0, 2, p.z_edges, p.cache_lower, p.cache_upper, p.marks_this, nullptr);
            edge_pass<T>(e, volume, full, value, 0, 1, p.y_lower, p.cache_lower, p.cache_lower, p.marks_this, nullptr);
            edge_pass<T>(e, volume, full, value, 0, 0, p.x_lower, p.cache_lower, p.cache_lower, p.marks_this, nullptr);
        } else {
            std::swap(p.x_lower, p.x_upper);
            std::swap(p.y_lower, p.y_upper);
            std::swap(p.cache_lower, p.cache_upper);
            std::swap(p.marks_this, p.marks_next);
            next = z + 2 < e.nz ? p.marks_next : nullptr;
            const size_t words = static_cast<size_t>(plane) * sizeof(int32_t);
            std::memset(p.x_upper, 0, words);
            std::memset(p.y_upper, 0, words);
            std::memset(p.cache_upper, 0, words);
            std::memset(p.z_edges, 0, words);
            std::memset(p.marks_next, 0, static_cast<size_t>(plane));
            edge_pass<T>(e, volume, full, value, z, 2, p.z_edges, p.cache_lower, p.cache_upper, p.marks_this, nullptr);
        }
        edge_pass<T>(e, volume, full, value, z + 1, 1, p.y_upper, p.cache_upper, p.cache_upper, p.marks_this, next);
        edge_pass<T>(e, volume, full, value, z + 1, 0, p.x_upper, p.cache_upper, p.cache_upper, p.marks_this, next);
        slab_polygons(e);
    }
}

int32_t low_flag = 0, verbose_flag = 0;
int32_t shades_given = 0;
VariableRecord* shades_variable = nullptr;
int32_t range_values[3][2];
KeywordArrayTarget range_targets[3] = {{range_values[0], 2, 2, 0}, {range_values[1], 2, 2, 0}, {range_values[2], 2, 2, 0}};
int32_t range_given[3];
KeywordDescriptor isosurface_keywords[] = {
    {"LOW", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &low_flag},
    {"SHADES", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &shades_given, &shades_variable},
    {"VERBOSE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &verbose_flag},
    {"XRANGE", TYPE_INT32, 1, KW_ARRAY | KW_CLEAR, &range_given[0], &range_targets[0]},
    {"YRANGE", TYPE_INT32, 1, KW_ARRAY | KW_CLEAR, &range_given[1], &range_targets[1]},
    {"ZRANGE", TYPE_INT32, 1, KW_ARRAY | KW_CLEAR, &range_given[2], &range_targets[2]},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

VariableRecord* isosurface_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    low_flag = verbose_flag = 0;
    VariableRecord* a[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, isosurface_keywords, a, 1};
    if (process_arguments(&record) != 4) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* volume = a[0];
    require_numeric_array(volume);
    const int32_t type = volume->type;
    if (type != TYPE_BYTE && type != TYPE_INT16 && type != TYPE_INT32 && type != TYPE_FLOAT && type != TYPE_DOUBLE)
        raise_error(MC_MUST_BE_KIND, MSG_ERROR, "must be", "BYTE, INT, LONG, FLOAT or DOUBLE",
                    variable_display_name(volume));
    const ArrayDescriptor* v = array_of(volume);
    if (v->dimension_count != 3) raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 3, variable_display_name(volume));
    if (is_array(a[1])) raise_error_var(MC_MUST_BE_SCALAR, a[1], MSG_ERROR);
    for (int32_t i = 2; i < 4; ++i)
        if (!is_named_variable(a[i])) raise_error_var(MC_MUST_BE_NAMED_VARIABLE, a[i], MSG_ERROR);
    const bool low = low_flag != 0, verbose = verbose_flag != 0;
    VariableRecord* shades = shades_given ? shades_variable : nullptr;

    Extraction e;
    int32_t n[3];
    for (int32_t d = 0; d < 3; ++d) {
        int32_t lo = 0, hi = v->dimensions[d] - 1;
        if (range_given[d]) {
            lo = range_values[d][0];
            hi = range_values[d][1];
        }
        if (!(0 <= lo && lo < hi && hi < v->dimensions[d]))
            raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, d == 0 ? "XRANGE" : (d == 1 ? "YRANGE" : "ZRANGE"));
        e.origin[d] = lo;
        n[d] = hi - lo + 1;
    }
    e.nx = n[0];
    e.ny = n[1];
    e.nz = n[2];
    e.low = low;
    TemporaryGuard temps;
    e.shades = nullptr;
    if (shades != nullptr) {
        VariableRecord* bytes = temps.convert(shades, TYPE_BYTE);
        if (element_count_of(bytes) < static_cast<int64_t>(n[0]) * n[1] * n[2]) 
            raise_error_var(MC_TOO_FEW_SHADES, shades, MSG_ERROR);
        e.shades = static_cast<const uint8_t*>(element_data_of(bytes));
    }
    VariableRecord* value = temps.convert(a[1], type);
    const int64_t plane = static_cast<int64_t>(e.nx) * e.ny;
    // Seven planes of 32-bit words and two of bytes: 30 bytes a sample.
    auto* scratch = static_cast<int32_t*>(temps.scratch(7 * plane + (2 * plane + 3) / 4, sizeof(int32_t)));
    std::memset(scratch, 0, static_cast<size_t>(7 * plane) * sizeof(int32_t) + static_cast<size_t>(2 * plane));
    const void* data = v->data;
    const void* scalar = element_data_of(value);
    switch (type) {
    case TYPE_BYTE:
        extract<uint8_t>(e, static_cast<const uint8_t*>(data), v->dimensions, *static_cast<const uint8_t*>(scalar), scratch);
        break;
    case TYPE_INT16:
        extract<int16_t>(e, static_cast<const int16_t*>(data), v->dimensions, *static_cast<const int16_t*>(scalar), scratch);
        break;
    case TYPE_INT32:
        extract<int32_t>(e, static_cast<const int32_t*>(data), v->dimensions, *static_cast<const int32_t*>(scalar), scratch);
        break;
    case TYPE_FLOAT:
        extract<float>(e, static_cast<const float*>(data), v->dimensions, *static_cast<const float*>(scalar), scratch);
        break;
    default:
        extract<double>(e, static_cast<const double*>(data), v->dimensions, *static_cast<const double*>(scalar), scratch);
        break;
    }
    // The outputs are cleared only now: either may be the variable of the
    // volume, the value or the shades.
    free_variable_value(a[2]);
    free_variable_value(a[3]);
    if (e.polygon_count > 0) {
        const int32_t vertex_dims[2] = {3, e.vertex_count};
        VariableRecord* vertices = temps.hold(new_array_temporary(TYPE_FLOAT, 2, vertex_dims, false));
        e.vertices.copy_out(element_data_of(vertices));
        VariableRecord* polygons = temps.hold(new_array_temporary(TYPE_INT32, 1, &e.polygon_length, false));
        e.polygons.copy_out(element_data_of(polygons));
        copy_variable(temps.keep(vertices), a[2]);
        copy_variable(temps.keep(polygons), a[3]);
        if (shades != nullptr) {
            VariableRecord* out = temps.hold(new_array_temporary(TYPE_BYTE, 1, &e.vertex_count, false));
            e.shade_values.copy_out(element_data_of(out));
            free_variable_value(shades);
            copy_variable(temps.keep(out), shades);
        }
    }
    if (verbose) raise_message(MC_ISOSURFACE_COUNTS, MSG_INFO, e.polygon_count, e.vertex_count);
    return nullptr;
}

namespace {
const BuiltinEntry isosurface_entries[] = {
    {isosurface_builtin, "SHADE_VOLUME", 4, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable isosurface_builtin_procedures = {
    isosurface_entries,
    static_cast<int32_t>(std::size(isosurface_entries)),
};
