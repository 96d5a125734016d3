// The raster printer device.
#include "graphics/devices/raster_printer_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "core/session/startup.h"
#include "graphics/core/device_registry.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/images.h"
#include "graphics/core/wide_lines.h"
#include "graphics/devices/builtin_devices.h"
#include "graphics/devices/device_files.h"
#include "include/builtin_api.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"
#include "io/unit_text.h"

namespace {

// Fixed PCL texts.
constexpr char JOB_START[] = "\x1B" "E";
// The fixed texts go out through put_bytes with literal byte counts (4 for this one), so a change
// in length must also be made at each call that sends the text.
constexpr char END_OF_RASTER[] = "\x1B*rB";
// The literal is split before E because E is a hexadecimal digit and would otherwise be read as
// part of the \x1B escape. The text is 6 bytes long, the count its senders pass.
constexpr char PAGE_TRAILER[] = "\x1B*rC\x1B" "E";
constexpr const char* HEADER_PATTERN = "\x1B*t%dR\x1B*p%dx%dY";
constexpr const char* RESOLUTION_PATTERN = "\x1B*t%dR";
constexpr const char* COLOUR_PLANES_TEXT = "\x1B*r-3U";
constexpr const char* RASTER_START_TEXT = "\x1B*r1A";
constexpr const char* RUN_PATTERN = "\x1B*p%dx%dY\x1B*r1A\x1B*b%dW";
constexpr const char* ROW_PATTERN = "\x1B*b%d%c";
constexpr const char* METHOD_PATTERN = "\x1B*b%dM";

constexpr int32_t BUFFER_BYTES = 72;
// Overhead in bytes charged for each separately positioned run in page_sparse, and also the
// distance within which runs are joined. The commands around one run take 18 fixed characters plus
// the digits of three numbers.
constexpr int32_t RUN_GAP = 29;
constexpr int32_t RUN_LIMIT = 128;
constexpr int32_t PACKET_LIMIT = 128;
// Rules out an encoding in the cost comparison. It works as long as a plain row plus SWITCH_COST
// stays below it.
constexpr int32_t IMPOSSIBLE_COST = 60000;
// The length of METHOD_PATTERN with its one-digit method number: escape, '*', 'b', digit and 'M'
// make 5 bytes.
constexpr int32_t SWITCH_COST = 5;
constexpr int32_t BAND_ROWS = 32;
// Page sizes in inches: portrait 7.5 x 10, landscape 10 x 7.5.
constexpr double PAGE_SHORT_INCHES = 7.5, PAGE_LONG_INCHES = 10.0;
// Character size: inches per character at any resolution.
constexpr double CHARACTER_WIDTH_INCHES = 0.1, CHARACTER_HEIGHT_INCHES = 0.15;
// Seventeen nodes 16 apart cover component values 0 to 256, so a cell's upper neighbour exists
// even for the value 255.
constexpr int32_t GRID_NODES = 17;
constexpr int32_t GRID_SIZE = GRID_NODES * GRID_NODES * GRID_NODES;

typedef void (*PageRoutine)();

struct PrinterState {
    VariableRecord unit;
    std::string file_name;
    uint8_t page_drawn;
    // Index into page_routines and mode_names, kept within 0 to 2 by printer_keywords.
    uint8_t mode;
    // One of 75, 100, 150 or 300, the results of printer_round_resolution. page_sparse relies on
    // 300 being divisible by it.
    int16_t resolution;
    // In units of 1/300 inch whatever the resolution, so a change of resolution leaves the margins
    // where they are.
    int32_t x_offset, y_offset;
    // 0 while no file is open and 1 after opening; it goes up after each page written. The value 1
    // makes printer_end_page send the job start.
    int32_t page_count;
    // The monochrome page. In colour the three planes are used instead, and printer_keywords
    // releases both kinds when the colour setting changes.
    OneBitBitmap bitmap;
    OneBitBitmap planes[3];
    // Page size in pixels at the current resolution. The allocated bitmaps are taken to have this
    // size, so it may change only after they are released.
    int32_t width, height;
    uint8_t colour;
    uint8_t landscape;
    uint8_t buffer[BUFFER_BYTES];
    int32_t fill;
    // Indexed by mode. Slot 2 is set again at each page end, because its routine depends on the
    // colour setting.
    PageRoutine page_routines[3];
    uint8_t exit_registered;
    int32_t image_method;
    int32_t threshold;
};

// Declared ahead of their bodies because the initialiser of state takes their addresses.
void page_plain();
void page_sparse();
void page_compressed();

// The values are matched to the fields by position, so a field added or moved in PrinterState must
// be added or moved here too. 2250 x 3000 pixels is the portrait page of 7.5 x 10 inches at 300
// dots per inch.
PrinterState state = {device_unit_variable(), std::string(), 0, 0, 300, 150, 300, 0, OneBitBitmap{}, {}, 2250, 3000,
                      0, 0, {}, 0, {page_plain, page_compressed, page_sparse}, 0, 1, 128};

DeviceDescriptor& descriptor() { return raster_printer_descriptor; }

bool is_open() { return descriptor().unit != 0; }

uint8_t correction_grids[3][GRID_SIZE];
bool grids_ready = false;

// The printer's planes are inks: cyan, magenta and yellow take the
// complements of red, green and blue.
void make_grids() {
    if (grids_ready) return;
    for (int32_t i = 0; i < GRID_NODES; ++i)
        for (int32_t j = 0; j < GRID_NODES; ++j)
            for (int32_t k = 0; k < GRID_NODES; ++k) {
                // Red varies slowest and blue fastest, with 289 = 17 * 17; colour_correct_grid
                // indexes the grids in the same way. Each grid depends on one component only: node
                // 8 holds 255 - 128 = 127, while node 16 would give 256 and is capped so that it
                // holds 0.
                const int32_t at = i * 289 + j * 17 + k;
                const int32_t nodes[3] = {i, j, k};
                for (int32_t p = 0; p < 3; ++p)
                    correction_grids[p][at] = static_cast<uint8_t>(255 - std::min(255, nodes[p] * 16));
            }
    grids_ready = true;
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

void flush_buffer() {
    // Bytes collected while no file is open are dropped, since the fill count is reset either way.
    // The last bytes of a page must therefore be flushed before the descriptor's unit is cleared.
    if (state.fill > 0 && is_open()) unit_write_block(descriptor().unit, state.buffer, state.fill);
    state.fill = 0;
}

void put_bytes(const void* bytes, int32_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (int32_t i = 0; i < count; ++i) {
        // The full buffer is written only when another byte arrives, so exactly 72 bytes can stay
        // pending until the next call or a flush.
        if (state.fill == BUFFER_BYTES) flush_buffer();
        state.buffer[state.fill++] = p[i];
    }
}

void put_text(const char* text) { put_bytes(text, static_cast<int32_t>(std::strlen(text))); }

template <typename... Values> void put_format(const char* pattern, Values... values) {
    // Longer results are cut at 127 characters, and put_text stops at the first zero byte. This
    // suits the short commands; row data, which may contain zeros, has to go through put_bytes.
    char text[128];
    std::snprintf(text, sizeof text, pattern, values...);
    put_text(text);
}

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

struct RowProducer {
    int32_t next;        // the next output row
    int32_t plane;       // the next plane of that row
    int32_t rows;
    int32_t row_length;
    // Storage for the landscape bands. band[p].data points into bands[p], so a copied RowProducer
    // would still point into the original's storage.
    std::vector<uint8_t> bands[3];
    OneBitBitmap band[3];
};

int32_t plane_count() { return state.colour ? 3 : 1; }

OneBitBitmap* plane_bitmap(int32_t p) { return state.colour ? &state.planes[p] : &state.bitmap; }

void printer_rows_begin(RowProducer* r) {
    r->next = 0;
    r->plane = 0;
    if (!state.landscape) {
        r->rows = state.height;
        // Taken from the page size: in colour the one-plane bitmap is
        // never set up.
        r->row_length = (state.width + 7) / 8;
        return;
    }
    // In landscape the page is turned: each bitmap column becomes an output row. A 3000 x 2250
    // page gives 3000 rows of (2250 + 7) / 8 = 282 bytes.
    r->rows = state.width;
    r->row_length = (state.height + 7) / 8;
    for (int32_t p = 0; p < plane_count(); ++p) {
        // Only 32 turned rows per plane are held at a time, so no second full-size page bitmap is
        // needed.
        r->bands[p].assign(static_cast<size_t>(BAND_ROWS) * r->row_length, 0);
        OneBitBitmap& b = r->band[p];
        b = OneBitBitmap{};
        b.data = r->bands[p].data();
        b.width = state.height;
        b.height = BAND_ROWS;
        b.row_bytes = r->row_length;
        bitmap_default_masks(&b);
    }
}

// The next row: its bytes, byte count without trailing zeros and letter.
bool printer_next_row(RowProducer* r, const uint8_t** row, int32_t* count, char* letter) {
    if (r->next >= r->rows) return false;
    const int32_t p = r->plane;
    const uint8_t* data;
    if (!state.landscape) {
        const OneBitBitmap* b = plane_bitmap(p);
        // Row 0 of the bitmap is the bottom of the page, while output runs from the top, so the
        // rows are read from the last to the first.
        data = b->data + static_cast<size_t>(state.height - 1 - r->next) * b->row_bytes;
    } else {
        // The band is refilled for all planes together, before the first plane of every 32nd row,
        // because the planes of one row are handed out one after another. Row pointers returned
        // earlier then show new contents, so a caller must use a row before asking for the next.
        if (r->next % BAND_ROWS == 0 && p == 0)
            for (int32_t q = 0; q < plane_count(); ++q) bitmap_transpose(plane_bitmap(q), &r->band[q], r->next);
        data = r->band[p].data + static_cast<size_t>(r->next % BAND_ROWS) * r->row_length;
    }
    // A blank row ends with a count of 0 but is still returned, so the callers can keep their
    // vertical position.
    int32_t n = r->row_length;
    while (n > 0 && data[n - 1] == 0) --n;
    *row = data;
    *count = n;
    *letter = p + 1 < plane_count() ? 'V' : 'W';
    // The output row advances only after its last plane. In colour one row therefore comes out as
    // three calls with the letters V, V and W; in monochrome it is a single W.
    if (++r->plane >= plane_count()) {
        r->plane = 0;
        ++r->next;
    }
    return true;
}

void write_header() {
    // The offsets can be sent unscaled, as they are already held in 1/300 inch.
    put_format(HEADER_PATTERN, state.resolution, state.x_offset, state.y_offset);
    if (state.colour) put_text(COLOUR_PLANES_TEXT);
    put_text(RASTER_START_TEXT);
}

// Calls each_row(row, byte count, letter) for every row of the page.
template <typename EachRow> void for_each_row(EachRow each_row) {
    RowProducer r;
    printer_rows_begin(&r);
    const uint8_t* row;
    int32_t count;
    char letter;
    while (printer_next_row(&r, &row, &count, &letter)) each_row(row, count, letter);
}

void page_plain() {
    write_header();
    // An empty row still sends its command with a count of 0; leaving it out would move the rows
    // below it up the page.
    for_each_row([](const uint8_t* row, int32_t count, char letter) {
        put_format(ROW_PATTERN, count, letter);
        put_bytes(row, count);
    });
    put_bytes(PAGE_TRAILER, 6);
}

void page_sparse() {
    // Size of one pixel in the 1/300 inch units of the position commands: 4 at 75 dots per inch, 3
    // at 100, 2 at 150 and 1 at 300.
    const int32_t s = 300 / state.resolution;
    put_format(RESOLUTION_PATTERN, state.resolution);
    if (state.colour) put_text(COLOUR_PLANES_TEXT);
    int32_t y = state.y_offset;
    struct Run {
        int32_t start, end;
    };
    std::vector<Run> runs;
    // The plane letter is ignored and each call counts as a new row, so this routine fits only a
    // page with one plane.
    for_each_row([&](const uint8_t* row, int32_t count, char) {
        int32_t first = 0;
        while (first < count && row[first] == 0) ++first;
        if (first < count) {
            runs.clear();
            bool whole = false;
            for (int32_t i = first; i < count;) {
                if (row[i] == 0) {
                    ++i;
                    continue;
                }
                int32_t j = i;
                while (j < count && row[j] != 0) ++j;
                // A run that starts less than 29 bytes after the start of the previous one is
                // joined to it, zeros between them included. Runs at bytes 0-3 and 10-12 become a
                // single run 0-12; one starting at byte 40 would stand alone.
                if (!runs.empty() && i - runs.back().start < RUN_GAP) {
                    runs.back().end = j;
                } else {
                    runs.push_back({i, j});
                    // A row broken into this many runs is sent as one piece, so scanning further
                    // is pointless.
                    if (static_cast<int32_t>(runs.size()) >= RUN_LIMIT) {
                        whole = true;
                        break;
                    }
                }
                i = j;
            }
            int32_t bytes = 0;
            for (const Run& run : runs) bytes += run.end - run.start;
            const int32_t span = count - first;
            // Separate runs are kept only when cheaper than one run over the whole span. Two
            // 5-byte runs cost 2 * 29 + 10 = 68: starting at bytes 0 and 40 they beat the single
            // run's 45 + 29 = 74, but at 0 and 30 they lose to 35 + 29 = 64 and are merged.
            if (whole || static_cast<int32_t>(runs.size()) * RUN_GAP + bytes >= span + RUN_GAP) {
                runs.assign(1, Run{first, count});
            }
            for (const Run& run : runs) {
                // Converts a byte index to 1/300 inch: byte 10 at 150 dots per inch with an offset
                // of 150 gives 10 * 8 * 2 + 150 = 310.
                const int32_t x = static_cast<int16_t>(run.start * 8 * s + state.x_offset);
                put_format(RUN_PATTERN, x, y, run.end - run.start);
                put_bytes(row + run.start, run.end - run.start);
                put_bytes(END_OF_RASTER, 4);
            }
        }
        // Blank rows send nothing but still move the position down, which keeps later runs at
        // their true height.
        y += s;
    });
    // Each run has already ended its own raster, so only the reset is needed to finish the page.
    put_bytes(JOB_START, 2);
}

}  // namespace

// Writes pairs of repeat count and byte, where the count is the number of copies after the first:
// 7 7 7 0 becomes 2 7 0 0. One pair covers at most 256 bytes, and an empty row gives an empty
// result.
std::vector<uint8_t> printer_encode_run_length(const uint8_t* row, int32_t count) {
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < count;) {
        int32_t repeat = 0;
        while (i + repeat + 1 < count && row[i + repeat + 1] == row[i] && repeat < 255) ++repeat;
        out.push_back(static_cast<uint8_t>(repeat));
        out.push_back(row[i]);
        i += repeat + 1;
    }
    return out;
}

// Writes packets led by a signed byte: -(copies - 1) before a repeated byte, or n - 1 before n
// literal bytes. 5 5 5 1 2 becomes 254 5 1 1 2, where 254 is -2 as a signed byte. It stops after
// 128 packets, so the result may cover only the start of the row; printer_method_costs detects
// that.
std::vector<uint8_t> printer_encode_packed_bits(const uint8_t* row, int32_t count) {
    std::vector<uint8_t> out;
    int32_t packets = 0;
    for (int32_t i = 0; i < count && packets < PACKET_LIMIT; ++packets) {
        if (i + 1 < count && row[i + 1] == row[i]) {
            // Capping the copies at 128 keeps the header at -127 or above, so the header -128 is
            // never produced.
            int32_t copies = 2;
            while (i + copies < count && row[i + copies] == row[i] && copies < 128) ++copies;
            out.push_back(static_cast<uint8_t>(-(copies - 1)));
            out.push_back(row[i]);
            i += copies;
        } else {
            // A literal ends where a byte equals the one before it, so it also takes the first
            // byte of a following repeat: 1 2 2 2 becomes the literal 1 2 and then a repeat of two
            // 2s.
            int32_t n = 1;
            while (i + n < count && n < 128 && row[i + n] != row[i + n - 1]) ++n;
            out.push_back(static_cast<uint8_t>(n - 1));
            out.insert(out.end(), row + i, row + i + n);
            i += n;
        }
    }
    return out;
}

// Fills in the bytes each method needs for the row, indexed by method number: 0 plain, 1 run
// length, 2 packed bits. Encodings with 128 or more pairs or packets are priced out.
void printer_method_costs(const uint8_t* row, int32_t count, int32_t costs[3]) {
    costs[0] = count;
    const std::vector<uint8_t> rl = printer_encode_run_length(row, count);
    costs[1] = static_cast<int32_t>(rl.size()) / 2 >= RUN_LIMIT ? IMPOSSIBLE_COST : static_cast<int32_t>(rl.size());
    int32_t packets = 0, covered = 0;
    const std::vector<uint8_t> pb = printer_encode_packed_bits(row, count);
    // Walks the encoded packets to count them and the row bytes they stand for. The header 254
    // reads as -2 and covers 1 - (-2) = 3 bytes; the header 1 covers 2 and is followed by those 2
    // bytes.
    for (size_t k = 0; k < pb.size();) {
        const auto header = static_cast<int8_t>(pb[k]);
        ++packets;
        if (header < 0) {
            covered += 1 - header;
            k += 2;
        } else {
            covered += header + 1;
            k += static_cast<size_t>(header) + 2;
        }
    }
    // Too little coverage means that the encoder stopped at its packet limit; sending such data
    // would lose the end of the row.
    costs[2] = packets >= PACKET_LIMIT || covered < count ? IMPOSSIBLE_COST : static_cast<int32_t>(pb.size());
}

int32_t printer_choose_method(const int32_t costs[3], int32_t current) {
    int32_t best = 0, best_total = 0;
    for (int32_t m = 0; m < 3; ++m) {
        // Leaving the method in force costs an extra command, so small savings do not cause a
        // switch. With costs 100, 60 and 57 and method 1 current, the totals are 105, 60 and 62
        // and method 1 stays. On a tie the lower number wins.
        const int32_t total = costs[m] + (m != current ? SWITCH_COST : 0);
        if (m == 0 || total < best_total) {
            best = m;
            best_total = total;
        }
    }
    return best;
}

namespace {

void page_compressed() {
    write_header();
    // No method matches -1, so the first row always sends a method command.
    int32_t current = -1;
    for_each_row([&](const uint8_t* row, int32_t count, char letter) {
        int32_t costs[3];
        printer_method_costs(row, count, costs);
        const int32_t method = printer_choose_method(costs, current);
        if (method != current) {
            put_format(METHOD_PATTERN, method);
            current = method;
        }
        // The announced count must equal the bytes that follow. It does, because the cost of a
        // usable method is the size of its encoded data, and the same encoder runs again below.
        put_format(ROW_PATTERN, costs[method], letter);
        if (method == 0) {
            put_bytes(row, count);
        } else {
            const std::vector<uint8_t> data =
                method == 1 ? printer_encode_run_length(row, count) : printer_encode_packed_bits(row, count);
            put_bytes(data.data(), static_cast<int32_t>(data.size()));
        }
    });
    put_bytes(PAGE_TRAILER, 6);
}

void release_bitmaps() {
    std::free(state.bitmap.data);
    state.bitmap.data = nullptr;
    for (OneBitBitmap& p : state.planes) {
        std::free(p.data);
        // The null pointer makes setup_bitmap allocate a fresh page at the next drawing and keeps
        // a second release harmless.
        p.data = nullptr;
    }
}

// Runs before each drawing operation, so changed image settings reach the bitmap without
// reallocation. Memory is allocated, zeroed, only when there is none; an existing block is taken
// to fit the current size.
void setup_bitmap(OneBitBitmap* b, int32_t flags) {
    b->width = state.width;
    b->height = state.height;
    b->row_bytes = (state.width + 7) / 8;
    int32_t code = 0;
    printer_round_resolution(state.resolution, &code);
    // The resolution code, 1 for 75 up to 4 for 300 dots per inch, serves as the dash scale.
    b->dash_scale = code;
    b->image_method = state.image_method;
    b->threshold = state.threshold;
    b->flags = flags;
    bitmap_default_masks(b);
    if (b->data == nullptr) {
        b->data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(b->row_bytes) * b->height, 1));
        if (b->data == nullptr) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "printer page bitmap");
    }
}

void clear_bitmaps() {
    const size_t bytes = static_cast<size_t>((state.width + 7) / 8) * static_cast<size_t>(state.height);
    if (state.bitmap.data) std::memset(state.bitmap.data, 0, bytes);
    for (OneBitBitmap& p : state.planes)
        if (p.data) std::memset(p.data, 0, bytes);
}

// Called first by each drawing operation: it opens the default file if needed and makes sure the
// bitmaps exist.
void printer_prepare() {
    if (!is_open()) printer_open(device_default_file_name("pcl"));
    if (state.colour)
        for (OneBitBitmap& p : state.planes) setup_bitmap(&p, 0);
    else
        setup_bitmap(&state.bitmap, 1);
    // Must follow the opening, because printer_open clears this flag; without it printer_end_page
    // would write nothing.
    state.page_drawn = 1;
}

const uint8_t* component_plane(int32_t p) {
    return p == 0 ? colour_table.red : (p == 1 ? colour_table.green : colour_table.blue);
}

// Runs the drawing once per plane with the plane's ink as the colour.
template <typename Draw> void for_each_plane(int32_t colour, Draw draw) {
    if (!state.colour) {
        draw(&state.bitmap, colour);
        return;
    }
    // The low byte is the colour index. A plane gets ink where its component is below full: pure
    // red (255, 0, 0) gives 0 for the cyan plane and 1 for magenta and yellow. Planes without ink
    // are drawn too, with colour 0.
    const int32_t c = colour & 0xFF;
    for (int32_t p = 0; p < 3; ++p) draw(&state.planes[p], component_plane(p)[c] < 255 ? 1 : 0);
}

}  // namespace

// Rounds up to the next supported resolution, with 300 as the ceiling: 120 gives 150 and code 3,
// while 0 or a negative request gives 75.
int32_t printer_round_resolution(int32_t requested, int32_t* code) {
    if (requested <= 75) {
        *code = 1;
        return 75;
    }
    if (requested <= 100) {
        *code = 2;
        return 100;
    }
    if (requested <= 150) {
        *code = 3;
        return 150;
    }
    *code = 4;
    return 300;
}

void colour_correct_grid(const uint8_t* grids[3], uint8_t red, uint8_t green, uint8_t blue, uint8_t out[3]) {
    auto split = [](int32_t v, int32_t* node, int32_t* fraction) {
        // 255 is placed at the far end of the last cell (node 15, fraction 16), so full intensity
        // reads node 16 exactly. Other values split evenly: 200 gives node 12 and fraction 8.
        if (v == 255) {
            *node = 15;
            *fraction = 16;
        } else {
            *node = v / 16;
            *fraction = v % 16;
        }
    };
    int32_t i, j, k, fr, fg, fb;
    split(red, &i, &fr);
    split(green, &j, &fg);
    split(blue, &k, &fb);
    for (int32_t p = 0; p < 3; ++p) {
        const uint8_t* g = grids[p];
        auto n = [&](int32_t di, int32_t dj, int32_t dk) {
            return static_cast<int32_t>(g[(i + di) * 289 + (j + dj) * 17 + (k + dk)]);
        };
        // Interpolates along red, then green, then blue. u belongs to the lower blue node and v to
        // the upper one, and both carry the result times 16. For red 200 in the cyan grid: 16 * 63
        // + 8 * (47 - 63) = 880.
        int32_t u = 16 * n(0, 0, 0) + fr * (n(1, 0, 0) - n(0, 0, 0));
        const int32_t v = 16 * n(0, 0, 1) + fr * (n(1, 0, 1) - n(0, 0, 1));
        u = u + (((16 * n(0, 1, 0) + fr * (n(1, 1, 0) - n(0, 1, 0))) - u) * fg >> 4);
        const int32_t w = v + (((16 * n(0, 1, 1) + fr * (n(1, 1, 1) - n(0, 1, 1))) - v) * fg >> 4);
        u = u + ((w - u) * fb >> 4);
        // Drops the factor of 16 and rounds to nearest by adding the highest bit dropped: 880
        // gives 55, the complement of 200.
        out[p] = static_cast<uint8_t>(std::clamp((u >> 4) + ((u >> 3) & 1), 0, 255));
    }
}

void printer_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context) {
    printer_prepare();
    // A copy, because the colour is replaced for each plane and the caller's context must keep its
    // own.
    CoordContext local = *context;
    // Every plane starts the line at the same point of the dash pattern, so
    // that the planes' dashes fall on each other; the pattern then goes on
    // from where the last plane left it.
    LineDashState* dash = dash_state_for(context->line_style);
    const LineDashState start = dash != nullptr ? *dash : LineDashState{};
    for_each_plane(context->colour, [&](OneBitBitmap* b, int32_t c) {
        if (dash != nullptr) *dash = start;
        local.colour = c;
        bitmap_draw_line(from, to, &local, b);
    });
}

void printer_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill) {
    printer_prepare();
    CoordContext local = fill->context != nullptr ? *fill->context : CoordContext{};
    PolygonFill copy = *fill;
    copy.context = &local;
    std::vector<int32_t> xs(x, x + n), ys(y, y + n);
    // The colour is passed by value, so overwriting local.colour inside the loop does not change
    // the index used for the later planes.
    for_each_plane(local.colour, [&](OneBitBitmap* b, int32_t c) {
        local.colour = c;
        // The vertices are restored before each plane, so a fill that alters its arrays cannot
        // affect the next plane or the caller's data.
        std::copy(x, x + n, xs.begin());
        std::copy(y, y + n, ys.begin());
        bitmap_fill_polygon(xs.data(), ys.data(), n, &copy, b);
    });
}

void printer_write_raster(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t,
                          RasterRequest* request) {
    printer_prepare();
    auto* bytes = static_cast<uint8_t*>(buffer);
    // The page's pixels scale: an image is resampled to its display size
    // (and to contiguous rows) before it is rendered.
    std::vector<uint8_t> resampled;
    int32_t w = width, h = height;
    raster_display_size(request, width, height, &w, &h);
    const bool strided = (request->pixel_stride > 1) || (request->row_stride > 0 && request->row_stride != width);
    if (width > 0 && height > 0 && (w != width || h != height || strided)) {
        // The check uses the display size and comes before the resampling, so an image that does
        // not fit is refused before that work is done. The 64-bit sums cannot overflow.
        if (x < 0 || y < 0 || static_cast<int64_t>(x) + w > state.width || static_cast<int64_t>(y) + h > state.height)
            raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "image rectangle outside the bitmap");
        resample_raster(buffer, width, height, request, w, h, &resampled);
        // bytes now points into resampled, which therefore has to live until the rendering below
        // is finished.
        bytes = resampled.data();
        width = w;
        height = h;
    }
    if (!state.colour) {
        bitmap_render_image(bytes, width, height, &state.bitmap, x, y, request);
        return;
    }
    if (width <= 0 || height <= 0) return;
    make_grids();
    const uint8_t* grids[3] = {correction_grids[0], correction_grids[1], correction_grids[2]};
    // The grid interpolation runs once for each of the 256 colour indices; the pixels then need
    // only a table lookup per plane.
    uint8_t converted[3][256];
    for (int32_t i = 0; i < 256; ++i) {
        uint8_t out[3];
        colour_correct_grid(grids, colour_table.red[i], colour_table.green[i], colour_table.blue[i], out);
        for (int32_t p = 0; p < 3; ++p) converted[p][i] = out[p];
    }
    std::vector<uint8_t> scratch(static_cast<size_t>(width) * height);
    for (int32_t p = 0; p < 3; ++p) {
        for (size_t k = 0; k < scratch.size(); ++k) scratch[k] = converted[p][bytes[k]];
        bitmap_render_image(scratch.data(), width, height, &state.planes[p], x, y, request);
    }
}

void printer_end_page(const CoordContext*) {
    // page_sparse handles a single plane, so in colour slot 2 uses the compressed routine.
    state.page_routines[2] = state.colour ? page_compressed : page_sparse;
    const bool bitmaps = state.colour ? state.planes[0].data != nullptr : state.bitmap.data != nullptr;
    // Nothing is written unless something was drawn since the last page, so repeated calls give no
    // blank pages. The bitmaps are cleared but stay allocated for the next page.
    if (is_open() && bitmaps && state.page_drawn) {
        if (state.page_count == 1) put_bytes(JOB_START, 2);
        state.page_routines[state.mode]();
        ++state.page_count;
        clear_bitmaps();
    }
    state.page_drawn = 0;
}

// The colour planes read the shared colour table as they draw.
void printer_load_colours(int32_t, int32_t) {}

void printer_flush() {
    if (!is_open()) return;
    // The device's own buffer has to go first, or its bytes would miss the flush of the unit.
    flush_buffer();
    unit_flush(descriptor().unit);
}

void printer_open(const std::string& name) {
    device_file_before_open(is_open(), [] { printer_close_file(false); }, printer_close, &state.exit_registered);
    const int32_t unit = device_file_open(&state.unit, name, OPEN_BINARY, 0);
    state.file_name = name;
    state.page_drawn = 0;
    state.fill = 0;
    descriptor().unit = unit;
    // Makes the first page in the new file send the job start.
    state.page_count = 1;
}

void printer_close_file(bool free_unit) {
    if (!is_open()) {
        // With no file open there is no page to finish, but a unit number may still have to be
        // given back.
        if (free_unit) device_file_close(&state.unit, true);
        return;
    }
    auto closed = [&] {
        state.fill = 0;
        descriptor().unit = 0;
        state.page_count = 0;
        device_file_close(&state.unit, free_unit);
    };
    device_file_finish(
        [&] {
            // The last page and the buffered bytes need the descriptor's unit, which the other
            // routine clears; flush_buffer would discard them after that.
            printer_end_page(nullptr);
            flush_buffer();
        },
        closed);
}

void printer_close() {
    device_exit_quietly([] { printer_close_file(true); });
    // Comes last because closing the file may still print a page from these bitmaps.
    release_bitmaps();
}

namespace {

// The keyword table holds the addresses of these variables, so they need static lifetime and carry
// values from one call to the next unless reset.
int32_t close_flag = 0;
int32_t file_given = 0;
StringDescriptor file_value = {0, 0, nullptr};
int32_t colour_value = 0, colour_given = 0;
int32_t threshold_flag = 0, method_value = 0;
int32_t mode_value = 0, mode_given = 0;
int32_t resolution_value = 0, resolution_given = 0;
int32_t portrait_flag = 0, landscape_flag = 0;
int32_t units_value = 0;
float x_size = 0, y_size = 0, x_offset = 0, y_offset = 0;
int32_t x_offset_given = 0, y_offset_given = 0;

KeywordDescriptor keyword_table[] = {
    {"CLOSE_FILE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &close_flag},
    {"COLOR", TYPE_INT32, 1, KW_CLEAR, &colour_given, &colour_value},
    {"FILENAME", TYPE_STRING, 1, 0, &file_given, &file_value},
    {"FLOYD", TYPE_INT32, 1, KW_BIT | 2, nullptr, &method_value},
    {"INCHES", TYPE_INT32, 1, KW_BIT | 1, nullptr, &units_value},
    {"LANDSCAPE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &landscape_flag},
    {"OPTIMIZE", TYPE_INT32, 1, KW_CLEAR, &mode_given, &mode_value},
    {"ORDERED", TYPE_INT32, 1, KW_BIT | 3, nullptr, &method_value},
    {"PIXELS", TYPE_INT32, 1, KW_BIT | 2, nullptr, &units_value},
    {"PORTRAIT", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &portrait_flag},
    {"RESOLUTION", TYPE_INT32, 1, KW_CLEAR, &resolution_given, &resolution_value},
    {"THRESHOLD", TYPE_INT32, 1, KW_CLEAR, nullptr, &threshold_flag},
    {"XOFFSET", TYPE_FLOAT, 1, KW_CLEAR, &x_offset_given, &x_offset},
    {"XSIZE", TYPE_FLOAT, 1, KW_CLEAR, nullptr, &x_size},
    {"YOFFSET", TYPE_FLOAT, 1, KW_CLEAR, &y_offset_given, &y_offset},
    {"YSIZE", TYPE_FLOAT, 1, KW_CLEAR, nullptr, &y_size},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

const char* const mode_names[3] = {"plain", "compressed", "optimised"};
// Indexed by image_method; FLOYD and ORDERED store 2 and 3 to match these positions.
const char* const method_names[4] = {"bits", "threshold", "error diffusion", "ordered dither"};

void set_character_size() {
    DeviceDescriptor& d = descriptor();
    // Fractions are cut off: at 150 dots per inch a character is 15 wide and 22 high, from 22.5.
    d.character_width = static_cast<int32_t>(state.resolution * CHARACTER_WIDTH_INCHES);
    d.character_height = static_cast<int32_t>(state.resolution * CHARACTER_HEIGHT_INCHES);
    d.units_per_cm_x = d.units_per_cm_y = static_cast<float>(state.resolution / 2.54);
}

// A width or height of zero or less keeps the present one. Existing bitmaps are printed at the old
// size and released before the new size is stored, as clearing and printing work out their extent
// from it.
void printer_set_size(int32_t width, int32_t height) {
    if (width <= 0) width = state.width;
    if (height <= 0) height = state.height;
    const bool exist = state.bitmap.data != nullptr || state.planes[0].data != nullptr;
    if (exist && width == state.width && height == state.height) return;
    if (exist) {
        printer_end_page(nullptr);
        release_bitmaps();
    }
    state.width = width;
    state.height = height;
    state.bitmap.row_bytes = (width + 7) / 8;
    DeviceDescriptor& d = descriptor();
    d.full_size_x = d.drawing_size_x = width;
    d.full_size_y = d.drawing_size_y = height;
    d.aspect_ratio = static_cast<float>(width) / static_cast<float>(height);
}

void set_colour_capabilities() {
    DeviceDescriptor& d = descriptor();
    // In colour the planes take ink where a component is below full, so
    // colour 0 (black) draws and the last colour is the paper; one plane
    // draws with any colour but 0.
    if (state.colour)
        d.capabilities |= DEVICE_INVERTED;
    else
        d.capabilities &= ~static_cast<uint32_t>(DEVICE_INVERTED);
    if (current_device == &d) set_default_colours(&d);
}

}  // namespace

VariableRecord* printer_keywords(int32_t argc, VariableRecord** argv, const char* keywords) {
    // These entries carry no KW_CLEAR flag in the table, so their variables are reset by hand;
    // otherwise a file name, image method or unit from an earlier call would apply again.
    file_given = 0;
    file_value = StringDescriptor{0, 0, nullptr};
    method_value = units_value = 0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, keyword_table, positional, 1};
    process_arguments(&record);
    const std::string name = keyword_text(file_value);
    DeviceDescriptor& d = descriptor();
    // Start from the present size; the resolution, orientation and size keywords then adjust it in
    // that order, so an explicit size wins.
    int32_t w = state.width, h = state.height;
    // Closing comes before opening, so one call can end the current file and start another.
    if (close_flag) printer_close_file(true);
    if (file_given) printer_open(name);
    if (colour_given) {
        const uint8_t on = colour_value != 0;
        if (on != state.colour) {
            // The page drawn so far is printed in its old form first, since the two settings keep
            // their pixels in different bitmaps.
            printer_end_page(nullptr);
            release_bitmaps();
            d.colour_count = d.colour_table_size = on ? 256 : 2;
            state.colour = on;
            set_colour_capabilities();
        }
    }
    // THRESHOLD=v with v above 1 also sets the threshold (0..255).
    if (threshold_flag) {
        // A threshold keyword takes precedence over FLOYD and ORDERED. The value 1 selects the
        // method but keeps the present threshold.
        state.image_method = 1;
        if (threshold_flag > 1) state.threshold = std::min(threshold_flag, 255);
    }
    else if (method_value != 0)
        state.image_method = method_value;
    if (mode_given && mode_value >= 0 && mode_value <= 2) state.mode = static_cast<uint8_t>(mode_value);
    bool recompute = false;
    if (resolution_given) {
        int32_t code = 0;
        const int32_t r = printer_round_resolution(resolution_value, &code);
        if (r != state.resolution) {
            printer_end_page(nullptr);
            // Scales the pixel size so that the page keeps its size on paper: 2250 at 300 dots per
            // inch becomes 1125 at 150. It must be worked out before the resolution is replaced.
            w = static_cast<int32_t>(static_cast<int64_t>(w) * r / state.resolution);
            h = static_cast<int32_t>(static_cast<int64_t>(h) * r / state.resolution);
            state.resolution = static_cast<int16_t>(r);
            recompute = true;
        }
    }
    if ((portrait_flag && state.landscape) || (landscape_flag && !state.landscape)) {
        printer_end_page(nullptr);
        state.landscape = landscape_flag ? 1 : 0;
        w = static_cast<int32_t>(state.resolution * (state.landscape ? PAGE_LONG_INCHES : PAGE_SHORT_INCHES));
        h = static_cast<int32_t>(state.resolution * (state.landscape ? PAGE_SHORT_INCHES : PAGE_LONG_INCHES));
        // A change of orientation brings back default margins of half an inch, or one inch for the
        // portrait y offset, replacing offsets set earlier.
        state.x_offset = 150;
        state.y_offset = state.landscape ? 150 : 300;
        recompute = true;
    }
    double size_factor, offset_factor;
    if (units_value == 2) {
        size_factor = 1.0;
        offset_factor = 300.0 / state.resolution;
    } else if (units_value == 1) {
        size_factor = state.resolution;
        offset_factor = 300.0;
    } else {
        // The default unit is the centimetre, with a whole number of pixels each: 118 at 300 dots
        // per inch and 59 at 150, so an XSIZE of 10 gives 1180 or 590 pixels.
        size_factor = static_cast<int32_t>(state.resolution / 2.54);
        offset_factor = 118.0;
    }
    // A size of 0 counts as not given.
    if (x_size != 0.0f) w = static_cast<int32_t>(x_size * size_factor);
    if (y_size != 0.0f) h = static_cast<int32_t>(y_size * size_factor);
    if (recompute) set_character_size();
    if (w != state.width || h != state.height) printer_set_size(w, h);
    // Set last, so a page printed by the changes above still uses its old offsets. If no page was
    // ended, the new offsets apply to the page in progress, as they are read when it is written.
    if (x_offset_given) state.x_offset = static_cast<int32_t>(x_offset * offset_factor);
    if (y_offset_given) state.y_offset = static_cast<int32_t>(y_offset * offset_factor);
    return nullptr;
}

void printer_show_settings(int32_t, VariableRecord**) {
    if (is_open())
        print_formatted(OUT_PAGED | OUT_END_LINE, "Printer output: %s", state.file_name.c_str());
    else
        print_formatted(OUT_PAGED | OUT_END_LINE, "Printer output: no file open.");
    print_formatted(OUT_PAGED | OUT_END_LINE, "Page: %d, output: %s, images: %s", state.page_count,
                    mode_names[state.mode], method_names[state.image_method & 3]);
    if (state.image_method == 1) print_formatted(OUT_PAGED | OUT_END_LINE, "Threshold: %d", state.threshold);
    print_formatted(OUT_PAGED | OUT_END_LINE, "Resolution: %d dots per inch, %s, %s", state.resolution,
                    state.landscape ? "landscape" : "portrait", state.colour ? "colour" : "monochrome");
    // Offsets are converted from 1/300 inch, with 118.11 of them to the centimetre. An offset of
    // 150 shows as 0.50 inches, or 75 pixels at 150 dots per inch.
    print_formatted(OUT_PAGED | OUT_END_LINE, "Offsets: %.2f, %.2f cm (%.2f, %.2f in), %d, %d pixels",
                    state.x_offset / 118.11, state.y_offset / 118.11, state.x_offset / 300.0, state.y_offset / 300.0,
                    state.x_offset * state.resolution / 300, state.y_offset * state.resolution / 300);
    print_formatted(OUT_PAGED | OUT_END_LINE, "Size: %.2f x %.2f cm (%.2f x %.2f in), %d x %d pixels",
                    state.width * 2.54 / state.resolution, state.height * 2.54 / state.resolution,
                    static_cast<double>(state.width) / state.resolution,
                    static_cast<double>(state.height) / state.resolution, state.width, state.height);
}

void printer_install(DeviceDescriptor* d) {
    d->full_size_x = d->drawing_size_x = state.width;
    d->full_size_y = d->drawing_size_y = state.height;
    d->aspect_ratio = static_cast<float>(state.width) / static_cast<float>(state.height);
    d->capabilities &= ~static_cast<uint32_t>(DEVICE_INVERTED);
    d->colour_count = d->colour_table_size = 2;
    // The fixed 300 and the two colours match the initial state; later changes reach the
    // descriptor through printer_keywords.
    d->character_width = static_cast<int32_t>(300 * CHARACTER_WIDTH_INCHES);
    d->character_height = static_cast<int32_t>(300 * CHARACTER_HEIGHT_INCHES);
    d->units_per_cm_x = d->units_per_cm_y = static_cast<float>(300 / 2.54);
    d->operations.draw_line = printer_draw_line;
    d->operations.erase = printer_end_page;
    d->operations.fill_polygon = printer_polygon;
    d->operations.flush = printer_flush;
    d->operations.load_colour_table = printer_load_colours;
    d->operations.raster = printer_write_raster;
    d->operations.device_keywords = printer_keywords;
    d->operations.show_settings = printer_show_settings;
}
