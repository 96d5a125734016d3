// The PRINTER device: pages drawn through the window system's printer
// drawing and sent as PostScript jobs.
#include "graphics/devices/system_printer_device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/graphics_state.h"
#include "core/session/startup.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/images.h"
#include "include/builtin_api.h"
#include "io/os/raw_printing.h"
#include "platform/dialog_boxes.h"
#include "platform/gdi_drawing.h"

namespace {

// One record serves every printer object and every page. Until default_printer_settings has run
// its handles are zero, which read_device_mode turns into a zero record and page_geometry into
// default sizes.
PrinterSettings settings;
bool settings_made = false;

// The page in progress.
struct PrinterPage {
    PlatformHandle dc;          // the settings' device context, or one made here
    bool own_dc;
    PlatformHandle bitmap, previous_bitmap;
    PlatformHandle palette, previous_palette;
    int32_t width, height;      // pixels
    // Taken from the settings when the page is made; pen widths are worked out from it.
    int32_t dpi;
    // Set by lines and images, not by an erase, so that a page which was only cleared is let go at
    // its end without being sent.
    bool drawn;
    bool exit_registered;
    // The last pen is kept between lines and replaced only when its style, width or colour
    // changes. It has to be selected out of the context before it is deleted.
    PlatformHandle pen, previous_pen;   // the pen in the page's DC and its key
    int32_t pen_style, pen_width, pen_colour;
    int32_t pages_sent;
    // True-colour images: their colours, and a mask of where they show
    // (255) rather than the page's colour indices (0). Lines and indexed
    // images drawn after them are drawn into the mask too, with index 0,
    // by the same drawing, so that what is drawn last shows.
    std::vector<uint8_t> colours;        // red, green, blue a pixel (empty: none on the page)
    // A zero mask_dc means that the page holds no true-colour image. Lines, images and page_job
    // all go by this, so these handles and the colours are made and dropped together.
    PlatformHandle mask_dc, mask_bitmap, previous_mask_bitmap;
    PlatformHandle mask_pen, previous_mask_pen;
};
PrinterPage page;

// Null until the device is installed; size_descriptor then has nothing to write to and returns.
DeviceDescriptor* printer_descriptor_record = nullptr;

// Gives a copy, so the memory is not left locked. A null handle, a block smaller than the record
// or a failed lock gives all zeros, which the callers take as "not given".
PrinterDeviceMode read_device_mode(PlatformHandle handle) {
    PrinterDeviceMode mode{};
    if (handle != 0 && global_size(handle) >= sizeof mode) {
        if (const void* data = global_lock(handle)) {
            std::memcpy(&mode, data, sizeof mode);
            global_unlock(handle);
        }
    }
    return mode;
}

// The page geometry of the settings: dots per inch and the size in pixels.
void page_geometry(int32_t* dpi, int32_t* width, int32_t* height) {
    // Each field is checked by itself, so one value out of range falls back to its default without
    // losing the others. At 300 dpi a sheet of 210 x 297 mm gives 210 * 300 / 25.4 = 2480 by 3508
    // pixels.
    const PrinterDeviceMode mode = read_device_mode(settings.device_mode);
    *dpi = mode.dots_per_inch >= 50 && mode.dots_per_inch <= 600 ? mode.dots_per_inch : PRINTER_DEFAULT_DPI;
    const int32_t w_mm = mode.paper_width_mm >= 50 && mode.paper_width_mm <= 1200 ? mode.paper_width_mm
                                                                                   : PRINTER_DEFAULT_WIDTH_MM;
    const int32_t h_mm = mode.paper_height_mm >= 50 && mode.paper_height_mm <= 1200 ? mode.paper_height_mm
                                                                                     : PRINTER_DEFAULT_HEIGHT_MM;
    int32_t w = static_cast<int32_t>(std::lround(w_mm * *dpi / 25.4));
    int32_t h = static_cast<int32_t>(std::lround(h_mm * *dpi / 25.4));
    // Orientation 2 is landscape: the same sheet becomes 3508 x 2480. The swap comes after the
    // range checks, which are the same for both sides.
    if (mode.orientation == 2) std::swap(w, h);
    *width = w;
    *height = h;
}

// The descriptor's sizes follow the settings (between pages only).
void size_descriptor() {
    // While a page has its bitmap the descriptor must go on describing that bitmap, even if the
    // settings change. This is why release_page has to come before the call that takes up new
    // sizes.
    if (printer_descriptor_record == nullptr || page.bitmap != 0) return;
    int32_t dpi, w, h;
    page_geometry(&dpi, &w, &h);
    DeviceDescriptor* d = printer_descriptor_record;
    d->full_size_x = d->drawing_size_x = w;
    d->full_size_y = d->drawing_size_y = h;
    // At 300 dpi this is 118.11 pixels a centimetre, and the character cell below comes to 29 x 47
    // pixels.
    d->units_per_cm_x = d->units_per_cm_y = static_cast<float>(dpi / 2.54);
    d->character_width = std::max(1, static_cast<int32_t>(d->units_per_cm_x * 0.25f));
    d->character_height = std::max(1, static_cast<int32_t>(d->units_per_cm_x * 0.4f));
    // Flat fills are rows of pixels, solid at any resolution.
    d->fill_line_spacing = 1;
    d->aspect_ratio = static_cast<float>(w) / static_cast<float>(h);
}

// Makes a palette of the whole colour table and selects it into the page's context. Only the first
// call for a page keeps what select_palette returns, since that is the palette release_page must
// put back; later calls get back one of the page's own, which is deleted once the new one has
// taken its place.
void load_page_palette() {
    LogPalette colours{};
    colours.count = 256;
    std::memcpy(colours.red, colour_table.red, 256);
    std::memcpy(colours.green, colour_table.green, 256);
    std::memcpy(colours.blue, colour_table.blue, 256);
    const PlatformHandle palette = create_palette(&colours);
    const PlatformHandle previous = select_palette(page.dc, palette, 0);
    if (page.palette != 0) delete_object(page.palette);
    else page.previous_palette = previous;
    page.palette = palette;
}

// The colour layer of true-colour images goes (the page is erased or let go).
void drop_colour_layer() {
    // The pen and the bitmap are selected out before they are deleted, and the bitmap goes after
    // its context. Each handle is tested by itself, because make_colour_layer also calls this when
    // only one of the two could be made.
    if (page.mask_dc != 0) {
        if (page.mask_pen != 0) {
            select_object(page.mask_dc, page.previous_mask_pen);
            delete_object(page.mask_pen);
        }
        select_object(page.mask_dc, page.previous_mask_bitmap);
        delete_dc(page.mask_dc);
    }
    if (page.mask_bitmap != 0) delete_object(page.mask_bitmap);
    page.mask_dc = page.mask_bitmap = page.previous_mask_bitmap = page.mask_pen = page.previous_mask_pen = 0;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(page.colours);
}

// The colour layer, made for the first true-colour image of a page.
void make_colour_layer() {
    // A later image on the same page adds to the layer that is there; making it anew would lose
    // the colours of the earlier ones.
    if (page.mask_dc != 0) return;
    try {
        // Three bytes a pixel: a page of 2480 x 3508 takes about 26 MB, so it is allocated only
        // for pages that need it, and running out of memory is reported as an ordinary error.
        page.colours.assign(static_cast<size_t>(page.width) * static_cast<size_t>(page.height) * 3, 0);
    } catch (const std::bad_alloc&) {
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "printer page colours");
    }
    page.mask_dc = create_compatible_dc(0);
    page.mask_bitmap = create_compatible_bitmap(page.mask_dc, page.width, page.height);
    if (page.mask_dc == 0 || page.mask_bitmap == 0) {
        drop_colour_layer();
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "printer page colours");
    }
    page.previous_mask_bitmap = select_object(page.mask_dc, page.mask_bitmap);
}

// Lets go of everything the page holds, and does nothing when there is no page, so it can be
// called twice. The objects are selected out of the context first because the context may belong
// to the settings and serve the next page. The exit registration and the count of pages sent are
// kept.
void release_page() {
    if (page.dc == 0) return;
    if (page.pen != 0) {
        select_object(page.dc, page.previous_pen);
        delete_object(page.pen);
        page.pen = page.previous_pen = 0;
    }
    if (page.bitmap != 0) {
        select_object(page.dc, page.previous_bitmap);
        delete_object(page.bitmap);
    }
    if (page.palette != 0) {
        select_palette(page.dc, page.previous_palette, 0);
        delete_object(page.palette);
    }
    drop_colour_layer();
    // A context the print dialog has replaced since is let go with its page.
    if (page.own_dc || page.dc != settings.dc) delete_dc(page.dc);
    page.dc = page.bitmap = page.previous_bitmap = page.palette = page.previous_palette = 0;
    page.own_dc = false;
    page.drawn = false;
}

// The colour layer goes first; otherwise its mask would still show old true-colour images over the
// cleared page.
void clear_page(int32_t colour) {
    drop_colour_layer();
    const PlatformHandle brush = create_solid_brush(palette_index(static_cast<uint32_t>(colour)));
    fill_rect(page.dc, 0, 0, page.width, page.height, brush);
    delete_object(brush);
}

// Sends the page left unfinished at exit. An error raised on the way stops here, so that the rest
// of the exit can go on, and release_page then frees a page that the error left behind; after a
// normal end it finds nothing to do.
void system_printer_exit() {
    try {
        system_printer_end_page();
    } catch (UnwindSignal&) {
    }
    release_page();
}

// The page's device context and bitmap, made at the first drawing.
void prepare_page() {
    // The bitmap's handle is the sign of a page in progress, so each drawing operation can call
    // this first at little cost.
    if (page.bitmap != 0) return;
    if (!page.exit_registered) {
        // The flag outlives the page, so the handler is added once however many pages are drawn.
        add_exit_handler(system_printer_exit);
        page.exit_registered = true;
    }
    default_printer_settings();
    // The descriptor is sized before the bitmap exists, as size_descriptor returns once it does.
    // Both then follow the same settings.
    size_descriptor();
    page_geometry(&page.dpi, &page.width, &page.height);
    // With no context from a print dialog the page makes its own and must delete it; own_dc
    // records this for release_page.
    page.own_dc = settings.dc == 0;
    page.dc = page.own_dc ? create_compatible_dc(0) : settings.dc;
    page.bitmap = create_compatible_bitmap(page.dc, page.width, page.height);
    if (page.dc == 0 || page.bitmap == 0) {
        release_page();
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "printer page");
    }
    page.previous_bitmap = select_object(page.dc, page.bitmap);
    load_page_palette();
    clear_page(plot_state.background);
    page.drawn = false;
}

// Run-length encoding as PostScript's RunLengthDecode reads it.
void run_length_encode(const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
    // Each turn writes either a run or a literal stretch. The bytes 5 5 5 7 8 8 become 254 5
    // (three fives), 0 7 (one literal byte), 255 8 (two eights) and the end mark 128.
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && data[i + run] == data[i]) ++run;
        if (run >= 2) {
            // Runs of 2 to 128 bytes give the codes 255 down to 129, so a run can't be taken for
            // the end mark 128.
            out->push_back(static_cast<uint8_t>(257 - run));
            out->push_back(data[i]);
            i += run;
            continue;
        }
        size_t literal = 1;
        // The stretch stops before a byte that equals the one after it, leaving that pair to be
        // coded as a run. Its length of 1 to 128 is written as 0 to 127.
        while (i + literal < n && literal < 128 &&
               !(i + literal + 1 < n && data[i + literal] == data[i + literal + 1]))
            ++literal;
        out->push_back(static_cast<uint8_t>(literal - 1));
        out->insert(out->end(), data + i, data + i + literal);
        i += literal;
    }
    // The end-of-data mark; empty input gives this byte alone.
    out->push_back(128);
}

// ASCII85 with line breaks every 64 characters and the "~>" end.
void ascii85_write(const std::vector<uint8_t>& data, std::string* out) {
    size_t column = 0;
    auto put = [&](char c) {
        out->push_back(c);
        if (++column == 64) {
            out->push_back('\n');
            column = 0;
        }
    };
    // Four bytes make a 32-bit number written as five base-85 digits, highest first. A short last
    // group is filled up with zero bytes, and of its digits only one more than its bytes is
    // written: the single byte 65 gives "5l".
    for (size_t i = 0; i < data.size(); i += 4) {
        const size_t n = std::min<size_t>(4, data.size() - i);
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k) word = (word << 8) | (k < n ? data[i + k] : 0);
        // The short form "z" stands for four zero bytes, so a short last group of zeros must be
        // written out as digits.
        if (n == 4 && word == 0) {
            put('z');
            continue;
        }
        char digits[5];
        for (int k = 4; k >= 0; --k) {
            digits[k] = static_cast<char>('!' + word % 85);
            word /= 85;
        }
        for (size_t k = 0; k < n + 1; ++k) put(digits[k]);
    }
    out->append("~>\n");
}

// The page as a PostScript job: the frame's palette indices as an indexed
// image filling the page.
std::string page_job(const PixelFrame* frame, int32_t dpi, int32_t copies) {
    // Points are 1/72 inch: 2480 x 3508 pixels at 300 dpi are 595.20 x 841.92 points. The bounding
    // box is rounded up to 596 x 842 so that it covers the whole page.
    const double w_pt = frame->width * 72.0 / dpi, h_pt = frame->height * 72.0 / dpi;
    char line[256];
    std::string job = "%!PS-Adobe-3.0\n%%Creator: Oriel\n%%Pages: 1\n";
    std::snprintf(line, sizeof line, "%%%%BoundingBox: 0 0 %d %d\n%%%%EndComments\n%%%%Page: 1 1\n",
                  static_cast<int>(std::ceil(w_pt)), static_cast<int>(std::ceil(h_pt)));
    job += line;
    std::snprintf(line, sizeof line, "<< /PageSize [%.2f %.2f] /NumCopies %d >> setpagedevice\n", w_pt, h_pt, copies);
    job += line;
    uint8_t palette[256][3] = {};
    // The palette is read when the page ends, so loading a colour table recolours the indexed
    // pixels already drawn. True-colour pixels were put through the table when they were drawn and
    // keep their colours.
    for (int32_t i = 0; i < 256; ++i) palette_entry(page.palette, i, &palette[i][0], &palette[i][1], &palette[i][2]);
    const size_t n = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height);
    const PixelFrame* mask = page.mask_bitmap != 0 ? bitmap_frame(page.mask_bitmap) : nullptr;
    std::vector<uint8_t> packed;
    if (mask == nullptr) {
        // Only colour indices: an indexed image through the palette.
        job += "[/Indexed /DeviceRGB 255 <";
        for (int32_t i = 0; i < 256; ++i) {
            std::snprintf(line, sizeof line, "%s%02X%02X%02X", i % 16 == 0 ? "\n" : "", palette[i][0], palette[i][1],
                          palette[i][2]);
            job += line;
        }
        job += "\n>] setcolorspace\n";
        run_length_encode(frame->pixels, n, &packed);
    } else {
        // True-colour images on the page: every pixel as its colour.
        job += "/DeviceRGB setcolorspace\n";
        std::vector<uint8_t> rgb(n * 3);
        for (size_t i = 0; i < n; ++i) {
            // Nonzero in the mask takes the colour layer, zero the palette colour of the index.
            // The bitmap, the mask and the layer share one row order, so a single pixel number
            // serves all three.
            const uint8_t* c = mask->pixels[i] != 0 ? &page.colours[3 * i] : palette[frame->pixels[i]];
            rgb[3 * i] = c[0];
            rgb[3 * i + 1] = c[1];
            rgb[3 * i + 2] = c[2];
        }
        run_length_encode(rgb.data(), rgb.size(), &packed);
    }
    // The image operator paints the unit square, which this stretches over the page. The negative
    // height in ImageMatrix puts the first row of data at the top. Decode "0 255" leaves the
    // indices as they are, while "0 1" for each channel maps bytes to the range of DeviceRGB.
    std::snprintf(line, sizeof line, "%.2f %.2f scale\n", w_pt, h_pt);
    job += line;
    std::snprintf(line, sizeof line,
                  "<< /ImageType 1 /Width %d /Height %d /BitsPerComponent 8 /Decode [%s]\n"
                  "   /ImageMatrix [%d 0 0 -%d 0 %d]\n"
                  "   /DataSource currentfile /ASCII85Decode filter /RunLengthDecode filter >> image\n",
                  frame->width, frame->height, mask == nullptr ? "0 255" : "0 1 0 1 0 1", frame->width,
                  frame->height, frame->height);
    job += line;
    // The data must follow the image operator directly, as it is read from the job itself. The
    // "~>" ends it, and the interpreter goes on with showpage.
    ascii85_write(packed, &job);
    job += "showpage\n%%EOF\n";
    return job;
}

// A colour outside the table is limited to its ends: -1 gives 0 and 300 gives 255.
int32_t colour_of(const CoordContext* context) {
    const int32_t c = context != nullptr ? context->colour : plot_state.color;
    return c < 0 ? 0 : (c > 255 ? 255 : c);
}

// Draws the line into the page and, when there is a colour layer, into the mask as well, with the
// same coordinates and pen shape so that both cover the same pixels.
void system_printer_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context) {
    prepare_page();
    static const int32_t styles[] = {PS_SOLID, PS_DOT, PS_DASH, PS_DASHDOT, PS_DASHDOTDOT, PS_DASH};
    const int32_t style = context != nullptr && context->line_style >= 0 && context->line_style <= 5
                              ? styles[context->line_style] : PS_SOLID;
    // A thickness of 1 is about a hundredth of an inch at any resolution.
    const float thickness = context != nullptr && context->thickness > 1.0f ? context->thickness : 1.0f;
    // At 300 dpi thickness 1 gives 3 pixels and thickness 2.5 gives 8.
    const int32_t width = std::max(1, static_cast<int32_t>(std::lround(thickness * page.dpi / 100.0)));
    const int32_t colour = colour_of(context);
    if (page.pen == 0 || page.pen_style != style || page.pen_width != width || page.pen_colour != colour) {
        const PlatformHandle pen = create_pen(style, width, palette_index(static_cast<uint32_t>(colour)));
        // The new pen is selected before the old one is deleted, since a pen in use must not be.
        // Only the object found there before the page's first pen is kept, for release_page to put
        // back.
        const PlatformHandle previous = select_object(page.dc, pen);
        if (page.pen != 0) delete_object(page.pen);
        else page.previous_pen = previous;
        page.pen = pen;
        // The mask's pen has the style and width of the page's pen, so it goes with it. The loop
        // below makes a new one only if there is a mask to draw into.
        if (page.mask_pen != 0) {
            select_object(page.mask_dc, page.previous_mask_pen);
            delete_object(page.mask_pen);
            page.mask_pen = page.previous_mask_pen = 0;
        }
        page.pen_style = style;
        page.pen_width = width;
        page.pen_colour = colour;
    }
    const PlatformHandle dcs[2] = {page.dc, page.mask_dc};
    for (const PlatformHandle dc : dcs) {
        if (dc == 0) continue;
        if (dc == page.mask_dc && page.mask_pen == 0) {
            page.mask_pen = create_pen(style, width, palette_index(0));
            page.previous_mask_pen = select_object(page.mask_dc, page.mask_pen);
        }
        // Device rows count up from the bottom and bitmap rows down from the top: y = 0 is row
        // height - 1.
        move_to(dc, from->x, page.height - 1 - from->y);
        line_to(dc, to->x, page.height - 1 - to->y);
        // The end point too, as the other devices draw it.
        set_pixel_rop(dc, to->x, page.height - 1 - to->y);
    }
    page.drawn = true;
}

void system_printer_erase(const CoordContext* context) {
    // An erase starts a new page: a drawn one is sent first, an undrawn one just let go.
    // prepare_page then makes a page in the background colour, which is cleared again here because
    // the call may name another colour.
    system_printer_end_page();
    prepare_page();
    clear_page(context != nullptr ? colour_of(context) : plot_state.background);
}

// Images: written only (the page cannot be read back), resampled to their
// display size, cut at the page's edges. An indexed image (or one channel
// of a true-colour image, as CHANNEL names it) gives colour indices (16-bit
// elements limited to 255); a true-colour image gives its three channels,
// each through its colour table as the other colour devices show them.
void system_printer_raster(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t write,
                           RasterRequest* request) {
    // Refused before prepare_page, so an attempt to read does not start a page.
    if (!write) raise_error(MC_ERROR_TEXT, MSG_ERROR, "The printer's page cannot be read back.");
    prepare_page();
    if (width <= 0 || height <= 0) return;
    int32_t w = width, h = height;
    raster_display_size(request, width, height, &w, &h);
    if (w <= 0 || h <= 0) return;
    // Limits the memory for resampling to four times the page's area, counted in 64 bits so that
    // large sizes do not overflow. A page of 2480 x 3508 allows about 34.8 million pixels.
    if (static_cast<int64_t>(w) * h > static_cast<int64_t>(page.width) * page.height * 4)
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "image much larger than the page");
    const size_t element = request->element_type == 2 ? 2 : 1;
    // A channel stride with no single channel from 1 to 3 chosen means all three are drawn. With
    // channel 2 chosen, only the plane at offset 1 is read, as colour indices.
    const bool true_colour = request->channel_stride != 0 && (request->channel < 1 || request->channel > 3);
    const int32_t first_channel = request->channel_stride != 0 && !true_colour ? request->channel - 1 : 0;
    const int32_t channels = true_colour ? 3 : 1;
    std::vector<uint8_t> planes[3];
    for (int32_t k = 0; k < channels; ++k) {
        // The stride counts elements, not bytes: with a stride of 1 and 16-bit elements the third
        // channel starts 2 * 1 * 2 = 4 bytes in.
        const auto* start = static_cast<const uint8_t*>(buffer) +
                            static_cast<size_t>(first_channel + k) * static_cast<size_t>(request->channel_stride) * element;
        std::vector<uint8_t>& pixels = planes[k];
        resample_raster(start, width, height, request, w, h, &pixels);
        if (element == 2) {
            // Narrowed in place from the front: element i is read at byte 2i and written at byte
            // i, so no element is overwritten before it is read. A value of 300 becomes 255.
            for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
                uint16_t v;
                std::memcpy(&v, &pixels[2 * i], 2);
                pixels[i] = static_cast<uint8_t>(std::min<uint16_t>(v, 255));
            }
        }
    }
    if (true_colour) make_colour_layer();
    // One row of mask values serves all rows of the image: 255 shows the colour layer, 0 lets the
    // indices show, also over an earlier true-colour image.
    const std::vector<uint8_t> shown(static_cast<size_t>(w), true_colour ? 255 : 0);
    const uint8_t* tables[3] = {colour_table.red, colour_table.green, colour_table.blue};
    for (int32_t r = 0; r < h; ++r) {
        // A nonzero order means that the first row of the image is its top one. With y = 0 and h =
        // 10, row 0 then lands on device row 9, otherwise on device row 0.
        const int32_t device_y = request->order != 0 ? y + h - 1 - r : y + r;
        const int32_t row = page.height - 1 - device_y;
        if (row < 0 || row >= page.height) continue;
        // The part of the row that lies on the page. With x = -20 and w = 100 the pixels 20 to 99
        // are drawn from the left edge; with x = 2400 on a page 2480 wide, the pixels 0 to 79.
        const int32_t left = std::max(0, -x), right = std::min(w, page.width - x);
        if (left >= right) continue;
        const size_t at = static_cast<size_t>(r) * w + left;
        if (true_colour) {
            uint8_t* out = &page.colours[(static_cast<size_t>(row) * page.width + static_cast<size_t>(x + left)) * 3];
            for (int32_t i = 0; i < right - left; ++i)
                for (int32_t k = 0; k < 3; ++k) *out++ = tables[k][planes[k][at + static_cast<size_t>(i)]];
        } else {
            set_frame_bits(page.dc, x + left, row, right - left, 1, &planes[0][at], w);
        }
        // Where the image lies, its own colours show, or the indices.
        if (page.mask_dc != 0) set_frame_bits(page.mask_dc, x + left, row, right - left, 1, shown.data(), w);
    }
    page.drawn = true;
}

void system_printer_colours(int32_t, int32_t) {
    // The range given is not used, as the whole table is loaded. Without a page there is nothing
    // to do, because prepare_page loads the table as it then stands.
    if (page.dc != 0) load_page_palette();
}

}  // namespace

// Makes the default settings at the first call and returns the same record each time. The handles
// in it stay owned by the settings; set_printer_settings may free and replace them, so they should
// be fetched again rather than kept.
PrinterSettings* default_printer_settings() {
    if (!settings_made) {
        settings_made = true;
        settings.device_mode = global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(PrinterDeviceMode));
        if (auto* mode = static_cast<PrinterDeviceMode*>(global_lock(settings.device_mode))) {
            mode->copies = 1;
            mode->orientation = 1;
            mode->dots_per_inch = PRINTER_DEFAULT_DPI;
            mode->paper_width_mm = PRINTER_DEFAULT_WIDTH_MM;
            mode->paper_height_mm = PRINTER_DEFAULT_HEIGHT_MM;
            global_unlock(settings.device_mode);
        }
        const size_t n = std::strlen(DEFAULT_PRINTER_NAME) + 1;
        settings.device_names = global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, n + 8);
        if (char* names = static_cast<char*>(global_lock(settings.device_names))) {
            std::memcpy(names, DEFAULT_PRINTER_NAME, n);
            global_unlock(settings.device_names);
        }
    }
    return &settings;
}

PlatformHandle printer_device_mode() { return default_printer_settings()->device_mode; }
PlatformHandle printer_device_names() { return default_printer_settings()->device_names; }

int32_t device_mode_copies(PlatformHandle device_mode) {
    const PrinterDeviceMode mode = read_device_mode(device_mode);
    return mode.copies >= 1 ? mode.copies : 1;
}

// The limit counts a terminating zero, so 65 gives at most 64 characters. The search for the end
// is held to the block's size, as the text may lack a terminator.
std::string device_names_printer(PlatformHandle device_names, size_t limit) {
    std::string name;
    if (device_names == 0 || limit == 0) return name;
    const size_t size = global_size(device_names);
    if (const char* data = static_cast<const char*>(global_lock(device_names))) {
        const size_t n = strnlen(data, size);
        name.assign(data, std::min(n, limit - 1));
        global_unlock(device_names);
    }
    return name;
}

namespace {

// A device mode from the dialog: its zero fields keep the current values.
void merge_device_mode(PlatformHandle incoming) {
    // Both records are copied out before any memory is freed. The incoming handle belongs to the
    // settings from here on: it is kept, or freed if its block is too small. A null handle thus
    // gives a new block with the current values.
    const PrinterDeviceMode current = read_device_mode(settings.device_mode);
    PrinterDeviceMode mode = read_device_mode(incoming);
    if (mode.copies < 1 || mode.copies > 999) mode.copies = current.copies;
    if (mode.orientation != 1 && mode.orientation != 2) mode.orientation = current.orientation;
    if (mode.dots_per_inch == 0) mode.dots_per_inch = current.dots_per_inch;
    if (mode.paper_width_mm == 0) mode.paper_width_mm = current.paper_width_mm;
    if (mode.paper_height_mm == 0) mode.paper_height_mm = current.paper_height_mm;
    if (incoming != settings.device_mode && settings.device_mode != 0) global_free(settings.device_mode);
    // The record is kept in memory of its own size.
    if (incoming == 0 || global_size(incoming) < sizeof mode) {
        if (incoming != 0) global_free(incoming);
        incoming = global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof mode);
    }
    if (void* data = global_lock(incoming)) {
        std::memcpy(data, &mode, sizeof mode);
        global_unlock(incoming);
    }
    settings.device_mode = incoming;
}

// Takes over the handle and frees the old one. Null keeps the current names, and the same handle
// passed back must not be freed.
void replace_names(PlatformHandle names) {
    if (names == 0 || names == settings.device_names) return;
    if (settings.device_names != 0) global_free(settings.device_names);
    settings.device_names = names;
}

}  // namespace

void set_printer_settings(PlatformHandle device_mode, PlatformHandle device_names) {
    // The defaults must exist before the merge, which fills gaps from them; made later, they would
    // overwrite what was set here.
    default_printer_settings();
    merge_device_mode(device_mode);
    replace_names(device_names);
    size_descriptor();
}

void set_object_printer_settings(VariableRecord*, PlatformHandle device_mode, PlatformHandle device_names) {
    set_printer_settings(device_mode, device_names);
}

void apply_print_dialog(PlatformHandle dc, PlatformHandle device_mode, PlatformHandle device_names, const char* file) {
    set_printer_settings(device_mode, device_names);
    // The dialog's context draws the next page; the old one is let go
    // once no page uses it.
    if (dc != settings.dc) {
        // A context still used by the page in progress is left for release_page, which deletes it
        // on finding that it is no longer the settings' one. Each old context is thus deleted
        // once, here or there.
        if (settings.dc != 0 && page.dc != settings.dc) delete_dc(settings.dc);
        settings.dc = dc;
    }
    settings.output_file = file != nullptr ? file : "";
}

void apply_object_print_dialog(VariableRecord*, PlatformHandle dc, PlatformHandle device_mode,
                               PlatformHandle device_names, const char* file) {
    apply_print_dialog(dc, device_mode, device_names, file);
}

int32_t printer_object_busy(VariableRecord*) { return page.drawn ? 1 : 0; }

void refresh_printer_object(VariableRecord*) { size_descriptor(); }


void system_printer_end_page() {
    if (page.bitmap == 0) return;
    const bool drawn = page.drawn;
    // Cleared before anything can fail, so that a page whose sending raised an error is not sent
    // again by the exit handler.
    page.drawn = false;
    if (drawn) {
        int32_t dpi, w, h;
        page_geometry(&dpi, &w, &h);
        const PixelFrame* frame = bitmap_frame(page.bitmap);
        if (frame == nullptr || frame->pixels == nullptr) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "printer page");
        const std::string job = page_job(frame, dpi, device_mode_copies(settings.device_mode));
        // The page is let go whether or not the job can be sent.
        ScopeGuard let_go([] {
            // The page goes first, since size_descriptor does nothing while the bitmap exists. The
            // job is a string of its own by now and no longer needs the page. After this guard the
            // same two calls at the end of the function change nothing; they serve the page that
            // was not drawn.
            release_page();
            size_descriptor();
        });
        PrintSpooler spooler = open_print_spooler(settings.output_file.c_str());
        // The flush brings out write errors still held in the stream's buffer. The result is
        // looked at only after the spooler is closed, so it is closed after a failed write too.
        const bool written = std::fwrite(job.data(), 1, job.size(), spooler.stream) == job.size() &&
                             std::fflush(spooler.stream) == 0;
        const bool ended = close_print_spooler(spooler);
        if (!written || !ended) print_spooler_failure("The printer reported a failure", spooler.name);
        ++page.pages_sent;
    }
    release_page();
    size_descriptor();
}

int32_t system_printer_pages_sent() { return page.pages_sent; }

namespace {

void system_printer_show_settings(int32_t, VariableRecord**) {
    default_printer_settings();
    int32_t dpi, w, h;
    // These are the sizes the settings give for the next page; a page in progress keeps those it
    // was made with.
    page_geometry(&dpi, &w, &h);
    const PrinterDeviceMode mode = read_device_mode(settings.device_mode);
    print_formatted(OUT_PAGED | OUT_END_LINE, "Printer: %s", device_names_printer(settings.device_names, 65).c_str());
    if (!settings.output_file.empty()) {
        print_formatted(OUT_PAGED | OUT_END_LINE, "Output: the file %s", settings.output_file.c_str());
    } else {
        const char* spooler = std::getenv(PRINTER_VARIABLE);
        print_formatted(OUT_PAGED | OUT_END_LINE, "Output: %s",
                        spooler != nullptr && spooler[0] != '\0' ? spooler : "none (ORIEL_PRINTER is not set)");
    }
    print_formatted(OUT_PAGED | OUT_END_LINE, "Pages sent: %d, page in progress: %s", page.pages_sent,
                    page.drawn ? "yes" : "no");
    print_formatted(OUT_PAGED | OUT_END_LINE, "Copies: %d, orientation: %s, resolution: %d dpi",
                    device_mode_copies(settings.device_mode), mode.orientation == 2 ? "landscape" : "portrait", dpi);
    print_formatted(OUT_PAGED | OUT_END_LINE, "Size: %.2f x %.2f cm (%d x %d pixels)", w * 2.54 / dpi,
                    h * 2.54 / dpi, w, h);
}

}  // namespace

void system_printer_install(DeviceDescriptor* d) {
    // The pointer is kept and written through whenever the settings change, so the descriptor must
    // outlive the device's use. Sizing it here works before any settings are made, as
    // page_geometry then gives the defaults.
    printer_descriptor_record = d;
    d->operations.draw_line = system_printer_line;
    d->operations.erase = system_printer_erase;
    d->operations.load_colour_table = system_printer_colours;
    d->operations.raster = system_printer_raster;
    d->operations.show_settings = system_printer_show_settings;
    size_descriptor();
}
