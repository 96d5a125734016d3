// Descriptors of the built-in devices: the file drivers (metafile, pen
// plotter, raster printer, page description) and the system printer, whose
// operations are added with each driver in a file of its own here, and the
// NULL device, which accepts every selection and draws nothing.
#include "graphics/devices/builtin_devices.h"
#include "graphics/devices/metafile_device.h"
#include "graphics/devices/page_description_device.h"
#include "graphics/devices/pen_plotter_device.h"
#include "graphics/devices/raster_printer_device.h"
#include "graphics/devices/system_printer_device.h"

namespace {

constexpr StringDescriptor static_name(const char* text, uint16_t length) {
    return StringDescriptor{length, 0, const_cast<char*>(text)};
}

DeviceDescriptor file_device(const char* name, uint16_t length, int32_t width, int32_t height, float per_cm,
                             int32_t colours, uint32_t capabilities) {
    DeviceDescriptor d{};
    d.name = static_name(name, length);
    d.full_size_x = d.drawing_size_x = width;
    d.full_size_y = d.drawing_size_y = height;
    d.character_width = static_cast<int32_t>(per_cm * 0.25f);
    d.character_height = static_cast<int32_t>(per_cm * 0.4f);
    d.units_per_cm_x = d.units_per_cm_y = per_cm;
    d.colour_count = colours;
    d.colour_table_size = colours;
    d.fill_line_spacing = static_cast<int32_t>(per_cm / 10.0f) > 0 ? static_cast<int32_t>(per_cm / 10.0f) : 1;
    d.window_index = -1;
    d.capabilities = capabilities;
    d.aspect_ratio = static_cast<float>(width) / static_cast<float>(height);
    return d;
}

DeviceDescriptor metafile_device() {
    DeviceDescriptor d = file_device("CGM", 3, 32767, 32767, 1000.0f, 256, DEVICE_SCALES_IMAGES | DEVICE_ROTATES_TEXT);
    metafile_install(&d);
    return d;
}

void null_line(const DevicePoint*, const DevicePoint*, const CoordContext*) {}
void null_erase(const CoordContext*) {}
void null_fill(int32_t*, int32_t*, int32_t, PolygonFill*) {}
// The shared colour table is all these devices have of one.
void keep_colour_table(int32_t, int32_t) {}

DeviceDescriptor null_device() {
    DeviceDescriptor d = file_device("NULL", 4, 640, 512, 40.0f, 256, 0);
    d.operations.draw_line = null_line;
    d.operations.erase = null_erase;
    d.operations.fill_polygon = null_fill;
    d.operations.load_colour_table = keep_colour_table;
    return d;
}

// Its pixels scale (images are resampled to their display size). Paper is
// white: colour 0 draws black on the last colour.
DeviceDescriptor system_printer_device() {
    DeviceDescriptor d = file_device("PRINTER", 7, 1275, 1650, 59.0f, 256, DEVICE_SCALES_IMAGES | DEVICE_INVERTED);
    system_printer_install(&d);
    return d;
}

DeviceDescriptor null_descriptor = null_device();
DeviceDescriptor printer_descriptor = system_printer_device();

}  // namespace

DeviceDescriptor metafile_descriptor = metafile_device();
DeviceDescriptor plotter_device() {
    DeviceDescriptor d = file_device("HP", 2, 7112, 5080, 400.0f, 7, DEVICE_ROTATES_TEXT);
    plotter_install(&d);
    return d;
}
DeviceDescriptor plotter_descriptor = plotter_device();
DeviceDescriptor raster_printer_device() {
    DeviceDescriptor d = file_device("PCL", 3, 2250, 3000, 300.0f / 2.54f, 2, DEVICE_SCALES_IMAGES);
    printer_install(&d);
    return d;
}
DeviceDescriptor raster_printer_descriptor = raster_printer_device();

// Grey levels and colours are intensities on white paper: colour 0 draws
// black and the last colour is the paper.
DeviceDescriptor page_device() {
    DeviceDescriptor d = file_device("PS", 2, 17780, 12700, 1000.0f, 256,
                                     DEVICE_SCALES_IMAGES | DEVICE_ROTATES_TEXT | DEVICE_TEXT_COMMANDS |
                                         DEVICE_INVERTED);
    page_install(&d);
    return d;
}
DeviceDescriptor page_descriptor = page_device();

DeviceDescriptor* const builtin_devices[BUILTIN_DEVICE_COUNT] = {
    &zbuffer_descriptor, &metafile_descriptor, &plotter_descriptor, &raster_printer_descriptor,
    &page_descriptor,    &display_descriptor,  &null_descriptor,    &printer_descriptor,
};
